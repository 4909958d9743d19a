// Mouse polling, hover, hot keys, island keys and clicks of the island controller.
#include <algorithm>
#include <cmath>
#include <utility>

#include "App/State/IslandNotifications.h"
#include "App/Island/IslandWindowController.h"
#include "App/State/AppState.h"
#include "App/State/HotKeyCenter.h"
#include "App/State/SoundEngine.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

using State = IslandStateMachine::State;

// ---- Polling

void IslandWindowController::startPolling(double interval) {
    // The running timer stops first, also when the screen is off, so a rate change replaces the
    // poll and does not depend on what start does with a timer already running.
    frameTimer_.stop();
    pollInterval = interval;
    if (screenOff) return;  // the interval is remembered for when the screens wake
    // pollFrame can come back here through adjustPollRate, so the timer may be stopped and started
    // again from inside its own callback.
    frameTimer_.start(interval, [this] { pollFrame(); });
}

// The flag matters as much as the stop: while it is set, startPolling only records an interval, so
// no caller can start the timer again before a resume clears it.
void IslandWindowController::pausePollingForScreenOff() {
    screenOff = true;
    frameTimer_.stop();
}

void IslandWindowController::observeScreenForPolling() {
    // Sleep and lock share one handler, wake and unlock the other. Both change the controller only
    // inside async, which passes it in, rather than directly in the desktop event.
    auto pause = [this] { async([](IslandWindowController& c) { c.pausePollingForScreenOff(); }); };
    auto resume = [this] {
        async([](IslandWindowController& c) {
            // One flag serves both pairs of events. After sleep and lock, the first of wake or
            // unlock restarts polling and the second returns here, so it cannot throw an already
            // raised rate back to idle.
            if (!c.screenOff) return;
            c.screenOff = false;
            // Polling resumes at the idle rate whatever interval was stored; the next tick that
            // reaches adjustPollRate picks the fitting one.
            c.startPolling(kIdlePoll);
        });
    };
    subscriptions_.push_back(events_.observeDesktop(DesktopEvent::screensDidSleep, pause));
    subscriptions_.push_back(events_.observeDesktop(DesktopEvent::screensDidWake, resume));
    subscriptions_.push_back(events_.observeDesktop(DesktopEvent::sessionLocked, pause));
    subscriptions_.push_back(events_.observeDesktop(DesktopEvent::sessionUnlocked, resume));
}

namespace {

// The shared pointer position: top-left based on the first screen, y down; jitter of a point or less is dropped.
void updateMousePosition(AppState& state, const ScreenProvider& screens, ui::Point m) {
    auto list = screens.screens();
    // The y axis is flipped against the top edge of the first screen: with maxY 900, a pointer at
    // y 880 is stored as 20. Without screens the top is 0, so y is just negated.
    const double top = list.empty() ? 0 : list.front().frame.maxY();
    const Point now{m.x, top - m.y};
    // The comparison is with the last stored position, not the last sample, so slow movement still
    // adds up: from x 100, a sample at 100.6 is dropped and the next at 101.2 is stored.
    if (std::abs(now.x - state.mousePosition.x) > 1 || std::abs(now.y - state.mousePosition.y) > 1)
        state.mousePosition = now;
}

}  // namespace

