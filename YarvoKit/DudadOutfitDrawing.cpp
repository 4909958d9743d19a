/*
 * Draws the mascot's hats, glasses, scarf and other wear around a head modelled as a rounded solid
 * in 3D, in two passes: one for what lies behind the body and one for what lies in front. Both
 * passes ask outfitPassLook how strongly to draw, set up the head's frame, apply the entry or hop
 * movement and then call the part's drawing. Parts place their points with mProj or mProjRoll and
 * use the resulting z to leave out what faces away. With H.keep set, many drawings go through
 * drawKept under a key, which has to hold whatever changes the picture.
 */
#include "YarvoKit/DudadOutfitDrawing.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "Platform/UI/CanvasShading.h"

namespace lf {

using ui::Color;
using ui::GraphicsContext;
using ui::Path;
using ui::Point;

namespace {

Color hex(std::string_view s) {
    return Color::hex(s);
}
Color rgb255(int r, int g, int b, double a = 1) {
    return Color::rgb255(r, g, b, a);
}
Color white(double a = 1) {
    return Color::rgb(1, 1, 1, a);
}

ui::Gradient stops(std::initializer_list<std::pair<Color, double>> list) {
    std::vector<ui::GradientStop> out;
    for (const auto& [c, l] : list) out.push_back({c, l});
    return ui::Gradient(std::move(out));
}

void fillLinear(GraphicsContext& ctx, const Path& path, const ui::Gradient& g, Point a, Point b) {
    ui::fillLinearGradient(ctx, path, g, a, b);
}
void fillRadial(GraphicsContext& ctx, const Path& path, const ui::Gradient& g, Point c, double r0, double r1) {
    ui::fillRadialGradient(ctx, path, g, c, r0, r1);
}

void strokeWith(GraphicsContext& ctx, const Path& path, Color color, double width, ui::LineCap cap,
                ui::LineJoin join = ui::LineJoin::miter) {
    ui::StrokeStyle s;
    s.lineWidth = width;
    s.lineCap = cap;
    s.lineJoin = join;
    s.miterLimit = 10;
    ctx.stroke(path, color, s);
}

// Depth is dropped here, so a caller that wants just the near side has to pick those points by z
// first.
Path polyline(const std::vector<P3>& pts) {
    Path p;
    for (size_t i = 0; i < pts.size(); ++i) i == 0 ? p.move({pts[i].x, pts[i].y}) : p.addLine({pts[i].x, pts[i].y});
    return p;
}

Path circle(Point c, double r) {
    return Path::ellipse({c.x - r, c.y - r, 2 * r, 2 * r});
}

// Takes a head point to the screen: x and z turn by the yaw about the upright axis, then y and z
// tilt by `a` about the sideways one. The returned x and y are scaled by rx and ry, while z stays
// in head units and is positive towards the viewer. With no yaw and no tilt, (0, 1, 0) lands at
// (0, -ry), and (0, 0, 1) at the centre with z = 1.
P3 project(const DudadH& H, double x, double y, double z, double a) {
    double cyaw = std::cos(H.yaw), syaw = std::sin(H.yaw);
    // For a ring point x = r sin t, z = r cos t these two lines give r sin(t + yaw) and r cos(t +
    // yaw). Yaw simply adds to the longitude, which is how drawBowFront can narrow the bow from
    // H.yaw alone.
    double X = x * cyaw + z * syaw;
    double Z = z * cyaw - x * syaw;
    double ca = std::cos(a), sa = std::sin(a);
    // Screen y grows downwards, hence the minus. A positive tilt lifts the near side: with a =
    // 0.1, the point (0, 0, 1) rises by about 0.1 ry.
    return {X * H.rx, -(y * ca + Z * sa) * H.ry, Z * ca - y * sa};
}

// Samples the whole ring, far side included, and lets frontSilhouetteArc pick the near half, so no
// yaw or tilt needs its own case. `s` widens the ring beyond the head's surface, as 1.05 does for
// the scarf. At |y| >= 1 the radius is 0, the points coincide and the arc shrinks to one point.
std::vector<P3> frontArc(const DudadH& H, double y, double s, bool withRoll) {
    double r = headRingRadius(y) * s;
    std::vector<P3> ring;
    ring.reserve(120);
    for (int j = 0; j < 120; ++j) {
        // Runs from the far side at -pi to one step short of pi, so the ring has no doubled point.
        double th = 2 * M_PI * j / 120 - M_PI;
        double px = r * std::sin(th), pz = r * std::cos(th);
        ring.push_back(withRoll ? mProjRoll(H, px, y, pz) : mProj(H, px, y, pz));
    }
    return frontSilhouetteArc(ring);
}

// Outlines the region above a ring: the near arc from left to right, then two corners high over
// the head. `extraTop` is in units of ry, so 3 puts the upper edge at -3 ry.
std::vector<Point> capClipPoints(const DudadH& H, double y, double s, double extraTop) {
    auto arc = mFrontArc(H, y, s);
    std::vector<Point> pts;
    if (arc.empty()) return pts;
    // The cut goes on sideways at the height of the arc's ends, so a drawing wider than the ring
    // is still cut from below.
    pts.push_back({arc.front().x - H.rx, arc.front().y});
    for (const auto& p : arc) pts.push_back({p.x, p.y});
    pts.push_back({arc.back().x + H.rx, arc.back().y});
    pts.push_back({2 * H.rx, -extraTop * H.ry});
    pts.push_back({-2 * H.rx, -extraTop * H.ry});
    return pts;
}

Path polygon(const std::vector<Point>& pts) {
    Path p;
    p.addLines(pts);
    if (!pts.empty()) p.closeSubpath();
    return p;
}

// The big rectangle (-4 rx, -4 ry, 8 rx, 8 ry) without the cap region above the ring at height y. The rectangle
// runs against the cap's direction, so the hole is cut under the even-odd and the non-zero rule alike.
Path outsideCapClip(const DudadH& H, double y, double s, double extraTop) {
    auto cap = capClipPoints(H, y, s, extraTop);
    // A shoelace sum, whose sign tells which way the cap runs. With y down the cap usually comes
    // out negative and the rectangle, as listed, positive; if the cap is positive the rectangle is
    // turned round. An empty cap skips the loop, so the modulo by its size is not reached, and the
    // whole rectangle remains.
    double area = 0;
    for (size_t i = 0; i < cap.size(); ++i) {
        const Point& a = cap[i];
        const Point& b = cap[(i + 1) % cap.size()];
        area += a.x * b.y - b.x * a.y;
    }
    double x0 = -4 * H.rx, y0 = -4 * H.ry, x1 = 4 * H.rx, y1 = 4 * H.ry;
    std::vector<Point> rect = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (area > 0) std::reverse(rect.begin(), rect.end());
    Path p = polygon(rect);
    p.addPath(polygon(cap));
    return p;
}

ui::Rect grown(ui::Rect r, double by) {
    return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by};
}

// Has to hold the cap clips, which reach about 2 rx sideways and, with an extraTop of 3, 3 ry
// upwards.
ui::Rect bigRect(const DudadH& H) {
    return {-4 * H.rx, -4 * H.ry, 8 * H.rx, 8 * H.ry};
}

// A pompom of size `p` centred on `c`; `keep`: drawn from a kept picture, whatever its place.
void pompom(GraphicsContext& ctx, Point c, double p, Color light, Color dark, bool keep = false) {
    // Moved on a copy, so the caller's origin stays where it was.
    GraphicsContext g = ctx;
    g.translateBy(c.x, c.y);
    auto draw = [&](GraphicsContext& at) {
        for (int j = 0; j <= 10; ++j) {
            double phi = 2 * M_PI * j / 11;
            // Puff radii vary between 0.28 p and 0.40 p by the index alone, so the shape is the
            // same at each frame. The centres lie 0.78 p out, which gives the reach of 0.78 + 0.40
            // = 1.18 p used for the kept box.
            double r = (0.34 + 0.06 * std::sin(2.3 * j)) * p;
            Point b{0.78 * p * std::cos(phi), 0.78 * p * std::sin(phi)};
            fillRadial(at, circle(b, r), stops({{light, 0}, {dark, 1}}), {b.x - 0.4 * r, b.y - 0.5 * r}, 0, 1.3 * r);
        }
        // The middle ball comes last, as it has to hide the inner halves of the puffs and leave
        // just their bumps showing.
        fillRadial(at, circle({0, 0}, 0.86 * p), stops({{light, 0}, {light, 0.7}, {dark, 1}}), {-0.3 * p, -0.35 * p},
                   0, 1.05 * p);
    };
    if (!keep) return draw(g);
    // Its puffs reach 1.18 p from the centre.
    g.drawKept(ui::DrawKey{}.add(uint64_t(0x707)).add(p).add(light).add(dark).value, {-1.25 * p, -1.25 * p, 2.5 * p, 2.5 * p},
               draw);
}

// The shade a hat casts on the head above the ring at height h. `bodyPath` is the head's outline of H's half-sizes.
void headShadow(GraphicsContext& ctx, const DudadH& H, const Path& bodyPath, double h, Color color) {
    auto draw = [&](GraphicsContext& at) {
        GraphicsContext g = at;
        // The two clips intersect, so the colour lands where the head and the region above the
        // ring overlap.
        g.clip(bodyPath);
        g.clip(mCapClip(H, h, 1, 3));
        g.fill(Path::rect(bigRect(H)), color);
    };
    if (!H.keep) return draw(ctx);
    // Two clips intersected and a layer at every frame otherwise; it lies within the head's outline.
    ui::DrawKey key;
    // Roll is left out because mCapClip does not read it, and `bodyPath` because rx and ry
    // determine it. A path of another shape passed in here would share the key and get the wrong
    // picture.
    key.add(uint64_t(0x5ad0)).add(H.R).add(H.rx).add(H.ry).add(H.yaw).add(H.pitch).add(H.pitchBias).add(h).add(color);
    ctx.drawKept(key.value, grown({-H.rx, -H.ry, 2 * H.rx, 2 * H.ry}, 0.05 * H.R), draw);
}

// Floor, unlike truncation, keeps negative input in [0, 1) too: -0.25 gives 0.75.
double frac(double v) {
    return v - std::floor(v);
}

}  // namespace

