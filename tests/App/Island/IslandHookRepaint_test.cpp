// What an agent's ordinary events cost the island's picture: an event that changes nothing the island shows paints
// nothing, and one that changes a pill's text repaints that pill, not the island around it.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <functional>
#include <QRegion>

#include "App/Island/ApprovalOnTheIsland.h"
#include "App/Island/IslandTree.h"
#include "App/Island/KeptPicture.h"
#include "Platform/UI/detail/Core.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;

namespace {

json claudeEvent(const std::string& name, json extra = json::object()) {
    json p = {{"hook_event_name", name},
              {"session_id", "s1"},
              {"cwd", "/w/proj"},
              {"term_program", "Apple_Terminal"},
              {"bundle_id", ""}};
    p.update(extra);
    return p;
}

// An event of a second agent, with a pill of its own.
json codexEvent(const std::string& name, json extra = json::object()) {
    json p = claudeEvent(name, std::move(extra));
    p["session_id"] = "s2";
    p["cwd"] = "/w/other";
    p["vimbel_agent"] = "codex";
    return p;
}

json bash(const std::string& command) {
    return {{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}};
}

// The island hosted as its panel hosts it: the tree rebuilt only for what it observes, each frame painting what
// differs from the picture it keeps.
struct PaintedIsland {
    IslandTree t;
    PaintedIsland() { t.view->graph.setRebuildOnlyWhenInvalidated(true); }
    void event(const std::string& name, const json& extra = json::object()) {
        t.w.model->processEvent(name, claudeEvent(name, extra));
        t.w.shell.loop.runPending();
    }
    // An event of the second agent.
    void codex(const std::string& name, const json& extra = json::object()) {
        t.w.model->processEvent(name, codexEvent(name, extra));
        t.w.shell.loop.runPending();
    }
    // The second agent's steps and tools' ends, each followed by frames: none of them may build the island.
    void expectStepsBuildNothing(const char* shown) {
        const char* events[] = {"PreToolUse", "PostToolUse", "PreToolUse", "PostToolUse"};
        const char* commands[] = {"cat README", "cat README", "git status", "git status"};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(std::string(events[i]) + " " + commands[i]);
            const uint64_t builds = t.view->graph.buildCount();
            codex(events[i], bash(commands[i]));
            draw(0.5);
            EXPECT_EQ(t.view->graph.buildCount(), builds) << shown << " was built for a step it does not show";
        }
    }
    // Frames until the island is at rest; the area each one painted (square points).
    std::vector<double> draw(double seconds = 2) {
        std::vector<double> areas;
        const double end = t.w.shell.loop.clock().monotonic() + seconds;
        do {
            t.view->graph.draw(t.view->size, 1);
            areas.push_back(t.view->graph.lastRepaintedArea());
            t.w.shell.loop.advance(1.0 / 60);
        } while (t.w.shell.loop.clock().monotonic() < end && t.view->graph.needsFrame());
        return areas;
    }
    double painted(double seconds = 2) {
        double sum = 0;
        for (double a : draw(seconds)) sum += a;
        return sum;
    }
};

}  // namespace

