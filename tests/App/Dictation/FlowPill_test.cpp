/*
 * Drives the pill's controller, its hit areas and its level smoother with a fake panel, fake
 * screens and a hand-advanced clock, so placement, timers and mouse handling can be checked
 * exactly. The controller receives its surroundings as a set of functions, and the world below
 * records what it does with them. Tests call the controller or write to its model, advance the
 * loop to let timers fire, then read the model and the panel. Time moves only when a test advances
 * it, and mouse moves arrive only through the world's helper.
 */
#include "App/Dictation/FlowPill.h"

#include <gtest/gtest.h>

#include "App/Dictation/FlowAudioBands.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "support/FakeScreenProvider.h"

namespace lf {
namespace {

// Stands in for the floating window by storing what it is told. It starts hidden and ignoring the
// mouse, and it counts writes of the ignore flag so that a test can tell a repeated write from
// none.
struct FakePanel final : FlowPillPanel {
    ui::Rect frame_;
    bool visible = false;
    bool ignores = true;
    int ignoreWrites = 0;
    int fronts = 0;
    ui::Rect frame() const override { return frame_; }
    void setFrameOrigin(ui::Point o) override {
        frame_.x = o.x;
        frame_.y = o.y;
    }
    void setContentSize(ui::Size s) override {
        frame_.width = s.width;
        frame_.height = s.height;
    }
    bool isVisible() const override { return visible; }
    void orderFrontRegardless() override {
        visible = true;
        ++fronts;
    }
    void orderOut() override { visible = false; }
    void setIgnoresMouseEvents(bool i) override {
        ++ignoreWrites;
        ignores = i;
    }
    bool ignoresMouseEvents() const override { return ignores; }
};

// A controller wired to fakes. The desktop functions capture this object's address, so a world
// must stay where it was built.
struct World {
    ManualMainLoop loop;
    test::FakeScreenProvider screens;
    // Not owned: the controller holds the panel. Null until the controller first needs one, and
    // still valid after the panel is hidden, which the tests rely on.
    FakePanel* panel = nullptr;
    int panelsMade = 0;
    int mouseWatchers = 0;
    // Callbacks stay here when their watch ends; only the count of watchers falls.
    std::vector<std::function<void()>> moves;
    int notesStopped = 0;
    // Declared last, so it is destroyed first, while the screens, counters and loop its functions
    // use still exist.
    std::unique_ptr<FlowPillController> pill;