// --- Head model ---

double headRingRadius(double y) {
    // The radius solves r^2.7 + |y|^2.7 = 1, the same curve that dudadOutfitPath draws, so 0.46
    // gives about 0.953. The clamp is needed for heights above the head, such as the beanie's
    // 1.05: without it the outer power would get a negative base and return NaN.
    double a = std::min(std::abs(y), 1.0);
    return std::pow(1 - std::pow(a, 2.7), 10.0 / 27.0);
}

// Takes just 0.4 of the pitch, so a hat tilts less than the eyes, for which mEyeFrames uses the
// full pitch. Roll is ignored: a hat placed this way stays upright while the head rolls and is
// moved by Entry::hop instead.
P3 mProj(const DudadH& H, double x, double y, double z) {
    return project(H, x, y, z, 0.4 * H.pitch + H.pitchBias);
}

// Adds the roll to the tilt, so the point travels over the top with the head. What is fixed to the
// face, such as the bow, needs this one, and so does the test for a face turned away.
P3 mProjRoll(const DudadH& H, double x, double y, double z) {
    return project(H, x, y, z, 0.4 * H.pitch + H.pitchBias + H.roll);
}

std::vector<P3> mFrontArc(const DudadH& H, double y, double s) {
    return frontArc(H, y, s, false);
}

std::vector<P3> mFrontArcRoll(const DudadH& H, double y, double s) {
    return frontArc(H, y, s, true);
}

// Cuts a closed ring at its leftmost and rightmost points and returns the half that is nearer on
// average. Either half runs from left to right, and callers depend on that: they take front() as
// the left end and walk the arc backwards to close a shape. Fewer than two points come back as
// they are, and a ring that has collapsed to one x gives a single point.
std::vector<P3> frontSilhouetteArc(const std::vector<P3>& ring) {
    if (ring.size() < 2) return ring;
    size_t lo = 0, hi = 0;
    for (size_t i = 1; i < ring.size(); ++i) {
        if (ring[i].x < ring[lo].x) lo = i;
        if (ring[i].x > ring[hi].x) hi = i;
    }
    if (lo == hi) return {ring[lo]};
    size_t n = ring.size();
    std::vector<P3> forward{ring[lo]}, backward{ring[lo]};
    // lo and hi can lie anywhere in the list, so both walks wrap around its end. The backward one
    // adds n - 1 rather than subtracting 1, since an unsigned index cannot go below zero.
    for (size_t i = (lo + 1) % n;; i = (i + 1) % n) {
        forward.push_back(ring[i]);
        if (i == hi) break;
    }
    for (size_t i = (lo + n - 1) % n;; i = (i + n - 1) % n) {
        backward.push_back(ring[i]);
        if (i == hi) break;
    }
    auto meanZ = [](const std::vector<P3>& v) {
        return std::accumulate(v.begin(), v.end(), 0.0, [](double s, const P3& p) { return s + p.z; }) /
               double(v.size());
    };
    // The halves share their two end points, so the mean over the whole half decides. On a tie the
    // forward half wins.
    return meanZ(backward) > meanZ(forward) ? backward : forward;
}

Path mCapClip(const DudadH& H, double y, double s, double extraTop) {
    return polygon(capClipPoints(H, y, s, extraTop));
}

// Builds fur from a dark stroke, a lighter one at 0.78 of its width that leaves a dark rim, and
// round tufts along the top. An arc of fewer than two points draws nothing.
void drawFuzzyBand(GraphicsContext& ctx, const std::vector<P3>& arc, double thick, Color base, Color shade, bool keep) {
    if (arc.size() < 2) return;
    Path line = polyline(arc);
    auto draw = [&](GraphicsContext& g) {
        strokeWith(g, line, shade, thick, ui::LineCap::round, ui::LineJoin::round);
        strokeWith(g, line, base, 0.78 * thick, ui::LineCap::round, ui::LineJoin::round);
        // Spaces the tufts by index so that their number stays nearly the same however finely the
        // arc is sampled: 61 points give k = 3 and 21 tufts. Short arcs take every second point,
        // so the step cannot become 0.
        size_t k = arc.size() < 33 ? 2 : arc.size() / 16;
        for (size_t u = 0; u < arc.size(); u += k) {
            double px = arc[u].x, py = arc[u].y;
            double r = (0.32 + 0.1 * std::sin(1.7 * double(u))) * thick;
            fillRadial(g, circle({px, py - 0.32 * thick}, r), stops({{base, 0}, {shade, 1}}),
                       {px - 0.3 * r, py - 0.35 * thick - 0.3 * r}, 0, 1.2 * r);
        }
    };
    if (!keep) return draw(ctx);
    // The band is the arc's points and what they give it: its drawing is kept by them. Its tufts reach 0.74 of
    // its thickness above the arc, its stroke half of it around.
    ui::DrawKey key;
    key.add(uint64_t(0xfb)).add(thick).add(base).add(shade).add(int(arc.size()));
    // The points' z does not reach the drawing and is left out of the key, so that it cannot force
    // a new picture.
    for (const P3& q : arc) key.add(q.x).add(q.y);
    ctx.drawKept(key.value, grown(line.boundingRect(), 0.8 * thick), draw);
}

// Places the two eyes 0.37 rad to either side of the face's middle on a round head, and gives them
// the narrowing that goes with their direction. It reads the yaw and the pitch but neither roll
// nor pitchBias; glassesFrames folds the roll into the pitch for that reason. With yaw 0 and pitch
// 0.12 they sit at x = -0.36 rx and 0.36 rx, y = 0.
std::array<EyeFrame, 2> mEyeFrames(const DudadH& H) {
    double v = H.pitch - 0.12;
    std::array<EyeFrame, 2> out;
    for (int i = 0; i < 2; ++i) {
        double sd = i == 0 ? -1 : 1;
        double a = H.yaw + 0.37 * sd;
        EyeFrame& f = out[size_t(i)];
        f.sd = sd;
        f.x = std::sin(a) * std::cos(v) * H.rx;
        f.y = -std::sin(v) * H.ry;
        // The floor of 0.18 keeps an eye near the edge from shrinking to a line. Past the edge the
        // cosine goes negative, and `visible` has to decide instead.
        f.fx = std::max(std::cos(a), 0.18);
        f.fy = std::max(std::cos(v), 0.18);
        // This product is the depth of the eye's direction. The small positive limit drops an eye
        // just before it reaches the outline.
        f.visible = std::cos(a) * std::cos(v) > 0.04;
        f.w = 0.25 * H.R;
        f.h = 0.27 * H.R;
    }
    return out;
}

// Gives the head's outline as 96 straight pieces, starting at the right. The unit shape is built
// at the first call and then shared, so a call costs just the scaling.
Path dudadOutfitPath(double rx, double ry) {
    // The outline of a head of half-sizes 1, worked out once: each point is that one's times the half-sizes.
    static const std::array<Point, 96> unit = [] {
        constexpr double e = 20.0 / 27.0;
        std::array<Point, 96> u;
        for (int i = 1; i <= 96; ++i) {
            double t = 2 * M_PI * i / 96;
            double c = std::cos(t), s = std::sin(t);
            // Powers of the absolute values, with the sign put back, as a fractional power of a
            // negative number is NaN. The exponent 20/27 is 2/2.7, which puts the points on
            // |x|^2.7 + |y|^2.7 = 1: at 45 degrees both are about 0.774, fuller than a circle's
            // 0.707.
            u[size_t(i - 1)] = {(c < 0 ? -1 : 1) * std::pow(std::abs(c), e), (s < 0 ? -1 : 1) * std::pow(std::abs(s), e)};
        }
        return u;
    }();
    Path p;
    p.move({rx, 0});
    for (const Point& u : unit) p.addLine({u.x * rx, u.y * ry});
    p.closeSubpath();
    return p;
}

// --- Party hat, beanie, Santa hat ---

namespace {

// What a head's pose gives a kept drawing to tell it apart from another pose's.
ui::DrawKey headKey(uint64_t part, const DudadH& H) {
    // `part` keeps drawings of one pose apart, so a new kept drawing needs a number of its own.
    // The swing, physDx and physDy, is not included: a drawing that reads it has to add it, or the
    // places worked out from it.
    ui::DrawKey key;
    key.add(part).add(H.R).add(H.rx).add(H.ry).add(H.yaw).add(H.pitch).add(H.pitchBias).add(H.roll);
    return key;
}

// A kept drawing of a part that swings on its own is kept while its picture is at most this many device pixels.
constexpr double kSwingKeptPixels = 4096;

ui::Rect boundsOf(const Path& path) {
    return path.boundingRect();
}

// A rectangle of no size still counts as a point, which lets callers unite a box with single
// points that they have grown.
ui::Rect united(ui::Rect a, ui::Rect b) {
    const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return {x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0};
}

}  // namespace

