// The desktop mascot controller on the virtual clock: its phases under alerts and flights, the saved place and its
// clamping, the frame step (mouse only over the body, hover, dozing), screen sleep and lock, drags, drops and clicks.
#include "App/Mascot/DesktopDudad.h"

#include <gtest/gtest.h>

#include "App/State/IslandNotifications.h"
#include "support/MascotRig.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;
using ui::Rect;

namespace {

struct FakePanel final : DesktopMascotPanel {
    struct Log {
        int made = 0, closed = 0, floating = 0;
        std::vector<std::pair<Rect, double>> animations;  // target, duration
    };
    Log& log;
    Rect f;
    double alpha = 1;
    bool visible = false, ignores = false;
    uint64_t id;
    FakePanel(Log& l, Rect r, uint64_t i) : log(l), f(r), id(i) { ++log.made; }
    Rect frame() const override { return f; }
    void setFrame(Rect r) override { f = r; }
    void animate(Rect to, std::optional<double> a, double duration, Curve) override {
        log.animations.push_back({to, duration});
        f = to;  // the end state; the controller times the end
        if (a) alpha = *a;
    }
    void setAlpha(double a) override { alpha = a; }
    void orderFront() override { visible = true; }
    bool isVisible() const override { return visible; }
    void setIgnoresMouseEvents(bool i) override { ignores = i; }
    void setFloatingOnAllDesktops() override { ++log.floating; }
    void setContent(ui::View) override {}
    void close() override { ++log.closed; }
    uint64_t windowId() const override { return id; }
};

struct FakeMouse final : DesktopMouseMonitors {
    std::multimap<IslandMouseEvent, std::shared_ptr<std::function<void(const DesktopMouseEvent&)>>> local;
    std::multimap<IslandMouseEvent, std::shared_ptr<std::function<void()>>> global;
    Subscription addLocal(IslandMouseEvent k, std::function<void(const DesktopMouseEvent&)> fn) override {
        auto h = std::make_shared<std::function<void(const DesktopMouseEvent&)>>(std::move(fn));
        auto it = local.emplace(k, h);
        return Subscription([this, it] { local.erase(it); });
    }
    Subscription addGlobal(IslandMouseEvent k, std::function<void()> fn) override {
        auto it = global.emplace(k, std::make_shared<std::function<void()>>(std::move(fn)));
        return Subscription([this, it] { global.erase(it); });
    }
    void send(IslandMouseEvent k, DesktopMouseEvent e) {
        std::vector<std::shared_ptr<std::function<void(const DesktopMouseEvent&)>>> fns;
        for (auto [b, end] = local.equal_range(k); b != end; ++b) fns.push_back(b->second);
        for (auto& fn : fns) (*fn)(e);
    }
};

struct FakeSleep final : ScreenSleepSource {
    std::multimap<DesktopEvent, std::function<void()>> handlers;
    Subscription observe(DesktopEvent e, std::function<void()> fn) override {
        handlers.emplace(e, std::move(fn));
        return {};
    }
    void fire(DesktopEvent e) {
        for (auto [b, end] = handlers.equal_range(e); b != end; ++b) b->second();
    }
};

struct FakeIsland final : DesktopIslandLink {
    std::optional<Rect> frame;
    std::optional<PromptContext> context;
    int expands = 0;
    std::optional<Rect> islandWindowFrame() override { return frame; }
    std::optional<PromptContext> windowContextAtPoint(ui::Point) override { return context; }
    void expandToPrompt() override { ++expands; }
};

struct DesktopRig : MascotRig {
    FakePanel::Log panels;
    FakeMouse mouse;
    FakeSleep sleep;
    FakeIsland island;
    std::unique_ptr<DesktopDudadController> c;
    uint64_t nextId = 100;
    std::vector<std::string> posted;
    Subscription wardrobeWatch = center.addObserver(IslandNotification::openWardrobeFromDesktop,
                                                    [this](const std::any&) { posted.push_back("wardrobe"); });

