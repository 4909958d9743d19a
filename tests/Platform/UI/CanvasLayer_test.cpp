#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>
#include <thread>
#include <set>
#include <mutex>
#include <atomic>
#include <cstdlib>
#include <string>
#include <cstring>

#include "Platform/Foundation/FreeMemory.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "Platform/UI/detail/NodesShared.h"

using namespace lf::ui;

namespace {
Bitmap draw(std::function<void(GraphicsContext&)> fn) {
    return renderToImage(Canvas([fn](GraphicsContext& ctx, Size) { fn(ctx); }), {100, 100}, 2);
}
const Color red = Color::rgb(1, 0, 0);
const Color blue = Color::rgb(0, 0, 1);
size_t differingBytes(const Bitmap& a, const Bitmap& b) {
    if (a.rgba.size() != b.rgba.size()) return std::max(a.rgba.size(), b.rgba.size());
    size_t n = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) n += a.rgba[i] != b.rgba[i];
    return n;
}
// A frame time later than any other test's clock and than the one the last caller got, in whatever order the tests
// run: pictures that other tests kept then go at the first use, and none looks used in the future.
double laterThanAnyClockBefore() {
    static double t = 2e9;
    return t += 1e8;
}
}  // namespace

// A layer composites as one: half opacity on the layer gives half coverage even where two drawings overlap, with
// or without a clip or filter on the context.
TEST(CanvasLayer, OpacityAppliesToTheWholeLayer) {
    for (bool clipped : {false, true}) {
        Bitmap b = draw([&](GraphicsContext& ctx) {
            GraphicsContext c = ctx;
            c.opacity = 0.5;
            if (clipped) c.clip(Path::rect({0, 0, 100, 100}));
            c.drawLayer([&](GraphicsContext& inner) {
                inner.fill(Path::rect({10, 10, 50, 50}), red);
                inner.fill(Path::rect({30, 30, 50, 50}), blue);
            });
        });
        SCOPED_TRACE(clipped ? "clipped" : "plain");
        EXPECT_NEAR(b.at(20, 20).alpha, 0.5, 0.02);
        EXPECT_NEAR(b.at(45, 45).alpha, 0.5, 0.02);  // overlap: blue over red inside the layer, then halved
        EXPECT_NEAR(b.at(45, 45).blue, 1, 0.02);
        EXPECT_NEAR(b.at(45, 45).red, 0, 0.02);
        EXPECT_EQ(b.at(5, 5).alpha, 0);
    }
}

// The inner context keeps the outer transform, and drawings above and left of the translated origin still show,
// also in a clipped layer nested inside another layer.
TEST(CanvasLayer, LayersUnderATranslationReachTheWholeCanvas) {
    Bitmap b = draw([&](GraphicsContext& ctx) {
        GraphicsContext c = ctx;
        c.translateBy(50, 50);
        c.drawLayer([&](GraphicsContext& inner) {
            inner.fill(Path::rect({-40, -40, 20, 20}), red);  // canvas 10...30
            GraphicsContext nested = inner;
            nested.clip(Path::rect({-45, 0, 30, 30}));  // canvas x 5...35, y 50...80
            nested.opacity = 0.5;
            nested.drawLayer([&](GraphicsContext& deepest) {
                deepest.fill(Path::rect({-40, 10, 100, 10}), blue);  // clipped to canvas x 5...35
            });
        });
    });
    EXPECT_NEAR(b.at(20, 20).red, 1, 0.02);
    EXPECT_NEAR(b.at(20, 20).alpha, 1, 0.02);
    EXPECT_NEAR(b.at(20, 65).alpha, 0.5, 0.03);
    EXPECT_NEAR(b.at(20, 65).blue, 1, 0.02);
    EXPECT_EQ(b.at(40, 65).alpha, 0);  // outside the clip
    EXPECT_EQ(b.at(50, 50).alpha, 0);
}

// A shadow spreads beyond the drawing and beyond the canvas edge it touches, as far as the canvas allows.
TEST(CanvasLayer, ShadowIsNotCutAtTheDrawingsEdge) {
    Bitmap b = draw([&](GraphicsContext& ctx) {
        GraphicsContext c = ctx;
        c.addShadow(Color::rgb(0, 0, 0), 4, 10, 10);
        c.fill(Path::rect({20, 20, 40, 40}), red);
    });
    EXPECT_NEAR(b.at(40, 40).red, 1, 0.02);
    EXPECT_GT(b.at(65, 65).alpha, 0.3);  // shadow below right of the square
    EXPECT_NEAR(b.at(65, 65).red, 0, 0.05);
    EXPECT_EQ(b.at(10, 10).alpha, 0);
}

// A canvas inside a view's offscreen layer (a clip shape that cuts) makes its own layers at the picture's scale:
// the layer's painter already carries that scale, so a clipped fill takes the clip's box at scale 2, not at 4.
TEST(CanvasLayer, LayersInsideAViewLayerAreMadeAtThePicturesScale) {
    auto scene = [](bool clippedFill) {
        View canvas = Canvas([clippedFill](GraphicsContext& g, Size) {
            GraphicsContext c = g;
            if (clippedFill) c.clip(Path::rect({10, 10, 40, 40}));
            c.fill(Path::ellipse({0, 0, 60, 60}), red);
        });
        // Two views under the shape: not a plain fill, so the clip takes a layer.
        return ZStack(Alignment::topLeading(), {View(blue), canvas.frame(80, 80)})
            .frame(100, 100)
            .clipShape(RoundedRectangle(20));
    };
    auto layerPixels = [&](bool clippedFill) {
        const uint64_t before = lf::ui::detail::layerPixelsAcquired();
        Bitmap b = renderToImage(scene(clippedFill), {100, 100}, 2);
        EXPECT_NEAR(b.at(30, 30).red, 1, 0.02);
        EXPECT_NEAR(b.at(5, 55).blue, 1, 0.02);  // outside the ellipse, inside the rounded clip
        return lf::ui::detail::layerPixelsAcquired() - before;
    };
    const uint64_t canvasLayer = layerPixels(true) - layerPixels(false);
    // The clip's 40 x 40 points at scale 2, with a few pixels of antialiasing room on each side.
    EXPECT_GT(canvasLayer, 80u * 80u);
    EXPECT_LT(canvasLayer, 90u * 90u);
}

// Small fills under a large clip (dots on a shape) take layers of their own size: each shows exactly what it shows
// drawn inside one layer of the whole clip, where the clip cuts it (the dot on the edge) and where it does not, under
// a rotation and a translation too, and the clip's shape moving between frames moves the cut.
TEST(CanvasLayer, SmallFillsUnderALargeClipMatchOneLayerOfTheWholeClip) {
    struct Case {
        const char* name;
        AffineTransform transform;
    };
    const Case cases[] = {
        {"plain", AffineTransform()},
        {"turned and moved", AffineTransform::translation(6, -4).concat(AffineTransform::rotation(Angle::degrees(17)))},
    };
    for (const Case& c : cases) {
        for (double shift : {0.0, 7.5}) {
            SCOPED_TRACE(std::string(c.name) + " shift " + std::to_string(shift));
            Path clip = Path::ellipse({10 + shift, 15, 70, 60});
            auto dots = [&](GraphicsContext& g) {
                g.fill(Path::ellipse({30, 30, 8, 7}), red);        // inside the clip
                g.fill(Path::ellipse({6 + shift, 40, 12, 12}), blue);  // across its left edge
                g.fill(Path::rect({60, 50, 5, 5}), Color::rgb(0, 1, 0).opacity(0.6));
            };
            Bitmap pieces = draw([&](GraphicsContext& ctx) {
                GraphicsContext g = ctx;
                g.transform = c.transform;
                g.clip(clip);
                dots(g);
            });
            Bitmap whole = draw([&](GraphicsContext& ctx) {
                GraphicsContext g = ctx;
                g.transform = c.transform;
                g.clip(clip);
                g.drawLayer([&](GraphicsContext& inner) { dots(inner); });
            });
            ASSERT_EQ(pieces.rgba.size(), whole.rgba.size());
            int worst = 0;
            for (size_t i = 0; i < pieces.rgba.size(); ++i)
                worst = std::max(worst, std::abs(int(pieces.rgba[i]) - int(whole.rgba[i])));
            EXPECT_LE(worst, 2);
            // The edge dot is cut where the clip ends: what lies left of the clip is clear.
            if (shift > 0 && c.name == std::string("plain")) {
                EXPECT_EQ(pieces.at(15, 46).alpha, 0);
                EXPECT_NEAR(pieces.at(22, 46).blue, 1, 0.05);
            }
        }
    }
}

