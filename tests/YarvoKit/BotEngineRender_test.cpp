#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Platform/UI/Render.h"
#include "YarvoKit/BotEngine.h"
#include "YarvoKit/DudadOutfitDrawing.h"
#include "support/BotRig.h"
#include "support/TempHome.h"

using namespace lf;
using test::BotRig;

namespace {

// A 200 x 200 canvas: R = 60, rx = 68.4, ry = 52.8, body centre (100, 103.6) at rest.
constexpr double kW = 200, kH = 200, kScale = 2;
constexpr double R = 60, RX = 68.4, RY = 52.8, CX = 100, CY = 103.6;

// Settles an engine into a still pose: the state's one-shot reaction is over and no blink is due.
void settle(BotRig& rig, double seconds = 2.5) {
    rig.engine->nextBlink = 1e12;
    rig.run(seconds);
    rig.engine->nextBlink = 1e12;
}

ui::Bitmap render(const BotEngine& e, const std::string& name, ui::Size size = {kW, kH}) {
    ui::Bitmap b = ui::renderToImage(test::botCanvas(e), size, kScale);
    b.savePNG(test::artifactsDir() / ("mascot-" + name + ".png"));
    return b;
}

// All renders of a test side by side on a grey ground, for a person to look at.
void saveSheet(const std::vector<ui::Bitmap>& images, const std::string& name) {
    if (images.empty()) return;
    const int columns = 4;
    double w = images[0].width / images[0].scale, h = images[0].height / images[0].scale;
    int rows = int((images.size() + columns - 1) / columns);
    auto sheet = ui::Canvas([&](ui::GraphicsContext& ctx, ui::Size size) {
        ctx.fill(ui::Path::rect({0, 0, size.width, size.height}), ui::Color::rgb(0.45, 0.47, 0.5));
        for (size_t i = 0; i < images.size(); ++i)
            ctx.draw(images[i], {double(i % columns) * w, double(i / columns) * h, w, h});
    });
    ui::renderToImage(sheet, {columns * w, rows * h}, 1).savePNG(test::artifactsDir() / ("mascot-" + name + ".png"));
}

bool isInk(const ui::Color& c) {
    return c.alpha > 0.9 && c.red < 0.25 && c.green < 0.25 && c.blue < 0.25;
}
bool isBodyGrey(const ui::Color& c) {
    return c.alpha > 0.99 && c.red > 0.6 && std::abs(c.red - c.green) < 0.05 && std::abs(c.blue - c.red) < 0.06;
}
bool near(const ui::Color& c, const ui::Color& want, double tol = 2.5 / 255) {
    return std::abs(c.red - want.red) <= tol && std::abs(c.green - want.green) <= tol &&
           std::abs(c.blue - want.blue) <= tol && std::abs(c.alpha - want.alpha) <= tol;
}
std::string str(const ui::Color& c) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "(%.3f, %.3f, %.3f, a %.3f)", c.red, c.green, c.blue, c.alpha);
    return buf;
}

// Eye centres at rest: (cx +- sin(0.37) cos(0.12) rx, cy + sin(0.12) ry).
const double kEyeDX = std::sin(0.37) * std::cos(0.12) * RX;
const double kEyeDY = std::sin(0.12) * RY;
const double kFy = std::cos(0.12);

// A point (lx, ly) in the frame of one eye (side -1 left, +1 right) of an engine in its current pose, on the canvas.
ui::Point eyePoint(const BotEngine& e, double side, double lx, double ly) {
    auto frames = mEyeFrames(DudadH{R, RX, RY, e.yaw, e.pitch, -0.3, 0, 0, 0});
    const EyeFrame& f = frames[side < 0 ? 0 : 1];
    double bx = (f.x + lx * f.fx) * e.sx, by = (f.y + ly * f.fy) * e.sy;
    double c = std::cos(e.tilt), s = std::sin(e.tilt);
    return {CX + e.ox * R + bx * c - by * s, CY + e.oy * R + bx * s + by * c};
}

}  // namespace

