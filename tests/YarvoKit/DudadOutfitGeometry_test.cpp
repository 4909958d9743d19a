/*
 * Pins the numbers behind the drawn head and its outfits: how model points land on the screen,
 * which half of a ring is visible, where the eyes sit, the body outlines, and how an outfit fades,
 * pops and rolls. Most tests build a head with head() or call an outline function, then compare
 * the result with closed-form values. Outlines are first reduced to their segment ends by
 * pathPoints, so a given index stands for a known angle. The fuzzy band is instead rendered to a
 * bitmap and probed by pixel. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Render.h"
#include "YarvoKit/BotEngine.h"
#include "YarvoKit/DudadOutfitDrawing.h"

using namespace lf;

namespace {

// With the default R of 30 the half axes are rx = 34.2 and ry = 26.4. The fixed -0.3 is an angle
// that the projection adds to the pitch, so even a head at rest is tilted and the expected values
// below contain cos(-0.3).
DudadH head(double R = 30, double yaw = 0, double pitch = 0, double roll = 0) {
    return DudadH{R, 1.14 * R, 0.88 * R, yaw, pitch, -0.3, 0, 0, roll};
}

// The points a path passes through (the ends of its segments), in order.
std::vector<ui::Point> pathPoints(const ui::Path& p) {
    std::vector<ui::Point> out;
    for (const auto& e : p.elements()) {
        // A curve stores its control points before its end, so the end is p[1] for a quad and p[2]
        // for a cubic. A close adds no point, which is why the counts below include a repeated
        // start only where the outline itself draws one.
        switch (e.op) {
            case ui::Path::Op::move:
            case ui::Path::Op::line:
                out.push_back(e.p[0]);
                break;
            case ui::Path::Op::quad:
                out.push_back(e.p[1]);
                break;
            case ui::Path::Op::cubic:
                out.push_back(e.p[2]);
                break;
            case ui::Path::Op::close:
                break;
        }
    }
    return out;
}

// A failure is reported at the lines in here, so the label is what tells the calling checks apart.
void expectPoint(ui::Point p, double x, double y, const std::string& what, double tol = 1e-9) {
    EXPECT_NEAR(p.x, x, tol) << what;
    EXPECT_NEAR(p.y, y, tol) << what;
}

}  // namespace

TEST(DudadHeadModel, RingRadiusAndProjection) {
    EXPECT_DOUBLE_EQ(headRingRadius(0), 1);
    EXPECT_DOUBLE_EQ(headRingRadius(1), 0);
    EXPECT_DOUBLE_EQ(headRingRadius(-1.5), 0);  // |y| clamped to 1
    // The values fit the superellipse (1 - |y|^2.7)^(1/2.7): at y = 0.46 it gives about 0.9526,
    // and 0.9526 * 1.06 is about 1.00976.
    EXPECT_NEAR(headRingRadius(0.46) * 1.06, 1.0097606213344716, 1e-12);
    EXPECT_NEAR(headRingRadius(0.74) * 0.770323772893927, 0.62, 1e-12);

    DudadH H = head();
    P3 top = mProj(H, 0, 1, 0);
    EXPECT_NEAR(top.x, 0, 1e-12);
    // Model y points up but screen y points down, so the top of the head comes out negative. Its
    // depth is sin(0.3), about 0.296, where a larger z is nearer the viewer.
    EXPECT_NEAR(top.y, -std::cos(-0.3) * H.ry, 1e-12);
    EXPECT_NEAR(top.y / H.ry, -0.955, 0.001);
    EXPECT_NEAR(top.z, 0.296, 0.001);
    EXPECT_NEAR(mProj(H, 0, 0, 1).z, std::cos(-0.3), 1e-12);
    // Only 40 % of the pitch reaches the model; the roll adds in full in mProjRoll only.
    DudadH nod = head(30, 0, 0.5, 0.7);
    EXPECT_NEAR(mProj(nod, 0, 0, 1).z, std::cos(0.2 - 0.3), 1e-12);
    // Pitch 0.5 contributes 0.4 * 0.5 = 0.2, so the angle is 0.2 - 0.3 = -0.1 without the roll and
    // 0.6 with it.
    EXPECT_NEAR(mProjRoll(nod, 0, 0, 1).z, std::cos(0.2 - 0.3 + 0.7), 1e-12);
    // A turn to the right brings the right side of the head to the front.
    DudadH turned = head(30, M_PI / 2);
    EXPECT_NEAR(mProj(turned, 1, 0, 0).x, 0, 1e-9);
    EXPECT_NEAR(mProj(turned, 0, 0, 1).x, turned.rx, 1e-9);
}

TEST(DudadHeadModel, FrontArcsAndSilhouettes) {
    // At rest every ring's visible half runs from sample 30 (left) through 60 (front) to 90 (right).
    DudadH H = head();
    for (double y : {-0.66, 0.0, 0.52, 0.9}) {
        auto arc = mFrontArc(H, y, 1.05);
        // Samples 30 to 90 inclusive make 61 points, with the front one in the middle at index 30.
        // The check must stop the test on failure because the lines below index into the arc.
        ASSERT_EQ(arc.size(), 61u) << y;
        double r = headRingRadius(y) * 1.05;
        EXPECT_NEAR(arc.front().x, -r * H.rx, 1e-9) << y;
        EXPECT_NEAR(arc.back().x, r * H.rx, 1e-9) << y;
        EXPECT_NEAR(arc[30].x, 0, 1e-9) << y;
        EXPECT_GT(arc[30].z, 0) << y;
        for (size_t i = 1; i < arc.size(); ++i) EXPECT_GT(arc[i].x, arc[i - 1].x) << y;
    }

    // Degenerate rings.
    EXPECT_TRUE(frontSilhouetteArc({}).empty());
    EXPECT_EQ(frontSilhouetteArc({{1, 2, 3}}).size(), 1u);
    auto line = frontSilhouetteArc({{5, 0, 1}, {5, 1, 2}, {5, 2, 3}});
    // With equal x everywhere, the leftmost and the rightmost point are the same one, so the run
    // between them collapses to a single point.
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].y, 0);  // the first of the equal points

    // The run with the larger mean depth wins, on a tie the forward one; both run left to right.
    std::vector<P3> ring = {{0, 0, 0}, {1, 0, -1}, {2, 0, 0}, {1, 1, 1}};
    auto front = frontSilhouetteArc(ring);
    // The ends are x = 0 and x = 2. Going forward passes z = -1 (mean -1/3), going the other way
    // passes z = 1 (mean 1/3), so the second run wins and is turned round to run left to right.
    ASSERT_EQ(front.size(), 3u);
    EXPECT_EQ(front[1].z, 1);
    EXPECT_EQ(front.front().x, 0);
    EXPECT_EQ(front.back().x, 2);
    std::vector<P3> tie = {{0, 0, 0}, {1, 7, 0.5}, {2, 0, 0}, {1, 9, 0.5}};
    auto forward = frontSilhouetteArc(tie);
    ASSERT_EQ(forward.size(), 3u);
    EXPECT_EQ(forward[1].y, 7);

    // A ring seen from below during a roll: the facing run is still the deeper one.
    DudadH rolled = head(30, 0, 0, M_PI);
    auto arc = mFrontArcRoll(rolled, 0.5, 1);
    double mean = 0;
    for (const auto& p : arc) mean += p.z;
    EXPECT_GT(mean / double(arc.size()), 0);

    // The cap clip: first and last points widened by rx, the top at extraTop * ry above the centre.
    auto capArc = mFrontArc(H, 0.58, 1.035);
    auto cap = pathPoints(mCapClip(H, 0.58, 1.035, 3));
    // The four extra points are the widened start and end plus the two top corners, here at y = -3
    // * 26.4 = -79.2.
    ASSERT_EQ(cap.size(), capArc.size() + 4);
    expectPoint(cap.front(), capArc.front().x - H.rx, capArc.front().y, "cap start");
    expectPoint(cap[cap.size() - 2], 2 * H.rx, -3 * H.ry, "cap top right");
    expectPoint(cap.back(), -2 * H.rx, -3 * H.ry, "cap top left");
}

TEST(DudadHeadModel, EyeFramesAndTheOutfitOutline) {
    auto rest = mEyeFrames(head());
    EXPECT_EQ(rest[0].sd, -1);
    EXPECT_EQ(rest[1].sd, 1);
    for (const auto& e : rest) {
        EXPECT_NEAR(e.x / (1.14 * 30), 0.359 * e.sd, 0.001);
        EXPECT_NEAR(e.y / (0.88 * 30), 0.120, 0.001);
        EXPECT_NEAR(e.fx, 0.932, 0.001);
        EXPECT_NEAR(e.fy, 0.993, 0.001);
        EXPECT_TRUE(e.visible);
        EXPECT_DOUBLE_EQ(e.w, 7.5);
        EXPECT_DOUBLE_EQ(e.h, 8.1);
    }
    auto turned = mEyeFrames(head(30, 1.6));
    EXPECT_TRUE(turned[0].visible);
    // At rest the eyes sit about 21 degrees off centre. A yaw of 1.6 is about 92 degrees, so the
    // left eye moves to about 71 degrees, whose cosine is near 0.334, while the right one passes
    // to 113 degrees and is hidden. Its width factor then stays at the lower limit of 0.18 instead
    // of going negative.
    EXPECT_NEAR(turned[0].fx, 0.334, 0.001);
    EXPECT_FALSE(turned[1].visible);
    EXPECT_EQ(turned[1].fx, 0.18);

    auto pts = pathPoints(dudadOutfitPath(34.2, 26.4));
    // 96 equal steps plus the repeated start, so a quarter turn is 24 points. Screen y points
    // down, so the order is right, bottom, left, top.
    ASSERT_EQ(pts.size(), 97u);
    EXPECT_EQ(dudadOutfitPath(34.2, 26.4).elements().back().op, ui::Path::Op::close);
    expectPoint(pts[0], 34.2, 0, "start");
    expectPoint(pts[24], 0, 26.4, "bottom", 1e-6);
    expectPoint(pts[48], -34.2, 0, "left", 1e-6);
    expectPoint(pts[72], 0, -26.4, "top", 1e-6);
    // The absolute values are needed: pow of a negative number with the exponent 2.7 is NaN.
    for (const auto& p : pts)
        EXPECT_NEAR(std::pow(std::abs(p.x / 34.2), 2.7) + std::pow(std::abs(p.y / 26.4), 2.7), 1, 1e-9);
}

TEST(DudadHeadModel, FuzzyBandBallsFollowTheArcLength) {
    // Points 20 apart on a horizontal line at y = 30. The stroke (width 10) ends at y = 25; a ball, centred 3.2
    // above the line with a radius of at least 2.2, reaches above it only where one is placed.
    auto drawBand = [](int count) {
        std::vector<P3> arc;
        for (int i = 0; i < count; ++i) arc.push_back({10.0 + 20 * i, 30, 1});
        auto view = ui::Canvas([arc](ui::GraphicsContext& ctx, ui::Size) {
            drawFuzzyBand(ctx, arc, 10, ui::Color::rgb(1, 1, 1), ui::Color::rgb(0.8, 0.8, 0.8));
        });
        return ui::renderToImage(view, {20.0 * count, 60}, 4);
    };
    // The probe at y = 24.85 is just above the stroke's edge at 25, and below the top of a ball,
    // which is at 30 - 3.2 - 2.2 = 24.6 or higher.
    auto ballAbove = [](const ui::Bitmap& b, int u) { return b.at(10 + 20 * u, 24.85).alpha > 0.5; };

    // One point has no length to follow, so nothing at all may be drawn, neither stroke nor ball.
    ui::Bitmap one = drawBand(1);
    for (int x = 0; x < one.width; ++x)
        for (int y = 0; y < one.height; ++y) ASSERT_EQ(one.pixel(x, y).alpha, 0) << x << "," << y;

    ui::Bitmap b32 = drawBand(32);
    // The gap between balls is counted in points and grows with the band: every second point on a
    // length of 31 * 20 = 620, every third on 940.
    for (int u = 0; u < 8; ++u) EXPECT_EQ(ballAbove(b32, u), u % 2 == 0) << "32 points, u = " << u;
    ui::Bitmap b48 = drawBand(48);
    for (int u = 0; u < 9; ++u) EXPECT_EQ(ballAbove(b48, u), u % 3 == 0) << "48 points, u = " << u;
}

TEST(DudadBodyOutline, SquircleMorphsIntoARoundedBox) {
    const double R = 30, rx = 1.14 * R, ry = 0.88 * R;
    // A morph of 0.004 must give the pure squircle. Blending it in would move the right point by
    // 0.004 * 4.2 = 0.0168, far beyond the tolerance.
    for (double morph : {0.0, 0.004}) {
        auto pts = pathPoints(BotEngine::dudadPath(rx, ry, morph, R));
        // 72 steps of 5 degrees plus the repeated start: index 9 is 45 degrees, 18 is the bottom
        // and 54 the top.
        ASSERT_EQ(pts.size(), 73u);
        expectPoint(pts[0], rx, 0, "right");
        expectPoint(pts[18], 0, ry, "bottom", 1e-6);
        expectPoint(pts[36], -rx, 0, "left", 1e-6);
        expectPoint(pts[72], pts[0].x, pts[0].y, "closed", 1e-6);
        for (const auto& p : pts)
            EXPECT_NEAR(std::pow(std::abs(p.x / rx), 2.7) + std::pow(std::abs(p.y / ry), 2.7), 1, 1e-9);
    }
    auto box = pathPoints(BotEngine::dudadPath(rx, ry, 1, R));
    expectPoint(box[0], R, 0, "box right");
    expectPoint(box[18], 0, 0.94 * R, "box bottom", 1e-6);
    expectPoint(box[54], 0, -0.94 * R, "box top", 1e-6);
    // The 45 degree ray meets the corner arc of radius 0.42 R centred at (0.58 R, 0.52 R).
    ui::Point c = box[9];
    EXPECT_NEAR(c.x, c.y, 1e-9);
    // The arc's centre follows from the box: 0.58 + 0.42 = 1 gives the half width R, and 0.52 +
    // 0.42 = 0.94 the half height.
    EXPECT_NEAR(std::hypot(c.x - 0.58 * R, c.y - 0.52 * R), 0.42 * R, 1e-9);
    for (const auto& p : box) {
        EXPECT_LE(std::abs(p.x), R + 1e-9);
        EXPECT_LE(std::abs(p.y), 0.94 * R + 1e-9);
    }
    // Half-way blends point by point.
    auto half = pathPoints(BotEngine::dudadPath(rx, ry, 0.5, R));
    expectPoint(half[0], (rx + R) / 2, 0, "half right");

    // The five-pointed star: one point straight up, inner corners on the inner radius.
    auto star = pathPoints(BotEngine::starShape(10, 4));
    // Tips and inner corners alternate, so the even indices are tips and the odd ones lie on the
    // inner radius.
    ASSERT_EQ(star.size(), 10u);
    expectPoint(star[0], 0, -10, "star tip", 1e-9);
    EXPECT_NEAR(std::hypot(star[1].x, star[1].y), 4, 1e-9);
}

TEST(DudadBodyOutline, TheFrameDependsOnTheWidthOnly) {
    ManualMainLoop loop;
    BotEngineDeps deps;
    // The engine gets a plain pointer to the loop, so the loop is declared first and is destroyed
    // after the engine.
    deps.loop = &loop;
    BotEngine e(deps);
    for (double h : {60.0, 100.0, 180.0}) {
        BotFrame f = e.frame({100, h});
        EXPECT_DOUBLE_EQ(f.R, 30);
        EXPECT_DOUBLE_EQ(f.rx, 34.2);
        EXPECT_DOUBLE_EQ(f.ry, 26.4);
        EXPECT_DOUBLE_EQ(f.cx, 50);
        EXPECT_DOUBLE_EQ(f.cy, h / 2 + 1.8);
    }
    e.ox = 0.5;
    e.oy = -1;
    e.particleOverhang = 40;
    BotFrame f = e.frame({100, 140});
    EXPECT_DOUBLE_EQ(f.cx, 65);
    // The offsets are in units of R: ox moves the centre by 0.5 * 30 = 15 to 65, and oy by -30.
    // Half of the overhang of 40 is added to the middle of the height, giving 70 + 20 - 30 + 1.8 =
    // 61.8.
    EXPECT_DOUBLE_EQ(f.cy, 70 + 20 - 30 + 1.8);
}

TEST(DudadOutfitPasses, OpacityPopAndRollProgress) {
    // The last four columns are the expected result. Opacity is 0.5 at presence 0.2 and full at
    // 0.4; it is still full at morph 0.3, half at 0.4 and gone at 0.5. M is 1 + 2.7 u^3 + 1.7 u^2
    // with u = presence - 1, so presence 0.2 gives 0.7056, and N = 0.15 M + 0.85 follows it
    // weakly, here 0.9558.
    struct Row {
        const char* name;
        Outfit outfit;
        double roll, morph;
        bool mini;
        double presence, turns;
        bool draws;
        double opacity, M, N, t;
    } rows[] = {
        {"none", Outfit::none, 0, 0, false, 1, 1, false, 0, 0, 0, 0},
        {"auto", Outfit::automatic, 0, 0, false, 1, 1, false, 0, 0, 0, 0},
        {"mini", Outfit::crown, 0, 0, true, 1, 1, false, 0, 0, 0, 0},
        {"worn", Outfit::crown, 0, 0, false, 1, 1, true, 1, 1, 1, 0},
        {"fading in, presence 0.002", Outfit::crown, 0, 0, false, 0.002, 1, false, 0, 0, 0, 0},
        {"fading in, presence 0.2", Outfit::crown, 0, 0, false, 0.2, 1, true, 0.5, 1 + 2.7 * -0.512 + 1.7 * 0.64,
         0.15 * (1 + 2.7 * -0.512 + 1.7 * 0.64) + 0.85, 0},
        {"presence 0.4", Outfit::crown, 0, 0, false, 0.4, 1, true, 1, 1 + 2.7 * -0.216 + 1.7 * 0.36,
         0.15 * (1 + 2.7 * -0.216 + 1.7 * 0.36) + 0.85, 0},
        {"morph 0.3", Outfit::crown, 0, 0.3, false, 1, 1, true, 1, 1, 1, 0},
        {"morph 0.4", Outfit::crown, 0, 0.4, false, 1, 1, true, 0.5, 1, 1, 0},
        {"morph 0.498", Outfit::crown, 0, 0.498, false, 1, 1, false, 0, 0, 0, 0},
        {"morph 0.5", Outfit::crown, 0, 0.5, false, 1, 1, false, 0, 0, 0, 0},
        {"half a roll", Outfit::crown, M_PI, 0, false, 1, 1, true, 1, 1, 1, 0.5},
        {"turns below 1 count as 1", Outfit::crown, M_PI, 0, false, 1, 0.25, true, 1, 1, 1, 0.5},
        {"beyond the turns", Outfit::crown, 5 * M_PI, 0, false, 1, 2, true, 1, 1, 1, 1},
        {"a tiny roll is none", Outfit::crown, 0.01, 0, false, 1, 1, true, 1, 1, 1, 0},
    };
    for (const auto& r : rows) {
        auto look = outfitPassLook(r.outfit, r.roll, r.morph, r.mini, r.presence, r.turns);
        EXPECT_EQ(look.draws, r.draws) << r.name;
        // Rows that draw nothing carry zeros only as filler, so their other columns are not
        // compared.
        if (!r.draws) continue;
        EXPECT_NEAR(look.opacity, r.opacity, 1e-9) << r.name;
        EXPECT_NEAR(look.M, r.M, 1e-9) << r.name;
        EXPECT_NEAR(look.N, r.N, 1e-9) << r.name;
        // Progress is the roll divided by 2 pi times the turns, limited to 1: 5 pi over 2 turns
        // would be 1.25 and counts as 1.
        EXPECT_NEAR(look.rollProgress, r.t, 1e-9) << r.name;
    }
    auto zero = outfitPassLook(Outfit::crown, 0, 0, false, 0, 1);
    EXPECT_FALSE(zero.draws);  // invisible at presence 0, where M = 0 and N = 0.85
    // The pop overshoots to about 1.10 near presence 0.58.
    double peak = 0;
    // The slope of M is zero at u = -3.4 / 8.1, about -0.42, which is presence 0.58 and M of about
    // 1.0998. Steps of 0.01 come close enough to it for the tolerance.
    for (int i = 40; i <= 100; ++i) peak = std::max(peak, outfitPassLook(Outfit::crown, 0, 0, false, i / 100.0, 1).M);
    EXPECT_NEAR(peak, 1.10, 0.01);
}