// A clip's mask is kept for an outline that comes back at the same place and size (a mascot's outline at each level
// of its breath, its eyes drawn anew near it): outlines a sixteenth of a point apart in size or place, drawn one after
// another and again, at scales 1, 1.5 and 2, each show what the same drawing shows with no mask kept before.
TEST(CanvasLayer, ClipsOfOutlinesThatComeBackDrawAsMadeAnew) {
    const std::vector<Rect> outlines = {
        {20, 20, 50, 40}, {20, 20, 50.0625, 40.0625}, {20.0625, 20, 50, 40}, {20, 20.0625, 50, 40},
        {19.9375, 20.0625, 50.125, 39.875},
    };
    for (double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        auto render = [&](const Rect& outline, bool afresh) {
            return renderToImage(Canvas([&outline, afresh](GraphicsContext& ctx, Size) {
                                     // (Forgotten where the drawing runs: on the painting thread.)
                                     if (afresh) detail::forgetClipMasks();
                                     GraphicsContext g = ctx;
                                     g.clip(Path::ellipse(outline));
                                     g.fill(Path::ellipse({12, 30, 22, 18}), red);  // across the outline's left edge
                                     g.fill(Path::rect({40, 15, 14, 60}), blue.opacity(0.7));  // across top and bottom
                                 }),
                                 {100, 100}, scale);
        };
        std::vector<Bitmap> fresh;
        for (const Rect& o : outlines) fresh.push_back(render(o, true));
        for (size_t i = 1; i < fresh.size(); ++i)
            ASSERT_GT(differingBytes(fresh[i], fresh[0]), 0u) << "outline " << i << " must show apart from the first";
        for (int round = 0; round < 3; ++round)
            for (size_t i = 0; i < outlines.size(); ++i)
                EXPECT_EQ(differingBytes(render(outlines[i], false), fresh[i]), 0u) << "outline " << i << ", round " << round;
    }
}

// Cutting a layer to a path puts back the painter's state it changed (transform, smoothing, blend mode), with a
// simple outline or one that crosses itself, so what is drawn on the layer after it draws as before.
// A context a renderer keeps past its drawing keeps what it was drawn with (its density), whatever canvases are drawn
// or summed after it, and those draw as they would have.
TEST(CanvasLayer, AContextKeptPastItsDrawingIsNotTheNextCanvasesOne) {
    std::optional<GraphicsContext> kept;
    const Bitmap first = renderToImage(Canvas([&kept](GraphicsContext& g, Size) {
                                           if (!kept) kept = g;
                                           g.fill(Path::rect({0, 0, 10, 10}), red);
                                       }),
                                       {100, 100}, 2);
    ASSERT_TRUE(kept);
    const double density = kept->pixelDensity();
    EXPECT_DOUBLE_EQ(density, 2);
    EXPECT_EQ(first.at(5, 5), red);
    auto later = [](GraphicsContext& g, Size) {
        g.scaleBy(3, 3);
        g.fill(Path::rect({1, 1, 6, 6}), blue);
    };
    for (int i = 0; i < 3; ++i) {
        const Bitmap b = renderToImage(Canvas(later), {50, 50}, 1);
        EXPECT_EQ(b.at(10, 10), blue);
        EXPECT_EQ(b.at(1, 1), Color::clear());
        lf::ManualMainLoop loop;
        ViewGraph summed;
        summed.setClock([&loop] { return loop.clock().monotonic(); });
        summed.setRoot([later] {
            return TimelineView(TimelineSchedule::animation(), [later](const TimelineContext&) {
                return Canvas(later, CanvasRepaint::whenDrawingChanges);
            });
        });
        for (int frame = 0; frame < 2; ++frame, loop.advance(1.0 / 60))
            EXPECT_EQ(summed.render({50, 50}, 1).at(10, 10), blue);
    }
    EXPECT_DOUBLE_EQ(kept->pixelDensity(), density);
}

TEST(CanvasLayer, CuttingALayerToAPathLeavesThePaintersStateAsItWas) {
    QPainterPath crossed;  // a figure of eight
    crossed.moveTo(10, 10), crossed.lineTo(50, 50), crossed.lineTo(50, 10), crossed.lineTo(10, 50), crossed.closeSubpath();
    QPainterPath round;
    round.addEllipse(QRectF(8, 6, 40, 30));
    for (const bool simple : {true, false}) {
        for (const bool smooth : {true, false}) {
            SCOPED_TRACE(std::string(simple ? "simple" : "crossed") + (smooth ? ", smoothed" : ", not smoothed"));
            QImage layer(64, 64, QImage::Format_ARGB32_Premultiplied);
            layer.fill(Qt::red);
            QPainter p(&layer);
            p.setRenderHint(QPainter::Antialiasing, smooth);
            p.translate(3, 2);
            p.rotate(11);
            p.setCompositionMode(QPainter::CompositionMode_Multiply);
            const QTransform world = p.worldTransform();
            lf::ui::detail::maskWithPath(p, layer, simple ? round : crossed, simple);
            EXPECT_EQ(p.worldTransform(), world);
            EXPECT_EQ(p.testRenderHint(QPainter::Antialiasing), smooth);
            EXPECT_EQ(p.compositionMode(), QPainter::CompositionMode_Multiply);
            p.end();
            // The cut did happen: outside the path the layer is clear, inside it is not.
            EXPECT_EQ(qAlpha(layer.pixel(62, 62)), 0);
            const QPoint inside = world.map(simple ? QPointF(28, 21) : QPointF(18, 30)).toPoint();
            EXPECT_EQ(qAlpha(layer.pixel(inside)), 255);
        }
    }
}

// A corner cut from what was kept of the same cut leaves each pixel as cutting it anew does, byte for byte: for
// rounded rectangles (both corner styles, several radii), capsules, circles and an outline that crosses itself,
// at each corner of their frames, on whole and on fractional device places, at scales 1, 1.5 and 2, over pixels of
// every opacity, the first time and from what was kept.
TEST(CanvasLayer, ACornerCutFromWhatWasKeptLeavesThePixelsCuttingAnewDoes) {
    uint32_t seed = 11;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    struct Case {
        const char* name;
        Shape shape;
        bool simple;
    };
    const Case cases[] = {{"rounded 6", RoundedRectangle(6), true},
                          {"rounded 14", RoundedRectangle(14), true},
                          {"rounded 9 circular", RoundedRectangle(9, RoundedCornerStyle::circular), true},
                          {"capsule", Capsule(), true},
                          {"circle", Circle(), true},
                          {"crossed", CustomShape([](Rect r) {
                               Path p;
                               p.move({r.x, r.y}), p.addLine({r.x + r.width, r.y + r.height});
                               p.addLine({r.x + r.width, r.y}), p.addLine({r.x, r.y + r.height}), p.closeSubpath();
                               return p;
                           }),
                           false}};
    int differing = 0, cut = 0;
    for (const Case& c : cases)
        for (const double scale : {1.0, 1.5, 2.0})
            for (const double shift : {0.0, 0.25, 0.5}) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale) + ", moved " + std::to_string(shift));
                const QRectF frame(0, 0, 60, 40);
                const QPainterPath path = lf::ui::detail::toQPath(c.shape.path({0, 0, 60, 40}));
                const QTransform dt = QTransform::fromScale(scale, scale) * QTransform::fromTranslate(17 + shift, 9 + shift);
                const QRect d = dt.mapRect(frame).toAlignedRect();
                const int w = 16 * int(scale) + 1, h = 12 * int(scale) + 1;
                for (const QPoint from : {d.topLeft(), QPoint(d.right() + 1 - w, d.top()), QPoint(d.left(), d.bottom() + 1 - h),
                                          QPoint(d.right() + 1 - w, d.bottom() + 1 - h)}) {
                    const QTransform toLayer = dt * QTransform::fromTranslate(-from.x(), -from.y());
                    for (int round = 0; round < 2; ++round) {
                        QImage pixels(w, h, QImage::Format_ARGB32_Premultiplied);
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                const uint32_t a = next() % 4 ? 255 : next() % 256;
                                const auto ch = [&] { return a ? next() % (a + 1) : 0; };
                                pixels.setPixel(x, y, a << 24 | ch() << 16 | ch() << 8 | ch());
                            }
                        QImage anew = pixels.copy(), kept = pixels.copy();
                        {
                            QPainter p(&anew);
                            p.setRenderHint(QPainter::Antialiasing, true);
                            p.setTransform(toLayer);
                            lf::ui::detail::maskWithPath(p, anew, path, c.simple);
                        }
                        lf::ui::detail::maskWithKeptCut(kept, toLayer, path, c.simple);
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                differing += kept.pixel(x, y) != anew.pixel(x, y);
                                cut += anew.pixel(x, y) != pixels.pixel(x, y);
                            }
                    }
                }
            }
    EXPECT_EQ(differing, 0);
    // The cuts did cut (and kept much as it was).
    EXPECT_GT(cut, 2000);
}

// A cached picture drawn at its own size on whole pixels gives the very pixels of drawing its content directly;
// moved by a fraction of a pixel, scaled, clipped or faded it is still drawn where and as it should be.
// A picture recorded anew draws its new content, whether its pixels are reused or a copy of the old one is still
// held elsewhere (that copy keeps the old content), and at another size.
TEST(CanvasLayer, RerecordedPictureDrawsItsNewContentAndLeavesHeldCopiesAlone) {
    auto fill = [](Color c) { return [c](GraphicsContext& g) { g.fill(Path::rect({0, 0, 40, 30}), c); }; };
    for (bool opaque : {false, true}) {
        SCOPED_TRACE(opaque ? "opaque" : "with alpha");
        Bitmap b = draw([&](GraphicsContext& g) {
            CachedPicture pic = g.record({40, 30}, fill(red), opaque);
            g.rerecord(pic, {40, 30}, fill(blue), opaque);  // its own pixels again
            g.draw(pic, {0, 0, 40, 30});
            const CachedPicture held = pic;
            g.rerecord(pic, {40, 30}, fill(red), opaque);  // held elsewhere: fresh pixels
            g.draw(held, {50, 0, 40, 30});
            g.draw(pic, {0, 50, 40, 30});
            g.rerecord(pic, {20, 30}, fill(blue), opaque);  // another size
            g.draw(pic, {50, 50, 20, 30});
        });
        EXPECT_EQ(b.at(20, 15).blue, 1);
        EXPECT_EQ(b.at(70, 15).blue, 1) << "the held copy changed";
        EXPECT_EQ(b.at(20, 65).red, 1);
        EXPECT_EQ(b.at(60, 65).blue, 1);
        EXPECT_EQ(b.at(75, 65).alpha, 0);
    }
}

