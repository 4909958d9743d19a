/*
 * Draws the launch greeting as a function of time and keeps the clock that drives it. pose() turns
 * the seconds since the start and the cut time into a GreetPose, and the drawing functions paint
 * that pose without keeping state between frames. The controller holds the start time, the cut
 * time and the completion flag, which notifications, timers and frames all change. While the
 * picture moves, the view reads the clock for each frame and runs the controller's completion
 * check; once it rests, the view shows one still canvas and a timer takes over that check. The
 * script's times recur in the controller's constants, so the two must change together.
 */
#include "App/Mascot/GreetingCanvasView.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "App/State/IslandNotifications.h"
#include "App/Mascot/SceneEasing.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/CanvasShading.h"
#include "YarvoKit/ColorHex.h"

namespace lf {

using namespace ui;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using scene::clamp01;
constexpr auto& prog = scene::win;
constexpr auto& ei = scene::easeIn;
constexpr auto& eo = scene::easeOut;
constexpr auto& eio = scene::easeInOut;
constexpr auto& ob = scene::overshoot;
// Half a sine wave: 0 outside a..b and 1 where the progress is one half. greetPose adds several of
// these to squash and stretch the body.
double bump(double t, double a, double b) {
    return (a <= t && t < b) ? std::sin(M_PI * prog(t, a, b)) : 0;
}
// One blink: 1 outside a..b, down to 1 - 0.94 = 0.06 in the middle. For a = 1.95 and b = 2.07 the
// low point is at t = 2.01.
double dip(double t, double a, double b) {
    double s = (t - a) / (b - a);
    return (s > 0 && s < 1) ? 1 + 0.94 * std::sin(-M_PI * s) : 1;
}
// One segment of a scripted track. In greetPose each segment starts at the value where the one
// before it ended, so changing an end point means changing the next start too, or the body jumps.
double key(double t, double a, double b, double from, double to, double (*ease)(double)) {
    return from + (to - from) * ease(prog(t, a, b));
}

}  // namespace

