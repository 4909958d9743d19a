#include "App/Island/IslandPointer.h"

#include <cmath>
#include <utility>

#include "App/Island/IslandGeometry.h"
#include "App/Island/IslandHost.h"
#include "App/Island/IslandMascotDrag.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "App/State/SoundEngine.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace lf {

using State = IslandStateMachine::State;

namespace {

// The shared pointer position: top-left based on the first screen, y down; jitter of a point or less is dropped.
void updateMousePosition(AppState& state, const ScreenProvider& screens, ui::Point m) {
    const std::shared_ptr<const std::vector<ScreenInfo>> list = screens.sharedScreens();
    const double top = list->empty() ? 0 : list->front().frame.maxY();
    const Point now{m.x, top - m.y};
    if (std::abs(now.x - state.mousePosition.x) > 1 || std::abs(now.y - state.mousePosition.y) > 1)
        state.mousePosition = now;
}

}  // namespace

IslandPointer::IslandPointer(Parts parts) : p_(parts), timer_(parts.loop), life_(parts.loop) {
    // What moves the island under a resting pointer ends a resting poll (delivered before the value is stored: the
    // tick is posted).
    SinkOptions changesOnly{.dropFirst = true};
    AppState& s = p_.state;
    subscriptions_.push_back(s.mode.sink([this](const IslandMode&) { wake(); }, changesOnly));
    subscriptions_.push_back(s.view.sink([this](const IslandView&) { wake(); }, changesOnly));
    subscriptions_.push_back(s.stateOverride.sink([this](const std::optional<BotState>&) { wake(); }, changesOnly));
    subscriptions_.push_back(s.dudadOnDesktop.sink([this](const bool&) { wake(); }, changesOnly));
    subscriptions_.push_back(s.isDraggingBot.sink([this](const bool&) { wake(); }, changesOnly));
    subscriptions_.push_back(p_.screens.observeScreenChanges([this] { wake(); }));
}

IslandPointer::~IslandPointer() {
    if (botHoverTimer_) botHoverTimer_->cancel();
}

// ---- Polling

void IslandPointer::start(double interval) {
    timer_.stop();
    interval_ = interval;
    if (screenOff_) return;  // the interval is remembered for when the screens wake
    timer_.start(interval, [this] { poll(); });
}

void IslandPointer::pauseForScreenOff() {
    screenOff_ = true;
    timer_.stop();
}

void IslandPointer::observeScreens() {
    auto pause = life_.guard([this] { life_.post([this] { pauseForScreenOff(); }); });
    auto resume = life_.guard([this] {
        life_.post([this] {
            if (!screenOff_) return;
            screenOff_ = false;
            start(kIdlePoll);
        });
    });
    IslandEvents& events = p_.events;
    subscriptions_.push_back(events.observeDesktop(DesktopEvent::screensDidSleep, pause));
    subscriptions_.push_back(events.observeDesktop(DesktopEvent::screensDidWake, resume));
    subscriptions_.push_back(events.observeDesktop(DesktopEvent::sessionLocked, pause));
    subscriptions_.push_back(events.observeDesktop(DesktopEvent::sessionUnlocked, resume));
}

void IslandPointer::wake() {
    if (!resting() || wakePosted_ || screenOff_) return;
    wakePosted_ = true;
    life_.post([this] {
        wakePosted_ = false;
        if (resting() && !screenOff_) poll();
    });
}

IslandPointer::Reading IslandPointer::reading(std::optional<std::uint64_t> activity, ui::Point mouse, ui::Rect panel,
                                              ui::Rect island) const {
    const AppState& s = p_.state;
    Reading r;
    r.activity = activity;
    r.mouse = mouse;
    r.panel = panel;
    r.island = island;
    r.mode = int(s.mode.get());
    r.page = int(s.view.get());
    r.machine = int(p_.island.machine().state);
    r.dragging = p_.drag.active();
    r.overridden = s.stateOverride.get().has_value();
    r.onDesktop = s.dudadOnDesktop.get();
    r.draggingBot = s.isDraggingBot.get();
    r.botHovering = botHovering_;
    return r;
}