TEST(BotEngineRender, IdleBodyEyesAndTransparentCorners) {
    BotRig rig;
    settle(rig);
    ui::Bitmap b = render(*rig.engine, "idle");
    ASSERT_EQ(b.width, 400);
    for (auto [x, y] : {std::pair{1.0, 1.0}, {199.0, 1.0}, {1.0, 199.0}, {199.0, 199.0}, {100.0, 40.0}})
        EXPECT_EQ(b.at(x, y).alpha, 0) << x << "," << y;
    EXPECT_TRUE(isBodyGrey(b.at(CX, CY + 0.6 * RY))) << str(b.at(CX, CY + 0.6 * RY));
    EXPECT_TRUE(isBodyGrey(b.at(CX, CY + kEyeDY))) << "between the eyes";
    for (double side : {-1.0, 1.0}) {
        EXPECT_TRUE(isInk(b.at(CX + side * kEyeDX, CY + kEyeDY))) << "eye " << side;
        EXPECT_TRUE(isBodyGrey(b.at(CX + side * kEyeDX, CY + kEyeDY + 0.2 * R))) << "below eye " << side;
    }
    // The highlight at the upper right is lighter than the lower left of the body.
    EXPECT_GT(b.at(CX + 0.34 * RX, CY - 0.46 * RY).red, b.at(CX - 0.6 * RX, CY + 0.5 * RY).red + 0.08);
}

// The body pass paints nowhere outside the reach it tells (its host adds a pixel for the smoothed edge), however
// the body stands: squashed, stretched, tilted far, moved off its centre, morphed, blushing with its cheeks turned
// aside, with eyes that reach the outline, over room for particles, for a mini drawn anew and one copied from its
// kept pictures, at scales 1 and 2 with the canvas off the pixel grid. Upright, the reach is no more than a tenth of
// R (and that pixel) wider than what it paints on any side.
TEST(BotEngineRender, TheBodyPassPaintsWithinItsReach) {
    struct Pose {
        const char* what;
        std::function<void(BotEngine&)> apply;
        bool upright = true;
    };
    const std::vector<Pose> poses = {
        {"at rest", [](BotEngine&) {}},
        {"squashed", [](BotEngine& e) { e.sx = 1.28, e.sy = 0.78; }},
        {"stretched", [](BotEngine& e) { e.sx = 0.92, e.sy = 1.18; }},
        {"tilted far", [](BotEngine& e) { e.tilt = 0.7; }, false},
        {"tilted back and squashed", [](BotEngine& e) { e.tilt = -1.1, e.sx = 1.2, e.sy = 0.85; }, false},
        {"moved off its centre", [](BotEngine& e) { e.ox = 0.25, e.oy = -0.3; }},
        {"morphed", [](BotEngine& e) { e.morph = 1, e.slotH = 0.4; }},
        {"blushing, turned aside", [](BotEngine& e) { e.blush = 1, e.yaw = 1.3, e.pitch = 0.5; }},
        {"hearts for eyes, looking up", [](BotEngine& e) { e.eyeOverride = EyeShape::heart, e.eyeOverrideUntil = BotEngine::kForever, e.pitch = -0.6; }},
        {"over room for particles", [](BotEngine& e) { e.particleOverhang = 30; }},
    };
    for (bool mini : {false, true})
        for (bool kept : {false, true}) {
            if (kept && !mini) continue;
            for (double scale : {1.0, 2.0})
                for (const Pose& pose : poses) {
                    SCOPED_TRACE(std::string(pose.what) + (mini ? " mini" : "") + (kept ? " kept" : "") + " at scale " + std::to_string(scale));
                    BotRig rig;
                    BotEngine& e = *rig.engine;
                    e.isMini = mini;
                    e.bodyColor = BotColor::rgb(0.984, 0.573, 0.235);
                    settle(rig);
                    pose.apply(e);
                    e.stillPictures = kept ? std::make_shared<ui::KeptDrawingStore>(size_t(4) << 20) : nullptr;
                    const ui::Size box{66, 66};
                    const ui::Point at{27.3, 31.6};
                    const ui::Bitmap b = ui::renderToImage(ui::Canvas([&](ui::GraphicsContext& ctx, ui::Size) {
                                                               ui::GraphicsContext c = ctx;
                                                               c.translateBy(at.x, at.y);
                                                               e.draw(c, box);
                                                           }),
                                                           {120, 130}, scale);
                    const ui::Rect reach = e.bodyReach(box);
                    const double x0 = at.x + reach.minX(), x1 = at.x + reach.maxX(), y0 = at.y + reach.minY(), y1 = at.y + reach.maxY();
                    double inkX0 = 1e9, inkX1 = -1e9, inkY0 = 1e9, inkY1 = -1e9;
                    size_t outside = 0;
                    for (int y = 0; y < b.height; ++y)
                        for (int x = 0; x < b.width; ++x) {
                            if (b.rgba[(size_t(y) * size_t(b.width) + size_t(x)) * 4 + 3] == 0) continue;
                            // The pixel's square in points.
                            const double px0 = x / scale, px1 = (x + 1) / scale, py0 = y / scale, py1 = (y + 1) / scale;
                            inkX0 = std::min(inkX0, px0), inkX1 = std::max(inkX1, px1);
                            inkY0 = std::min(inkY0, py0), inkY1 = std::max(inkY1, py1);
                            const double edge = 1 / scale;
                            outside += px1 <= x0 - edge || px0 >= x1 + edge || py1 <= y0 - edge || py0 >= y1 + edge;
                        }
                    EXPECT_EQ(outside, 0u) << "reach " << x0 << " " << y0 << " to " << x1 << " " << y1 << ", ink " << inkX0
                                           << " " << inkY0 << " to " << inkX1 << " " << inkY1;
                    ASSERT_LT(inkX0, inkX1) << "it draws";
                    if (!pose.upright) continue;
                    const double slack = 0.1 * 0.3 * box.width + 1 / scale;
                    EXPECT_LT(inkX0 - x0, slack);
                    EXPECT_LT(x1 - inkX1, slack);
                    EXPECT_LT(inkY0 - y0, slack);
                    EXPECT_LT(y1 - inkY1, slack);
                }
        }
}