TEST(IslandHookRepaint, EventsBehindTheHiddenIslandPaintNothing) {
    PaintedIsland island;
    island.event("SessionStart");
    island.event("UserPromptSubmit", {{"prompt", "fix the parser"}});
    island.t.w.state->mode = IslandMode::hidden;
    island.draw(5);
    ASSERT_FALSE(island.t.view->graph.needsFrame()) << "the hidden island rests";
    const uint64_t frames = island.t.view->graph.frameCount();
    struct Case {
        const char* what;
        const char* event;
        json extra;
        bool builds;  // the mascot's still pose changes: the tree is built anew
    } cases[] = {
        {"a tool starts: the mascot works", "PreToolUse", bash("make test"), true},
        {"that tool ends", "PostToolUse", bash("make test"), false},
        {"another tool starts: a new step on a pill nobody sees", "PreToolUse", bash("git status"), false},
        {"and ends", "PostToolUse", bash("git status"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t builds = island.t.view->graph.buildCount();
        island.event(c.event, c.extra);
        EXPECT_EQ(island.painted(), 0) << "the mascot peeking out shows the same";
        if (c.builds) {
            EXPECT_GT(island.t.view->graph.buildCount(), builds);
        } else {
            EXPECT_EQ(island.t.view->graph.buildCount(), builds) << "the island's tree was built for a change it does not show";
        }
    }
    EXPECT_LT(island.t.view->graph.frameCount() - frames, 12u);
    // What the hidden island does show still builds it: the mascot leaving for the desktop.
    const uint64_t builds = island.t.view->graph.buildCount();
    island.t.w.state->dudadOnDesktop = true;
    island.draw();
    EXPECT_GT(island.t.view->graph.buildCount(), builds);
}

// The compact island shows the other agents' mascots beside the focused one: their steps and tools' ends build
// nothing; a change of what a mascot shows (its agent's turn ends) builds it.
TEST(IslandHookRepaint, TheCompactIslandBuildsOnlyForWhatItsMascotsShow) {
    PaintedIsland island;
    island.event("SessionStart");
    island.event("UserPromptSubmit", {{"prompt", "fix the parser"}});
    island.codex("SessionStart");
    island.codex("UserPromptSubmit", {{"prompt", "write the docs"}});
    island.codex("PreToolUse", bash("ls"));
    island.t.w.state->mode = IslandMode::compact;
    island.t.settle();
    island.draw(5);
    ASSERT_TRUE(island.t.view->has(std::string("mini.") + PillId::codex)) << "no mascot of the second agent";
    ui::ViewGraph& g = island.t.view->graph;
    struct Case {
        const char* what;
        const char* event;
        json extra;
        bool builds;
    } cases[] = {
        {"a new step on the codex pill", "PreToolUse", bash("cat README"), false},
        {"its tool ends", "PostToolUse", bash("cat README"), false},
        {"another step", "PreToolUse", bash("git status"), false},
        {"its turn ends: its mascot rests", "Stop", {{"last_assistant_message", "Docs written."}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t builds = g.buildCount();
        island.codex(c.event, c.extra);
        island.draw(1);
        if (c.builds)
            EXPECT_GT(g.buildCount(), builds);
        else
            EXPECT_EQ(g.buildCount(), builds) << "the compact island was built for a step it does not show";
    }
}

namespace {

QRect pixelsOf(const ui::Rect& r, double scale) {
    return QRectF(r.x * scale, r.y * scale, r.width * scale, r.height * scale).toAlignedRect();
}

}  // namespace

// On the open island an event builds the tree only when it changes what the island shows. A new step on a pill
// (pills show no steps) and a tool's end build nothing; a new step of the focused task builds it for its card; a
// pill's badge builds it and repaints that pill alone beside what the running animations repaint anyway, pixel for
// pixel as a whole repaint draws it.
// An agent's long session on the focused card (its step list full, the counter at 20/20): a tool's start rolls the
// ticker, built alone; the tools that start and end during that roll (which drops their steps) build nothing; the
// next start after it rolls again, straight to its step.
TEST(IslandHookRepaint, ToolsDuringTheFocusedCardsRollBuildNothing) {
    PaintedIsland island;
    IslandTree& t = island.t;
    island.event("SessionStart");
    island.event("UserPromptSubmit", {{"prompt", "fix the parser"}});
    for (int i = 0; i < 22; ++i) island.event("PreToolUse", bash("make step" + std::to_string(i)));
    t.show(IslandView::overview);
    t.w.state->isPinned = true;
    ui::ViewGraph& g = t.view->graph;
    island.draw(2);
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            g.draw(t.view->size, 2);
            t.w.shell.loop.advance(1.0 / 60);
        }
    };
    frames(60);
    uint64_t builds = g.buildCount();
    island.event("PreToolUse", bash("make test"));
    frames(3);
    EXPECT_EQ(g.buildCount() - builds, 1u) << "the tool's start rolls the ticker in one build";
    builds = g.buildCount();
    const char* during[] = {"PostToolUse", "PreToolUse", "PostToolUse", "PreToolUse"};
    const char* commands[] = {"make test", "git status", "git status", "git diff"};
    for (int i = 0; i < 4; ++i) {
        island.event(during[i], bash(commands[i]));
        frames(3);
    }
    EXPECT_EQ(g.buildCount(), builds) << "a step the rolling ticker drops built the card";
    frames(40);  // the roll ends
    EXPECT_EQ(g.buildCount(), builds);
    island.event("PreToolUse", bash("ls -la"));
    frames(40);
    EXPECT_EQ(g.buildCount() - builds, 1u) << "the next tool's start rolls the ticker in one build";
    // (The lines keep the tags of the build that rolled them: the new step came in as row C, the one it took the
    // place of went up as row B.)
    t.view->refresh();
    EXPECT_NE(t.view->text("ticker.rowC").find("ls -la"), std::string::npos) << t.view->text("ticker.rowC");
    EXPECT_NE(t.view->text("ticker.rowB").find("make test"), std::string::npos) << t.view->text("ticker.rowB");
}

TEST(IslandHookRepaint, OnTheOpenIslandAnEventBuildsOnlyForWhatItShows) {
    PaintedIsland island;
    IslandTree& t = island.t;
    island.event("SessionStart");
    island.event("UserPromptSubmit", {{"prompt", "fix the parser"}});
    island.codex("SessionStart");
    island.codex("UserPromptSubmit", {{"prompt", "write the docs"}});
    island.codex("PreToolUse", bash("ls"));
    t.show(IslandView::overview);
    t.w.state->isPinned = true;  // no countdown to closing
    const std::string codexPill = std::string("pill.") + PillId::codex;
    ASSERT_TRUE(t.view->has(codexPill)) << "the second agent has a pill beside the focused card";
    ui::detail::Graph& g = t.view->graph.graph();
    const ui::Size size = t.view->size;
    constexpr double scale = 2;
    KeptPicture picture;
    // What the animations running anyway (the mascots, the card's ticker) repaint, frame after frame.
    QRegion animated;
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            animated |= picture.draw(g, size, scale);
            t.w.shell.loop.advance(1.0 / 60);
        }
    };
    frames(240);
    animated = QRegion();
    frames(60);

    struct Case {
        const char* what;
        bool second;  // the codex agent's event
        const char* event;
        json extra;
        uint64_t builds;  // over the second after it
        uint64_t inPlace = 0;  // of those, the ones that built only the card and the mascot, in place
    } cases[] = {
        {"a new step on the codex pill", true, "PreToolUse", bash("cat README"), 0},
        {"its tool ends", true, "PostToolUse", bash("cat README"), 0},
        // The build that shows the step rolls the card's ticker; the roll's end builds nothing. The overview's
        // views with a transition (the mascot's) stay as they are: the card and the mascot are built alone.
        {"a new step in the focused card", false, "PreToolUse", bash("make test"), 1, 1},
        {"that tool ends", false, "PostToolUse", bash("make test"), 0},
        {"another step on the codex pill", true, "PreToolUse", bash("git status"), 0},
        {"the focused card's next step", false, "PreToolUse", bash("git diff"), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t builds = g.builds(), inPlace = g.buildsInPlace();
        if (c.second)
            island.codex(c.event, c.extra);
        else
            island.event(c.event, c.extra);
        frames(60);  // a card's new step rolls in
        EXPECT_EQ(g.builds() - builds, c.builds) << "builds for a change the island shows once";
        EXPECT_EQ(g.buildsInPlace() - inPlace, c.inPlace) << "the whole island was built for a step of its card";
    }
    EXPECT_TRUE(t.view->has("ticker.rowB"));

    // The codex agent's turn ends while another pill is focused: its pill shows a badge.
    t.view->refresh();
    frames(2);  // the picture kept again after the frame that found those places
    animated = QRegion();
    frames(60);
    // The pills' mascots animate in their boxes (with the margin a view's repaint takes around it), though one at
    // rest between its looks and blinks may repaint nothing for a second.
    for (const AgentTask& k : t.w.state->tasks.get())
        if (const auto m = t.view->frame("pill.mascot." + k.id))
            animated |= pixelsOf({m->x - 4, m->y - 4, m->width + 8, m->height + 8}, scale);
    const uint64_t builds = g.builds();
    island.codex("Stop", {{"last_assistant_message", "Docs written."}});
    const QRegion painted = picture.draw(g, size, scale);
    EXPECT_GT(g.builds(), builds);
    const auto& tasks = t.w.state->tasks.get();
    const auto task = std::find_if(tasks.begin(), tasks.end(), [](const AgentTask& k) { return k.id == PillId::codex; });
    ASSERT_TRUE(task != tasks.end() && task->pillBadge) << "no badge on the pill";
    // Beyond the animations: the pill with its badge standing out of its corner, not the grid of pills around it.
    auto nameOf = [&](const std::string& id) {
        const ui::Rect p = *t.view->frame("pill." + id), m = *t.view->frame("pill.mascot." + id);
        const double x = m.x + m.width + 10;
        return pixelsOf({x, p.y, p.x + p.width - x, p.height}, scale);
    };
    const QRegion beyond = painted - animated;
    EXPECT_TRUE(beyond.intersects(nameOf(PillId::codex))) << "the badge was not painted";
    double area = 0;
    for (const QRect& r : beyond) area += double(r.width()) * r.height() / (scale * scale);
    const ui::Rect pill = *t.view->frame(codexPill);
    EXPECT_LT(area, 2 * pill.width * pill.height) << "more than the pill and its badge";
    // The kept picture holds there what a whole repaint of this frame draws (the pill's mascot, which steps on at
    // every painting, aside).
    QImage whole(picture.image.size(), QImage::Format_ARGB32_Premultiplied);
    whole.setDevicePixelRatio(scale);
    ui::detail::paintFrame(g, whole, size, scale, false);
    // The pill's name and badge: its mascot, which steps on at every painting, draws past its frame.
    const QRegion compared(nameOf(PillId::codex).adjusted(0, -16, 6, 16));
    int differing = 0;
    for (const QRect& r : compared)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (picture.image.pixel(x, y) != whole.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0) << "pixels of the pill differ from a whole repaint";
}

TEST(IslandHookRepaint, StepsOnTheOpenIslandRepaintPartOfIt) {
    PaintedIsland island;
    island.event("SessionStart");
    island.event("UserPromptSubmit", {{"prompt", "fix the parser"}});
    island.t.show(IslandView::overview);
    island.draw(3);
    ui::ViewGraph& g = island.t.view->graph;
    const ui::Size panel = island.t.view->size;
    struct Case {
        const char* what;
        const char* event;
        json extra;
    } cases[] = {
        {"a tool starts: a new step in the card", "PreToolUse", bash("make test")},
        {"that tool ends", "PostToolUse", bash("make test")},
        {"the next tool starts", "PreToolUse", bash("git status")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        island.event(c.event, c.extra);
        island.t.w.shell.loop.advance(1.0 / 60);
        g.draw(panel, 1);
        // The island's pills and card, never the whole panel around them.
        EXPECT_LT(g.lastRepaintedArea(), panel.width * panel.height / 4);
        const ui::Rect r = g.lastRepainted();
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.maxY(), 200) << "below the open island";
    }
}

// While a permission card waits, another agent's steps and tools' ends build nothing: the card shows the request
// and who asks, not the steps. A second request (the card's count) still builds it.
TEST(IslandHookRepaint, AWaitingCardBuildsNothingForAnotherAgentsSteps) {
    PaintedIsland island;
    IslandTree& t = island.t;
    ui::ViewGraph& g = t.view->graph;
    island.codex("SessionStart");
    island.codex("UserPromptSubmit", {{"prompt", "write the docs"}});
    island.codex("PreToolUse", bash("ls"));
    ASSERT_NE(showAnApproval(t), nullptr) << "no approval waits";
    t.w.state->isPinned = true;
    island.draw(3);
    island.expectStepsBuildNothing("the card's island");
    const uint64_t builds = g.buildCount();
    Relay& second = t.w.relay();
    t.w.model->processPermissionRequest(second.connection,
                                        permission({{"session_id", "s2"}, {"tool_input", {{"command", "make"}}}}));
    t.w.shell.loop.runPending();
    island.draw(0.5);
    EXPECT_GT(g.buildCount(), builds);
}

// The finished card shows the focused task alone: another agent's steps build nothing behind it; a new final line
// of the focused task builds it.
TEST(IslandHookRepaint, AFinishedCardBuildsNothingForAnotherAgentsSteps) {
    PaintedIsland island;
    IslandTree& t = island.t;
    ui::ViewGraph& g = t.view->graph;
    island.event("SessionStart");
    island.event("UserPromptSubmit", {{"prompt", "fix the parser"}});
    island.codex("SessionStart");
    island.event("Stop", {{"last_assistant_message", "Parser fixed."}});
    t.show(IslandView::finished);  // as the island opens on it
    ASSERT_TRUE(t.view->has("card.summary")) << "no finished card";
    t.w.state->isPinned = true;
    island.draw(8);
    island.expectStepsBuildNothing("the finished card's island");
    const uint64_t builds = g.buildCount();
    island.event("Stop", {{"last_assistant_message", "Parser fixed, tests pass."}});
    island.draw(0.5);
    EXPECT_GT(g.buildCount(), builds);
}

// The island's other pages show what they were opened for: another agent's steps build nothing behind them, a
// change of what they show builds them.
TEST(IslandHookRepaint, OtherPagesBuildNothingForAnAgentsSteps) {
    struct Case {
        IslandView page;
        std::function<void(AppState&)> shows;  // sets what the page shows, and then changes it
    } cases[] = {
        {IslandView::note, [n = 0](AppState& s) mutable { s.noteMessage = "Saved note " + std::to_string(++n); }},
        {IslandView::result,
         [n = 0](AppState& s) mutable { s.searchResult = SearchResult{"Found " + std::to_string(++n), {}, {}}; }},
        {IslandView::choose,
         [n = 0](AppState& s) mutable {
             s.droppedFile = DroppedFile{"file:///tmp/a.txt", "a" + std::to_string(++n) + ".txt"};
         }},
        {IslandView::question,
         [n = 0](AppState& s) mutable {
             AskQuestionItem item;
             item.question = "Which parser " + std::to_string(++n) + "?";
             item.header = "Parser";
             item.options = {{"Hand-written", ""}, {"Generated", ""}};
             s.pendingQuestion = AskQuestion{{item}};
         }},
        {IslandView::empty, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.page));
        PaintedIsland island;
        IslandTree& t = island.t;
        ui::ViewGraph& g = t.view->graph;
        island.codex("SessionStart");
        island.codex("UserPromptSubmit", {{"prompt", "write the docs"}});
        if (c.shows) c.shows(*t.w.state);
        t.show(c.page);
        t.w.state->isPinned = true;
        island.draw(8);
        island.expectStepsBuildNothing("the page's island");
        if (!c.shows) continue;
        const uint64_t builds = g.buildCount();
        c.shows(*t.w.state);
        island.draw(0.5);
        EXPECT_GT(g.buildCount(), builds) << "not built for what the page shows";
    }
}

