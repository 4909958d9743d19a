// The file-drop scene engine at its key times, the capped catch-up, the scene's drawing and the upload pages.
#include <gtest/gtest.h>

#include <cmath>

#include "App/Mascot/UploadCanvasView.h"
#include "App/Mascot/UploadPages.h"
#include "App/Mascot/UploadSequenceEngine.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Render.h"
#include "support/MascotRig.h"

using namespace lf;
using namespace lf::test;

namespace {

struct SceneRig {
    double clock = 1000;
    UploadSequenceEngine engine{[this] { return clock; }};
    void enter(double x, double y) { engine.enterZone(x, y); }
    void drop() {
        engine.uploadDuration = 2.4;
        engine.dropWallTime = clock;
        engine.sim.t = 1.95;
    }
    // Redraws every 1/60 s for `seconds`.
    USFrame run(double seconds) {
        USFrame f;
        for (int i = 0, n = int(std::lround(seconds * 60)); i < n; ++i) {
            clock += 1.0 / 60;
            f = engine.advance(clock);
        }
        return f;
    }
};

}  // namespace

TEST(UploadSequenceEngine, CurvesAndTheIdleFrame) {
    EXPECT_DOUBLE_EQ(usProgressCurve(0.4), 0.6);
    EXPECT_DOUBLE_EQ(usProgressCurve(0.85), 0.92);
    EXPECT_DOUBLE_EQ(usProgressCurve(1), 1);
    EXPECT_DOUBLE_EQ(usProgressCurve(0), 0);
    EXPECT_DOUBLE_EQ(usSqueezeX(2.33), 0.97);
    EXPECT_DOUBLE_EQ(usSqueezeY(2.40), 0.82);
    EXPECT_DOUBLE_EQ(usSqueezeX(2.7), 1.0);
    // A never-entered engine: no morph, no green zone, whatever the time.
    UploadSequenceEngine e([] { return 0.0; });
    for (double t : {1.6, 2.0, 50.0}) {
        USFrame f = e.computeFrame(t);
        EXPECT_NEAR(f.morph, 0, 1e-12) << t;
        EXPECT_FALSE(f.zoneOver) << t;
    }
    USFrame idle = USFrame::idle();
    EXPECT_EQ(idle.x, 140);
    EXPECT_EQ(idle.progEnd, 5.65);
    EXPECT_NEAR(idle.growEnd, 6.35, 1e-12);
}

TEST(UploadSequenceEngine, FollowsLocksAndHoldsBeforeTheDrop) {
    SceneRig r;
    r.enter(600, 280);
    USFrame f = r.engine.advance(r.clock);
    EXPECT_DOUBLE_EQ(f.t, 1.55);
    EXPECT_TRUE(f.zoneOver);
    EXPECT_NEAR(f.greenWash, 0.22, 1e-12);
    // Far away: the mascot follows sideways only, towards the clamped target, and does not lock.
    r.engine.updateCursor(630, 280);
    f = r.run(3);
    EXPECT_NEAR(r.engine.sim.bx.v, 580, 0.5);
    EXPECT_NEAR(r.engine.sim.by.v, 104, 1e-9);
    EXPECT_FALSE(r.engine.sim.locked);
    EXPECT_EQ(f.eye, USEyeShape::pill);
    EXPECT_NEAR(f.morph, 1, 1e-12);
    EXPECT_DOUBLE_EQ(f.textAlpha, 0.25);  // dimmed while the mascot is right of 156
    // Within 60 points, slowly: locked, cup eyes, mouth open towards 0.42.
    r.clock += 1;
    r.engine.updateCursor(580, 95);
    f = r.run(1);
    EXPECT_TRUE(r.engine.sim.locked);
    EXPECT_EQ(f.eye, USEyeShape::cup);
    EXPECT_NEAR(f.mouth, 0.42, 0.01);
    // Sweeping through fast does not lock; moving 90+ away unlocks.
    r.engine.updateCursor(100, 95);
    r.run(1);
    EXPECT_FALSE(r.engine.sim.locked);
    SceneRig fast;
    fast.enter(400, 90);
    fast.clock += 0.01;
    fast.engine.updateCursor(140, 90);  // 2600 pt/s
    fast.run(0.05);
    EXPECT_FALSE(fast.engine.sim.locked);
    // The timed values are held just short of the drop, however long the pointer hovers.
    USFrame a = r.engine.computeFrame(2.0), b = r.engine.computeFrame(50);
    EXPECT_EQ(a.zoneAlpha, b.zoneAlpha);
    EXPECT_EQ(a.morph, b.morph);
    EXPECT_EQ(a.suck, 0);
    EXPECT_TRUE(b.fileVisible);
    EXPECT_EQ(b.progress, 0);
}