TEST(BotEngineRender, HappyEyesArchUpAndClosedEyesCurveDown) {
    // Eye circle of the happy arc: centre (0, 0.18 h), radius 0.82 w; w = 15, h = 16.2, line width 7.5.
    const double w = 0.25 * R, h = 0.27 * R;
    auto at = [&](const ui::Bitmap& b, double side, double dy) {
        return b.at(CX + side * kEyeDX, CY + kEyeDY + kFy * dy);
    };
    BotRig finished;
    finished.engine->setState(BotState::finished);
    settle(finished);
    ui::Bitmap b = render(*finished.engine, "happy-eyes");
    for (double side : {-1.0, 1.0}) {
        EXPECT_TRUE(isInk(at(b, side, 0.18 * h - 0.82 * w))) << "top of the arch " << side;
        EXPECT_FALSE(isInk(at(b, side, 0.18 * h))) << "centre of the arc's circle " << side;
        EXPECT_FALSE(isInk(at(b, side, 0.18 * h + 0.82 * w))) << "no bottom half " << side;
        EXPECT_FALSE(isInk(at(b, side, 0))) << "no pill " << side;
    }

    // The closed eye is the same curve turned over: centre (0, -0.08 h), radius 0.78 w, through its bottom.
    BotRig sleeping;
    sleeping.engine->setState(BotState::sleeping);
    settle(sleeping);
    sleeping.engine->particles.clear();
    ui::Bitmap c = render(*sleeping.engine, "closed-eyes");
    for (double side : {-1.0, 1.0}) {
        // Sleeping looks down and breathes: the eyes sit where the pose puts them.
        ui::Point bottom = eyePoint(*sleeping.engine, side, 0, -0.08 * h + 0.78 * w);
        ui::Point top = eyePoint(*sleeping.engine, side, 0, -0.08 * h - 0.78 * w);
        EXPECT_TRUE(isInk(c.at(bottom.x, bottom.y))) << "bottom of the curve " << side;
        EXPECT_FALSE(isInk(c.at(top.x, top.y))) << "no top " << side;
    }

    // A wink: the left eye (sd -1) is a pill, the right one the happy arch.
    BotRig wink;
    settle(wink);
    wink.engine->eyeOverride = EyeShape::wink;
    wink.engine->eyeOverrideUntil = BotEngine::kForever;
    ui::Bitmap d = render(*wink.engine, "wink");
    EXPECT_TRUE(isInk(at(d, -1, 0)));
    EXPECT_FALSE(isInk(at(d, 1, 0)));
    EXPECT_TRUE(isInk(at(d, 1, 0.18 * h - 0.82 * w)));
}

TEST(BotEngineRender, BodyColourTintAndPumpkin) {
    const ui::Color red = ui::Color::rgb(0.9, 0.2, 0.2);
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.setState(BotState::working);
    settle(rig);
    ui::Bitmap tinted = render(e, "working");
    ui::Color bottom = tinted.at(CX, CY + 0.8 * RY);
    EXPECT_GT(bottom.blue, bottom.red + 0.1) << "the state colour tints the lower body " << str(bottom);

    // A flat body colour: no tint, rim or highlight over it.
    e.bodyColor = BotColor::from(red);
    ui::Bitmap flat = render(e, "body-colour");
    for (auto [x, y] : {std::pair{CX, CY + 0.8 * RY}, {CX + 0.34 * RX, CY - 0.46 * RY}, {CX - 0.8 * RX, CY}})
        EXPECT_TRUE(near(flat.at(x, y), red)) << x << "," << y << " " << str(flat.at(x, y));

    // The pumpkin's orange wins over the body colour on a full-size mascot (idle: no tint; off the ridges).
    e.setState(BotState::idle);
    e.setOutfit(Outfit::pumpkin, false);
    ui::Bitmap pumpkin = render(e, "pumpkin-over-body-colour");
    ui::Color p = pumpkin.at(CX + 16, CY + 0.6 * RY);
    EXPECT_GT(p.red, 0.85);
    EXPECT_GT(p.green, 0.3);
    EXPECT_LT(p.green, 0.65);
    EXPECT_LT(p.blue, 0.2);
}