namespace {

// The party hat's outline on the head: its cone (ring, tip and the ring's front arc) and where its tuft sits.
struct PartyHatShape {
    // L and Q are the ring's leftmost and rightmost points on the screen, and A is the apex that
    // the cone's sides lead to.
    Point L, Q, A;
    std::vector<P3> front;
    Path cone;
    Point tuft;
};

PartyHatShape partyHatShape(const DudadH& H) {
    const double R = H.R, rx = H.rx, ry = H.ry;
    double a = 0.12 * H.physDx - 0.24;
    P3 c = mProj(H, 0.16, 0.88, 0);
    PartyHatShape s;
    // The hat leans left at rest: with physDx = 0 the angle is -0.24, which puts the apex about
    // 0.38 ry left of the ring's centre and 1.55 ry above it.
    s.A = {c.x + std::sin(a) * 1.6 * ry, c.y - std::cos(a) * 1.6 * ry};
    std::vector<P3> ring;
    ring.reserve(49);
    for (int j = 0; j <= 48; ++j) {
        double th = 2 * M_PI * j / 48;
        ring.push_back(mProj(H, 0.16 + 0.42 * std::sin(th), 0.88, 0.42 * std::cos(th)));
    }
    size_t li = 0, qi = 0;
    for (size_t i = 1; i < ring.size(); ++i) {
        if (ring[i].x < ring[li].x) li = i;
        if (ring[i].x > ring[qi].x) qi = i;
    }
    s.L = {ring[li].x, ring[li].y};
    s.Q = {ring[qi].x, ring[qi].y};
    s.front = frontSilhouetteArc(ring);
    const Point A = s.A, L = s.L, Q = s.Q;
    // Goes up the left side, round the blunted tip and down the right side to Q. The front arc
    // runs from left to right, so it is walked backwards to come home to L.
    s.cone.move(L);
    s.cone.addQuadCurve({A.x - 0.05 * R, A.y + 0.06 * R}, {(A.x + L.x) / 2 - 0.06 * rx, (A.y + L.y) / 2});
    s.cone.addQuadCurve({A.x + 0.05 * R, A.y + 0.06 * R}, {A.x, A.y - 0.03 * R});
    s.cone.addQuadCurve(Q, {(A.x + Q.x) / 2 + 0.06 * rx, (A.y + Q.y) / 2});
    for (auto it = s.front.rbegin(); it != s.front.rend(); ++it) s.cone.addLine({it->x, it->y});
    s.cone.closeSubpath();
    s.tuft = {A.x, A.y - 0.04 * R};
    return s;
}

// Where the kept pictures of the last poses drawn on this thread lie, by their keys: a pose that holds copies its
// picture without working out its outline again (a ring of 49 projected points) only to learn where it lies.
struct KeptBounds {
    // A ring of 32 entries: once full, a new one replaces the oldest, and a lookup is a plain
    // scan.
    static constexpr size_t kSize = 32;
    std::array<std::pair<uint64_t, ui::Rect>, kSize> entries{};
    size_t used = 0, next = 0;
    // The pointer leads into the table, and a later put may overwrite what it points to, so the
    // caller copies the rectangle at once.
    const ui::Rect* find(uint64_t key) const {
        for (size_t i = 0; i < used; ++i)
            if (entries[i].first == key) return &entries[i].second;
        return nullptr;
    }
    void put(uint64_t key, ui::Rect r) {
        entries[next] = {key, r};
        next = (next + 1) % kSize;
        // Grows up to 32 and stays there. The 32nd put wraps next to 0, which has to count as a
        // full table; after that max() holds the value while next starts again.
        used = std::max(used, next == 0 ? kSize : next);
    }
};

}  // namespace

void drawPartyHatFront(GraphicsContext& ctx, const DudadH& H, bool simplified) {
    const double R = H.R;
    auto draw = [&](GraphicsContext& g, const PartyHatShape& h) {
        const Point L = h.L, Q = h.Q, A = h.A;
        const Path& cone = h.cone;
        fillLinear(g, cone, stops({{hex("#FF9BD0"), 0}, {hex("#F15BAE"), 0.5}, {hex("#C2187A"), 1}}), {L.x, A.y},
                   {Q.x, L.y});
        {
            GraphicsContext inCone = g;
            inCone.clip(cone);
            if (!simplified) {
                // The first number is the distance from the tip (0 at the tip, 1 at the base), the
                // second the place across, from -1 at the left to 1 at the right.
                const double dots[7][2] = {{0.25, -0.35}, {0.3, 0.3},  {0.55, -0.05}, {0.72, 0.28},
                                           {0.8, -0.3},   {0.45, 0.6}, {0.48, -0.65}};
                for (const auto& d : dots) {
                    double u = d[0], v = d[1];
                    // For the first dot, f = 0.5 * -0.35 + 0.5 = 0.325, so B lies about a third
                    // along the base, and C three quarters of the way from there to the apex. Its
                    // w is 0.075 * (0.125 + 0.6) = 0.054 R; dots nearer the base come out larger.
                    double f = 0.5 * v + 0.5;
                    Point B{L.x + f * (Q.x - L.x), L.y + f * (Q.y - L.y)};
                    Point C{B.x + (1 - u) * (A.x - B.x), B.y + (1 - u) * (A.y - B.y)};
                    double w = 0.075 * R * (0.5 * u + 0.6);
                    inCone.fill(Path::ellipse({C.x - w, C.y - 0.9 * w, 2 * w, 1.8 * w}), white(0.92));
                }
            }
            fillLinear(inCone, cone, stops({{white(0.28), 0}, {Color::clear(), 0.35}, {rgb255(80, 0, 40, 0.18), 1}}),
                       {L.x, 0}, {Q.x, 0});
        }
        if (!h.front.empty()) strokeWith(g, polyline(h.front), hex("#FFD84D"), 0.07 * R, ui::LineCap::round);
        pompom(g, h.tuft, 0.16 * R, hex("#FFE27A"), hex("#F2B705"));
    };
    if (!H.keep) return draw(ctx, partyHatShape(H));
    // The key holds all the shape reads; its bounds are kept beside it.
    const uint64_t key = headKey(0x9a27, H).add(H.physDx).add(simplified).value;
    thread_local KeptBounds kept;
    // Stays empty when the bounds are already known. The shape is then worked out inside the
    // callback below, and just when the drawing is really asked for.
    std::optional<PartyHatShape> shape;
    ui::Rect drawn;
    if (const ui::Rect* known = kept.find(key)) {
        drawn = *known;
    } else {
        shape = partyHatShape(H);
        // The pompom reaches 1.18 of its size from its centre; the band's stroke half its width from the cone.
        drawn = united(grown(boundsOf(shape->cone), 0.04 * R), grown({shape->tuft.x, shape->tuft.y, 0, 0}, 1.25 * 0.16 * R));
        kept.put(key, drawn);
    }
    ctx.drawKept(key, drawn, [&](GraphicsContext& g) {
        if (!shape) shape = partyHatShape(H);
        draw(g, *shape);
    });
}

// The shade reaches down to height 0.30 while the cuff ends at 0.42, which leaves a soft strip
// showing below the cuff. The knit therefore has to be drawn after it, and the pompom last.
void drawBeaniesFront(GraphicsContext& ctx, const DudadH& H, const Path& bodyPath, bool simplified) {
    const double R = H.R, rx = H.rx, ry = H.ry;
    Path K = dudadOutfitPath(1.035 * rx, 1.035 * ry);
    Path U = dudadOutfitPath(1.0764 * rx, 1.0764 * ry);
    headShadow(ctx, H, bodyPath, 0.30, rgb255(30, 40, 70, 0.10));
    // The knit and its stripes hold with the pose; only the pompom swings.
    auto knit = [&](GraphicsContext& at) {
        {
            GraphicsContext g = at;
            g.clip(mCapClip(H, 0.58, 1.035, 3));
            fillLinear(g, K, stops({{hex("#7DB6FF"), 0}, {hex("#2F6FE0"), 1}}), {0.5 * rx, -1.1 * ry},
                       {-0.6 * rx, 0.2 * ry});
            if (!simplified) {
                g.clip(K);
                for (int k = -6; k <= 6; ++k) {
                    double phi = 0.24 * k;
                    std::vector<P3> kept;
                    for (int i = 0; i <= 16; ++i) {
                        // Climbs from 0.58 to 1.05 in 16 steps. Above height 1 the radius is 0, so
                        // the stripes draw together over the crown of the head.
                        double y = 0.58 + 0.029375 * i;
                        double e = 1.035 * headRingRadius(y);
                        P3 p = mProj(H, e * std::sin(phi), y, e * std::cos(phi));
                        // Points on the far side are dropped, which may leave a stripe with too
                        // few points for a line.
                        if (p.z > 0) kept.push_back(p);
                    }
                    if (kept.size() >= 2)
                        strokeWith(g, polyline(kept), rgb255(20, 50, 140, 0.16), 0.045 * R, ui::LineCap::round);
                }
            }
        }
        {
            GraphicsContext g = at;
            // The cuff is what lies above ring 0.42 but not above ring 0.58. Both clips use the
            // cuff's own scale, 1.0764, so that its edges follow its own curve and not the inner
            // knit's.
            g.clip(mCapClip(H, 0.42, 1.0764, 3));
            g.clip(outsideCapClip(H, 0.58, 1.0764, 3));
            fillLinear(g, U, stops({{hex("#3C7BEA"), 0}, {hex("#2257C4"), 1}}), {0, -0.6 * ry}, {0, -0.2 * ry});
            g.clip(U);
            for (int k = -14; k <= 14; ++k) {
                double psi = 0.115 * k;
                // The two radii are headRingRadius(0.42) and headRingRadius(0.58) times 1.0764,
                // written out. They have to be worked out again if the cuff's heights or its scale
                // change.
                P3 lo = mProj(H, 1.036859767849719 * std::sin(psi), 0.42, 1.036859767849719 * std::cos(psi));
                if (lo.z < 0) continue;
                P3 up = mProj(H, 0.9772044263977725 * std::sin(psi), 0.58, 0.9772044263977725 * std::cos(psi));
                Path line;
                line.move({lo.x, lo.y});
                line.addLine({up.x, up.y});
                strokeWith(g, line, rgb255(10, 30, 100, 0.22), 0.035 * R, ui::LineCap::butt);
            }
        }
        {
            GraphicsContext g = at;
            g.clip(mCapClip(H, 0.58, 1.035, 3));
            g.clip(K);
            fillRadial(g, K, stops({{white(0.35), 0}, {Color::clear(), 1}}), {0.3 * rx, -0.85 * ry}, 0, 0.45 * R);
        }
    };
    // The key needs `simplified`, since the stripes depend on it, but no swing, as nothing in the
    // knit reads it.
    if (H.keep)
        ctx.drawKept(headKey(0xbea1, H).add(simplified).value, grown(boundsOf(U), 0.05 * R), knit);
    else
        knit(ctx);
    // The pompom's rest point lies on the axis above the head. The swing shifts it by up to a
    // quarter of rx per unit of physDx, and as it is drawn apart from the knit, this leaves the
    // knit's picture untouched.
    P3 T = mProj(H, 0, 1.1178, 0);
    pompom(ctx, {T.x + 0.25 * rx * H.physDx, T.y - 0.12 * R + 0.15 * ry * H.physDy}, 0.24 * R, white(),
           Color::rgb(0.835, 0.851, 0.886), H.keep);
}

