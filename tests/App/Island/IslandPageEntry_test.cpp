// A page that comes on the open island (hosted as its panel hosts it: the tree kept, pages built in place) fades in
// as its entry's animation says, showing what it shows from its first visible frame: an approval card's command, not
// the placeholder its hidden page laid out while nothing waited.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Island/IslandRootView.h"
#include "App/Overview/OverviewServices.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "support/IslandRig.h"

using namespace lf;

namespace {

double brightness(const ui::Color& c) {
    return (c.red + c.green + c.blue) / 3;
}

// The open island at scale 2 as the panel hosts it, settled on the overview with one agent's pill, on its own clock.
struct OpenIsland {
    test::IslandRig rig;
    ui::ViewGraph graph;
    static constexpr ui::Size panel{720, 560};
    static constexpr double scale = 2;
    explicit OpenIsland(bool scalesThroughLayers) {
        rig.buildState();
        graph.graph().rebuildOnlyWhenInvalidated = true;
        graph.graph().scalesThroughLayers = scalesThroughLayers;
        graph.setClock([this] { return rig.loop.clock().monotonic(); });
        graph.setRoot([services = rig.viewServices()]() -> ui::View {
            return ui::View(IslandRootView(services))
                .frame(ui::FrameLimits{.maxWidth = ui::infinity, .maxHeight = ui::infinity});
        });
        AppState& s = *rig.state;
        AgentTask task;
        task.id = "agent_codex";
        task.name = "agent_codex";
        task.color = "#10A37F";
        s.tasks = std::vector<AgentTask>{task};
        s.focusId = std::string("agent_codex");
        s.mode = IslandMode::expanded;
        s.view = IslandView::overview;
        s.isPinned = true;
        for (int i = 0; i < 120; ++i) frame();  // the island opens and settles
    }
    ~OpenIsland() { OverviewServices::reset(); }
    // A frame, then the clock moves on by a display period.
    ui::Bitmap frame() {
        ui::Bitmap b = graph.render(panel, scale);
        rig.loop.advance(1.0 / 60);
        return b;
    }
    void openApproval(const std::string& command) {
        AppState& s = *rig.state;
        ApprovalInfo a;
        a.sessionId = "s1";
        a.tool = "Bash";
        a.command = command;
        a.pillId = "agent_codex";
        a.projectName = "proj";
        s.tasks.mutate([](std::vector<AgentTask>& ts) { ts[0].state = BotState::approval; });
        s.pendingApproval = a;
        s.view = IslandView::approval;
        rig.loop.runPending();
    }
};

// How far two pictures of one size are apart within a box (points) but for a part of it left out: the largest
// difference of a channel, the mean difference of a channel, and the share of pixels with a channel more than `far`
// levels apart.
struct Apart {
    int most = 0;
    double mean = 0, farShare = 0;
};
Apart apart(const ui::Bitmap& x, const ui::Bitmap& y, const ui::Rect& box, const ui::Rect& out, int far) {
    if (x.width != y.width || x.height != y.height) return {255, 255, 1};
    Apart d;
    const int x0 = std::max(0, int(box.x * x.scale)), x1 = std::min(x.width, int(std::ceil((box.x + box.width) * x.scale)));
    const int y0 = std::max(0, int(box.y * x.scale)), y1 = std::min(x.height, int(std::ceil((box.y + box.height) * x.scale)));
    double sum = 0;
    size_t farPixels = 0, pixels = 0;
    for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px) {
            if (out.contains({px / x.scale, py / x.scale})) continue;
            const size_t i = (size_t(py) * size_t(x.width) + size_t(px)) * 4;
            int pixelMost = 0;
            for (size_t k = 0; k < 4; ++k) {
                const int v = std::abs(int(x.rgba[i + k]) - int(y.rgba[i + k]));
                sum += v;
                pixelMost = std::max(pixelMost, v);
            }
            d.most = std::max(d.most, pixelMost);
            farPixels += pixelMost > far;
            ++pixels;
        }
    d.mean = pixels ? sum / double(4 * pixels) : 0;
    d.farShare = pixels ? double(farPixels) / double(pixels) : 0;
    return d;
}

}  // namespace

