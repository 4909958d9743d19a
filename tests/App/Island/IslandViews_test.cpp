// The island's views: target geometry and its animations, the header's variants, the countdown bar, the mini grid
// and the vitals line, rendered in a real view graph on virtual time.
#include <gtest/gtest.h>

#include "App/State/QuestionLayout.h"
#include "App/Island/CompactMiniGrid.h"
#include "App/Island/IslandContentView.h"
#include "App/Island/IslandRootView.h"
#include "App/Island/VitalsHoverLine.h"
#include "App/Overview/OverviewServices.h"
#include "Platform/UI/Render.h"
#include "support/IslandRig.h"
#include "support/TempHome.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::ui;

namespace {

struct ViewRig {
    test::IslandRig rig;
    std::shared_ptr<IslandViewServices> services;
    ViewGraph graph;
    Size panel{720, 560};

    ViewRig() {
        rig.buildState();
        services = rig.viewServices();
        graph.setClock([this] { return rig.loop.clock().monotonic(); });
        graph.setRoot(IslandRootView(services));
    }
    ~ViewRig() { OverviewServices::reset(); }
    AppState& state() { return *rig.state; }

    Bitmap frame() { return graph.render(panel, 1); }
    // The black island's extent: its width along the top row and its height down the centre column.
    Size islandSize() {
        Bitmap b = frame();
        int left = -1, right = -1, bottom = -1;
        for (int x = 0; x < b.width; ++x)
            if (b.pixel(x, 1).alpha > 0.5) {
                if (left < 0) left = x;
                right = x;
            }
        for (int y = 0; y < b.height; ++y)
            if (b.pixel(b.width / 2, y).alpha > 0.5) bottom = y;
        return {left < 0 ? 0.0 : double(right - left + 1), double(bottom + 1)};
    }
    void advance(double s) { rig.loop.advance(s); }
    // A change made now: the frame that sees it runs the reactions, whose writes animate from the next frame.
    void changed() {
        frame();
        frame();
    }
};

AgentTask task(std::string id, std::string color = "#8B5CF6") {
    AgentTask t;
    t.id = id;
    t.name = id;
    t.color = std::move(color);
    return t;
}

}  // namespace

TEST(IslandContainer, TargetSizesPerModeAndPage) {
    struct Case {
        const char* name;
        IslandMode mode;
        IslandView page;
        std::optional<double> question;
        size_t chat;
        IslandTarget want;
    };
    const Case cases[] = {
        {"hidden is the notch", IslandMode::hidden, IslandView::overview, {}, 0, {200, 30, 14}},
        {"compact is 160 wider", IslandMode::compact, IslandView::prompt, {}, 5, {360, 30, 14}},
        {"overview row", IslandMode::expanded, IslandView::overview, {}, 0, {640, 160, 22}},
        {"question without estimate", IslandMode::expanded, IslandView::question, {}, 0, {640, 160, 22}},
        {"question estimate wins", IslandMode::expanded, IslandView::question, 312.0, 0, {640, 312, 22}},
        {"estimate only for the question", IslandMode::expanded, IslandView::overview, 312.0, 0, {640, 160, 22}},
        {"prompt, empty chat", IslandMode::expanded, IslandView::prompt, {}, 0, {640, 240, 22}},
        {"prompt, one message", IslandMode::expanded, IslandView::prompt, {}, 1, {640, 280, 22}},
        {"prompt, two messages", IslandMode::expanded, IslandView::prompt, {}, 2, {640, 300, 22}},
        {"prompt, many", IslandMode::expanded, IslandView::prompt, {}, 9, {640, 300, 22}},
    };
    for (const auto& c : cases) EXPECT_EQ(islandTarget(c.mode, c.page, 200, 30, c.question, c.chat), c.want) << c.name;

    // Growing uses the spring, shrinking the timing curve.
    const Animation spring = Animation::spring(0.5, 0.72, 0), ease = Animation::timingCurve(0.45, 0, 0.2, 1, 0.34);
    EXPECT_EQ(islandResizeAnimation(IslandMode::hidden, IslandMode::expanded), spring);
    EXPECT_EQ(islandResizeAnimation(IslandMode::hidden, IslandMode::compact), spring);
    EXPECT_EQ(islandResizeAnimation(IslandMode::compact, IslandMode::expanded), spring);
    EXPECT_EQ(islandResizeAnimation(IslandMode::expanded, IslandMode::compact), ease);
    EXPECT_EQ(islandResizeAnimation(IslandMode::expanded, IslandMode::hidden), ease);
    EXPECT_EQ(islandResizeAnimation(IslandMode::compact, IslandMode::hidden), ease);
}