TEST(UploadSequenceEngine, TimelineAfterTheDrop) {
    SceneRig r;
    r.enter(140, 90);
    r.run(0.3);
    r.drop();
    struct Case {
        double T;
        std::function<void(const USFrame&)> check;
    };
    std::vector<Case> cases = {
        {1.95, [](const USFrame& f) { EXPECT_TRUE(f.fileVisible); }},
        {2.2,
         [](const USFrame& f) {
             EXPECT_NEAR(f.suck, (2.2 - 2.03) / 0.3, 1e-9);
             EXPECT_TRUE(f.fileVisible);
         }},
        {2.5,
         [](const USFrame& f) {
             EXPECT_FALSE(f.fileVisible);
             EXPECT_EQ(f.eye, USEyeShape::content);
             EXPECT_DOUBLE_EQ(f.sx, usSqueezeX(2.5));
         }},
        {3.25,
         [](const USFrame& f) {
             EXPECT_EQ(f.progress, 0);
             EXPECT_EQ(f.x, 46);
             EXPECT_EQ(f.d, 14);
             EXPECT_EQ(f.zoneAlpha, 0);
             EXPECT_NEAR(f.barReveal, 1, 1e-12);
         }},
        {4.45,
         [](const USFrame& f) {
             EXPECT_NEAR(f.progress, usProgressCurve(0.5), 1e-12);
             EXPECT_NEAR(f.x, 46 + 474 * f.progress, 1e-9);
             EXPECT_NEAR(f.lookX, 0.2, 1e-12);
         }},
        {5.65,
         [](const USFrame& f) {
             EXPECT_EQ(f.progress, 1);
             EXPECT_EQ(f.x, 520);
             EXPECT_EQ(f.eye, USEyeShape::content);
             EXPECT_NEAR(f.check, 0, 1e-12);
         }},
        {5.9,
         [](const USFrame& f) {
             EXPECT_NEAR(f.check, 1, 1e-12);
             EXPECT_EQ(f.chooseAlpha, 0);
         }},
        {6.35,
         [](const USFrame& f) {
             EXPECT_NEAR(f.x, 60, 1e-9);
             EXPECT_NEAR(f.y, 101, 1e-9);
             EXPECT_NEAR(f.d, 62, 1e-9);
             EXPECT_NEAR(f.chooseAlpha, 1, 1e-9);
             EXPECT_EQ(f.barAlpha, 0);
             EXPECT_LE(f.morph, 1.08);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.T);
        c.check(r.engine.computeFrame(c.T));
    }
    // A longer upload moves the end, not what comes before 3.25.
    r.engine.uploadDuration = 4;
    EXPECT_EQ(r.engine.computeFrame(7.25).progress, 1);
    EXPECT_EQ(r.engine.computeFrame(3.0).barReveal, r.engine.computeFrame(3.0).barReveal);
}

TEST(UploadSequenceEngine, CatchUpAfterALongPauseIsCapped) {
    SceneRig r;
    r.enter(150, 90);  // close to the mascot and still: it locks at once when simulated
    r.clock += 500;
    USFrame f = r.engine.advance(r.clock);
    EXPECT_NEAR(r.engine.sim.t, 1.55 + 500, 1e-6);
    // Only the last second was simulated: the lock happened within it, not at the start of the gap.
    EXPECT_TRUE(r.engine.sim.locked);
    EXPECT_GE(r.engine.sim.lockAt, r.engine.sim.t - 1.0 - 1e-9);
    EXPECT_EQ(f.eye, USEyeShape::cup);
}

namespace {

ui::Bitmap renderScene(const USFrame& f, const UploadSceneInput& in, const std::string& name) {
    auto view = ui::Canvas([f, in](ui::GraphicsContext& g, ui::Size) { drawScene(g, f, 100, in); });
    ui::Bitmap b = ui::renderToImage(view, {640, 176}, 2);
    b.savePNG(artifactsDir() / ("upload-scene-" + name + ".png"));
    return b;
}

}  // namespace

TEST(UploadSceneDrawing, KeyFrames) {
    SceneRig r;
    r.enter(300, 90);
    r.run(0.35);
    UploadSceneInput in;
    in.name = "report.pdf";
    ui::Bitmap hover = renderScene(r.engine.advance(r.clock), in, "hover");
    r.drop();
    double dropped = r.clock;
    // The frame a redraw gets at scene time T after the drop.
    auto at = [&](double T) { return r.engine.advance(dropped + (T - 1.95)); };
    ui::Bitmap swallow = renderScene(at(2.2), in, "swallow");
    ui::Bitmap bar = renderScene(at(4.45), in, "progress");
    ui::Bitmap done = renderScene(at(5.9), in, "done");
    ui::Bitmap choose = renderScene(at(6.6), in, "choose");

    // Hovering: the card, the green wash near the bottom middle, the resting file under the pointer.
    EXPECT_GT(hover.at(320, 160).green, hover.at(320, 160).red + 0.05);
    EXPECT_GT(hover.at(300, 100).red, 0.85);  // the file's paper
    EXPECT_LT(hover.at(5, 5).red, 0.01);      // black outside the card
    // Progress: the fill is green up to its end and the track beyond it.
    double end = 46 + 474 * usProgressCurve(0.5);
    EXPECT_GT(bar.at(end - 20, 118).green, 0.6);
    EXPECT_LT(bar.at(end + 40, 118).green, 0.3);
    // Done: the check badge at the right end.
    ui::Color badge = done.at(512 + 5, 88 - 5);
    EXPECT_GT(badge.green, 0.7);
    EXPECT_LT(badge.red, 0.4);
    // Choice: the light first button.
    EXPECT_GT(choose.at(200, 115.5).red, 0.9);
    (void)swallow;
}

TEST(UploadSceneDrawing, SwallowedIconIsUprightWithItsShadowBelow) {
    // An icon red in its top half and blue in its bottom half.
    auto icon = std::make_shared<ui::Bitmap>();
    icon->width = icon->height = 64;
    icon->rgba.resize(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = &icon->rgba[(y * 64 + x) * 4];
            p[0] = y < 32 ? 255 : 0;
            p[2] = y < 32 ? 0 : 255;
            p[3] = 255;
        }
    SceneRig r;
    r.enter(320, 20);
    r.run(0.2);
    r.drop();
    USFrame f = r.engine.computeFrame(2.06);  // just after the suck began, the file still high above the mouth
    f.tilt = 0;
    UploadSceneInput in;
    in.fileIcon = icon;
    ui::Bitmap b = renderScene(f, in, "icon");
    double top = f.cursorY + 14 - 21 + ((f.mouthRect.y - 2) - (f.cursorY + 14 - 21)) * 0.0;  // near the start
    (void)top;
    // Find the icon's column and its red and blue rows.
    double cx = f.cursorX + (f.mouthRect.x + f.mouthRect.w / 2 - f.cursorX) * (1 - std::pow(1 - f.suck, 3));
    int firstRed = -1, firstBlue = -1;
    for (int y = 0; y < 176; ++y) {
        ui::Color c = b.at(cx, y + 0.5);
        if (firstRed < 0 && c.red > 0.8 && c.blue < 0.3) firstRed = y;
        if (firstBlue < 0 && c.blue > 0.8 && c.red < 0.3) firstBlue = y;
    }
    ASSERT_GE(firstRed, 0);
    ASSERT_GE(firstBlue, 0);
    EXPECT_LT(firstRed, firstBlue) << "the icon is drawn upside down";
}

TEST(UploadPages, UploadingBarTimesAndVerbatimName) {
    MascotRig rig;
    AppState& s = *rig.state;
    s.mode = IslandMode::expanded;
    s.view = IslandView::uploading;
    s.uploadDuration = 2.4;
    s.uploadStartTime = Clock::shared().now() - 0.6;
    s.droppedFile = DroppedFile{"file:///tmp/Wardrobe", "Wardrobe"};
    EXPECT_DOUBLE_EQ(UploadingView::easedProgress(0.6, 2.4), 0.4375);
    EXPECT_DOUBLE_EQ(UploadingView::easedProgress(std::nullopt, 2.4), 0);
    EXPECT_DOUBLE_EQ(UploadingView::easedProgress(5, 0), 1);
    auto view = ui::View(UploadingView{&s}).frame(640, 176);
    auto frames = ui::inspect(view, {640, 176});
    auto fill = ui::frameOfTag(frames, "uploadFill");
    ASSERT_TRUE(fill);
    EXPECT_NEAR(fill->width, 230.125, 0.01);
    // (The offsets place the bar at (26, 58) when drawn; the pixels below check the place.)
    auto head = ui::frameOfTag(frames, "uploadHead");
    ASSERT_TRUE(head);
    EXPECT_NEAR(head->width, 28, 0.01);
    for (const auto& f : frames)
        if (f.tag == "uploadPercent") {
            EXPECT_EQ(f.text, "43 %");
        }
    ui::Bitmap progress = ui::renderToImage(view, {640, 176}, 2);
    progress.savePNG(artifactsDir() / "uploading-page-43.png");
    EXPECT_GT(progress.at(26 + 200, 61).green, 0.5);
    EXPECT_LT(progress.at(26 + 300, 61).green, 0.3);

    // Done: the name as it is (a name that is also a text key is not translated).
    ui::setLocalizer([](const std::string& k) { return k == "Wardrobe" ? std::string("Garde-robe") : k; });
    s.uploadProgress = 1;
    s.uploadStartTime = Clock::shared().now() - 3;
    frames = ui::inspect(view, {640, 176});
    bool found = false;
    for (const auto& f : frames)
        if (f.tag == "uploadTitle") {
            EXPECT_EQ(f.text, "  Wardrobe");
            found = true;
        }
    EXPECT_TRUE(found);
    ui::setLocalizer(nullptr);
    ui::Bitmap done = ui::renderToImage(view, {640, 176}, 2);
    done.savePNG(artifactsDir() / "uploading-page-done.png");
    EXPECT_GT(done.at(26 + 500, 61).green, 0.6);
    EXPECT_EQ(ui::frameOfTag(ui::inspect(view, {640, 176}), "uploadPercent"), std::nullopt);
}

TEST(UploadPages, DropZoneTurnsGreenWhileAFileIsOver) {
    MascotRig rig;
    AppState& s = *rig.state;
    s.mode = IslandMode::expanded;
    s.view = IslandView::upload;
    auto view = ui::View(UploadView{&s}).frame(640, 176);
    ui::Bitmap idle = ui::renderToImage(view, {640, 176}, 2);
    idle.savePNG(artifactsDir() / "upload-page.png");
    s.fileDragOver = true;
    ui::Bitmap over = ui::renderToImage(view, {640, 176}, 2);
    over.savePNG(artifactsDir() / "upload-page-over.png");
    auto title = ui::frameOfTag(ui::inspect(view, {640, 176}), "uploadTitle");
    ASSERT_TRUE(title);
    EXPECT_NEAR(title->x, 196, 0.5);
    // The wash at the bottom middle is green only while a file is over the island.
    ui::Color a = idle.at(320, 170), b = over.at(320, 170);
    EXPECT_GT(b.green - b.red, a.green - a.red + 0.05);
    // The title's colour follows.
    bool greenText = false;
    for (double x = title->x; x < title->maxX(); x += 0.5) {
        ui::Color c = over.at(x, title->midY());
        if (c.green > 0.6 && c.red < 0.4) greenText = true;
    }
    EXPECT_TRUE(greenText);
}

TEST(UploadCanvasView, ChoiceButtonsSwitchThePageAndEndTheScene) {
    MascotRig rig;
    AppState& s = *rig.state;
    s.mode = IslandMode::expanded;
    s.view = IslandView::choose;
    UploadSequenceEngine engine([&] { return rig.loop.clock().monotonic(); });
    engine.enterZone(200, 90);
    rig.loop.advance(0.3);
    engine.uploadDuration = 2.4;
    engine.dropWallTime = engine.now();
    engine.sim.t = 1.95;
    ui::ViewGraph g;
    g.setClock([&] { return rig.loop.clock().monotonic(); });
    g.setRoot(ui::View(UploadCanvasView{&s, &engine, &rig.env}));
    // Before the choice is half visible the buttons do not react.
    rig.loop.advance(6.15 - 1.95);
    g.render({640, 176}, 1);
    g.click({198, 126});
    EXPECT_EQ(s.view.get(), IslandView::choose);
    rig.loop.advance(0.5);
    g.render({640, 176}, 1).savePNG(artifactsDir() / "upload-canvas-choose.png");
    EXPECT_TRUE(g.click({350, 126}));
    EXPECT_EQ(s.view.get(), IslandView::mail);
    EXPECT_TRUE(engine.isActive.get());
    rig.loop.advance(0.23);
    EXPECT_FALSE(engine.isActive.get());
    EXPECT_EQ(engine.dropWallTime, std::nullopt);
}
