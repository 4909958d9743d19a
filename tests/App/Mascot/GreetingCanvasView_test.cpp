// The launch greeting: poses at the scripted times, the exit, the particle table, completion announced exactly
// once, and renders of its frames.
#include "App/Mascot/GreetingCanvasView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "App/State/IslandNotifications.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Render.h"
#include "support/MascotRig.h"

using namespace lf;
using namespace lf::test;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const IslandRestingLayout kLayout{345, 32};

struct GreetRig : MascotRig {
    int completions = 0;
    Subscription watch =
        center.addObserver(IslandNotification::greetComplete, [this](const std::any&) { ++completions; });
};

}  // namespace

TEST(GreetPose, ScriptedSampleTimes) {
    GreetPose p0 = greetPose(0, kLayout);
    EXPECT_EQ(p0.size, 0);
    EXPECT_EQ(p0.y, 16);
    EXPECT_EQ(p0.spread, 185);
    EXPECT_EQ(p0.backdrop, 0);

    GreetPose p6 = greetPose(0.6, kLayout);
    EXPECT_NEAR(p6.size, 58, 1e-9);
    EXPECT_NEAR(p6.y, 96.96, 1e-9);
    EXPECT_EQ(p6.expression, 1);
    EXPECT_NEAR(p6.scaleX, 1.14, 1e-9);

    GreetPose p20 = greetPose(2.0, kLayout);
    EXPECT_NEAR(p20.eyeOpen, 1 - 0.94 * std::sin(M_PI * 0.05 / 0.12), 1e-9);
    EXPECT_NEAR(p20.eyeOpen, 0.092, 0.001);
    EXPECT_GE(p20.waveTime, 0);
    EXPECT_NEAR(p20.gazeX, 0.55, 1e-12);

    GreetPose p25 = greetPose(2.5, kLayout);
    EXPECT_EQ(p25.expression, 2);
    EXPECT_EQ(p25.gazeX, -0.3);
    EXPECT_EQ(p25.gazeY, 0.6);

    // From 4.15 s the picture is still; pose() holds 14.6 s for any later time.
    GreetPose fin = greetPose(4.15, kLayout);
    EXPECT_NEAR(fin.size, 58, 1e-9);
    EXPECT_EQ(fin.x, 320);
    EXPECT_EQ(fin.y, 90);
    EXPECT_NEAR(fin.tint, 0.6, 1e-12);
    EXPECT_EQ(fin.glowShift, 1);
    EXPECT_NEAR(fin.bubble, 1, 1e-12);
    EXPECT_EQ(fin.leftHand, 0);
    for (double t : {5.0, 14.6, 20.0}) {
        GreetPose p = pose(t, kInf, kLayout);
        EXPECT_EQ(p.x, fin.x) << t;
        EXPECT_EQ(p.y, fin.y) << t;
        EXPECT_EQ(p.size, fin.size) << t;
        EXPECT_EQ(p.gazeX, fin.gazeX) << t;
        EXPECT_EQ(p.spread, 640) << t;
    }
}

TEST(GreetPose, ExitIntoTheRestingIsland) {
    GreetPose a = pose(5.34, 5, kLayout);
    EXPECT_NEAR(a.size, 17, 1e-9);
    EXPECT_NEAR(a.x, 187.5, 1e-9);
    EXPECT_NEAR(a.y, 16, 1e-9);
    EXPECT_EQ(a.backdrop, 0);
    EXPECT_NEAR(a.minis, 1.0993, 0.001);  // overshooting
    EXPECT_EQ(a.expression, 0);
    GreetPose b = pose(5.42, 5, kLayout);
    EXPECT_NEAR(b.minis, 1, 1e-9);
    EXPECT_NEAR(pose(5.1, 5, kLayout).backdrop, 1 - 0.1 / 0.18, 1e-9);
    // A notch 4 points high leaves nothing at rest.
    GreetPose tiny = pose(6, 5, {164, 4});
    EXPECT_EQ(tiny.size, 0);
}

TEST(GreetParticles, FixedSequence) {
    const auto& parts = greeting::greetParticles();
    ASSERT_EQ(parts.warps.size(), 70u);
    ASSERT_EQ(parts.ring.size(), 90u);
    EXPECT_NEAR(parts.warps[0].xNorm, 0.597056, 1e-6);
    EXPECT_NEAR(parts.warps[0].speed, 489.779, 1e-3);
    EXPECT_NEAR(parts.warps[0].len, 11.3068, 1e-4);
    EXPECT_NEAR(parts.warps[0].thick, 1.34599, 1e-5);
    EXPECT_NEAR(parts.warps[0].alpha, 0.796032, 1e-6);
    EXPECT_NEAR(parts.warps[0].t0, 0.0359476, 1e-7);
    EXPECT_NEAR(parts.ring[0].a, 4.36593, 1e-5);
    EXPECT_NEAR(parts.ring[0].j, 0.108179, 1e-6);
    EXPECT_NEAR(parts.ring[0].s, 1.44493, 1e-5);
    EXPECT_NEAR(parts.ring[0].al, 0.875288, 1e-6);
}