    World() {
        // Two screens side by side: b begins at x 1440, where a ends. The mouse starts on a.
        screens.list = {test::FakeScreenProvider::plain("a", {0, 0, 1440, 900}),
                        test::FakeScreenProvider::plain("b", {1440, 0, 1920, 1080})};
        screens.main = screens.list[0];
        screens.mouse = {100, 100};
        FlowPillDesktop d;
        // The view function is only checked for being set and is never called, so these tests draw
        // nothing. The requested size becomes the frame's size, and the origin is left for the
        // controller to set.
        d.makePanel = [this](ui::Size size, std::function<ui::View()> root) -> std::unique_ptr<FlowPillPanel> {
            EXPECT_TRUE(root);
            auto p = std::make_unique<FakePanel>();
            p->frame_ = {0, 0, size.width, size.height};
            panel = p.get();
            ++panelsMade;
            return p;
        };
        d.screens = &screens;
        auto watch = [this](std::function<void()> fn) {
            ++mouseWatchers;
            moves.push_back(fn);
            // Runs when the controller gives up its watch, so the count is the number of watches
            // currently held.
            return Subscription([this] { --mouseWatchers; });
        };
        d.watchGlobalMouse = watch;
        d.watchLocalMouse = watch;
        // Taken from the manual loop, so note times and timers move together when a test advances
        // it.
        d.now = [this] { return loop.clock().now(); };
        d.stopNote = [this] { ++notesStopped; };
        pill = std::make_unique<FlowPillController>(std::make_shared<FlowAudioBands>(), d);
    }
    FlowPillModel& model() { return pill->model(); }
    void moveMouse(ui::Point p) {
        screens.mouse = p;
        // Goes through a copy, because a callback may start a new watch and grow the list during
        // the loop. With both a global and a local watch active, one move reaches the controller
        // twice, so its handling has to bear repeats.
        auto copy = moves;
        for (auto& fn : copy) fn();
    }
};

TEST(FlowPillEdge, RawValues) {
    // Each edge survives the trip to its stored name and back. Unknown names and names in a
    // different case give no edge.
    for (FlowPillEdge e : kAllFlowPillEdges) EXPECT_EQ(flowPillEdgeFromRaw(rawValue(e)), e);
    EXPECT_EQ(flowPillEdgeFromRaw("top"), std::nullopt);
    EXPECT_EQ(flowPillEdgeFromRaw("Bottom"), std::nullopt);
}

TEST(FlowPillController, HiddenWithNothingToShowAndShownByAnAnnouncement) {
    World w;
    w.pill->setDictationOn(false);
    // With nothing to show, neither a panel nor mouse watches are created.
    EXPECT_EQ(w.panelsMade, 0);
    EXPECT_EQ(w.mouseWatchers, 0);
    w.pill->announce(FlowAnnouncement::make("lock.fill", "#FB923C", "No access", "Allow"), 8);
    ASSERT_TRUE(w.panel);
    EXPECT_TRUE(w.panel->visible);
    // One global and one local watch, held only while the panel is shown.
    EXPECT_EQ(w.mouseWatchers, 2);
    w.pill->dismissAnnouncement();
    EXPECT_FALSE(w.panel->visible);
    EXPECT_EQ(w.mouseWatchers, 0);
    EXPECT_TRUE(w.panel->ignores);
}

TEST(FlowPillController, PlacesThePanelOnEachEdgeOfTheVisibleFrame) {
    struct Case {
        FlowPillEdge edge;
        ui::Rect frame;
    };
    // Screen a: visible frame 0, 0, 1440 × 876.
    const Case cases[] = {
        {FlowPillEdge::bottom, {460, 4, 520, 170}},
        {FlowPillEdge::left, {4, 278, 480, 320}},
        {FlowPillEdge::right, {956, 278, 480, 320}},
    };
    for (const auto& c : cases) {
        World w;
        w.pill->setEdge(c.edge);
        w.pill->setDictationOn(true);
        ASSERT_TRUE(w.panel);
        // The panel keeps 4 points from its edge and is centred along it: (1440 - 520) / 2 = 460
        // at the bottom, (876 - 320) / 2 = 278 at the sides, and 1440 - 480 - 4 = 956 for the
        // right edge's x.
        EXPECT_EQ(w.panel->frame(), c.frame) << rawValue(c.edge);
    }
}

TEST(FlowPillController, ListenFollowsTheMouseToItsScreenAndLaterUpdatesStayThere) {
    World w;
    w.pill->setDictationOn(true);
    EXPECT_EQ(w.panel->frame().x, 460);
    w.screens.mouse = {2000, 500};
    // Listening picks the screen under the mouse, here b. Its middle is 1440 + 960, and half the
    // panel's width, 260, is taken off.
    w.pill->listen();
    EXPECT_EQ(*w.model().phase, FlowPillModel::Phase::listening);
    EXPECT_EQ(w.panel->frame(), (ui::Rect{1440 + 960 - 260, 4, 520, 170}));
    w.screens.mouse = {10, 10};
    // The mouse is back on a, yet changing the edge keeps the panel on b: only the edge moves, to
    // 1440 + 1920 - 480 - 4 = 2876.
    w.pill->setEdge(FlowPillEdge::right);
    EXPECT_EQ(w.panel->frame().x, 1440 + 1920 - 480 - 4);
    w.screens.screensChanged();
    EXPECT_EQ(w.panel->frame().x, 1440 + 1920 - 480 - 4);
}

TEST(FlowPillController, SetEdgeWithTheSameEdgeChangesNothingOnceThePanelExists) {
    World w;
    w.pill->setEdge(FlowPillEdge::bottom);  // no panel yet: recorded
    w.model().tooltip = "tip";
    w.pill->setEdge(FlowPillEdge::left);
    EXPECT_EQ(*w.model().edge, FlowPillEdge::left);
    EXPECT_EQ(*w.model().tooltip, std::nullopt);
    // This creates the panel. From here a repeated edge returns early, which shows in the tip
    // surviving; a real change clears it.
    w.pill->setDictationOn(true);
    w.model().tooltip = "tip";
    w.pill->setEdge(FlowPillEdge::left);
    EXPECT_EQ(*w.model().tooltip, std::optional<std::string>("tip"));
    w.pill->setEdge(FlowPillEdge::bottom);
    EXPECT_EQ(w.panel->frame().width, 520);
}

TEST(FlowPillController, RestReturnsToIdleAfterItsDelayAndOnlyTheLatestCounts) {
    World w;
    w.pill->setDictationOn(true);
    w.pill->listen();
    // A delay of zero takes effect at once, without the loop having to run.
    w.pill->rest(0);
    EXPECT_EQ(*w.model().phase, FlowPillModel::Phase::idle);

    w.model().phase = FlowPillModel::Phase::failed;
    w.pill->rest(1.8);
    w.loop.advance(1.0);
    w.pill->rest(1.8);  // replaces the first
    // Now at 2.0 s: the first rest would have ended at 1.8, but the second, set at 1.0, runs to
    // 2.8. The next step reaches 2.81.
    w.loop.advance(1.0);
    EXPECT_EQ(*w.model().phase, FlowPillModel::Phase::failed);
    w.loop.advance(0.81);
    EXPECT_EQ(*w.model().phase, FlowPillModel::Phase::idle);

    w.pill->rest(1.0);
    w.pill->listen();  // cancels the pending rest
    w.loop.advance(2);
    EXPECT_EQ(*w.model().phase, FlowPillModel::Phase::listening);
}

TEST(FlowPillController, DictationOffKeepsThePillForARunningNote) {
    World w;
    w.pill->setDictationOn(true);
    w.pill->setNote(w.loop.clock().now());
    w.pill->setDictationOn(false);
    EXPECT_TRUE(w.panel->visible);
    // The hook only passes the request on. The pill stays up until the note itself is cleared
    // below.
    w.model().stopNote();
    EXPECT_EQ(w.notesStopped, 1);
    w.pill->setNote(std::nullopt);
    EXPECT_FALSE(w.panel->visible);
}

TEST(FlowPillController, TheNoteSwitchesToHoursAfterAnHour) {
    World w;
    const double now = w.loop.clock().now();
    // The hour is 3600 - 3500 = 100 s away, so it is still off after 99 and on after 101.
    w.pill->setNote(now - 3500);
    w.loop.advance(99);
    EXPECT_FALSE(*w.model().noteHours);
    w.loop.advance(2);
    EXPECT_TRUE(*w.model().noteHours);
    // Started more than an hour ago: at once.
    w.pill->setNote(now - 7200);
    // Setting a note first resets the hour flag and leaves the switch to a timer, even when the
    // hour has already passed. An overdue timer has no delay left and fires on an advance of zero.
    EXPECT_FALSE(*w.model().noteHours);
    w.loop.advance(0);
    EXPECT_TRUE(*w.model().noteHours);
    // A timer of an older note does nothing for a newer one.
    w.pill->setNote(w.loop.clock().now());
    w.loop.advance(10);
    EXPECT_FALSE(*w.model().noteHours);
}

TEST(FlowPillController, HotRectanglesFollowEdgeHoverAndBubble) {
    World w;
    const ui::Rect f{100, 50, 520, 170};
    auto& m = w.model();
    // At rest the hot area is a strip at the panel's bottom, larger than the 44 by 8 bar, so the
    // pointer needn't hit it exactly. Its middle, 312 + 48 = 360, is the panel's middle, 100 +
    // 260.
    EXPECT_EQ(w.pill->hotRects(f), (std::vector<ui::Rect>{{312, 50, 96, 26}}));
    m.hovered = true;
    EXPECT_EQ(w.pill->hotRects(f), (std::vector<ui::Rect>{{260, 50, 200, 46}}));
    m.tooltip = "Dictate";
    // The bubble's area starts at y 90 while the capsule's ends at 96. That overlap lets the
    // pointer cross from one to the other without leaving the hot area.
    EXPECT_EQ(w.pill->hotRects(f)[1], (ui::Rect{220, 90, 280, 40}));
    m.announcement = FlowAnnouncement::make("x", "#FFFFFF", "t");
    // The tip is still set here, but an announcement takes its place, so there is one bubble area
    // and it has the card's size.
    EXPECT_EQ(w.pill->hotRects(f)[1], (ui::Rect{120, 90, 480, 110}));

    const ui::Rect s{10, 100, 480, 320};
    m.edge = FlowPillEdge::left;
    EXPECT_EQ(w.pill->hotRects(s), (std::vector<ui::Rect>{{10, 160, 46, 200}, {50, 195, 440, 130}}));
    m.edge = FlowPillEdge::right;
    m.announcement = std::nullopt;
    m.hovered = false;
    // Not hovered, yet the strip keeps its open size, because only a resting pill has the small
    // one. With the announcement gone, the tip still in the model gives the bubble its area again.
    m.phase = FlowPillModel::Phase::thinking;
    EXPECT_EQ(w.pill->hotRects(s), (std::vector<ui::Rect>{{444, 160, 46, 200}, {150, 238, 300, 44}}));
}

TEST(FlowPillController, HoverStartsInsideAndEndsAQuarterSecondAfterLeaving) {
    World w;
    w.pill->setDictationOn(true);
    const ui::Rect f = w.panel->frame();  // 460, 4, 520 × 170
    EXPECT_TRUE(w.panel->ignores);
    w.moveMouse({f.x + 260, f.y + 10});
    EXPECT_TRUE(*w.model().hovered);
    EXPECT_FALSE(w.panel->ignores);
    // Out and back within 0.25 s: no flicker.
    w.moveMouse({f.x + 260, f.y + 120});
    // Clicks pass through as soon as the pointer leaves, although the hovered look lasts a little
    // longer.
    EXPECT_TRUE(w.panel->ignores);
    w.loop.advance(0.2);
    w.moveMouse({f.x + 260, f.y + 10});
    // 0.4 s after leaving, past the quarter second: coming back must have cancelled the pending
    // end.
    w.loop.advance(0.2);
    EXPECT_TRUE(*w.model().hovered);
    // Out for good.
    w.model().tooltip = "Dictate";
    w.moveMouse({f.x + 600, f.y + 10});
    w.loop.advance(0.24);
    EXPECT_TRUE(*w.model().hovered);
    w.loop.advance(0.02);
    EXPECT_FALSE(*w.model().hovered);
    EXPECT_EQ(*w.model().tooltip, std::nullopt);
    // The ignore flag is written only when it changes.
    const int writes = w.panel->ignoreWrites;
    w.moveMouse({f.x + 700, f.y + 10});
    EXPECT_EQ(w.panel->ignoreWrites, writes);
}

TEST(FlowPillController, AnnouncementsReplaceEachOtherAndStayWhileHovered) {
    World w;
    int acted = 0;
    w.pill->announce(FlowAnnouncement::make("mic.slash.fill", "#FF6B6B", "Mic", "Settings"), 8, [&] { ++acted; });
    w.loop.advance(5);
    auto second = FlowAnnouncement::make("doc.on.clipboard.fill", "#FB923C", "No field");
    w.pill->announce(second, 8);
    w.loop.advance(5);
    EXPECT_EQ(*w.model().announcement, std::optional<FlowAnnouncement>(second));  // timing restarted
    // Now at 10 s, with the second card due at 5 + 8 = 13. At 13.5 it is overdue but held by the
    // hover; once that ends, it goes within the next second.
    w.model().hovered = true;
    w.loop.advance(3.5);
    EXPECT_TRUE(w.model().announcement->has_value());
    w.model().hovered = false;
    w.loop.advance(1.0);
    EXPECT_FALSE(w.model().announcement->has_value());
    // The action goes with its card, and running out of time doesn't call it.
    EXPECT_FALSE(w.model().announcementAction);
    EXPECT_EQ(acted, 0);

    // The action runs, then whatever card shows is removed.
    w.pill->announce(FlowAnnouncement::make("lock.fill", "#FB923C", "No access", "Allow"), 8, [&] { ++acted; });
    w.model().announcementAction();
    EXPECT_EQ(acted, 1);
    EXPECT_FALSE(w.model().announcement->has_value());
    EXPECT_FALSE(w.panel->visible);
}

TEST(FlowLevelSmoother, StepsAndGoals) {
    FlowLevelSmoother s;
    const double t0 = Date::referenceDateOffset + 1000;
    // First frame: a sixtieth of a second; a rising bar covers 28/60 of the way.
    std::vector<float> full(9, 1.0f);
    // A rising bar covers 28 times the step, in seconds, of its remaining distance. Goals sway
    // with the time since the reference date, hence the 1000 in the sine, between 0.72 and 1 times
    // the level.
    auto v = s.frame(t0, full, false);
    for (size_t i = 0; i < 9; ++i) {
        const double goal = (0.86 + 0.14 * std::sin(1.7 * double(i) + 11 * 1000)) * 1.0;
        EXPECT_NEAR(v[i], goal * 28 / 60, 1e-9) << i;
    }
    // After a pause the step is capped at 0.1 s, where both rates reach 1: straight to the goal.
    v = s.frame(t0 + 2, std::vector<float>(9, 0.0f), false);
    // Falling bars move at 10 per second, so the capped step gives 10 * 0.1 = 1, the full
    // distance; the rising 28 * 0.1 = 2.8 is held at 1 to avoid overshooting.
    for (double x : v) EXPECT_NEAR(x, 0, 1e-12);
    // A short target counts as silence for the missing bars.
    v = s.frame(t0 + 3, std::vector<float>{1.0f}, false);
    EXPECT_GT(v[0], 0.5);
    for (size_t i = 1; i < 9; ++i) EXPECT_EQ(v[i], 0);
    // Thinking: the target is ignored and every goal lies in 0.1 … 0.32.
    for (int k = 0; k < 50; ++k) {
        // Frames a tenth of a second apart take the bars practically to their goals each time, so
        // the range checked is that of the goals themselves.
        v = s.frame(t0 + 10 + k * 0.1, full, true);
        for (double x : v) {
            EXPECT_GE(x, 0.1 - 1e-9);
            EXPECT_LE(x, 0.32 + 1e-9);
        }
    }
    s.reset();
    EXPECT_FALSE(s.last);
    EXPECT_EQ(s.values, std::vector<double>(9, 0.0));
}

TEST(FlowLevelSmoother, FallingBarsMoveATenthPerSixtiethOfASecond) {
    FlowLevelSmoother s;
    s.values.assign(9, 1.0);
    s.last = 100.0;
    // One sixtieth of a second at 10 per second takes away a sixth: 1 becomes about 0.833.
    auto v = s.frame(100.0 + 1.0 / 60, std::vector<float>(9, 0.0f), false);
    for (double x : v) EXPECT_NEAR(x, 1 - 10.0 / 60, 1e-9);
}

}  // namespace
}  // namespace lf