TEST(IslandContainer, ShapeMorphsWithTheSpringOpenAndTheCurveClosed) {
    ViewRig v;
    EXPECT_EQ(v.islandSize(), (Size{184, 32}));

    v.state().mode = IslandMode::expanded;
    v.changed();
    v.advance(0.08);
    Size mid = v.islandSize();
    EXPECT_GT(mid.width, 200);
    EXPECT_LT(mid.width, 630);
    v.advance(2);
    EXPECT_EQ(v.islandSize(), (Size{640, 160}));

    // A page change while expanded re-animates the height with the spring; the prompt page follows the chat.
    v.state().view = IslandView::prompt;
    v.changed();
    v.advance(2);
    EXPECT_EQ(v.islandSize().height, 240);
    v.state().chatHistory.mutate([](auto& h) { h.push_back({}); });
    v.changed();
    v.advance(2);
    EXPECT_EQ(v.islandSize().height, 280);

    // Closing: the 0.34 s curve is done at 0.35 s, where a spring would still move.
    v.state().mode = IslandMode::hidden;
    v.changed();
    v.advance(0.17);
    Size closing = v.islandSize();
    EXPECT_GT(closing.width, 200);
    EXPECT_LT(closing.width, 630);
    v.advance(0.18);
    EXPECT_EQ(v.islandSize(), (Size{184, 32}));

    // A page change while not expanded changes no geometry; expanding later takes the page then current.
    v.state().view = IslandView::settings;
    v.changed();
    v.advance(1);
    EXPECT_EQ(v.islandSize(), (Size{184, 32}));
    v.state().mode = IslandMode::compact;
    v.changed();
    v.advance(2);
    EXPECT_EQ(v.islandSize(), (Size{344, 32}));
    v.state().mode = IslandMode::expanded;
    v.changed();
    v.advance(2);
    EXPECT_EQ(v.islandSize(), (Size{640, double(IslandConst::viewLayouts().at(IslandView::settings).height)}));
}