GreetPose greetPose(double t, const IslandRestingLayout& layout) {
    // Undoes the + 160 that body() adds to the notch width.
    double H = layout.height, notchW = layout.width - 160;
    GreetPose p;
    // Nothing shows before 0.2 s; then the size starts at 8.7 and settles at 8.7 + 49.3 = 58.
    p.size = t < 0.2 ? 0 : 8.7 + 49.3 * ob(prog(t, 0.2, 0.6));

    if (t < 0.85)
        p.x = 320;
    else if (t < 1.2)
        p.x = key(t, 0.85, 1.2, 320, 310.72, eio);
    else if (t < 1.3)
        p.x = key(t, 1.2, 1.3, 310.72, 293.9, ei);
    else if (t < 1.45)
        p.x = key(t, 1.3, 1.45, 293.9, 286.94, eio);
    else if (t < 2.4)
        p.x = key(t, 1.45, 2.4, 286.94, 270.7, eio);
    else if (t < 2.85)
        p.x = 270.7;
    else
        p.x = key(t, 2.85, 3.45, 270.7, 320, eio);

    // The vertical track starts at the island's centre line, H / 2, and comes to rest at 90.
    if (t < 0.2)
        p.y = H / 2;
    else if (t < 0.6)
        p.y = key(t, 0.2, 0.6, H / 2, 96.96, ei);
    else if (t < 0.73)
        p.y = key(t, 0.6, 0.73, 96.96, 81.3, eo);
    else if (t < 0.9)
        p.y = key(t, 0.73, 0.9, 81.3, 90, eio);
    else if (t < 1.2)
        p.y = 90;
    else if (t < 1.3)
        p.y = key(t, 1.2, 1.3, 90, 110.88, ei);
    else if (t < 1.45)
        p.y = key(t, 1.3, 1.45, 110.88, 84.2, eo);
    else if (t < 1.6)
        p.y = key(t, 1.45, 1.6, 84.2, 90, eio);
    else if (t < 2.4)
        p.y = 90;
    else if (t < 2.7)
        p.y = key(t, 2.4, 2.7, 90, 107.4, eio);
    else if (t < 2.85)
        p.y = 107.4;
    else
        p.y = key(t, 2.85, 3.45, 107.4, 90, eio);
    // A bob of five cycles a second, faded in over 0.08 s. It stops after exactly five cycles
    // (2.45 - 1.45 = 1 s), where the sine is 0, so the body doesn't jump. The left hand waves at
    // the same rate and in the same window.
    if (t >= 1.45 && t < 2.45) p.y += 1.16 * std::sin(10 * M_PI * (t - 1.45)) * prog(t, 1.45, 1.53);

    // Some windows overlap on purpose, such as a and b from 0.62 to 0.68, and their effects add
    // up. Each term moves the two scales in opposite directions, so the body widens as it
    // flattens.
    double a = bump(t, 0.52, 0.68), b = bump(t, 0.62, 0.84), c = bump(t, 1.18, 1.42), d = bump(t, 1.3, 1.46),
           f = bump(t, 3.7, 3.82);
    // Rises until 2.7 s and falls back by 2.85 s, across the downward move of the body.
    double e = 0;
    if (t >= 2.38 && t < 2.7)
        e = eio(prog(t, 2.38, 2.7));
    else if (t >= 2.7 && t < 2.85)
        e = 1 - eio(prog(t, 2.7, 2.85));
    p.scaleX = 1 + 0.14 * a - 0.10 * b + 0.12 * c - 0.18 * d + 0.18 * e + 0.08 * f;
    p.scaleY = 1 - 0.14 * a + 0.18 * b - 0.12 * c + 0.25 * d - 0.14 * e - 0.07 * f;

    p.expression = (t >= 2.4 && t < 2.7) ? 2 : (t >= 0.55 && t < 0.8) ? 1 : 0;
    // The three blink windows don't overlap, so the minimum picks the one that is running; the
    // others are at 1.
    p.eyeOpen = std::min({dip(t, 1.95, 2.07), dip(t, 3.05, 3.17), dip(t, 3.7, 3.82)});
    if (t >= 1.45 && t < 2.4)
        p.gazeX = 0.55, p.gazeY = -0.45;
    else if (t >= 2.4 && t < 2.85)
        p.gazeX = -0.3, p.gazeY = 0.6;
    else if (t >= 2.85 && t < 3.45)
        p.gazeX = 0.3, p.gazeY = 0.6;
    else if (t >= 3.45) {
        // Fades from the gaze of the branch above (0.3, 0.6), so the eyes drift back to the centre
        // without a jump at 3.45 s.
        double k = 1 - eio(prog(t, 3.45, 3.8));
        p.gazeX = 0.3 * k, p.gazeY = 0.6 * k;
    }
    // The right hand follows the left by 0.04 s on the way out and by 0.03 s on the way in.
    if (t < 2.45) {
        p.leftHand = ob(prog(t, 1.3, 1.44));
        p.rightHand = ob(prog(t, 1.34, 1.48));
    } else {
        p.leftHand = 1 - ei(prog(t, 2.45, 2.67));
        p.rightHand = 1 - ei(prog(t, 2.48, 2.70));
    }
    // A negative time means no wave; the hand drawing tests for w >= 0.
    p.waveTime = (t >= 1.45 && t < 2.45) ? t - 1.45 : -1;
    p.bubble = ob(prog(t, 2.72, 3.0));
    p.tint = 0.6 * eio(prog(t, 3.85, 4.15));
    p.glow = eo(prog(t, 0.3, 0.7));
    // This and the tint are the last parts of the script to move, both ending at 4.15 s.
    // kPlayedOut has to stay at or after that end, or the still picture would freeze too early.
    p.glowShift = prog(t, 3.85, 4.15);
    p.minis = 0;
    p.sparkle = 1;
    p.backdrop = prog(t, 0.18, 0.45);
    // The spread runs from the notch width to the full 640 in the first half second. The second
    // sine term is 0 at both ends, so it shapes the motion without moving the end value.
    double s = std::clamp(2 * t, 0.0, 1.0);
    double k = std::sin(M_PI * s / 2) + 0.04 * s * std::sin(M_PI * s);
    p.spread = notchW + (640 - notchW) * k;
    return p;
}