// A picture redrawn within a rectangle (widened to whole pixels) shows the new drawing there, pixel for pixel, and
// keeps its old pixels elsewhere; held elsewhere too, or asked for at another size, it is recorded anew and the held
// copy keeps its content.
TEST(CanvasLayer, APictureRedrawnWithinARectangleChangesOnlyThere) {
    // A wash and a smooth disc over it, which the second drawing moves.
    auto scene = [](Color wash, double discX) {
        return [wash, discX](GraphicsContext& g) {
            g.fill(Path::rect({0, 0, 40, 30}), wash);
            g.fill(Path::ellipse({discX - 6, 9.3, 12, 12}),
                   RadialGradient{Gradient::colors({Color::white().opacity(0.8), Color::clear()}), {discX, 15.3}, 0, 6},
                   GradientSpace::context);
        };
    };
    const Color green = Color::rgb(0, 1, 0);
    for (bool opaque : {false, true}) {
        SCOPED_TRACE(opaque ? "opaque" : "with alpha");
        // Within x from 20.3 (pixel 40 at scale 2) to the right edge.
        const Rect within{20.3, 0, 19.7, 30};
        const Bitmap redrawn = draw([&](GraphicsContext& g) {
            CachedPicture pic = g.record({40, 30}, scene(red, 10), opaque);
            g.redrawWithin(pic, {40, 30}, within, scene(blue, 30), opaque);
            g.draw(pic, {0, 0, 40, 30});
            // Held elsewhere: recorded anew, and the held copy keeps what it showed.
            const CachedPicture held = pic;
            g.redrawWithin(pic, {40, 30}, within, scene(green, 30), opaque);
            g.draw(held, {50, 0, 40, 30});
            g.draw(pic, {0, 50, 40, 30});
            // Another size: recorded anew.
            g.redrawWithin(pic, {20, 30}, {0, 0, 10, 30}, scene(blue, 10), opaque);
            g.draw(pic, {50, 50, 20, 30});
        });
        const Bitmap first = draw([&](GraphicsContext& g) { g.draw(g.record({40, 30}, scene(red, 10), opaque), {0, 0, 40, 30}); });
        const Bitmap second = draw([&](GraphicsContext& g) { g.draw(g.record({40, 30}, scene(blue, 30), opaque), {0, 0, 40, 30}); });
        // Pixel columns 0-39 as the first drawing, 40-79 as the second, in every row of the picture.
        size_t differing = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x)
                for (int c = 0; c < 4; ++c) {
                    const size_t i = (size_t(y) * size_t(redrawn.width) + size_t(x)) * 4 + size_t(c);
                    differing += redrawn.rgba[i] != (x < 40 ? first : second).rgba[i];
                }
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(redrawn.at(60, 15).red, 1);
        EXPECT_GT(redrawn.at(80, 15).blue, 0.9);
        EXPECT_EQ(redrawn.at(10, 65).green, 1);
        EXPECT_EQ(redrawn.at(20, 65).green, 1);
        EXPECT_EQ(redrawn.at(60, 65).blue, 1);
        EXPECT_EQ(redrawn.at(75, 65).alpha, 0);
    }
}

// A picture shown at the steps of an animation, forth and back, copied back from what was kept of a step where it
// showed that step before: each step shows what recording it anew shows, pixel for pixel, opaque (kept as runs) or
// with clear and translucent pixels (kept as they are), at scales 1, 1.5 and 2. Held elsewhere too it is drawn and
// the held copy keeps its content; steps that do not fit the budget are drawn each time.
TEST(CanvasLayer, APictureShownAtAStepAgainIsCopiedBackAsDrawn) {
    // A still wash, and a disc that each step moves and fades within the region.
    auto scene = [](int step, bool opaque) {
        return [step, opaque](GraphicsContext& g) {
            // Translucent at the top but for an opaque picture: not every pixel opaque. Drawn again over itself, it
            // first clears what it covers.
            if (!opaque) {
                GraphicsContext clear = g;
                clear.blendMode = BlendMode::destinationOut;
                clear.fill(Path::rect({0, 0, 40, 30}), Color::black());
            }
            g.fill(Path::rect(opaque ? Rect{0, 0, 40, 30} : Rect{0, 8, 40, 22}),
                   LinearGradient{Gradient::colors({red, blue}), {40, 0}, {0, 30}}, GradientSpace::context);
            if (!opaque) g.fill(Path::rect({0, 0, 40, 8}), red.opacity(0.4));
            const double x = 27 + 1.7 * step;
            g.fill(Path::ellipse({x - 6, 9.3, 12, 12}),
                   RadialGradient{Gradient::colors({Color::white().opacity(0.3 + 0.1 * step), Color::clear()}), {x, 15.3},
                                  0, 6},
                   GradientSpace::context);
        };
    };
    const Size size{40, 30};
    const Rect region{20.3, 3.2, 19.7, 23};
    for (double scale : {1.0, 1.5, 2.0})
        for (bool opaque : {false, true})
            for (size_t budget : {size_t(1) << 20, size_t(16)}) {
                SCOPED_TRACE(testing::Message() << "scale " << scale << (opaque ? ", opaque" : ", with alpha")
                                                << ", budget " << budget);
                PictureSteps steps(budget);
                CachedPicture pic;
                int redraws = 0;
                auto show = [&](GraphicsContext& g, int step) {
                    if (pic.empty()) pic = g.record(size, scene(0, opaque), opaque);
                    g.redrawStep(pic, size, region, step, steps, [&] {
                        ++redraws;
                        g.redrawWithin(pic, size, region, scene(step, opaque), opaque);
                    });
                };
                const std::vector<int> order{0, 1, 2, 3, 4, 3, 2, 1, 0, 1, 2, 4, 0};
                for (size_t i = 0; i < order.size(); ++i) {
                    const int step = order[i];
                    Bitmap shown, drawn;
                    shown = renderToImage(Canvas([&](GraphicsContext& g, Size) {
                        show(g, step);
                        g.draw(pic, {0, 0, 40, 30});
                        if (i == 6) {
                            // Held elsewhere: drawn anew, the held copy as it was; then kept again.
                            const CachedPicture held = pic;
                            const int before = redraws;
                            show(g, order[i - 1]);
                            EXPECT_EQ(redraws, before + 1);
                            g.draw(held, {0, 40, 40, 30});
                            show(g, step);
                            g.draw(pic, {50, 40, 40, 30});
                        }
                    }), {100, 80}, scale);
                    drawn = renderToImage(Canvas([&](GraphicsContext& g, Size) {
                        CachedPicture fresh = g.record(size, scene(0, opaque), opaque);
                        g.redrawWithin(fresh, size, region, scene(step, opaque), opaque);
                        g.draw(fresh, {0, 0, 40, 30});
                        if (i == 6) {
                            g.draw(fresh, {0, 40, 40, 30});
                            g.draw(fresh, {50, 40, 40, 30});
                        }
                    }), {100, 80}, scale);
                    ASSERT_EQ(shown.rgba, drawn.rgba) << "step " << step << " at " << i;
                }
                const PictureSteps::Use use = steps.use();
                EXPECT_LE(use.bytes, use.budget);
                if (budget > 16) {
                    // Five steps drawn, the rest copied back but the one shown while held elsewhere (after which the
                    // picture has pixels of its own again).
                    EXPECT_EQ(use.steps, 5u);
                    EXPECT_EQ(redraws, 5 + 1);
                    EXPECT_EQ(use.hits, order.size() + 2 - 5 - 1);
                } else {
                    EXPECT_EQ(use.steps, 0u);
                    EXPECT_EQ(redraws, int(order.size()) + 2);
                }
            }
    // A window's frames drew the steps: out of sight, it lets go of them, and shown again draws them anew.
    PictureSteps steps(size_t(1) << 20);
    CachedPicture pic;
    int step = 0;
    ViewGraph window;
    window.setRoot([&] {
        // Drawn again at each step.
        return Canvas(uint64_t(step) + 1, [&](GraphicsContext& g, Size) {
            if (pic.empty()) pic = g.record(size, scene(0, true), true);
            g.redrawStep(pic, size, region, step, steps,
                         [&] { g.redrawWithin(pic, size, region, scene(step, true), true); });
            g.draw(pic, {0, 0, 40, 30});
        });
    });
    auto frame = [&] {
        window.graph().invalidate();
        window.draw({40, 30}, 2);
    };
    for (step = 0; step < 3; ++step) frame();
    EXPECT_EQ(steps.use().steps, 3u);
    window.releasePictures();
    EXPECT_EQ(steps.use().steps, 0u);
    EXPECT_EQ(steps.use().bytes, 0u);
    step = 1;
    frame();
    EXPECT_EQ(steps.use().steps, 1u);
    EXPECT_EQ(window.snapshot().rgba, renderToImage(Canvas([&](GraphicsContext& g, Size) {
                  CachedPicture fresh = g.record(size, scene(0, true), true);
                  g.redrawWithin(fresh, size, region, scene(1, true), true);
                  g.draw(fresh, {0, 0, 40, 30});
              }), {40, 30}, 2).rgba);
}