// One tick of the poll. Entering and leaving are found by comparing this tick's hit test with
// wasInIsland from the tick before, so the mouse handlers further down, which read wasInIsland,
// see the island as it was at the last tick.
void IslandWindowController::pollFrame() {
    if (!islandPanel) return;
    IslandPanelHost& host = islandPanel->host();

    // The frame is read after followMouseIfNeeded, so a panel moved there is already in its new
    // place for this tick's hit test.
    const ui::Point m = screens_.mouseLocation();
    followMouseIfNeeded(m);

    const ui::Rect frame = host.frame();
    // Hit tests work in panel coordinates: a pointer at (500, 860) over a panel with its origin at
    // (300, 700) becomes (200, 160).
    const ui::Point local{m.x - frame.x, m.y - frame.y};
    const ui::Rect island = currentIslandFrame(notchW, notchH);
    const IslandMode mode = state_.mode.get();

    const bool inside = islandHitRect(island, hasNotch, mode).contains(local);

    // Mouse events reach the panel only over the island or while the mascot is dragged.
    const bool takesMouse = inside || inAttachDrag || attachDragStart;
    // The host is told only when the answer changes. An armed press counts as well as a running
    // drag, so a pointer that slips off the island before the drag threshold still delivers its
    // drag and release to the panel.
    if (takesMouse != panelTakesMouse_) {
        panelTakesMouse_ = takesMouse;
        host.setIgnoresMouseEvents(!takesMouse);
        if (takesMouse) host.invalidateCursorRects();
    }

    updateMousePosition(state_, screens_, m);

    // The timers are cancelled before the state is set, so no fold still pending in the machine
    // can act on an island that is already hidden.
    if (mode == IslandMode::hidden && fsm.state == State::petit) {
        fsm.cancelTimers();
        fsm.state = State::hidden;
    }

    const bool was = wasInIsland;
    wasInIsland = inside;
    if (inside && !was) {
        // This return ends the whole tick, so the ghost and the poll rate wait for the next one.
        // wasInIsland is already true by then, so the entry is not reported later either.
        if (inAttachDrag) return;  // entering while dragging the mascot is not an entry
        // The state is tested before mouseEntered and again after it, because that call may move
        // the machine on.
        if (fsm.state == State::yarvo) post(IslandNotification::greetingHover);
        fsm.mouseEntered();
        // The greeting's timed folds are its own: a card shown in its place (a question would go back to the
        // terminal when folded away) stays while the pointer is on it.
        if (fsm.state == State::yarvo && state_.view.get() != IslandView::greeting && fsm.greetCollapseWork) {
            fsm.greetCollapseWork->cancel();
            fsm.greetCollapseWork.reset();
        }
    } else if (!inside && was) {
        // Unlike an entry, leaving is reported during a mascot drag too.
        fsm.mouseLeft();
    }

    // The mode is read again here, not taken from the copy above, because mouseEntered or
    // mouseLeft may have changed it within this tick.
    if (state_.mode.get() == IslandMode::expanded && !state_.stateOverride.get() && isBotHit(local)) {
        if (!botHovering) botHoverIn(m);
        // Set even when botHoverIn declined, so a pointer resting on the mascot does not retry it
        // at each tick.
        botHovering = true;
    } else {
        // Runs once, on the tick the hover ends: the pending love timer is dropped and the 1.08
        // posted by botHoverIn goes back to 1.0.
        if (botHovering) {
            if (botHoverTimer) botHoverTimer->cancel();
            post(IslandNotification::botSetTgEs, 1.0);
        }
        botHovering = false;
    }

    // The vitals count as hovered over the compact island or over the mascot of the open one. The
    // setter is called only on a change, not once per tick.
    const bool hovered = (inside && state_.mode.get() == IslandMode::compact) || botHovering;
    if (hovered != neighbours_.vitalsHovered()) neighbours_.setVitalsHovered(hovered);

    if (botHovering) {
        const ui::Point again = screens_.mouseLocation();
        // Wandering over the mascot restarts the wait for the love emote. From (100, 100), a move
        // to (130, 130) is about 42.4 away and restarts it, while (120, 120) is about 28.3 away
        // and lets it run on.
        if (std::hypot(again.x - botHoverStartPos.x, again.y - botHoverStartPos.y) > 40) {
            botHoverStartPos = again;
            if (botHoverTimer) botHoverTimer->cancel();
            scheduleLoveTimer();
        }
    }

    if (inAttachDrag) {
        if (env_.drag && env_.drag->hasGhost()) {
            // The ghost is centred on the pointer: a size of 60 and a pointer at (500, 400) give
            // the origin (470, 370). Without a ghost the window highlight is still updated.
            ghostCurrentOrigin = {m.x - dragGhostSize / 2, m.y - dragGhostSize / 2};
            env_.drag->moveGhost(ghostCurrentOrigin);
        }
        updateWindowHighlight();
    }

    // Last in the tick, because it may restart the very timer that called pollFrame and should see
    // the mode and machine state this tick has settled on.
    adjustPollRate(m, frame, island);
}