TEST(GreetingController, CompletesExactlyOnce) {
    {
        // Played out: the frame check at 4.6 s and the fallback at 4.65 s give one announcement.
        GreetRig rig;
        GreetingController c(rig.env);
        c.appear();
        EXPECT_EQ(rig.soundCount("greeting"), 1);
        for (double t = 0; t < 6; t += 1.0 / 60) {
            rig.loop.advance(1.0 / 60);
            c.frame(c.now() - c.startDate());
        }
        EXPECT_EQ(rig.completions, 1);
    }
    {
        // No frames drawn: the fallback work item completes it at 4.65 s.
        GreetRig rig;
        GreetingController c(rig.env);
        c.appear();
        rig.loop.advance(4.64);
        EXPECT_EQ(rig.completions, 0);
        rig.loop.advance(0.02);
        EXPECT_EQ(rig.completions, 1);
        rig.center.post(IslandNotification::greetingInterrupt);
        EXPECT_EQ(rig.completions, 1);
    }
    {
        // Cut short at 3 s: the greeting is over at the cut and says so once; nothing later repeats it.
        GreetRig rig;
        GreetingController c(rig.env);
        c.appear();
        rig.loop.advance(3);
        c.frame(3);
        rig.center.post(IslandNotification::greetingInterrupt);
        EXPECT_EQ(rig.completions, 1);
        EXPECT_NEAR(c.tc(), 3, 1e-9);
        EXPECT_EQ(rig.soundCount("fade:greeting"), 1);
        for (int i = 0; i < 300; ++i) {
            rig.loop.advance(1.0 / 60);
            c.frame(c.now() - c.startDate());
        }
        rig.center.post(IslandNotification::greetingHover);  // a cut before 4.9 s stays cut
        EXPECT_NEAR(c.tc(), 3, 1e-9);
        rig.center.post(IslandNotification::greetingInterrupt);  // a later interrupt keeps the earlier cut
        EXPECT_NEAR(c.tc(), 3, 1e-9);
        EXPECT_EQ(rig.completions, 1);
    }
    {
        // Cut at 5.2 s, then a hover: back to the full final picture.
        GreetRig rig;
        GreetingController c(rig.env);
        c.appear();
        rig.loop.advance(5.2);
        rig.center.post(IslandNotification::greetingInterrupt);
        EXPECT_NEAR(c.tc(), 5.2, 1e-9);
        rig.center.post(IslandNotification::greetingHover);
        EXPECT_TRUE(std::isinf(c.tc()));
        EXPECT_EQ(rig.completions, 1);
    }
}

TEST(GreetingDrawing, RendersTheScriptedFrames) {
    struct Shot {
        const char* name;
        double t, tc;
    };
    std::vector<Shot> shots = {{"0.3", 0.3, kInf}, {"1.0", 1.0, kInf}, {"2.0", 2.0, kInf},
                               {"3.2", 3.2, kInf}, {"4.5", 4.5, kInf}, {"exit", 5.6, 5.0}};
    std::vector<ui::Bitmap> bitmaps;
    for (const auto& s : shots) {
        auto view = ui::Canvas([s](ui::GraphicsContext& g, ui::Size) { drawGreeting(g, s.t, s.tc, kLayout); });
        auto bg = ui::ZStack({ui::View(ui::Color::hex("#000000")), view});
        bitmaps.push_back(ui::renderToImage(bg, {640, 150}, 2));
        bitmaps.back().savePNG(artifactsDir() / (std::string("greeting-") + s.name + ".png"));
    }
    // 0.3 s: the card at 44 % over black; streaks fall inside it.
    ui::Color card = bitmaps[0].at(20, 130);
    EXPECT_NEAR(card.red, 0.44 * 0x14 / 255.0, 0.02);
    // 1.0 s: the peach halo beside the mascot, the body light grey.
    ui::Color body = bitmaps[1].at(320, 90);
    EXPECT_GT(body.red, 0.85);
    ui::Color halo = bitmaps[1].at(320 + 50, 90);
    EXPECT_GT(halo.red, halo.blue);
    // 4.5 s: blue light over the lower body, blue halo, the dots bubble up left of the body.
    ui::Color lower = bitmaps[4].at(320, 90 + 25);
    EXPECT_GT(lower.blue, lower.red + 0.05);
    ui::Color bubble = bitmaps[4].at(320 - 0.78 * 1.34 * 29, 90 - 0.72 * 29 + 0.5 * 0.3 * 29);
    EXPECT_GT(bubble.blue, 0.8);
    EXPECT_LT(bubble.red, 0.4);
    // Exit: the card is gone, the minis sit 40 points inside the right end of the compact island.
    double cx = 345 / 2.0 + 280, cy = 16;
    ui::Color red = bitmaps[5].at(cx - 6, cy - 6);
    ui::Color blue = bitmaps[5].at(cx + 6, cy - 6);
    EXPECT_GT(red.red, 0.8);
    EXPECT_GT(blue.blue, 0.8);
    EXPECT_LT(bitmaps[5].at(20, 130).red, 0.02);
    // The small mascot at the left end.
    EXPECT_GT(bitmaps[5].at(320 - 345 / 2.0 + 40, 16).red, 0.8);
}