// Before the cut this is the script. After it, the pose at the cut is held as B and blended into
// the resting compact island, so an exit starts from whatever was on screen. An infinite tc never
// reaches the exit.
GreetPose pose(double t, double tc, const IslandRestingLayout& layout) {
    double W = layout.width, H = layout.height;
    if (t < tc) return greetPose(std::min(t, 14.6), layout);
    GreetPose B = greetPose(tc, layout);
    double d = t - tc;
    // Eased progress of the exit, complete 0.34 s after the cut.
    double E = eio(std::clamp(d / 0.34, 0.0, 1.0));
    auto to = [E](double from, double target) { return from + (target - from) * E; };
    GreetPose p = B;
    // The resting size follows the island's height up to a limit: H = 32 gives 20 * 17 / 20 = 17,
    // H = 20 gives 14 * 17 / 20 = 11.9.
    p.size = to(B.size, std::clamp(H - 6, 0.0, 20.0) * 17 / 20);
    // 40 in from the island's left edge: with W = 360 that is 320 - 180 + 40 = 180. The minis sit
    // equally far from the right edge, at 460.
    p.x = to(B.x, 320 - W / 2 + 40);
    p.y = to(B.y, H / 2);
    p.scaleX = to(B.scaleX, 1);
    p.scaleY = to(B.scaleY, 1);
    p.rotation = to(B.rotation, 0);
    p.eyeLift = to(B.eyeLift, 0);
    p.gazeX = to(B.gazeX, 0);
    p.gazeY = to(B.gazeY, 0);
    p.expression = 0;
    p.eyeOpen = dip(d, 0.14, 0.26);
    // The hands are gone after 0.15 s, well before the body arrives. The wave stays at its phase
    // from the cut meanwhile.
    double handK = 1 - std::clamp(d / 0.15, 0.0, 1.0);
    p.leftHand = B.leftHand * handK;
    p.rightHand = B.rightHand * handK;
    p.waveTime = B.waveTime >= 0 ? B.waveTime : -1;
    // The resting look has bubble, tint and glow wherever the cut fell; one at 1 s grows the
    // bubble from 0.
    p.bubble = to(B.bubble, 1);
    p.tint = to(B.tint, 0.6);
    p.glow = to(B.glow, 0.6);
    p.glowShift = to(B.glowShift, 1);
    // Starts at 0.24 s and ends at 0.24 + 0.18 = 0.42 s, the last piece of the exit and the source
    // of kExitDone.
    p.minis = ob(std::clamp((d - 0.24) / 0.18, 0.0, 1.0));
    p.sparkle = 1 - std::clamp(d / 0.2, 0.0, 1.0);
    p.backdrop = B.backdrop * (1 - std::clamp(d / 0.18, 0.0, 1.0));
    p.spread = to(B.spread, W);
    return p;
}

