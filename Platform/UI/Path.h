#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"

namespace lf::ui {

// A vector path of lines and Bézier curves. Angles run from +x towards +y on the y-down canvas; an arc that is not
// `clockwise` runs with growing angle, which on screen turns clockwise, as the framework draws it.
class Path {
  public:
    enum class Op : uint8_t { move, line, quad, cubic, close };
    struct Element {
        Op op;
        Point p[3];
    };

    Path() = default;
    explicit Path(std::function<void(Path&)> build) { build(*this); }
    static Path rect(Rect r);
    static Path ellipse(Rect r);
    static Path roundedRect(Rect r, double radius, bool continuous = true);
    static Path roundedRect(Rect r, double rx, double ry);
    // How far from its corner a continuous corner's curve starts, in radii: corners that would reach past half the
    // shorter side are quarter circles instead.
    static constexpr double kContinuousCornerExtent = 1.28195;

    void move(Point p);
    void addLine(Point p);
    void addQuadCurve(Point to, Point control);
    void addCurve(Point to, Point control1, Point control2);
    void closeSubpath();
    void addRect(Rect r);
    void addEllipse(Rect r);
    void addRoundedRect(Rect r, double radius, bool continuous = true);
    void addArc(Point center, double radius, Angle start, Angle end, bool clockwise);
    void addPath(const Path& other);
    void addLines(const std::vector<Point>& points);

    // Room for `elements` more elements (a path of many points built at every frame grows once).
    void reserve(size_t elements) { elements_.reserve(elements_.size() + elements); }
    bool empty() const { return elements_.empty(); }
    const std::vector<Element>& elements() const { return elements_; }
    std::optional<Point> currentPoint() const { return current_; }
    Rect boundingRect() const;
    Path offsetBy(double dx, double dy) const;
    Path scaled(double sx, double sy, Point about = {}) const;

  private:
    std::vector<Element> elements_;
    std::optional<Point> current_;
    std::optional<Point> start_;
};

enum class RoundedCornerStyle { circular, continuous };
enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };

// Stroke parameters as the framework counts them: miterLimit is the ratio of miter length to line width, dashes
// and dashPhase are in points.
struct StrokeStyle {
    double lineWidth = 1;
    LineCap lineCap = LineCap::butt;
    LineJoin lineJoin = LineJoin::miter;
    double miterLimit = 10;
    std::vector<double> dash;
    double dashPhase = 0;
};

class View;

// A shape: a path in a given rectangle. Built-in kinds are kept apart so painting and insetting stay exact;
// custom shapes may carry animatable parameters that the view layer interpolates.
struct Shape {
    enum class Kind : uint8_t { rectangle, roundedRectangle, capsule, ellipse, circle, custom };
    Kind kind = Kind::rectangle;
    double cornerWidth = 0, cornerHeight = 0;
    RoundedCornerStyle style = RoundedCornerStyle::continuous;
    std::vector<double> animatableData;
    std::function<Path(Rect, const std::vector<double>&)> custom;

    Path path(Rect r) const;
    // As views: filled, stroked along the edge (half outside), or stroked inside the edge.
    View fill(ShapeStyle style) const;
    View stroke(ShapeStyle style, double lineWidth = 1) const;
    View stroke(ShapeStyle style, StrokeStyle stroke) const;
    View strokeBorder(ShapeStyle style, double lineWidth = 1) const;
    View strokeBorder(ShapeStyle style, StrokeStyle stroke) const;
    // The shape drawn inside a rectangle shrunk by `amount` on every side (used by strokeBorder).
    Path insetPath(Rect r, double amount) const;
};

Shape Rectangle();
Shape RoundedRectangle(double cornerRadius, RoundedCornerStyle style = RoundedCornerStyle::continuous);
Shape RoundedRectangle(Size cornerSize, RoundedCornerStyle style = RoundedCornerStyle::continuous);
Shape Capsule(RoundedCornerStyle style = RoundedCornerStyle::continuous);
Shape Circle();
Shape Ellipse();
Shape CustomShape(std::function<Path(Rect)> path);
// A shape whose parameters animate: the path function receives the interpolated values.
Shape AnimatableShape(std::vector<double> animatableData, std::function<Path(Rect, const std::vector<double>&)> path);

}  // namespace lf::ui
