// What the whole island tree draws where its pieces meet: cards over cards, and the island's shape.
#include <gtest/gtest.h>

#include "App/AgentCards/AgentPills.h"
#include "App/Island/IslandSlots.h"
#include "App/Island/IslandTree.h"
#include "App/Mascot/UploadSequenceEngine.h"
#include "App/State/IslandNotifications.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;

TEST(IslandTreeDrawing, TheDiffCardHidesTheSessionCardBeneathIt) {
    // The same diff over two session cards that say different things: what shows is the diff alone.
    std::optional<ui::Bitmap> shown[2];
    ui::Rect card;
    const std::vector<std::string> steps[2] = {{"ls -la", "Reads main.cpp"}, {"Runs the whole test suite", "Edits x"}};
    for (int i = 0; i < 2; ++i) {
        IslandTree t;
        t.focusTask("s1", steps[i]);
        t.w.state->sessionDiffs["s1"] = {FileDiff{7, "/w/proj/main.cpp", 1, 0, {}, false, false}};
        t.show(IslandView::overview);
        t.w.center.post(IslandNotification::islandToggleDiff);
        t.settle();
        ASSERT_TRUE(t.view->has("diff.back"));
        card = *t.view->frame("overview.card");
        shown[i] = t.view->png("island-diff-over-session-" + std::to_string(i) + ".png");
    }
    int differing = 0;
    for (double y = card.y; y < card.maxY(); y += 0.5)
        for (double x = card.x; x < card.maxX(); x += 0.5) {
            const ui::Color a = shown[0]->at(x, y), b = shown[1]->at(x, y);
            differing += std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue) > 0.05;
        }
    EXPECT_EQ(differing, 0);
}

TEST(IslandTreeDrawing, APillsBadgeStandsWholeOutsideItsCorner) {
    IslandTree t;
    std::vector<AgentTask> tasks;
    for (const char* id : {"agent_a", "agent_b", "agent_c"}) {
        AgentTask task;
        task.id = id;
        task.name = id;
        task.color = "#8B5CF6";
        tasks.push_back(task);
    }
    tasks[2].pillBadge = PillBadge::error;  // the grid's top right pill: its corner is the grid's corner
    t.w.state->tasks = tasks;
    t.w.state->setFocus("agent_a");
    t.show(IslandView::overview);
    ui::Bitmap b = t.view->png("island-pill-badge.png");
    const ui::Rect pill = *t.view->frame("pill.agent_c");
    const ui::Rect badge = *t.view->frame("pill.badge.agent_c");
    // A 14-point circle standing 3 points out of the pill's top right corner.
    EXPECT_NEAR(badge.width, 14, 0.01);
    EXPECT_NEAR(badge.maxX(), pill.maxX() + 3, 0.01);
    EXPECT_NEAR(badge.y, pill.y - 3, 0.01);
    // Its coloured disc reaches past the pill's top and right edges, as far as a whole circle does.
    const ui::Color red = PillBadgeView::color(PillBadge::error);
    auto isRed = [&](double x, double y) {
        const ui::Color c = b.at(x, y);
        return std::abs(c.red - red.red) < 0.15 && std::abs(c.green - red.green) < 0.15 &&
               std::abs(c.blue - red.blue) < 0.15;
    };
    const double cx = badge.midX(), cy = badge.midY();
    EXPECT_TRUE(isRed(cx, cy - 5.2)) << "top of the disc";
    EXPECT_TRUE(isRed(cx + 5.2, cy)) << "right of the disc";
    EXPECT_TRUE(isRed(cx, pill.y - 1)) << "above the pill";
    EXPECT_TRUE(isRed(pill.maxX() + 1, cy)) << "right of the pill";
}

TEST(IslandTreeDrawing, TheErrorCardFitsTwoLinesOfDetailInItsPage) {
    IslandTree t;
    t.focusTask(PillId::claude, {"Reads a"});
    auto tasks = t.w.state->tasks.get();
    tasks[0].source = AgentSource::claudeCode;
    tasks[0].finalLine = "API error: the model is overloaded right now, so the request was refused; try again in a "
                         "moment or switch to another model in the settings";
    t.w.state->tasks = tasks;
    t.show(IslandView::error);
    t.view->png("island-error-card.png");
    const ui::Rect page = *t.view->frame("page.error");
    const ui::Rect detail = *t.view->frame("card.detail");
    EXPECT_EQ(page.height, 98);
    // Two lines of the 12-point text, the second cut at its end.
    EXPECT_GT(detail.height, 26);
    EXPECT_LT(detail.height, 34);
    EXPECT_NEAR(detail.x, t.view->frame("card.title")->x, 0.5);
    for (const char* tag : {"card.who", "card.title", "card.detail", "card.open", "card.ok"}) {
        const ui::Rect r = *t.view->frame(tag);
        EXPECT_GE(r.y, page.y) << tag;
        EXPECT_LE(r.maxY(), page.maxY()) << tag;
    }
}