TEST(CanvasLayer, CachedPictureDrawsAsItsContent) {
    auto content = [](GraphicsContext& g) {
        g.fill(Path::rect({0, 0, 40, 30}), LinearGradient{Gradient::colors({red, blue}), {0, 0}, {40, 30}},
               GradientSpace::context);
        g.fill(Path::ellipse({5, 5, 17, 17}), Color::white().opacity(0.6));
    };
    auto near = [](const Bitmap& a, const Bitmap& b, double tolerance) {
        double worst = 0;
        for (size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(double(a.rgba[i]) - b.rgba[i]));
        EXPECT_LE(worst, tolerance);
    };
    for (bool opaque : {false, true}) {
        SCOPED_TRACE(opaque ? "opaque" : "with alpha");
        Bitmap direct = draw([&](GraphicsContext& g) {
            g.translateBy(10, 20);
            content(g);
        });
        double density = 0;
        Bitmap cached = draw([&](GraphicsContext& g) {
            CachedPicture pic = g.record({40, 30}, content, opaque);
            density = pic.density;
            g.draw(pic, {10, 20, 40, 30});
        });
        EXPECT_EQ(density, 2);
        EXPECT_EQ(cached.rgba, direct.rgba);
        // A quarter pixel to the right: the edges blend, nothing moves further.
        Bitmap moved = draw([&](GraphicsContext& g) { g.draw(g.record({40, 30}, content, opaque), {10.125, 20, 40, 30}); });
        near(moved, direct, 80);
        EXPECT_EQ(moved.at(9.5, 30).alpha, 0);
        EXPECT_EQ(moved.at(51, 30).alpha, 0);
    }
    // Twice the size, clipped to its left half, at half opacity.
    Bitmap b = draw([&](GraphicsContext& g) {
        CachedPicture pic = g.record({40, 30}, content, true);
        GraphicsContext c = g;
        c.clip(Path::rect({0, 0, 50, 100}));
        c.opacity = 0.5;
        c.draw(pic, {10, 20, 80, 60});
    });
    EXPECT_NEAR(b.at(12, 22).red, 1, 0.05);  // the gradient's red corner
    EXPECT_NEAR(b.at(12, 22).alpha, 0.5, 0.02);
    EXPECT_NEAR(b.at(30, 40).alpha, 0.5, 0.02);  // inside the white dot, now 34 points wide
    EXPECT_GT(b.at(30, 40).green, 0.5);
    EXPECT_EQ(b.at(60, 40).alpha, 0);  // clipped
    EXPECT_EQ(b.at(12, 85).alpha, 0);  // below the picture
}

// A kept drawing shows what its body draws with its origin on the nearest eighth of a device pixel, pixel for pixel;
// where it comes back (in place, moved by whole device pixels, moved to the same fraction) it is copied without
// drawing; another key or scale draws it anew; under a clip or a turn it is drawn each time; the kept pictures stay
// within their budget of bytes.
TEST(CanvasLayer, AKeptDrawingIsCopiedWhereItComesBackAndShowsItsBodyThere) {
    int drawn = 0;
    auto body = [&drawn](GraphicsContext& g) {
        ++drawn;
        g.fill(Path::ellipse({-14, -11, 28, 22}),
               RadialGradient{Gradient({{Color::hex("#FFD08A"), 0}, {Color::hex("#D97757"), 1}}), UnitPoint{0.35, 0.3},
                              0, 20});
        g.fill(Path::ellipse({-6, -7, 9, 6}), Color::rgb(1, 1, 1, 0.55));
        g.stroke(Path::ellipse({-14, -11, 28, 22}), Color::rgb(0, 0, 0, 0.3), 1.3);
    };
    const Rect bounds{-15, -12, 30, 24};
    auto onScreen = [](double scale, const std::function<void(GraphicsContext&)>& fn) {
        return renderToImage(Canvas([fn](GraphicsContext& ctx, Size) { fn(ctx); }), {100, 80}, scale);
    };
    struct Place {
        double x, y;
        bool copied;  // by the places before it
    };
    // Points; at scale 2 a whole device pixel is half a point.
    const std::vector<Place> places = {{30.3, 25.77, false}, {30.3, 25.77, true}, {33.3, 21.77, true},
                                       {30.31, 25.76, true},  {30.55, 25.77, false}, {60.55, 45.77, true}};
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        const uint64_t key = 0x5eed0000 + uint64_t(scale);
        for (const Place& at : places) {
            SCOPED_TRACE("at " + std::to_string(at.x) + ", " + std::to_string(at.y));
            const int before = drawn;
            const Bitmap kept = onScreen(scale, [&](GraphicsContext& g) {
                g.translateBy(at.x, at.y);
                g.drawKept(key, bounds, body);
            });
            EXPECT_EQ(drawn - before, at.copied ? 0 : 1);
            auto snapped = [scale](double v) { return std::round(v * scale * 8) / 8 / scale; };
            const Bitmap direct = onScreen(scale, [&](GraphicsContext& g) {
                g.translateBy(snapped(at.x), snapped(at.y));
                body(g);
            });
            EXPECT_EQ(differingBytes(kept, direct), 0u);
            EXPECT_GT(kept.at(at.x, at.y).alpha, 0.9);
        }
        // Another key draws anew, and so does another scale of the same key.
        const int before = drawn;
        onScreen(scale, [&](GraphicsContext& g) { g.translateBy(30.3, 25.77), g.drawKept(key + 100, bounds, body); });
        onScreen(scale, [&](GraphicsContext& g) { g.translateBy(30.3, 25.77), g.scaleBy(1.5, 1.5), g.drawKept(key, bounds, body); });
        EXPECT_EQ(drawn - before, 2);
    }
    // Clipped or turned it cannot be copied onto whole pixels: drawn each time, as a layer, and the clip holds.
    for (int i = 0; i < 2; ++i) {
        const int before = drawn;
        const Bitmap clipped = onScreen(2, [&](GraphicsContext& g) {
            g.translateBy(40, 40);
            g.clip(Path::rect({-20, -20, 20, 40}));
            g.drawKept(7, bounds, body);
        });
        EXPECT_GT(clipped.at(35, 40).alpha, 0.9);
        EXPECT_EQ(clipped.at(45, 40).alpha, 0);
        onScreen(2, [&](GraphicsContext& g) { g.translateBy(40, 40), g.rotate(Angle::degrees(20)), g.drawKept(7, bounds, body); });
        EXPECT_EQ(drawn - before, 2);
    }
    // Too large to keep (over 4,096 device pixels across): drawn each time, not left out.
    for (int i = 0; i < 2; ++i) {
        const int before = drawn;
        const Bitmap huge = onScreen(2, [&](GraphicsContext& g) {
            g.translateBy(40, 40);
            g.scaleBy(80, 80);
            g.drawKept(8, bounds, body);
        });
        EXPECT_GT(huge.at(50, 40).alpha, 0.9);
        EXPECT_EQ(drawn - before, 1);
    }
    // Many large drawings of their own keys, each asked for again: the oldest go.
    onScreen(2, [&](GraphicsContext& g) {
        for (uint64_t k = 0; k < 200; ++k)
            for (int again = 0; again < 2; ++again)
                g.drawKept(0xb16000 + k, {0, 0, 100, 80}, [](GraphicsContext& in) {
                    in.fill(Path::rect({0, 0, 100, 80}), Color::rgb(0.2, 0.4, 0.6, 0.5));
                });
    });
    const auto use = detail::keptDrawingCacheUse();
    EXPECT_LE(use.bytes, use.budget);
    EXPECT_GT(use.bytes, use.budget / 2);
}

// A pose drawn at every frame and never again (a mascot looking around) keeps no more than the drawings' trial part
// however many frames go by, while a drawing copied at every frame beside it is drawn once; drawings copied at every
// frame, more at once than the trial part holds, are drawn again at most once each and then copied.
TEST(CanvasLayer, KeptDrawingsAskedForOnceTakeNoMoreThanTheirTrialPart) {
    detail::clearKeptDrawings();
    int still = 0, poses = 0, many = 0;
    auto onScreen = [](const std::function<void(GraphicsContext&)>& fn) {
        return renderToImage(Canvas([fn](GraphicsContext& ctx, Size) { fn(ctx); }), {240, 200}, 2);
    };
    for (int frame = 0; frame < 120; ++frame) {
        onScreen([&](GraphicsContext& g) {
            g.translateBy(20, 20);
            g.drawKept(0x5711, {-15, -12, 30, 24}, [&](GraphicsContext& in) {
                ++still;
                in.fill(Path::ellipse({-14, -11, 28, 22}), Color::rgb(0.9, 0.5, 0.2));
            });
            // 100 × 80 points at scale 2: some 130 KB a pose.
            g.drawKept(0x9053000 + uint64_t(frame), {0, 0, 100, 80}, [&](GraphicsContext& in) {
                ++poses;
                in.fill(Path::ellipse({0, 0, 100, 80}), Color::rgb(0.2, 0.4, 0.6, 0.8));
            });
        });
    }
    EXPECT_EQ(still, 1);
    EXPECT_EQ(poses, 120);
    EXPECT_LE(detail::keptDrawingCacheUse().bytes, detail::kKeptDrawingTrialBudget + (size_t(32) << 10));
    // Twenty drawings of 130 KB at every frame, 2.6 MB: the trial part lets the first go before the next frame.
    std::vector<int> drawnAt;
    for (int frame = 0; frame < 4; ++frame) {
        const int before = many;
        onScreen([&](GraphicsContext& g) {
            for (uint64_t k = 0; k < 20; ++k)
                g.drawKept(0x3a7e000 + k, {0, 0, 100, 80}, [&](GraphicsContext& in) {
                    ++many;
                    in.fill(Path::rect({0, 0, 100, 80}), Color::rgb(0.3, 0.6, 0.2, 0.7));
                });
        });
        drawnAt.push_back(many - before);
    }
    EXPECT_EQ(drawnAt[0], 20);
    EXPECT_LE(drawnAt[1], 20);
    EXPECT_EQ(drawnAt[2], 0);
    EXPECT_EQ(drawnAt[3], 0);
}

