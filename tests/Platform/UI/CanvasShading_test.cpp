#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Platform/UI/Canvas.h"
#include "Platform/UI/CanvasShading.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"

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

// A fill told where its gradient shows leaves out only pixels it leaves as they are: in a kept picture over an
// opaque pattern, gradients that fade out within their shape (clear past a radius, clear beyond a line's end) filled
// with where they show named give what the plain fill gives, byte for byte, at scales 1, 1.5 and 2 and at fractions
// of a pixel, turned away from the device's axes (where nothing is left out) too; named short of where the
// gradient shows, the fill leaves those pixels out, so the naming is what saves them.
TEST(CanvasShading, AFillLeavesOutOnlyWhatItsGradientLeavesClear) {
    const double R = 30;
    const Path shape = Path::ellipse({-1.14 * R, -0.88 * R, 2.28 * R, 1.76 * R});
    const Rect all{-40, -30, 80, 60};
    // Clear past 0.42 R of (9, -11).
    const RadialGradient clearPast{Gradient({{Color::rgb(1, 1, 1, 0.55), 0}, {Color::clear(), 1}}), {9, -11}, 0,
                                   0.42 * R};
    const Rect aboutLight{9 - 0.43 * R, -11 - 0.43 * R, 0.86 * R, 0.86 * R};
    // Clear above y = -10.
    const LinearGradient clearAbove{Gradient({{Color::rgb(1, 0.36, 0.24, 0.4), 0}, {Color::rgb(1, 0.36, 0.24, 0), 1}}),
                                    {0, 26}, {0, -10}};
    const Rect below{-40, -10.5, 80, 40};
    struct Case {
        const char* what;
        ShapeStyle style;
        Rect shows;
    };
    const std::vector<Case> cases = {
        {"clear past a radius", clearPast, aboutLight},
        {"clear beyond a line's end", clearAbove, below},
    };
    auto picture = [&](double scale, Point at, bool turned, const std::function<void(GraphicsContext&)>& fill) {
        lf::ui::detail::clearKeptDrawings();
        return renderToImage(Canvas([&](GraphicsContext& ctx, Size) {
                                 GraphicsContext g = ctx;
                                 g.translateBy(at.x, at.y);
                                 if (turned) g.rotate(Angle::rad(0.3));
                                 g.drawKept(1, all, [&](GraphicsContext& k) {
                                     for (int i = 0; i < 8; ++i)
                                         k.fill(Path::rect({-40 + 10.0 * i, -30, 10, 60}),
                                                Color::rgb(0.1 * i, 0.5, 1 - 0.1 * i));
                                     fill(k);
                                 });
                             }),
                             {100, 80}, scale);
    };
    for (const Case& c : cases)
        for (double scale : {1.0, 1.5, 2.0})
            for (Point at : {Point{50, 40}, Point{50.31, 40.77}})
                for (bool turned : {false, true}) {
                    SCOPED_TRACE(testing::Message() << c.what << " at scale " << scale << ", " << at.x << ", " << at.y
                                                    << (turned ? ", turned" : ""));
                    const Bitmap plain = picture(scale, at, turned, [&](GraphicsContext& k) {
                        k.fill(shape, c.style, GradientSpace::context);
                    });
                    const Bitmap shown = picture(scale, at, turned, [&](GraphicsContext& k) {
                        k.fillShown(shape, c.style, GradientSpace::context, c.shows);
                    });
                    ASSERT_EQ(plain.rgba.size(), shown.rgba.size());
                    EXPECT_TRUE(plain.rgba == shown.rgba);
                }
    // Named short of the light's lower half, where it shows: those pixels are left out.
    const Rect short_{aboutLight.x, aboutLight.y, aboutLight.width, aboutLight.height / 2};
    const Bitmap plain = picture(2, {50, 40}, false, [&](GraphicsContext& k) {
        k.fill(shape, clearPast, GradientSpace::context);
    });
    const Bitmap cut = picture(2, {50, 40}, false, [&](GraphicsContext& k) {
        k.fillShown(shape, clearPast, GradientSpace::context, short_);
    });
    size_t apart = 0;
    for (size_t i = 0; i < plain.rgba.size(); ++i) apart += plain.rgba[i] != cut.rgba[i];
    EXPECT_GT(apart, 1000u);
}

