#include <gtest/gtest.h>

#include "Platform/UI/Canvas.h"
#include "Platform/UI/CanvasShading.h"
#include "Platform/UI/Render.h"

using namespace lf::ui;

namespace {
Bitmap draw(std::function<void(GraphicsContext&)> fn) {
    return renderToImage(Canvas([fn](GraphicsContext& ctx, Size) { fn(ctx); }), {100, 100}, 2);
}
}  // namespace

TEST(CanvasShading, LinearGradientSitsAtItsOwnPointsNotThePathBounds) {
    const Gradient redToBlue({{Color::rgb(1, 0, 0), 0}, {Color::rgb(0, 0, 1), 1}});
    // A narrow strip from x = 40 to 60 inside a gradient running from x = 0 to 100, drawn under a translation.
    Bitmap b = draw([&](GraphicsContext& ctx) {
        GraphicsContext c = ctx;
        c.translateBy(10, 20);
        fillLinearGradient(c, Path::rect({30, 0, 20, 60}), redToBlue, {-10, 0}, {90, 0});
    });
    for (double x : {41.0, 50.0, 59.0}) {
        Color c = b.at(x, 50);
        double t = x / 100;  // after the translation the gradient spans canvas x 0...100
        EXPECT_NEAR(c.red, 1 - t, 0.02) << x;
        EXPECT_NEAR(c.blue, t, 0.02) << x;
        EXPECT_NEAR(c.alpha, 1, 0.01) << x;
    }
    // Outside the strip nothing is painted, also where the bounds were pinned.
    EXPECT_EQ(b.at(30, 50).alpha, 0);
    EXPECT_EQ(b.at(70, 50).alpha, 0);
    EXPECT_EQ(b.at(38.5, 18.5).alpha, 0);
    EXPECT_EQ(b.at(61.5, 81.5).alpha, 0);
}

TEST(CanvasShading, RadialGradientCentreAndRadii) {
    const Gradient whiteToBlack({{Color::rgb(1, 1, 1), 0}, {Color::rgb(0, 0, 0), 1}});
    // The whole square is filled; the gradient is centred off the square's middle, at (30, 30), radii 10 to 50.
    Bitmap b = draw([&](GraphicsContext& ctx) {
        fillRadialGradient(ctx, Path::rect({0, 0, 100, 100}), whiteToBlack, {30, 30}, 10, 50);
    });
    EXPECT_NEAR(b.at(30, 30).red, 1, 0.02);  // inside the start radius
    EXPECT_NEAR(b.at(30, 38).red, 1, 0.02);
    EXPECT_NEAR(b.at(60, 30).red, 0.5, 0.03);  // half-way between the radii
    EXPECT_NEAR(b.at(90, 90).red, 0, 0.02);    // beyond the end radius
    // An empty path draws nothing.
    Bitmap none = draw([&](GraphicsContext& ctx) { fillRadialGradient(ctx, Path(), whiteToBlack, {30, 30}, 0, 50); });
    EXPECT_EQ(none.at(30, 30).alpha, 0);
}
