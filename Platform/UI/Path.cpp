/*
 * Builds vector outlines as lists of move, line, quad, cubic and close elements, and turns shapes
 * into such outlines for a given rectangle. Whole figures are put together from move, addLine,
 * addCurve and closeSubpath, which append elements and keep the current point and the subpath's
 * start in step with them. offsetBy and scaled map a copy's points and those two positions alike.
 * A Shape is a value filled in by the factory functions at the end; its path function picks the
 * builder by kind once a rectangle is known.
 */
#include "Platform/UI/Path.h"

#include <cmath>

namespace lf::ui {

namespace {
// Kappa for a quarter circle as one cubic.
constexpr double kKappa = 0.5522847498;
// Continuous corners: the curve starts 1.28195 r from the corner and its control points sit 0.928 r from its ends,
// so it meets the circular corner at 45 degrees while easing curvature in from the straight edge.
constexpr double kContinuousExtent = Path::kContinuousCornerExtent;
constexpr double kContinuousControl = 0.928;
}  // namespace

Path Path::rect(Rect r) {
    Path p;
    p.addRect(r);
    return p;
}
Path Path::ellipse(Rect r) {
    Path p;
    p.addEllipse(r);
    return p;
}
Path Path::roundedRect(Rect r, double radius, bool continuous) {
    Path p;
    p.addRoundedRect(r, radius, continuous);
    return p;
}
// Each radius is capped at half its own side, so opposite corners meet at most and never overlap.
// With unequal radii the corners are quarter ellipses.
Path Path::roundedRect(Rect r, double rx, double ry) {
    Path p;
    rx = std::min(rx, r.width / 2);
    ry = std::min(ry, r.height / 2);
    double kx = rx * kKappa, ky = ry * kKappa;
    p.move({r.minX() + rx, r.minY()});
    p.addLine({r.maxX() - rx, r.minY()});
    p.addCurve({r.maxX(), r.minY() + ry}, {r.maxX() - rx + kx, r.minY()}, {r.maxX(), r.minY() + ry - ky});
    p.addLine({r.maxX(), r.maxY() - ry});
    p.addCurve({r.maxX() - rx, r.maxY()}, {r.maxX(), r.maxY() - ry + ky}, {r.maxX() - rx + kx, r.maxY()});
    p.addLine({r.minX() + rx, r.maxY()});
    p.addCurve({r.minX(), r.maxY() - ry}, {r.minX() + rx - kx, r.maxY()}, {r.minX(), r.maxY() - ry + ky});
    p.addLine({r.minX(), r.minY() + ry});
    p.addCurve({r.minX() + rx, r.minY()}, {r.minX(), r.minY() + ry - ky}, {r.minX() + rx - kx, r.minY()});
    p.closeSubpath();
    return p;
}

void Path::move(Point p) {
    elements_.push_back({Op::move, {p}});
    current_ = start_ = p;
}
void Path::addLine(Point p) {
    // With no current point the line has nowhere to start, so its end opens the subpath instead.
    if (!current_) return move(p);
    elements_.push_back({Op::line, {p}});
    current_ = p;
}
void Path::addQuadCurve(Point to, Point c) {
    // A curve without a current point starts at its first control point, so the first element of a
    // path is a move.
    if (!current_) move(c);
    // Control points are stored before the end point, the reverse of the parameter order; addPath
    // swaps them back.
    elements_.push_back({Op::quad, {c, to}});
    current_ = to;
}
void Path::addCurve(Point to, Point c1, Point c2) {
    if (!current_) move(c1);
    elements_.push_back({Op::cubic, {c1, c2, to}});
    current_ = to;
}
void Path::closeSubpath() {
    if (!current_) return;
    elements_.push_back({Op::close, {}});
    // Drawing on after a close continues from the subpath's start, without a new move element.
    current_ = start_;
}
void Path::addRect(Rect r) {
    move({r.minX(), r.minY()});
    addLine({r.maxX(), r.minY()});
    addLine({r.maxX(), r.maxY()});
    addLine({r.minX(), r.maxY()});
    closeSubpath();
}
void Path::addEllipse(Rect r) {
    double rx = r.width / 2, ry = r.height / 2, cx = r.midX(), cy = r.midY();
    double kx = rx * kKappa, ky = ry * kKappa;
    move({cx + rx, cy});
    addCurve({cx, cy + ry}, {cx + rx, cy + ky}, {cx + kx, cy + ry});
    addCurve({cx - rx, cy}, {cx - kx, cy + ry}, {cx - rx, cy + ky});
    addCurve({cx, cy - ry}, {cx - rx, cy - ky}, {cx - kx, cy - ry});
    addCurve({cx + rx, cy}, {cx + kx, cy - ry}, {cx + rx, cy - ky});
    closeSubpath();
}
void Path::addRoundedRect(Rect r, double radius, bool continuous) {
    radius = std::max(0.0, radius);
    double half = std::min(r.width, r.height) / 2;
    if (radius <= 0) return addRect(r);
    // A continuous corner needs 1.28195 radii of each side. In a 100 by 40 rectangle half the
    // short side is 20: radius 15 takes 19.2 and stays continuous, radius 16 would take 20.5 and
    // becomes a quarter circle of radius 16.
    if (!continuous || radius * kContinuousExtent > half) {
        // Two double radii select the overload that builds its corners itself, so this does not
        // call back into addRoundedRect.
        addPath(roundedRect(r, std::min(radius, half), std::min(radius, half)));
        return;
    }
    // The control points end up e - c, about 0.354 radii, from the corner along each edge.
    double e = radius * kContinuousExtent, c = radius * kContinuousControl;
    move({r.minX() + e, r.minY()});
    addLine({r.maxX() - e, r.minY()});
    addCurve({r.maxX(), r.minY() + e}, {r.maxX() - e + c, r.minY()}, {r.maxX(), r.minY() + e - c});
    addLine({r.maxX(), r.maxY() - e});
    addCurve({r.maxX() - e, r.maxY()}, {r.maxX(), r.maxY() - e + c}, {r.maxX() - e + c, r.maxY()});
    addLine({r.minX() + e, r.maxY()});
    addCurve({r.minX(), r.maxY() - e}, {r.minX() + e - c, r.maxY()}, {r.minX(), r.maxY() - e + c});
    addLine({r.minX(), r.minY() + e});
    addCurve({r.minX() + e, r.minY()}, {r.minX(), r.minY() + e - c}, {r.minX() + e - c, r.minY()});
    closeSubpath();
}

void Path::addArc(Point center, double radius, Angle start, Angle end, bool clockwise) {
    double a0 = start.radians, a1 = end.radians;
    // Growing angle unless clockwise; a full turn at most.
    double sweep = a1 - a0;
    const double tau = 2 * M_PI;
    // An end angle behind the start is carried round: from 270 to 90 degrees the sweep is -180,
    // then 180. Exactly one turn passes unchanged, as the comparison is strict.
    if (!clockwise) {
        while (sweep < 0) sweep += tau;
        if (sweep > tau) sweep = std::fmod(sweep, tau);
    } else {
        while (sweep > 0) sweep -= tau;
        if (sweep < -tau) sweep = std::fmod(sweep, tau);
    }
    Point p0{center.x + radius * std::cos(a0), center.y + radius * std::sin(a0)};
    // An arc added to a begun subpath is joined to it by a straight line.
    if (current_)
        addLine(p0);
    else
        move(p0);
    // One cubic spans a quarter turn at most: 100 degrees gives two of 50. The small subtraction
    // keeps rounding error from adding a segment to an exact quarter, and the minimum of one
    // avoids dividing by zero for an empty sweep.
    int segments = std::max(1, int(std::ceil(std::abs(sweep) / (M_PI / 2) - 1e-9)));
    double step = sweep / segments;
    // Handle length, in radii, for a cubic spanning `step`; a quarter turn gives 0.5523, the same
    // as kKappa. It is negative for a clockwise sweep, which turns the handles round to face the
    // direction of travel.
    double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = a0;
    for (int i = 0; i < segments; ++i) {
        double b = a + step;
        Point s{center.x + radius * std::cos(a), center.y + radius * std::sin(a)};
        Point t{center.x + radius * std::cos(b), center.y + radius * std::sin(b)};
        Point c1{s.x - k * radius * std::sin(a), s.y + k * radius * std::cos(a)};
        Point c2{t.x + k * radius * std::sin(b), t.y - k * radius * std::cos(b)};
        addCurve(t, c1, c2);
        a = b;
    }
}

// Replays the elements through the builders so the current point and subpath start follow. `other`
// has to be a different path, since its elements are walked while this one's grow.
void Path::addPath(const Path& other) {
    for (const auto& e : other.elements_) {
        switch (e.op) {
            case Op::move:
                move(e.p[0]);
                break;
            case Op::line:
                addLine(e.p[0]);
                break;
            case Op::quad:
                addQuadCurve(e.p[1], e.p[0]);
                break;
            case Op::cubic:
                addCurve(e.p[2], e.p[0], e.p[1]);
                break;
            case Op::close:
                closeSubpath();
                break;
        }
    }
}

void Path::addLines(const std::vector<Point>& points) {
    // The first point is a move, so the lines are not joined to what the path already holds.
    for (size_t i = 0; i < points.size(); ++i) i == 0 ? move(points[i]) : addLine(points[i]);
}

// Bounds the control points too, so the result can be larger than the curve: a quad from (0, 0) to
// (10, 0) with control (5, 10) gives height 10 though it reaches only 5.
Rect Path::boundingRect() const {
    double x0 = infinity, y0 = infinity, x1 = -infinity, y1 = -infinity;
    for (const auto& e : elements_) {
        // Counts the points each element really uses; the unused ones must not stretch the bounds.
        int n = e.op == Op::close ? 0 : e.op == Op::cubic ? 3 : e.op == Op::quad ? 2 : 1;
        for (int i = 0; i < n; ++i) {
            x0 = std::min(x0, e.p[i].x), y0 = std::min(y0, e.p[i].y);
            x1 = std::max(x1, e.p[i].x), y1 = std::max(y1, e.p[i].y);
        }
    }
    // Still inverted when no point was seen: an empty path.
    if (x0 > x1) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

Path Path::offsetBy(double dx, double dy) const {
    Path p = *this;
    for (auto& e : p.elements_)
        for (auto& q : e.p) q = {q.x + dx, q.y + dy};
    // Moved along too, so that drawing added to the copy continues from the right place.
    if (p.current_) p.current_ = Point{p.current_->x + dx, p.current_->y + dy};
    if (p.start_) p.start_ = Point{p.start_->x + dx, p.start_->y + dy};
    return p;
}

Path Path::scaled(double sx, double sy, Point about) const {
    Path p = *this;
    // `about` stays where it is: scaling by 2 about x = 10 takes x = 15 to 20.
    auto f = [&](Point q) { return Point{about.x + (q.x - about.x) * sx, about.y + (q.y - about.y) * sy}; };
    for (auto& e : p.elements_)
        for (auto& q : e.p) q = f(q);
    if (p.current_) p.current_ = f(*p.current_);
    if (p.start_) p.start_ = f(*p.start_);
    return p;
}

Path Shape::path(Rect r) const {
    switch (kind) {
        case Kind::rectangle:
            return Path::rect(r);
        case Kind::roundedRectangle:
            // Unequal radii give elliptical corners, for which `style` is not consulted.
            if (cornerWidth != cornerHeight) return Path::roundedRect(r, cornerWidth, cornerHeight);
            return Path::roundedRect(r, cornerWidth, style == RoundedCornerStyle::continuous);
        case Kind::capsule: {
            double rad = std::min(r.width, r.height) / 2;
            return Path::roundedRect(r, rad, rad);
        }
        case Kind::ellipse:
            return Path::ellipse(r);
        case Kind::circle: {
            double d = std::min(r.width, r.height);
            // Centred along the longer side: in a 100 by 40 rectangle at the origin the circle
            // spans x from 30 to 70.
            return Path::ellipse({r.midX() - d / 2, r.midY() - d / 2, d, d});
        }
        case Kind::custom:
            return custom ? custom(r, animatableData) : Path();
    }
    return {};
}

Path Shape::insetPath(Rect r, double amount) const {
    Rect in = r.insetBy(amount, amount);
    // Nothing is left once the inset passes the middle.
    if (in.width < 0 || in.height < 0) return {};
    if (kind == Kind::roundedRectangle) {
        // Radii shrink with the rectangle so the inner corners stay concentric with the outer: 12
        // inset by 3 becomes 9. A capsule needs no such step, as its radius comes from the smaller
        // rectangle.
        Shape s = *this;
        s.cornerWidth = std::max(0.0, cornerWidth - amount);
        s.cornerHeight = std::max(0.0, cornerHeight - amount);
        return s.path(in);
    }
    return path(in);
}

Shape Rectangle() {
    return Shape{};
}
Shape RoundedRectangle(Size corner, RoundedCornerStyle style) {
    Shape s = RoundedRectangle(corner.width, style);
    s.cornerHeight = corner.height;
    // Replaces the single value set by the call above: width first, then height.
    s.animatableData = {corner.width, corner.height};
    return s;
}
Shape RoundedRectangle(double cornerRadius, RoundedCornerStyle style) {
    Shape s;
    s.kind = Shape::Kind::roundedRectangle;
    s.cornerWidth = s.cornerHeight = cornerRadius;
    s.style = style;
    s.animatableData = {cornerRadius};
    return s;
}
Shape Capsule(RoundedCornerStyle style) {
    Shape s;
    s.kind = Shape::Kind::capsule;
    s.style = style;
    return s;
}
Shape Circle() {
    Shape s;
    s.kind = Shape::Kind::circle;
    return s;
}
Shape Ellipse() {
    Shape s;
    s.kind = Shape::Kind::ellipse;
    return s;
}
Shape CustomShape(std::function<Path(Rect)> path) {
    Shape s;
    s.kind = Shape::Kind::custom;
    // Adapts the function to the common signature by dropping the animated values; animatableData
    // stays empty.
    s.custom = [path = std::move(path)](Rect r, const std::vector<double>&) { return path(r); };
    return s;
}
Shape AnimatableShape(std::vector<double> data, std::function<Path(Rect, const std::vector<double>&)> path) {
    Shape s;
    s.kind = Shape::Kind::custom;
    s.animatableData = std::move(data);
    s.custom = std::move(path);
    return s;
}

}  // namespace lf::ui
