/*
 * Decides from pointer, click, voice and greeting events how far the island is open, and folds it
 * again with one-shot timers on the main loop. Events cancel timers that no longer apply and
 * usually go through transition(), which reports the change to onTransition; two paths set the
 * state silently. A hold, read through held(), stops most automatic closing, and openedByHover
 * picks the delay for leaving home.
 */
#include "App/Island/IslandStateMachine.h"

#include <cassert>

namespace lf {

using State = IslandStateMachine::State;

IslandStateMachine::IslandStateMachine(MainLoop& loop) : loop_(loop) {}

IslandStateMachine::~IslandStateMachine() {
    cancelTimers();
}

std::string_view toString(State state) {
    switch (state) {
        case State::hidden:
            return "hidden";
        case State::petit:
            return "petit";
        case State::home:
            return "home";
        case State::yarvo:
            return "yarvo";
        case State::listening:
            return "listening";
    }
    return "?";
}

// The fired handlers leave their handles stored, so this may also cancel a timer that has already
// run.
void IslandStateMachine::cancel(std::optional<CancelHandle>& work) {
    if (work) work->cancel();
    work.reset();
}

// The weak token is tested before `this` is touched, so a callback that runs after destruction
// returns at once.
CancelHandle IslandStateMachine::arm(double delay, void (IslandStateMachine::*fired)()) {
    std::weak_ptr<char> alive = alive_;
    return loop_.postAfter(delay, [this, alive, fired] {
        if (!alive.lock()) return;
        assert(loop_.isMainThread());
        (this->*fired)();
    });
}

// The new state is stored before the callback runs, so a listener reading `state` sees `to`. A
// move to the current state reports nothing.
void IslandStateMachine::transition(State to) {
    if (to == state) return;
    State old = state;
    state = to;
    if (onTransition) onTransition(old, to);
}

void IslandStateMachine::cancelTimers() {
    cancel(petitHideWork);
    cancel(homeCollapseWork);
    cancel(greetCollapseWork);
}

void IslandStateMachine::schedulePetitHide() {
    cancel(petitHideWork);
    petitHideWork = arm(petitToHiddenDelay, &IslandStateMachine::petitHideFired);
}

void IslandStateMachine::scheduleHomeCollapse() {
    cancel(homeCollapseWork);
    // The delay is chosen now: clearing openedByHover later does not stretch a hover close.
    homeCollapseWork = arm(openedByHover ? hoverCloseDelay : homeToPetitDelay, &IslandStateMachine::homeCollapseFired);
}

void IslandStateMachine::scheduleGreetCollapse(double delay) {
    cancel(greetCollapseWork);
    greetCollapseWork = arm(delay, &IslandStateMachine::greetCollapseFired);
}

// State and hold are checked again because both can change during the delay. A hide refused here
// is not armed again; a later mouseLeft() can do that.
void IslandStateMachine::petitHideFired() {
    if (state == State::petit && !held()) transition(State::hidden);
}

void IslandStateMachine::homeCollapseFired() {
    if (state == State::home && !held()) {
        openedByHover = false;
        transition(State::petit);
    }
}

void IslandStateMachine::greetCollapseFired() {
    // The greeting folds even while an approval holds the island open.
    if (state == State::yarvo) transition(State::petit);
}

void IslandStateMachine::mouseEntered() {
    // Hover opening skips petit and goes straight home. With a hold in place, hidden and petit
    // fall to the switch below instead.
    if (openOnHover && (state == State::hidden || state == State::petit) && !held()) {
        cancelTimers();
        openedByHover = true;
        transition(State::home);
        return;
    }
    switch (state) {
        case State::hidden:
            if (held()) {
                state = State::home;  // silent: the mode stays as it is
            } else {
                cancelTimers();
                transition(State::petit);
            }
            break;
        case State::petit:
            cancel(petitHideWork);
            break;
        case State::home:
            cancel(homeCollapseWork);
            break;
        case State::yarvo:
            // Entering restarts the greeting's countdown with the hover delay instead of keeping
            // it open.
            scheduleGreetCollapse(greetHoverCollapseDelay);
            break;
        case State::listening:
            if (openOnHover) {
                cancelTimers();
                openedByHover = true;
                transition(State::home);
            }
            break;
    }
}

void IslandStateMachine::mouseLeft() {
    switch (state) {
        case State::hidden:
        case State::listening:
            break;
        case State::petit:
            schedulePetitHide();
            break;
        case State::home:
            if (!held()) scheduleHomeCollapse();
            break;
        case State::yarvo:
            // The greeting folds at once, without a delay. Under a hold its pending timer is kept
            // and still folds it.
            if (!held()) {
                cancel(greetCollapseWork);
                transition(State::petit);
            }
            break;
    }
}

void IslandStateMachine::click() {
    openedByHover = false;
    if (state == State::hidden || state == State::petit || state == State::listening) {
        cancelTimers();
        transition(State::home);
    }
}

// A hold is not consulted here, so an explicit collapse closes even a held island.
void IslandStateMachine::collapse() {
    openedByHover = false;
    if (state == State::home || state == State::yarvo || state == State::listening) {
        cancelTimers();
        transition(State::petit);
    }
}

// Shows petit briefly: it hides after petitToHiddenDelay unless the pointer enters or a hold is
// on.
void IslandStateMachine::reveal() {
    if (state != State::hidden) return;
    cancelTimers();
    transition(State::petit);
    schedulePetitHide();
}

void IslandStateMachine::voiceWoke() {
    // Must be saved before transition() overwrites `state`, as voiceFinished() chooses from it.
    stateBeforeListening = state;
    cancelTimers();
    openedByHover = false;
    transition(State::listening);
}

void IslandStateMachine::voiceFinished() {
    if (state != State::listening) return;
    // Only home is returned to; a voice session begun from hidden or yarvo ends in petit.
    State next = stateBeforeListening == State::home ? State::home : State::petit;
    state = next;
    if (onTransition) onTransition(State::listening, next);
    // voiceWoke() cancelled the timers and cleared openedByHover, so a new collapse is armed, with
    // homeToPetitDelay.
    if (next == State::home && !held()) scheduleHomeCollapse();
}

void IslandStateMachine::startGreeting() {
    // Stops an earlier hide or collapse countdown from running on into the greeting; no fold timer
    // is armed here.
    cancelTimers();
    transition(State::yarvo);
}

// Pending timers go first so none closes the island just opened. A running greeting keeps its
// state.
void IslandStateMachine::forceOpen() {
    cancelTimers();
    openedByHover = false;
    if (state != State::home && state != State::yarvo) state = State::home;  // the caller opens the island itself
}

}  // namespace lf
