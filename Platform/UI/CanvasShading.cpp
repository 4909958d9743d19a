/*
 * Forwards linear and radial gradient fills to the context's own fill, packing the given points
 * into the gradients.
 */
#include "Platform/UI/CanvasShading.h"

namespace lf::ui {

void fillLinearGradient(GraphicsContext& context, const Path& path, const Gradient& gradient, Point start, Point end,
                        bool evenOdd) {
    // The UnitPoint fields carry context coordinates here, not 0...1 fractions, so
    // GradientSpace::context must go with them.
    context.fill(path, LinearGradient{gradient, {start.x, start.y}, {end.x, end.y}}, GradientSpace::context, evenOdd);
}

void fillRadialGradient(GraphicsContext& context, const Path& path, const Gradient& gradient, Point center,
                        double startRadius, double endRadius, bool evenOdd) {
    context.fill(path, RadialGradient{gradient, {center.x, center.y}, startRadius, endRadius}, GradientSpace::context,
                 evenOdd);
}

}  // namespace lf::ui