// A permission card left waiting: after the card's opening, each frame walks and paints the mascot alone over a kept
// picture of what lies under it (the card, the glow, the island), at scale 1 and 2. A change the card shows (a second
// request's command) is painted as any change, and the frames after it paint the mascot alone again, over the card
// as it now is.
TEST(IslandHookRepaint, AWaitingCardPaintsItsMascotAloneOverWhatLiesUnderIt) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        PaintedIsland island;
        IslandTree& t = island.t;
        ui::ViewGraph& g = t.view->graph;
        ASSERT_NE(showAnApproval(t), nullptr) << "no approval waits";
        t.w.state->isPinned = true;  // as the hook model keeps the island while a request waits
        // Frames painted alone, the largest area a frame painted, and the bounds of all they painted.
        auto frames = [&](int n) {
            const uint64_t before = g.graph().tickerAloneFrames();
            double largest = 0;
            QRectF bounds;
            for (int i = 0; i < n; ++i) {
                g.draw(t.view->size, scale);
                largest = std::max(largest, g.lastRepaintedArea());
                const ui::Rect r = g.lastRepainted();
                bounds |= QRectF(r.x, r.y, r.width, r.height);
                t.w.shell.loop.advance(1.0 / 60);
            }
            return std::tuple{g.graph().tickerAloneFrames() - before, largest, bounds};
        };
        frames(180);  // the card opens and settles
        const ui::detail::CacheUse keptBefore = ui::detail::keptDrawingCacheUse();
        auto [alone, area, box] = frames(60);
        EXPECT_GE(alone, 55u) << "frames that painted the mascot alone";
        EXPECT_LT(area, 0.1 * 720 * 560) << "the mascot's box, not the island";
        // The bouncing mascot's body, hat and badge are copied, not drawn; a blink (a double one at most in a second)
        // draws the body anew for each of its 12 frames. A frame whose drawing held paints nothing and copies
        // nothing, and how many hold depends on the mascot's own looks: at least half the frames copy all three.
        const ui::detail::CacheUse kept = ui::detail::keptDrawingCacheUse();
        EXPECT_GE(kept.hits - keptBefore.hits, 90u);
        EXPECT_LE(kept.misses - keptBefore.misses, 36u) << "copied " << kept.hits - keptBefore.hits;
        Relay& second = t.w.relay();
        t.w.model->processPermissionRequest(second.connection,
                                            permission({{"session_id", "s2"}, {"tool_input", {{"command", "make"}}}}));
        t.w.shell.loop.runPending();
        // The card beside the mascot shows the change, then the mascot is painted alone over it again.
        const auto [aloneWhileChanging, changed, changedBounds] = frames(120);
        EXPECT_FALSE(box.contains(changedBounds)) << "nothing beyond the mascot's box";
        EXPECT_LT(aloneWhileChanging, 120u);
        std::tie(alone, area, box) = frames(60);
        EXPECT_GE(alone, 55u);
    }
}

