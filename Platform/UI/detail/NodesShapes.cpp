#include "Platform/UI/detail/NodesShared.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lf::ui::detail {

// ---- Shapes and colours as views ----------------------------------------------------------------------------

namespace {

class ShapeNode : public Node {
  public:
    Shape shape;
    ShapeMode mode = ShapeMode::fill;
    std::optional<ShapeStyle> style;  // none: the environment's foreground
    StrokeStyle stroke;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<ShapeElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->transition = ctx.transition;
        e->shape = shape;
        e->mode = mode;
        e->style = style ? *style : ctx.env->foreground;
        e->stroke = stroke;
        out.push_back(e);
    }
};

View shapeView(Shape s, ShapeMode mode, std::optional<ShapeStyle> style, StrokeStyle stroke = {}) {
    auto n = std::make_shared<ShapeNode>();
    n->shape = std::move(s);
    n->mode = mode;
    n->style = std::move(style);
    n->stroke = std::move(stroke);
    return View(n);
}

}  // namespace

}  // namespace lf::ui::detail

namespace lf::ui {

using namespace detail;

View::View(Shape shape) : View(shapeView(std::move(shape), ShapeMode::fill, std::nullopt)) {}
View::View(Color color) : View(shapeView(Rectangle(), ShapeMode::fill, ShapeStyle(color))) {}
View::View(LinearGradient g) : View(shapeView(Rectangle(), ShapeMode::fill, ShapeStyle(std::move(g)))) {}
View::View(RadialGradient g) : View(shapeView(Rectangle(), ShapeMode::fill, ShapeStyle(std::move(g)))) {}
View::View(AngularGradient g) : View(shapeView(Rectangle(), ShapeMode::fill, ShapeStyle(std::move(g)))) {}
View Shape::fill(ShapeStyle style) const {
    return shapeView(*this, ShapeMode::fill, std::move(style));
}
View Shape::stroke(ShapeStyle style, double lineWidth) const {
    StrokeStyle s;
    s.lineWidth = lineWidth;
    return stroke(std::move(style), s);
}
View Shape::stroke(ShapeStyle style, StrokeStyle s) const {
    return shapeView(*this, ShapeMode::stroke, std::move(style), std::move(s));
}
View Shape::strokeBorder(ShapeStyle style, double lineWidth) const {
    StrokeStyle s;
    s.lineWidth = lineWidth;
    return strokeBorder(std::move(style), s);
}
View Shape::strokeBorder(ShapeStyle style, StrokeStyle s) const {
    return shapeView(*this, ShapeMode::strokeBorder, std::move(style), std::move(s));
}

}  // namespace lf::ui