// The hat rises from the left end of the fur line to its bend P, falls over to the tip T on the
// right, and returns underneath to the right end. Only the tip follows the swing; the bend and the
// base follow the pose.
void drawSantaHatFront(GraphicsContext& ctx, const DudadH& H, const Path& bodyPath) {
    const double R = H.R, rx = H.rx, ry = H.ry;
    auto F = mFrontArc(H, 0.52, 1.05);
    if (F.empty()) return;
    Point F0{F.front().x, F.front().y}, F1{F.back().x, F.back().y};
    double w = F1.x - F0.x;
    P3 b = mProj(H, 0, 1.05, 0);
    Point P{b.x + 0.25 * rx, b.y - 0.62 * ry};
    Point T{b.x + (0.95 + 0.35 * H.physDx) * rx, b.y + (0.05 + 0.2 * H.physDy) * ry};
    // Takes the tip as a parameter because the hat may be outlined twice: first with the true tip
    // to measure it, then with the snapped one if it is to be kept.
    auto outline = [&](Point tip) {
        Path hat;
        hat.move(F0);
        hat.addCurve(P, {F0.x - 0.05 * rx, F0.y - 0.7 * ry}, {P.x - 0.55 * rx, P.y - 0.05 * ry});
        hat.addQuadCurve(tip, {tip.x - 0.05 * rx, P.y - 0.02 * ry});
        hat.addQuadCurve({P.x + 0.18 * rx, P.y + 0.32 * ry}, {tip.x - 0.12 * rx, tip.y - 0.22 * ry});
        hat.addCurve(F1, {F1.x + 0.05 * rx, P.y + 0.45 * ry}, {F1.x + 0.08 * rx, F1.y - 0.35 * ry});
        for (auto it = F.rbegin(); it != F.rend(); ++it) hat.addLine({it->x, it->y});
        hat.closeSubpath();
        return hat;
    };
    Path hat = outline(T);
    // The cone with its folds and shine is kept where its pictures are small. Its tip swings with every bounce:
    // put on the nearest eighth of a device pixel, it takes some 30 to 70 places a pose, which larger pictures
    // would crowd the shared budget with; there the cone is drawn at every frame.
    const ui::Rect box = boundsOf(hat);
    const double k = ctx.pixelDensity();
    // The box is in drawing units, so both its sides are multiplied by the pixel density before
    // the comparison: a box of 32 by 32 at density 2 is 64 * 64 = 4096 pixels and is still kept.
    const bool kept = H.keep && box.width * box.height * k * k <= kSwingKeptPixels;
    // The tip on its kept place; the pompom over it is kept at its own place, as the fur band is.
    const Point tip = kept ? ctx.keptPlace(T) : T;
    // The cone below reads `hat` and `tip` by reference. Both must describe the same snapped place
    // before it runs, or the folds would not fit the outline and the key would not fit the
    // picture.
    if (kept) hat = outline(tip);

    headShadow(ctx, H, bodyPath, 0.38, rgb255(120, 10, 10, 0.10));
    auto cone = [&](GraphicsContext& g) {
        fillLinear(g, hat, stops({{hex("#FF6B6B"), 0}, {hex("#E53935"), 0.55}, {hex("#B71C1C"), 1}}),
                   {-0.6 * rx, -1.6 * ry}, {0.7 * rx, -0.3 * ry});
        // The folds and the shine, clipped to the hat as one layer (not a layer each).
        GraphicsContext clipped = g;
        clipped.clip(hat);
        clipped.drawLayer([&](GraphicsContext& in) {
            Path fold1;
            fold1.move({P.x - 0.1 * rx + 0.045 * w, P.y + 0.15 * ry});
            fold1.addQuadCurve({tip.x - 0.285 * rx, tip.y - 0.12 * ry}, {P.x + 0.35 * rx, P.y + 0.095 * ry});
            strokeWith(in, fold1, rgb255(90, 0, 0, 0.2), 0.1 * R, ui::LineCap::round);
            Path fold2;
            fold2.move({P.x - 0.1 * rx + 0.135 * w, P.y + 0.15 * ry});
            fold2.addQuadCurve({tip.x - 0.195 * rx, tip.y - 0.12 * ry}, {P.x + 0.35 * rx, P.y + 0.185 * ry});
            strokeWith(in, fold2, rgb255(90, 0, 0, 0.2), 0.08 * R, ui::LineCap::round);
            fillRadial(in, hat, stops({{white(0.32), 0}, {Color::clear(), 1}}), {P.x - 0.25 * rx, P.y + 0.05 * ry}, 0,
                       0.5 * R);
        });
    };
    // The key takes the snapped tip instead of the raw swing, so swings that land on the same
    // place share a picture. The box needs no margin, as the folds and the shine are clipped to
    // the hat.
    if (kept)
        ctx.drawKept(headKey(0x5a47, H).add(tip.x).add(tip.y).value, boundsOf(hat), cone);
    else
        cone(ctx);
    // The fur goes over the cone's lower edge and the pompom over its tip, so both come after the
    // cone. The pompom uses the true T and moves smoothly even where the cone's tip is snapped.
    drawFuzzyBand(ctx, F, 0.3 * R, white(), Color::rgb(0.855, 0.867, 0.894), H.keep);
    pompom(ctx, {T.x, T.y + 0.04 * R}, 0.22 * R, white(), Color::rgb(0.835, 0.851, 0.886), H.keep);
}

// --- Crown and witch hat ---

namespace {

// One longitude of the crown: `b` lies on its lower edge, `tt` on its upper edge with the spike
// added, and `z`, the depth of `b`, decides whether it belongs to the front or the back.
struct CrownSample {
    double lon;
    P3 b, t, tt;
    double z;
    double spike;
};

// Samples the crown all round and returns the front half for a positive `side` and the back half
// otherwise, sorted from left to right. The radii are headRingRadius at 0.46 and 0.66 times 1.06,
// so the crown stands slightly off the head.
std::vector<CrownSample> crownSamples(const DudadH& H, double side) {
    constexpr double rb = 1.0097606213344716, rt = 0.9160663607321908;
    std::vector<CrownSample> kept;
    for (int j = 0; j <= 120; ++j) {
        double lon = 2 * M_PI * j / 120 - M_PI;
        double o = 8 * (lon + M_PI) / (2 * M_PI);
        // Turns the longitude into eight tents, 0 between the spikes and 1 at a peak; the power
        // 1.6 makes their sides hollow. The peaks fall halfway between two samples: j = 7 has o =
        // 0.467 and s = 0.90, so the drawn spike reaches 0.66 + 0.42 * 0.90 = 1.04 and ends in a
        // short flat edge.
        double s = std::pow(std::max(0.0, 1 - 2 * std::abs(frac(o) - 0.5)), 1.6);
        double sl = std::sin(lon), cl = std::cos(lon);
        CrownSample c;
        c.lon = lon;
        c.spike = s;
        c.b = mProj(H, rb * sl, 0.46, rb * cl);
        c.t = mProj(H, rt * sl, 0.66, rt * cl);
        double rtip = rt * (1 - 0.08 * s);
        c.tt = mProj(H, rtip * sl, 0.66 + 0.42 * s, rtip * cl);
        c.z = c.b.z;
        // The back half reaches a little past the edge, to z < 0.02, so the two halves overlap and
        // leave no gap at the sides.
        if (side > 0 ? c.z >= 0 : c.z < 0.02) kept.push_back(c);
    }
    // The back half is gathered from both ends of the longitude range. Without the sort its
    // outline would jump across the crown.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const CrownSample& a, const CrownSample& b) { return a.b.x < b.b.x; });
    return kept;
}

}  // namespace

// Draws one half of the crown: the back as a plain dark inner side, the front with shine, jewels
// and balls. Fewer than two samples make no band and draw nothing.
void drawCrownPart(GraphicsContext& ctx, const DudadH& H, double side, bool simplified) {
    const double R = H.R, rx = H.rx, ry = H.ry;
    auto samples = crownSamples(H, side);
    if (samples.size() < 2) return;
    Path band;
    // The upper edge is followed from left to right and the lower one back again, so the shape
    // closes without crossing itself.
    band.move({samples.front().tt.x, samples.front().tt.y});
    for (size_t i = 1; i < samples.size(); ++i) band.addLine({samples[i].tt.x, samples[i].tt.y});
    for (auto it = samples.rbegin(); it != samples.rend(); ++it) band.addLine({it->b.x, it->b.y});
    band.closeSubpath();
    if (side < 0) {
        fillLinear(ctx, band, stops({{hex("#C98A12"), 0}, {hex("#8A5A06"), 1}}), {0, -1.05 * ry}, {0, -0.45 * ry});
        return;
    }
    fillLinear(ctx, band, stops({{hex("#FFE58A"), 0}, {hex("#FBBF24"), 0.5}, {hex("#D08A0B"), 1}}), {0, -1.05 * ry},
               {0, -0.45 * ry});
    {
        GraphicsContext g = ctx;
        g.clip(band);
        fillLinear(
            g, band,
            stops(
                {{rgb255(120, 70, 0, 0.25), 0}, {white(0), 0.45}, {white(0.35), 0.62}, {rgb255(120, 70, 0, 0.25), 1}}),
            {-rx, 0}, {rx, 0});
    }
    if (simplified) return;
    constexpr double rt = 0.9160663607321908, rj = 0.981563959890939;
    const char* jewels[4] = {"#EF4444", "#3B82F6", "#22C55E", "#A855F7"};
    for (int k = 0; k < 8; ++k) {
        // The same longitudes as the spikes' peaks, so a jewel sits under its spike and a ball on
        // top: for k = 0 both are at -157.5 degrees.
        double mu = (k + 0.5) * M_PI / 4 - M_PI;
        P3 J = mProj(H, rj * std::sin(mu), 0.56, rj * std::cos(mu));
        double d = J.z;
        // Jewels at the edge or on the far side are left out together with their ball.
        if (d <= 0.12) continue;
        // The ring of the spikes' peaks: height 0.66 + 0.42 = 1.08 and the upper radius times 1 -
        // 0.08.
        P3 P = mProj(H, 0.92 * rt * std::sin(mu), 1.08, 0.92 * rt * std::cos(mu));
        double pr = 0.055 * R;
        fillRadial(ctx, circle({P.x, P.y - 0.5 * pr}, pr), stops({{hex("#FFF6CC"), 0}, {hex("#E0A21A"), 1}}),
                   {P.x - 0.3 * pr, P.y - pr}, 0, 1.2 * pr);
        double jr = 0.075 * R;
        // Narrows the jewel as it turns to the side. The floor of 0.35 keeps it from becoming a
        // sliver before it is dropped.
        double hw = std::max(d, 0.35) * jr;
        ctx.fill(Path::ellipse({J.x - hw, J.y - jr, 2 * hw, 2 * jr}), hex(jewels[k % 4]));
        ctx.fill(circle({J.x - 0.25 * jr * d, J.y - 0.35 * jr}, 0.28 * jr), white(0.75));
    }
}