    DesktopRig() {
        screens.mouse = {700, 500};
        DesktopDudadEnvironment e;
        e.state = state.get();
        e.defaults = &defaults;
        e.mascot = &env;
        e.makePanel = [this](Rect r) { return std::make_unique<FakePanel>(panels, r, nextId++); };
        e.mouse = &mouse;
        e.sleep = &sleep;
        e.island = &island;
        e.doubleClickInterval = 0.5;
        c = std::make_unique<DesktopDudadController>(std::move(e));
    }
    FakePanel* panel() { return static_cast<FakePanel*>(c->panel()); }
    // Flies out and arrives.
    void flyOut() {
        defaults.setBool("dudadOnDesktop", true);
        c->launchFlyIfNeeded();
        loop.advance(0.46);
    }
    void setApproval(bool on) {
        state->pendingApproval = on ? std::optional<ApprovalInfo>(ApprovalInfo{}) : std::nullopt;
        settle();
    }
    DesktopMouseEvent onPanel(int clicks = 1) { return {panel()->id, clicks}; }
};

}  // namespace

TEST(DesktopDudadController, FirstFlightGoesToTheCornerAndIsSaved) {
    DesktopRig rig;
    rig.c->launchFlyIfNeeded();  // "dudadOnDesktop" not set: nothing
    EXPECT_EQ(rig.c->phase(), DesktopPhase::home);
    rig.defaults.setBool("dudadOnDesktop", true);
    rig.c->launchFlyIfNeeded();
    EXPECT_EQ(rig.c->phase(), DesktopPhase::flyingOut);
    EXPECT_EQ(rig.c->panel(), nullptr);
    EXPECT_TRUE(rig.state->dudadOnDesktop.get());
    EXPECT_EQ(rig.panels.floating, 1);  // the same window behaviour as a landed ghost
    ASSERT_EQ(rig.panels.animations.size(), 1u);
    EXPECT_EQ(rig.panels.animations[0].first, (Rect{1512 - 144, 24, 120, 120}));
    EXPECT_EQ(rig.panels.animations[0].second, 0.45);
    rig.loop.advance(0.46);
    EXPECT_EQ(rig.c->phase(), DesktopPhase::onDesktop);
    EXPECT_EQ(rig.defaults.doubleValue("desktopDudadX"), 1368);
    EXPECT_EQ(rig.defaults.doubleValue("desktopDudadY"), 24);
    EXPECT_TRUE(rig.c->polling());
    EXPECT_TRUE(rig.c->monitorsInstalled());
    // Not again while on the desktop.
    rig.c->launchFlyIfNeeded();
    EXPECT_EQ(rig.panels.made, 1);
}

TEST(DesktopDudadController, SavedPlaceIsPulledOntoAConnectedScreen) {
    DesktopRig rig;
    rig.defaults.setDouble("desktopDudadX", 5000);
    rig.defaults.setDouble("desktopDudadY", -300);
    EXPECT_EQ(rig.c->loadSavedPosition(), (ui::Point{1512 - 144, 24}));
    // A visible frame 160 wide: the upper bound wins.
    rig.screens.list.push_back(FakeScreenProvider::plain("narrow", {3000, 0, 160, 400}, 0));
    EXPECT_EQ(rig.c->clampToVisibleFrame({3100, 100}), (ui::Point{3160 - 144, 100}));
    // Equal distances: the earlier screen wins.
    rig.screens.list = {FakeScreenProvider::plain("a", {0, 0, 400, 400}, 0),
                        FakeScreenProvider::plain("b", {800, 0, 400, 400}, 0)};
    EXPECT_EQ(rig.c->clampToVisibleFrame({600, 200}).x, 400 - 144);
}