namespace greeting {

// Text that doesn't parse gives black with the requested alpha.
ui::Color gHex(const char* text, double alpha) {
    if (auto c = cgColorFromHex(text)) return ui::Color{c->red, c->green, c->blue, alpha};
    return ui::Color{0, 0, 0, alpha};
}

// Seeded with a constant, so each run shows the same particles. The values are taken in sequence:
// adding, removing or reordering a next() call changes all that follow.
const Particles& greetParticles() {
    static const Particles table = [] {
        Particles t;
        uint32_t s = 7;
        auto next = [&s] {
            // The unsigned product may wrap; the mask keeps the low 31 bits, which wrapping
            // doesn't affect. From 7 the first state is 1282168116, about 0.597 after the
            // division.
            s = (s * 1103515245u + 12345u) & 0x7FFFFFFFu;
            return double(s) / 2147483647.0;
        };
        for (int i = 0; i < 70; ++i) {
            GWarpStreak w;
            w.xNorm = next();
            w.speed = 400 + 300 * next();
            w.len = 6 + 16 * next();
            w.thick = 1.0 + 0.5 * next();
            w.alpha = 0.25 + 0.55 * next();
            w.t0 = 0.35 * next();
            t.warps.push_back(w);
        }
        for (int i = 0; i < 90; ++i) {
            GRingDot d;
            d.a = 2 * M_PI * next();
            // Between -0.11 and 0.11: each dot's share of the radius by which it strays from the
            // ring.
            d.j = 0.22 * (next() - 0.5);
            d.s = 0.7 + 0.9 * next();
            d.al = 0.45 + 0.55 * next();
            t.ring.push_back(d);
        }
        return t;
    }();
    return table;
}

// 0.625 is 2 / 3.2, from the exponent. At 45 degrees a point lies at 0.707 to the power 0.625,
// about 0.805 of each half axis, which makes the outline squarer than an ellipse.
Path dudadPath(double hw, double hh) {
    Path p;
    p.move({hw, 0});
    // The power is taken of the absolute value and the sign put back, because a negative base with
    // a fractional exponent gives NaN.
    auto sgn = [](double v) { return v < 0 ? -1.0 : 1.0; };
    for (int i = 1; i <= 96; ++i) {
        double th = 2 * M_PI * i / 96;
        double c = std::cos(th), s = std::sin(th);
        p.addLine({sgn(c) * hw * std::pow(std::abs(c), 0.625), sgn(s) * hh * std::pow(std::abs(s), 0.625)});
    }
    p.closeSubpath();
    return p;
}

void drawParticles(GraphicsContext& ctx, double t, const GreetPose& p) {
    // Sparkle drops below 1 only in an exit, so particles can still fade out there after the
    // backdrop is gone.
    if (!(p.backdrop > 0 || p.sparkle < 1)) return;
    const Particles& parts = greetParticles();
    // Streaks fall from the top edge, each from its own start time, and fade out together between
    // 0.4 and 0.55 s.
    if (t < 0.55) {
        double fade = 1 - std::clamp((t - 0.4) / 0.15, 0.0, 1.0);
        for (const auto& w : parts.warps) {
            if (t < w.t0) continue;
            double y = (t - w.t0) * w.speed;
            if (y <= 0) continue;
            double x = 320 + (w.xNorm - 0.5) * p.spread;
            Path line;
            // Both ends are held to the canvas, so a streak grows out of the top edge instead of
            // starting above it.
            line.move({x, std::max(y - w.len, 0.0)});
            line.addLine({x, std::min(y, 150.0)});
            StrokeStyle st;
            st.lineWidth = w.thick;
            st.lineCap = LineCap::butt;
            ctx.stroke(line, ui::Color::white(1, w.alpha * p.sparkle * fade), st);
        }
    }
    // The ring lives from 0.45 s to 0.45 + 1.35 = 1.8 s, which is kRingDone.
    double k = (t - 0.45) / 1.35;
    if (k > 0 && k < 1) {
        // Fast at first, then slowing: halfway through, the radius is already 14 + 366 * 0.875 =
        // 334 of its final 380.
        double R = 14 + 366 * (1 - std::pow(1 - k, 3));
        // Fades in over the first 8 percent, about 0.11 s, so the dots don't pop up at full
        // strength.
        double ramp = k < 0.08 ? k / 0.08 : 1;
        double base = p.backdrop * (1 - k) * ramp * p.sparkle;
        for (const auto& d : parts.ring) {
            double x = 320 + std::cos(d.a) * R * (1 + d.j);
            // The factor 0.34 flattens the circle into an ellipse around the body's resting height
            // of 90.
            double y = 90 + std::sin(d.a) * 0.34 * R * (1 + d.j);
            ctx.fill(Path::rect({x, y, d.s, d.s}), ui::Color::white(1, d.al * base));
        }
    }
}

void drawMinis(GraphicsContext& ctx, double scale, const IslandRestingLayout& layout) {
    if (!(scale > 0.01)) return;
    double W = layout.width, H = layout.height;
    // Shrinks the group on a low island: H = 32 or more gives 1, H = 18 gives 0.5, and below 4 it
    // is 0.
    double f = H - 4 < 0 ? 0 : std::min((H - 4) / 28, 1.0);
    ui::Point c{W / 2 + 280, H / 2};
    static const char* colors[4] = {"#E86A6A", "#3E86E0", "#EFAE5A", "#8C73F2"};
    const ui::Point offsets[4] = {{-6 * f, -6 * f}, {6 * f, -6 * f}, {-6 * f, 6 * f}, {6 * f, 6 * f}};
    for (int i = 0; i < 4; ++i) {
        // A fresh copy for each one, so that the moves and scales don't add up over the loop.
        GraphicsContext g = ctx;
        g.translateBy(c.x + offsets[i].x, c.y + offsets[i].y);
        g.scaleBy(scale * f, scale * f);
        g.fill(dudadPath(5.3, 4.0), gHex(colors[i], 1));
    }
}

namespace {

const ui::Color kBodyLight = ui::Color::rgb255(251, 251, 252);
const ui::Color kBodyDark = ui::Color::rgb255(231, 233, 236);

// k moves the hand from a spot inside the body outline (0) to beside it (1) and grows it on the
// way. An overshooting k carries it a little past the end position.
void drawHandL(GraphicsContext& ctx, double hw, double hh, const GreetPose& p) {
    double k = p.leftHand;
    if (!(k > 0.01)) return;
    double D = 2 * hh;
    double r = 0.15 * D * k;
    double x = -0.35 * hw + k * (-hw - 0.22 * D + 0.35 * hw);
    double y = 0.85 * hh + k * (0.62 * hh - 0.85 * hh);
    double w = p.waveTime;
    // The swing is 0.14 of the body height, about 8 for a size of 58, and builds up over 0.08 s so
    // the hand doesn't jerk.
    if (w >= 0) y += D * 0.14 * std::sin(10 * M_PI * w) * std::clamp(w / 0.08, 0.0, 1.0);
    GraphicsContext g = ctx;
    g.translateBy(x, y);
    Path circle = Path::ellipse({-r, -r, 2 * r, 2 * r});
    fillLinearGradient(g, circle, Gradient::colors({kBodyLight, kBodyDark}), {r, -r}, {-r, r});
    g.stroke(circle, ui::Color{0, 0, 0, 0.08}, 0.8);
}

void drawHandR(GraphicsContext& ctx, double hw, double hh, const GreetPose& p) {
    double k = p.rightHand;
    if (!(k > 0.01)) return;
    double D = 2 * hh;
    double Wh = 0.4 * D * k, Hh = 0.22 * D * k;
    double x = 0.35 * hw + k * (hw + 0.2 * D - 0.35 * hw);
    double y = 0.85 * hh + k * (0.2 * hh - 0.85 * hh);
    double w = p.waveTime;
    // Held at a fixed tilt, with a slight sway at half the left hand's rate. The sway is 0 when
    // the wave begins, so the tilt doesn't jump.
    double angle = w >= 0 ? -0.61 + 0.04 * std::sin(5 * M_PI * w) : -0.61;
    GraphicsContext g = ctx;
    g.translateBy(x, y);
    g.rotate(Angle::rad(angle));
    // Half the shorter side, which rounds the ends fully.
    double r = std::max(0.0, std::min(Wh / 2, Hh / 2));
    Path capsule = Path::roundedRect({-Wh / 2, -Hh / 2, Wh, Hh}, r, false);
    fillLinearGradient(g, capsule, Gradient::colors({kBodyLight, kBodyDark}), {Wh / 2, -Hh / 2}, {-Wh / 2, Hh / 2});
    g.stroke(capsule, ui::Color{0, 0, 0, 0.08}, 0.8);
}

}  // namespace

// Paints from back to front: glow, hands, body, tint, eyes, bubble. The hands come before the body
// so that it hides them while they are tucked in.
void drawDudad(GraphicsContext& ctx, const GreetPose& p) {
    double hh = p.size / 2;
    // Also covers the time before 0.2 s, when the size is 0.
    if (hh <= 0.4) return;
    double hw = 1.34 * hh;
    if (p.glow > 0) {
        double g = p.glowShift;
        // The shift takes the glow from (232, 195, 154) at 0 to (59, 158, 255) at 1.
        ui::Color C{(232 - 173 * g) / 255, (195 - 37 * g) / 255, (154 + 101 * g) / 255, 1};
        // A stronger inner halo and a wide faint one. They are drawn in canvas coordinates, so the
        // body's squash doesn't deform them.
        for (auto [Rg, strength] : {std::pair{2.6 * hw, 0.18}, std::pair{4.2 * hw, 0.07}}) {
            GraphicsContext c = ctx;
            Path circle = Path::ellipse({p.x - Rg, p.y - Rg, 2 * Rg, 2 * Rg});
            fillRadialGradient(c, circle, Gradient({{C.opacity(p.glow * strength), 0}, {C.opacity(0), 1}}), {p.x, p.y},
                               0, Rg);
        }
    }
    GraphicsContext b = ctx;
    // The order matters: moving first puts the origin at the body's centre, so rotation and
    // scaling work around it.
    b.translateBy(p.x, p.y);
    b.rotate(Angle::rad(p.rotation));
    b.scaleBy(p.scaleX, p.scaleY);
    drawHandL(b, hw, hh, p);
    drawHandR(b, hw, hh, p);
    Path P = dudadPath(hw, hh);
    fillLinearGradient(b, P, Gradient::colors({kBodyLight, kBodyDark}), {0.6 * hw, -hh}, {-0.6 * hw, hh});
    if (p.tint > 0) {
        ui::Color u = ui::Color::rgb255(127, 180, 234);
        fillLinearGradient(b, P, Gradient({{u.opacity(p.tint), 0}, {u.opacity(0), 1}}), {0, hh}, {0, -0.1 * hh});
    }
    {
        GraphicsContext eyes = b;
        // Keeps the eyes inside the body outline however far the gaze moves them.
        eyes.clip(P);
        ui::Color ink = gHex("#16171A", 1);
        double e = 0.06 * p.size, dx = 0.19 * p.size;
        double gx = p.gazeX * hw * 0.42;
        double ey = hh * (0.12 + 0.28 * p.gazeY + 1.25 * p.eyeLift);
        for (double cx : {gx - dx, gx + dx}) {
            GraphicsContext g = eyes;
            g.translateBy(cx, ey);
            StrokeStyle st;
            st.lineWidth = 0.95 * e;
            st.lineCap = LineCap::round;
            if (p.expression == 1) {
                Path arc;
                // From 1.15 pi to 1.85 pi, which with y pointing down is the upper part of the
                // circle. The centre is lowered so that the arc stays near eye level.
                arc.addArc({0, 0.6 * e}, 1.25 * e, Angle::rad(3.6128315516282616), Angle::rad(5.811946409141117),
                           false);
                g.stroke(arc, ink, st);
            } else if (p.expression == 2) {
                Path arc;
                // The mirrored case, 0.15 pi to 0.85 pi, with the centre raised.
                arc.addArc({0, -0.5 * e}, 1.25 * e, Angle::rad(0.47123889803846897), Angle::rad(2.670353755551324),
                           false);
                g.stroke(arc, ink, st);
            } else {
                // A blink goes down to 0.06, but the eye never gets flatter than 0.12 and so stays
                // visible as a thin line.
                g.scaleBy(1, std::max(p.eyeOpen, 0.12));
                g.fill(Path::ellipse({-e, -e, 2 * e, 2 * e}), ink);
            }
        }
    }
    if (p.bubble > 0.01) {
        GraphicsContext g = b;
        g.translateBy(-0.78 * hw, -0.72 * hh);
        g.scaleBy(p.bubble, p.bubble);
        double d = 0.3 * hh;
        auto circle = [](double r, ui::Point c = {}) { return Path::ellipse({c.x - r, c.y - r, 2 * r, 2 * r}); };
        // Larger than the blue disc by 0.07 * hh and drawn first, so it remains as a dark rim.
        g.fill(circle(0.07 * hh + d), gHex("#000000", 1));
        g.fill(circle(d), gHex("#3BA0F5", 1));
        for (double x : {-0.5 * d, 0.0, 0.5 * d}) g.fill(circle(0.17 * d, {x, 0}), gHex("#0B1B3A", 1));
    }
}

}  // namespace greeting