// The full brim, shared by the front and the back drawing, so that their outlines match. The three
// waves change the radius 1.42 by 3.5 percent either way, and the sides droop to height 0.6 while
// front and back stay at 0.7.
std::vector<P3> witchBrimPts(const DudadH& H) {
    std::vector<P3> pts;
    pts.reserve(121);
    for (int j = 0; j <= 120; ++j) {
        double lon = 2 * M_PI * j / 120 - M_PI;
        double r = 1.42 * (1 + 0.035 * std::sin(3 * lon + 0.6));
        double s = std::sin(lon);
        double y = 0.7 - 0.1 * s * s;
        pts.push_back(mProj(H, r * s, y, r * std::cos(lon)));
    }
    return pts;
}

namespace {
Path closedThrough(const std::vector<P3>& pts) {
    Path p = polyline(pts);
    if (!pts.empty()) p.closeSubpath();
    return p;
}
}  // namespace

void drawWitchHatFront(GraphicsContext& ctx, const DudadH& H, const Path& bodyPath) {
    const double R = H.R, rx = H.rx, ry = H.ry;
    auto brim = witchBrimPts(H);
    Path brimPath = closedThrough(brim);

    // The shade on the head, the brim and its rim hold with the pose: one picture, as the brim covers most of
    // the shade.
    auto brimDrawing = [&](GraphicsContext& g) {
        // The shade is drawn into the brim's own picture, so keeping is switched off on a copy of
        // the pose; otherwise headShadow would keep a second picture inside the first.
        DudadH drawn = H;
        drawn.keep = false;
        headShadow(g, drawn, bodyPath, 0.5, rgb255(40, 0, 70, 0.10));
        std::vector<P3> rim;
        // The light rim follows just the near half of the brim. Its points are then sorted by x,
        // since the near half need not be one unbroken run in the list.
        for (const auto& p : brim)
            if (p.z >= 0) rim.push_back(p);
        std::stable_sort(rim.begin(), rim.end(), [](const P3& a, const P3& b) { return a.x < b.x; });
        fillLinear(g, brimPath, stops({{hex("#5B21B6"), 0}, {hex("#3B0764"), 1}}), {0, -0.9 * ry}, {0, -0.3 * ry});
        if (!rim.empty()) strokeWith(g, polyline(rim), rgb255(190, 150, 255, 0.35), 0.035 * R, ui::LineCap::round);
    };
    if (H.keep) {
        // The shade lies within the head, above the ring it is cut at.
        double shadeBottom = -ry;
        // Finds the lowest point of the ring where headShadow cuts the shade; both use height 0.5
        // and must change together. The box then runs from the top of the head down to it, but not
        // below the head.
        for (const P3& p : mFrontArc(H, 0.5, 1)) shadeBottom = std::max(shadeBottom, p.y);
        const ui::Rect shade{-rx, -ry, 2 * rx, std::min(shadeBottom, ry) + ry};
        ctx.drawKept(headKey(0x3b1a, H).value, grown(united(boundsOf(brimPath), shade), 0.05 * R), brimDrawing);
    } else {
        brimDrawing(ctx);
    }

    // The cone's left, right and middle base points, on a ring of radius 0.62 at height 0.74.
    P3 Lp = mProj(H, -0.62, 0.74, 0), Rp = mProj(H, 0.62, 0.74, 0), C = mProj(H, 0, 0.74, 0);
    Point A{C.x + 0.18 * rx + 0.3 * ry * std::sin(0.1 + 0.15 * H.physDx), C.y - 1.25 * ry};
    Point T{A.x + (0.45 + 0.25 * H.physDx) * rx, A.y + (0.22 + 0.1 * H.physDy) * ry};
    // The cone bends with the swing at its apex and tip. Kept with both on the nearest eighth of a device pixel, a
    // bounce, which moves the tip by half a pixel at most, comes back to a few pictures a pose.
    if (H.keep) {
        A = ctx.keptPlace(A);
        T = ctx.keptPlace(T);
    }
    // The scale 0.7703 is 0.62 / headRingRadius(0.74), so this arc has the same radius 0.62 as the
    // base points. When the head turns, the arc reaches further out than the turned Lp and Rp;
    // those points are dropped, with one unit to spare, so the base does not stick out past the
    // sides.
    std::vector<P3> base;
    for (const auto& p : mFrontArc(H, 0.74, 0.770323772893927))
        if (p.x >= Lp.x - 1 && p.x <= Rp.x + 1) base.push_back(p);

    Path cone;
    // Left base up to the apex A, over to the drooping tip T, back under it and down to the right
    // base, then along the front arc in reverse.
    cone.move({Lp.x, Lp.y});
    cone.addCurve({A.x - 0.02 * rx, A.y - 0.02 * ry}, {Lp.x + 0.12 * rx, Lp.y - 0.5 * ry},
                  {A.x - 0.28 * rx, A.y + 0.25 * ry});
    cone.addQuadCurve(T, {A.x + 0.25 * rx, A.y - 0.08 * ry});
    cone.addQuadCurve({A.x + 0.14 * rx, A.y + 0.22 * ry}, {A.x + 0.22 * rx, A.y + 0.08 * ry});
    cone.addCurve({Rp.x, Rp.y}, {Rp.x - 0.18 * rx, C.y - 0.45 * ry}, {Rp.x - 0.02 * rx, Rp.y - 0.2 * ry});
    for (auto it = base.rbegin(); it != base.rend(); ++it) cone.addLine({it->x, it->y});
    cone.closeSubpath();

    P3 F = mProj(H, 0, 0.74, 0.62);
    double h = 0.11 * ry;
    const ui::Rect buckle{-0.1 * R, -0.08 * R, 0.2 * R, 0.16 * R};
    auto coneDrawing = [&](GraphicsContext& at) {
        fillLinear(at, cone, stops({{hex("#7C3AED"), 0}, {hex("#4C1D95"), 0.55}, {hex("#2E1065"), 1}}), {Lp.x, A.y},
                   {Rp.x, Lp.y});
        {
            GraphicsContext g = at;
            g.clip(cone);
            fillLinear(g, cone, stops({{white(0.22), 0}, {Color::clear(), 0.4}, {Color::rgb(0, 0, 0, 0.15), 1}}),
                       {Lp.x, 0}, {Rp.x, 0});
            Path crease;
            crease.move({A.x - 0.05 * rx, A.y + 0.05 * ry});
            crease.addQuadCurve({A.x + 0.2 * rx, A.y + 0.06 * ry}, {A.x + 0.1 * rx, A.y + 0.12 * ry});
            strokeWith(g, crease, rgb255(20, 0, 40, 0.35), 0.05 * R, ui::LineCap::round);
            Path band;
            // The band starts and ends 2 units outside the cone, and the clip trims it flush with
            // the sides. Its control point hangs from F, so the band bows with the front of the
            // base.
            band.move({Lp.x - 2, Lp.y - h});
            band.addQuadCurve({Rp.x + 2, Rp.y - h}, {F.x, 2 * (F.y - h) - (Lp.y + Rp.y) / 2});
            strokeWith(g, band, hex("#F97316"), 0.17 * ry, ui::LineCap::butt);
        }
        // The buckle is drawn on a copy without the cone's clip, so it stays whole where it passes
        // the cone's edge.
        GraphicsContext g = at;
        g.translateBy(F.x, F.y - h);
        g.fill(Path::roundedRect(buckle, 0.04 * R), hex("#FCD34D"));
        g.fill(Path::roundedRect({-0.052 * R, -0.0352 * R, 0.104 * R, 0.0704 * R}, 0.016 * R), hex("#C2410C"));
    };
    if (!H.keep) return coneDrawing(ctx);
    // Everything of the cone lies within it, but for the buckle on its band.
    const ui::Rect drawn = united(boundsOf(cone), {F.x + buckle.x, F.y - h + buckle.y, buckle.width, buckle.height});
    // The swing enters the key through the snapped A and T, which are the same places the outline
    // was built from.
    ctx.drawKept(headKey(0xc0e1, H).add(A.x).add(A.y).add(T.x).add(T.y).value, grown(drawn, 0.05 * R), coneDrawing);
}

// The dark underside for the pass behind the body. The whole brim is filled, as the body and the
// front brim later cover the near part; with no point at the back or close to the edge there is
// nothing to show.
void drawWitchHatBack(GraphicsContext& ctx, const DudadH& H) {
    auto brim = witchBrimPts(H);
    if (std::none_of(brim.begin(), brim.end(), [](const P3& p) { return p.z < 0.05; })) return;
    const Path path = closedThrough(brim);
    auto draw = [&](GraphicsContext& g) {
        fillLinear(g, path, stops({{hex("#2A0A4F"), 0}, {hex("#3B0F6B"), 1}}), {0, -H.ry}, {0, -0.4 * H.ry});
    };
    if (!H.keep) return draw(ctx);
    ctx.drawKept(headKey(0xbac1, H).value, grown(boundsOf(path), 0.05 * H.R), draw);
}

// --- Glasses ---

