/*
 * Plain value types for layout and drawing: points, sizes, rectangles, alignments, edge sets,
 * insets, size proposals and angles. They hold no shared state, and their operations return new
 * values instead of changing the object. The y axis runs downwards, so a rectangle's minY is its
 * top edge and a unit point's y of 0 is the top.
 */
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace lf::ui {

inline constexpr double infinity = std::numeric_limits<double>::infinity();

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
    Point operator+(Point o) const { return {x + o.x, y + o.y}; }
    Point operator-(Point o) const { return {x - o.x, y - o.y}; }
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// Stored as origin and size, with the far edges and the middle computed on demand. Nothing forces
// width and height to be positive, so code that builds a Rect must see to that itself.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    // The near edges are inside and the far ones outside, so of two rectangles meeting at x = 10
    // only the right one holds a point there. A zero or negative width or height contains nothing.
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    // Each inset is taken from both sides, hence the doubling. Negative values grow the rectangle,
    // and there is no clamp: a width of 10 inset by 6 becomes -2.
    Rect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
};

// A point in a view's own unit square: (0, 0) top-leading, (1, 1) bottom-trailing.
struct UnitPoint {
    // The default is the centre, the same as center(), not the zero point.
    double x = 0.5, y = 0.5;
    bool operator==(const UnitPoint&) const = default;
    static constexpr UnitPoint zero() { return {0, 0}; }
    static constexpr UnitPoint center() { return {0.5, 0.5}; }
    static constexpr UnitPoint leading() { return {0, 0.5}; }
    static constexpr UnitPoint trailing() { return {1, 0.5}; }
    static constexpr UnitPoint top() { return {0.5, 0}; }
    static constexpr UnitPoint bottom() { return {0.5, 1}; }
    static constexpr UnitPoint topLeading() { return {0, 0}; }
    static constexpr UnitPoint topTrailing() { return {1, 0}; }
    static constexpr UnitPoint bottomLeading() { return {0, 1}; }
    static constexpr UnitPoint bottomTrailing() { return {1, 1}; }
};

enum class HAlign { leading, center, trailing };
enum class VAlign { top, center, bottom, firstTextBaseline, lastTextBaseline };

struct Alignment {
    HAlign horizontal = HAlign::center;
    VAlign vertical = VAlign::center;
    bool operator==(const Alignment&) const = default;
    static constexpr Alignment center() { return {}; }
    static constexpr Alignment leading() { return {HAlign::leading, VAlign::center}; }
    static constexpr Alignment trailing() { return {HAlign::trailing, VAlign::center}; }
    static constexpr Alignment top() { return {HAlign::center, VAlign::top}; }
    static constexpr Alignment bottom() { return {HAlign::center, VAlign::bottom}; }
    static constexpr Alignment topLeading() { return {HAlign::leading, VAlign::top}; }
    static constexpr Alignment topTrailing() { return {HAlign::trailing, VAlign::top}; }
    static constexpr Alignment bottomLeading() { return {HAlign::leading, VAlign::bottom}; }
    static constexpr Alignment bottomTrailing() { return {HAlign::trailing, VAlign::bottom}; }
};

// Edge sets for padding: a bit mask.
enum class Edges : uint8_t {
    top = 1,
    leading = 2,
    bottom = 4,
    trailing = 8,
    horizontal = 2 | 8,
    vertical = 1 | 4,
    all = 15,
};
constexpr Edges operator|(Edges a, Edges b) {
    return Edges(uint8_t(a) | uint8_t(b));
}
// True only when every bit of `e` is in `set`: contains(Edges::top, Edges::vertical) is false, as
// bottom is missing.
constexpr bool contains(Edges set, Edges e) {
    return (uint8_t(set) & uint8_t(e)) == uint8_t(e);
}

struct EdgeInsets {
    double top = 0, leading = 0, bottom = 0, trailing = 0;
    bool operator==(const EdgeInsets&) const = default;
    // Edges outside the set keep an inset of 0, so on(Edges::horizontal, 8) insets leading and
    // trailing by 8 and leaves top and bottom alone.
    static EdgeInsets on(Edges edges, double v) {
        EdgeInsets e;
        if (contains(edges, Edges::top)) e.top = v;
        if (contains(edges, Edges::leading)) e.leading = v;
        if (contains(edges, Edges::bottom)) e.bottom = v;
        if (contains(edges, Edges::trailing)) e.trailing = v;
        return e;
    }
};

enum class Axis { horizontal, vertical };

// A size proposal: each axis a number, unspecified (nullopt), or infinity.
struct ProposedSize {
    std::optional<double> width, height;
    bool operator==(const ProposedSize&) const = default;
    // Both axes are nullopt, which differs from zero(), where both hold the number 0.
    static ProposedSize unspecified() { return {}; }
    static ProposedSize zero() { return {0.0, 0.0}; }
    static ProposedSize infinite() { return {infinity, infinity}; }
    ProposedSize() = default;
    ProposedSize(std::optional<double> w, std::optional<double> h) : width(w), height(h) {}
    // Not explicit, so a Size can be passed where a proposal is expected; both axes are then
    // specified.
    ProposedSize(Size s) : width(s.width), height(s.height) {}
    // Unspecified axes take the given size (the framework's replacingUnspecifiedDimensions).
    Size replacingUnspecified(Size by = {10, 10}) const {
        // Only nullopt is replaced. Infinity counts as a given value and passes through: {nullopt,
        // infinity} becomes {10, infinity} with the default.
        return {width.value_or(by.width), height.value_or(by.height)};
    }
};

// Held in radians whichever way it is made; degrees are converted on the way in and out. Angles
// are not wrapped, so 360 degrees stays distinct from 0, which lets a full sweep be told from an
// empty one.
struct Angle {
    double radians = 0;
    static Angle degrees(double d) { return {d * M_PI / 180.0}; }
    static Angle rad(double r) { return {r}; }
    double degrees() const { return radians * 180.0 / M_PI; }
    bool operator==(const Angle&) const = default;
};

}  // namespace lf::ui