// Kept drawings in a store of their own stand on the store's phases of a device pixel (quarters here): each is
// the body drawn at its place on those phases, is copied where it comes back to one, stays out of the drawings
// every canvas shares, and the store holds no more than its budget.
TEST(CanvasLayer, KeptDrawingsOfTheirOwnStoreStandOnItsPhases) {
    int drawn = 0;
    auto body = [&drawn](GraphicsContext& g) {
        ++drawn;
        g.fill(Path::ellipse({-4, -4, 8, 8}), Color::rgb(1, 0.8, 0.5, 0.9));
    };
    const Rect bounds{-5, -5, 10, 10};
    KeptDrawingStore store(64 << 10);
    auto onScreen = [](const std::function<void(GraphicsContext&)>& fn) {
        return renderToImage(Canvas([fn](GraphicsContext& ctx, Size) { fn(ctx); }), {60, 40}, 2);
    };
    struct Place {
        double x, y;
        bool copied;
    };
    // At scale 2 a quarter of a device pixel is an eighth of a point.
    for (const Place& at : {Place{20.3, 15.1, false}, Place{20.3, 15.1, true}, Place{20.31, 15.09, true},
                            Place{25.3, 11.1, true}, Place{20.42, 15.1, false}}) {
        SCOPED_TRACE("at " + std::to_string(at.x) + ", " + std::to_string(at.y));
        const int before = drawn;
        const detail::CacheUse shared = detail::keptDrawingCacheUse();
        const Bitmap kept = onScreen([&](GraphicsContext& g) {
            g.translateBy(at.x, at.y);
            g.drawKept(0x5703e, bounds, body, store, 4);
        });
        EXPECT_EQ(drawn - before, at.copied ? 0 : 1);
        EXPECT_EQ(detail::keptDrawingCacheUse().hits + detail::keptDrawingCacheUse().misses, shared.hits + shared.misses);
        auto snapped = [](double v) { return std::round(v * 2 * 4) / 4 / 2; };
        const Bitmap direct = onScreen([&](GraphicsContext& g) {
            g.translateBy(snapped(at.x), snapped(at.y));
            body(g);
        });
        EXPECT_EQ(differingBytes(kept, direct), 0u);
    }
    // Many drawings of their own keys: the store keeps to its budget.
    onScreen([&](GraphicsContext& g) {
        for (uint64_t k = 0; k < 400; ++k) g.drawKept(0xd0700 + k, bounds, body, store, 4);
    });
    EXPECT_LE(store.use().bytes, store.use().budget);
    EXPECT_GT(store.use().bytes, store.use().budget / 2);
}

// A premultiplied picture blended straight into an image's pixels at an opacity gives the pixels a painter's copy
// of it there gives, byte for byte: pictures drawn antialiased and of random premultiplied pixels, one to 33 pixels
// wide (rows of whole groups of eight and with a rest), over opaque and translucent pixels, at opacities from none
// to full and between Qt's steps of a 256th; a place not wholly on the image, or another format, is left to the
// painter (nothing drawn).
TEST(CanvasLayer, APictureBlendedStraightIntoAnImageGivesThePixelsAPaintersCopyGives) {
    uint32_t seed = 52;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    // A random premultiplied pixel: each colour channel at most its alpha.
    auto pixel = [&next](bool opaque) {
        const uint32_t a = opaque ? 255 : next() % 256, v = next();
        auto channel = [a](uint32_t x) { return a ? x % (a + 1) : 0; };
        return a << 24 | channel(v >> 16 & 0xff) << 16 | channel(v >> 8 & 0xff) << 8 | channel(v & 0xff);
    };
    auto filled = [&pixel](int w, int h, bool opaque) {
        QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(img.scanLine(y))[x] = pixel(opaque);
        return img;
    };
    auto disc = [&next](int w, int h) {
        QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(int(next() % 256), int(next() % 256), int(next() % 256), int(next() % 256)));
        p.drawEllipse(QRectF(0.3, 0.6, w - 0.9, h - 1.1));
        return img;
    };
    std::vector<double> opacities = {0, 1.0 / 512, 1.0 / 256, 0.0888, 0.3, 0.5, 0.77, 255.5 / 256, 0.999, 1};
    for (int i = 0; i < 40; ++i) opacities.push_back(double(next() % 100000) / 100000);
    bool blended = false;
    for (int w = 1; w <= 33; ++w)
        for (const bool drawn : {true, false})
            for (const bool opaque : {true, false}) {
                SCOPED_TRACE(std::to_string(w) + " wide, " + (drawn ? "drawn" : "random") + " over " +
                             (opaque ? "opaque" : "translucent") + " pixels");
                const QImage picture = drawn ? disc(w, 15) : filled(w, 15, false);
                const QImage under = filled(48, 20, opaque);
                for (const double opacity : opacities) {
                    SCOPED_TRACE("at " + std::to_string(opacity));
                    QImage painted = under.copy(), straight = under.copy();
                    {
                        QPainter p(&painted);
                        p.setOpacity(opacity);
                        p.drawImage(QPoint(48 - w, 3), picture);
                    }
                    if (!detail::blendOver(straight, QPoint(48 - w, 3), picture, opacity)) GTEST_SKIP() << "no AVX2";
                    blended = true;
                    ASSERT_EQ(std::memcmp(painted.constBits(), straight.constBits(), size_t(painted.sizeInBytes())), 0);
                }
            }
    EXPECT_TRUE(blended);
    QImage device = filled(20, 20, true);
    const QImage before = device.copy(), picture = disc(8, 8);
    EXPECT_FALSE(detail::blendOver(device, QPoint(13, 2), picture, 0.5));
    EXPECT_FALSE(detail::blendOver(device, QPoint(-1, 2), picture, 0.5));
    EXPECT_FALSE(detail::blendOver(device, QPoint(2, 2), picture.convertToFormat(QImage::Format_ARGB32), 0.5));
    QImage rgb = device.convertToFormat(QImage::Format_RGB32);
    EXPECT_FALSE(detail::blendOver(rgb, QPoint(2, 2), picture, 0.5));
    EXPECT_EQ(device, before);
}

// Kept drawings in slots: each slot keeps its own picture at each place across a device pixel (quarters here), the
// body drawn at that place; one that comes back to a place of its slot is copied, another key there draws anew and
// takes the place, other slots and places are left as they are, and what is kept stays within the budget (what
// would exceed it is still drawn).
TEST(CanvasLayer, KeptDrawingsInSlotsAreCopiedWhereTheirSlotHoldsThemAtTheirPlace) {
    int drawn = 0;
    auto body = [&drawn](double radius) {
        return [&drawn, radius](GraphicsContext& g) {
            ++drawn;
            g.fill(Path::ellipse({-radius, -radius, 2 * radius, 2 * radius}), Color::rgb(1, 0.8, 0.5, 0.9));
        };
    };
    const Rect bounds{-5, -5, 10, 10};
    KeptDrawingSlots slots(64 << 10);
    auto onScreen = [](const std::function<void(GraphicsContext&)>& fn) {
        return renderToImage(Canvas([fn](GraphicsContext& ctx, Size) { fn(ctx); }), {60, 40}, 2);
    };
    struct Step {
        size_t slot;
        uint64_t key;
        double radius, x, y;
        bool copied;
    };
    // At scale 2 a quarter of a device pixel is an eighth of a point.
    const std::vector<Step> steps = {
        {0, 0xa, 4, 20.3, 15.1, false},   // first drawing of slot 0
        {0, 0xa, 4, 20.31, 15.09, true},  // the same place across a pixel
        {0, 0xa, 4, 25.3, 11.1, true},    // moved by whole pixels
        {1, 0xb, 3, 20.3, 15.1, false},   // another slot at the same place
        {0, 0xa, 4, 20.3, 15.1, true},    // slot 0 still holds its own
        {0, 0xa, 4, 20.42, 15.1, false},  // another place of slot 0
        {0, 0xa, 4, 20.3, 15.1, true},    // and the first place is still kept
        {0, 0xc, 2, 20.3, 15.1, false},   // another key at that place draws anew
        {0, 0xa, 4, 20.3, 15.1, false},   // and took the place
        {1, 0xb, 3, 30.3, 25.1, true},    // slot 1 kept its drawing
    };
    for (const Step& at : steps) {
        SCOPED_TRACE("slot " + std::to_string(at.slot) + " key " + std::to_string(at.key) + " at " +
                     std::to_string(at.x) + ", " + std::to_string(at.y));
        const int before = drawn;
        const Bitmap kept = onScreen([&](GraphicsContext& g) {
            g.translateBy(at.x, at.y);
            g.drawKept(at.key, bounds, body(at.radius), slots, at.slot, 4);
        });
        EXPECT_EQ(drawn - before, at.copied ? 0 : 1);
        auto snapped = [](double v) { return std::round(v * 2 * 4) / 4 / 2; };
        const Bitmap direct = onScreen([&](GraphicsContext& g) {
            g.translateBy(snapped(at.x), snapped(at.y));
            body(at.radius)(g);
        });
        EXPECT_EQ(differingBytes(kept, direct), 0u);
        EXPECT_GT(kept.at(at.x, at.y).alpha, 0.5);
    }
    EXPECT_EQ(slots.use().pictures, 3u);
    // Many slots at many places: the kept pictures keep to the budget, and every drawing still shows.
    const Bitmap many = onScreen([&](GraphicsContext& g) {
        for (size_t s = 0; s < 400; ++s) {
            GraphicsContext d = g;
            d.translateBy(10 + double(s % 20) * 2.03, 10 + double(s / 20) * 1.01);
            d.drawKept(0xd0700 + s, bounds, body(1), slots, s, 4);
        }
    });
    EXPECT_LE(slots.use().bytes, slots.use().budget);
    EXPECT_GT(slots.use().bytes, slots.use().budget / 2);
    for (size_t s : {size_t(0), size_t(399)})
        EXPECT_GT(many.at(10 + double(s % 20) * 2.03, 10 + double(s / 20) * 1.01).alpha, 0.5);
}