void IslandPointer::poll() {
    IslandStateMachine& fsm = p_.island.machine();
    AppState& state = p_.state;
    // Read before the pointer: input after it changes the mark again.
    const std::optional<std::uint64_t> activity = p_.screens.pointerActivity();
    const ui::Point m = p_.screens.mouseLocation();
    p_.island.followMouseIfNeeded(m);

    const ui::Rect frame = p_.panel.frame();
    const ui::Point local{m.x - frame.x, m.y - frame.y};
    const ui::Rect island = p_.island.islandFrame();
    const IslandMode mode = state.mode.get();

    const bool inside = islandHitRect(island, p_.island.notched(), mode).contains(local);

    // Mouse events reach the panel only over the island or while the mascot is dragged.
    const bool takesMouse = inside || p_.drag.active();
    if (takesMouse != panelTakesMouse_) {
        panelTakesMouse_ = takesMouse;
        p_.panel.setIgnoresMouseEvents(!takesMouse);
        if (takesMouse) p_.panel.invalidateCursorRects();
    }

    updateMousePosition(state, p_.screens, m);

    if (mode == IslandMode::hidden && fsm.state == State::petit) {
        fsm.cancelTimers();
        fsm.state = State::hidden;
    }

    const bool was = wasInIsland_;
    wasInIsland_ = inside;
    if (inside && !was) {
        if (p_.drag.dragging()) return;  // entering while dragging the mascot is not an entry
        if (fsm.state == State::yarvo) p_.center.post(IslandNotification::greetingHover);
        fsm.mouseEntered();
        // The greeting's timed folds are its own: a card shown in its place (a question would go back to the
        // terminal when folded away) stays while the pointer is on it.
        if (fsm.state == State::yarvo && state.view.get() != IslandView::greeting && fsm.greetCollapseWork) {
            fsm.greetCollapseWork->cancel();
            fsm.greetCollapseWork.reset();
        }
    } else if (!inside && was) {
        fsm.mouseLeft();
    }

    if (state.mode.get() == IslandMode::expanded && !state.stateOverride.get() && p_.island.isBotHit(local)) {
        if (!botHovering_) botHoverIn(m);
        botHovering_ = true;
    } else {
        if (botHovering_) {
            if (botHoverTimer_) botHoverTimer_->cancel();
            p_.center.post(IslandNotification::botSetTgEs, 1.0);
        }
        botHovering_ = false;
    }

    const bool hovered = (inside && state.mode.get() == IslandMode::compact) || botHovering_;
    if (hovered != p_.neighbours.vitalsHovered()) p_.neighbours.setVitalsHovered(hovered);

    if (botHovering_) {
        const ui::Point again = p_.screens.mouseLocation();
        if (std::hypot(again.x - botHoverStartPos_.x, again.y - botHoverStartPos_.y) > 40) {
            botHoverStartPos_ = again;
            if (botHoverTimer_) botHoverTimer_->cancel();
            scheduleLoveTimer();
        }
    }

    p_.drag.follow(m);
    // A tick that read what the one before read changed nothing; a few of them in a row let a pointer at rest away
    // from the island be polled slowly. Without reports of pointer input the pointer may move at any time.
    const Reading now = reading(activity, m, p_.panel.frame(), p_.island.islandFrame());
    unchangedTicks_ = activity && lastReading_ && *lastReading_ == now ? unchangedTicks_ + 1 : 0;
    lastReading_ = now;
    adjustRate(m, frame, island);
}

void IslandPointer::adjustRate(ui::Point mouse, ui::Rect panelFrame, ui::Rect islandRect) {
    const IslandStateMachine& fsm = p_.island.machine();
    PollRateInputs in{mouse, panelFrame, islandRect};
    in.expanded = p_.state.mode.get() == IslandMode::expanded;
    in.dragging = p_.drag.active();
    in.machineBusy = fsm.state == State::home || fsm.state == State::yarvo || fsm.state == State::listening;
    double interval = pollInterval(in);
    if (interval != kFastPoll && unchangedTicks_ >= 3) interval = kRestingPoll;
    if (interval != interval_) start(interval);
}

void IslandPointer::trackMouseLook() {
    wake();
    if (p_.state.mode.get() == IslandMode::hidden && !p_.state.dudadOnDesktop.get()) return;
    updateMousePosition(p_.state, p_.screens, p_.screens.mouseLocation());
}

// ---- The mascot's hover