namespace {
std::array<EyeFrame, 2> glassesFrames(const DudadH& H) {
    DudadH e;
    e.R = H.R;
    e.rx = 1.14 * H.R;
    e.ry = 0.88 * H.R;
    e.yaw = H.yaw;
    e.pitch = H.pitch + H.roll;
    e.pitchBias = -0.3;
    e.physDx = H.physDx;
    e.physDy = H.physDy;
    e.roll = 0;
    return mEyeFrames(e);
}

// Glasses hold with the pose and lie within the head's outline, which they are clipped to: kept as one picture.
void keptOnHead(GraphicsContext& ctx, const DudadH& H, uint64_t part,
                const std::function<void(GraphicsContext&)>& draw) {
    if (!H.keep) return draw(ctx);
    // The key holds neither swing nor level of detail, so the drawings passed in must depend on
    // the pose alone.
    ctx.drawKept(headKey(part, H).value, grown({-H.rx, -H.ry, 2 * H.rx, 2 * H.ry}, 0.05 * H.R), draw);
}

void drawSunglasses(GraphicsContext& ctx, const DudadH& H, const Path& bodyPath) {
    const double R = H.R, rx = H.rx;
    auto E = glassesFrames(H);
    GraphicsContext g = ctx;
    g.clip(bodyPath);
    double W = 0.62 * R, Hl = 0.46 * R;
    Color frame = hex("#111317");
    // The bridge needs both lenses; when one eye has turned out of sight there is nothing to span.
    if (E[0].visible && E[1].visible) {
        Path bridge;
        bridge.move({E[0].x + 0.9 * 0.31 * R * E[0].fx, E[0].y - 0.18 * Hl});
        bridge.addQuadCurve({E[1].x - 0.9 * 0.31 * R * E[1].fx, E[1].y - 0.18 * Hl},
                            {(E[0].x + E[1].x) / 2, (E[0].y + E[1].y) / 2 - 0.42 * Hl});
        strokeWith(g, bridge, frame, 0.07 * R, ui::LineCap::round);
    }
    // The temples run from a lens to just past the head's side, where the clip cuts them, and are
    // drawn before the lenses, which cover their inner ends.
    for (const auto& e : E) {
        if (!e.visible) continue;
        Path temple;
        temple.move({e.x + e.sd * 0.31 * R * e.fx, e.y - 0.2 * Hl});
        temple.addLine({e.sd * 1.05 * rx, e.y - 0.35 * Hl});
        strokeWith(g, temple, frame, 0.06 * R, ui::LineCap::round);
    }
    for (const auto& e : E) {
        if (!e.visible) continue;
        GraphicsContext l = g;
        l.translateBy(e.x, e.y);
        // Squeezes the lens together with its rim and glint, so the whole glass narrows as it
        // turns away.
        l.scaleBy(e.fx, e.fy);
        Path lens = Path::roundedRect({-0.31 * R, -0.23 * R, W, Hl}, 0.42 * Hl);
        l.fill(lens, rgb255(17, 19, 23, 0.82));
        strokeWith(l, lens, hex("#0B0C0F"), 0.05 * R, ui::LineCap::butt);
        Path glint;
        glint.move({-0.28 * W, -0.05 * Hl});
        glint.addLine({-0.05 * W, -0.3 * Hl});
        strokeWith(l, glint, white(0.45), 0.05 * R, ui::LineCap::round);
    }
}

void drawRoundGlasses(GraphicsContext& ctx, const DudadH& H, const Path& bodyPath) {
    const double R = H.R, rx = H.rx;
    auto E = glassesFrames(H);
    GraphicsContext g = ctx;
    g.clip(bodyPath);
    double D = 0.56 * R;
    Color frame = hex("#8A4B12");
    if (E[0].visible && E[1].visible) {
        Path bridge;
        bridge.move({E[0].x + 0.28 * R * E[0].fx, E[0].y - 0.08 * D});
        bridge.addQuadCurve({E[1].x - 0.28 * R * E[1].fx, E[1].y - 0.08 * D},
                            {(E[0].x + E[1].x) / 2, (E[0].y + E[1].y) / 2 - 0.3 * D});
        strokeWith(g, bridge, frame, 0.055 * R, ui::LineCap::round);
    }
    for (const auto& e : E) {
        if (!e.visible) continue;
        Path temple;
        temple.move({e.x + e.sd * 0.5 * D * e.fx, e.y - 0.1 * D});
        temple.addLine({e.sd * 1.05 * rx, e.y - 0.25 * D});
        strokeWith(g, temple, frame, 0.05 * R, ui::LineCap::round);
    }
    for (const auto& e : E) {
        if (!e.visible) continue;
        GraphicsContext l = g;
        l.translateBy(e.x, e.y);
        l.scaleBy(e.fx, e.fy);
        Path lens = circle({0, 0}, D / 2);
        l.fill(lens, rgb255(190, 225, 255, 0.18));
        strokeWith(l, lens, hex("#9A5A1A"), 0.065 * R, ui::LineCap::round);
        Path glint;
        // An arc from 1.1 pi to 1.45 pi, the upper left with y down. Its radius is pulled in by
        // half a pen width more than the line needs, to sit inside the lens.
        glint.addArc({0, 0}, 0.5 * D - 0.03 * R, ui::Angle::rad(3.455751918948773), ui::Angle::rad(4.5553093477052),
                     false);
        strokeWith(l, glint, white(0.55), 0.03 * R, ui::LineCap::round);
    }
}

}  // namespace

void drawSunglassesFront(GraphicsContext& ctx, const DudadH& H, const Path& bodyPath) {
    keptOnHead(ctx, H, 0x5a91, [&](GraphicsContext& at) { drawSunglasses(at, H, bodyPath); });
}

void drawRoundGlassesFront(GraphicsContext& ctx, const DudadH& H, const Path& bodyPath) {
    keptOnHead(ctx, H, 0x60a1, [&](GraphicsContext& at) { drawRoundGlasses(at, H, bodyPath); });
}

// --- Scarf, bow, pumpkin, bunny ears ---

void drawScarfFront(GraphicsContext& ctx, const DudadH& H) {
    const double R = H.R, rx = H.rx, ry = H.ry;
    auto upper = mFrontArcRoll(H, -0.34, 1.05);
    auto lower = mFrontArcRoll(H, -0.66, 1.05);
    if (upper.empty() || lower.empty()) return;
    // The upper edge goes from left to right and the lower one returns, closing the band between
    // heights -0.34 and -0.66.
    Path band = polyline(upper);
    for (auto it = lower.rbegin(); it != lower.rend(); ++it) band.addLine({it->x, it->y});
    band.closeSubpath();
    // The band around the neck holds with the pose; its tail swings.
    auto knit = [&](GraphicsContext& at) {
        {
            GraphicsContext g = at;
            // Trims the band to a head outline of its own scale, 1.05, so it wraps the body
            // without jutting out at the sides.
            g.clip(dudadOutfitPath(1.05 * rx, 1.05 * ry));
            fillLinear(g, band, stops({{hex("#F87171"), 0}, {hex("#B91C1C"), 1}}), {0, -0.2 * ry}, {0, 0.7 * ry});
            {
                GraphicsContext s = g;
                s.clip(band);
                for (double phi : {-1.0, -0.45, 0.1, 0.65, 1.2}) {
                    // The radii are headRingRadius(0.34) and headRingRadius(0.66) times 1.05,
                    // written out to match the scale of the arcs above.
                    P3 up = mProj(H, 1.0285015777979096 * std::sin(phi), -0.34, 1.0285015777979096 * std::cos(phi));
                    if (up.z < 0) continue;
                    P3 lo = mProj(H, 0.9074242252535852 * std::sin(phi), -0.66, 0.9074242252535852 * std::cos(phi));
                    Path stripe;
                    // Overshoots the band by 4 units at both ends; the clip then cuts the stripes
                    // along the band's curved edges.
                    stripe.move({up.x, up.y - 4});
                    stripe.addLine({lo.x, lo.y + 4});
                    strokeWith(s, stripe, white(0.85), 0.09 * R * std::max(up.z, 0.3), ui::LineCap::round);
                }
            }
            fillLinear(g, band, stops({{white(0.18), 0}, {Color::rgb(0, 0, 0, 0.1), 1}}), {0, -0.5 * ry}, {0, 0.3 * ry});
        }
    };
    if (H.keep)
        ctx.drawKept(headKey(0x5ca1, H).value, grown(boundsOf(band), 0.05 * R), knit);
    else
        knit(ctx);
    P3 K = mProj(H, -0.5313600265008406, -0.5, 0.866670214156411);
    // The knot sits at longitude -0.55. Once that spot has turned to the far side, knot, tail and
    // fringe are all left out and the band alone remains.
    if (!(K.z > 0)) return;
    // The sway grows down the tail: nothing at the knot, d at the bends and 1.4 d at the end, so
    // the tail swings from the knot.
    double d = rx * H.physDx * 0.12;
    Path tail;
    tail.move({K.x - 0.16 * R, K.y});
    tail.addQuadCurve({K.x - 0.2 * R + 1.4 * d, K.y + 0.62 * ry}, {K.x - 0.24 * R + d, K.y + 0.35 * ry});
    tail.addLine({K.x + 0.06 * R + 1.4 * d, K.y + 0.6 * ry});
    tail.addQuadCurve({K.x + 0.12 * R, K.y}, {K.x + 0.02 * R + d, K.y + 0.3 * ry});
    tail.closeSubpath();
    fillLinear(ctx, tail, stops({{hex("#EF4444"), 0}, {hex("#B91C1C"), 1}}), {0, K.y}, {0, K.y + 0.6 * ry});
    {
        GraphicsContext g = ctx;
        g.clip(tail);
        g.fill(Path::rect({K.x - 0.4 * R + d, K.y + 0.217 * ry, 0.8 * R, 0.07 * R}), white(0.85));
        g.fill(Path::rect({K.x - 0.4 * R + d, K.y + 0.434 * ry, 0.8 * R, 0.07 * R}), white(0.85));
    }
    // Four threads, 0.075 R apart, hang from the tail's lower edge and use the same 1.4 d to stay
    // attached to it.
    for (int j = 0; j <= 3; ++j) {
        double x = K.x - 0.17 * R + 1.4 * d + 0.075 * R * j;
        Path fringe;
        fringe.move({x, K.y + 0.6 * ry});
        fringe.addLine({x, K.y + 0.72 * ry});
        strokeWith(ctx, fringe, hex("#DC2626"), 0.035 * R, ui::LineCap::round);
    }
    // The knot comes last, as it has to cover the top of the tail.
    GraphicsContext g = ctx;
    g.translateBy(K.x, K.y);
    g.rotate(ui::Angle::rad(0.2));
    fillRadial(g, Path::ellipse({-0.17 * R, -0.14 * R, 0.34 * R, 0.28 * R}),
               stops({{hex("#F87171"), 0}, {hex("#B91C1C"), 1}}), {-0.05 * R, -0.05 * R}, 0, 0.2 * R);
}