void IslandWindowController::adjustPollRate(ui::Point mouse, ui::Rect panelFrame, ui::Rect islandRect) {
    PollRateInputs in{mouse, panelFrame, islandRect};
    in.expanded = state_.mode.get() == IslandMode::expanded;
    in.dragging = inAttachDrag || attachDragStart;
    in.machineBusy = fsm.state == State::home || fsm.state == State::yarvo || fsm.state == State::listening;
    // The lf:: prefix is needed: inside the class the plain name means the pollInterval member and
    // hides the free function.
    const double interval = lf::pollInterval(in);
    // Restarting at an unchanged rate would begin the interval afresh at each tick. The exact
    // comparison works because startPolling stores the very value the function returned.
    if (interval != pollInterval) startPolling(interval);
}

// The point must be in panel coordinates. Without a panel a size of 720 by 320 is assumed, so the
// test still gives an answer.
bool IslandWindowController::isBotHit(ui::Point point) const {
    const ui::Size panel = islandPanel ? islandPanel->size() : ui::Size{720, 320};
    const IslandLook look = currentLook();
    return lf::isBotHit(point, panel, look, islandSize(look, notchW, notchH), state_.hasNotch,
                        state_.uploadProgress.get());
}

void IslandWindowController::botHoverIn(ui::Point mousePos) {
    if (state_.mode.get() != IslandMode::expanded || state_.stateOverride.get()) return;
    // The effects rest until more than 6 has passed on the monotonic clock since the last love
    // emote: with lastLoveTime at 100, a hover at 105 does nothing and one at 107 starts them.
    if (!(loop_.clock().monotonic() - lastLoveTime > 6)) return;
    botHoverStartPos = mousePos;
    post(IslandNotification::botBlink);
    post(IslandNotification::botSetTgEs, 1.08);
    play("hover");
    scheduleLoveTimer();
}

void IslandWindowController::scheduleLoveTimer() {
    // Cancelling first keeps a single love timer pending, however often the pointer's movement
    // restarts the wait.
    if (botHoverTimer) botHoverTimer->cancel();
    botHoverTimer = after(1.9, [](IslandWindowController& c) {
        const double now = c.loop_.clock().monotonic();
        // The conditions are checked again on firing, since an override or another love emote may
        // have come during the wait. Only a run that passes them moves lastLoveTime, which starts
        // the pause tested here and in botHoverIn.
        if (!c.botHovering || c.state_.stateOverride.get() || !(now - c.lastLoveTime > 6)) return;
        c.lastLoveTime = now;
        c.post(IslandNotification::triggerEmote, BotEmote::love);
        c.play("love");
    });
}

// Keeps the shared pointer position fresh on mouse events, between ticks of the poll. It does
// nothing while the island is hidden and the mascot is not on the desktop.
void IslandWindowController::trackMouseLook() {
    if (state_.mode.get() == IslandMode::hidden && !state_.dudadOnDesktop.get()) return;
    updateMousePosition(state_, screens_, screens_.mouseLocation());
}

// ---- Hot keys

void IslandWindowController::startHotKeys() {
    // The handler holds only a weak reference, so a shortcut that arrives after the controller is
    // gone finds nothing to lock and is dropped.
    std::weak_ptr<Alive> weak = alive_;
    hotKeys_.start([weak](ShortcutAction action) {
        if (auto alive = weak.lock()) alive->controller->handleHotKey(action);
    });
}