// The layers kept for reuse stay within their budget of bytes however many large ones a frame made, the oldest
// going first, and one of a size kept is handed out again from them.
TEST(LayerPool, KeepsLayersWithinItsByteBudget) {
    using namespace lf::ui::detail;
    const qsizetype before = keptLayerBytes();
    std::vector<QImage> made;
    for (int i = 0; i < 20; ++i) made.push_back(acquireLayer(1000 + i, 1000));  // 4 MB each
    for (QImage& l : made) releaseLayer(std::move(l));
    EXPECT_LE(keptLayerBytes(), qsizetype(24) << 20);
    EXPECT_GT(keptLayerBytes(), std::min(before, qsizetype(16) << 20));
    const qsizetype kept = keptLayerBytes();
    QImage again = acquireLayer(1019, 1000);  // the newest, still kept
    EXPECT_EQ(keptLayerBytes(), kept - again.sizeInBytes());
    releaseLayer(std::move(again));
    EXPECT_EQ(keptLayerBytes(), kept);
}

// A layer of a size no frame has asked for within kLayerIdleSeconds of frame time (an opening's size, passed through
// once) goes at the next use of the pool, while the size every frame at rest asks for stays kept and is not made
// again; a frame clock that went back keeps what the pool holds.
TEST(LayerPool, LayersOfASizeNoFrameAskedForInAWhileGo) {
    using namespace lf::ui::detail;
    const double before = frameTime();
    const double start = laterThanAnyClockBefore();
    setFrameTime(start);
    releaseLayer(acquireLayer(300, 200));
    const uint64_t made = layersMade();
    for (double t = start; t <= start + 2 * kLayerIdleSeconds; t += 0.25) {
        setFrameTime(t);
        releaseLayer(acquireLayer(120, 80));
    }
    EXPECT_LE(layersMade() - made, 1u) << "the size at rest is made once";
    EXPECT_EQ(keptLayerBytes(), qsizetype(120 * 80 * 4)) << "only the size at rest is kept";
    releaseLayer(acquireLayer(300, 200));
    EXPECT_EQ(layersMade() - made, 2u) << "the opening's size is made anew";

    setFrameTime(start - 100);
    releaseLayer(acquireLayer(64, 64));
    EXPECT_EQ(keptLayerBytes(), qsizetype((120 * 80 + 300 * 200 + 64 * 64) * 4));
    setFrameTime(before);
}