TEST(DesktopDudadController, PhaseTableUnderAlerts) {
    {
        // An approval during the flight out: surprise on arrival, retreat 0.45 s later, out again 0.6 s after it
        // was answered, to the place saved at the first arrival.
        DesktopRig rig;
        rig.defaults.setBool("dudadOnDesktop", true);
        rig.c->launchFlyIfNeeded();
        rig.loop.advance(0.2);
        rig.setApproval(true);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::flyingOut);
        rig.loop.advance(0.26);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::retracting);
        ASSERT_NE(rig.c->engine(), nullptr);
        EXPECT_EQ(rig.c->engine()->eyeOverride, EyeShape::dot);
        EXPECT_EQ(rig.defaults.doubleValue("desktopDudadX"), 1368);
        rig.loop.advance(0.46);
        EXPECT_EQ(rig.panels.animations.back().first, (Rect{756 - 60, 982 - 120, 120, 120}));
        EXPECT_FALSE(rig.c->polling());
        rig.loop.advance(0.46);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::atNotchForAlert);
        EXPECT_EQ(rig.c->panel(), nullptr);
        EXPECT_EQ(rig.panels.closed, 1);
        EXPECT_FALSE(rig.state->dudadOnDesktop.get());
        EXPECT_TRUE(rig.defaults.boolValue("dudadOnDesktop"));
        rig.setApproval(false);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::home);
        rig.loop.advance(0.59);
        EXPECT_EQ(rig.panels.made, 1);
        rig.loop.advance(0.02);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::flyingOut);
        EXPECT_EQ(rig.panels.animations.back().first, (Rect{1368, 24, 120, 120}));
        rig.loop.advance(0.46);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::onDesktop);
    }
    {
        // An alert that comes and goes within the surprise: the stay goes on in its desktop phase.
        DesktopRig rig;
        rig.flyOut();
        rig.setApproval(true);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::retracting);
        rig.loop.advance(0.2);
        rig.setApproval(false);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::alertResolvedDuringRetract);
        rig.loop.advance(0.3);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::onDesktop);
        EXPECT_NE(rig.c->panel(), nullptr);
        EXPECT_TRUE(rig.c->polling());
        // And the alert watch still acts on the next alert.
        rig.setApproval(true);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::retracting);
    }
    {
        // Answered while the retreat flies: straight back out when it ends.
        DesktopRig rig;
        rig.flyOut();
        rig.state->pendingQuestion = AskQuestion{};
        rig.settle();
        rig.loop.advance(0.5);  // surprise over, retreat flying
        rig.state->pendingQuestion = std::nullopt;
        rig.settle();
        EXPECT_EQ(rig.c->phase(), DesktopPhase::alertResolvedDuringRetract);
        rig.loop.advance(0.45);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::flyingOut);
        rig.loop.advance(0.46);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::onDesktop);
    }
    {
        // Relaunch while an approval waits: no panel until it is answered.
        DesktopRig rig;
        rig.setApproval(true);
        rig.defaults.setBool("dudadOnDesktop", true);
        rig.c->launchFlyIfNeeded();
        EXPECT_EQ(rig.c->phase(), DesktopPhase::atNotchForAlert);
        EXPECT_EQ(rig.panels.made, 0);
        rig.setApproval(false);
        rig.loop.advance(0.61);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::flyingOut);
    }
    {
        // A double click during the surprise sends the mascot home; the pending check then does nothing.
        DesktopRig rig;
        rig.flyOut();
        rig.setApproval(true);
        rig.mouse.send(IslandMouseEvent::leftUp, rig.onPanel(2));
        EXPECT_EQ(rig.c->phase(), DesktopPhase::home);
        rig.loop.advance(0.46);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::home);
        EXPECT_EQ(rig.soundCount("peek"), 1);
        EXPECT_EQ(rig.c->panel(), nullptr);
        EXPECT_FALSE(rig.defaults.boolValue("dudadOnDesktop"));
        EXPECT_FALSE(rig.state->dudadOnDesktop.get());
        EXPECT_EQ(rig.soundCount("engine:slap"), 0);
    }
}

TEST(DesktopDudadController, AnAlertAnsweredWithinTheSurpriseOnArrivalLeavesALiveMascot) {
    DesktopRig rig;
    rig.defaults.setBool("dudadOnDesktop", true);
    rig.c->launchFlyIfNeeded();
    rig.loop.advance(0.2);
    rig.setApproval(true);  // during the flight out
    rig.loop.advance(0.26);
    ASSERT_EQ(rig.c->phase(), DesktopPhase::retracting);
    rig.setApproval(false);  // answered within the 0.45 s surprise
    rig.loop.advance(0.46);
    EXPECT_EQ(rig.c->phase(), DesktopPhase::onDesktop);
    EXPECT_TRUE(rig.c->polling());
    EXPECT_TRUE(rig.c->monitorsInstalled());
    // It answers the pointer: a double click sends it home.
    rig.mouse.send(IslandMouseEvent::leftUp, rig.onPanel(2));
    EXPECT_EQ(rig.c->phase(), DesktopPhase::home);
}