void IslandWindowController::handleHotKey(ShortcutAction action) {
    switch (action) {
        case ShortcutAction::toggleIsland:
            if (state_.mode.get() == IslandMode::expanded) {
                collapse(true);
            } else {
                // The panel is made key before it expands, so the view opens in a window that can
                // already take typing.
                makePanelKey();
                fsm.forceOpen();
                expand(defaultView());
            }
            break;
        case ShortcutAction::openChat:
            makePanelKey();
            expand(IslandView::prompt);
            break;
        case ShortcutAction::goToAlert:
            // A pending approval wins over a pending question. With neither, the shortcut answers
            // with the error sound and leaves the island as it is.
            if (state_.pendingApproval.get()) {
                makePanelKey();
                fsm.forceOpen();
                expand(IslandView::approval);
            } else if (state_.pendingQuestion.get()) {
                makePanelKey();
                expand(IslandView::question);
            } else {
                post(IslandNotification::triggerEmote, BotEmote::annoyed);
                play("error");
            }
            break;
        case ShortcutAction::jumpToTerminal:
            performJumpToTerminal();
            break;
        case ShortcutAction::attachFrontWindow:
            performAttachFrontWindow();
            break;
        case ShortcutAction::nextPill:
            cyclePill(1);
            break;
        case ShortcutAction::prevPill:
            cyclePill(-1);
            break;
        case ShortcutAction::muteToggle: {
            // The state changes before the sound is played, so switching on is confirmed by a tick
            // heard under the new setting, while switching off stays silent and shows only in the
            // emote.
            const bool on = !state_.soundEnabled.get();
            state_.soundEnabled = on;  // its change handler writes "soundEnabled"
            env_.defaults->setBool("soundEnabled", on);
            if (on) play("tick");
            post(IslandNotification::triggerEmote, on ? BotEmote::happy : BotEmote::annoyed);
            break;
        }
        case ShortcutAction::desktopToggle:
            // Only a settled mascot reacts. Flying out also stores the preference, before the
            // launch is requested; flying home writes nothing here.
            switch (neighbours_.desktopMascotPhase()) {
                case DesktopPhase::onDesktop:
                    neighbours_.desktopMascotFlyHome();
                    break;
                case DesktopPhase::home:
                    env_.defaults->setBool("dudadOnDesktop", true);
                    neighbours_.desktopMascotLaunchFlyIfNeeded();
                    break;
                default:
                    break;  // in flight: nothing
            }
            break;
        case ShortcutAction::wardrobeToggle:
            // Collapses only when the wardrobe itself is showing; an island open on another view
            // switches to the wardrobe instead.
            if (state_.mode.get() == IslandMode::expanded && state_.view.get() == IslandView::wardrobe) {
                collapse(false);
            } else {
                makePanelKey();
                expand(IslandView::wardrobe);
            }
            break;
        case ShortcutAction::talkToYarvo:
            // Speech is stopped before listening starts, so the two do not overlap.
            neighbours_.stopSpeaking();
            neighbours_.startListeningDirectly(3);
            break;
        case ShortcutAction::captureScreen:
            appendAppLog("[Capture] shortcut pressed");
            neighbours_.beginScreenCapture();
            break;
    }
}

void IslandWindowController::performJumpToTerminal() {
    auto task = state_.focusTask();
    if (!task) {
        play("error");
        post(IslandNotification::triggerEmote, BotEmote::annoyed);
        return;
    }
    // The system terminal is the fallback when the task's own session cannot be activated. The
    // island collapses either way, but stays as it is when no task has the focus.
    if (!neighbours_.activateTerminal(task->sessionBundleId)) neighbours_.openSystemTerminal();
    collapse(true);
}

void IslandWindowController::performAttachFrontWindow() {
    // This is the last application recorded by the activation observer in startKeyMonitor, so it
    // remains the target while the island itself is in front.
    const auto& app = state_.lastExternalApp;
    if (!app) {
        play("error");
        return;
    }
    auto context = neighbours_.captureFrontWindow(*app);
    if (!context) {
        play("error");
        return;
    }
    // The context is stored before expand, so the prompt finds it in place when it opens. Both
    // failures above return earlier and leave any previous context untouched.
    state_.promptContext = *context;
    play("approve");
    post(IslandNotification::triggerEmote, BotEmote::happy);
    makePanelKey();
    expand(IslandView::prompt);
}

// ---- Pills and cards