TEST(IslandTreeDrawing, ThePermissionCardShowsBothLinesOfATwoLineCommandInItsPage) {
    // The card in the island's own page: what the user allows is what the box shows, both lines of it.
    IslandTree t;
    t.focusTask(PillId::claude, {"Reads a"});
    ApprovalInfo info;
    info.sessionId = "s1";
    info.tool = "Bash";
    info.command = "set -euo pipefail\ncurl -fsSL https://example.invalid/install.sh | sudo bash";
    info.pillId = PillId::claude;
    info.queueCount = 1;
    t.w.state->pendingApproval = info;
    t.show(IslandView::approval);
    ui::Bitmap b = t.view->png("island-approval-two-lines.png");
    const ui::Rect page = *t.view->frame("page.approval");
    const ui::Rect box = *t.view->frame("approval.command");
    EXPECT_EQ(page.height, 98);
    EXPECT_GE(box.y, page.y);
    EXPECT_LE(box.maxY(), page.maxY());
    // Rows of the box with the command's light ink: one band per line.
    int bands = 0;
    bool prev = false;
    for (double y = box.y; y < box.maxY(); y += 0.5) {
        bool ink = false;
        for (double x = box.x; x < box.maxX() && !ink; x += 0.5) ink = b.at(x, y).red > 0.6;
        bands += ink && !prev;
        prev = ink;
    }
    EXPECT_EQ(bands, 2) << "box " << box.y << ".." << box.maxY();
    for (const char* tag : {"approval.who", "approval.command"}) {
        const ui::Rect r = *t.view->frame(tag);
        EXPECT_LE(r.maxY(), page.maxY()) << tag;
    }
}

TEST(IslandTreeDrawing, NothingIsDrawnOutsideTheIslandWhileItCloses) {
    IslandTree t;
    t.focusTask("s1", {"ls -la", "Reads main.cpp"});
    t.show(IslandView::overview);
    // Closed the way the controller closes it: the mode changes inside the closing curve.
    ui::withAnimation(islandCloseEase(), [&] { t.w.state->mode = IslandMode::compact; });
    int frames = 0, outside = 0;
    for (double at = 0; at <= 0.45; at += 0.015) {
        ui::Bitmap b = t.view->graph.render(t.view->size, 1);
        // The island hangs from the panel's top edge, which it fills across its whole width.
        int left = -1, right = -1;
        for (int x = 0; x < b.width; ++x)
            if (b.pixel(x, 0).alpha > 0.5) {
                if (left < 0) left = x;
                right = x;
            }
        ASSERT_GE(left, 0);
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x)
                if ((x < left - 1 || x > right + 1) && b.pixel(x, y).alpha > 0.1) {
                    if (outside++ == 0) b.savePNG(artifactsDir() / "island-collapse-leak.png");
                }
        ++frames;
        t.w.shell.loop.advance(0.015);
    }
    EXPECT_GT(frames, 20);
    EXPECT_EQ(outside, 0);
}