TEST(DesktopDudadController, GhostLandingIsClampedAndBlushes) {
    DesktopRig rig;
    rig.c->install(nullptr, {5, 5000});
    EXPECT_EQ(rig.c->phase(), DesktopPhase::flyingOut);
    EXPECT_EQ(rig.soundCount("pop"), 1);
    EXPECT_EQ(rig.panels.floating, 1);
    EXPECT_EQ(rig.panels.animations.back().first, (Rect{24, 950 - 144, 120, 120}));
    EXPECT_EQ(rig.panels.animations.back().second, 0.25);
    // A second ghost is refused and closed; the controller drops it, so only the log can tell.
    const int closedBefore = rig.panels.closed;
    rig.c->install(std::make_unique<FakePanel>(rig.panels, Rect{0, 0, 120, 120}, 7), {100, 100});
    EXPECT_EQ(rig.panels.closed, closedBefore + 1);
    EXPECT_FALSE(rig.state->dudadOnDesktop.get());
    rig.loop.advance(0.26);
    EXPECT_EQ(rig.c->phase(), DesktopPhase::onDesktop);
    EXPECT_TRUE(rig.state->dudadOnDesktop.get());
    EXPECT_TRUE(rig.defaults.boolValue("dudadOnDesktop"));
}

TEST(DesktopDudadController, FrameStepHitTestHoverAndDozing) {
    DesktopRig rig;
    rig.screens.mouse = {0, 0};  // far away
    rig.flyOut();
    FakePanel* p = rig.panel();
    ui::Point c{p->f.x + 60, p->f.y + 60};
    rig.loop.advance(1.0 / 30);
    // First step after the first arrival: nothing was ever active and the pointer is far: it dozes.
    EXPECT_TRUE(rig.c->isSleeping());
    EXPECT_EQ(rig.c->engine()->state, BotState::sleeping);
    EXPECT_TRUE(p->ignores);
    // The pointer 28.8 points from the centre: the panel takes the mouse and the mascot is hovered and awake.
    rig.screens.mouse = {c.x + 28.8, c.y};
    rig.c->pollFrame();
    EXPECT_FALSE(p->ignores);
    EXPECT_TRUE(rig.c->viewState()->isHovered.get());
    EXPECT_FALSE(rig.c->isSleeping());
    EXPECT_EQ(rig.c->engine()->state, BotState::idle);
    EXPECT_EQ(rig.state->mousePosition, (lf::Point{c.x + 28.8, 982 - c.y}));
    rig.screens.mouse = {c.x + 28.81, c.y};
    rig.c->pollFrame();
    EXPECT_TRUE(p->ignores);
    EXPECT_FALSE(rig.c->viewState()->isHovered.get());
    // An agent at work keeps it awake; 120 s after it stopped, with the pointer far, it dozes.
    rig.state->stateOverride = BotState::working;
    rig.screens.mouse = {c.x + 400, c.y};
    rig.c->pollFrame();
    EXPECT_FALSE(rig.c->isSleeping());
    rig.state->stateOverride = std::nullopt;
    rig.loop.advance(119);
    EXPECT_FALSE(rig.c->isSleeping());
    rig.loop.advance(1.1);
    EXPECT_TRUE(rig.c->isSleeping());
    EXPECT_TRUE(rig.c->viewState()->isSleeping.get());
}

TEST(DesktopDudadController, ScreenSleepAndLockSuspendTheFrameStep) {
    DesktopRig rig;
    rig.flyOut();
    rig.sleep.fire(DesktopEvent::sessionLocked);
    rig.settle();
    EXPECT_FALSE(rig.c->polling());
    EXPECT_TRUE(rig.c->viewState()->paused.get());
    rig.sleep.fire(DesktopEvent::sessionUnlocked);
    rig.settle();
    EXPECT_TRUE(rig.c->polling());
    EXPECT_FALSE(rig.c->viewState()->paused.get());
    // Asleep in the island: waking restarts nothing; a stay begun while asleep starts paused.
    rig.c->flyHome();
    rig.loop.advance(0.46);
    rig.sleep.fire(DesktopEvent::screensDidSleep);
    rig.settle();
    rig.defaults.setBool("dudadOnDesktop", true);
    rig.c->launchFlyIfNeeded();
    rig.loop.advance(0.46);
    EXPECT_TRUE(rig.c->viewState()->paused.get());
    EXPECT_FALSE(rig.c->polling());
    rig.sleep.fire(DesktopEvent::screensDidWake);
    rig.settle();
    EXPECT_TRUE(rig.c->polling());
}

// The app attaches the sleep source and the island once the island exists: events reach the controller from then on.
TEST(DesktopDudadController, SleepSourceAttachedLaterSuspendsTheFrameStep) {
    DesktopRig rig;
    FakeSleep later;
    rig.c->setSleepSource(&later);
    rig.flyOut();
    later.fire(DesktopEvent::sessionLocked);
    rig.settle();
    EXPECT_FALSE(rig.c->polling());
    EXPECT_TRUE(rig.c->viewState()->paused.get());
    later.fire(DesktopEvent::sessionUnlocked);
    rig.settle();
    EXPECT_TRUE(rig.c->polling());
}