TEST(IslandPageEntry, AnApprovalCardFadesInShowingItsCommandFromItsFirstVisibleFrame) {
    OpenIsland island(true);
    island.openApproval("rm -rf build/ and more of a command");
    std::vector<ui::Bitmap> frames;
    for (int i = 0; i < 60; ++i) frames.push_back(island.frame());
    const ui::Size panel = OpenIsland::panel;
    ui::ViewGraph& g = island.graph;
    // Where the settled card shows its command and its Allow button (asked after the frames above: a walk that
    // gathers tags walks the hidden pages too).
    const std::vector<ui::TaggedFrame> tags = g.inspect(panel);
    const auto command = ui::frameOfTag(tags, "approval.command");
    const auto allow = ui::frameOfTag(tags, "approval.middle");
    ASSERT_TRUE(command && allow);
    ASSERT_GT(command->width, 150);

    // The page's opacity, read off the Allow button's light fill beside its label.
    const ui::Point fill{allow->x + allow->width * 0.15, allow->y + allow->height / 2};
    auto shown = [&](const ui::Bitmap& b) { return brightness(b.at(fill.x, fill.y)); };
    const double full = shown(frames.back());
    ASSERT_GT(full, 0.85);
    // The command's text past what the placeholder would cover, at the text's height: lit pixels there are the
    // command's own.
    auto commandLit = [&](const ui::Bitmap& b, double threshold) {
        int lit = 0;
        for (double x = command->x + 30; x < command->x + 140; x += 0.5)
            for (double y = command->y + 2; y < command->y + command->height - 2; y += 0.5)
                if (brightness(b.at(x, y)) > threshold) ++lit;
        return lit;
    };
    const int settled = commandLit(frames.back(), 0.5);
    ASSERT_GT(settled, 100);

    EXPECT_LT(shown(frames.front()), full * 0.3) << "the page shows at once instead of fading in";
    bool between = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const double o = shown(frames[i]) / full;
        between = between || (o > 0.3 && o < 0.8);
        // Wherever the card shows, its command is there at its own width (not the placeholder, nor springing out
        // from it elided).
        if (o > 0.1) EXPECT_GT(commandLit(frames[i], 0.5 * o), settled * 0.8) << "the command is not at its width";
    }
    EXPECT_TRUE(between) << "no frame of the fade in between";
}

// The page that comes grows from 97 % of its size to all of it as it fades in. Drawn at its own size into a layer
// that is drawn back scaled, each frame of the spring stays close to the same frame drawn at each scale it passes:
// they differ where the smoothing spreads an edge (glyphs above all), not in where anything lies.
TEST(IslandPageEntry, APageGrowsToItsSizeAsItFadesInCloseToDrawingEachScale) {
    // An approval card's 60 frames after it opens, then its page at rest, with where its page and Allow button lie.
    struct Opening {
        std::vector<ui::Bitmap> frames;
        ui::Bitmap settled;
        std::optional<ui::Rect> page, allow, who;
    };
    auto open = [](bool throughLayers) {
        OpenIsland island(throughLayers);
        island.openApproval("rm -rf build/ and more of a command");
        Opening o;
        for (int i = 0; i < 60; ++i) o.frames.push_back(island.frame());
        for (int i = 0; i < 30; ++i) o.settled = island.frame();
        const std::vector<ui::TaggedFrame> tags = island.graph.inspect(OpenIsland::panel);
        o.page = ui::frameOfTag(tags, "page.approval");
        o.allow = ui::frameOfTag(tags, "approval.middle");
        o.who = ui::frameOfTag(tags, "approval.who");
        return o;
    };
    const Opening layered = open(true), exact = open(false);
    ASSERT_TRUE(layered.page && layered.allow && layered.who);
    const ui::Rect page = *layered.page, allow = *layered.allow;
    ASSERT_EQ(layered.frames.size(), exact.frames.size());
    // The card's mascot, left out: its looks are not the same from one run to the next.
    const ui::Rect mascot{page.x + 16, page.y + 20, layered.who->x - 6 - (page.x + 16), page.height - 34};
    // At rest both draw the page itself.
    EXPECT_EQ(apart(layered.settled, exact.settled, page, mascot, 0).most, 0);

    // The page's opacity, from the Allow button's light fill; where its left edge lies on its middle row, in device
    // pixels to a fraction, from how much of a stretch across it is lit.
    const double y = allow.y + allow.height / 2;
    auto fillOf = [&](const ui::Bitmap& b) { return brightness(b.at(allow.x + allow.width * 0.15, y)); };
    auto leftEdge = [&](const ui::Bitmap& b) {
        const int row = int(y * b.scale), from = int((allow.x - 3) * b.scale), to = int((allow.x + 10) * b.scale);
        const double under = brightness(b.pixel(from, row)), lit = brightness(b.pixel(to, row));
        double covered = 0;
        for (int x = from; x < to; ++x) covered += std::clamp((brightness(b.pixel(x, row)) - under) / (lit - under), 0.0, 1.0);
        return to - covered;
    };
    const double full = fillOf(layered.settled), restingEdge = leftEdge(layered.settled);
    ASSERT_GT(full, 0.85);
    int growing = 0, drawnThroughLayer = 0;
    for (size_t i = 0; i < layered.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const ui::Bitmap& shown = layered.frames[i];
        // Held to the same frame drawn at each scale it passes. The largest seen: a mean of 0.87 levels, 0.73 % of the
        // page's pixels more than 48 levels apart (glyphs' and outlines' edges); a layer drawn a pixel off lies 1.5 to
        // 1.9 levels and 1.7 to 2.1 % off, one drawn unscaled up to 2.8 levels and 3 %.
        const Apart d = apart(shown, exact.frames[i], page, mascot, 48);
        EXPECT_LT(d.mean, 1.25);
        EXPECT_LT(d.farShare, 0.012);
        drawnThroughLayer += d.most > 0;
        // Half shown, the page is 98 to 99 % of its size about its centre: the button's edge a few pixels nearer to it.
        const double o = fillOf(shown) / full;
        if (o > 0.3 && o < 0.7) {
            ++growing;
            EXPECT_GT(leftEdge(shown) - restingEdge, 1.5) << "the page does not grow as it fades in";
        }
    }
    EXPECT_GT(growing, 0) << "no frame of the fade in between";
    EXPECT_GT(drawnThroughLayer, 0) << "the spring's frames are drawn at each scale";
}