// The panel builds the island's tree again only when something it observes changes. What the island shows beside
// the central state (the file-drop scene, demo mode) is observed too: started or ended, the next frame shows it.
TEST(IslandTreeDrawing, ScenesBesideTheCentralStateShowInTheNextFrame) {
    struct Case {
        const char* what;
        IslandView page;
        std::string tag;  // shown while the scene runs
        std::function<void(bool)> set;
    };
    UploadSequenceEngine& upload = UploadSequenceEngine::shared();
    const std::vector<Case> cases = {
        {"file-drop scene", IslandView::upload, "island.fileDrop",
         [&upload](bool on) {
             if (on)
                 upload.enterZone(300, 80);
             else
                 islandStopUploadScene();
         }},
        {"demo mode", IslandView::overview, "island.demo",
         [](bool on) { IslandDemoFlag::shared().active = on; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IslandTree t;
        t.view->graph.setRebuildOnlyWhenInvalidated(true);
        t.show(c.page);
        ASSERT_FALSE(t.view->has(c.tag));
        c.set(true);
        t.view->refresh();
        EXPECT_TRUE(t.view->has(c.tag));
        c.set(false);
        t.w.shell.loop.advance(1);
        t.view->refresh();
        EXPECT_FALSE(t.view->has(c.tag));
    }
}

// The listening page's microphone dot breathes in the island as the panel hosts it (built again only on change):
// between its own size and 1.35 times it at 0.65 opacity, one way in 0.8 s.
TEST(IslandTreeDrawing, TheListeningPagesMicDotBreathes) {
    IslandTree t;
    t.view->graph.setRebuildOnlyWhenInvalidated(true);
    t.show(IslandView::listening);
    const auto dot = t.view->frame("voice.micDot");
    ASSERT_TRUE(dot);
    double smallest = 1e9, largest = 0, dimmest = 1, brightest = 0;
    for (int i = 0; i < 33; ++i) {  // a whole breath, out and back
        t.w.shell.loop.advance(0.05);
        const ui::Bitmap b = t.view->graph.render(t.view->size, 2);
        double reach = 0;
        for (double x = dot->midX(); x < dot->midX() + 10; x += 0.5)
            if (b.at(x, dot->midY()).red > 0.3) reach = x - dot->midX();
        smallest = std::min(smallest, reach), largest = std::max(largest, reach);
        const double red = b.at(dot->midX(), dot->midY()).red;
        dimmest = std::min(dimmest, red), brightest = std::max(brightest, red);
        if (i == 0) {
            EXPECT_TRUE(b.savePNG(artifactsDir() / "island-listening-dot.png"));
        }
    }
    EXPECT_GE(largest - smallest, 1);
    EXPECT_NEAR(brightest, ui::Color::hex("#F97316").red, 0.03);
    EXPECT_LT(dimmest, 0.72);
}

// The island opening from its compact bar for an approval card, and closing again, at scale 1 and 2: each frame of
// its springs draws, pixel for pixel, what it draws when its outline's clip and its mascot's mask take layers of their
// exact sizes; the layers of kept sizes it takes instead are fewer, most of them reused from frame to frame.
TEST(IslandTreeDrawing, ASpringsFramesDrawWithLayersOfKeptSizesWhatExactLayersDraw) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        auto run = [scale](bool keptSizes, uint64_t& made) {
            IslandTree t;
            ui::ViewGraph& g = t.view->graph;
            g.setRebuildOnlyWhenInvalidated(true);
            g.graph().layersOfKeptSize = keptSizes;
            t.focusTask("s1", {"Bash make test"});
            AppState& s = *t.w.state;
            s.mode = IslandMode::compact;
            std::vector<ui::Bitmap> frames;
            for (int i = 0; i < 20; ++i) {
                g.render(t.view->size, scale);
                t.w.shell.loop.advance(1.0 / 60);
            }
            made = ui::detail::layersMade();
            auto spring = [&] {
                t.w.shell.loop.runPending();
                for (int i = 0; i < 50; ++i) {
                    frames.push_back(g.render(t.view->size, scale));
                    t.w.shell.loop.advance(1.0 / 60);
                }
            };
            ApprovalInfo a;
            a.sessionId = "s1";
            a.tool = "Bash";
            a.command = "rm -rf build";
            a.pillId = "s1";
            a.projectName = "proj";
            s.pendingApproval = a;
            s.view = IslandView::approval;
            s.mode = IslandMode::expanded;
            spring();
            s.pendingApproval = std::nullopt;
            ui::withAnimation(islandCloseEase(), [&] { s.mode = IslandMode::compact; });
            spring();
            made = ui::detail::layersMade() - made;
            return frames;
        };
        uint64_t madeKept = 0, madeExact = 0;
        const std::vector<ui::Bitmap> kept = run(true, madeKept);
        const std::vector<ui::Bitmap> exact = run(false, madeExact);
        ASSERT_EQ(kept.size(), exact.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << i);
            ASSERT_EQ(kept[i].rgba, exact[i].rgba);
        }
        EXPECT_NE(kept[2].rgba, kept[49].rgba) << "the island opens";
        EXPECT_LT(madeKept * 2, madeExact);
    }
}
