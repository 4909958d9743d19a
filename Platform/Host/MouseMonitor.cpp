/*
 * Turns left and right presses, left drags and left releases on the application's windows into
 * MouseEventInfo values for registered callbacks. One event filter, made at the first
 * registration, serves them all and calls them in the order they were added. Its list owns the
 * callbacks, and each Subscription is given the means to take its own one out.
 */
#include "Platform/Host/MouseMonitor.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <QMouseEvent>
#include <QWindow>
#include <memory>
#include <vector>

namespace lf::host {

namespace {

class Filter final : public QObject {
  public:
    std::vector<std::shared_ptr<std::function<void(const MouseEventInfo&)>>> observers;
    // Kept between events because a release does not say which press it ends: a double click
    // reports 1, 1, 2, 2.
    int lastPressCount = 1;

    bool eventFilter(QObject* obj, QEvent* event) override {
        // Each event reaches its window first and then the widget inside; the window alone is counted.
        if (!obj->isWindowType()) return false;
        auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
            type != QEvent::MouseButtonRelease && type != QEvent::MouseMove)
            return false;
        auto* me = static_cast<QMouseEvent*>(event);
        MouseEventInfo info;
        info.windowId = uint64_t(static_cast<QWindow*>(obj)->winId());
        switch (type) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                lastPressCount = type == QEvent::MouseButtonDblClick ? 2 : 1;
                info.clickCount = lastPressCount;
                if (me->button() == Qt::LeftButton)
                    info.kind = MouseEventKind::leftDown;
                else if (me->button() == Qt::RightButton)
                    info.kind = MouseEventKind::rightDown;
                else
                    return false;
                break;
            case QEvent::MouseButtonRelease:
                if (me->button() != Qt::LeftButton) return false;
                info.kind = MouseEventKind::leftUp;
                info.clickCount = lastPressCount;
                break;
            default:
                // A move has no button of its own, so the held buttons tell a drag from plain
                // hovering.
                if (!(me->buttons() & Qt::LeftButton)) return false;
                info.kind = MouseEventKind::leftDragged;
                break;
        }
        // Callbacks may add or remove observers while this loop runs; the copy keeps the iteration
        // valid and the functions alive. One removed meanwhile still gets this event.
        auto copy = observers;
        for (auto& o : copy) (*o)(info);
        return false;
    }
};

Filter* filter() {
    // Runs once, so the application object must exist by the first call.
    static Filter* f = [] {
        auto* made = new Filter;
        if (auto* app = QCoreApplication::instance()) {
            made->setParent(app);
            app->installEventFilter(made);
        }
        return made;
    }();
    return f;
}

}  // namespace

Subscription addLocalMouseMonitor(std::function<void(const MouseEventInfo&)> fn) {
    Filter* f = filter();
    auto holder = std::make_shared<std::function<void(const MouseEventInfo&)>>(std::move(fn));
    f->observers.push_back(holder);
    std::weak_ptr<std::function<void(const MouseEventInfo&)>> weak = holder;
    return Subscription([f, weak] {
        // Compares pointers, so the same function registered twice loses only this registration.
        if (auto h = weak.lock()) std::erase(f->observers, h);
    });
}

double doubleClickInterval() {
    if (!qGuiApp) return 0.4;
    // Milliseconds to seconds, 400 giving 0.4; an integer divisor would give 0.
    return qGuiApp->styleHints()->mouseDoubleClickInterval() / 1000.0;
}

}  // namespace lf::host
