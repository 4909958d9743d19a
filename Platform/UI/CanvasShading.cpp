#include "Platform/UI/CanvasShading.h"

namespace lf::ui {

namespace {

// GraphicsContext places gradients in the unit square of the filled path's bounds. Two hair-thin subpaths at the
// corners of a box that holds the whole path (its control points included) pin those bounds to a box we know, so
// absolute points convert exactly; the slivers enclose no area and paint nothing.
struct Pinned {
    Path path;
    Rect box;
    UnitPoint unit(Point p) const { return {(p.x - box.x) / box.width, (p.y - box.y) / box.height}; }
};

std::optional<Pinned> pin(const Path& path) {
    if (path.empty()) return std::nullopt;
    Rect b = path.boundingRect();
    Pinned out;
    out.box = {b.x - 1, b.y - 1, b.width + 2, b.height + 2};
    out.path = path;
    constexpr double hair = 1e-7;
    out.path.move({out.box.minX(), out.box.minY()});
    out.path.addLine({out.box.minX() + hair, out.box.minY()});
    out.path.closeSubpath();
    out.path.move({out.box.maxX(), out.box.maxY()});
    out.path.addLine({out.box.maxX() - hair, out.box.maxY()});
    out.path.closeSubpath();
    return out;
}

}  // namespace

void fillLinearGradient(GraphicsContext& context, const Path& path, const Gradient& gradient, Point start, Point end,
                        bool evenOdd) {
    auto p = pin(path);
    if (!p) return;
    context.fill(p->path, LinearGradient{gradient, p->unit(start), p->unit(end)}, evenOdd);
}

void fillRadialGradient(GraphicsContext& context, const Path& path, const Gradient& gradient, Point center,
                        double startRadius, double endRadius, bool evenOdd) {
    auto p = pin(path);
    if (!p) return;
    context.fill(p->path, RadialGradient{gradient, p->unit(center), startRadius, endRadius}, evenOdd);
}

}  // namespace lf::ui
