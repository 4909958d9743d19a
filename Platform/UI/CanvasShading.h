#pragma once
#include "Platform/UI/GraphicsContext.h"

namespace lf::ui {

// Gradient fills placed in the context's own coordinates, as a canvas drawing gives them (start and end points,
// centre and radii in points), rather than in the unit square of the filled path's bounds.
void fillLinearGradient(GraphicsContext& context, const Path& path, const Gradient& gradient, Point start, Point end,
                        bool evenOdd = false);
void fillRadialGradient(GraphicsContext& context, const Path& path, const Gradient& gradient, Point center,
                        double startRadius, double endRadius, bool evenOdd = false);

}  // namespace lf::ui
