// The status ticker on the virtual clock, fed by the session model's own step appends.
#include "App/AgentCards/TickerView.h"

#include <gtest/gtest.h>

#include <set>

#include "App/AgentCards/CardTestSupport.h"
#include "App/Hooks/HookModelFixture.h"
#include "YarvoKit/DiffStep.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;

namespace {

const ui::Size kTicker{300, 44};
const std::string kPill = PillId::claude;

struct TickerWorld {
    HookWorld w;
    std::vector<int64_t> tapped;
    std::optional<AgentTask> override_;  // a hand-made task instead of the model's

    TickerWorld() {
        w.model->upsertWorkspaceTask(kPill, "proj", "/w/proj", std::nullopt, "", "s1");
        w.state->updateTask(kPill, BotState::working);
    }
    std::optional<AgentTask> task() const {
        if (override_) return override_;
        const AgentTask* t = w.task(kPill);
        return t ? std::optional<AgentTask>(*t) : std::nullopt;
    }
    HostedView ticker() {
        return HostedView(
            w.shell.loop,
            [this] {
                // On the card's colour, as the cards show it.
                return ui::ZStack({ui::View(ui::Color::hex("#141518")),
                                   ui::View(TickerView{task(), [this](int64_t id) { tapped.push_back(id); }})});
            },
            kTicker);
    }
    void step(const std::string& text) { w.model->appendStep(kPill, text); }
    // Moves the virtual clock and draws the frame of that moment.
    void advance(HostedView& v, double seconds) {
        w.shell.loop.advance(seconds);
        v.refresh();
    }
};

// A line's text: each line draws its text twice (the shimmer layer under the plain one), so the inspected text
// holds it twice; the counts of a diff step follow once.
std::string lineText(const HostedView& v, const char* row) {
    const std::string s = v.text(row);
    for (size_t k = 1; 2 * k <= s.size(); ++k)
        if (s.compare(0, k, s, k, k) == 0) return s.substr(0, k) + s.substr(2 * k);
    return s;
}

// A done line is scaled about its leading edge's middle, so its top sits this far below its offset.
const double kDoneInset = 11 * (1 - TickerView::completedScale);

double rowY(const HostedView& v, const char* row) {
    return v.frame(row)->y;
}

}  // namespace