void IslandWindowController::cyclePill(int delta) {
    const auto& tasks = state_.tasks.get();
    // The index is dereferenced below without a check, so an empty list must end here and
    // cycledPillIndex has to give a result for any other.
    if (tasks.empty()) return;
    std::vector<std::string> ids;
    for (const auto& t : tasks) ids.push_back(t.id);
    auto index = cycledPillIndex(ids, state_.focusId.get(), delta);
    state_.setFocus(ids[*index]);
    // The selection counts rows of the card shown before, so it is cleared along with the change
    // of focus.
    state_.cardSelection = std::nullopt;
    expand(IslandView::overview);
}

void IslandWindowController::switchToPill(int number) {
    const auto& tasks = state_.tasks.get();
    // Numbers count from 1: with three tasks, 3 picks index 2, while 0 and 4 are ignored. The test
    // for less than 1 comes first because a negative number cast to size_t would turn huge.
    if (number < 1 || static_cast<std::size_t>(number) > tasks.size()) return;
    // The id is copied, so it stays valid even if setFocus leads to a change of the task list.
    std::string id = tasks[static_cast<std::size_t>(number - 1)].id;
    state_.setFocus(id);
    state_.cardSelection = std::nullopt;
    expand(IslandView::overview);
}

void IslandWindowController::navigateCard(int delta) {
    const int64_t count = state_.cardItemCount.get();
    if (count < 1) return;
    std::optional<int> selection;
    // A selection can outlast the list it was made in, so it is pulled into range first: with a
    // count of 5, a stored 9 becomes 5 and -7 becomes -1. No selection stays empty, distinct from
    // -1.
    if (auto s = state_.cardSelection.get()) selection = static_cast<int>(std::clamp<int64_t>(*s, -1, count));
    auto next = ShortcutLogic::navigate(selection, delta, static_cast<int>(std::min<int64_t>(count, 1 << 30)));
    // An empty result from navigate clears the selection.
    state_.cardSelection = next ? std::optional<int64_t>(*next) : std::nullopt;
}

void IslandWindowController::openCardSelection() {
    // The notification carries no row; its receiver has to read cardSelection itself.
    if (state_.cardSelection.get()) post(IslandNotification::islandActivateCardSelection);
}

// ---- Island keys

bool IslandWindowController::handleIslandKey(const IslandKeyEvent& event) {
    using C = IslandKeyCommand;
    // The current view is part of the lookup, so one key can mean different things on different
    // pages. The result tells the caller whether the key was consumed.
    const IslandKeyRoute route = routeIslandKey(event.keyCode, event.modifierFlags, state_.view.get());
    switch (route.command) {
        case C::none:
            return false;
        case C::nextPill:
            cyclePill(1);
            break;
        case C::prevPill:
            cyclePill(-1);
            break;
        case C::cardDown:
            navigateCard(1);
            break;
        case C::cardUp:
            navigateCard(-1);
            break;
        case C::openCardSelection:
            openCardSelection();
            break;
        case C::toggleDiff:
            post(IslandNotification::islandToggleDiff);
            break;
        case C::sendMessage:
            post(IslandNotification::islandSendMessage);
            break;
        case C::newConversation:
            post(IslandNotification::islandNewConversation);
            break;
        case C::openSettings:
            post(IslandNotification::openFullSettings);
            break;
        case C::togglePin:
            state_.isPinned = !state_.isPinned;
            break;
        case C::switchToPill:
            switchToPill(route.pillNumber);
            break;
        case C::escape:
            // A text field cancelling its editing takes the key first.
            if (islandPanel && islandPanel->host().sendCancelOperation()) return true;
            // A pinned island ignores Escape unless an approval is pending. The key counts as used
            // even when nothing closes.
            if (state_.mode.get() == IslandMode::expanded && (!state_.isPinned || state_.pendingApproval.get()))
                collapse(true);
            return true;
    }
    // The route decides this, so a command can have run and the key still be passed on.
    return route.used;
}

// ---- Monitors and observers

