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

// A rounded rectangle filled without its path shows what filling its path shows, pixel for pixel: pills, rounder and
// squarer corners (the continuous ones through the path), at fractions of a pixel, scaled unevenly and turned, at
// opacity, at scales 1 and 2.
TEST(CanvasShading, ARoundedRectangleFilledWithoutItsPathMatchesItsPath) {
    struct Case {
        Rect r;
        double radius;
    };
    const std::vector<Case> cases = {
        {{10.3, 12.1, 9.4, 10.3}, 4.7},   // a pill
        {{20.55, 8.2, 14.2, 4.1}, 2.05},  // a flat one
        {{5.1, 30.7, 30, 12}, 8},         // corners of most of half its height
        {{40.2, 40.4, 30, 20}, 3},        // continuous corners
        {{12, 60, 10, 10}, 0},            // none
    };
    for (double scale : {1.0, 2.0})
        for (const Case& c : cases)
            for (int placement = 0; placement < 3; ++placement) {
                SCOPED_TRACE(testing::Message() << "scale " << scale << ", " << c.r.x << " radius " << c.radius
                                                << ", placement " << placement);
                auto render = [&](bool path) {
                    return renderToImage(Canvas([&](GraphicsContext& ctx, Size) {
                                             GraphicsContext g = ctx;
                                             if (placement == 1) g.translateBy(0.37, 0.81), g.scaleBy(1.13, 0.87);
                                             if (placement == 2) g.opacity = 0.6, g.rotate(Angle::rad(0.2));
                                             const Color ink = Color::rgb(0.063, 0.075, 0.102);
                                             if (path)
                                                 g.fill(Path::roundedRect(c.r, c.radius), ink);
                                             else
                                                 g.fillRoundedRect(c.r, c.radius, ink);
                                         }),
                                         {90, 90}, scale);
                };
                const Bitmap a = render(true), b = render(false);
                ASSERT_EQ(a.rgba.size(), b.rgba.size());
                size_t inked = 0;
                for (size_t i = 3; i < a.rgba.size(); i += 4) inked += a.rgba[i] > 0;
                EXPECT_GT(inked, 10u);
                EXPECT_TRUE(a.rgba == b.rgba);
            }
}