TEST(BotEngineRender, CheeksFollowTheTurnAndStayInsideTheBody) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    settle(rig);
    e.blush = 1;
    auto cheekColour = [](const ui::Color& c) { return c.red > c.green + 0.08 && c.red > c.blue + 0.03; };
    ui::Bitmap front = render(e, "cheeks");
    EXPECT_TRUE(cheekColour(front.at(CX + 0.55 * RX, CY + 0.2 * RY))) << str(front.at(CX + 0.55 * RX, CY + 0.2 * RY));
    // Turned far to the right, the right cheek's centre lies beyond the outline: what sticks out is clipped.
    e.yaw = 0.9;
    double J = std::sin(0.9) * RX * 0.8;
    ui::Bitmap turned = render(e, "cheeks-turned");
    EXPECT_GT(J + 0.55 * RX, RX);
    EXPECT_EQ(turned.at(CX + J + 0.55 * RX, CY + 0.2 * RY).alpha, 0);
    EXPECT_TRUE(cheekColour(turned.at(CX + J - 0.55 * RX, CY + 0.2 * RY)));
}

// Eyes of every shape, on a full-size and a mini mascot turned from one side to the other, never draw outside the
// body's outline: where one reaches it, it is cut there (and only there: eyes well inside it are drawn unclipped).
TEST(BotEngineRender, EyesOfEveryShapeStayInsideTheOutline) {
    const EyeShape shapes[] = {EyeShape::pill,  EyeShape::wide,   EyeShape::dot,   EyeShape::line, EyeShape::flat,
                               EyeShape::happy, EyeShape::closed, EyeShape::spiral, EyeShape::heart, EyeShape::star,
                               EyeShape::tired, EyeShape::wink,   EyeShape::cup};
    for (bool mini : {false, true})
        for (EyeShape shape : shapes) {
            SCOPED_TRACE(std::string(mini ? "mini, " : "full size, ") + std::string(rawValue(shape)));
            BotRig rig;
            BotEngine& e = *rig.engine;
            e.isMini = mini;
            settle(rig);
            e.eyeOverride = shape;
            e.eyeOverrideUntil = 1e12;
            for (double yaw = -1.2; yaw <= 1.2 + 1e-9; yaw += 0.3) {
                SCOPED_TRACE("yaw " + std::to_string(yaw));
                e.yaw = yaw;
                const ui::Bitmap b = ui::renderToImage(test::botCanvas(e, false), {kW, kH}, kScale);
                // Body coordinates of a point of the canvas, and whether it lies past the outline with a point to
                // spare (the edge's smoothing).
                const BotFrame f = e.frame({kW, kH});
                const double c = std::cos(e.tilt), sn = std::sin(e.tilt);
                int outside = 0, inked = 0;
                for (int py = 0; py < b.height; ++py)
                    for (int px = 0; px < b.width; ++px) {
                        const double x = (px + 0.5) / kScale - f.cx, y = (py + 0.5) / kScale - f.cy;
                        const double bx = (x * c + y * sn) / e.sx, by = (-x * sn + y * c) / e.sy;
                        const double u = std::abs(bx) / (f.rx + 1.5), v = std::abs(by) / (f.ry + 1.5);
                        if (std::pow(u, 2.7) + std::pow(v, 2.7) <= 1) continue;
                        ++outside;
                        if (b.pixel(px, py).alpha > 0) ++inked;
                    }
                EXPECT_GT(outside, 1000);
                EXPECT_EQ(inked, 0);
            }
        }
}

