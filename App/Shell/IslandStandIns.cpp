#include "App/Shell/IslandStandIns.h"

#include "App/Island/IslandNotifications.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace lf {

StandInPanelHost::StandInPanelHost() {
    appendAppLog("[Island] island window not available in this build; the island runs without a window");
}

StandInIslandEvents::StandInIslandEvents() {
    appendAppLog("[Island] key, mouse and desktop event monitors not available in this build");
}

StandInGreetingEnd::StandInGreetingEnd(Published<IslandView>& page, NotificationCenter& center, MainLoop& loop) {
    std::weak_ptr<int> alive = alive_;
    watch_ = page.sink(
        [alive, &center, &loop](const IslandView& view) {
            if (view != IslandView::greeting) return;
            loop.post([alive, &center] {
                if (alive.lock()) center.post(IslandNotification::greetComplete);
            });
        },
        SinkOptions{.removeDuplicates = true});
}

}  // namespace lf