// While the backdrop shows, the particles are clipped to its rounded plate. In an exit the plate
// is gone after 0.18 s and the particles after 0.2 s, so the second branch draws their last
// moments unclipped.
void drawGreeting(GraphicsContext& ctx, double t, double tc, const IslandRestingLayout& layout) {
    GreetPose p = pose(t, tc, layout);
    if (p.backdrop > 0) {
        Path R = Path::roundedRect({10, 36, 620, 104}, 20, false);
        {
            GraphicsContext g = ctx;
            g.opacity *= p.backdrop;
            g.fill(R, greeting::gHex("#141518", 1));
        }
        GraphicsContext g = ctx;
        g.clip(R);
        greeting::drawParticles(g, t, p);
    } else if (std::isfinite(tc) && t >= tc) {
        GraphicsContext g = ctx;
        greeting::drawParticles(g, t, p);
    }
    greeting::drawMinis(ctx, p.minis, layout);
    greeting::drawDudad(ctx, p);
}

// ---- Controller

GreetingController::GreetingController(const MascotEnvironment& env)
    : env_(env), tc_(kInf), alive_(std::make_shared<GreetingController*>(this)) {
    startDate_ = now();
    NotificationCenter& c = env_.notifications();
    subs_.push_back(c.addObserver(IslandNotification::greetingHover, [this](const std::any&) { hover(); }));
    subs_.push_back(c.addObserver(IslandNotification::greetingInterrupt, [this](const std::any&) { interrupt(); }));
}