TEST(BotEngineRender, RollHidesTheEyesUnlessAnOutfitIsShown) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    settle(rig);
    e.roll = M_PI;
    ui::Bitmap rolled = render(e, "roll-no-eyes");
    EXPECT_FALSE(isInk(rolled.at(CX - kEyeDX, CY + kEyeDY)));
    EXPECT_FALSE(isInk(rolled.at(CX + kEyeDX, CY + kEyeDY)));
    e.setOutfit(Outfit::crown, false);
    ui::Bitmap dressed = render(e, "roll-with-outfit");
    EXPECT_TRUE(isInk(dressed.at(CX - kEyeDX, CY + kEyeDY)));
    EXPECT_TRUE(isInk(dressed.at(CX + kEyeDX, CY + kEyeDY)));
}

TEST(BotEngineRender, MorphedBodyShowsTheSlotAndCupEyes) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    settle(rig);
    e.morph = 1;
    e.slotH = 0.42;
    e.slotHTarget = 0.42;
    EXPECT_EQ(e.shownEye(), EyeShape::cup);
    ui::Bitmap open = render(e, "slot-open");
    ui::Color slot = open.at(CX, CY - 0.65 * R);
    EXPECT_LT(slot.red, 0.12) << str(slot);
    e.slotH = e.slotHTarget = 0;
    EXPECT_EQ(e.shownEye(), EyeShape::pill);
    e.isChewing = true;
    EXPECT_EQ(e.shownEye(), EyeShape::happy);
    ui::Bitmap closed = render(e, "slot-closed");
    EXPECT_TRUE(isBodyGrey(closed.at(CX, CY - 0.65 * R))) << str(closed.at(CX, CY - 0.65 * R));
    // The morphed box reaches R to each side, beyond the squircle's corners.
    EXPECT_GT(closed.at(CX + 0.9 * R, CY - 0.75 * R).alpha, 0.9);
    e.morph = 0;
    EXPECT_EQ(render(e, "unmorphed").at(CX + 0.9 * R, CY - 0.75 * R).alpha, 0);
}

TEST(BotEngineRender, BadgeHandsAndSizeLimits) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.setState(BotState::working);
    settle(rig);
    ui::Bitmap b = render(e, "badge-dots");
    ui::Color badge = b.at(CX - 0.72 * R + 0.09 * R, CY - 0.72 * R);
    EXPECT_NEAR(badge.red, 0.231, 0.03) << str(badge);
    EXPECT_NEAR(badge.blue, 1.0, 0.03) << str(badge);
    e.morph = 0.25;  // no badge from a quarter morph on
    EXPECT_FALSE(near(render(e, "badge-hidden").at(CX - 0.72 * R + 0.09 * R, CY - 0.72 * R), badge, 0.05));
    e.morph = 0;

    // A greeting raises the hands; the left one rests beside the body.
    e.greet();
    rig.run(0.7);
    const double X = e.sx * RX, Y = e.sy * RY;
    ui::Bitmap waving = render(e, "greeting");
    ui::Color hand = waving.at(CX - 1.08 * X, CY + 0.7 * Y + 0.08 * RY * std::sin(6 * (rig.now() - e.waveStart)));
    EXPECT_GT(hand.alpha, 0.95) << str(hand);
    EXPECT_GT(hand.red, 0.7);

    // The rest offsets turn with the body: at a quarter-turn tilt the right hand's (1.08 X, 0.7 Y) is drawn at
    // (cx - 0.7 Y, cy + 1.08 X).
    rig.run(2);
    e.startTween("hands", {{1, 0, easeLinear}});
    rig.frame();
    e.tilt = M_PI / 2;
    e.sx = e.sy = 1;
    ui::Bitmap turned = render(e, "hands-quarter-turn");
    EXPECT_GT(turned.at(CX - 0.7 * RY, CY + 1.08 * RX).alpha, 0.95);
    e.hands = 0;
    EXPECT_EQ(render(e, "no-hands-quarter-turn").at(CX - 0.7 * RY, CY + 1.08 * RX).alpha, 0);
    e.tilt = 0;
    e.hands = 1;

    // Hands need R > 14: a 46-point canvas has none, a 50-point canvas has them.
    for (double width : {46.0, 50.0}) {
        double r = 0.3 * width, ry = 0.88 * r, rx = 1.14 * r;
        ui::Bitmap small = render(e, "hands-" + std::to_string(int(width)), {width, width});
        ui::Color h = small.at(width / 2 - 1.08 * e.sx * rx - 0.15 * ry, width / 2 + 0.06 * r + 0.7 * e.sy * ry);
        EXPECT_EQ(h.alpha > 0.5, width == 50) << width << " " << str(h);
    }
}