// A spring settling asks for a new size at each frame, each at that frame only (twice in it: two layers of the
// island's size). Those sizes, past the newest few, go a second after, not at the end of the idle time of the sizes
// later frames keep asking for, which stay kept.
TEST(LayerPool, SizesNoLaterFrameAskedForGoWithinASecond) {
    using namespace lf::ui::detail;
    const double before = frameTime();
    const double start = laterThanAnyClockBefore();
    // The island at rest, asked for at two frames, then an opening's sizes.
    setFrameTime(start - 0.02);
    releaseLayer(acquireLayer(120, 80));
    setFrameTime(start);
    releaseLayer(acquireLayer(120, 80));
    qsizetype passing = 0;
    for (int i = 0; i < 24; ++i) {
        const int w = 656 - i / 2, h = 166 - i % 2;
        releaseLayer(acquireLayer(w, h));
        QImage again = acquireLayer(w, h);
        passing += again.sizeInBytes();
        releaseLayer(std::move(again));
    }
    // The newest of them that fit in kUnusedLayerBytes.
    qsizetype newest = 0;
    for (int i = 23; i >= 0; --i) {
        const qsizetype bytes = qsizetype(656 - i / 2) * (166 - i % 2) * 4;
        if (newest + bytes > qsizetype(kUnusedLayerBytes)) break;
        newest += bytes;
    }
    ASSERT_GT(newest, 0);
    ASSERT_LT(newest, passing / 2);
    struct Case {
        double after;
        qsizetype kept;  // besides the size at rest
        const char* what;
    } cases[] = {
        {0.5, passing, "the passing sizes within their second"},
        {kUnusedLayerIdleSeconds + 0.1, newest, "the passing sizes a second after"},
        {kLayerIdleSeconds - 0.5, newest, "the size at rest, asked for again"},
        {kLayerIdleSeconds + 0.1, 0, "the size at rest, asked for again, after the passing sizes' idle time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A frame at rest: its own layer only, handed out from the pool.
        setFrameTime(start + c.after);
        const uint64_t made = layersMade();
        QImage rest = acquireLayer(120, 80);
        EXPECT_EQ(layersMade(), made) << "the size at rest is kept";
        EXPECT_EQ(keptLayerBytes(), c.kept);
        releaseLayer(std::move(rest));
    }
    // Asked for by no frame for its idle time, the size at rest goes too.
    setFrameTime(start + kLayerIdleSeconds + 0.1 + kLayerIdleSeconds + 0.1);
    releaseLayer(acquireLayer(8, 8));
    EXPECT_EQ(keptLayerBytes(), qsizetype(8 * 8 * 4));
    setFrameTime(before);
}

// A spring settling near its rest passes each size over a few frames, two layers of each: those go within a second
// too, past the newest kUnusedLayerBytes of them, while the size at rest, which frames went on asking for, stays for
// its idle time.
TEST(LayerPool, SizesASpringPassesOverAFewFramesGoWithinASecond) {
    using namespace lf::ui::detail;
    const double before = frameTime();
    const double start = laterThanAnyClockBefore();
    // The size at rest, asked for by frames over 0.4 s.
    for (int f = 0; f < 3; ++f) {
        setFrameTime(start - 0.5 + f * 0.2);
        releaseLayer(acquireLayer(120, 80));
    }
    const int sizes = 8, frames = 3;
    qsizetype passing = 0;
    for (int i = 0; i < sizes; ++i) {
        const int w = 656 - i / 2, h = 166 - i % 2;
        for (int f = 0; f < frames; ++f) {
            setFrameTime(start + (frames * i + f) * 0.016);
            QImage a = acquireLayer(w, h), b = acquireLayer(w, h);
            if (f == frames - 1) passing += a.sizeInBytes() + b.sizeInBytes();
            releaseLayer(std::move(a));
            releaseLayer(std::move(b));
        }
    }
    qsizetype newest = 0;
    for (int n = 0; n < 2 * sizes; ++n) {  // newest first, two layers of each size
        const int i = sizes - 1 - n / 2;
        const qsizetype bytes = qsizetype(656 - i / 2) * (166 - i % 2) * 4;
        if (newest + bytes > qsizetype(kUnusedLayerBytes)) break;
        newest += bytes;
    }
    ASSERT_GT(newest, 0);
    ASSERT_LT(newest, passing / 2);
    const double end = start + frames * sizes * 0.016;
    struct Case {
        double after;
        qsizetype kept;  // besides the size at rest
        const char* what;
    } cases[] = {
        {0.5, passing, "the spring's sizes within their second"},
        {kUnusedLayerIdleSeconds + 0.1, newest, "the spring's sizes a second after"},
        {kLayerIdleSeconds - 0.5, newest, "the size at rest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setFrameTime(end + c.after);
        const uint64_t made = layersMade();
        QImage rest = acquireLayer(120, 80);
        EXPECT_EQ(layersMade(), made) << "the size at rest is kept";
        EXPECT_EQ(keptLayerBytes(), c.kept);
        releaseLayer(std::move(rest));
    }
    setFrameTime(end + 3 * kLayerIdleSeconds);
    releaseLayer(acquireLayer(8, 8));
    setFrameTime(before);
}

// A card that opens, its size and colours changing at each frame, fills the kept pictures with what no frame asks for
// again: its stroked borders' and fills' pieces, shadow pieces, blurred pictures and kept drawings. Once the frames
// at rest have gone on for kPictureIdleSeconds without asking for them, they go (the budgets alone would keep them
// over a long run); what the frames at rest ask for stays, and is not drawn anew.
TEST(KeptPictures, WhatNoFrameAskedForInAWhileGoes) {
    using namespace lf::ui::detail;
    auto card = [](int n) {
        const double c = 0.2 + n / 200.0;
        return View(ZStack({
                        View(RoundedRectangle(12).fill(Color::rgb(0.1, 0.12, c))).shadow(Color::rgb(0, 0, c, 0.6), 8),
                        View(RoundedRectangle(12).stroke(Color::rgb(c, 1, 1, 0.4), 1.5)),
                        View(Circle().fill(Color::rgb(1, c, 0.2))).frame(40, 40).blur(6),
                        Canvas([n](GraphicsContext& g, Size) {
                            g.drawKept(0x1d1e0000 + uint64_t(n), {0, 0, 60, 30}, [](GraphicsContext& in) {
                                in.fill(Path::rect({0, 0, 60, 30}), Color::rgb(0.5, 0.2, 0.7, 0.8));
                            });
                        }).frame(60, 30),
                    }))
            .frame(300.0 + n, 90.0 + n / 2.0)
            .padding(24);
    };
    struct Kept {
        const char* name;
        std::function<size_t()> bytes;
    } kept[] = {
        {"stroke pieces", strokePiecesBytes},
        {"fill pieces", fillPiecesBytes},
        {"shadow pieces", [] { return shadowPieceCacheUse().bytes; }},
        {"blurred pictures", [] { return blurredPictureCacheUse().bytes; }},
        {"kept drawings", [] { return keptDrawingCacheUse().bytes; }},
    };
    double now = laterThanAnyClockBefore();
    // Each frame painted whole, twice (a fill is kept from its second painting on).
    auto frame = [&](int n) {
        for (int twice = 0; twice < 2; ++twice) {
            ViewGraph g;
            g.setClock([&now] { return now; });
            g.setRoot(card(n));
            now += 1.0 / 60;
            g.render({500, 200}, 2);
        }
    };
    frame(0);
    std::vector<size_t> rest;
    for (const Kept& k : kept) rest.push_back(k.bytes());
    for (int n = 1; n <= 40; ++n) frame(n);
    std::vector<size_t> opened;
    for (size_t i = 0; i < std::size(kept); ++i) {
        opened.push_back(kept[i].bytes());
        EXPECT_GT(opened[i], rest[i] * 10) << kept[i].name << ": the opening's frames kept nothing";
    }
    // At rest: the first card's frames, within the idle time of one another, for longer than it.
    for (double t = 0; t < kPictureIdleSeconds + 5; t += 1) {
        frame(0);
        now += 1;
    }
    for (size_t i = 0; i < std::size(kept); ++i) {
        SCOPED_TRACE(kept[i].name);
        EXPECT_EQ(kept[i].bytes(), rest[i]);
    }
}

// A window that goes out of sight lets go at once of what only its frames kept (its blurs, layers, kept pictures,
// shape pieces, laid-out text), on both threads that paint, while what another window's frames also asked for stays;
// and the premultiplied copy of a bitmap goes with the bitmap at the next painted frame.
TEST(KeptPictures, AWindowOutOfSightLetsGoOfWhatOnlyItsFramesKept) {
    using namespace lf::ui::detail;
    // What both windows show, and what only the second one does (a card with a shadow, a border, a glow cut by its
    // corners, a blurred disc, a kept drawing, text and a bitmap).
    // (Its words also make the first window's frames use the text caches, which then let go of what earlier tests of
    // this program left in them before the count.)
    auto shared = [] {
        return View(VStack(4, {
            View(RoundedRectangle(10).fill(Color::rgb(0.2, 0.3, 0.4))).shadow(Color::rgb(0, 0, 0, 0.5), 6).frame(80, 40),
            View(Text("Both windows' words")),
        }));
    };
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = bitmap->height = 64;
    bitmap->rgba.assign(64 * 64 * 4, 200);
    std::shared_ptr<const Bitmap> shown = bitmap;
    auto own = [&shown, shared](bool withBitmap) {
        return View(VStack(8, {
            shared(),
            View(ZStack({
                View(RoundedRectangle(14).fill(Color::rgb(0.1, 0.12, 0.5))).shadow(Color::rgb(0, 0, 0.6, 0.6), 9),
                View(RoundedRectangle(14).stroke(Color::rgb(0.5, 1, 1, 0.4), 1.5)),
                View(RadialGradient{Gradient({{Color::rgb(1, 0.6, 0.1, 0.5), 0}, {Color::clear(), 0.7}}),
                                    UnitPoint{0.5, 1.3}, 0, 150})
                    .clipShape(RoundedRectangle(14)),
                View(Circle().fill(Color::rgb(1, 0.5, 0.2))).frame(50, 50).blur(7),
                Canvas([](GraphicsContext& g, Size) {
                    g.drawKept(0x50a4000001, {0, 0, 70, 30},
                               [](GraphicsContext& in) { in.fill(Path::rect({0, 0, 70, 30}), Color::rgb(0.5, 0.2, 0.7)); });
                }).frame(70, 30),
            })).frame(320, 110),
            View(Text("Only the hub's own words, laid out here")),
            withBitmap ? View(Image::bitmap(shown)).frame(32, 32) : View(Color::clear()).frame(32, 32),
        }));
    };
    struct Kept {
        const char* name;
        std::function<size_t()> bytes;
    } kept[] = {
        {"stroke pieces", strokePiecesBytes},
        {"fill pieces", fillPiecesBytes},
        {"gradient fills", gradientFillBytes},
        {"shadow pieces", [] { return shadowPieceCacheUse().bytes; }},
        {"blurred pictures", [] { return blurredPictureCacheUse().bytes; }},
        {"kept drawings", [] { return keptDrawingCacheUse().bytes; }},
        {"text measured here", [] { return textFitCacheUse().bytes; }},
        {"layers on the painting thread",
         [] {
             size_t bytes = 0;
             runOnPaintThread([&] { bytes = size_t(keptLayerBytes()); });
             return bytes;
         }},
        {"laid-out text on the painting thread",
         [] {
             size_t bytes = 0;
             runOnPaintThread([&] { bytes = paintedTextCacheUse().bytes; });
             return bytes;
         }},
        {"bitmap copies", bitmapCopyBytes},
    };
    double now = laterThanAnyClockBefore();
    auto clock = [&now] { return now; };
    ViewGraph island, hub;
    island.setClock(clock);
    hub.setClock(clock);
    island.setRoot(shared());
    hub.setRoot(own(true));
    // Each painted whole, twice (a fill is kept from its second painting on).
    auto paint = [&](ViewGraph& g) {
        for (int twice = 0; twice < 2; ++twice) {
            g.setRepaintsWhole(true);
            g.graph().invalidate();
            now += 1.0 / 60;
            g.draw({400, 260}, 2);
        }
    };
    paint(island);
    std::vector<size_t> rest;
    for (const Kept& k : kept) rest.push_back(k.bytes());
    paint(hub);
    for (size_t i = 0; i + 1 < std::size(kept); ++i)
        EXPECT_GT(kept[i].bytes(), rest[i]) << kept[i].name << ": the hub's frames kept nothing";
    EXPECT_GT(hub.graph().blurCache().bytes(), 0u);
    EXPECT_GT(bitmapCopyBytes(), rest.back());

    // The bitmap is no longer shown and is gone: its copy goes at the next painted frame, of any window.
    hub.setRoot(own(false));
    paint(hub);
    shown.reset();
    bitmap.reset();
    paint(island);
    EXPECT_EQ(bitmapCopyBytes(), rest.back());

    const uint64_t islandMisses = shadowPieceCacheUse().misses + blurredPictureCacheUse().misses;
    const size_t islandBlurs = island.graph().blurCache().bytes();
    hub.releasePictures();
    EXPECT_EQ(hub.graph().blurCache().bytes(), 0u);
    for (size_t i = 0; i < std::size(kept); ++i) {
        SCOPED_TRACE(kept[i].name);
        EXPECT_EQ(kept[i].bytes(), rest[i]);
    }
    // What the other window asked for is still there: its next frames blur nothing anew.
    EXPECT_EQ(island.graph().blurCache().bytes(), islandBlurs);
    paint(island);
    EXPECT_EQ(shadowPieceCacheUse().misses + blurredPictureCacheUse().misses, islandMisses);

    // Shown again, the window paints all of it as before.
    hub.setRoot(own(false));
    ViewGraph fresh;
    fresh.setClock(clock);
    fresh.setRoot(own(false));
    paint(hub);
    paint(fresh);
    EXPECT_EQ(differingBytes(hub.snapshot(), fresh.snapshot()), 0u);
}

// Pictures of a megabyte or more going at rest give the heap's pages back, at most once in an idle time (those that
// go sooner after it at the next chance); frames that let nothing go do not.
TEST(KeptPictures, PicturesGoingAtRestGiveTheHeapsPagesBack) {
    using namespace lf::ui::detail;
    auto card = [](int n) {
        const double c = 0.2 + n / 100.0;
        return View(ZStack({
                        View(RoundedRectangle(12).fill(Color::rgb(0.1, 0.12, c))).shadow(Color::rgb(0, 0, c, 0.6), 8),
                        View(RoundedRectangle(12).stroke(Color::rgb(c, 1, 1, 0.4), 1.5)),
                    }))
            .frame(300.0 + 3 * n, 90.0 + n)
            .padding(24);
    };
    const double start = laterThanAnyClockBefore();
    double now = start;
    auto frame = [&](const View& v) {
        for (int twice = 0; twice < 2; ++twice) {
            ViewGraph g;
            g.setClock([&now] { return now; });
            g.setRoot(v);
            g.render({500, 200}, 2);
        }
    };
    auto kept = [] { return strokePiecesBytes() + shadowPieceCacheUse().bytes; };
    const View rest = View(Color::rgb(0.2, 0.2, 0.2)).frame(40, 40);
    frame(rest);
    const size_t atRest = kept();
    // Two cards opening, 20 s apart.
    for (int n = 1; n <= 30; ++n) frame(card(n));
    const size_t first = kept() - atRest;
    now = start + 20;
    for (int n = 31; n <= 60; ++n) frame(card(n));
    ASSERT_GT(first, kFreedForTrim);
    ASSERT_GT(kept() - first - atRest, kFreedForTrim);
    const unsigned long before = lf::freeMemoryReturns();
    frame(rest);
    EXPECT_EQ(lf::freeMemoryReturns(), before) << "nothing went yet";
    // The first card's pictures go: the pages are given back.
    now = start + kPictureIdleSeconds + 1;
    frame(rest);
    EXPECT_EQ(lf::freeMemoryReturns(), before + 1);
    // The second's go within the idle time of that: not yet, and at the first frame after it.
    now = start + 20 + kPictureIdleSeconds + 1;
    frame(rest);
    EXPECT_EQ(kept(), atRest);
    EXPECT_EQ(lf::freeMemoryReturns(), before + 1);
    now = start + 2 * kPictureIdleSeconds + 2;
    frame(rest);
    EXPECT_EQ(lf::freeMemoryReturns(), before + 2);
    // Nothing more goes: nothing more is given back.
    now += 2 * kPictureIdleSeconds;
    frame(rest);
    EXPECT_EQ(lf::freeMemoryReturns(), before + 2);
}

// What a painting thread keeps for the next frame (these layers, blurs, font engines, text layouts) is its own, so
// every frame is painted on one thread, one at a time, whoever asks and however quickly frames follow each other.
TEST(LayerPool, EveryFrameIsPaintedOnTheSameThreadOneAtATime) {
    std::mutex seenLock;
    std::set<std::thread::id> painters;
    std::atomic<int> painting{0}, mostAtOnce{0};
    auto frame = [&] {
        const int now = ++painting;
        int most = mostAtOnce.load();
        while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
        }
        {
            std::lock_guard lock(seenLock);
            painters.insert(std::this_thread::get_id());
        }
        QImage layer = lf::ui::detail::acquireLayer(64, 64);
        lf::ui::detail::releaseLayer(std::move(layer));
        --painting;
    };
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t)
        askers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) lf::ui::detail::runOnPaintThread(frame);
        });
    for (int i = 0; i < 50; ++i) lf::ui::detail::runOnPaintThread(frame);
    for (std::thread& t : askers) t.join();
    EXPECT_EQ(painters.size(), 1u);
    EXPECT_EQ(mostAtOnce.load(), 1);
}

