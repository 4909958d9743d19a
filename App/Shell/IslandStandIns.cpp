/*
 * Watches the island's page and, when it turns to the greeting, posts the completion notification
 * from a later loop callback.
 */
#include "App/Shell/IslandStandIns.h"

#include "App/Island/IslandNotifications.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace lf {

StandInGreetingEnd::StandInGreetingEnd(Published<IslandView>& page, NotificationCenter& center, MainLoop& loop) {
    std::weak_ptr<int> alive = alive_;
    watch_ = page.sink(
        [alive, &center, &loop](const IslandView& view) {
            if (view != IslandView::greeting) return;
            loop.post([alive, &center] {
                // The queued callback can outlive this object; the weak pointer then fails to lock
                // and nothing is posted.
                if (alive.lock()) center.post(IslandNotification::greetComplete);
            });
        },
        SinkOptions{.removeDuplicates = true});
}

}  // namespace lf