TEST(DesktopDudadController, DragThresholdClampAndDrops) {
    DesktopRig rig;
    rig.flyOut();
    FakePanel* p = rig.panel();
    Rect start = p->f;
    ui::Point down{start.x + 60, start.y + 60};
    rig.screens.mouse = down;
    rig.mouse.send(IslandMouseEvent::leftDown, rig.onPanel());
    rig.screens.mouse = {down.x - 3, down.y};
    rig.mouse.send(IslandMouseEvent::leftDragged, {});
    EXPECT_FALSE(rig.c->isDragging());
    EXPECT_EQ(p->f, start);
    rig.screens.mouse = {down.x - 3.01, down.y};
    rig.mouse.send(IslandMouseEvent::leftDragged, {});
    EXPECT_TRUE(rig.c->isDragging());
    EXPECT_DOUBLE_EQ(p->f.x, start.x - 3.01);
    // During a drag the panel keeps the mouse and is not hovered.
    rig.screens.mouse = {down.x - 200, down.y + 100};
    rig.mouse.send(IslandMouseEvent::leftDragged, {});
    EXPECT_EQ(p->f, (Rect{start.x - 200, start.y + 100, 120, 120}));
    rig.c->pollFrame();
    EXPECT_FALSE(p->ignores);
    EXPECT_FALSE(rig.c->viewState()->isHovered.get());
    // Past the right edge: 24 points inside the visible frame.
    rig.screens.mouse = {down.x + 900, down.y};
    rig.mouse.send(IslandMouseEvent::leftDragged, {});
    EXPECT_EQ(p->f.x, 1512 - 144);
    // Dropped on the empty desktop: the place is saved.
    rig.screens.mouse = {down.x - 300, down.y + 50};
    rig.mouse.send(IslandMouseEvent::leftDragged, {});
    rig.mouse.send(IslandMouseEvent::leftUp, rig.onPanel());
    EXPECT_FALSE(rig.c->isDragging());
    EXPECT_EQ(rig.defaults.doubleValue("desktopDudadX"), start.x - 300);
    EXPECT_EQ(rig.soundCount("engine:slap"), 0);

    // Dropped on another application's window: attached, the mascot hops back to where the drag began.
    Rect before = p->f;
    rig.island.context = PromptContext(prompt_context::Window{"Browser", "Docs", std::nullopt});
    rig.screens.mouse = {before.x + 60, before.y + 60};
    rig.mouse.send(IslandMouseEvent::leftDown, rig.onPanel());
    rig.screens.mouse = {before.x + 160, before.y + 60};
    rig.mouse.send(IslandMouseEvent::leftDragged, {});
    // Released over the other application: its global monitor finishes the drag.
    for (auto& [k, fn] : rig.mouse.global)
        if (k == IslandMouseEvent::leftUp) (*fn)();
    rig.settle();
    EXPECT_EQ(p->f, before);
    EXPECT_EQ(rig.island.expands, 1);
    EXPECT_EQ(rig.soundCount("approve"), 1);
    EXPECT_EQ(rig.state->promptContext.get(), rig.island.context);
    EXPECT_EQ(rig.c->engine()->eyeOverride, EyeShape::happy);

    // Dropped on the island: home.
    rig.island.frame = Rect{500, 800, 500, 200};
    rig.screens.mouse = {before.x + 60, before.y + 60};
    rig.mouse.send(IslandMouseEvent::leftDown, rig.onPanel());
    rig.screens.mouse = {700, 900};
    rig.mouse.send(IslandMouseEvent::leftDragged, {});
    rig.mouse.send(IslandMouseEvent::leftUp, rig.onPanel());
    EXPECT_EQ(rig.c->phase(), DesktopPhase::home);
    rig.loop.advance(0.46);
    EXPECT_EQ(rig.soundCount("peek"), 1);
}