TEST(IslandContentView, OnlyTheActivePageShowsAndTakesClicksAndTheHeaderFollowsThePage) {
    ViewRig v;
    v.state().mode = IslandMode::expanded;
    v.changed();
    v.advance(2);

    auto frames = [&] { return v.graph.inspect(v.panel); };
    auto has = [&](const std::string& tag) { return frameOfTag(frames(), tag).has_value(); };

    // Every page is kept; the filling rule for heights.
    auto f = frames();
    for (const auto& [page, raw] : RawCases<IslandView>::table)
        if (page != IslandView::greeting) {  // draws nothing of its own
            EXPECT_TRUE(frameOfTag(f, "page." + std::string(raw))) << raw;
        }
    EXPECT_EQ(frameOfTag(f, "page.overview")->height, 98);
    EXPECT_EQ(frameOfTag(f, "island.header")->height, 34);
    EXPECT_FALSE(IslandContentView::fills(IslandView::mail, false));
    EXPECT_TRUE(IslandContentView::fills(IslandView::mail, true));
    EXPECT_TRUE(IslandContentView::fills(IslandView::prompt, false));
    EXPECT_TRUE(IslandContentView::fills(IslandView::whatsNew, true));
    EXPECT_FALSE(IslandContentView::fills(IslandView::overview, true));

    // The close button goes while a permission request or a mail draft holds the island open.
    EXPECT_TRUE(has("header.close"));
    v.state().pendingApproval = ApprovalInfo{};
    EXPECT_FALSE(has("header.close"));
    v.state().pendingApproval = std::nullopt;
    v.state().voiceMailDraft = VoiceMailDraft{};
    EXPECT_FALSE(has("header.close"));
    v.state().voiceMailDraft = std::nullopt;
    EXPECT_TRUE(has("header.close"));

    // The gear is filled on the settings page; pressing it opens that page.
    EXPECT_TRUE(has("header.gear"));
    Rect gear = *frameOfTag(frames(), "header.gear");
    ASSERT_TRUE(v.graph.click({gear.midX(), gear.midY()}));
    EXPECT_EQ(v.state().view.get(), IslandView::settings);
    EXPECT_TRUE(has("header.gear.fill"));

    // Tabs: home is on for overview and empty; the chat tab attaches the last app's window once.
    EXPECT_TRUE(TabButton::isOn(IslandView::overview, IslandView::empty));
    EXPECT_TRUE(TabButton::isOn(IslandView::overview, IslandView::overview));
    EXPECT_FALSE(TabButton::isOn(IslandView::prompt, IslandView::overview));
    EXPECT_TRUE(TabButton::isOn(IslandView::upload, IslandView::upload));
    int captures = 0;
    v.services->captureWindow = [&](const RunningApplication& app) -> std::optional<PromptContext> {
        ++captures;
        return PromptContext{prompt_context::Window{app.localizedName, "Doc"}};
    };
    v.state().lastExternalApp = RunningApplication{"org.mozilla.firefox", "Firefox", 4};
    v.changed();
    v.advance(1);
    Rect chat = *frameOfTag(frames(), "tab.prompt");
    ASSERT_TRUE(v.graph.click({chat.midX(), chat.midY()}));
    EXPECT_EQ(v.state().view.get(), IslandView::prompt);
    ASSERT_TRUE(v.state().promptContext.get());
    EXPECT_EQ(std::get<prompt_context::Window>(*v.state().promptContext.get()).appName, "Firefox");
    v.changed();
    v.advance(1);
    ASSERT_TRUE(v.graph.click({chat.midX(), chat.midY()}));
    EXPECT_EQ(captures, 1);

    // The sound button flips and stores the setting; the close button posts the collapse.
    Rect sound = *frameOfTag(frames(), "header.sound");
    ASSERT_TRUE(v.graph.click({sound.midX(), sound.midY()}));
    EXPECT_FALSE(v.state().soundEnabled.get());
    EXPECT_EQ(v.rig.defaults.findBool("soundEnabled"), false);
    int collapses = 0;
    auto sub = v.rig.center.addObserver("ledgeFinch.islandCollapse", [&](const std::any&) { ++collapses; });
    Rect close = *frameOfTag(frames(), "header.close");
    ASSERT_TRUE(v.graph.click({close.midX(), close.midY()}));
    EXPECT_EQ(collapses, 1);

    // The active page takes the clicks: the quick settings' button over the hidden pages.
    v.state().view = IslandView::settings;
    v.changed();
    v.advance(1);
    Rect settingsButton = *frameOfTag(frames(), "quick.settings");
    int opened = 0;
    auto sub2 = v.rig.center.addObserver("ledgeFinch.openFullSettings", [&](const std::any& o) {
        EXPECT_FALSE(o.has_value());
        ++opened;
    });
    ASSERT_TRUE(v.graph.click({settingsButton.midX(), settingsButton.midY()}));
    EXPECT_EQ(opened, 1);
}