// A permission request on the open island opens its card, and its answer closes it. The card's page has the
// overview's size, and the overview had nothing open to close: each change builds the island in the frame that
// shows it, and the frame after it builds nothing more (no state written again as it already was).
TEST(IslandHookRepaint, ACardOpeningAndClosingAtTheIslandsSizeBuildsItOnce) {
    PaintedIsland island;
    IslandTree& t = island.t;
    ui::ViewGraph& g = t.view->graph;
    island.event("SessionStart");
    island.event("UserPromptSubmit", {{"prompt", "fix the parser"}});
    island.event("PreToolUse", bash("make test"));
    t.show(IslandView::overview);
    t.w.state->isPinned = true;  // no countdown to closing
    island.draw(4);
    auto twoFrames = [&] {
        std::vector<uint64_t> builds;
        for (int i = 0; i < 2; ++i) {
            const uint64_t before = g.buildCount();
            island.draw(1.0 / 60);
            builds.push_back(g.buildCount() - before);
        }
        return builds;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Relay& relay = t.w.relay();
        t.w.model->processPermissionRequest(relay.connection, permission());
        t.w.shell.loop.runPending();
        ASSERT_EQ(t.w.state->view.get(), IslandView::approval);
        // In place: the pages that stay hidden are not built again.
        uint64_t inPlace = g.graph().buildsInPlace();
        EXPECT_EQ(twoFrames(), (std::vector<uint64_t>{1, 0})) << "the card's opening";
        EXPECT_EQ(g.graph().buildsInPlace(), inPlace + 1) << "the card's opening";
        island.draw(2);
        t.w.model->sendApprovalDecision(ApprovalDecision::allow);
        t.w.shell.loop.runPending();
        ASSERT_NE(t.w.state->view.get(), IslandView::approval);
        inPlace = g.graph().buildsInPlace();
        EXPECT_EQ(twoFrames(), (std::vector<uint64_t>{1, 0})) << "the card's closing";
        EXPECT_EQ(g.graph().buildsInPlace(), inPlace + 1) << "the card's closing";
        island.draw(2);
    }
}