void IslandPointer::botHoverIn(ui::Point mouse) {
    if (p_.state.mode.get() != IslandMode::expanded || p_.state.stateOverride.get()) return;
    if (!(p_.loop.clock().monotonic() - lastLoveTime_ > 6)) return;
    botHoverStartPos_ = mouse;
    p_.center.post(IslandNotification::botBlink);
    p_.center.post(IslandNotification::botSetTgEs, 1.08);
    p_.sound.play("hover");
    scheduleLoveTimer();
}

void IslandPointer::scheduleLoveTimer() {
    if (botHoverTimer_) botHoverTimer_->cancel();
    botHoverTimer_ = life_.after(1.9, [this] {
        const double now = p_.loop.clock().monotonic();
        if (!botHovering_ || p_.state.stateOverride.get() || !(now - lastLoveTime_ > 6)) return;
        lastLoveTime_ = now;
        p_.center.post(IslandNotification::triggerEmote, BotEmote::love);
        p_.sound.play("love");
    });
}

// ---- Mouse monitors and clicks

void IslandPointer::monitorMouse() {
    IslandEvents& events = p_.events;
    auto look = life_.guard([this] { trackMouseLook(); });
    subscriptions_.push_back(events.addGlobalMouseMonitor(IslandMouseEvent::moved, look));
    subscriptions_.push_back(events.addGlobalMouseMonitor(IslandMouseEvent::leftDragged, look));
    subscriptions_.push_back(events.addLocalMouseMonitor(IslandMouseEvent::moved, look));
    subscriptions_.push_back(events.addLocalMouseMonitor(IslandMouseEvent::leftDragged, look));
    subscriptions_.push_back(
        events.addLocalMouseMonitor(IslandMouseEvent::leftDown, life_.guard([this] { leftMouseDown(); })));
    subscriptions_.push_back(
        events.addLocalMouseMonitor(IslandMouseEvent::leftUp, life_.guard([this] { leftMouseUp(); })));
    subscriptions_.push_back(
        events.addLocalMouseMonitor(IslandMouseEvent::leftDragged, life_.guard([this] { p_.drag.pointerDragged(); })));
    // The button may be released over another application: only the drop listens there.
    subscriptions_.push_back(
        events.addGlobalMouseMonitor(IslandMouseEvent::leftUp, life_.guard([this] { p_.drag.dropLater(); })));
    subscriptions_.push_back(
        events.addLocalMouseMonitor(IslandMouseEvent::rightDown, life_.guard([this] { rightMouseDown(); })));
}

ui::Point IslandPointer::mouseInPanel() const {
    const ui::Point m = p_.screens.mouseLocation();
    const ui::Rect frame = p_.panel.frame();
    return {m.x - frame.x, m.y - frame.y};
}

void IslandPointer::leftMouseDown() {
    if (!wasInIsland_) return;
    p_.island.machine().openedByHover = false;
    pendingClick_ = true;
    if (botHoverTimer_) botHoverTimer_->cancel();
    botHovering_ = false;
    // A press on the mascot arms the drag; on the open island it is also a slap.
    if (!p_.island.isBotHit(mouseInPanel()) || p_.state.dudadOnDesktop.get()) return;
    p_.drag.arm(p_.screens.mouseLocation());
    if (p_.state.mode.get() == IslandMode::expanded) p_.center.post(IslandNotification::triggerSlap);
}

void IslandPointer::leftMouseUp() {
    const bool clicked = std::exchange(pendingClick_, false);
    if (p_.drag.release()) return;
    if (!clicked || p_.state.mode.get() == IslandMode::expanded) return;
    // A silent home (held open) has no mode yet: open it here.
    IslandStateMachine& fsm = p_.island.machine();
    if (fsm.state == State::home)
        p_.island.expand(p_.island.defaultView());
    else
        fsm.click();
}

void IslandPointer::rightMouseDown() {
    if (!wasInIsland_ || !p_.island.isBotHit(mouseInPanel()) || p_.state.dudadOnDesktop.get()) return;
    if (p_.state.mode.get() == IslandMode::expanded && p_.state.view.get() == IslandView::wardrobe)
        p_.island.setPageAnimated(IslandView::overview);
    else
        p_.island.expand(IslandView::wardrobe);
}

}  // namespace lf