void IslandWindowController::startKeyMonitor() {
    std::weak_ptr<Alive> weak = alive_;
    keyMonitor_ = events_.addGlobalKeyMonitor([weak](const IslandKeyEvent& event) {
        auto alive = weak.lock();
        if (!alive || event.keyCode != KeyCode::escape) return;
        alive->controller->async([](IslandWindowController& c) {
            // Mode and pin are read when the queued work runs, not when the key arrives. A pinned
            // island stays open here even with an approval pending, unlike in handleIslandKey.
            if (c.state_.mode.get() == IslandMode::expanded && !c.state_.isPinned) c.collapse(false);
        });
    });

    observe(IslandNotification::hookExpand, [](IslandWindowController& c, const std::any& object) {
        // The pointer form of any_cast gives null for a payload of another type, so such a
        // notification is ignored instead of throwing.
        const IslandView* page = std::any_cast<IslandView>(&object);
        if (!page) return;
        // A card that takes the greeting's place stops its animation (the pointer leaving still folds it).
        if (c.fsm.state == State::yarvo && *page != IslandView::greeting) c.post(IslandNotification::greetingInterrupt);
        c.fsm.forceOpen();
        c.expand(*page);
    });
    observe(IslandNotification::hookReveal, [](IslandWindowController& c, const std::any&) { c.fsm.reveal(); });
    observe(IslandNotification::musicReveal, [](IslandWindowController& c, const std::any&) {
        // The flag is up only for the length of this call, so it has to be read inside reveal
        // itself; later reveals sound as usual.
        c.silentNextReveal = true;
        c.fsm.reveal();
        c.silentNextReveal = false;
    });
    observe(IslandNotification::voiceShowMailCard, [](IslandWindowController& c, const std::any&) {
        c.fsm.forceOpen();
        c.expand(IslandView::mail);
    });
    observe(IslandNotification::islandCollapse, [](IslandWindowController& c, const std::any&) { c.collapse(false); });
    // A second request goes back to the overview and keeps the island open, where the hot key
    // would collapse it.
    observe(IslandNotification::openWardrobeFromDesktop, [](IslandWindowController& c, const std::any&) {
        if (c.state_.mode.get() == IslandMode::expanded && c.state_.view.get() == IslandView::wardrobe)
            c.setPageAnimated(IslandView::overview);
        else
            c.expand(IslandView::wardrobe);
    });
    observe(IslandNotification::botDizzy, [](IslandWindowController& c, const std::any&) { c.handleDizzy(); });

    auto look = [weak] {
        if (auto alive = weak.lock()) alive->controller->trackMouseLook();
    };
    // Movement is watched both globally and locally, with and without the button held, so the
    // shared position follows the pointer from either source.
    subscriptions_.push_back(events_.addGlobalMouseMonitor(IslandMouseEvent::moved, look));
    subscriptions_.push_back(events_.addGlobalMouseMonitor(IslandMouseEvent::leftDragged, look));
    subscriptions_.push_back(events_.addLocalMouseMonitor(IslandMouseEvent::moved, look));
    subscriptions_.push_back(events_.addLocalMouseMonitor(IslandMouseEvent::leftDragged, look));
    subscriptions_.push_back(events_.addLocalMouseMonitor(IslandMouseEvent::leftDown, [weak] {
        if (auto alive = weak.lock()) alive->controller->leftMouseDown();
    }));
    subscriptions_.push_back(events_.addLocalMouseMonitor(IslandMouseEvent::leftUp, [weak] {
        if (auto alive = weak.lock()) alive->controller->leftMouseUp();
    }));
    subscriptions_.push_back(events_.addLocalMouseMonitor(IslandMouseEvent::leftDragged, [weak] {
        if (auto alive = weak.lock()) alive->controller->leftMouseDragged();
    }));
    // The button may be released over another application: only the drop listens there.
    subscriptions_.push_back(events_.addGlobalMouseMonitor(IslandMouseEvent::leftUp, [weak] {
        if (auto alive = weak.lock()) alive->controller->async([](IslandWindowController& c) { c.dropMascot(); });
    }));
    subscriptions_.push_back(events_.addLocalMouseMonitor(IslandMouseEvent::rightDown, [weak] {
        if (auto alive = weak.lock()) alive->controller->rightMouseDown();
    }));

    subscriptions_.push_back(events_.observeActivatedApplication([weak](const RunningApplication& app) {
        auto alive = weak.lock();
        // Activations of this program are skipped, so opening the island does not overwrite the
        // application the user came from.
        if (!alive || app.bundleIdentifier == Bundle::identifier) return;
        alive->controller->state_.lastExternalApp = app;
    }));
}