TEST(BotEngineRender, ParticlesFadeInAndOut) {
    struct Row {
        double progress, alpha;
    } rows[] = {{0, 0}, {0.1, 0.5}, {0.2, 1}, {0.6, 0.5}, {1.0, 0}};
    for (const auto& r : rows) {
        BotRig rig;
        BotEngine& e = *rig.engine;
        settle(rig);
        e.particles.clear();
        Particle p;
        p.type = Particle::ParticleType::spark;
        p.x = 0;
        p.y = -1.1;  // 1.43 R above the body centre, clear of the body
        p.life = 1.5;
        p.age = r.progress * p.life;
        p.rot = 0;
        p.size = 0.2;
        e.particles.push_back(p);
        ui::Bitmap b = render(e, "particle");
        ui::Color c = b.at(CX, CY - 1.1 * 1.3 * R);
        EXPECT_NEAR(c.alpha, r.alpha, 0.03) << "progress " << r.progress;
    }
}

TEST(BotEngineRender, MoodDropsHideWhileMorphed) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    settle(rig);
    MoodDrop d;
    d.x = 1.35;
    d.y = -0.5;
    d.born = rig.now() - 0.1;
    d.size = 0.2;
    d.stretch = 1.2;
    d.alpha = 1;
    e.moodDrops = {d};
    const double a = 0.1, Y = -0.5 + 3 * a * a;
    ui::Bitmap shown = render(e, "mood-drop");
    ui::Color c = shown.at(CX + 1.35 * R, CY + Y * R);
    EXPECT_GT(c.alpha, 0.9) << str(c);
    EXPECT_GT(c.blue, c.red + 0.2) << str(c);
    e.morph = 0.3;
    EXPECT_EQ(render(e, "mood-drop-morphed").at(CX + 1.35 * R, CY + Y * R).alpha, 0);
}

TEST(BotEngineRender, DanceMovesTheWholeMascot) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    settle(rig);
    ui::AffineTransform still, danced;
    auto probe = ui::Canvas([&](ui::GraphicsContext& ctx, ui::Size size) {
        ui::GraphicsContext c = ctx;
        e.applyDance(c, size);
        still = c.transform;
    });
    ui::renderToImage(probe, {kW, kH}, 1);
    EXPECT_EQ(still, ui::AffineTransform{});  // level 0 leaves the context alone

    e.dancingLevel = 1;
    auto probe2 = ui::Canvas([&](ui::GraphicsContext& ctx, ui::Size size) {
        ui::GraphicsContext c = ctx;
        e.applyDance(c, size);
        danced = c.transform;
    });
    ui::renderToImage(probe2, {kW, kH}, 1);
    double beat = std::sin(M_PI * 112 / 60 * rig.now()), amp = std::abs(beat), pulse = std::pow(1 - amp, 6);
    // The pivot at the bottom of the body moves by the sway and the rise.
    ui::Point pivot{CX, CY + RY};
    ui::Point moved = danced.apply(pivot);
    EXPECT_NEAR(moved.x, pivot.x + 0.08 * R * beat, 1e-9);
    EXPECT_NEAR(moved.y, pivot.y - 0.2 * R * amp, 1e-9);
    EXPECT_NEAR(std::atan2(danced.b, danced.a), 0.1 * beat, 1e-9);
    EXPECT_NEAR(std::hypot(danced.a, danced.b), 1 + 0.045 * pulse, 1e-9);
}

