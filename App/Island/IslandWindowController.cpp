/*
 * Drives the island from its state machine: a transition picks mode, page and sound, and the mode
 * change brings the animation and the focus clean-up. Pointer, keys, settings and notifications
 * feed events into the machine or call expand and collapse directly. Mode and page live in the
 * shared app state, while notch sizes are kept in step between controller, panel and state.
 * Deferred work reaches the controller through a weak token, so it does nothing once the
 * controller is gone. Construction places the panel first and then wires everything up in
 * setupPanel.
 */
#include "App/Island/IslandWindowController.h"

#include <algorithm>
#include <cassert>

#include "App/State/QuestionLayout.h"
#include "App/State/IslandNotifications.h"
#include "App/State/AppState.h"
#include "App/State/HotKeyCenter.h"
#include "App/State/SoundEngine.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Animation.h"
#include "YarvoKit/AgentTask.h"
#include "YarvoKit/TextTrim.h"

namespace lf {

using State = IslandStateMachine::State;

// Empty until a controller has found a screen, so readers must check it first.
std::optional<ScreenInfo> IslandWindowController::currentScreen;

namespace {

// Turns a required environment pointer into a reference; the check is an assert and so exists only
// in builds that keep asserts.
template <class T>
T& need(T* p) {
    assert(p && "IslandEnvironment is missing a part");
    return *p;
}

// Orders the modes by how open they are, so setMode can tell shrinking from growing.
int rank(IslandMode mode) {
    switch (mode) {
        case IslandMode::hidden:
            return 0;
        case IslandMode::compact:
            return 1;
        case IslandMode::expanded:
            return 2;
    }
    return 0;
}

bool isFollowMouse(const IslandDisplayChoice& choice) {
    return std::holds_alternative<island_display::FollowMouse>(choice);
}

}  // namespace

// Members are built in the order the class declares them, not the order written here. fsm comes
// before env_, which is why it reads the loop from the parameter. The helpers receive *this while
// later members, alive_ among them, are still unbuilt, so their constructors must not call back
// into the controller.
IslandWindowController::IslandWindowController(IslandEnvironment environment)
    : fsm(need(environment.loop)),
      env_(environment),
      state_(need(env_.state)),
      loop_(need(env_.loop)),
      center_(need(env_.center)),
      screens_(need(env_.screens)),
      events_(need(env_.events)),
      neighbours_(need(env_.neighbours)),
      voice_(need(env_.voice)),
      sound_(need(env_.sound)),
      drag_({state_, loop_, center_, screens_, sound_, need(env_.panel), env_.drag, *this}),
      pointer_({state_, loop_, center_, screens_, events_, neighbours_, sound_, need(env_.panel), drag_, *this}),
      keys_({state_, loop_, center_, events_, neighbours_, sound_, need(env_.hotKeys), need(env_.defaults),
             need(env_.panel), *this}),
      cardGuard_(state_, loop_),
      alive_(std::make_shared<Alive>(Alive{this})) {
    // 1. The screen of the stored choice, measured.
    auto screen = targetScreen(state_.islandDisplay.get());
    currentScreen = screen;
    // Stand-alone defaults for when no screen is connected. The panel then gets no frame here; a
    // later screen change that yields a target places it through relocate.
    IslandScreenGeometry geometry{true, 184, 32};
    if (screen)
        geometry = screenGeometry(*screen);
    else
        appendAppLog("[Island] no screen connected; the island waits for one");

    // 2.-3. The panel at the top centre of that screen, 720 × 560.
    islandPanel = std::make_unique<IslandPanel>(need(env_.panel));
    if (screen) islandPanel->host().setFrame(panelFrame(*screen));
    islandPanel->notchWidth = geometry.notchWidth;
    islandPanel->notchHeight = geometry.notchHeight;
    notchW = geometry.notchWidth;
    notchH = geometry.notchHeight;
    hasNotch = geometry.hasNotch;

    // 4.
    setupPanel();
}

IslandWindowController::~IslandWindowController() {
    // Dropped first, so a block still queued on the loop finds its weak pointer empty even if its
    // timer is not among those cancelled below.
    alive_.reset();
    if (confusedRecoveryTimer) confusedRecoveryTimer->cancel();
    if (voiceResultWork) voiceResultWork->cancel();
    if (voiceContextExpiry) voiceContextExpiry->cancel();
}

// ---- Helpers

void IslandWindowController::play(const char* sound) {
    sound_.play(sound);
}

void IslandWindowController::post(const std::string& name, std::any object) {
    center_.post(name, std::move(object));
}

void IslandWindowController::makePanelKey() {
    if (islandPanel) islandPanel->host().makeKey();
}

// Use this when work must wait until the current call has returned, for instance from inside a
// published value's sink.
void IslandWindowController::async(std::function<void(IslandWindowController&)> fn) {
    std::weak_ptr<Alive> weak = alive_;
    loop_.post([weak, fn = std::move(fn)] {
        if (auto alive = weak.lock()) fn(*alive->controller);
    });
}

// The same guard as async, but the caller gets a handle and must keep it to be able to cancel.
CancelHandle IslandWindowController::after(double seconds, std::function<void(IslandWindowController&)> fn) {
    std::weak_ptr<Alive> weak = alive_;
    return loop_.postAfter(seconds, [weak, fn = std::move(fn)] {
        if (auto alive = weak.lock()) fn(*alive->controller);
    });
}

void IslandWindowController::observe(const std::string& name,
                                     std::function<void(IslandWindowController&, const std::any&)> fn) {
    std::weak_ptr<Alive> weak = alive_;
    // The subscription is stored with the controller and not handed out, so an observer added here
    // stays for the controller's lifetime.
    subscriptions_.push_back(center_.addObserver(name, [weak, fn = std::move(fn)](const std::any& object) {
        if (auto alive = weak.lock()) fn(*alive->controller, object);
    }));
}

// ---- Geometry and screen choice

std::optional<ScreenInfo> IslandWindowController::notchScreen() const {
    return IslandScreens::notchScreen(screens_);
}

std::optional<ScreenInfo> IslandWindowController::targetScreen(const IslandDisplayChoice& choice) const {
    return IslandScreens::targetScreen(choice, screens_);
}

IslandScreenGeometry IslandWindowController::screenGeometry(const ScreenInfo& screen) const {
    return lf::screenGeometry(screen, screens_.statusBarThickness());
}

// Gathers what the island's size depends on besides the notch; drawing frame and hit test both
// start from it, so they agree.
IslandLook IslandWindowController::currentLook() const {
    return {state_.mode.get(), state_.view.get(), QuestionLayout::height, state_.chatHistory->size()};
}

ui::Rect IslandWindowController::currentIslandFrame(double nw, double nh) const {
    ui::Size panel = islandPanel ? islandPanel->size() : ui::Size{kIslandPanelWidth, kIslandPanelHeight};
    return lf::currentIslandFrame(panel, islandSize(currentLook(), nw, nh));
}

bool IslandWindowController::isBotHit(ui::Point point) const {
    const ui::Size panel = islandPanel ? islandPanel->size() : ui::Size{720, 320};
    const IslandLook look = currentLook();
    return lf::isBotHit(point, panel, look, islandSize(look, notchW, notchH), state_.hasNotch,
                        state_.uploadProgress.get());
}

ui::Point IslandWindowController::windowToIsland(ui::Point point) const {
    ui::Size panel = islandPanel ? islandPanel->size() : ui::Size{kIslandPanelWidth, kIslandPanelHeight};
    return lf::windowToIsland(point, panel);
}

// Moves the island to another screen and keeps the panel's present size. Notch values and
// currentScreen are all written before the frame moves and the notification goes out, so code
// reacting to either reads the new screen's values.
void IslandWindowController::relocate(const ScreenInfo& screen) {
    if (!islandPanel) return;
    auto geometry = screenGeometry(screen);
    notchW = geometry.notchWidth;
    notchH = geometry.notchHeight;
    hasNotch = geometry.hasNotch;
    islandPanel->notchWidth = notchW;
    islandPanel->notchHeight = notchH;
    state_.notchWidth = notchW;
    state_.notchHeight = notchH;
    state_.hasNotch = hasNotch;
    currentScreen = screen;
    islandPanel->host().setFrame(panelFrame(screen, islandPanel->size()));
    post(IslandNotification::islandScreenChanged);
    // The notch fields are plain: announce a change so every view re-reads them.
    state_.objectWillChange().send();
}

void IslandWindowController::followMouseIfNeeded(ui::Point mouse) {
    if (!isFollowMouse(state_.islandDisplay.get())) return;
    // An open island or a running mascot drag stays on its screen even if the pointer crosses to
    // another.
    if (state_.mode.get() == IslandMode::expanded || drag_.active()) return;
    if (currentScreen && currentScreen->frame.contains(mouse)) return;
    for (const auto& screen : screens_.screens()) {
        if (!screen.frame.contains(mouse)) continue;
        // The id can match although the test above failed, when the stored frame is out of date;
        // the island is then already on that screen and is not moved. A pointer outside the listed
        // frames changes nothing.
        if (!currentScreen || currentScreen->id != screen.id) relocate(screen);
        return;
    }
}

// ---- Set-up

void IslandWindowController::setupPanel() {
    if (!islandPanel) return;
    IslandPanelHost& host = islandPanel->host();
    host.dress();
    // The state gets the notch values before any observer is wired below, so the first callbacks
    // already see the measured size.
    state_.notchWidth = notchW;
    state_.notchHeight = notchH;
    state_.hasNotch = hasNotch;
    host.installFileDrop(fileDropCallbacks());

    pointer_.start(1.0 / 60);
    pointer_.observeScreens();
    keys_.monitorGlobalKeys();
    observeRequests();
    pointer_.monitorMouse();
    observeActivations();
    keys_.monitorLocalKeys();
    keys_.startHotKeys();
    wireFSM();
    neighbours_.configureVoiceActionsLive();

    std::weak_ptr<Alive> weak = alive_;
    // Deferred, so the page change is finished before the panel takes the keyboard. The block
    // tests the page that was published, not the one showing when it runs.
    viewSubscription_ = state_.view.sink([this](const IslandView& page) {
        async([page](IslandWindowController& c) {
            if (page == IslandView::prompt) c.makePanelKey();
        });
    });
    // The first delivery is skipped because the constructor has already placed the panel by the
    // stored choice.
    displaySubscription_ = state_.islandDisplay.sink(
        [this](const IslandDisplayChoice& choice) {
            async([choice](IslandWindowController& c) {
                // A choice made during a mascot drag is dropped, not applied later.
                if (c.drag_.active()) return;
                if (auto screen = c.targetScreen(choice)) c.relocate(*screen);
            });
        },
        SinkOptions{.dropFirst = true});
    // The stored choice is read when the deferred block runs, so a choice changed in between
    // counts. If no screen fits, the island stays where it is.
    subscriptions_.push_back(screens_.observeScreenChanges([weak] {
        auto alive = weak.lock();
        if (!alive) return;
        alive->controller->async([](IslandWindowController& c) {
            if (c.drag_.active()) return;
            if (auto screen = c.targetScreen(c.state_.islandDisplay.get())) c.relocate(*screen);
        });
    }));
}

// ---- State machine wiring

bool IslandWindowController::isHeldOpen() {
    // Any one of these three holds the island: a pending approval, a voice mail draft or a message
    // being composed. The machine asks before automatic collapses; collapse and setMode ask as
    // well, so a new reason added here affects all of them.
    if (state_.pendingApproval.get()) return true;
    if (state_.voiceMailDraft.get()) return true;
    return neighbours_.whatsAppComposing();
}

void IslandWindowController::wireFSM() {
    // Example: the delay goes from 15 to 30 ten seconds into the wait, so the collapse comes 30
    // seconds after the change, 40 after the wait began.
    autoCloseSubscription_ = state_.autoCloseInterval.sink([this](const double& value) {
        double previous = fsm.homeToPetitDelay;
        fsm.homeToPetitDelay = value;
        // A pending home collapse restarts with the new delay, measured from now.
        if (value != previous && fsm.state == State::home && fsm.homeCollapseWork) fsm.scheduleHomeCollapse();
    });
    openOnHoverSubscription_ = state_.openOnHover.sink([this](const bool& value) { fsm.openOnHover = value; });

    std::weak_ptr<Alive> weak = alive_;
    fsm.onTransition = [weak](State oldState, State newState) {
        if (auto alive = weak.lock()) alive->controller->onTransition(oldState, newState);
    };
    // A greetCollapseWork that is already set blocks a second schedule, so a repeated completion
    // does not push the fold back.
    observe(IslandNotification::greetComplete, [](IslandWindowController& c, const std::any&) {
        // Only the greeting folds when it completes, not a card that took its place.
        if (c.fsm.state == State::yarvo && !c.fsm.greetCollapseWork && c.state_.view.get() == IslandView::greeting)
            c.fsm.scheduleGreetCollapse(c.fsm.greetAutoCollapseDelay);
    });
    fsm.isHeldOpen = [weak] {
        auto alive = weak.lock();
        return alive && alive->controller->isHeldOpen();
    };
    observe(IslandNotification::voiceWoke, [](IslandWindowController& c, const std::any& o) { c.onVoiceWoke(o); });
    observe(IslandNotification::voiceFinished,
            [](IslandWindowController& c, const std::any& o) { c.onVoiceFinished(o); });
}

void IslandWindowController::pointerCheck() {
    // A state can be entered while the pointer is elsewhere, and then no leave event would follow
    // by itself. Sending one here lets the machine treat the pointer as gone. It can lead to
    // another transition inside the running one, so it comes last in its case.
    if (!pointer_.inIsland()) fsm.mouseLeft();
}

// Called by the machine after a notified change. Silent writes to fsm.state do not come through
// here, so they change neither mode nor sound.
void IslandWindowController::onTransition(State oldState, State newState) {
    switch (newState) {
        case State::hidden:
            setMode(IslandMode::hidden);
            break;
        case State::petit:
            if (oldState == State::hidden) {
                // Good for one reveal only: the flag is cleared by the transition that it
                // silences.
                if (silentNextReveal)
                    silentNextReveal = false;
                else
                    play("peek");
                setMode(IslandMode::compact);
            } else if (oldState == State::listening) {
                // Leaving listening or the greeting first ends that activity, then shrinks, and
                // only then swaps the page, so its page does not linger for the next opening.
                neighbours_.endVoiceCommand(false);
                setMode(IslandMode::compact);
                state_.view = defaultView();
            } else if (oldState == State::yarvo) {
                post(IslandNotification::greetingInterrupt);
                setMode(IslandMode::compact);
                state_.view = defaultView();
            } else {
                setMode(IslandMode::compact);  // from home: the page stays
            }
            pointerCheck();
            break;
        case State::home:
            // Opening picks the page afresh, so whatever page was left from last time is replaced.
            expand(defaultView());
            pointerCheck();
            break;
        case State::yarvo:
            expand(IslandView::greeting);
            break;
        // Listening does not change the mode: a hidden or compact island stays that way and only
        // the captions appear.
        case State::listening: {
            std::optional<ScreenInfo> screen;
            // Looked up again by id, because the stored screen may have been disconnected or
            // changed since. The fallbacks are the notch screen, then the main one; with none, no
            // captions are shown.
            if (currentScreen) {
                for (auto& s : screens_.screens())
                    if (s.id == currentScreen->id) screen = s;
            }
            if (!screen) screen = notchScreen();
            if (!screen) screen = screens_.mainScreen();
            if (screen) neighbours_.showCaptions(*screen, notchH);
            // An open island shows that it listens (and the question a follow-up answers) on its listening page.
            if (state_.mode.get() == IslandMode::expanded) state_.view = IslandView::listening;
            break;
        }
    }
}

// ---- Modes and pages

void IslandWindowController::setMode(IslandMode mode) {
    const IslandMode old = state_.mode.get();
    // Asking for the present mode does nothing, so callers may repeat a request without a second
    // sound or animation.
    if (old == mode) return;
    // Compact to expanded goes from rank 1 to 2 and springs; expanded to compact drops from 2 to 1
    // and takes the timing curve.
    auto animation = rank(mode) < rank(old) ? ui::Animation::timingCurve(0.45, 0, 0.2, 1, 0.34)
                                            : ui::Animation::spring(0.5, 0.72, 0);
    ui::withAnimation(animation, [&] { state_.mode = mode; });
    if (mode == IslandMode::expanded) play("open");
    if (old == IslandMode::expanded) {
        play("close");
        // The pin outlives a close while something still holds the island open.
        if (!isHeldOpen()) state_.isPinned = false;
        neighbours_.restoreAlertFocus();
        // However the island closes (the close button, the pointer leaving, a timer), the keyboard goes back to
        // the window that had it.
        if (islandPanel && islandPanel->host().isKeyWindow()) islandPanel->host().resignKey();
    }
}

void IslandWindowController::expand(IslandView page) {
    // The page is set before the mode, so the opening animation starts with the right content. On
    // an already open island only the page and the activity time change, without a sound.
    state_.view = page;
    if (state_.mode.get() != IslandMode::expanded) setMode(IslandMode::expanded);
    state_.lastActivity = loop_.clock().now();
}

void IslandWindowController::collapse(bool allowPendingApproval) {
    // A pending approval itself makes isHeldOpen true, so this flag is the way past the hold. With
    // it, the island closes even if a voice mail draft is open too, and the pin is kept. Without
    // it, any hold makes the call return with nothing changed.
    const bool approval = allowPendingApproval && state_.pendingApproval.get().has_value();
    if (isHeldOpen()) {
        if (!approval) return;
    } else if (!approval) {
        state_.isPinned = false;
    }
    neighbours_.stopSpeaking();
    // Ends the voice turn before the machine collapses. The waiting result work is cancelled
    // first, so it cannot run after the conversation has been cleared.
    if (isInConversation || state_.voiceActive.get()) {
        isInConversation = false;
        if (voiceResultWork) voiceResultWork->cancel();
        voiceResultWork.reset();
        neighbours_.endVoiceConversation();
        neighbours_.hideCaptions(0);
        state_.voiceResult = std::nullopt;
        state_.voiceActive = false;
    }
    fsm.collapse();
    // The machine's own transition may already have made the island compact, and then this does
    // nothing. It covers a collapse for which the machine reports no change.
    setMode(IslandMode::compact);
    if (islandPanel) islandPanel->host().resignKey();
}

IslandView IslandWindowController::defaultView() {
    // Order is priority: an approval beats everything, and an update hint gives way to a pending
    // question. This is not a pure query, since choosing the update page also prepares its card;
    // call it only when the page will be shown.
    if (state_.pendingApproval.get()) return IslandView::approval;
    if (!state_.pendingQuestion.get() && neighbours_.updateHintActive()) {
        neighbours_.prepareUpdateCard();
        return IslandView::update;
    }
    if (state_.tasks->empty()) return IslandView::empty;
    return IslandView::overview;
}

void IslandWindowController::setPageAnimated(IslandView page) {
    ui::withAnimation(ui::Animation::spring(0.3, 0.8), [&] { state_.view = page; });
}

void IslandWindowController::handleDizzy() {
    // Read before expand replaces it, since this is the page to return to.
    const IslandView remembered = state_.view.get();
    state_.stateOverride = BotState::dizzy;
    expand(IslandView::confused);
    // A second call within the 3.3 seconds restarts the wait. The remembered page is then confused
    // itself, so recovery falls back to empty or overview, depending on the tasks.
    if (confusedRecoveryTimer) confusedRecoveryTimer->cancel();
    confusedRecoveryTimer = after(3.3, [remembered](IslandWindowController& c) {
        c.state_.stateOverride = std::nullopt;
        // A page that opened in the meantime is left alone; the bot's override is cleared and the
        // happy emote posted either way.
        if (c.state_.view.get() == IslandView::confused) {
            if (remembered != IslandView::confused)
                c.state_.view = remembered;
            else
                c.state_.view = c.state_.tasks->empty() ? IslandView::empty : IslandView::overview;
        }
        c.post(IslandNotification::triggerEmote, BotEmote::happy);
    });
}

// Accepts either an explicit question outcome or a message whose last character is a question
// mark. After trimming, "Ready? " counts and "Ready? Yes." does not; a missing result is no
// question.
bool IslandWindowController::isQuestion(const std::optional<VoiceActionResult>& result) {
    if (!result) return false;
    if (std::holds_alternative<voice_outcome::Question>(result->outcome)) return true;
    std::string_view text = trimWhitespace(result->message, /*includeNewlines=*/true);
    // The ASCII, full-width and Arabic question marks, compared as whole strings because the last
    // two take several bytes in UTF-8.
    for (std::string_view mark : {"?", "\uFF1F", "\u061F"})
        if (text.ends_with(mark)) return true;
    return false;
}

}  // namespace lf