void drawBowFront(GraphicsContext& ctx, const DudadH& H) {
    // A point at longitude 0.55 and height 0.86, on a ring 1.02 times the head's.
    P3 A = mProjRoll(H, 0.3553809368387924, 0.86, 0.5796410292009327);
    // The bow is large enough to show past the edge, so it stays until its centre is clearly
    // behind.
    if (A.z < -0.2) return;
    double s = 0.26 * H.R;
    GraphicsContext g = ctx;
    g.translateBy(A.x, A.y);
    g.rotate(ui::Angle::rad(0.35 + 0.3 * H.yaw));
    // 0.55 is the bow's own longitude, so the cosine is how squarely it faces the viewer. The
    // floor of 0.45 keeps the loops readable from the side.
    g.scaleBy(std::max(std::cos(H.yaw + 0.55), 0.45), 1);
    // f carries the sign for x alone, so the two passes mirror the loop from left to right.
    for (double f : {-s, s}) {
        Path loop;
        loop.move({0, 0});
        loop.addCurve({1.15 * f, 0}, {0.6 * f, -0.85 * s}, {1.35 * f, -0.55 * s});
        loop.addCurve({0, 0}, {1.35 * f, 0.55 * s}, {0.6 * f, 0.85 * s});
        fillLinear(g, loop, stops({{hex("#FF8CC6"), 0}, {hex("#DB2777"), 1}}), {0, -s}, {0, s});
        Path crease;
        crease.move({0.25 * f, -0.05 * s});
        crease.addQuadCurve({0.95 * f, -0.05 * s}, {0.7 * f, -0.15 * s});
        strokeWith(g, crease, rgb255(140, 10, 70, 0.35), 0.08 * s, ui::LineCap::round);
    }
    fillRadial(g, Path::ellipse({-0.24 * s, -0.3 * s, 0.48 * s, 0.6 * s}),
               stops({{hex("#FFB3D9"), 0}, {hex("#C2185B"), 1}}), {-0.06 * s, -0.1 * s}, 0, 0.35 * s);
}

void drawPumpkinFront(GraphicsContext& ctx, const DudadH& H, const Path& bodyPath, bool simplified) {
    const double R = H.R;
    auto pumpkin = [&](GraphicsContext& at) {
        if (!simplified) {
            GraphicsContext g = at;
            g.clip(bodyPath);
            for (double phi : {-1.15, -0.55, 0.0, 0.55, 1.15}) {
                std::vector<P3> kept;
                for (int i = 0; i <= 30; ++i) {
                    // Stops at 0.98 on either side, short of the poles, where the radius is 0 and
                    // the grooves would all meet.
                    double y = -0.98 + 1.96 * i / 30;
                    double r = headRingRadius(y);
                    P3 p = mProjRoll(H, r * std::sin(phi), y, r * std::cos(phi));
                    if (p.z > 0) kept.push_back(p);
                }
                if (kept.size() < 2) continue;
                // The depth at the groove's middle point sets the strength of both lines, so
                // grooves fade out as they turn to the side.
                double dm = kept[kept.size() / 2].z;
                Path groove = polyline(kept);
                strokeWith(g, groove, rgb255(150, 50, 0, 0.22 * dm), 0.12 * R, ui::LineCap::round);
                strokeWith(g, groove.offsetBy(0.07 * R, 0), rgb255(255, 220, 170, 0.18 * dm), 0.04 * R, ui::LineCap::round);
            }
        }
        P3 S = mProjRoll(H, 0.02, 1, 0);
        Path stem;
        stem.move({S.x - 0.09 * R, S.y + 0.04 * R});
        stem.addQuadCurve({S.x + 0.08 * R, S.y - 0.3 * R}, {S.x - 0.08 * R, S.y - 0.22 * R});
        stem.addLine({S.x + 0.13 * R, S.y - 0.22 * R});
        stem.addQuadCurve({S.x + 0.08 * R, S.y + 0.04 * R}, {S.x + 0.04 * R, S.y - 0.15 * R});
        stem.closeSubpath();
        fillLinear(at, stem, stops({{hex("#65A30D"), 0}, {hex("#3F6212"), 1}}), {S.x - 0.1 * R, 0}, {S.x + 0.1 * R, 0});
        {
            GraphicsContext g = at;
            g.translateBy(S.x - 0.06 * R, S.y - 0.02 * R);
            g.rotate(ui::Angle::rad(-0.5));
            Path leaf;
            leaf.move({0, 0});
            leaf.addQuadCurve({-0.38 * R, -0.02 * R}, {-0.18 * R, -0.2 * R});
            leaf.addQuadCurve({0, 0}, {-0.18 * R, 0.1 * R});
            fillLinear(g, leaf, stops({{hex("#84CC16"), 0}, {hex("#4D7C0F"), 1}}), {0, -0.15 * R}, {-0.3 * R, 0});
            Path vein;
            vein.move({-0.02 * R, -0.01 * R});
            vein.addQuadCurve({-0.32 * R, -0.03 * R}, {-0.18 * R, -0.08 * R});
            strokeWith(g, vein, rgb255(30, 60, 0, 0.4), 0.02 * R, ui::LineCap::round);
        }
        // Small pumpkins end here, without the vine; their grooves were skipped above.
        if (simplified) return;
        Path vine;
        vine.move({S.x + 0.1 * R, S.y - 0.12 * R});
        vine.addCurve({S.x + 0.22 * R, S.y - 0.06 * R}, {S.x + 0.3 * R, S.y - 0.25 * R}, {S.x + 0.35 * R, S.y - 0.02 * R});
        strokeWith(at, vine, hex("#4D7C0F"), 0.03 * R, ui::LineCap::round);
    };
    if (!H.keep) return pumpkin(ctx);
    // It holds with the pose: its grooves within the head, its stem, leaf and vine within half a size of the top.
    const P3 top = mProjRoll(H, 0.02, 1, 0);
    // The furthest parts from the top point are the leaf, under 0.45 R away, and the vine, about
    // 0.35 R, so the margin of 0.5 R holds them.
    const ui::Rect drawn = united({-H.rx, -H.ry, 2 * H.rx, 2 * H.ry}, grown({top.x, top.y, 0, 0}, 0.5 * R));
    ctx.drawKept(headKey(0x9a3b, H).add(simplified).value, drawn, pumpkin);
}

void drawBunnyEarsBack(GraphicsContext& ctx, const DudadH& H, double rollProgress) {
    const double R = H.R;
    // Rises from 0 to 1 at mid-roll and falls back to 0, so the ears start and end upright. Midway
    // they are 0.85 * 0.2 = 0.17 R long and lean outwards by 0.6 rad.
    double sp = std::sin(M_PI * rollProgress);
    double l = 0.85 * R * (1 - 0.8 * sp);
    for (int k : {-1, 1}) {
        P3 B = mProj(H, 0.45 * k, 0.92, 0);
        // Half the projected width of a base 0.44 wide, which narrows the ears as the head turns.
        // The minimum keeps them visible from the side.
        double w = std::max(0.04 * R,
                            std::abs(mProj(H, 0.45 * k + 0.22, 0.92, 0).x - mProj(H, 0.45 * k - 0.22, 0.92, 0).x) / 2);
        GraphicsContext g = ctx;
        // Puts the ear's lower end under its root, where the body, drawn later, hides it.
        g.translateBy(B.x, B.y - 0.15 * l);
        g.rotate(ui::Angle::rad(0.6 * k * sp));
        Path outer = Path::ellipse({-w, -0.5 * l, 2 * w, l});
        g.fill(outer, hex("#F9F0F0"));
        strokeWith(g, outer, Color::rgb(0, 0, 0, 0.06), 0.8, ui::LineCap::butt);
        g.fill(Path::ellipse({-0.5 * w, 0.1 * R - 0.5 * l, w, 0.65 * l}), hex("#FCA5A5").opacity(0.7));
    }
}

// --- Outfit passes ---

OutfitPassLook outfitPassLook(Outfit outfit, double roll, double morph, bool isMini, double presence,
                              double rollTurns) {
    OutfitPassLook look;
    if (outfit == Outfit::none || outfit == Outfit::automatic || isMini) return look;
    // The outfit is at full strength up to a morph of 0.3 and gone at 0.5; 0.4 gives f = 0.5 and
    // half the strength.
    double f = (morph - 0.3) / 0.2;
    if (f >= 1) return look;
    double g = 1;
    if (f >= 0) {
        g = 1 - f;
        // With a little room for rounding: a morph of 0.498 is the fade's last step (g = 0.01), not a faint outfit.
        if (g <= 0.01 + 1e-12) return look;
    }
    // The first 0.4 of presence is a fade-in: 0.2 gives half the opacity, and from 0.4 on the
    // morph alone decides.
    double o = 2.5 * presence < 1 ? g * 2.5 * presence : g;
    if (o <= 0.005) return look;
    double q = presence - 1;
    look.draws = true;
    look.opacity = o;
    // An ease with overshoot: 0 at presence 0, 1.09 at 0.5, about 1.10 at its peak near 0.58, and
    // 1 at the end. N is the same curve squeezed into a scale that starts at 0.85.
    look.M = 1 + 2.7 * q * q * q + 1.7 * q * q;
    look.N = 0.15 * look.M + 0.85;
    // A share of the whole roll, in either direction: half a turn out of one gives 0.5. Taking at
    // least one turn avoids a division by zero, and the result is capped at 1.
    if (std::abs(roll) > 0.01)
        look.rollProgress = std::min(std::abs(roll) / (std::max(rollTurns, 1.0) * 2 * M_PI), 1.0);
    return look;
}