// A release the panel's pointer grab delivers reaches both monitors, in either order: the drop happens once and the
// release is no click (no slap, the mascot stays).
TEST(DesktopDudadController, AReleaseSeenByBothMonitorsDropsOnceAndNeverSlaps) {
    for (bool globalFirst : {false, true}) {
        SCOPED_TRACE(globalFirst ? "global monitor first" : "local monitor first");
        DesktopRig rig;
        rig.flyOut();
        rig.island.context = PromptContext(prompt_context::Window{"Browser", "Docs", std::nullopt});
        const Rect start = rig.panel()->f;
        rig.screens.mouse = {start.x + 60, start.y + 60};
        rig.mouse.send(IslandMouseEvent::leftDown, rig.onPanel());
        rig.screens.mouse = {start.x - 140, start.y + 60};
        rig.mouse.send(IslandMouseEvent::leftDragged, {});
        ASSERT_TRUE(rig.c->isDragging());
        auto global = [&] {
            for (auto& [k, fn] : rig.mouse.global)
                if (k == IslandMouseEvent::leftUp) (*fn)();
            rig.settle();
        };
        if (globalFirst) global();
        rig.mouse.send(IslandMouseEvent::leftUp, rig.onPanel());
        if (!globalFirst) global();
        rig.loop.advance(1);
        EXPECT_FALSE(rig.c->isDragging());
        EXPECT_EQ(rig.island.expands, 1);
        EXPECT_EQ(rig.soundCount("approve"), 1);
        EXPECT_EQ(rig.soundCount("engine:slap"), 0);
        EXPECT_EQ(rig.c->phase(), DesktopPhase::onDesktop);

        // The next press is a click again.
        rig.mouse.send(IslandMouseEvent::leftDown, rig.onPanel());
        rig.mouse.send(IslandMouseEvent::leftUp, rig.onPanel());
        rig.loop.advance(1);
        EXPECT_EQ(rig.soundCount("engine:slap"), 1);
    }
}

TEST(DesktopDudadController, ClickSlapsDoubleClickGoesHomeRightClickOpensTheWardrobe) {
    DesktopRig rig;
    rig.flyOut();
    rig.mouse.send(IslandMouseEvent::rightDown, {999, 1});  // beside the mascot: another window
    EXPECT_TRUE(rig.posted.empty());
    rig.mouse.send(IslandMouseEvent::rightDown, rig.onPanel());
    EXPECT_EQ(rig.posted, std::vector<std::string>{"wardrobe"});
    rig.mouse.send(IslandMouseEvent::leftDown, rig.onPanel());
    rig.mouse.send(IslandMouseEvent::leftUp, rig.onPanel(1));
    rig.loop.advance(0.49);
    EXPECT_EQ(rig.soundCount("engine:slap"), 0);
    rig.loop.advance(0.02);
    EXPECT_EQ(rig.soundCount("engine:slap"), 1);
    // A double click: the first click's slap is cancelled by the second, which sends the mascot home.
    rig.mouse.send(IslandMouseEvent::leftUp, rig.onPanel(1));
    rig.loop.advance(0.2);
    rig.mouse.send(IslandMouseEvent::leftUp, rig.onPanel(2));
    rig.loop.advance(1);
    EXPECT_EQ(rig.soundCount("engine:slap"), 1);
    EXPECT_EQ(rig.c->phase(), DesktopPhase::home);
    EXPECT_FALSE(rig.c->monitorsInstalled());
}

TEST(DesktopBotView, FrameStepLooksDancesAndWearsTheOutfit) {
    MascotRig rig;
    AppState& s = *rig.state;
    BotEngine engine(rig.env.engineDeps);
    DesktopBotViewState vs;
    vs.lookOrigin = {500, 300};
    s.mousePosition = {760, 300};
    s.dudadOutfitSelection = Outfit::crown;
    desktopBotStep(engine, s, vs, rig.env);
    EXPECT_NEAR(engine.lookX, std::tanh(1.0), 1e-12);
    EXPECT_NEAR(engine.lookY, 0, 1e-12);
    EXPECT_EQ(engine.outfitTarget, Outfit::crown);
    // Spotify playing with its pill active: dances while working, not while an approval waits; the island's mode
    // and page do not matter here.
    rig.spotify = true;
    s.activeIntegrations = std::set<std::string>{PillId::spotify};
    s.mode = IslandMode::hidden;
    s.stateOverride = BotState::working;
    desktopBotStep(engine, s, vs, rig.env);
    EXPECT_TRUE(engine.isDancing);
    s.stateOverride = BotState::approval;
    desktopBotStep(engine, s, vs, rig.env);
    EXPECT_FALSE(engine.isDancing);
    s.stateOverride = BotState::working;
    s.activeIntegrations = std::set<std::string>{};
    desktopBotStep(engine, s, vs, rig.env);
    EXPECT_FALSE(engine.isDancing);
}