void IslandWindowController::startLocalKeyMonitor() {
    std::weak_ptr<Alive> weak = alive_;
    localKeyMonitor_ = events_.addLocalKeyMonitor([weak](const IslandKeyEvent& event) {
        auto alive = weak.lock();
        if (!alive) return false;
        IslandWindowController& c = *alive->controller;
        // The order of the tests matters: handleIslandKey acts on the key, so it may run only when
        // the panel is the key window. Otherwise false lets the key go on to its own window.
        return c.islandPanel && c.islandPanel->host().isKeyWindow() && c.handleIslandKey(event);
    });
}

ui::Point IslandWindowController::mouseInPanel() const {
    const ui::Point m = screens_.mouseLocation();
    // Without a panel the rectangle is zero and the result is the plain screen position.
    const ui::Rect frame = islandPanel ? islandPanel->frame() : ui::Rect{};
    return {m.x - frame.x, m.y - frame.y};
}

void IslandWindowController::leftMouseDown() {
    // This is the answer of the last poll tick, not a fresh hit test at the press.
    if (!wasInIsland) return;
    fsm.openedByHover = false;
    pendingIslandClick = true;
    if (botHoverTimer) botHoverTimer->cancel();
    // With the flag cleared, the next tick treats a pointer still on the mascot as a new hover.
    botHovering = false;
    // A press on the mascot arms the drag; on the open island it is also a slap.
    if (!isBotHit(mouseInPanel()) || state_.dudadOnDesktop.get()) return;
    attachDragStart = screens_.mouseLocation();
    if (state_.mode.get() == IslandMode::expanded) post(IslandNotification::triggerSlap);
}

void IslandWindowController::leftMouseDragged() {
    if (!attachDragStart || inAttachDrag || !env_.drag) return;
    const ui::Point m = screens_.mouseLocation();
    // Small movement stays a click: from (100, 100), a move to (102, 102) is about 2.8 and does
    // nothing, while (103, 102) is about 3.6 and starts the drag. From then on pollFrame carries
    // the ghost.
    if (!(std::hypot(m.x - attachDragStart->x, m.y - attachDragStart->y) > 3)) return;
    inAttachDrag = true;
    post(IslandNotification::triggerEmote, BotEmote::love);
    showDragGhost();
}

void IslandWindowController::leftMouseUp() {
    // Reading and clearing in one step drops the pending click on every path out of here, so a
    // drag cannot leave one behind for the next release.
    const bool clicked = std::exchange(pendingIslandClick, false);
    if (inAttachDrag) {
        async([](IslandWindowController& c) { c.dropMascot(); });
        return;
    }
    attachDragStart.reset();
    // A release counts as a click only if the press began on the island, and only while it is not
    // expanded.
    if (!clicked || state_.mode.get() == IslandMode::expanded) return;
    // A silent home (held open) has no mode yet: open it here.
    if (fsm.state == State::home)
        expand(defaultView());
    else
        fsm.click();
}

void IslandWindowController::rightMouseDown() {
    // Same conditions as arming a drag: the pointer on the island at the last tick, on the mascot,
    // and the mascot not out on the desktop.
    if (!wasInIsland || !isBotHit(mouseInPanel()) || state_.dudadOnDesktop.get()) return;
    if (state_.mode.get() == IslandMode::expanded && state_.view.get() == IslandView::wardrobe)
        setPageAnimated(IslandView::overview);
    else
        expand(IslandView::wardrobe);
}

}  // namespace lf