// The timer callbacks hold a weak reference and test the pointer inside, so once it is null a
// callback that still runs does nothing.
GreetingController::~GreetingController() {
    *alive_ = nullptr;
    for (auto* work : {&doneWork_, &readyWork_, &stillWork_})
        if (*work) (*work)->cancel();
}

double GreetingController::now() const {
    return env_.mainLoop().clock().monotonic();
}

namespace {
// The played-out greeting's picture is final from here on; an exit's once its last piece (the minis) has landed,
// and the ring of dots, which can still show under an early cut, is over.
constexpr double kPlayedOut = 4.15;
constexpr double kExitDone = 0.42;
constexpr double kRingDone = 1.8;
}  // namespace

// With a cut at 0.5 s the picture rests at 1.8 s, when the ring is over; with one at 3 s it rests
// at 3.42 s.
bool GreetingController::stillAt(double t) const {
    if (std::isinf(tc_)) return t >= kPlayedOut;
    return t >= tc_ + kExitDone && t >= kRingDone;
}

void GreetingController::changed() {
    if (onChange_) onChange_();
}

// Takes a time since the start and turns it into a delay from now, at least 0. A later call
// replaces the earlier timer, so a cut moves the moment of rest.
void GreetingController::armStill(double at) {
    if (stillWork_) stillWork_->cancel();
    std::weak_ptr<GreetingController*> weak = alive_;
    stillWork_ = env_.mainLoop().postAfter(std::max(0.0, startDate_ + at - now()), [weak] {
        if (auto a = weak.lock(); a && *a) (*a)->changed();
    });
}