TEST(GreetingCanvasView, PlaysAndAnnouncesItsEndFromTheFrames) {
    GreetRig rig;
    ui::ViewGraph g;
    g.setClock([&] { return rig.loop.clock().monotonic(); });
    g.setRoot(ui::View(GreetingCanvasView{rig.state.get(), &rig.env}));
    g.render({640, 150}, 1);
    EXPECT_EQ(rig.soundCount("greeting"), 1);
    rig.loop.advance(2);
    ui::Bitmap mid = g.render({640, 150}, 1);
    EXPECT_GT(mid.at(300, 88).red, 0.8);  // the mascot mid-greeting, left of the centre
    EXPECT_EQ(rig.completions, 0);
    // The first frame at 4.6 s or later completes it, before the fallback at 4.65 s, which then stays quiet.
    rig.loop.advance(2.61);
    g.render({640, 150}, 1);
    EXPECT_EQ(rig.completions, 1);
    rig.loop.advance(1);
    g.render({640, 150}, 1);
    EXPECT_EQ(rig.completions, 1);
}

// The played-out greeting and a finished exit are still pictures: the view asks for no frames while they show, still
// says it is over at 4.6 s, and shows the same pixels as a frame drawn at any later time.
TEST(GreetingCanvasView, AStillPictureAsksForNoFrames) {
    GreetRig rig;
    ui::ViewGraph g;
    g.setClock([&] { return rig.loop.clock().monotonic(); });
    g.setRebuildOnlyWhenInvalidated(true);
    g.setRoot(ui::View(GreetingCanvasView{rig.state.get(), &rig.env}));
    const ui::Size size{640, 150};
    g.draw(size, 1);
    const double start = rig.loop.clock().monotonic();
    // A display at 60 Hz: a frame whenever the graph wants one. Frames drawn from `from` to `to` (seconds of the
    // greeting).
    auto play = [&](double from, double to) {
        int frames = 0;
        for (double t = from; t < to - 1e-9; t += 1.0 / 60) {
            rig.loop.advance(1.0 / 60);
            if (g.needsFrame()) {
                g.draw(size, 1);
                ++frames;
            }
        }
        return frames;
    };
    const IslandRestingLayout layout{rig.state->notchWidth + 160, rig.state->notchHeight};
    auto still = [&](double t, double tc) {
        auto view = ui::Canvas([t, tc, layout](ui::GraphicsContext& c, ui::Size) { drawGreeting(c, t, tc, layout); });
        ui::ViewGraph fresh;
        fresh.setRoot(view);
        return fresh.render(size, 1).rgba;
    };
    EXPECT_GE(play(0, 4.1), 240);  // every frame while it plays
    const int settling = play(4.1, 4.3);
    EXPECT_LE(settling, 4);
    EXPECT_FALSE(g.needsFrame());
    EXPECT_EQ(rig.completions, 0);
    rig.loop.advance(4.61 - (rig.loop.clock().monotonic() - start));
    EXPECT_EQ(rig.completions, 1);  // at 4.6 s, without a frame, before the fallback
    EXPECT_EQ(play(4.61, 6), 0);
    EXPECT_EQ(g.snapshot().rgba, still(20, kInf));

    // Cut at 6 s: the exit plays at every frame, then rests on its last picture.
    rig.center.post(IslandNotification::greetingInterrupt);
    const double tc = rig.loop.clock().monotonic() - start;
    EXPECT_GE(play(6, 6.4), 20);
    EXPECT_LE(play(6.4, 6.6), 4);
    EXPECT_EQ(play(6.6, 8), 0);
    EXPECT_EQ(g.snapshot().rgba, still(tc + 5, tc));
    // A hover brings the final picture back: one frame shows it, then none.
    rig.center.post(IslandNotification::greetingHover);
    EXPECT_EQ(play(8, 8.2), 1);
    EXPECT_EQ(play(8.2, 9), 0);
    EXPECT_EQ(g.snapshot().rgba, still(20, kInf));
    EXPECT_EQ(rig.soundCount("greeting"), 1);
    EXPECT_EQ(rig.completions, 1);
}