TEST(BotEngineRender, EveryOutfitShowsWhereItIsWorn) {
    // One probe per outfit, placed from the head model, with what its colour must look like there.
    DudadH H{R, RX, RY, 0, 0, -0.3, 0, 0, 0};
    auto onHead = [](const P3& p, double dx = 0, double dy = 0) { return ui::Point{CX + p.x + dx, CY + p.y + dy}; };
    auto mid = [](ui::Point a, ui::Point b) { return ui::Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    auto pink = [](const ui::Color& c) { return c.red > 0.75 && c.green < 0.6 && c.blue > 0.35; };
    auto blue = [](const ui::Color& c) { return c.blue > c.red + 0.25 && c.alpha > 0.9; };
    auto gold = [](const ui::Color& c) { return c.red > 0.8 && c.green > 0.55 && c.blue < 0.45; };
    auto dark = [](const ui::Color& c) { return c.alpha > 0.9 && c.red < 0.35 && c.green < 0.35; };
    auto brown = [](const ui::Color& c) { return c.red > c.blue + 0.2 && c.red < 0.75 && c.alpha > 0.9; };
    auto red = [](const ui::Color& c) { return c.red > 0.6 && c.green < 0.4 && c.blue < 0.4 && c.alpha > 0.9; };
    auto purple = [](const ui::Color& c) { return c.blue > c.green + 0.2 && c.red > c.green && c.alpha > 0.9; };
    auto green = [](const ui::Color& c) { return c.green > c.red && c.green > c.blue && c.alpha > 0.9; };
    auto earWhite = [](const ui::Color& c) { return c.alpha > 0.9 && c.red > 0.9 && c.green > 0.85; };

    auto eyes = mEyeFrames(DudadH{R, RX, RY, 0, 0, -0.3, 0, 0, 0});
    P3 brim = mProj(H, 0.16, 0.88, 0);
    double lean = -0.24;
    ui::Point apex{CX + brim.x + std::sin(lean) * 1.6 * RY, CY + brim.y - std::cos(lean) * 1.6 * RY};
    P3 witchBase = mProj(H, 0, 0.74, 0);
    ui::Point witchApex{CX + witchBase.x + 0.18 * RX + 0.3 * RY * std::sin(0.1), CY + witchBase.y - 1.25 * RY};
    P3 stem = mProjRoll(H, 0.02, 1, 0);
    P3 santaTop = mProj(H, 0, 1.05, 0);
    P3 ear = mProj(H, 0.45, 0.92, 0);
    double earLength = 0.85 * R;

    struct Row {
        Outfit outfit;
        ui::Point at;
        std::function<bool(const ui::Color&)> looks;
    } rows[] = {
        {Outfit::partyHat, mid(onHead(brim), apex), pink},
        {Outfit::beanie, onHead(mProj(H, 0, 0.8, 0)), blue},
        {Outfit::crown, onHead(mProj(H, 0, 0.56, 1.06 * headRingRadius(0.56))), gold},
        {Outfit::sunglasses, ui::Point{CX + eyes[1].x, CY + eyes[1].y - 0.17 * R}, dark},
        {Outfit::roundGlasses, ui::Point{CX + eyes[1].x + 0.28 * R * eyes[1].fx, CY + eyes[1].y}, brown},
        {Outfit::bow, onHead(mProjRoll(H, 0.3553809368387924, 0.86, 0.5796410292009327)), pink},
        {Outfit::scarf,
         onHead(
             mProj(H, 1.05 * headRingRadius(0.5) * std::sin(-0.2), -0.5, 1.05 * headRingRadius(0.5) * std::cos(-0.2))),
         red},
        {Outfit::witchHat, mid(onHead(witchBase), witchApex), purple},
        {Outfit::pumpkin, onHead(stem, 0.05 * R, -0.2 * R), green},
        {Outfit::santaHat, onHead(santaTop, 0, 0.25 * RY), red},
        {Outfit::bunnyEars, onHead(ear, 0, -0.15 * earLength - 0.4 * earLength), earWhite},
    };
    std::vector<ui::Bitmap> sheet;
    BotRig plain;
    settle(plain);
    ui::Bitmap bare = render(*plain.engine, "outfit-none", {kW, kH});
    for (const auto& r : rows) {
        std::string name(rawValue(r.outfit));
        BotRig rig;
        rig.engine->setOutfit(r.outfit, false);
        settle(rig);
        ui::Bitmap b = render(*rig.engine, "outfit-" + name, {kW, kH});
        sheet.push_back(b);
        EXPECT_TRUE(r.looks(b.at(r.at.x, r.at.y)))
            << name << " at " << r.at.x << "," << r.at.y << " " << str(b.at(r.at.x, r.at.y));
        EXPECT_FALSE(r.looks(bare.at(r.at.x, r.at.y))) << name << ": the probe must tell the outfit apart";
        EXPECT_EQ(b.at(1, 1).alpha, 0) << name;
        EXPECT_EQ(b.at(199, 199).alpha, 0) << name;
    }
    saveSheet(sheet, "outfits");
}

TEST(BotEngineRender, OutfitFadesAsOneLayer) {
    // The pumpkin has no entry motion, so its stem stays put while it fades in.
    DudadH H{R, RX, RY, 0, 0, -0.3, 0, 0, 0};
    P3 stem = mProjRoll(H, 0.02, 1, 0);
    ui::Point probe{CX + stem.x + 0.05 * R, CY + stem.y - 0.2 * R};
    for (double presence : {1.0, 0.2, 0.002}) {
        BotRig rig;
        rig.engine->setOutfit(Outfit::pumpkin, false);
        settle(rig);
        rig.engine->outfitPresence = presence;
        ui::Bitmap b = render(*rig.engine, "pumpkin-presence");
        double want = std::min(2.5 * presence, 1.0);
        if (want <= 0.005) want = 0;
        EXPECT_NEAR(b.at(probe.x, probe.y).alpha, want, 0.03) << presence;
    }
}

TEST(BotEngineRender, StatesAndEmotesSheet) {
    std::vector<ui::Bitmap> sheet;
    for (BotState s : {BotState::idle, BotState::working, BotState::thinking, BotState::searching, BotState::approval,
                       BotState::question, BotState::error, BotState::finished, BotState::ratelimit, BotState::sleeping,
                       BotState::dizzy}) {
        BotRig rig;
        rig.engine->setState(s);
        settle(rig);
        sheet.push_back(render(*rig.engine, "state-" + std::string(rawValue(s))));
        EXPECT_EQ(sheet.back().at(1, 1).alpha, 0);
    }
    for (BotEmote m : {BotEmote::love, BotEmote::proud, BotEmote::surprised, BotEmote::annoyed}) {
        BotRig rig;
        settle(rig, 0.5);
        rig.engine->triggerEmote(m);
        rig.run(0.5);
        sheet.push_back(render(*rig.engine, "emote-" + std::string(rawValue(m))));
    }
    saveSheet(sheet, "states");
}

TEST(BotEngineRender, PosesSheet) {
    std::vector<ui::Bitmap> sheet;
    {  // listening: the right hand is raised beside the head
        BotRig rig;
        settle(rig, 0.5);
        rig.engine->enterListening();
        rig.run(0.5);
        BotEngine& e = *rig.engine;
        sheet.push_back(render(e, "pose-listening"));
        double X = e.sx * RX, Y = e.sy * RY;
        ui::Point raised{CX + e.ox * R + 1.05 * X * std::cos(e.tilt) + 0.28 * Y * std::sin(e.tilt),
                         CY + e.oy * R + 1.05 * X * std::sin(e.tilt) - 0.28 * Y * std::cos(e.tilt)};
        EXPECT_GT(sheet.back().at(raised.x, raised.y).alpha, 0.9) << str(sheet.back().at(raised.x, raised.y));
    }
    {  // waving hello
        BotRig rig;
        settle(rig, 0.5);
        rig.engine->greet();
        rig.run(0.8);
        sheet.push_back(render(*rig.engine, "pose-greeting"));
    }
    {  // half-way through the dizzy somersault
        BotRig rig;
        settle(rig, 0.5);
        rig.engine->setState(BotState::dizzy);
        rig.run(0.65);
        sheet.push_back(render(*rig.engine, "pose-dizzy-roll"));
    }
    {  // swallowing a file
        BotRig rig;
        settle(rig, 0.5);
        rig.engine->morph = 1;
        rig.engine->gulp();
        rig.run(0.3);
        sheet.push_back(render(*rig.engine, "pose-gulp"));
    }
    {  // hot and busy: flush, heat lines, drops, narrow trembling eyes
        BotRig rig;
        rig.engine->moodTarget = {1, 1, 0, 0, false};
        settle(rig, 3);
        sheet.push_back(render(*rig.engine, "pose-hot-busy"));
    }
    {  // dancing in idle: happy eyes
        BotRig rig;
        rig.engine->isDancing = true;
        settle(rig, 1);
        EXPECT_EQ(rig.engine->shownEye(), EyeShape::happy);
        sheet.push_back(render(*rig.engine, "pose-dancing"));
    }
    {  // tired
        BotRig rig;
        rig.engine->moodTarget.tired = 1;
        settle(rig, 2);
        sheet.push_back(render(*rig.engine, "pose-tired"));
    }
    {  // a pill mascot: the body pass alone, flat colour, large mini eyes
        BotRig rig;
        BotEngine& e = *rig.engine;
        e.isMini = true;
        e.bodyColor = BotColor::from(ui::Color::hex("#7C5CFF"));
        e.setState(BotState::working);
        settle(rig);
        auto pill = ui::Canvas([&e](ui::GraphicsContext& ctx, ui::Size size) { e.draw(ctx, size); });
        ui::Bitmap small = ui::renderToImage(pill, {40, 40}, 5);
        small.savePNG(test::artifactsDir() / "mascot-pose-mini.png");
        // Shown at the sheet's cell size.
        auto scaled = ui::Canvas([&small](ui::GraphicsContext& ctx, ui::Size size) {
            ctx.draw(small, {0, 0, size.width, size.height});
        });
        sheet.push_back(ui::renderToImage(scaled, {kW, kH}, kScale));
        EXPECT_TRUE(near(small.at(20, 20 + 0.06 * 12 + 0.6 * 0.88 * 12), ui::Color::hex("#7C5CFF")));
    }
    saveSheet(sheet, "poses");
}