TEST(TickerView, FirstAppearanceShowsTheStepBeforeAndTheCurrentOne) {
    struct Case {
        const char* what;
        std::optional<AgentTask> task;
        std::string rowA, rowB;
    };
    auto make = [](std::vector<std::string> steps, int64_t index) {
        AgentTask t;
        t.id = PillId::gemini;
        t.steps = std::move(steps);
        t.stepIndex = index;
        return std::optional<AgentTask>(t);
    };
    const std::vector<Case> cases = {
        {"no task", std::nullopt, "\u2026", "\u2026"},
        {"no steps", make({}, 0), "\u2026", "\u2026"},
        {"first step", make({"Reads a.cpp"}, 0), "\u2026", "Reads a.cpp"},
        {"third step", make({"one", "two", "three"}, 2), "two", "three"},
        {"index past the list is clamped", make({"one", "two", "three"}, 7), "two", "three"},
        {"negative index is clamped", make({"one", "two"}, -3), "\u2026", "one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TickerWorld t;
        t.override_ = c.task;
        if (!c.task) t.override_.reset();
        HostedView v = c.task ? t.ticker()
                              : HostedView(
                                    t.w.shell.loop,
                                    [] {
                                        return ui::View(TickerView{std::nullopt, nullptr});
                                    },
                                    kTicker);
        EXPECT_EQ(lineText(v, "ticker.rowA"), c.rowA);
        EXPECT_EQ(lineText(v, "ticker.rowB"), c.rowB);
        EXPECT_NEAR(rowY(v, "ticker.rowA"), kDoneInset, 0.01);
        EXPECT_NEAR(rowY(v, "ticker.rowB"), 22, 0.01);
        EXPECT_NEAR(rowY(v, "ticker.rowC"), 44, 0.01);
    }
}

TEST(TickerView, ANewStepRollsOnTheVirtualClock) {
    TickerWorld t;
    t.step("Reads main.cpp");
    HostedView v = t.ticker();
    EXPECT_EQ(lineText(v, "ticker.rowB"), "Reads main.cpp");

    t.step("Edits parser.cpp");
    v.refresh();  // the step count changed: the roll starts
    EXPECT_EQ(lineText(v, "ticker.rowC"), "Edits parser.cpp");
    t.advance(v, 0.19);
    // Half-way through the 0.38 s curve: row B moves up from 22 towards 0, row C from 44 towards 22; row A's
    // quicker ease-out is further on towards -22.
    EXPECT_GT(rowY(v, "ticker.rowB"), 0.5);
    EXPECT_LT(rowY(v, "ticker.rowB"), 21.5);
    EXPECT_GT(rowY(v, "ticker.rowC"), 22.5);
    EXPECT_LT(rowY(v, "ticker.rowC"), 43.5);
    EXPECT_LT(rowY(v, "ticker.rowA"), -22 * 0.6);
    // Row B shrinks towards the done size while it rises.
    const double heightB = v.frame("ticker.rowB")->height;
    EXPECT_LT(heightB, 22 - 0.1);
    EXPECT_GT(heightB, 22 * TickerView::completedScale);
    ui::Bitmap mid = v.png("agent-ticker-mid-roll.png");
    // Faded out at the very top and bottom by the mask: only the card's colour across the whole width.
    for (double x = 0; x < 300; x += 1) {
        expectColorNear(mid.at(x, 0.2), ui::Color::hex("#141518"), 0.03, "top edge");
        expectColorNear(mid.at(x, 43.8), ui::Color::hex("#141518"), 0.03, "bottom edge");
    }
    // Row C's text is there half-way, between the bottom edge and its resting place.
    bool ink = false;
    for (double x = 20; x < 120 && !ink; x += 0.5) ink = mid.at(x, rowY(v, "ticker.rowC") + 11).red > 0.3;
    EXPECT_TRUE(ink);

    t.advance(v, 0.21);  // 0.4 s: the curves have ended, the swap has not happened yet
    EXPECT_NEAR(rowY(v, "ticker.rowB"), kDoneInset, 0.01);  // drawn exactly where row A rests
    EXPECT_NEAR(v.frame("ticker.rowB")->x, v.frame("ticker.rowA")->x, 0.01);
    EXPECT_NEAR(rowY(v, "ticker.rowC"), 22, 0.01);
    EXPECT_EQ(lineText(v, "ticker.rowB"), "Reads main.cpp");
    t.advance(v, 0.11);  // 0.51 s: the rows swapped without a visible jump
    EXPECT_EQ(lineText(v, "ticker.rowA"), "Reads main.cpp");
    EXPECT_EQ(lineText(v, "ticker.rowB"), "Edits parser.cpp");
    EXPECT_NEAR(rowY(v, "ticker.rowA"), kDoneInset, 0.01);
    EXPECT_NEAR(rowY(v, "ticker.rowB"), 22, 0.01);
    EXPECT_NEAR(rowY(v, "ticker.rowC"), 44, 0.01);
}

// The incoming line shows its whole text from the roll's start: it takes its step without animation, so its text is
// not laid out growing from the empty place's size (which showed it cut short with an ellipsis through most of the
// roll). Its ink reaches as far right at every frame of the roll as it does once the line is current.
TEST(TickerView, TheIncomingLineRollsInWithItsWholeText) {
    const ui::Color card = ui::Color::hex("#141518");
    // The rightmost column with ink between two heights, in pixels; -1 for none.
    auto rightmostInk = [&](const ui::Bitmap& b, double top, double bottom) {
        int right = -1;
        for (int y = int(top * b.scale); y < int(bottom * b.scale); ++y)
            for (int x = 0; x < b.width; ++x) {
                const ui::Color c = b.pixel(x, y);
                if (std::max({std::abs(c.red - card.red), std::abs(c.green - card.green), std::abs(c.blue - card.blue)}) >
                    0.08)
                    right = std::max(right, x);
            }
        return right;
    };
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        TickerWorld t;
        t.step("Reads main.cpp");
        HostedView v = t.ticker();
        t.step("Edits parser.cpp and more of its words");
        v.refresh();
        std::vector<std::pair<double, int>> rolling;  // row C's place and its ink's right end
        for (int f = 0; f < 24; ++f) {
            const double y = rowY(v, "ticker.rowC");
            // Once it shows well (its opacity past a half) and its glyphs' upper part is clear of the bottom fade.
            if (f >= 6 && y <= 25)
                rolling.emplace_back(y, rightmostInk(v.graph.render(v.size, scale), y + 6, std::min(y + 16, 37.0)));
            t.advance(v, 1.0 / 60);
        }
        t.advance(v, 0.3);
        ASSERT_EQ(lineText(v, "ticker.rowB"), "Edits parser.cpp and more of its words");
        const int atRest = rightmostInk(v.graph.render(v.size, scale), 22 + 6, 22 + 16);
        ASSERT_GT(atRest, 200 * scale);  // the whole text, past the line above it
        ASSERT_GE(rolling.size(), 8u);
        for (const auto& [y, right] : rolling) {
            SCOPED_TRACE("row C at " + std::to_string(y));
            EXPECT_NEAR(right, atRest, 1.5 * scale);
        }
    }
}