// Begins a new showing and drops whatever the last one left pending. The timer at 4.65 s completes
// the greeting if the frame check at 4.6 s has not done so.
void GreetingController::appear() {
    startDate_ = now();
    tc_ = kInf;
    greetFired_ = false;
    ready_ = false;
    env_.play("greeting");
    for (auto* work : {&doneWork_, &readyWork_}) {
        if (*work) (*work)->cancel();
        work->reset();
    }
    std::weak_ptr<GreetingController*> weak = alive_;
    doneWork_ = env_.mainLoop().postAfter(4.6 + 0.05, [weak] {
        if (auto a = weak.lock(); a && *a) (*a)->fireGreetComplete();
    });
    armStill(kPlayedOut);
}

// For a picture that rests at 4.15 s the timer is set 0.45 s ahead. A set readyWork_ blocks a
// second timer, which is why the handles are reset and not just cancelled.
void GreetingController::restsAt(double t) {
    frame(t);
    // The view draws no frame at 4.6 s when it rests before: the frame check runs at that time without one.
    if (greetFired_ || t >= 4.6 || readyWork_) return;
    std::weak_ptr<GreetingController*> weak = alive_;
    readyWork_ = env_.mainLoop().postAfter(startDate_ + 4.6 - now(), [weak] {
        if (auto a = weak.lock(); a && *a) (*a)->frame((*a)->now() - (*a)->startDate_);
    });
}

// Stops the timers and the sound; it posts no completion.
void GreetingController::disappear() {
    for (auto* work : {&doneWork_, &readyWork_, &stillWork_}) {
        if (*work) (*work)->cancel();
        work->reset();
    }
    if (env_.fadeOutSound) env_.fadeOutSound("greeting", 0.2);
}

