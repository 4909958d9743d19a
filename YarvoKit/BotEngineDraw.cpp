#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <functional>
#include <optional>

#include "Platform/UI/CanvasShading.h"
#include "Platform/UI/View.h"
#include "YarvoKit/BotEngine.h"
#include "YarvoKit/DudadOutfitDrawing.h"

namespace lf {

using ui::Color;
using ui::GraphicsContext;
using ui::Path;
using ui::Point;

namespace {

ui::Gradient twoStops(Color a, Color b) {
    return ui::Gradient({{a, 0}, {b, 1}});
}

ui::StrokeStyle roundStroke(double width, ui::LineJoin join = ui::LineJoin::miter) {
    ui::StrokeStyle s;
    s.lineWidth = width;
    s.lineCap = ui::LineCap::round;
    s.lineJoin = join;
    s.miterLimit = 10;
    return s;
}

Path circle(Point c, double r) {
    return Path::ellipse({c.x - r, c.y - r, 2 * r, 2 * r});
}

double frac(double v) {
    return v - std::floor(v);
}

// Whether a point in body space lies inside the unmorphed outline with a point (or `spare`) to spare along each axis.
bool spareInsideSquircle(double x, double y, double rx, double ry, double spare = 1) {
    double u = (std::abs(x) + spare) / rx, v = (std::abs(y) + spare) / ry;
    // The same answer without the powers where they cannot decide otherwise (asked for every eye at every frame): a
    // term of 1 or more is 1 or more raised to 2.7, and below 1 each term is at most its square.
    if (u >= 1 || v >= 1) return false;
    if (u * u + v * v < 0.98) return true;
    // Below 1, a term raised to 2.7 lies between its cube and its power of 2.5: the powers only where those differ.
    if (u * u * std::sqrt(u) + v * v * std::sqrt(v) < 1) return true;
    if (u * u * u + v * v * v >= 1) return false;
    return std::pow(u, 2.7) + std::pow(v, 2.7) < 1;
}

// Whether a box in body space lies inside the unmorphed outline with a point to spare. The outline is convex, so
// four corners inside put the whole box inside, and clipping to the outline would change no pixel: clipping costs
// a canvas-sized layer per drawing, so it is skipped then.
bool insideSquircle(double x0, double y0, double x1, double y1, double rx, double ry) {
    for (double x : {x0, x1})
        for (double y : {y0, y1})
            if (!spareInsideSquircle(x, y, rx, ry)) return false;
    return true;
}

// The box (eye coordinates, before the eye's own scaling) that holds every pixel an eye of this shape draws,
// strokes and smoothing included but for the one point insideSquircle keeps to spare. `corner`: the radius of the
// quarter circles that round the box's corners off where the shape keeps within them (a pill's ends), or 0.
struct EyeBox {
    double x0, y0, x1, y1;
    double corner = 0;
};
EyeBox eyeReach(EyeShape shape, double w, double h, double openness, double sd) {
    auto pill = [](double pw, double ph, double open) {
        const double half = std::max(ph * open, 0.3 * pw) / 2;
        return EyeBox{-pw / 2, -half, pw / 2, half, std::min(pw / 2, half)};
    };
    auto round = [](double cy, double r) { return EyeBox{-r, cy - r, r, cy + r}; };
    switch (shape) {
        case EyeShape::pill: return pill(w, h, openness);
        case EyeShape::wide: return pill(1.16 * w, 1.12 * h, openness);
        case EyeShape::dot: return {-0.45 * w, -0.45 * w, 0.45 * w, 0.45 * w, 0.45 * w};
        case EyeShape::line: return round(0, std::hypot(0.78, 0.21) * w);  // turned with the eye's side
        case EyeShape::flat: return {-0.72 * w, -0.2 * w, 0.72 * w, 0.2 * w, 0.2 * w};
        case EyeShape::happy: return round(0.18 * h, (0.82 + 0.25) * w);
        case EyeShape::closed: return round(-0.08 * h, (0.78 + 0.18) * w);
        case EyeShape::spiral: return round(0, (0.06 + 0.058 * 4.4 * M_PI + 0.11) * w);
        case EyeShape::heart: return {-1.26 * w, -1.14 * w, 1.26 * w, 0.46 * w};
        case EyeShape::star: return round(0, 1.05 * w);  // it turns
        case EyeShape::tired: return {-0.62 * w, std::min(-0.1 * h, -0.02 * h), 0.62 * w, std::max(0.36 * h, -0.1 * h + 0.22 * w)};
        case EyeShape::wink: return sd < 0 ? pill(w, h, openness) : round(0.18 * h, (0.82 + 0.25) * w);
        case EyeShape::cup: {
            // Square at the top, and its bottom corners' curves pass outside a quarter circle's tangent.
            EyeBox cup = pill(w, h, openness);
            cup.corner = 0;
            return cup;
        }
    }
    return round(0, 1.3 * std::max(w, h));
}

// Whether an eye of that reach, at (x, y) in body space and scaled by (kx, ky), lies inside the unmorphed outline
// with a point to spare. A shape with rounded corners lies within its box less the corners cut off along the
// tangents at 45 degrees to their quarter circles: that octagon, convex as the box is, inside puts it inside (an
// eye looking aside comes near the outline with its box's corner well before its rounded end).
bool eyeInsideSquircle(const EyeBox& b, double x, double y, double kx, double ky, double rx, double ry) {
    const double X0 = x + b.x0 * kx, Y0 = y + b.y0 * ky, X1 = x + b.x1 * kx, Y1 = y + b.y1 * ky;
    // (The points with a point to spare make a convex region: a box inside puts its octagon inside.)
    if (insideSquircle(X0, Y0, X1, Y1, rx, ry)) return true;
    if (b.corner <= 0) return false;
    const double cx = (2 - M_SQRT2) * b.corner * kx, cy = (2 - M_SQRT2) * b.corner * ky;
    const std::array<Point, 8> octagon = {Point{X0 + cx, Y0}, {X1 - cx, Y0}, {X1, Y0 + cy}, {X1, Y1 - cy},
                                          {X1 - cx, Y1},      {X0 + cx, Y1}, {X0, Y1 - cy}, {X0, Y0 + cy}};
    for (const Point& q : octagon)
        if (!spareInsideSquircle(q.x, q.y, rx, ry)) return false;
    return true;
}

// Whether a kept eye's picture inks only device pixels wholly inside the outline's polygon, so that clipping it to
// the outline would change none: the picture's box stands `across` by `down` eighths of a pixel from `o`, the
// outline about `c` with half-sizes `ax`, `ay` (all in device pixels). The pixels it can ink are those the shape's
// octagon (its box less the rounded corners, see eyeInsideSquircle) meets, with a thirty-second of a pixel for the
// curves' and the rasteriser's rounding: row by row, the octagon's span widened to whole pixels. The polygon's
// chords lie within `spare` of the curve through its corners, which a point `spare` inside along each axis clears.
[[gnu::noinline]] bool eyeClearOnDevice(const EyeBox& b, Point o, int across, int down, Point c, double ax, double ay,
                                        double spare) {
    constexpr double e = 1.0 / 32;
    const double x0 = o.x, y0 = o.y, x1 = o.x + across / 8.0, y1 = o.y + down / 8.0;
    // A rectangle of whole pixels is inside when its corner farthest from the centre is (the outline is convex and
    // symmetric about both axes through its centre).
    auto inside = [&](double l, double t, double r, double bottom) {
        return spareInsideSquircle(std::max(std::abs(l - c.x), std::abs(r - c.x)),
                                   std::max(std::abs(t - c.y), std::abs(bottom - c.y)), ax, ay, spare);
    };
    const double top = std::floor(y0 - e), bottom = std::ceil(y1 + e);
    if (inside(std::floor(x0 - e), top, std::ceil(x1 + e), bottom)) return true;
    if (b.corner <= 0) return false;
    const double cx = (2 - M_SQRT2) * b.corner * (x1 - x0) / (b.x1 - b.x0);
    const double cy = (2 - M_SQRT2) * b.corner * (y1 - y0) / (b.y1 - b.y0);
    // Rows farthest from the centre first: an eye the outline does cut (most asked) fails there.
    const bool fromBottom = std::abs(top - c.y) <= std::abs(bottom - c.y);
    for (double i = 0, rows = bottom - top; i < rows; ++i) {
        const double j = fromBottom ? bottom - 1 - i : top + i;
        // The octagon from j - e to j + 1 + e is widest at its height nearest the box's uncut sides.
        const double y = std::clamp(y0 + cy, std::max(j - e, y0), std::min(j + 1 + e, y1));
        const double cut = cx * std::max({0.0, (y0 + cy - y) / cy, (y - (y1 - cy)) / cy});
        if (!inside(std::floor(x0 + cut - e), j, std::ceil(x1 - cut + e), j + 1)) return false;
    }
    return true;
}

// The outline's chords (dudadPath's 73 corners on its curve, unmorphed) lie within this many R of the curve.
constexpr double kOutlineChordSpare = 0.0012;

Path heartPath(double s) {
    Path p;
    p.move({0, 0.38 * s});
    p.addCurve({0, -0.38 * s}, {-1.05 * s, -0.15 * s}, {-0.5 * s, -0.95 * s});
    p.addCurve({0, 0.38 * s}, {0.5 * s, -0.95 * s}, {1.05 * s, -0.15 * s});
    p.closeSubpath();
    return p;
}

}  // namespace

const ui::KeptDrawingStore& BotEngine::shellPictures() {
    // Apart from the shared kept drawings: a pose that misses asks for its shell, and with both in one budget a
    // large mascot's shells pushed out the poses that hold them. A colour easing in draws a shell at each step
    // (some 40 frames): those wait in a trial part, so that the shells asked for again (the one a state settles
    // in, the steps of an easing that comes back alike at each card) keep their place.
    static const ui::KeptDrawingStore store(size_t(1) << 20, size_t(256) << 10);
    return store;
}

BotFrame BotEngine::frame(ui::Size size) const {
    BotFrame f;
    f.R = 0.3 * size.width;
    f.rx = 1.14 * f.R;
    f.ry = 0.88 * f.R;
    f.cx = size.width / 2 + ox * f.R;
    f.cy = size.height / 2 + particleOverhang / 2 + oy * f.R + 0.06 * f.R;
    return f;
}

ui::Rect BotEngine::bodyReach(ui::Size size) const {
    const BotFrame f = frame(size);
    // Each point of the outline lies the morph's way from the resting outline to the rounded box (R by 0.94 R);
    // the eyes and cheeks lie inside it or are clipped to it; a kept picture takes the room drawKeptMini gives it.
    const double a = std::abs(1 - morph), b = std::abs(morph);
    const double hw = (a * f.rx + b * f.R + 0.05 * f.R) * std::abs(sx), hh = (a * f.ry + b * 0.94 * f.R + 0.05 * f.R) * std::abs(sy);
    const double c = std::abs(std::cos(tilt)), s = std::abs(std::sin(tilt));
    const double ex = hw * c + hh * s, ey = hw * s + hh * c;
    return {f.cx - ex, f.cy - ey, 2 * ex, 2 * ey};
}

Path BotEngine::dudadPath(double rx, double ry, double morph, double R) {
    constexpr double e = 20.0 / 27.0, eps = 1e-6;
    const double cr = 0.42 * R, hw = R, hh = 0.94 * R;
    const double ix = hw - cr, iy = hh - cr;
    // The superellipse of half-sizes 1 with each point's angle, worked out once.
    struct Unit {
        double c, s, x, y;
    };
    static const std::array<Unit, 73> unit = [] {
        std::array<Unit, 73> u;
        for (int i = 0; i <= 72; ++i) {
            double th = i / 72.0 * 2 * M_PI;
            double c = std::cos(th), s = std::sin(th);
            u[size_t(i)] = {c, s, (c < 0 ? -1 : 1) * std::pow(std::abs(c), e), (s < 0 ? -1 : 1) * std::pow(std::abs(s), e)};
        }
        return u;
    }();
    Path p;
    p.reserve(74);  // 73 points and the close
    for (int i = 0; i <= 72; ++i) {
        const double c = unit[size_t(i)].c, s = unit[size_t(i)].s;
        double x = unit[size_t(i)].x * rx;
        double y = unit[size_t(i)].y * ry;
        if (morph >= 0.005) {
            double sgx = c >= 0 ? 1 : -1, sgy = s >= 0 ? 1 : -1;
            double Cx = sgx * ix, Cy = sgy * iy;
            double b = c * Cx + s * Cy;
            double q = cr * cr - (Cx * Cx + Cy * Cy) + b * b;
            std::optional<Point> target;
            if (q >= 0) {
                double t = b + std::sqrt(q);
                if (t > eps && std::abs(c * t) >= ix - eps && std::abs(s * t) >= iy - eps) target = Point{c * t, s * t};
            }
            if (!target && std::abs(s) > eps) {
                double t = hh * sgy / s;
                if (t > eps && std::abs(c * t) <= ix + eps) target = Point{c * t, hh * sgy};
            }
            if (!target && std::abs(c) > eps) {
                double t = hw * sgx / c;
                if (t > eps && std::abs(s * t) <= iy + eps) target = Point{hw * sgx, s * t};
            }
            if (!target) target = Point{hw * sgx, hh * sgy};
            x += morph * (target->x - x);
            y += morph * (target->y - y);
        }
        i == 0 ? p.move({x, y}) : p.addLine({x, y});
    }
    p.closeSubpath();
    return p;
}

Path BotEngine::starShape(double outer, double inner) {
    Path p;
    for (int k = 0; k < 10; ++k) {
        double a = (-90.0 + 36.0 * k) * M_PI / 180.0;
        double r = k % 2 == 0 ? outer : inner;
        Point pt{r * std::cos(a), r * std::sin(a)};
        k == 0 ? p.move(pt) : p.addLine(pt);
    }
    p.closeSubpath();
    return p;
}

// --- Pass 3: the body ---

bool BotEngine::keepsPose() const {
    // Breathing, dancing and the mini mascots' fidgets change the pose at every frame: drawn as they are.
    return !isMini && !cfg.breathes && dancingLevel == 0;
}

void BotEngine::draw(GraphicsContext outer, ui::Size size) const {
    BotFrame f = frame(size);
    const double R = f.R, rx = f.rx, ry = f.ry;
    outer.translateBy(f.cx, f.cy);
    const EyeShape eye = shownEye();
    if (isMini && tilt == 0 && morph == 0 && stillPictures) {
        drawKeptMini(outer, R, eye, *stillPictures);
        return;
    }
    if (tilt != 0) outer.rotate(ui::Angle::rad(tilt));
    outer.scaleBy(sx, sy);
    // A colour easing into a state's passes some forty poses, each as a state's change sets out from the colour it
    // rested on: kept, they came back at each change only after enough others to push out of the kept drawings
    // the ones asked for again (the first step of each change, the pose it settles in). They are drawn straight.
    if (!keepsPose() || colourPassing() || eye == EyeShape::spiral || eye == EyeShape::star) {
        drawBody(outer, R);
        return;
    }
    // Everything the body and its eyes read but where they stand.
    ui::DrawKey key;
    key.add(uint64_t(0xb0d1)).add(R).add(morph).add(outfit == Outfit::pumpkin).add(bodyColor.has_value());
    if (bodyColor) key.add(bodyColor->uiColor());
    key.add(tint).add(col[0]).add(col[1]).add(col[2]).add(moodHot).add(blush).add(yaw).add(pitch);
    key.add(outfit != Outfit::none && outfitPresence > 0.05 ? 0.0 : roll).add(moodBusy).add(es).add(open);
    key.add(int(eye)).add(stressTremble.x).add(stressTremble.y).add(slotH);
    const double hw = std::max(rx, R) + 0.05 * R, hh = std::max(ry, 0.94 * R) + 0.05 * R;
    outer.drawKept(key.value, {-hw, -hh, 2 * hw, 2 * hh}, [&](GraphicsContext& g) { drawBody(g, R, true, true); });
}

void BotEngine::drawKeptMini(GraphicsContext at, double R, EyeShape eye, const ui::KeptDrawingStore& store) const {
    const double rx = 1.14 * R, ry = 0.88 * R;
    const double hw = std::max(rx, R) + 0.05 * R, hh = std::max(ry, 0.94 * R) + 0.05 * R;
    // Breathing scales the body at every frame: its height is taken on a grid that moves the outline's edges by a
    // sixteenth of a point a step, so that a mascot at rest comes back to a few pictures, one per level. Its width
    // breathes in step (both ease alike toward targets in proportion): taken at the same level, unless that puts its
    // edges more than a thirty-second of a point off, when it takes a level of its own.
    auto level = [](double s, double half, double steps) { return std::round((s - 1) * steps * half) / (steps * half) + 1; };
    const double ey = 0.94 * R, ky = level(sy, ey, 16);
    double kx = level(sy != 1 ? 1 + (sx - 1) * ((ky - 1) / (sy - 1)) : sx, rx, 128);
    if (std::abs(kx - sx) * rx > 1.0 / 32) kx = level(sx, rx, 16);
    // Eyes that hold their look (asleep, or a state's own look) and whose shape does not turn by itself are kept
    // with the body; eyes that look around, each in pictures of its own.
    const bool eyesKept = (cfg.look || state == BotState::sleeping) && state != BotState::dizzy && !cfg.scans &&
                          eye != EyeShape::spiral && eye != EyeShape::star;
    const double B = std::max({blush, 0.5 * tint, 0.85 * moodHot});
    ui::DrawKey key;
    key.add(uint64_t(0x5b0d)).add(R).add(kx).add(ky).add(bodyColor.has_value()).add(eyesKept);
    if (bodyColor) key.add(bodyColor->uiColor());
    key.add(tint).add(col[0]).add(col[1]).add(col[2]).add(moodHot).add(B);
    if (B > 0.01) key.add(yaw);  // the cheeks follow the look
    if (eyesKept) {
        key.add(int(eye)).add(yaw).add(pitch).add(outfit != Outfit::none && outfitPresence > 0.05 ? 0.0 : roll);
        key.add(es).add(open).add(stressTremble.x).add(stressTremble.y);
    }
    // (Handed on by reference: a copy of all it reads would be made on the heap at each frame, to run only when the
    // picture is not kept.)
    auto body = [&](GraphicsContext& g) {
        g.scaleBy(kx, ky);
        drawBody(g, R, eyesKept);
    };
    at.drawKept(key.value, {-kx * hw, -ky * hh, 2 * kx * hw, 2 * ky * hh}, std::ref(body), store, 8);
    if (!eyesKept) drawKeptEyes(at, R, kx, ky, store);
}

void BotEngine::drawShell(GraphicsContext& context, const Path& P, double R, bool baseKept) const {
    const double rx = 1.14 * R, ry = 0.88 * R;
    Point g0{0.7 * rx, -0.85 * ry}, g1{-0.8 * rx, 0.9 * ry};
    const bool pumpkin = outfit == Outfit::pumpkin && !isMini, flat = !pumpkin && bodyColor;
    const double hw = std::max(rx, R) + 0.05 * R, hh = std::max(ry, 0.94 * R) + 0.05 * R;
    auto base = [&](GraphicsContext& g) {
        if (pumpkin)
            ui::fillLinearGradient(g, P, twoStops(Color::hex("#FFA94D"), Color::hex("#E8590C")), g0, g1);
        else if (flat)
            g.fill(P, bodyColor->uiColor());
        else
            ui::fillLinearGradient(g, P, twoStops(DudadConst::baseTop, DudadConst::baseBottom), g0, g1);
    };
    if (baseKept && !flat) {
        // The gradient under the tint changes only with the outline: a state's new colour (the frame after a
        // change eases into it) draws its tint, shade and light over a copy of it, at the shell's phase.
        context.drawKept(ui::DrawKey{}.add(uint64_t(0xba5e)).add(R).add(morph).add(pumpkin).value,
                         {-hw, -hh, 2 * hw, 2 * hh}, base, shellPictures(), 8);
    } else {
        base(context);
    }
    if (!flat) {
        double d = (1 - morph) * tint;
        if (d > 0.01) {
            Color c = Color::rgb(col[0], col[1], col[2]);
            ui::fillLinearGradient(context, P, twoStops(c.opacity(0.72 * d), c.opacity(0)), {0, ry}, {0, -ry});
        }
        ui::fillRadialGradient(
            context, P, ui::Gradient({{Color::clear(), 0}, {Color::clear(), 0.6}, {Color::rgb(0, 0, 0, 0.2), 1}}),
            {0, 0}, 0.15 * R, 1.25 * R);
        // The light is clear past 0.42 R of its centre: its fill leaves out the pixels outside a square about it.
        const Point light{0.34 * rx, -0.46 * ry};
        const double reach = 0.43 * R;
        const ui::RadialGradient shine{twoStops(Color::rgb(1, 1, 1, 0.55), Color::clear()), {light.x, light.y}, 0,
                                       0.42 * R};
        context.fillShown(P, shine, ui::GradientSpace::context,
                          {light.x - reach, light.y - reach, 2 * reach, 2 * reach});
    }
    if (moodHot > 0.01 && morph < 0.5 && !isMini) {
        double L = moodHot * (1 - 2 * morph);
        Color heat = Color::rgb(1, 0.36, 0.24);
        // Clear above 0.6 ry over the centre.
        const double top = -0.62 * ry;
        const ui::LinearGradient glow{twoStops(heat.opacity(0.42 * L), heat.opacity(0)), {0, ry}, {0, -0.6 * ry}};
        context.fillShown(P, glow, ui::GradientSpace::context, {-hw, top, 2 * hw, hh - top});
    }
}

void BotEngine::drawBody(GraphicsContext context, double R, bool eyes, bool shellKept) const {
    const double rx = 1.14 * R, ry = 0.88 * R;
    Path P = dudadPath(rx, ry, morph, R);
    if (shellKept) {
        // The shell (the body's colour, tint, shade and light) holds while the mascot looks around or blinks, and
        // is most of a pose's drawing: kept by what it reads, in a picture of the pose's own bounds, so that its
        // copy onto the pose's fresh picture puts the same pixels there as drawing it would.
        ui::DrawKey key;
        key.add(uint64_t(0x5e11)).add(R).add(morph).add(outfit == Outfit::pumpkin).add(isMini);
        key.add(bodyColor.has_value());
        if (bodyColor) key.add(bodyColor->uiColor());
        key.add(tint).add(col[0]).add(col[1]).add(col[2]).add(moodHot);
        const double hw = std::max(rx, R) + 0.05 * R, hh = std::max(ry, 0.94 * R) + 0.05 * R;
        context.drawKept(key.value, {-hw, -hh, 2 * hw, 2 * hh}, [&](GraphicsContext& g) { drawShell(g, P, R, true); },
                         shellPictures(), 8);
    } else {
        drawShell(context, P, R);
    }
    double B = (1 - morph) * std::max({blush, 0.5 * tint, 0.85 * moodHot});
    if (B > 0.01) {
        GraphicsContext g = context;
        double J = std::sin(yaw) * rx * 0.8;
        double reach = std::abs(J) + 0.55 * rx + 0.17 * R;
        if (morph != 0 || !insideSquircle(-reach, 0.2 * ry - 0.1 * R, reach, 0.2 * ry + 0.1 * R, rx, ry)) g.clip(P);
        Color cheek = Color::rgb(1, 0.471, 0.588, 0.5 * B);
        for (double side : {-1.0, 1.0}) {
            double ex = J + side * 0.55 * rx, ey = 0.2 * ry;
            g.fill(Path::ellipse({ex - 0.17 * R, ey - 0.1 * R, 0.34 * R, 0.2 * R}), cheek);
        }
    }
    if (eyes) drawEyes(context, P, R, rx, ry);

    if (morph > 0.05) {
        double m = morph;
        context.clip(P);
        double yt = -(0.88 + 0.06 * m) * R;
        Path top;
        top.move({-0.9 * R * m, yt + 1});
        top.addLine({0.9 * R * m, yt + 1});
        context.stroke(top, Color::rgb(1, 1, 1, 0.55 * m), roundStroke(1));
        double W = 1.8 * R * m, H = slotH * R * m;
        if (H > 0.8) {
            double x = -0.9 * R * m, y = yt + 0.08 * R * m;
            double k = std::min(W / 2, H / 2);
            Path slot = Path::roundedRect({x, y, W, H}, k);
            ui::fillLinearGradient(context, slot,
                                   twoStops(Color::rgb(0.027, 0.031, 0.039), Color::rgb(0.063, 0.075, 0.102)), {0, y},
                                   {0, y + H});
            if (H > 4) {
                double i = std::min((W - 2) / 2, k);
                Path shine;
                shine.move({x + i, y + H - 0.5});
                shine.addLine({x + W - i, y + H - 0.5});
                context.stroke(shine, Color::rgb(1, 1, 1, 0.28 * m), roundStroke(1));
            }
        }
    }
}

EyeShape BotEngine::shownEye() const {
    EyeShape shape = eyeOverride.value_or(cfg.eye);
    if (isDancing && dancingLevel > 0.15 && !isMini && (state == BotState::idle || state == BotState::finished))
        shape = EyeShape::happy;
    if (morph > 0.5) {
        if (isChewing)
            shape = EyeShape::happy;
        else if (slotHTarget > 0.05 || slotH > 0.1)
            shape = EyeShape::cup;
    }
    return shape;
}

namespace {

// Where a mascot's visible eyes show (centre and foreshortening in body space) and whether each lies inside the
// unmorphed outline with a point to spare, so that clipping it to the outline would change no pixel.
struct PlacedEyes {
    struct Eye {
        double x, y, kx, ky, sd;
        bool inside;
    };
    EyeShape shape = EyeShape::pill;
    double w = 0, h = 0;
    std::array<Eye, 2> eyes{};
    size_t count = 0;
};

PlacedEyes placeEyesAnew(const BotEngine& e, EyeShape shape, double R, double ry) {
    PlacedEyes out;
    out.shape = shape;
    DudadH H;
    H.R = R;
    H.rx = 1.14 * R;
    H.ry = 0.88 * R;
    H.yaw = e.yaw;
    H.pitch = e.pitch;
    H.pitchBias = -0.3;
    bool facing = e.outfit != Outfit::none && e.outfitPresence > 0.05;
    double r = facing ? 0 : e.roll;
    double b = e.isMini ? 0 : std::min(1.3 * e.moodBusy, 1.0);
    double l = e.isMini ? 1.9 : 1;
    out.w = (1 - 0.2 * b) * 0.25 * R * e.es * l;
    out.h = (1 - 0.1 * b) * 0.27 * R * e.es * l;
    for (const EyeFrame& f : mEyeFrames(H)) {
        if (!(std::cos(e.pitch - 0.12 + r) * std::cos(0.37 * f.sd + e.yaw) > 0.04)) continue;
        double ty = f.y + e.stressTremble.y * R;
        if (e.morph > 0) ty += 0.14 * ry * e.morph;
        PlacedEyes::Eye p{f.x + e.stressTremble.x * R, ty, f.fx + (1 - f.fx) * 0.7 * e.morph,
                          f.fy + (1 - f.fy) * 0.7 * e.morph, f.sd, false};
        const EyeBox box = eyeReach(out.shape, out.w, out.h, e.open, p.sd);
        p.inside = e.morph == 0 && eyeInsideSquircle(box, p.x, p.y, p.kx, p.ky, 1.14 * R, ry);
        out.eyes[out.count++] = p;
    }
    return out;
}

// The same, kept for the last few sets of what it reads (each value's bits): a frame places each mascot's eyes when
// its drawing is summed up and again when it is painted, from the same pose.
struct PlacedFor {
    EyeShape shape;
    std::array<uint64_t, 12> read;
    PlacedEyes eyes;
};
thread_local std::array<std::optional<PlacedFor>, 8> t_placed;
thread_local size_t t_placedNext = 0;

PlacedEyes placeEyes(const BotEngine& e, double R, double ry) {
    const EyeShape shape = e.shownEye();
    const bool facing = e.outfit != Outfit::none && e.outfitPresence > 0.05;
    const std::array<double, 12> read{R,    ry,     e.yaw,   e.pitch,          facing ? 0 : e.roll, e.moodBusy,
                                      e.es, e.open, e.morph, e.stressTremble.x, e.stressTremble.y,  double(e.isMini)};
    std::array<uint64_t, 12> bits;
    for (size_t i = 0; i < read.size(); ++i) bits[i] = std::bit_cast<uint64_t>(read[i]);
    for (const std::optional<PlacedFor>& k : t_placed)
        if (k && k->shape == shape && k->read == bits) return k->eyes;
    const PlacedEyes eyes = placeEyesAnew(e, shape, R, ry);
    t_placed[t_placedNext] = PlacedFor{shape, bits, eyes};
    t_placedNext = (t_placedNext + 1) % t_placed.size();
    return eyes;
}

}  // namespace

void BotEngine::forgetEyePlacements() {
    t_placed = {};
    t_placedNext = 0;
}

void BotEngine::drawEyes(GraphicsContext& ctx, const Path& path, double R, double, double ry) const {
    const PlacedEyes placed = placeEyes(*this, R, ry);
    bool inside = true;
    for (size_t i = 0; i < placed.count; ++i) inside = inside && placed.eyes[i].inside;
    if (!inside) ctx.clip(path);
    for (size_t i = 0; i < placed.count; ++i) {
        const PlacedEyes::Eye& p = placed.eyes[i];
        GraphicsContext g = ctx;
        g.translateBy(p.x, p.y);
        g.scaleBy(p.kx, p.ky);
        drawEyeShape(g, placed.shape, placed.w, placed.h, open, p.sd, R);
    }
}

void BotEngine::drawKeptEyes(GraphicsContext at, double R, double Sx, double Sy,
                             const ui::KeptDrawingStore& store) const {
    const double rx = 1.14 * R, ry = 0.88 * R;
    const PlacedEyes placed = placeEyes(*this, R, ry);
    const EyeShape shape = placed.shape;
    const double w = placed.w, h = placed.h;
    // A shape that turns with time, and an eye in the middle of a blink, are drawn anew.
    const bool keep = shape != EyeShape::spiral && shape != EyeShape::star && !isLocked(Property::open);
    // The outline an eye near it is clipped to, made only when such an eye is drawn (not to copy its picture).
    std::optional<Path> outline;
    auto outlined = [&]() -> const Path& {
        if (!outline) outline = dudadPath(rx, ry, morph, R);
        return *outline;
    };
    std::optional<GraphicsContext> clipped;
    // The grid kept pictures stand on, and eighths of a device pixel a point, once for both eyes.
    std::optional<std::optional<GraphicsContext::KeptGrid>> grid;
    std::optional<double> eighths;
    for (size_t i = 0; i < placed.count; ++i) {
        const PlacedEyes::Eye& p = placed.eyes[i];
        // A stroked eye (an arc) that the outline cuts is drawn anew: kept clipped, it showed apart from drawing it
        // anew by more than an edge's fraction of a pixel.
        const bool stroked =
            shape == EyeShape::happy || shape == EyeShape::closed || (shape == EyeShape::wink && p.sd > 0);
        if (!keep || (stroked && !p.inside)) {
            GraphicsContext g = at;
            g.scaleBy(Sx, Sy);
            if (!p.inside) {
                // Both eyes under one clip, which makes its mask of the outline once for the two.
                if (!clipped) {
                    clipped = g;
                    clipped->clip(outlined());
                }
                g = *clipped;
            }
            g.translateBy(p.x, p.y);
            g.scaleBy(p.kx, p.ky);
            drawEyeShape(g, shape, w, h, open, p.sd, R);
            continue;
        }
        // The box that holds it, with each edge on the nearest eighth of a pixel, as a kept drawing's origin is:
        // the eye stretched to that box is at most a sixteenth of a pixel from where it is drawn anew, and the
        // pictures of an eye come back wherever it looks (its size and place on eighths of a pixel). One near the
        // outline is kept clipped to it, by where it stands on the body.
        const EyeBox b = eyeReach(shape, w, h, open, p.sd);
        const double ex = Sx * p.kx, ey = Sy * p.ky;
        if (!grid) grid = at.keptGrid();
        const Point x0y0{Sx * p.x + b.x0 * ex, Sy * p.y + b.y0 * ey}, x1y1{Sx * p.x + b.x1 * ex, Sy * p.y + b.y1 * ey};
        const Point from = *grid ? (*grid)->place(x0y0) : x0y0, to = *grid ? (*grid)->place(x1y1) : x1y1;
        if (!eighths) eighths = 8 * at.pixelDensity();
        const double k = *eighths;
        const int across = int(std::lround((to.x - from.x) * k)), down = int(std::lround((to.y - from.y) * k));
        if (across <= 0 || down <= 0) continue;
        GraphicsContext g = at;
        g.translateBy(from.x, from.y);
        // Within a point of the outline, but on the device's pixels perhaps clear of it: the picture's place there
        // is known, and so are the pixels it can ink.
        bool inside = p.inside;
        // (Drawn through the clip's layer, the other shapes' curves come out a level or two apart at their edges
        // wherever they stand: only rounded boxes and circles show the same pixels with the clip as without.)
        const bool roundedBox = shape == EyeShape::pill || shape == EyeShape::wide || shape == EyeShape::dot ||
                                shape == EyeShape::line || shape == EyeShape::flat || shape == EyeShape::tired ||
                                (shape == EyeShape::wink && p.sd < 0);
        if (!inside && roundedBox && morph == 0 && clearOnDevice) {
            if (const std::optional<Point> o = g.keptOrigin(8)) {
                const double d = k / 8;
                inside = eyeClearOnDevice(b, *o, across, down, {o->x - from.x * d, o->y - from.y * d}, d * Sx * rx,
                                          d * Sy * ry, kOutlineChordSpare * R * d * std::max(Sx, Sy) + 1.0 / 32);
            }
        }
        ui::DrawKey key;
        key.add(uint64_t(0xe7e5)).add(int(shape)).add(isMini).add(w).add(h).add(open).add(across).add(down);
        // Only a turned line and a wink draw each side apart: the two eyes of the others share their pictures.
        if (shape == EyeShape::line || shape == EyeShape::wink) key.add(p.sd);
        key.add(inside);
        if (!inside) key.add(int(std::lround(from.x * k))).add(int(std::lround(from.y * k))).add(R).add(Sx).add(Sy);
        const double W = across / k, H = down / k;
        auto eye = [&](GraphicsContext& r) {
            if (!inside) {
                r.translateBy(-from.x, -from.y);
                r.scaleBy(Sx, Sy);
                r.clip(outlined());
                r.scaleBy(1 / Sx, 1 / Sy);
                r.translateBy(from.x, from.y);
            }
            r.scaleBy(W / (b.x1 - b.x0), H / (b.y1 - b.y0));
            r.translateBy(-b.x0, -b.y0);
            drawEyeShape(r, shape, w, h, open, p.sd, R);
        };
        g.drawKept(key.value, {0, 0, W, H}, std::ref(eye), store, 8);
    }
}

void BotEngine::drawEyeShape(GraphicsContext ctx, EyeShape shape, double w, double h, double openness, double sd,
                             double) const {
    Color ink = isMini ? DudadConst::miniInk : DudadConst::ink;
    double t = now();
    auto pill = [&](double pw, double ph) {
        double Hb = std::max(ph * openness, 0.3 * pw);
        ctx.fillRoundedRect({-pw / 2, -Hb / 2, pw, Hb}, std::min(pw / 2, Hb / 2), ink);
    };
    auto happy = [&] {
        // An upward arch through the top of its circle: the closed eye's curve turned over.
        Path arc;
        arc.addArc({0, 0.18 * h}, 0.82 * w, ui::Angle::degrees(192), ui::Angle::degrees(348), false);
        ctx.stroke(arc, ink, roundStroke(0.5 * w));
    };
    switch (shape) {
        case EyeShape::pill:
            pill(w, h);
            break;
        case EyeShape::wide:
            pill(1.16 * w, 1.12 * h);
            break;
        case EyeShape::dot:
            ctx.fill(circle({0, 0}, 0.45 * w), ink);
            break;
        case EyeShape::line:
            ctx.rotate(ui::Angle::rad(-0.2 * sd));
            ctx.fillRoundedRect({-0.78 * w, -0.21 * w, 1.56 * w, 0.42 * w}, 0.21 * w, ink);
            break;
        case EyeShape::flat:
            ctx.fillRoundedRect({-0.72 * w, -0.2 * w, 1.44 * w, 0.4 * w}, 0.2 * w, ink);
            break;
        case EyeShape::happy:
            happy();
            break;
        case EyeShape::closed: {
            Path arc;
            arc.addArc({0, -0.08 * h}, 0.78 * w, ui::Angle::degrees(15), ui::Angle::degrees(165), false);
            ctx.stroke(arc, ink, roundStroke(0.36 * w));
            break;
        }
        case EyeShape::spiral: {
            Path sp;
            int i = 0;
            for (double a = 0; a < 4.4 * M_PI; a = 0.2 * ++i) {
                double rad = 0.06 * w + 0.058 * w * a;
                double ang = a + 9 * t * sd;
                Point p{rad * std::cos(ang), rad * std::sin(ang)};
                i == 0 ? sp.move(p) : sp.addLine(p);
            }
            ctx.stroke(sp, ink, roundStroke(0.22 * w));
            break;
        }
        case EyeShape::heart:
            ctx.fill(heartPath(1.2 * w), Color::hex("#FF4D6D"));
            break;
        case EyeShape::star:
            ctx.rotate(ui::Angle::rad(1.5 * t * sd));
            ctx.fill(starShape(1.05 * w, 0.46 * w), Color::hex("#F7B32B"));
            break;
        case EyeShape::tired:
            ctx.fillRoundedRect({-0.5 * w, -0.02 * h, w, 0.38 * h}, 0.5 * w, ink);
            ctx.fillRoundedRect({-0.62 * w, -0.1 * h, 1.24 * w, 0.22 * w}, 0.11 * w, ink);
            break;
        case EyeShape::wink:
            if (sd < 0)
                pill(w, h);
            else
                happy();
            break;
        case EyeShape::cup: {
            double Hb = std::max(h * openness, 0.3 * w);
            double a = w / 2, b = Hb / 2, k = std::min(a, b);
            Path p;
            p.move({-a, -b});
            p.addLine({a, -b});
            p.addLine({a, b - k});
            p.addQuadCurve({a - k, b}, {a, b});
            p.addLine({-a + k, b});
            p.addQuadCurve({-a, b - k}, {-a, b});
            p.closeSubpath();
            ctx.fill(p, ink);
            break;
        }
    }
}

// --- Pass 1: hands ---

void BotEngine::drawHandsBehind(GraphicsContext context, ui::Size size) const {
    BotFrame f = frame(size);
    if (hands <= 0.01 || isMini || f.R <= 14) return;
    const double ry = f.ry;
    double a = 0.3 * ry * hands, b = 0.26 * ry * hands;
    double X = sx * f.rx, Y = sy * ry;
    double t = now();
    bool waving = waveStart > 0 && waveStart <= t && t < waveUntil;
    double el = t - waveStart;
    Color top = DudadConst::baseTop, bottom = DudadConst::baseBottom;
    if (bodyColor) {
        auto [r, g, bl] = bodyColor->rgbOrWhite();
        auto light = [](double c) { return c + (1 - c) * 0.35; };
        top = Color::rgb(light(r), light(g), light(bl));
        bottom = Color::rgb(r, g, bl);
    }
    Path hand = Path::ellipse({-a, -b, 2 * a, 2 * b});
    for (double side : {-1.0, 1.0}) {
        Point rest{side * 1.08 * X, 0.7 * Y};
        Point P = rest;
        double phi = 0;
        if (waving && side > 0) {
            double E = 1 - std::pow(1 - std::min(el / 0.18, 1.0), 3);
            double s = std::sin(13 * el), c = std::cos(13 * el);
            Point wave{1.1 * X + 0.12 * ry * c, -0.15 * Y - 0.28 * ry * s};
            P = {rest.x + E * (wave.x - rest.x), rest.y + E * (wave.y - rest.y)};
            phi = (0.35 * s - 0.5) * E;
        } else if (waving) {
            P = {-1.08 * X, 0.7 * Y + 0.08 * ry * std::sin(6 * el)};
        } else if (side > 0 && listenHandRaise > 0.01) {
            double L = listenHandRaise;
            P = {rest.x + L * (1.05 * X - rest.x), rest.y + L * (-0.28 * Y - rest.y)};
            phi = -0.45 * L;
        }
        GraphicsContext g = context;
        double ct = std::cos(tilt), st = std::sin(tilt);
        g.translateBy(f.cx + P.x * ct - P.y * st, f.cy + P.x * st + P.y * ct);
        if (phi != 0) g.rotate(ui::Angle::rad(phi));
        ui::fillLinearGradient(g, hand, twoStops(top, bottom), {0.7 * a, -0.85 * b}, {-0.8 * a, 0.9 * b});
        g.stroke(hand, Color::rgb(0, 0, 0, 0.08), 1);
    }
}

// --- Passes 2 and 4: the outfit ---

DudadH BotEngine::outfitHead(double R, double r) const {
    // The outfit's swing in steps of 1/1024: a swing that dies away comes to rest, and so does its drawing.
    auto step = [](double v) { return std::round(v * 1024) / 1024; };
    return DudadH{R, 1.14 * R, 0.88 * R, yaw, pitch, -0.3, step(physDx), step(physDy), r, keepsPose()};
}

void BotEngine::drawOutfitBehind(GraphicsContext context, ui::Size size) const {
    if (outfit == Outfit::none || isMini) return;
    BotFrame f = frame(size);
    double r = outfitPresence > 0.05 ? 0 : roll;
    DudadH H = outfitHead(f.R, r);
    drawOutfitBehindStatic(context, outfit, H, f.cx, f.cy, tilt, sx, sy, r, morph, isMini, outfitPresence, rollTurns);
}

void BotEngine::drawOutfitFront(GraphicsContext context, ui::Size size) const {
    if (outfit == Outfit::none || isMini) return;
    BotFrame f = frame(size);
    double r = outfitPresence > 0.05 ? 0 : roll;
    DudadH H = outfitHead(f.R, r);
    drawOutfitFrontStatic(context, outfit, H, f.cx, f.cy, tilt, sx, sy, r, morph, isMini, outfitPresence, rollTurns);
}

// --- Pass 5: badge, mood extras and particles ---

void BotEngine::drawHandsAndExtras(GraphicsContext context, ui::Size size) const {
    BotFrame f = frame(size);
    if (badge && badgeS > 0.01 && morph < 0.25) drawBadge(context, *badge, f.R, f.cx, f.cy);
    drawMoodExtras(context, f.R, f.rx, 0.88 * f.R, f.cx, f.cy);
    drawParticles(context, f.R, f.cx, f.cy);
}

void BotEngine::drawBadge(GraphicsContext context, const BadgeType& b, double R, double cx, double cy) const {
    context.translateBy(cx - sx * 0.72 * R, cy - sy * 0.72 * R);
    double k = (isMini ? 1.25 : 1) * badgeS;
    context.scaleBy(k, k);
    Color colour = b.color.uiColor();
    Color whiteC = Color::rgb(1, 1, 1);
    double t = now();
    auto twoCircles = [&](GraphicsContext& g, double outer, double inner) {
        g.fill(circle({0, 0}, outer / 2), Color::black());
        g.fill(circle({0, 0}, inner / 2), colour);
    };
    auto mark = [&](GraphicsContext& g, const char* text) {
        if (isMini) return;
        auto label =
            ui::Text::verbatim(text).font(ui::Font::system(0.32 * R, ui::Weight::black)).foregroundColor(whiteC);
        g.draw(label, {0, 0.02 * R}, ui::UnitPoint::center());
    };
    // The still badges ("!", "?", a dot), drawn from a kept picture while the pose holds.
    auto still = [&](GraphicsContext& g) {
        switch (b.kind) {
            case BadgeType::Kind::bang:
                twoCircles(g, 0.6 * R, 0.46 * R);
                mark(g, "!");
                break;
            case BadgeType::Kind::question:
                twoCircles(g, 0.6 * R, 0.46 * R);
                mark(g, "?");
                break;
            case BadgeType::Kind::dot:
                twoCircles(g, 0.4 * R, 0.27 * R);
                break;
            default:
                break;
        }
    };
    switch (b.kind) {
        case BadgeType::Kind::dots:
            if (isMini) {
                context.fill(circle({0, 0}, 0.2 * R), Color::black());
                double f = frac(2.4 * t);
                context.fill(circle({0, 0}, 0.22 * R * (1 + 0.25 * std::sin(2 * M_PI * f))), colour);
            } else {
                context.fill(Path::roundedRect({-0.36 * R, -0.18 * R, 0.72 * R, 0.36 * R}, 0.18 * R), colour);
                for (int i = 0; i < 3; ++i) {
                    double f = frac(2.4 * t - 0.22 * i);
                    double r = 0.055 * R * (1 + 0.4 * std::max(0.0, std::sin(2 * M_PI * f)));
                    context.fill(circle({(i - 1) * 0.18 * R, 0}, r), whiteC);
                }
            }
            break;
        case BadgeType::Kind::bang:
        case BadgeType::Kind::question:
        case BadgeType::Kind::dot:
            if (keepsPose()) {
                ui::DrawKey key;
                key.add(uint64_t(0xbad9)).add(int(b.kind)).add(R).add(colour).add(isMini);
                context.drawKept(key.value, {-0.32 * R, -0.32 * R, 0.64 * R, 0.64 * R}, still);
            } else {
                still(context);
            }
            break;
        case BadgeType::Kind::arrow: {
            twoCircles(context, 0.6 * R, 0.46 * R);
            if (isMini) break;
            double p = frac(0.8 * t);
            double d = p < 0.25 ? -0.035 * R * std::sin(4 * M_PI * p) : 0;
            Path arrow;
            arrow.move({0, 0.12 * R + d});
            arrow.addLine({0, -0.11 * R + d});
            arrow.move({-0.09 * R, -0.02 * R + d});
            arrow.addLine({0, -0.11 * R + d});
            arrow.addLine({0.09 * R, -0.02 * R + d});
            context.stroke(arrow, whiteC, roundStroke(0.055 * R, ui::LineJoin::round));
            break;
        }
    }
}

void BotEngine::drawParticles(GraphicsContext context, double R, double cx, double cy) const {
    for (const Particle& pt : particles) {
        if (pt.age <= 0) continue;
        double p = pt.age / pt.life;
        double alpha = p < 0.2 ? p / 0.2 : 1 - (p - 0.2) / 0.8;
        GraphicsContext g = context;
        g.translateBy((pt.x + pt.vx * pt.age) * 1.3 * R + cx, (pt.y + pt.vy * pt.age) * 1.3 * R + cy);
        g.opacity = std::clamp(alpha, 0.0, 1.0);
        double S = (1 + 0.4 * p) * pt.size * R;
        switch (pt.type) {
            case Particle::ParticleType::heart:
                g.rotate(ui::Angle::rad(0.3 * std::sin(6 * pt.age)));
                g.fill(heartPath(S), Color::hex("#FF4D6D"));
                break;
            case Particle::ParticleType::star:
                g.rotate(ui::Angle::rad(pt.rot + 2 * pt.age));
                g.fill(starShape(S, 0.45 * S), Color::hex("#F7B32B"));
                break;
            case Particle::ParticleType::spark:
                g.rotate(ui::Angle::rad(pt.rot));
                g.fill(starShape(0.8 * S, 0.18 * S), Color::rgb(1, 1, 1));
                break;
            case Particle::ParticleType::sweat: {
                Path drop;
                drop.move({0, -S});
                drop.addQuadCurve({0, 0.6 * S}, {0.8 * S, 0.2 * S});
                drop.addQuadCurve({0, -S}, {-0.8 * S, 0.2 * S});
                drop.closeSubpath();
                g.fill(drop, Color::hex("#7CC7FF"));
                break;
            }
            case Particle::ParticleType::z: {
                auto z = ui::Text::key("z")
                             .font(ui::Font::system(1.9 * S, ui::Weight::bold))
                             .foregroundColor(Color::rgb(0.82, 0.86, 0.92));
                g.draw(z, {0, 0}, ui::UnitPoint::center());
                break;
            }
        }
    }
}

void BotEngine::drawMoodExtras(GraphicsContext context, double R, double, double ry, double cx, double cy) const {
    if (isMini || morph >= 0.3) return;
    double t = now();
    double since = t - t0;
    double bx = cx - ox * R, by = cy - oy * R;
    for (const MoodDrop& d : moodDrops) {
        double a = t - d.born;
        if (a < 0) continue;
        double X = d.x + d.vx * a;
        double Y = d.y + d.vy * a + 3 * a * a;
        double v = d.vy + 6 * a;
        GraphicsContext g = context;
        g.opacity = std::clamp((1.05 - Y) * 4, 0.0, 1.0) * std::min(a / 0.06, 1.0) * d.alpha;
        double s = 1 + 0.08 * std::sin(22 * a + d.wobble);
        g.translateBy(bx + X * R, by + Y * R);
        g.rotate(ui::Angle::rad(std::atan2(v, d.vx) - M_PI / 2));
        double W = R * d.size, k = s * d.stretch;
        Path drop;
        drop.move({0, -1.15 * W * k});
        drop.addQuadCurve({0, 0.7 * W}, {0.9 * W / s, 0.2 * W});
        drop.addQuadCurve({0, -1.15 * W * k}, {-0.9 * W / s, 0.2 * W});
        ui::fillLinearGradient(g, drop,
                               twoStops(Color::rgb(0.72 - 0.2 * d.tint, 0.88 - 0.12 * d.tint, 1.0),
                                        Color::rgb(0.36 - 0.12 * d.tint, 0.68 - 0.14 * d.tint, 0.98)),
                               {0, -W * k}, {0, 0.7 * W});
        g.fill(Path::ellipse({-0.36 * W, -0.1 * W * k, 0.22 * W, 0.32 * W * k}),
               Color::rgb(1, 1, 1, 0.4 + 0.35 * d.tint));
    }
    if (moodHot > 0.5) {
        double h = (moodHot - 0.5) * 2;
        for (int i = 0; i < 3; ++i) {
            double x0 = cx + (i - 1) * 0.42 * R;
            double p = 1.7 * i + 3 * since;
            double f = frac(0.33 * i + 0.6 * since);
            double y0 = cy - 1.18 * ry - f * 0.55 * R;
            Path line;
            for (int j = 0; j <= 12; ++j) {
                Point q{x0 + 0.07 * R * std::sin(p + 6.0 * j / 12), y0 - 0.5 * R * j / 12};
                j == 0 ? line.move(q) : line.addLine(q);
            }
            GraphicsContext g = context;
            g.opacity = std::sin(M_PI * f) * h;
            g.stroke(line, Color::rgb(1, 0.55, 0.3), roundStroke(std::max(0.07 * R, 1.0)));
        }
    }
}

}  // namespace lf