// The line that rolls up into the done look shrinks through a few sizes only (its glyphs are drawn at those alone,
// not at a new size at every frame): over the roll's frames it takes at most seven heights, from the current line's
// to the done line's, never growing back.
TEST(TickerView, ARollingLineShrinksThroughAFewSizes) {
    TickerWorld t;
    t.step("Reads main.cpp");
    HostedView v = t.ticker();
    t.step("Edits parser.cpp");
    v.refresh();
    std::vector<double> heights;
    for (int f = 0; f <= 26; ++f) {
        heights.push_back(v.frame("ticker.rowB")->height);
        t.advance(v, 1.0 / 60);
    }
    std::set<long> sizes;
    for (size_t i = 0; i < heights.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(heights[i], 22 * TickerView::completedScale - 1e-6);
        EXPECT_LE(heights[i], 22 + 1e-6);
        if (i > 0) EXPECT_LE(heights[i], heights[i - 1] + 1e-9);
        sizes.insert(std::lround(heights[i] * 1e6));
    }
    EXPECT_NEAR(heights.front(), 22, 1e-6);
    EXPECT_NEAR(heights.back(), 22 * TickerView::completedScale, 1e-6);
    EXPECT_GE(sizes.size(), 4u);
    EXPECT_LE(sizes.size(), 7u);
}

TEST(TickerView, StepsDuringARollAreNotQueuedAndTheNextOneJumps) {
    TickerWorld t;
    t.step("step 0");
    HostedView v = t.ticker();
    t.step("step 1");
    v.refresh();
    t.advance(v, 0.2);
    t.step("step 2");  // mid-roll: ignored
    v.refresh();
    t.advance(v, 0.35);
    EXPECT_EQ(lineText(v, "ticker.rowB"), "step 1");
    EXPECT_EQ(lineText(v, "ticker.rowA"), "step 0");
    t.advance(v, 1.0);
    EXPECT_EQ(lineText(v, "ticker.rowB"), "step 1");  // stays until the count changes again

    t.step("step 3");
    v.refresh();
    EXPECT_EQ(lineText(v, "ticker.rowC"), "step 3");  // straight to the newest
    t.advance(v, 0.6);
    EXPECT_EQ(lineText(v, "ticker.rowA"), "step 1");  // the step that was current before the jump
    EXPECT_EQ(lineText(v, "ticker.rowB"), "step 3");
}

TEST(TickerView, KeepsFollowingOnceTheListIsFull) {
    TickerWorld t;
    for (int i = 0; i < 20; ++i) t.step("step " + std::to_string(i));
    HostedView v = t.ticker();
    EXPECT_EQ(lineText(v, "ticker.rowB"), "step 19");
    for (int i = 20; i < 24; ++i) {
        SCOPED_TRACE(i);
        t.step("step " + std::to_string(i));
        ASSERT_EQ(t.w.task(kPill)->steps.size(), 20u);  // the list stays at its cap, index 19
        ASSERT_EQ(t.w.task(kPill)->stepIndex, 19);
        v.refresh();
        t.advance(v, 0.6);
        EXPECT_EQ(lineText(v, "ticker.rowB"), "step " + std::to_string(i));
        EXPECT_EQ(lineText(v, "ticker.rowA"), "step " + std::to_string(i - 1));
    }
    // Two full-list steps in one roll: the second is caught at the next step.
    t.step("step 24");
    v.refresh();
    t.advance(v, 0.1);
    t.step("step 25");
    v.refresh();
    t.advance(v, 0.6);
    EXPECT_EQ(lineText(v, "ticker.rowB"), "step 24");
    t.step("step 26");
    v.refresh();
    t.advance(v, 0.6);
    EXPECT_EQ(lineText(v, "ticker.rowB"), "step 26");
    EXPECT_EQ(lineText(v, "ticker.rowA"), "step 24");
}