// Takes back a cut made at 4.9 s or later, which returns to the played-out picture. An earlier cut
// stands: after one at 2 s, hovering changes nothing.
void GreetingController::hover() {
    if (tc_ >= 4.9 && !std::isinf(tc_)) {
        tc_ = kInf;
        changed();
    }
}

void GreetingController::interrupt() {
    double t = now() - startDate_;
    // The earliest cut wins, so a repeated interrupt doesn't restart an exit that is under way.
    if (std::isinf(tc_) || tc_ > t) {
        tc_ = t;
        armStill(std::max(tc_ + kExitDone, kRingDone));
        changed();
    }
    for (auto* work : {&doneWork_, &readyWork_}) {
        if (*work) (*work)->cancel();
        work->reset();
    }
    if (env_.fadeOutSound) env_.fadeOutSound("greeting", 0.25);
    // A greeting cut short is over too: what waits for its end (the fly-out, the recap check) must still run.
    fireGreetComplete();
}

// Fires on the change from not ready to ready. An infinite tc_ passes the 4.9 test, so an uncut
// greeting completes at 4.6 s.
void GreetingController::frame(double t) {
    bool ready = !greetFired_ && t >= 4.6 && tc_ >= 4.9;
    if (ready && !ready_) fireGreetComplete();
    ready_ = ready;
}

void GreetingController::fireGreetComplete() {
    if (greetFired_) return;
    // Set before posting, so an observer that leads back here finds the greeting already
    // completed.
    greetFired_ = true;
    for (auto* work : {&doneWork_, &readyWork_}) {
        if (*work) (*work)->cancel();
        work->reset();
    }
    env_.notifications().post(IslandNotification::greetComplete);
}

// ---- View

View GreetingCanvasView::body(Context& ctx) const {
    ctx.observe(*state);
    const MascotEnvironment& e = env ? *env : MascotEnvironment::shared();
    struct Slot {
        std::shared_ptr<GreetingController> controller;
    };
    auto holder = ctx.state(std::make_shared<Slot>());
    auto wake = ctx.state(uint64_t(0));
    // Created once and kept in the view's state, so clock and cut time survive later runs of
    // body().
    if (!holder.get()->controller) holder.get()->controller = std::make_shared<GreetingController>(e);
    std::shared_ptr<GreetingController> c = holder.get()->controller;
    // Raising the counter makes body() run again, and that run chooses between the still and the
    // moving branch.
    c->setOnChange([wake] { wake.mutate([](uint64_t& n) { ++n; }); });
    IslandRestingLayout layout{state->notchWidth + 160, state->notchHeight};
    const double now = c->now() - c->startDate();
    if (c->stillAt(now)) {
        // A picture at rest: drawn once, and again only for another cut or layout, not at every display frame.
        const double tc = c->tc();
        // Built from the values a resting picture depends on. The time is left out, because at
        // rest it no longer changes the drawing; anything new that does must be mixed in here. The
        // bit pattern also covers an infinite tc.
        uint64_t key = 0x6A09E667F3BCC908ull;
        for (double v : {layout.width, layout.height, tc})
            key = (key ^ std::bit_cast<uint64_t>(v)) * 0x100000001B3ull + (key >> 29);
        return TimelineView(TimelineSchedule::animation(0, true),
                            [c, now, tc, layout, key](const TimelineContext&) {
                                c->restsAt(now);
                                return Canvas(key, [now, tc, layout](GraphicsContext& g, Size) {
                                    drawGreeting(g, now, tc, layout);
                                });
                            })
            .onAppear([c] { c->appear(); })
            .onDisappear([c] { c->disappear(); });
    }
    return TimelineView(
               TimelineSchedule::animation(),
               [c, layout](const TimelineContext&) {
                   // Read once per frame and copied into the canvas, so the completion check and
                   // the drawing use the same time.
                   double t = c->now() - c->startDate();
                   double tc = c->tc();
                   c->frame(t);
                   return Canvas([t, tc, layout](GraphicsContext& g, Size) { drawGreeting(g, t, tc, layout); });
               })
        .onAppear([c] { c->appear(); })
        .onDisappear([c] { c->disappear(); });
}

}  // namespace lf