// The open island's black is its content's background, cut by the island's shape: a card's opening and closing
// at scale 2 repaint the island without a layer of its size (the whole island cleared, masked and copied back at
// every change), and its outline keeps the island shape's own edge.
TEST(IslandHookRepaint, ACardOpeningAndClosingCutsOnlyTheIslandsCorners) {
    PaintedIsland island;
    IslandTree& t = island.t;
    ui::ViewGraph& g = t.view->graph;
    island.event("SessionStart");
    island.event("PreToolUse", bash("make test"));
    t.show(IslandView::overview);
    t.w.state->isPinned = true;
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            g.draw(t.view->size, 2);
            t.w.shell.loop.advance(1.0 / 60);
        }
    };
    frames(120);
    const double islandPixels = 640 * 160 * 4;
    Relay& relay = t.w.relay();
    for (const bool opening : {true, false}) {
        SCOPED_TRACE(opening ? "opening" : "closing");
        if (opening)
            t.w.model->processPermissionRequest(relay.connection, permission());
        else
            t.w.model->sendApprovalDecision(ApprovalDecision::allow);
        t.w.shell.loop.runPending();
        ASSERT_EQ(t.w.state->view.get() == IslandView::approval, opening);
        const uint64_t layers = ui::detail::layerPixelsAcquired();
        frames(1);
        EXPECT_LT(double(ui::detail::layerPixelsAcquired() - layers), 0.25 * islandPixels);
        frames(120);
    }
    // The bottom corners' coverage, against the island's shape filled alone at the same place.
    const ui::Bitmap b = g.snapshot();
    const double left = (t.view->size.width - 640) / 2;
    QImage shape(b.width, b.height, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.scale(2, 2);
        p.translate(left, 0);
        QPainterPath path;
        path.addRoundedRect(QRectF(0, -40, 640, 200), 22, 22);  // the bottom corners' arcs
        p.fillPath(path, Qt::black);
    }
    int worst = 0;
    for (int y = (160 - 22) * 2; y < 160 * 2; ++y)
        for (const int x0 : {int(left * 2), int((left + 640 - 22) * 2)})
            for (int x = x0; x < x0 + 44; ++x)
                worst = std::max(worst, std::abs(int(std::lround(b.pixel(x, y).alpha * 255)) - qAlpha(shape.pixel(x, y))));
    EXPECT_LE(worst, 2);
}
