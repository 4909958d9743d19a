// What an agent's ordinary events cost the island's picture: an event that changes nothing the island shows paints
// nothing, and one that changes a pill's text repaints that pill, not the island around it.
#include <gtest/gtest.h>

#include "App/Island/ApprovalOnTheIsland.h"
#include "App/Island/IslandTree.h"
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
        auto frames = [&](int n) {
            const uint64_t before = g.graph().tickerAloneFrames();
            double largest = 0;
            for (int i = 0; i < n; ++i) {
                g.draw(t.view->size, scale);
                largest = std::max(largest, g.lastRepaintedArea());
                t.w.shell.loop.advance(1.0 / 60);
            }
            return std::pair{g.graph().tickerAloneFrames() - before, largest};
        };
        frames(180);  // the card opens and settles
        const ui::detail::CacheUse keptBefore = ui::detail::keptDrawingCacheUse();
        auto [alone, area] = frames(60);
        EXPECT_GE(alone, 55u) << "frames that painted the mascot alone";
        EXPECT_LT(area, 0.1 * 720 * 560) << "the mascot's box, not the island";
        // The bouncing mascot's body, hat and badge are copied, not drawn; a blink (a double one at most in a second)
        // draws the body anew for each of its 12 frames.
        const ui::detail::CacheUse kept = ui::detail::keptDrawingCacheUse();
        EXPECT_GE(kept.hits - keptBefore.hits, 140u);
        EXPECT_LE(kept.misses - keptBefore.misses, 36u) << "copied " << kept.hits - keptBefore.hits;
        Relay& second = t.w.relay();
        t.w.model->processPermissionRequest(second.connection,
                                            permission({{"session_id", "s2"}, {"tool_input", {{"command", "make"}}}}));
        t.w.shell.loop.runPending();
        // The card beside the mascot shows the change, then the mascot is painted alone over it again.
        const auto [aloneWhileChanging, changed] = frames(120);
        EXPECT_GT(changed, area) << "more than the mascot's box";
        EXPECT_LT(aloneWhileChanging, 120u);
        std::tie(alone, area) = frames(60);
        EXPECT_GE(alone, 55u);
    }
}