// Frames whose drawing moves and changes size by a few pixels each time (a bobbing shape under a clip that follows
// it, in the corner of a rounded card that cuts it) reuse the layers of earlier frames once the motion has been
// through its range, where a layer of the exact size of each frame's part would be made anew every frame; and the
// kept picture stays the picture drawn whole.
TEST(LayerPool, FramesThatMoveByAFewPixelsReuseTheLayersOfEarlierFrames) {
    lf::ManualMainLoop loop;
    auto scene = [] {
        View bob = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
            // Two speeds that never line up: no two frames draw the same extent.
            const double dx = 6 * std::sin(t.date * 2.3), dy = 5 * std::sin(t.date * 3.7);
            return Canvas([dx, dy](GraphicsContext& g, Size) {
                GraphicsContext c = g;
                c.clip(Path::ellipse({4 + dx, 6 + dy, 52 - dx, 40 + dy}));
                c.fill(Path::ellipse({10 + dx, 12 + dy, 30 + dx, 24 - dy}), red);
            });
        });
        // Two views under the shape: not a plain fill, so the corner's cut takes a layer.
        return ZStack(Alignment::topLeading(), {View(blue), View(Color::rgb(0, 1, 0)).frame(20, 20), bob.frame(70, 60)})
            .frame(160, 120)
            .clipShape(RoundedRectangle(30))
            .padding(10);
    };
    ViewGraph kept, whole;
    whole.setRepaintsWhole(true);
    for (ViewGraph* g : {&kept, &whole}) {
        g->setClock([&loop] { return loop.clock().monotonic(); });
        g->graph().rebuildOnlyWhenInvalidated = true;
    }
    kept.setRoot(scene());
    uint64_t madeOnceWarm = 0;
    for (int frame = 0; frame < 300; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const uint64_t before = lf::ui::detail::layersMade();
        Bitmap a = kept.render({180, 140}, 2);
        if (frame >= 180) madeOnceWarm += lf::ui::detail::layersMade() - before;
        whole.setRoot(scene());
        Bitmap b = whole.render({180, 140}, 2);
        ASSERT_EQ(a.rgba.size(), b.rgba.size());
        EXPECT_TRUE(a.rgba == b.rgba);
        if (frame >= 2) {
            EXPECT_LT(kept.lastRepaintedArea(), 0.5 * 180 * 140) << "the corner, not the card";
        }
        loop.advance(1.0 / 60);
    }
    EXPECT_LE(madeOnceWarm, 2u) << "layers made anew in the last 120 frames";
}


namespace {
struct Springing : lf::ObservableObject {
    lf::Published<bool> open{false, this};
};

// A clip and a mask whose sizes a spring moves, at a place off whole pixels. What they hold reaches past their frame
// on every side: the clip cuts it to its shape, and the mask (taller than the frame) leaves it to the frame's edge.
struct SpringingLayers {
    Springing* model;
    double scaled = 1;  // under a scale effect
    View body(Context& ctx) const {
        ctx.observe(*model);
        const bool open = model->open.get();
        const double w = open ? 300 : 120, h = open ? 110 : 30;
        const auto shade = [](Color a, Color b) { return LinearGradient{Gradient::colors({a, b}), UnitPoint::topLeading(), UnitPoint::bottomTrailing()}; };
        View clipped = ZStack(Alignment::topLeading(),
                              {View(Rectangle().fill(shade(Color::hex("#1D4ED8"), Color::hex("#F59E0B"))))
                                   .frame(w + 40, h + 40)
                                   .offset(-20, -20),
                               View(Circle().fill(shade(red, Color::hex("#10B981")))).frame(50, 50).offset(w - 30, h - 25)})
                           .frame(w, h, Alignment::topLeading())
                           .clipShape(RoundedRectangle(14));
        View masked = View(Ellipse().fill(shade(blue, Color::hex("#F472B6"))))
                          .frame(90, 80)
                          .offset(w - 50, h - 45)
                          .frame(w, h, Alignment::topLeading())
                          .mask(View(Rectangle().fill(Color::black()))
                                    .frame(w, h + 70)
                                    .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity,
                                                       .alignment = Alignment::topLeading()}));
        return ZStack(Alignment::topLeading(), {clipped, masked.offset(0, 20)})
            .frame(w, h + 20, Alignment::topLeading())
            .animation(Animation::spring(0.5, 0.72), open)
            .scaleEffect(scaled)
            .offset(20.3, 10.6);
    }
};
}  // namespace

// A clip and a mask whose sizes a spring moves (the island's outline and its mascot's mask as it opens and closes)
// take layers of a few sizes, larger than they need, and draw at every frame, at scale 1 and 2, what layers of their
// exact sizes draw, pixel for pixel: nothing of what they hold past their frame shows, nor anything a larger layer
// kept from before held, and the part drawn back lies where the exact layer would. Layers of the exact sizes would be
// made anew at nearly every frame.
TEST(LayerPool, AClipAndMaskASpringMovesTakeLayersOfAFewSizesAndDrawWhatExactOnesDraw) {
    for (double scale : {1.0, 2.0})
        for (double scaled : {1.0, 0.85}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", under a scale effect of " << scaled);
            // Each graph on its own clock, one after the other, so that each has the pool to itself.
            auto run = [&](bool keptSizes, uint64_t& made) {
                lf::ManualMainLoop loop;
                Springing model;
                ViewGraph g;
                g.graph().layersOfKeptSize = keptSizes;
                g.setClock([&loop] { return loop.clock().monotonic(); });
                g.setRoot([&model, scaled] { return View(SpringingLayers{&model, scaled}); });
                std::vector<Bitmap> frames;
                for (int i = 0; i < 3; ++i) g.render({360, 220}, scale);
                made = lf::ui::detail::layersMade();
                for (bool open : {true, false}) {
                    model.open = open;
                    for (int frame = 0; frame < 60; ++frame) {
                        frames.push_back(g.render({360, 220}, scale));
                        loop.advance(1.0 / 60);
                    }
                }
                made = lf::ui::detail::layersMade() - made;
                return frames;
            };
            uint64_t madeKept = 0, madeExact = 0;
            const std::vector<Bitmap> kept = run(true, madeKept);
            const std::vector<Bitmap> exact = run(false, madeExact);
            ASSERT_EQ(kept.size(), exact.size());
            for (size_t i = 0; i < kept.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "frame " << i);
                ASSERT_EQ(differingBytes(kept[i], exact[i]), 0u);
            }
            EXPECT_GT(differingBytes(kept[10], kept[59]), 0u) << "the spring moves";
            // The sizes at rest and a few rounded ones, two layers of each (the mask's picture beside its layer).
            EXPECT_LE(madeKept, 12u);
            EXPECT_GE(madeExact, 60u);
        }
}