namespace {
// The card around a ticker: built at every change of the state (as the overview's card was for each step), or
// once, its ticker following the task itself.
struct TickerCard {
    AppState* state;
    bool follows;
    ui::View body(ui::Context& ctx) const {
        if (!follows) ctx.observe(*state);
        std::optional<AgentTask> task;
        for (const AgentTask& t : state->tasks.get())
            if (t.id == kPill) task = t;
        return ui::ZStack({ui::View(ui::Color::hex("#141518")),
                           ui::View(TickerView{task, {}, follows ? state : nullptr})});
    }
};
}  // namespace

// Hosted as the overview's session card hosts it, the ticker follows its task in the state itself: its card is built
// once, a step that rolls the lines builds the ticker alone, and one that comes during the roll (which drops it)
// builds nothing, nor does the roll's end. Frame by frame it draws what a ticker whose card is built at every change
// draws, pixel for pixel: the dropped step shows neither then nor when the agent's state changes after the roll,
// and the next step rolls straight to the newest.
TEST(TickerView, FollowingItsTaskItselfItBuildsOnlyForWhatItShows) {
    TickerWorld t;
    for (int i = 0; i < 20; ++i) t.step("step " + std::to_string(i));  // a full list: the steps keep their count
    ui::ViewGraph kept, reference;
    for (ui::ViewGraph* g : {&kept, &reference}) {
        g->setClock([&t] { return t.w.shell.loop.clock().monotonic(); });
        g->setRebuildOnlyWhenInvalidated(true);
    }
    kept.setRoot(ui::View(TickerCard{t.w.state, true}));
    reference.setRoot(ui::View(TickerCard{t.w.state, false}));
    constexpr double scale = 2;
    struct Event {
        int frame;
        const char* what;
        std::function<void()> change;
        uint64_t builds;  // of the kept graph, over the frames up to the next event
    };
    const std::vector<Event> events = {
        {0, "shown", [] {}, 1},
        {10, "a step", [&] { t.step("step 20"); }, 1},
        {16, "a step during its roll", [&] { t.step("step 21"); }, 0},
        {22, "another", [&] { t.step("step 22"); }, 0},
        {70, "the agent thinks after the roll: still busy", [&] { t.w.state->updateTask(kPill, BotState::thinking); }, 0},
        {80, "it waits", [&] { t.w.state->updateTask(kPill, BotState::idle); }, 1},
        {100, "the next step", [&] { t.step("step 23"); }, 1},
        {160, "it works again", [&] { t.w.state->updateTask(kPill, BotState::working); }, 1},
    };
    const int end = 200;
    for (size_t e = 0; e < events.size(); ++e) {
        SCOPED_TRACE(events[e].what);
        events[e].change();
        const uint64_t builds = kept.buildCount();
        const int until = e + 1 < events.size() ? events[e + 1].frame : end;
        for (int f = events[e].frame; f < until; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const ui::Bitmap a = kept.render(kTicker, scale), b = reference.render(kTicker, scale);
            ASSERT_EQ(a.rgba.size(), b.rgba.size());
            ASSERT_TRUE(a.rgba == b.rgba) << "the ticker that follows its task draws another picture";
            t.w.shell.loop.advance(1.0 / 60);
        }
        EXPECT_EQ(kept.buildCount() - builds, events[e].builds);
    }
    const std::vector<ui::TaggedFrame> shown = kept.inspect(kTicker);
    auto text = [&](const char* tag) {
        for (const ui::TaggedFrame& f : shown)
            if (f.tag == tag) return f.text;
        return std::string();
    };
    EXPECT_NE(text("ticker.rowA").find("step 20"), std::string::npos);
    EXPECT_NE(text("ticker.rowB").find("step 23"), std::string::npos);
}

TEST(TickerView, DiffStepsShowCountsAndHandTheirIdToTheHost) {
    TickerWorld t;
    t.step("Reads a.cpp");
    t.step(makeDiffStep("parser.cpp", 0, 5, 42));
    HostedView v = t.ticker();
    EXPECT_EQ(lineText(v, "ticker.rowB"), "parser.cpp \u22125");  // no plus count for 0 added
    EXPECT_EQ(lineText(v, "ticker.rowA"), "Reads a.cpp");
    EXPECT_FALSE(v.click("ticker.rowA"));  // a plain step has no tap
    EXPECT_TRUE(v.click("ticker.rowB"));
    EXPECT_EQ(t.tapped, std::vector<int64_t>{42});

    // A diff step arriving is not tappable as the incoming line.
    t.step(makeDiffStep("lexer.cpp", 3, 0, 43));
    v.refresh();
    t.advance(v, 0.3);
    ui::Rect c = *v.frame("ticker.rowC");
    v.graph.click({c.x + 40, std::min(c.midY(), 43.0)});
    EXPECT_EQ(t.tapped, std::vector<int64_t>{42});
    t.advance(v, 0.3);
    EXPECT_EQ(lineText(v, "ticker.rowB"), "lexer.cpp +3");
    EXPECT_TRUE(v.click("ticker.rowB"));
    EXPECT_TRUE(v.click("ticker.rowA"));  // the earlier diff, now the done line, still opens
    EXPECT_EQ(t.tapped, (std::vector<int64_t>{42, 43, 42}));
}