// A run of lines is filled as a polygon, which gives Qt's rasterizer the outline the same path's fill gives it: for a
// mascot's outline, stars (one crossing itself, under both fill rules), open runs, runs with points on the point
// before them or a last point a hair from the first, in solid colours, see-through and gradients over the path's
// bounds and the canvas's points, moved off the pixel grid, stretched and turned, at scales 1, 1.5 and 2, every
// pixel as the path's fill gives it. The path's fill is what a path ending in a move to its first point gives (Qt
// leaves a last lone move out of the outline, and its bounds already hold the point), which is no polygon.
TEST(CanvasShading, APolygonFilledAsOneShowsAsItsPath) {
    auto ring = [](int n, double rx, double ry, double inner, int turns) {
        Path p;
        for (int i = 0; i <= n; ++i) {
            const double a = 2 * M_PI * turns * i / n, r = i % 2 && inner > 0 ? inner : 1;
            i == 0 ? p.move({r * rx * std::cos(a), r * ry * std::sin(a)}) : p.addLine({r * rx * std::cos(a), r * ry * std::sin(a)});
        }
        return p;
    };
    std::vector<std::pair<const char*, Path>> shapes;
    {
        // The outline of a mascot's body, its last point a rounding's breadth off its first.
        Path body = ring(72, 22.6, 17.4, 0, 1);
        body.closeSubpath();
        shapes.push_back({"a body", body});
    }
    {
        Path star = ring(10, 20, 20, 0.45, 1);
        star.closeSubpath();
        shapes.push_back({"a star", star});
    }
    shapes.push_back({"a star crossing itself, open", ring(5, 20, 18, 0, 2)});
    {
        Path zigzag;
        zigzag.move({-20, -15});
        for (Point q : {Point{-8, 10}, {0, -12}, {6, 9}, {12, -14}, {24, 19}}) zigzag.addLine(q);
        shapes.push_back({"an open run reaching out at its end", zigzag});
    }
    {
        Path p;
        p.move({-20, -10});
        for (Point q : {Point{-5, -18}, {-5, -18}, {-5 + 1e-14, -18}, {12, -15}, {20, 4}, {20, 4 + 3e-15}, {3, 16}, {-15, 12}})
            p.addLine(q);
        p.addLine({-20 * (1 + 1e-13), -10});
        p.closeSubpath();
        shapes.push_back({"points on the one before", p});
    }
    {
        Path p = ring(9, 19, 13, 0, 1);
        p.addLine({19, 0});
        p.closeSubpath();
        shapes.push_back({"closed on its first point", p});
    }
    const Gradient stops({{Color::rgb(1, 0.3, 0.1), 0}, {Color::rgb(0.1, 0.4, 1, 0.5), 1}});
    const std::vector<std::pair<const char*, ShapeStyle>> styles = {
        {"solid", Color::rgb(0.984, 0.573, 0.235)},
        {"see-through", Color::rgb(0, 0, 0, 0.28)},
        {"linear over the bounds", LinearGradient{stops, {0, 0}, {1, 1}}},
        {"radial in points", RadialGradient{stops, {4, -6}, 2, 24}},
    };
    for (const auto& shapeCase : shapes) {
        const char* shapeName = shapeCase.first;
        const Path& shape = shapeCase.second;
        std::vector<QPointF> points;
        ASSERT_TRUE(lf::ui::detail::polygonOf(shape, points)) << shapeName;
        Path asPath = shape;
        asPath.move(shape.elements().front().p[0]);
        ASSERT_FALSE(lf::ui::detail::polygonOf(asPath, points));
        for (const auto& styleCase : styles)
            for (GradientSpace space : {GradientSpace::pathBounds, GradientSpace::context})
                for (bool evenOdd : {false, true})
                    for (int placement = 0; placement < 3; ++placement)
                        for (double scale : {1.0, 1.5, 2.0}) {
                            const ShapeStyle& style = styleCase.second;
                            SCOPED_TRACE(testing::Message() << shapeName << ", " << styleCase.first << ", space " << int(space)
                                                            << (evenOdd ? ", even-odd" : "") << ", placement " << placement
                                                            << ", scale " << scale);
                            auto render = [&](const Path& path) {
                                return renderToImage(Canvas([&](GraphicsContext& ctx, Size) {
                                                         for (int i = 0; i < 6; ++i)
                                                             ctx.fill(Path::rect({10.0 * i, 0, 10, 60}), Color::rgb(0.15 * i, 0.5, 0.2));
                                                         GraphicsContext g = ctx;
                                                         g.translateBy(30.37, 29.81);
                                                         if (placement == 1) g.scaleBy(1.13, 0.87);
                                                         if (placement == 2) g.opacity = 0.7, g.rotate(Angle::rad(0.3));
                                                         g.fill(path, style, space, evenOdd);
                                                     }),
                                                     {60, 60}, scale);
                            };
                            const Bitmap polygon = render(shape), path = render(asPath);
                            EXPECT_TRUE(polygon.rgba == path.rgba);
                        }
    }
    // Not runs of lines: curves, two runs, a rectangle (which Qt may fill as one), a lone point and line.
    Path two = ring(8, 10, 10, 0, 1);
    two.closeSubpath();
    two.addPath(ring(8, 5, 5, 0, 1));
    Path line;
    line.move({0, 0});
    line.addLine({5, 5});
    std::vector<QPointF> points;
    for (const Path& p : {Path::ellipse({0, 0, 10, 8}), two, Path::rect({1, 2, 3, 4}), line, Path()})
        EXPECT_FALSE(lf::ui::detail::polygonOf(p, points));
}