TEST(IslandHeader, PlanPillChoice) {
    test::IslandRig rig;
    rig.buildState();
    AppState& s = *rig.state;
    struct Case {
        IslandView page;
        bool claude, relay, codex;
        std::optional<bool> want;  // false: the Claude pill, true: the Codex pill
    };
    const Case cases[] = {
        {IslandView::overview, false, false, false, std::nullopt},
        {IslandView::overview, true, true, true, false},
        {IslandView::overview, true, false, true, true},
        {IslandView::overview, true, false, false, std::nullopt},
        {IslandView::overview, false, true, true, true},
        {IslandView::empty, true, true, true, std::nullopt},
        {IslandView::settings, false, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        s.view = c.page;
        s.showPlanInNotch = c.claude;
        s.planRelayInstalled = c.relay;
        s.showCodexPlanInNotch = c.codex;
        EXPECT_EQ(IslandHeader::planPill(s), c.want) << rawValue(c.page) << c.claude << c.relay << c.codex;
    }
}

TEST(CountdownBar, WidthsAtSampleTimesAndTheStepRule) {
    struct Case {
        double interval, elapsed, want;
    };
    const Case cases[] = {
        {15, 0, 0},  {15, 5.9, 0},  {15, 6.5, 151.1111}, {15, 10.5, 80}, {15, 15, 0},
        {15, 20, 0}, {30, 19.9, 0}, {30, 25, 80},        {5, 1.9, 0},    {5, 3.5, 80},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(CountdownBar::target(IslandMode::expanded, false, c.interval, 1000, 1000 + c.elapsed), c.want, 1e-3)
            << c.interval << " " << c.elapsed;
    EXPECT_EQ(CountdownBar::target(IslandMode::expanded, true, 15, 0, 10), 0);
    EXPECT_EQ(CountdownBar::target(IslandMode::compact, false, 15, 0, 10), 0);
    EXPECT_EQ(CountdownBar::target(IslandMode::hidden, false, 15, 0, 10), 0);

    using S = CountdownBar::Step;
    EXPECT_EQ(CountdownBar::step(100, 90), S::animate);  // a short step down animates
    EXPECT_EQ(CountdownBar::step(30, 0), S::animate);    // new activity while short
    EXPECT_EQ(CountdownBar::step(120, 0), S::jump);      // new activity while long
    EXPECT_EQ(CountdownBar::step(0, 160), S::jump);      // appearing at full width
    EXPECT_EQ(CountdownBar::step(50, 50), S::none);
}

namespace {
// The countdown bar's width as drawn (it drains in an animation): its light pixels along the island's bottom row, in
// points, partly covered pixels counted by their share.
double drawnBarWidth(ViewRig& v) {
    const Bitmap b = v.frame();
    int bottom = -1;
    for (int y = 0; y < b.height; ++y)
        if (b.pixel(b.width / 2, y).alpha > 0.5) bottom = y;
    if (bottom < 0) return 0;
    double width = 0;
    for (int x = 0; x < b.width; ++x) width += std::min(1.0, b.pixel(x, bottom).red / 0.35);
    return width;
}
}  // namespace

TEST(CountdownBar, RunsOnlyWhileExpanded) {
    ViewRig v;
    AppState& s = v.state();
    auto barWidth = [&]() -> double {
        auto r = frameOfTag(v.graph.inspect(v.panel), "countdown");
        return r ? r->width : 0;
    };
    s.autoCloseInterval = 15;
    s.lastActivity = v.rig.loop.clock().now();
    s.mode = IslandMode::expanded;
    v.changed();
    v.advance(5.95);
    v.frame();
    EXPECT_EQ(barWidth(), 0);
    v.advance(1.0);  // 6.95 s: (15 − 6.95) / 9 × 160 = 143.1, reached at the last 0.1 s tick
    v.changed();
    v.advance(0.2);
    EXPECT_NEAR(barWidth(), (15 - 7.1) / 9 * 160, 6);

    s.isPinned = true;
    v.advance(0.3);
    EXPECT_EQ(barWidth(), 0);
    s.isPinned = false;
    s.mode = IslandMode::compact;
    v.changed();
    v.advance(0.5);
    EXPECT_EQ(barWidth(), 0);
}

// Frame by frame, the bar drawn is the target of 0.1 s before (the steps of 0.1 s the ticks set it to, each over the
// next 0.1 s), from its first tick in the window to the tick the target runs out at; new activity takes it away. It
// drains in one animation: the island is built for its coming, its draining and its going, not at every tick.
TEST(CountdownBar, DrainsFrameByFrameAsItsTicksStepWithoutABuildEachTick) {
    ViewRig v;
    v.graph.setRebuildOnlyWhenInvalidated(true);
    AppState& s = v.state();
    s.autoCloseInterval = 15;
    const double start = v.rig.loop.clock().now();
    s.lastActivity = start;
    s.mode = IslandMode::expanded;
    s.view = IslandView::overview;
    v.changed();
    for (int i = 0; i < 60 * 5; ++i) {  // the island opens; no bar for the first 6 s of 15
        v.advance(1.0 / 60);
        v.frame();
    }
    const uint64_t builds = v.graph.buildCount();
    double first = -1, last = -1;
    int checked = 0;
    for (int i = 0; i < 60 * 11; ++i) {
        v.advance(1.0 / 60);
        const double now = v.rig.loop.clock().now(), drawn = drawnBarWidth(v);
        if (drawn > 0 && first < 0) first = now;
        if (drawn > 0) last = now;
        // Away from the ticks' first step (drawn at once) and last one (taken away at the tick).
        if (first > 0 && now > first + 0.15 && now < start + 15 - 0.05) {
            SCOPED_TRACE(now - start);
            EXPECT_NEAR(drawn, CountdownBar::target(IslandMode::expanded, false, 15, start, now - 0.1), 1.5);
            ++checked;
        }
    }
    EXPECT_GT(checked, 400);
    // (Ticks every 0.1 s, frames every 1/60 s.)
    EXPECT_NEAR(first - start, 6.05, 0.05 + 1.0 / 60) << "the bar comes at the first tick in its 9 s";
    EXPECT_NEAR(last - start, 15.05, 0.05 + 1.0 / 60) << "and goes at the tick its time runs out";
    EXPECT_LE(v.graph.buildCount() - builds, 4u) << "the island was built at the bar's ticks";

    // Activity further back brings it at the next tick, at its width; new activity takes it away at the next tick.
    s.lastActivity = v.rig.loop.clock().now();
    for (int i = 0; i < 60 * 5; ++i) {
        v.advance(1.0 / 60);
        v.frame();
    }
    s.lastActivity = v.rig.loop.clock().now() - 8;
    v.advance(0.15);
    EXPECT_GT(drawnBarWidth(v), 100);
    s.lastActivity = v.rig.loop.clock().now();
    v.advance(0.1);
    v.frame();
    EXPECT_EQ(drawnBarWidth(v), 0);
}

TEST(CompactMiniGrid, SelectionAndCells) {
    std::vector<AgentTask> six;
    for (int i = 0; i < 6; ++i) six.push_back(task("p" + std::to_string(i)));
    auto ids = [](const std::vector<AgentTask>& v) {
        std::vector<std::string> out;
        for (auto& t : v) out.push_back(t.id);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids(CompactMiniGrid::others({}, std::nullopt)), V{});
    EXPECT_EQ(ids(CompactMiniGrid::others({six[0]}, std::string("p0"))), V{});
    EXPECT_EQ(ids(CompactMiniGrid::others(six, std::string("p1"))), (V{"p0", "p2", "p3", "p4"}));
    EXPECT_EQ(ids(CompactMiniGrid::others(six, std::nullopt)), (V{"p0", "p1", "p2", "p3"}));
    EXPECT_EQ(ids(CompactMiniGrid::others(six, std::string("nobody"))), (V{"p0", "p1", "p2", "p3"}));
    EXPECT_EQ(CompactMiniGrid::scale(32), 1);
    EXPECT_EQ(CompactMiniGrid::scale(18), 0.5);
    EXPECT_EQ(CompactMiniGrid::scale(4), 0);

    // Three others: top-left, top-right, bottom-left cells of 12 points, 4 apart.
    test::IslandRig rig;
    rig.buildState();
    rig.state->tasks = std::vector<AgentTask>{six[0], six[1], six[2], six[3]};
    rig.state->focusId = std::string("p0");
    auto frames = inspect(View(CompactMiniGrid{rig.state.get()}), {28, 28});
    Rect grid = *frameOfTag(frames, "miniGrid");
    EXPECT_EQ(grid.size(), (Size{28, 28}));
    EXPECT_EQ(frameOfTag(frames, "mini.p1")->origin(), (ui::Point{0, 0}));
    EXPECT_EQ(frameOfTag(frames, "mini.p2")->origin(), (ui::Point{16, 0}));
    EXPECT_EQ(frameOfTag(frames, "mini.p3")->origin(), (ui::Point{0, 16}));
    EXPECT_FALSE(frameOfTag(frames, "mini.p0"));

    // Standing in their cells, the mascots breathe and look around from kept pictures of their bodies and eyes: a
    // few seconds fill the grid's store with some, within its budget, and after them most drawings are copies of
    // ones kept before. (A mascot is drawn only at the frames its pose changes.)
    ui::ViewGraph g;
    g.setClock([&] { return rig.loop.clock().monotonic(); });
    g.setRoot(View(CompactMiniGrid{rig.state.get()}));
    const auto kept = [] { return CompactMiniGrid::pictures()->use(); };
    auto run = [&](double seconds) {
        for (double t = 0; t < seconds; t += 1.0 / 60) {
            rig.loop.advance(1.0 / 60);
            g.draw({28, 28}, 2);
        }
    };
    run(1);
    EXPECT_GT(kept().bytes, 0u);
    run(6);
    const auto settled = kept();
    EXPECT_LE(settled.bytes, settled.budget);
    run(6);
    const auto later = kept();
    EXPECT_LE(later.bytes, later.budget);
    const double copied = double(later.hits - settled.hits), made = double(later.misses - settled.misses);
    // Each of the four changes its pose many times a second (a breath's level, its eyes' place). Frames whose
    // poses held copy nothing, so copies are bounded by the changes, not the frames: still more than what is drawn
    // anew, which stays under one drawing for every other frame of each mascot (the store keeps what comes back).
    EXPECT_GT(copied, 4 * 6 * 10);
    EXPECT_GT(copied, made);
    EXPECT_LT(made, 4 * 360 / 2);
}

TEST(VitalsHoverLine, DotColourFollowsTheDominantVital) {
    struct Case {
        DudadMood mood;
        const char* want;
    };
    const Case cases[] = {
        {{.busy = 0.5, .hot = 0.4}, "#FF6B4A"},
        {{.busy = 0.5, .full = 0.6}, "#3B9EFF"},
        {{.full = 0.6}, "#A78BFA"},
        {{.tired = 0.8}, "#F5A524"},
        {{}, "#F5A524"},
    };
    for (const auto& c : cases) EXPECT_EQ(VitalsHoverLine::dotColor(c.mood), ui::Color::hex(c.want)) << c.want;
}

TEST(IslandRender, ExpandedOverviewAndCompactWithPills) {
    ViewRig v;
    AppState& s = v.state();
    AgentTask claude = task(PillId::claude, "#D97757");
    claude.isIntegration = true;
    claude.name = "Claude Code";
    s.tasks = std::vector<AgentTask>{claude, task(PillId::github, "#8B5CF6"), task(PillId::codex, "#10A37F"),
                                     task(PillId::vercel, "#F5F6F8")};
    s.focusId = std::string(PillId::claude);
    s.view = IslandView::overview;
    s.mode = IslandMode::expanded;
    v.changed();
    v.advance(2);
    Bitmap expanded = v.graph.render(v.panel, 2);
    ASSERT_TRUE(expanded.savePNG(test::artifactsDir() / "island-expanded-overview.png"));
    // The island is black, 640 wide, hangs from the top centre; the card and pill column show inside it.
    auto f = v.graph.inspect(v.panel);
    Rect island = *frameOfTag(f, "island");
    EXPECT_EQ(island, (Rect{40, 0, 640, 160}));
    Rect card = *frameOfTag(f, "overview.card");
    EXPECT_EQ(card.width, 322);
    EXPECT_TRUE(frameOfTag(f, "card.generic"));
    EXPECT_EQ(expanded.at(45, 100), ui::Color::black());
    EXPECT_EQ(expanded.at(39, 10).alpha, 0);
    EXPECT_EQ(expanded.at(40 + 10, 160 - 1).alpha, 0);  // the rounded bottom corner

    s.mode = IslandMode::compact;
    v.changed();
    v.advance(2);
    Bitmap compact = v.graph.render(v.panel, 2);
    ASSERT_TRUE(compact.savePNG(test::artifactsDir() / "island-compact-pills.png"));
    f = v.graph.inspect(v.panel);
    EXPECT_EQ(*frameOfTag(f, "island"), (Rect{188, 0, 344, 32}));
    Rect grid = *frameOfTag(f, "miniGrid");
    EXPECT_NEAR(grid.midX(), 188 + 344 - 40, 0.5);
    EXPECT_NEAR(grid.midY(), 16, 0.5);
    EXPECT_FALSE(frameOfTag(f, "mini.integration_claude"));
    ASSERT_TRUE(frameOfTag(f, "mini.integration_github"));
    Rect cell = *frameOfTag(f, "mini.integration_github");
    // The violet pill's small mascot stands in its cell (its eyes and breathing move, so look over the cell).
    double bluest = 0;
    for (double x = cell.minX(); x < cell.maxX(); x += 0.5)
        for (double y = cell.minY(); y < cell.maxY(); y += 0.5) bluest = std::max(bluest, compact.at(x, y).blue);
    EXPECT_GT(bluest, 0.5);
}

// The launch greeting covers the island's mascot, which the island leaves fully transparent meanwhile: it stands
// still, so once the greeting's own picture is still the island asks for no frames.
TEST(IslandGreeting, OnceItsPictureIsStillTheIslandDrawsNoFrames) {
    test::IslandRig rig;
    rig.buildState();
    auto services = rig.viewServices();
    ui::ViewGraph g;
    g.setClock([&] { return rig.loop.clock().monotonic(); });
    g.setRebuildOnlyWhenInvalidated(true);
    g.setRoot([services] { return ui::View(IslandRootView(services)); });
    rig.state->mode = IslandMode::expanded;
    rig.state->view = IslandView::greeting;
    const ui::Size panel{720, 560};
    auto play = [&](double seconds) {
        int frames = 0;
        for (double t = 0; t < seconds - 1e-9; t += 1.0 / 60) {
            rig.loop.advance(1.0 / 60);
            if (g.needsFrame()) {
                g.draw(panel, 1);
                ++frames;
            }
        }
        return frames;
    };
    g.draw(panel, 1);
    EXPECT_GE(play(2), 110);  // it plays
    play(2.5);
    EXPECT_EQ(play(1), 0);
    EXPECT_FALSE(g.needsFrame());
    // Folded into the compact island, the mascot moves again.
    rig.state->mode = IslandMode::compact;
    rig.state->view = IslandView::overview;
    play(1);
    EXPECT_GE(play(1), 55);
    OverviewServices::reset();
}