TEST(TickerView, IdleTasksShowCheckmarksAndStillText) {
    struct Case {
        double phase;
        bool active;
        double chevron, shimmer, checkmark, plain;
        const char* color;
    };
    const Case cases[] = {
        {0, true, 1, 1, 0, 0, "#6B7079"},  {0.5, true, 0, 0.2, 0, 0.6, "#6B7079"}, {1, true, 0, 0, 1, 1, "#6B7079"},
        {0, false, 0, 0, 1, 1, "#C9CDD4"}, {0.49, false, 0, 0, 1, 1, "#C9CDD4"},   {1, false, 0, 0, 1, 1, "#6B7079"},
    };
    for (const Case& c : cases) {
        auto l = TickerRowView::look(c.phase, c.active);
        EXPECT_NEAR(l.chevron, c.chevron, 1e-9) << c.phase << c.active;
        EXPECT_NEAR(l.shimmer, c.shimmer, 1e-9) << c.phase << c.active;
        EXPECT_NEAR(l.checkmark, c.checkmark, 1e-9) << c.phase << c.active;
        EXPECT_NEAR(l.plainText, c.plain, 1e-9) << c.phase << c.active;
        EXPECT_EQ(l.plainColor, ui::Color::hex(c.color)) << c.phase << c.active;
    }
    EXPECT_NEAR(TickerShimmerText::sweep(0), -0.1, 1e-9);
    EXPECT_NEAR(TickerShimmerText::sweep(1.1), 0.5, 1e-9);
    EXPECT_NEAR(TickerShimmerText::sweep(2.2 * 1000 + 2.2 * 0.999), 1.0988, 1e-3);

    // An idle current line is drawn light and still: its text pixels are the light grey, not the shimmer.
    TickerWorld t;
    t.step("\u2588\u2588\u2588\u2588");
    t.w.state->updateTask(kPill, BotState::idle);
    HostedView v = t.ticker();
    ui::Bitmap b = v.png("agent-ticker-idle.png");
    ui::Rect row = *v.frame("ticker.rowB");
    expectColorNear(b.at(row.x + 12 + 6 + 6, 22 + 11), ui::Color::hex("#C9CDD4"), 0.04, "idle current line");
    EXPECT_FALSE(v.graph.needsFrame());  // nothing shimmers
}

TEST(TickerView, StartsOverWhenTheFocusMovesToAnotherPill) {
    // The session card's ticker follows the focused pill, as the overview feeds it.
    TickerWorld t;
    const std::string codex = "integration_codex";
    t.w.model->upsertWorkspaceTask(codex, "api", "/w/api", std::nullopt, "", "s2");
    t.w.state->updateTask(codex, BotState::working);
    t.w.model->appendStep(codex, "Runs cargo test");
    t.step("ls -la");
    t.step("Reads main.cpp");
    t.w.state->setFocus(kPill);
    HostedView v(
        t.w.shell.loop, [&t] { return ui::View(TickerView{*t.w.state->focusTask(), {}}); }, kTicker);
    ASSERT_EQ(lineText(v, "ticker.rowB"), "Reads main.cpp");

    t.w.state->setFocus(codex);
    v.refresh();
    EXPECT_EQ(lineText(v, "ticker.rowA"), "\u2026");
    EXPECT_EQ(lineText(v, "ticker.rowB"), "Runs cargo test");

    // Moved away in the middle of a roll: the roll's end does not bring the other pill's lines back.
    t.w.state->setFocus(kPill);
    v.refresh();
    t.step("Edits parser.cpp");
    v.refresh();
    t.advance(v, 0.2);
    t.w.state->setFocus(codex);
    v.refresh();
    t.advance(v, 1.0);
    EXPECT_EQ(lineText(v, "ticker.rowA"), "\u2026");
    EXPECT_EQ(lineText(v, "ticker.rowB"), "Runs cargo test");
    EXPECT_FALSE(v.has("ticker.rowC") && lineText(v, "ticker.rowC") == "Edits parser.cpp" &&
                 v.frame("ticker.rowC")->y < 44);
}