namespace {

// How a part arrives: `pop` drops from above, `slide` rises from below, `grow` scales up from the
// centre, and `hop` is the jump of a hat while the head rolls.
enum class Entry { none, pop, slide, grow, hop };

struct PassSetup {
    GraphicsContext base;
    double rx, ry;
    bool simplified;
    OutfitPassLook look;
    // The head's outline, made when a part that is clipped to it or shades it is drawn: not at every frame of a
    // hat that never reads it.
    const Path& body() const {
        // The reference points into this setup, so it holds no longer than the setup does. The
        // drawing callbacks run before the pass returns.
        if (!outline) outline = dudadOutfitPath(rx, ry);
        return *outline;
    }
    mutable std::optional<Path> outline;
};

// From here on, drawings have the head's centre as origin. Squash applies along the head's own
// axes, then the tilt, then the move, so the order of the three calls matters. Heads with R under
// 16 leave out fine detail.
PassSetup setUp(const GraphicsContext& context, const DudadH& H, double cx, double cy, double tilt, double sx,
                double sy, const OutfitPassLook& look) {
    PassSetup s{context, H.rx, H.ry, H.R < 16, look, std::nullopt};
    s.base.translateBy(cx, cy);
    if (tilt != 0) s.base.rotate(ui::Angle::rad(tilt));
    s.base.scaleBy(sx, sy);
    return s;
}

// Applies the opacity and the entry movement to a copy of the base, then runs the drawing. A faded
// part goes through a layer so that it fades as one picture, and its overlapping shapes do not
// show through one another.
void inLayer(const PassSetup& s, const DudadH& H, Entry entry, double slideBy, double presence,
             const std::function<void(GraphicsContext&)>& body) {
    GraphicsContext g = s.base;
    g.opacity = s.look.opacity;
    double M = s.look.M, N = s.look.N, t = s.look.rollProgress;
    switch (entry) {
        case Entry::none:
            break;
        case Entry::pop:
            // At presence 0 the hat is one ry too high and at 0.85 of its size. At the peak of M
            // it sinks about 0.1 ry too far before it settles.
            g.translateBy(0, (M - 1) * H.ry);
            g.scaleBy(N, N);
            break;
        case Entry::slide:
            g.translateBy(0, (1 - presence) * slideBy * H.ry);
            break;
        case Entry::grow:
            // Keeps the scale above zero, where the transform could not be inverted.
            g.scaleBy(std::max(M, 0.001), std::max(M, 0.001));
            break;
        case Entry::hop:
            // Lifts the hat by up to 0.45 ry at mid-roll. Its shift, lift and turn are all 0 at t
            // = 0 and t = 1, so the hop begins and ends without a jump.
            g.translateBy(H.rx * H.physDx * 0.2 * std::sin(M_PI * t), -0.45 * H.ry * std::sin(M_PI * t));
            g.rotate(ui::Angle::rad(0.35 * std::sin(2 * M_PI * t)));
            break;
    }
    // Fully shown, a layer composites to exactly what direct drawing gives, so it is skipped.
    if (s.look.opacity >= 1) {
        body(g);
        return;
    }
    g.drawLayer(body);
}

// These parts move between the passes: in front while the face looks at the viewer, behind the
// body once it has rolled away. Both passes have to use this same list.
bool faceWorn(Outfit o) {
    return o == Outfit::sunglasses || o == Outfit::roundGlasses || o == Outfit::bow || o == Outfit::scarf ||
           o == Outfit::pumpkin;
}

// The parts that hop during a roll. The bunny ears are not among them, as they fold instead.
bool isHat(Outfit o) {
    return o == Outfit::partyHat || o == Outfit::beanie || o == Outfit::crown || o == Outfit::witchHat ||
           o == Outfit::santaHat;
}

void drawFaceWorn(GraphicsContext& g, Outfit outfit, const DudadH& H, const PassSetup& s) {
    switch (outfit) {
        case Outfit::sunglasses:
            drawSunglassesFront(g, H, s.body());
            break;
        case Outfit::roundGlasses:
            drawRoundGlassesFront(g, H, s.body());
            break;
        case Outfit::bow:
            drawBowFront(g, H);
            break;
        case Outfit::scarf:
            drawScarfFront(g, H);
            break;
        case Outfit::pumpkin:
            drawPumpkinFront(g, H, s.body(), s.simplified);
            break;
        default:
            break;
    }
}

}  // namespace

// Draws what lies over the body, so it has to run after the body, with drawOutfitBehindStatic
// before it. The context comes in by value and its transforms stay in here.
void drawOutfitFrontStatic(GraphicsContext context, Outfit outfit, const DudadH& H, double cx, double cy, double tilt,
                           double sx, double sy, double roll, double morph, bool isMini, double presence,
                           double rollTurns) {
    auto look = outfitPassLook(outfit, roll, morph, isMini, presence, rollTurns);
    if (!look.draws) return;
    PassSetup s = setUp(context, H, cx, cy, tilt, sx, sy, look);
    if (faceWorn(outfit) && mProjRoll(H, 0, 0, 1).z < 0) return;  // the face points away: drawn behind

    Entry entry = Entry::none;
    double slideBy = 0;
    // The callbacks hold local values by reference, which works because inLayer runs them before
    // this function returns.
    std::function<void(GraphicsContext&)> body;
    switch (outfit) {
        case Outfit::partyHat:
            entry = Entry::pop;
            body = [&](GraphicsContext& g) { drawPartyHatFront(g, H, s.simplified); };
            break;
        case Outfit::beanie:
            entry = Entry::pop;
            body = [&](GraphicsContext& g) { drawBeaniesFront(g, H, s.body(), s.simplified); };
            break;
        case Outfit::crown:
            entry = Entry::pop;
            body = [&](GraphicsContext& g) {
                auto crown = [&](GraphicsContext& at) {
                    {
                        GraphicsContext c = at;
                        c.clip(s.body());
                        c.clip(mCapClip(H, 0.36, 1, 3));
                        // Leaves a strip of shade on the head between heights 0.36 and 0.46, just
                        // under the crown's lower edge.
                        c.clip(outsideCapClip(H, 0.46, 1, 3));
                        c.fill(Path::rect(bigRect(H)), Color::rgb(0.314, 0.196, 0.0, 0.12));
                    }
                    drawCrownPart(at, H, 1, s.simplified);
                };
                if (!H.keep) return crown(g);
                // Its shade (three clips intersected) and its band hold with the pose: within the head and the
                // band's spikes, whose jewels and shine lie on the band.
                ui::Rect drawn = {-H.rx, -H.ry, 2 * H.rx, 2 * H.ry};
                // Measures the spikes and the lower edge with the same samples that drawCrownPart
                // will use, so the box follows the band in the present pose.
                for (const CrownSample& c : crownSamples(H, 1)) {
                    drawn = united(drawn, grown({c.tt.x, c.tt.y, 0, 0}, 0.15 * H.R));
                    drawn = united(drawn, grown({c.b.x, c.b.y, 0, 0}, 0.15 * H.R));
                }
                g.drawKept(headKey(0xc0a1, H).add(s.simplified).value, drawn, crown);
            };
            break;
        case Outfit::sunglasses:
        case Outfit::roundGlasses:
            entry = Entry::slide;
            slideBy = 0.25;
            body = [&](GraphicsContext& g) { drawFaceWorn(g, outfit, H, s); };
            break;
        case Outfit::bow:
            entry = Entry::grow;
            body = [&](GraphicsContext& g) { drawBowFront(g, H); };
            break;
        case Outfit::scarf:
            entry = Entry::slide;
            slideBy = 0.3;
            body = [&](GraphicsContext& g) { drawScarfFront(g, H); };
            break;
        case Outfit::witchHat:
            entry = Entry::pop;
            body = [&](GraphicsContext& g) { drawWitchHatFront(g, H, s.body()); };
            break;
        case Outfit::pumpkin:
            body = [&](GraphicsContext& g) { drawPumpkinFront(g, H, s.body(), s.simplified); };
            break;
        case Outfit::santaHat:
            entry = Entry::pop;
            body = [&](GraphicsContext& g) { drawSantaHatFront(g, H, s.body()); };
            break;
        default:
            return;  // bunny ears have nothing in front
    }
    // While the head rolls, the hop takes the place of the pop. Presence then shows in the opacity
    // alone.
    if (isHat(outfit) && std::abs(roll) > 0.01) entry = Entry::hop;
    inLayer(s, H, entry, slideBy, presence, body);
}

// The counterpart for what lies behind the body, to be called before the body is drawn and with
// the same values as the front pass. The crown and the witch hat have a part in both passes, so
// differing values would pull their halves apart.
void drawOutfitBehindStatic(GraphicsContext context, Outfit outfit, const DudadH& H, double cx, double cy, double tilt,
                            double sx, double sy, double roll, double morph, bool isMini, double presence,
                            double rollTurns) {
    auto look = outfitPassLook(outfit, roll, morph, isMini, presence, rollTurns);
    if (!look.draws) return;
    // Only a face-worn outfit turned away, the crown, the witch hat and the bunny ears draw behind the body.
    if (faceWorn(outfit) ? !(mProjRoll(H, 0, 0, 1).z < 0)
                         : outfit != Outfit::crown && outfit != Outfit::witchHat && outfit != Outfit::bunnyEars)
        return;
    PassSetup s = setUp(context, H, cx, cy, tilt, sx, sy, look);
    bool rolling = std::abs(roll) > 0.01;
    if (faceWorn(outfit)) {
        // No slide here: the front pass moves glasses and scarf in from below, while behind the
        // body they are drawn at their place.
        inLayer(s, H, Entry::none, 0, presence,
                [&](GraphicsContext& g) { drawFaceWorn(g, outfit, H, s); });
    } else if (outfit == Outfit::crown) {
        // Picks hop or pop by the same roll limit as the front pass, so both halves of the crown
        // move together.
        inLayer(s, H, rolling ? Entry::hop : Entry::pop, 0, presence,
                [&](GraphicsContext& g) { drawCrownPart(g, H, -1, s.simplified); });
    } else if (outfit == Outfit::witchHat) {
        inLayer(s, H, rolling ? Entry::hop : Entry::pop, 0, presence,
                [&](GraphicsContext& g) { drawWitchHatBack(g, H); });
    } else if (outfit == Outfit::bunnyEars) {
        // The ears keep the pop entry even during a roll, and take the roll's progress as their
        // folding instead.
        double progress = rolling ? look.rollProgress : 0;
        inLayer(s, H, Entry::pop, 0, presence, [&](GraphicsContext& g) { drawBunnyEarsBack(g, H, progress); });
    }
}

}  // namespace lf
