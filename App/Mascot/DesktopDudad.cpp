/*
 * Moves the mascot's panel between notch and desktop as a phase machine, and draws and steers it
 * during a stay. A flight out keeps its panel in flying_ until arrive() hands it to panel_ and,
 * unless an alert waits, starts the frame step, mouse monitors and state watch. An alert or a
 * flight home stops these again and animates back to the notch before panel, engine and view state
 * are dropped. Flights end on timers that compare flightToken_, so a newer flight voids an older
 * one's ending. The frame step writes the pointer position and look origin that the view's drawing
 * step reads.
 */
#include "App/Mascot/DesktopDudad.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/State/IslandNotifications.h"
#include "App/Mascot/BotCanvasView.h"
#include "App/Mascot/DesktopPanelHost.h"
#include "Platform/Host/EventMonitors.h"
#include "Platform/Host/MouseMonitor.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Canvas.h"

namespace lf {

using ui::Rect;
namespace {

constexpr const char* kOnDesktopKey = "dudadOnDesktop";
constexpr const char* kXKey = "desktopDudadX";
constexpr const char* kYKey = "desktopDudadY";
constexpr double kSide = 120;
// 28.8 points around the panel's centre, well inside the 120-point square, so the panel's corners
// do not catch the mouse.
constexpr double kHitRadius = kSide * 0.24;

}  // namespace

// ---- View

void desktopBotStep(BotEngine& e, AppState& s, const DesktopBotViewState& vs, const MascotEnvironment& env) {
    // Both points have y growing downwards, as pollFrame() writes them. tanh keeps each look value
    // between -1 and 1: a pointer 260 points to the right gives tanh(1), about 0.76. The minus
    // sign makes a pointer above the mascot give a positive lookY.
    ui::Point o = vs.lookOrigin;
    e.lookX = std::tanh((s.mousePosition.x - o.x) / 260);
    e.lookY = -std::tanh((s.mousePosition.y - o.y) / 200);
    e.moodTarget = env.mood ? env.mood() : DudadMood{};
    e.setOutfit(s.resolvedOutfit(), true);
    bool dance = desktopDanceRule(s, env.spotifyPlaying && env.spotifyPlaying());
    if (e.isDancing != dance) e.isDancing = dance;
    e.update(0.05);
}

// The drawing closures share ownership of the engine and view state, so they stay valid after the
// controller resets its own pointers. The app state and environment are held as raw pointers and
// must outlive the view.
ui::View DesktopBotView::body(ui::Context& ctx) const {
    using namespace ui;
    ctx.observe(*appState);
    ctx.observe(*viewState);
    const MascotEnvironment& en = env ? *env : MascotEnvironment::shared();
    auto engineRef = engine;
    auto vs = viewState;
    AppState* s = appState;
    const MascotEnvironment* envp = &en;
    bool hovered = viewState->isHovered.get();
    return TimelineView(TimelineSchedule::animation(0, viewState->paused.get()),
                        [engineRef, vs, s, envp](const TimelineContext&) {
                            return Canvas([engineRef, vs, s, envp](GraphicsContext& g, Size size) {
                                BotEngine& e = *engineRef;
                                // The step runs before the dance and the drawing, so this frame
                                // already shows the new look, mood and outfit.
                                desktopBotStep(e, *s, *vs, *envp);
                                GraphicsContext c = g;
                                e.applyDance(c, size);
                                drawBotPasses(e, c, size, e.particleOverhang);
                            });
                        })
        .scaleEffect(hovered ? 1.07 : 1.0)
        .animation(Animation::spring(0.25, 0.6, 0), hovered)
        .onChange<BotState>(shownState(*appState),
                            [engineRef](const BotState&, const BotState& n) { engineRef->setState(n, false); })
        .onAppear([engineRef, s] {
            engineRef->setState(shownState(*s), true);
            engineRef->setOutfit(s->resolvedOutfit(), false);
        });
}

// ---- Controller

DesktopDudadEnvironment DesktopDudadController::desktopEnvironment() {
    // The app attaches the sleep source and the island later.
    static HostMouseMonitors mouse(host::EventMonitors::shared());
    // The state and defaults pointers stay null here, yet the constructor dereferences both, so
    // the caller has to fill them in first. A null mascot pointer is fine, because the constructor
    // falls back to the shared one.
    DesktopDudadEnvironment e;
    e.makePanel = [](ui::Rect frame) { return std::make_unique<HostDesktopPanel>(frame); };
    e.mouse = &mouse;
    e.doubleClickInterval = host::doubleClickInterval();
    return e;
}

Installed<DesktopDudadController>& DesktopDudadController::installed() {
    static Installed<DesktopDudadController> slot("DesktopDudadController");
    return slot;
}

DesktopDudadController& DesktopDudadController::shared() {
    return installed().get();
}

// Members are initialised in the order the class declares them, and that order matters: the
// references read env_, the loop comes from mascot_, and the timer needs the loop. alive_ is ready
// before the body subscribes, as the callbacks depend on it through later().
DesktopDudadController::DesktopDudadController(DesktopDudadEnvironment environment)
    : env_(std::move(environment)),
      state_(*env_.state),
      defaults_(*env_.defaults),
      mascot_(env_.mascot ? *env_.mascot : MascotEnvironment::shared()),
      loop_(mascot_.mainLoop()),
      frameTimer_(loop_),
      alive_(std::make_shared<DesktopDudadController*>(this)) {
    observeSleep();
    observeAlerts();
}

// Clearing the shared pointer's target turns every callback still queued through alive_ into a
// no-op, even though the loop may run it after the controller is gone.
DesktopDudadController::~DesktopDudadController() {
    *alive_ = nullptr;
    if (pendingSlap_) pendingSlap_->cancel();
    if (flying_) flying_->close();
    if (panel_) panel_->close();
}

// Runs fn on the main loop with the controller, or drops it if the controller has been destroyed
// by then. Zero or negative delays are posted instead of timed, which callers use to leave the
// current callback first.
void DesktopDudadController::later(double seconds, std::function<void(DesktopDudadController&)> fn) {
    std::weak_ptr<DesktopDudadController*> weak = alive_;
    auto run = [weak, fn = std::move(fn)] {
        if (auto a = weak.lock(); a && *a) fn(**a);
    };
    if (seconds <= 0)
        loop_.post(std::move(run));
    else
        loop_.postAfter(seconds, std::move(run));
}

bool DesktopDudadController::alertWaits() const {
    return state_.pendingApproval.get().has_value() || state_.pendingQuestion.get().has_value();
}

// The height used to flip between bottom-left points and y-down points. With a first screen
// reaching up to 1080, a point at y 1000 becomes 80. Without screens it is 0.
double DesktopDudadController::topLine() const {
    auto list = mascot_.screenProvider().screens();
    return list.empty() ? 0 : list.front().frame.maxY();
}

// ---- Positions

std::optional<Rect> DesktopDudadController::notchRect() const {
    auto screen = mascot_.screenForIsland();
    if (!screen) return std::nullopt;
    const Rect& F = screen->frame;
    // A panel-sized square centred on the top edge of the island's screen. For a 1440 by 900
    // screen at the origin this is x 660, y 780, with both sides 120.
    return Rect{F.midX() - 60, F.maxY() - kSide, kSide, kSide};
}

ui::Point DesktopDudadController::defaultPosition() const {
    ScreenProvider& sp = mascot_.screenProvider();
    auto screen = sp.mainScreen();
    if (!screen) {
        auto list = sp.screens();
        if (!list.empty()) screen = list.front();
    }
    if (!screen) return {24, 24};
    const Rect& V = screen->visibleFrame;
    // Bottom right corner with a 24-point margin: a visible frame from x 0 to 1440 gives x 1296.
    return {V.maxX() - kSide - 24, V.y + 24};
}

ui::Point DesktopDudadController::loadSavedPosition() const {
    // Testing the x key alone is enough, because savePlace() writes both keys together. The saved
    // point is clamped since the screens may have changed since it was stored.
    if (!defaults_.has(kXKey)) return defaultPosition();
    return clampToVisibleFrame({defaults_.doubleValue(kXKey), defaults_.doubleValue(kYKey)});
}

// Takes the panel's bottom-left corner, not its centre, and keeps the whole panel 24 points inside
// one screen's visible frame. If no screen is known the point comes back unchanged.
ui::Point DesktopDudadController::clampToVisibleFrame(ui::Point p) const {
    ScreenProvider& sp = mascot_.screenProvider();
    auto list = sp.screens();
    std::optional<Rect> V;
    double best = 0;
    for (const auto& s : list) {
        const Rect& v = s.visibleFrame;
        double d = std::hypot(v.midX() - p.x, v.y + v.height / 2 - p.y);
        // The screen whose visible centre lies nearest to the point wins, and on a tie the earlier
        // one in the list stays.
        if (!V || d < best) V = v, best = d;
    }
    if (!V)
        if (auto m = sp.mainScreen()) V = m->visibleFrame;
    if (!V) return p;
    // On a visible frame from x 0 to 1440 the corner stays within 24 and 1296, so a wanted x of
    // 1500 becomes 1296. Should the frame be too narrow for both margins, the upper bound wins.
    double x = std::min(std::max(p.x, V->x + 24), V->maxX() - kSide - 24);
    double y = std::min(std::max(p.y, V->y + 24), V->maxY() - kSide - 24);
    return {x, y};
}

ui::Point DesktopDudadController::lookOriginFor(const DesktopMascotPanel& panel) const {
    Rect f = panel.frame();
    // 60 is half the panel's side, so this is its centre, flipped with topLine() to match the
    // mouse position in the app state.
    return {f.x + 60, topLine() - (f.y + 60)};
}

void DesktopDudadController::savePlace() {
    if (!panel_) return;
    Rect f = panel_->frame();
    defaults_.setDouble(kXKey, f.x);
    defaults_.setDouble(kYKey, f.y);
}

// ---- Flights

void DesktopDudadController::dress(DesktopMascotPanel& panel) {
    // Each flight out gets a fresh engine and view state, and both have to exist before
    // setContent() hands them to the view.
    engine_ = std::make_shared<BotEngine>(mascot_.engineDeps);
    engine_->setState(shownState(state_), true);
    engine_->setOutfit(state_.resolvedOutfit(), false);
    viewState_ = std::make_shared<DesktopBotViewState>();
    viewState_->lookOrigin = lookOriginFor(panel);
    // onSleep() can only pause a view state that already exists, so one made while the screens
    // sleep has to start out paused.
    viewState_->paused = screenSleeping_;
    panel.setContent(ui::View(DesktopBotView{&state_, engine_, viewState_, &mascot_}));
}

void DesktopDudadController::launchFlyIfNeeded() {
    // A remaining panel_ also blocks a launch: during a flight home the phase is already home
    // while the old panel is still on its way.
    if (!defaults_.boolValue(kOnDesktopKey) || phase_ != DesktopPhase::home || panel_) return;
    // Nothing flies now, but the phase records the wish: observeAlerts() tries again once the
    // alert is gone.
    if (alertWaits()) {
        phase_ = DesktopPhase::atNotchForAlert;
        return;
    }
    // Looked up before the phase changes, so that without a screen the controller stays at home
    // and a later call can try again.
    auto start = notchRect();
    if (!start) return;  // no screen to fly on
    phase_ = DesktopPhase::flyingOut;
    ui::Point dest = loadSavedPosition();
    auto p = env_.makePanel(*start);
    dress(*p);
    // The same window behaviour as a landed drag ghost: floating, on every desktop.
    p->setFloatingOnAllDesktops();
    // Made transparent before it is shown, so the panel does not flash at the notch; the animation
    // below fades it in.
    p->setAlpha(0);
    p->orderFront();
    // Recording the panel as taking the mouse makes the first frame step with the pointer off the
    // body see a difference and switch it to click-through.
    ignoresMouse_ = false;
    state_.dudadOnDesktop = true;
    p->animate({dest.x, dest.y, kSide, kSide}, 1.0, 0.45, DesktopMascotPanel::Curve::easeInEaseOut);
    flying_ = std::move(p);
    // The timer keeps this flight's number. If another flight has raised the counter by the time
    // it fires, it does nothing.
    uint64_t token = ++flightToken_;
    later(0.45, [token](DesktopDudadController& c) {
        if (token != c.flightToken_ || !c.flying_) return;
        c.arrive(std::move(c.flying_), false);
    });
}

// Takes ownership of the ghost in every case, and closes it when a stay or flight is already under
// way. The point is the mascot's centre, hence the 60 taken off for the panel's corner.
void DesktopDudadController::install(std::unique_ptr<DesktopMascotPanel> ghost, ui::Point p) {
    if (panel_ || phase_ != DesktopPhase::home || flying_) {
        if (ghost) ghost->close();
        return;
    }
    phase_ = DesktopPhase::flyingOut;
    auto panel = ghost ? std::move(ghost) : env_.makePanel({p.x - 60, p.y - 60, kSide, kSide});
    dress(*panel);
    panel->setFloatingOnAllDesktops();
    panel->setIgnoresMouseEvents(true);
    // Has to match the call above: pollFrame() calls the panel only when this flag changes, so a
    // wrong value would leave the panel ignoring or catching clicks.
    ignoresMouse_ = true;
    if (!panel->isVisible()) panel->orderFront();
    happyBlush(0.6);
    mascot_.play("pop");
    // The ghost may have been dropped partly off screen, so the landing ends at the nearest
    // allowed place.
    ui::Point dest = clampToVisibleFrame({p.x - 60, p.y - 60});
    panel->animate({dest.x, dest.y, kSide, kSide}, std::nullopt, 0.25, DesktopMascotPanel::Curve::landing);
    flying_ = std::move(panel);
    uint64_t token = ++flightToken_;
    later(0.25, [token](DesktopDudadController& c) {
        if (token != c.flightToken_ || !c.flying_) return;
        c.arrive(std::move(c.flying_), true);
    });
}

void DesktopDudadController::arrive(std::unique_ptr<DesktopMascotPanel> flying, bool ghost) {
    if (phase_ != DesktopPhase::flyingOut) {
        flying->close();
        return;
    }
    panel_ = std::move(flying);
    phase_ = DesktopPhase::onDesktop;
    if (ghost) state_.dudadOnDesktop = true;
    // Written on arrival and cleared by fullTearDown(), but kept during a retreat for an alert.
    // That is what lets launchFlyIfNeeded() bring the mascot back afterwards.
    defaults_.setBool(kOnDesktopKey, true);
    savePlace();
    // An alert that came up during the flight was not acted on by observeAlerts(), which reacts
    // only in the onDesktop phase, so it is caught here.
    if (!alertWaits()) {
        beginStay();
        return;
    }
    surprise();
}

// The stay on the desktop: frame step, mouse monitors and the state watch.
void DesktopDudadController::beginStay() {
    startPolling();
    addEventMonitors();
    observeLifecycle();
}

// Shows the surprise and waits 0.45 seconds before the retreat. If the alert is resolved in that
// time, the phase has changed and the mascot stays; if flyHome() came in between, the phase is
// home and neither branch runs.
void DesktopDudadController::surprise() {
    if (engine_) engine_->triggerEmote(BotEmote::surprised, 1.8);
    phase_ = DesktopPhase::retracting;
    later(0.45, [](DesktopDudadController& c) {
        if (c.phase_ == DesktopPhase::retracting)
            c.retractForAlert();
        else if (c.phase_ == DesktopPhase::alertResolvedDuringRetract) {
            c.phase_ = DesktopPhase::onDesktop;  // the alert came and went: the stay simply goes on
            // A surprise on arrival came before the stay had started: start it now.
            if (c.monitors_.empty()) c.beginStay();
        }
    });
}

// Frame step, monitors and state watch stop before the animation, so that no drag or hover change
// interferes with the moving panel. The phase stays as it is during the flight, which lets
// observeAlerts() still mark the alert as resolved.
void DesktopDudadController::retractForAlert() {
    if (!panel_) return;
    stopPolling();
    removeEventMonitors();
    cancellables_.clear();
    if (pendingSlap_) pendingSlap_->cancel();
    isSleeping_ = false;
    if (auto notch = notchRect()) panel_->animate(*notch, std::nullopt, 0.45, DesktopMascotPanel::Curve::easeInEaseOut);
    uint64_t token = ++flightToken_;
    later(0.45, [token](DesktopDudadController& c) {
        if (token != c.flightToken_) return;  // a flight home took over
        if (c.panel_) c.panel_->close();
        c.panel_.reset();
        c.engine_.reset();
        c.viewState_.reset();
        // The monitors went away at the start of the retreat, so a drag under way then never gets
        // its mouse-up and has to be ended here.
        c.isDragging_ = false;
        c.state_.dudadOnDesktop = false;
        // The alert was resolved during the flight in, so the mascot turns round at once.
        // launchFlyIfNeeded() checks again and goes back to waiting if a new alert has come up.
        if (c.phase_ == DesktopPhase::alertResolvedDuringRetract) {
            c.phase_ = DesktopPhase::home;
            c.launchFlyIfNeeded();
        } else {
            c.phase_ = DesktopPhase::atNotchForAlert;
        }
    });
}

// Does nothing without a landed panel, so a flight out cannot be turned back by it. The phase
// becomes home at once, and alerts during the flight are therefore ignored.
void DesktopDudadController::flyHome() {
    if (!panel_) return;
    phase_ = DesktopPhase::home;
    if (pendingSlap_) pendingSlap_->cancel();
    stopPolling();
    removeEventMonitors();
    cancellables_.clear();
    isSleeping_ = false;
    if (auto notch = notchRect()) panel_->animate(*notch, std::nullopt, 0.45, DesktopMascotPanel::Curve::easeInEaseOut);
    // Also voids the ending of a retreat that is already flying, which would otherwise take the
    // panel down first and leave the desktop key set.
    uint64_t token = ++flightToken_;
    later(0.45, [token](DesktopDudadController& c) {
        if (token != c.flightToken_) return;
        c.mascot_.play("peek");
        c.fullTearDown();
    });
}

// Ends a stay for good: unlike the retreat for an alert it clears the desktop key, so the next
// launch does not fly out.
void DesktopDudadController::fullTearDown() {
    phase_ = DesktopPhase::home;
    cancellables_.clear();
    if (pendingSlap_) pendingSlap_->cancel();
    if (panel_) panel_->close();
    panel_.reset();
    engine_.reset();
    viewState_.reset();
    isDragging_ = false;
    isSleeping_ = false;
    state_.dudadOnDesktop = false;
    defaults_.setBool(kOnDesktopKey, false);
}

// ---- Watches

void DesktopDudadController::observeAlerts() {
    // Read before subscribing, because dropFirst skips the current values and the first comparison
    // needs a starting point.
    lastAlert_ = alertWaits();
    auto changed = [this](const auto&) {
        later(0, [](DesktopDudadController& c) {
            bool waits = c.alertWaits();
            // Both fields are judged together, so an approval replaced by a question still counts
            // as the same waiting alert and starts nothing.
            if (waits == c.lastAlert_) return;
            c.lastAlert_ = waits;
            if (waits) {
                if (c.phase_ == DesktopPhase::onDesktop) c.surprise();
            } else if (c.phase_ == DesktopPhase::retracting) {
                c.phase_ = DesktopPhase::alertResolvedDuringRetract;
            } else if (c.phase_ == DesktopPhase::atNotchForAlert) {
                c.phase_ = DesktopPhase::home;
                // Everything is checked again after the pause, so an alert that returns within
                // these 0.6 seconds sends the phase back to atNotchForAlert.
                c.later(0.6, [](DesktopDudadController& d) { d.launchFlyIfNeeded(); });
            }
        });
    };
    SinkOptions changesOnly{.dropFirst = true};
    alertSubscription_.push_back(state_.pendingApproval.sink(changed, changesOnly));
    alertSubscription_.push_back(state_.pendingQuestion.sink(changed, changesOnly));
}

void DesktopDudadController::observeLifecycle() {
    // Dropping the old subscriptions first keeps a restarted stay from reacting twice to one
    // change.
    cancellables_.clear();
    lastShown_ = shownState(state_);
    auto changed = [this](const auto&) {
        later(0, [](DesktopDudadController& c) {
            BotState now = shownState(c.state_);
            // Tasks can change without changing the shown state. Only a real change to finished
            // brings the blush, so further updates while finished do not repeat it.
            if (c.lastShown_ == now) return;
            c.lastShown_ = now;
            if (now == BotState::finished && c.phase_ == DesktopPhase::onDesktop && c.engine_) c.happyBlush(1.2);
        });
    };
    SinkOptions changesOnly{.dropFirst = true};
    cancellables_.push_back(state_.stateOverride.sink(changed, changesOnly));
    cancellables_.push_back(state_.tasks.sink(changed, changesOnly));
}

// The hold sets how long the happy eyes last, counted on the engine's own clock. The blush follows
// its fixed tween steps whatever the hold is.
void DesktopDudadController::happyBlush(double hold) {
    if (!engine_) return;
    engine_->eyeOverride = EyeShape::happy;
    engine_->eyeOverrideUntil = engine_->now() + hold;
    engine_->startTween("blush", {{0.6, 200, easeOutCubic}, {0, 600, easeInOutCubic}});
}

// ---- Frame step and sleep

void DesktopDudadController::startPolling() {
    frameTimer_.stop();
    // Set before the sleep check, so that a stay begun while the screens sleep gets its timer from
    // onWake().
    pollingWanted_ = true;
    if (screenSleeping_) return;
    std::weak_ptr<DesktopDudadController*> weak = alive_;
    frameTimer_.start(1.0 / 30, [weak] {
        if (auto a = weak.lock(); a && *a) (*a)->pollFrame();
    });
}

void DesktopDudadController::stopPolling() {
    // Clearing the wish is what separates this from onSleep(), which stops the timer but leaves
    // onWake() free to restart it.
    pollingWanted_ = false;
    frameTimer_.stop();
}

void DesktopDudadController::pollFrame() {
    if (!panel_) return;
    ui::Point m = mascot_.screenProvider().mouseLocation();
    Rect F = panel_->frame();
    double dx = m.x - F.x - 60, dy = m.y - F.y - 60;
    // Compares squares to avoid a root: the limit is 829.44, so a pointer 20 right and 20 up is
    // inside with 800, and 21 and 20 is outside with 841.
    bool inside = dx * dx + dy * dy <= kHitRadius * kHitRadius;
    // While dragging the panel keeps taking the mouse even if the pointer leaves the body, which
    // happens when the clamp holds the panel back at a screen edge.
    bool ignores = !(inside || isDragging_);
    if (ignores != ignoresMouse_) {
        ignoresMouse_ = ignores;
        panel_->setIgnoresMouseEvents(ignores);
    }
    bool hovered = inside && !isDragging_;
    if (viewState_) {
        // Written only on a change, because the view observes this value and would otherwise be
        // notified on every step.
        if (viewState_->isHovered.get() != hovered) viewState_->isHovered = hovered;
        viewState_->lookOrigin = lookOriginFor(*panel_);
    }
    double T = topLine();
    lf::Point q{m.x, T - m.y};
    // Movements of up to one point on both axes are not published, which spares the observers of
    // the app state needless updates.
    if (std::abs(q.x - state_.mousePosition.x) > 1 || std::abs(q.y - state_.mousePosition.y) > 1)
        state_.mousePosition = q;
    double now = loop_.clock().now();
    BotState shown = shownState(state_);
    // Any state other than idle or sleeping restarts the 120-second wait. The starting value lies
    // so far back that the mascot may doze at once if nothing has been active and the pointer is
    // at least 150 points away.
    if (shown != BotState::idle && shown != BotState::sleeping) lastAgentActive_ = now;
    double distance = std::hypot(m.x - F.midX(), m.y - (F.y + F.height / 2));
    bool sleepy = distance >= 150 && now - lastAgentActive_ > 120;
    // The engine is told only when dozing begins or ends; on waking it gets the state shown at
    // that moment.
    if (sleepy != isSleeping_) {
        isSleeping_ = sleepy;
        if (viewState_) viewState_->isSleeping = sleepy;
        if (engine_) engine_->setState(sleepy ? BotState::sleeping : shown, false);
    }
}

void DesktopDudadController::setSleepSource(ScreenSleepSource* source) {
    // The old source's subscriptions go first, so it can no longer pause or wake the mascot.
    // Passing null just detaches.
    sleepSubscriptions_.clear();
    env_.sleep = source;
    observeSleep();
}

void DesktopDudadController::setIslandLink(DesktopIslandLink* link) {
    env_.island = link;
}

void DesktopDudadController::observeSleep() {
    if (!env_.sleep) return;
    // Wraps a handler so that it runs from the main loop instead of inside the source's own
    // callback.
    auto hop = [this](void (DesktopDudadController::*fn)()) {
        return [this, fn] { later(0, [fn](DesktopDudadController& c) { (c.*fn)(); }); };
    };
    sleepSubscriptions_.push_back(
        env_.sleep->observe(DesktopEvent::screensDidSleep, hop(&DesktopDudadController::onSleep)));
    sleepSubscriptions_.push_back(
        env_.sleep->observe(DesktopEvent::screensDidWake, hop(&DesktopDudadController::onWake)));
    // Locking shares its handlers and the single screenSleeping_ flag with screen sleep, so
    // whichever of wake and unlock comes first resumes the mascot.
    sleepSubscriptions_.push_back(
        env_.sleep->observe(DesktopEvent::sessionLocked, hop(&DesktopDudadController::onSleep)));
    sleepSubscriptions_.push_back(
        env_.sleep->observe(DesktopEvent::sessionUnlocked, hop(&DesktopDudadController::onWake)));
}

void DesktopDudadController::onSleep() {
    screenSleeping_ = true;
    if (viewState_) viewState_->paused = true;
    frameTimer_.stop();
}

void DesktopDudadController::onWake() {
    screenSleeping_ = false;
    if (viewState_) viewState_->paused = false;
    // Wake and unlock may follow each other, so a running timer is left alone, and without a
    // wanted stay no timer starts.
    if (pollingWanted_ && panel_ && !frameTimer_.isRunning()) startPolling();
}

// ---- Mouse

void DesktopDudadController::addEventMonitors() {
    if (!env_.mouse) return;
    monitors_.push_back(
        env_.mouse->addLocal(IslandMouseEvent::leftDown, [this](const DesktopMouseEvent& e) { mouseDown(e); }));
    monitors_.push_back(
        env_.mouse->addLocal(IslandMouseEvent::leftDragged, [this](const DesktopMouseEvent&) { mouseDragged(); }));
    monitors_.push_back(
        env_.mouse->addLocal(IslandMouseEvent::leftUp, [this](const DesktopMouseEvent& e) { mouseUp(e); }));
    // Posted to the loop, so when the local monitor has handled the same release first,
    // globalMouseUp() finds no drag left and returns.
    monitors_.push_back(env_.mouse->addGlobal(
        IslandMouseEvent::leftUp, [this] { later(0, [](DesktopDudadController& c) { c.globalMouseUp(); }); }));
    monitors_.push_back(
        env_.mouse->addLocal(IslandMouseEvent::rightDown, [this](const DesktopMouseEvent& e) { rightMouseDown(e); }));
}

void DesktopDudadController::removeEventMonitors() {
    monitors_.clear();
}

bool DesktopDudadController::onPanel(const DesktopMouseEvent& e) const {
    // Without a panel, only events that went to no window match.
    return panel_ ? e.windowId == panel_->windowId() : e.windowId == 0;
}

void DesktopDudadController::mouseDown(const DesktopMouseEvent& e) {
    // Cleared on every press, wherever it lands, so a leftover flag cannot swallow the release of
    // a later click.
    releaseTakenByGlobal_ = false;
    if (!onPanel(e)) return;
    dragMouseStart_ = mascot_.screenProvider().mouseLocation();
    dragOriginAtStart_ = panel_ ? ui::Point{panel_->frame().x, panel_->frame().y} : ui::Point{0, 0};
}

void DesktopDudadController::mouseDragged() {
    ui::Point m = mascot_.screenProvider().mouseLocation();
    if (!isDragging_) {
        // The point (0, 0) stands for no press on the panel; mouseUp() and globalMouseUp() put it
        // back. Drags that began elsewhere therefore do not move the mascot.
        bool armed = !(dragMouseStart_.x == 0 && dragMouseStart_.y == 0);
        // Small jitter stays a click: a shift of 2 and 2 measures about 2.8, while 3 and 1
        // measures about 3.2 and starts the drag.
        if (armed && std::hypot(m.x - dragMouseStart_.x, m.y - dragMouseStart_.y) > 3)
            isDragging_ = true;
        else
            return;
    }
    if (panel_) {
        // Always worked out from the press, not from the last step, so nothing is lost to
        // clamping. With the press at (500, 300), the panel at (440, 240) and the pointer now at
        // (520, 310), it moves to (460, 250).
        ui::Point o = clampToVisibleFrame(
            {m.x - dragMouseStart_.x + dragOriginAtStart_.x, m.y - dragMouseStart_.y + dragOriginAtStart_.y});
        panel_->setFrame({o.x, o.y, kSide, kSide});
        if (viewState_) viewState_->lookOrigin = lookOriginFor(*panel_);
    }
}

void DesktopDudadController::mouseUp(const DesktopMouseEvent& e) {
    // The global monitor already ended this press's drag: the same release is no click.
    if (std::exchange(releaseTakenByGlobal_, false)) return;
    // Remembered before the reset, because it decides between drop and click. A drop counts
    // wherever it ends, a click only on the panel.
    bool wasDragging = isDragging_;
    isDragging_ = false;
    dragMouseStart_ = {0, 0};
    if (wasDragging)
        handleDragRelease(mascot_.screenProvider().mouseLocation());
    else if (onPanel(e))
        handleClick(e.clickCount);
}

void DesktopDudadController::globalMouseUp() {
    if (!isDragging_) return;
    isDragging_ = false;
    // Tells a local mouseUp() for the same release to do nothing, as it would find the drag
    // already over and take it for a click.
    releaseTakenByGlobal_ = true;
    dragMouseStart_ = {0, 0};
    handleDragRelease(mascot_.screenProvider().mouseLocation());
}

void DesktopDudadController::rightMouseDown(const DesktopMouseEvent& e) {
    if (onPanel(e)) mascot_.notifications().post(IslandNotification::openWardrobeFromDesktop);
}

void DesktopDudadController::handleDragRelease(ui::Point p) {
    if (env_.island) {
        // The island is tested before other windows, and this way out skips savePlace(), so a spot
        // over the island is not stored.
        if (auto f = env_.island->islandWindowFrame(); f && f->contains(p)) {
            flyHome();
            return;
        }
        if (auto ctx = env_.island->windowContextAtPoint(p)) {
            state_.promptContext = *ctx;
            mascot_.play("approve");
            happyBlush(0.6);
            if (panel_) {
                // Dropping on a window hands over its context instead of moving the mascot, so the
                // panel goes back to where the drag began.
                ui::Point o = clampToVisibleFrame(dragOriginAtStart_);
                panel_->setFrame({o.x, o.y, kSide, kSide});
                savePlace();
            }
            env_.island->expandToPrompt();
            return;
        }
    }
    savePlace();
}

void DesktopDudadController::handleClick(int clickCount) {
    // A single click waits for the double-click interval before the slap. With 0.4 seconds, a
    // second click after 0.2 cancels it here and sends the mascot home instead.
    if (pendingSlap_) pendingSlap_->cancel();
    if (clickCount > 1) {
        flyHome();
        return;
    }
    std::weak_ptr<DesktopDudadController*> weak = alive_;
    pendingSlap_ = loop_.postAfter(env_.doubleClickInterval, [weak] {
        // The engine may have been dropped by a retreat or a flight home by the time this runs,
        // hence the extra check.
        if (auto a = weak.lock(); a && *a && (*a)->engine_) (*a)->engine_->slap();
    });
}

}  // namespace lf
