// Blur and shadow: the blurred picture follows a Gaussian of half the radius, and a blurred layer kept from one
// frame to the next is only reused while what lies under the blur is unchanged.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Canvas.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"

using namespace lf::ui;

namespace {

// A white block on the left half of a 200 × 100 frame.
View halfWhite(Color c = Color::white()) {
    return HStack(0, VAlign::center, {Rectangle().fill(c).frame(100, 100), Spacer().frame(100, 100)})
        .frame(200, 100);
}

double gaussianCdf(double x, double sigma) {
    return 0.5 * std::erfc(-x / (sigma * std::sqrt(2.0)));
}

void expectSamePixels(const Bitmap& a, const Bitmap& b) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    size_t differing = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) differing += a.rgba[i] != b.rgba[i];
    EXPECT_EQ(differing, 0u);
}

enum class Outline { roundedRect, capsule, ellipse };

// A shadow effect's layer, as it is drawn for a view of `size` points at `scale`: the margin the effect leaves around
// its view for radius `blur`, the outline filled opaquely and, with `content`, what a card holds (a faint border that
// reaches past the fill, text-like bars over it).
QImage shadowLayer(Outline outline, QSizeF size, double corner, double blur, double scale, bool content = true) {
    const double margin = 3 * blur + 1;
    QImage layer(int(std::ceil((size.width() + 2 * margin) * scale)), int(std::ceil((size.height() + 2 * margin) * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(scale, scale);
    p.translate(margin, margin);
    const QRectF r(QPointF(0, 0), size);
    QPainterPath path;
    if (outline == Outline::ellipse)
        path.addEllipse(r);
    else if (outline == Outline::capsule)
        path.addRoundedRect(r, size.height() / 2, size.height() / 2);
    else
        path.addRoundedRect(r, corner, corner);
    p.fillPath(path, QColor(14, 15, 17));
    if (content) {
        p.strokePath(path, QPen(QColor(255, 120, 80, 36), 1));
        const double h = size.height(), x = h / 2 + 2;
        for (int i = 0; i < 3; ++i)
            p.fillRect(QRectF(x, h * (0.25 + 0.2 * i), size.width() * 0.6 - x - 7 * i, h * 0.12),
                       QColor(232, 233, 236, 120 + 60 * i));
    }
    return layer;
}

// The shadow as the effect made it before any was kept: the layer filled with the colour where it is opaque, blurred.
QImage blurredDirectly(const QImage& layer, double sigma, const QColor& colour) {
    QImage out = layer.copy();
    {
        QPainter sp(&out);
        sp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        sp.fillRect(out.rect(), colour);
    }
    lf::ui::detail::blurImage(out, sigma);
    return out;
}

// The largest difference of any channel of any pixel, in 1/255 steps, and where (-1 when the sizes differ).
struct Difference {
    int most = 0, x = 0, y = 0;
};
Difference largestDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return {-1, 0, 0};
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            for (int shift : {0, 8, 16, 24})
                if (int v = std::abs(int((ra[x] >> shift) & 0xFF) - int((rb[x] >> shift) & 0xFF)); v > d.most)
                    d = {v, x, y};
    }
    return d;
}

}  // namespace

// A shadow made from kept pieces is the shadow blurred directly, to the level, over outlines, corner radii, blurs,
// sizes and scales; a rounded card of another size finds its pieces kept (blurred once per outline, blur and colour),
// and an outline without a straight middle still comes out right.
TEST(Blur, KeptShadowPiecesMakeTheDirectlyBlurredShadow) {
    struct Case {
        Outline outline;
        double corner, blur, scale;
        QSizeF size, other;  // a second size with the same outline, blur and colour
        bool reused;         // its pieces are the first size's
    } cases[] = {
        {Outline::roundedRect, 24, 10, 2, {240, 160}, {420, 260}, true},
        {Outline::roundedRect, 24, 16, 2, {240, 160}, {300, 300}, true},
        {Outline::roundedRect, 12, 4, 1, {130, 60}, {200, 90}, true},
        {Outline::roundedRect, 6, 2, 2, {80, 40}, {81.5, 40.5}, true},
        {Outline::roundedRect, 0, 8, 1, {120, 90}, {150, 90}, true},
        {Outline::roundedRect, 9, 10, 1.5, {200, 120}, {260, 150}, true},
        {Outline::capsule, 0, 10, 2, {130, 28}, {190, 28}, true},
        {Outline::capsule, 0, 4, 1, {60, 14}, {90, 14}, true},
        // A blur wider than the straight middle: nothing to cut, each size blurred as it is.
        {Outline::roundedRect, 8, 30, 2, {40, 30}, {44, 30}, false},
        {Outline::ellipse, 0, 10, 2, {120, 80}, {130, 80}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string what = "case " + std::to_string(n) + ": corner " + std::to_string(c.corner) + " blur " +
                                 std::to_string(c.blur) + " scale " + std::to_string(c.scale);
        SCOPED_TRACE(what);
        // A colour of its own for each case, so no case finds another's pieces.
        const QColor colour(20 + 20 * n, 200 - 10 * n, 90, 90 + 10 * n);
        ++n;
        const double sigma = lf::ui::detail::sigmaForRadius(c.blur) * c.scale;
        const QImage first = shadowLayer(c.outline, c.size, c.corner, c.blur, c.scale);
        const Difference d = largestDifference(lf::ui::detail::shadowOf(first, sigma, colour),
                                               blurredDirectly(first, sigma, colour));
        EXPECT_EQ(d.most, 0) << "at " << d.x << "," << d.y;

        const auto before = lf::ui::detail::shadowPieceCacheUse();
        const QImage second = shadowLayer(c.outline, c.other, c.corner, c.blur, c.scale);
        const Difference d2 = largestDifference(lf::ui::detail::shadowOf(second, sigma, colour),
                                                blurredDirectly(second, sigma, colour));
        EXPECT_EQ(d2.most, 0) << "at " << d2.x << "," << d2.y;
        const auto after = lf::ui::detail::shadowPieceCacheUse();
        EXPECT_EQ(after.misses == before.misses, c.reused);
        EXPECT_EQ(after.hits > before.hits, c.reused);
    }
}

// Many large pictures, none like another: the kept shadow pieces and blurred pictures stay within their budgets of
// bytes, and a picture whose blur had to go is blurred right again.
TEST(Blur, KeptBlursStayWithinTheirBudgets) {
    namespace d = lf::ui::detail;
    const QColor colour(0, 0, 0, 110);
    const double sigma = d::sigmaForRadius(10) * 2;
    struct Kind {
        const char* name;
        std::function<QImage(const QImage&)> kept, direct;
        std::function<d::CacheUse()> use;
    } kinds[] = {
        {"shadow", [&](const QImage& l) { return d::shadowOf(l, sigma, colour); },
         [&](const QImage& l) { return blurredDirectly(l, sigma, colour); }, d::shadowPieceCacheUse},
        {"blur", [&](const QImage& l) { return d::blurredOf(l, sigma); },
         [&](const QImage& l) {
             QImage out = l.copy();
             d::blurImage(out, sigma);
             return out;
         },
         d::blurredPictureCacheUse},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // Ellipses have no straight middle to cut short.
        const QImage firstLayer = shadowLayer(Outline::ellipse, {300, 200}, 0, 10, 2, false);
        const QImage first = k.kept(firstLayer);
        size_t made = 0;
        for (int i = 1; i <= 24; ++i) {
            k.kept(shadowLayer(Outline::ellipse, {300.0 + i, 200.0 + i}, 0, 10, 2, false));
            made += size_t(firstLayer.sizeInBytes());
            const d::CacheUse use = k.use();
            ASSERT_LE(use.bytes, use.budget) << i;
        }
        ASSERT_GT(made, k.use().budget);  // more than fits, so some went
        const d::CacheUse before = k.use();
        const QImage again = k.kept(firstLayer);
        EXPECT_EQ(k.use().misses, before.misses + 1);  // the oldest went first
        EXPECT_EQ(largestDifference(again, first).most, 0);
        EXPECT_EQ(largestDifference(again, k.direct(firstLayer)).most, 0);
    }
}

// A glow whose colour goes back and forth (an agent's state) is blurred once for each colour, and each frame shows
// what a fresh graph draws.
TEST(Blur, AGlowGoingBackAndForthIsBlurredOncePerColour) {
    auto working = std::make_shared<bool>(true);
    auto glow = [](bool w) {
        const Color c = w ? Color::hex("#3B9EFF") : Color::hex("#F5A524");
        return View(Circle().fill(RadialGradient{Gradient({{c, 0}, {c.opacity(0), 0.62}}), UnitPoint::center(), 0, 70}))
            .frame(128, 128)
            .blur(6)
            .frame(200, 200);
    };
    ViewGraph g;
    // A blurred disc keeps its picture by its gradient, any other blurred view by its layer's pixels.
    auto blurred = [] {
        return lf::ui::detail::blurredPictureCacheUse().misses + lf::ui::detail::blurredDiscCacheUse().misses;
    };
    const auto before = blurred();
    for (int i = 0; i < 6; ++i) {
        *working = i % 2 == 0;
        g.setRoot([glow, working] { return glow(*working); });
        const Bitmap shown = g.render({200, 200}, 2);
        const Bitmap fresh = renderToImage(glow(*working), {200, 200}, 2);
        expectSamePixels(shown, fresh);
    }
    // Two colours in the kept graph (and the fresh graphs find them too).
    EXPECT_EQ(blurred(), before + 2);
}

// A tree built anew (as at each agent step) around a blurred glow and a shadowed card: where they lie and draw as
// they did, their kept blurs are shown and what is under them is not drawn again; a glow or card that changed colour
// or size is drawn again. A glow moved by a view around it shows the same picture elsewhere. Every frame shows what a
// fresh graph draws.
TEST(Blur, ATreeBuiltAnewKeepsTheBlursOfWhatDrawsAsBefore) {
    struct Scene {
        std::string label = "step 1";
        uint64_t colour = 0;
        double size = 90, x = 0;
    };
    struct Case {
        const char* name;
        void (*change)(Scene&);
        bool drawnAgain;
    } cases[] = {
        {"a text beside them changes", [](Scene& s) { s.label = "step 2"; }, false},
        {"nothing changes", [](Scene&) {}, false},
        {"they move", [](Scene& s) { s.x = 13.25; }, false},
        {"the glow and the card change colour", [](Scene& s) { s.colour = 1; }, true},
        {"they grow", [](Scene& s) { s.size = 96; }, true},
    };
    auto draws = std::make_shared<int>(0);
    auto view = [draws](const Scene& s) {
        const Color c = s.colour ? Color::hex("#F5A524") : Color::hex("#3B9EFF");
        auto glow = Canvas(s.colour, [draws, c](GraphicsContext& g, Size z) {
            ++*draws;
            g.fill(Path::ellipse({0, 0, z.width, z.height}),
                   RadialGradient{Gradient({{c, 0}, {c.opacity(0), 0.7}}), UnitPoint::center(), 0, z.width / 2});
        });
        auto card = Canvas(s.colour + 10, [draws, c](GraphicsContext& g, Size z) {
                        ++*draws;
                        g.fill(Path::roundedRect({0, 0, z.width, z.height}, 12), c.opacity(0.8));
                    }).shadow(Color::rgb(0, 0, 0, 0.5), 10, 0, 3);
        return ZStack(Alignment::topLeading(),
                      {View(glow).frame(s.size, s.size).blur(8).offset(s.x, 0).padding(20),
                       View(card).frame(s.size * 1.5, s.size / 2).offset(s.x, 0).padding(Edges::top, 150).padding(Edges::leading, 20),
                       Text::verbatim(s.label).font(Font::system(13)).padding(Edges::leading, 180)})
            .frame(320, 240);
    };
    for (const Case& c : cases)
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            Scene scene;
            ViewGraph g;
            g.setRoot(view(scene));
            g.render({320, 240}, scale);
            const int before = *draws;
            c.change(scene);
            g.setRoot(view(scene));  // the tree built anew
            const Bitmap shown = g.render({320, 240}, scale);
            EXPECT_EQ(*draws - before, c.drawnAgain ? 2 : 0);
            expectSamePixels(shown, renderToImage(view(scene), {320, 240}, scale));
        }
}

// In a view, one card shadow is blurred once: a second card of another size at another place, and the next frames,
// reuse its pieces.
TEST(Blur, CardShadowsOfOneOutlineAreBlurredOnce) {
    auto card = [](double w, double h) {
        return RoundedRectangle(18).fill(Color::rgb(0.1, 0.1, 0.12)).frame(w, h).shadow(Color::rgb(0.2, 0.1, 0.7, 0.45), 12, 0, 4);
    };
    auto width = std::make_shared<double>(260);
    ViewGraph g;
    g.setRoot([card, width] {
        return VStack(40, HAlign::leading, {card(*width, 120).padding(Edges::leading, 30), card(*width + 90, 150)})
            .padding(50)
            .frame(600, 500);
    });
    const auto before = lf::ui::detail::shadowPieceCacheUse();
    Bitmap shown = g.render({600, 500}, 2);
    EXPECT_EQ(lf::ui::detail::shadowPieceCacheUse().misses, before.misses + 1);
    *width = 300;
    g.setRoot([card, width] {
        return VStack(40, HAlign::leading, {card(*width, 120).padding(Edges::leading, 30), card(*width + 90, 150)})
            .padding(50)
            .frame(600, 500);
    });
    shown = g.render({600, 500}, 2);
    EXPECT_EQ(lf::ui::detail::shadowPieceCacheUse().misses, before.misses + 1);
    // The shadow is there: below the first card's bottom edge, tinted.
    EXPECT_GT(shown.at(200, 50 + 120 + 5).alpha, 0.1);
}

// Across a straight edge the coverage follows the Gaussian's distribution with sigma = radius / 2, at any scale;
// far from the edge the block stays opaque and the empty side stays clear.
TEST(Blur, EdgeFollowsTheGaussianOfHalfTheRadius) {
    struct Case {
        double radius, scale;
    } cases[] = {{12, 1}, {12, 2}, {4, 2}, {30, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("radius " + std::to_string(c.radius) + " scale " + std::to_string(c.scale));
        Bitmap b = renderToImage(halfWhite().blur(c.radius), {200, 100}, c.scale);
        const double sigma = c.radius / 2;
        for (double d = -2 * sigma; d <= 2 * sigma; d += sigma / 2) {
            const double x = 100 + d;
            EXPECT_NEAR(b.at(x + 0.5 / c.scale, 50).alpha, 1 - gaussianCdf(d + 0.5 / c.scale, sigma), 0.035) << d;
        }
        if (100 - 4 * sigma > 0) {
            EXPECT_NEAR(b.at(100 - 4 * sigma, 50).alpha, 1, 0.01);
        }
        EXPECT_NEAR(b.at(std::min(199.0, 100 + 4 * sigma), 50).alpha, 0, 0.01);
        // Premultiplied white stays white where it is seen at all.
        EXPECT_NEAR(b.at(100, 50).red, 1, 0.02);
    }
}

// A view whose blurred content changes between frames shows the new content, exactly as a fresh graph draws it;
// an unchanged frame draws the same pixels again. Both for blur and for shadow.
TEST(Blur, KeptLayerFollowsItsContent) {
    auto colour = std::make_shared<Color>(Color::rgb(1, 0, 0));
    using Make = View (*)(Color);
    const std::pair<const char*, Make> kinds[] = {
        {"blur", [](Color c) { return halfWhite(c).blur(10); }},
        {"shadow", [](Color c) { return halfWhite(c).frame(120, 100).shadow(c.opacity(0.7), 8, 4, 6); }},
    };
    for (const auto& kind : kinds) {
        const Make make = kind.second;  // a plain variable: lambdas below capture it
        SCOPED_TRACE(kind.first);
        *colour = Color::rgb(1, 0, 0);
        ViewGraph g;
        g.setRoot([colour, make] { return make(*colour); });
        Bitmap first = g.render({200, 100}, 2);
        g.setRoot([colour, make] { return make(*colour); });
        expectSamePixels(g.render({200, 100}, 2), first);

        *colour = Color::rgb(0, 0, 1);
        g.setRoot([colour, make] { return make(*colour); });
        Bitmap changed = g.render({200, 100}, 2);
        expectSamePixels(changed, renderToImage(make(*colour), {200, 100}, 2));
        EXPECT_GT(changed.at(100, 50).blue, 0.9);
        EXPECT_LT(changed.at(100, 50).red, 0.1);
    }
}

// A brightened or desaturated view keeps the glow of a shadow inside it whole: the glow is not cut at the view's
// frame, and it is where it would be without the colour change.
TEST(Blur, AColourChangeAroundAShadowKeepsItsGlowWhole) {
    auto pill = [] {
        return View(Capsule().fill(Color::rgb(0.1, 0.1, 0.12))).frame(140, 28).shadow(Color::rgb(1, 0.2, 0.3, 0.6), 10, 0, 2);
    };
    using Wrap = View (*)(View);
    const std::pair<const char*, Wrap> changes[] = {
        {"brightness", [](View v) { return v.brightness(0.06); }},
        {"saturation", [](View v) { return v.saturation(0.5); }},
    };
    auto placed = [](View v) { return ZStack({v}).frame(300, 120); };
    const Bitmap plain = renderToImage(placed(pill()), {300, 120}, 2);
    for (const auto& [name, wrap] : changes) {
        SCOPED_TRACE(name);
        const Bitmap changed = renderToImage(placed(wrap(pill())), {300, 120}, 2);
        // Left of the pill, above it, and past its rounded end's corner: outside its frame, inside its glow.
        for (const Point at : {Point{150 - 70 - 3, 60}, Point{150, 60 - 14 - 2}, Point{150 + 70 + 1, 60 + 14 + 2}}) {
            EXPECT_GT(plain.at(at.x, at.y).alpha, 0.03) << at.x << "," << at.y;
            EXPECT_NEAR(changed.at(at.x, at.y).alpha, plain.at(at.x, at.y).alpha, 2.0 / 255) << at.x << "," << at.y;
        }
    }
}

// The mascot's glow while a card opens or closes: a disc filled with a gradient that fades out inside it, blurred,
// its frame moving and resizing from one frame to the next while its gradient already has the new size, at scale 1
// and 2, bright and faint. Drawn from pictures kept for its gradient, each frame shows what blurring it in a layer of
// that frame shows, within two levels where the disc's centre falls between pixels a little apart; the same opening
// again blurs nothing. A circle that cuts its gradient short (its frame smaller than what the gradient shows) draws
// exactly the same.
TEST(Blur, AMovingResizingGlowDrawsFromKeptPicturesAsBlurredInALayer) {
    namespace d = lf::ui::detail;
    auto glow = [](Color c, double frame, double gradient, double x, double y, double opacity) {
        return ZStack(Alignment::topLeading(),
                      {View(Rectangle().fill(Color::hex("#0E0F11"))),
                       View(Circle().fill(RadialGradient{Gradient({{c, 0}, {c.opacity(0), 0.62}}), UnitPoint::center(),
                                                         0, gradient}))
                           .frame(frame, frame)
                           .blur(6)
                           .opacity(opacity)
                           .position(x, y)})
            .frame(240, 200);
    };
    struct Transition {
        const char* name;
        Color colour;
        double from, to;  // the mascot's diameter
        double opacity;
        bool cut;
    } transitions[] = {
        {"opening", Color::hex("#F5A526"), 58, 56, 0.65, false},
        {"closing", Color::hex("#3B9EFE"), 56, 58, 0.65, false},
        {"faint", Color::hex("#FFFFFE"), 62, 58, 0.15, false},
        {"cut by its circle", Color::hex("#34D398"), 30, 58, 0.65, true},
    };
    for (double scale : {1.0, 2.0})
        for (const Transition& t : transitions)
            for (int pass = 0; pass < 2; ++pass) {
                const d::CacheUse before = d::blurredDiscCacheUse();
                int frames = 0;
                // The first frame's corner falls halfway between two pixels.
                for (double f : {0.0, 0.13, 0.41, 0.77, 0.93, 1.0}) {
                    SCOPED_TRACE(std::string(t.name) + " at " + std::to_string(scale) + ", frame " + std::to_string(f));
                    const double dia = t.from + (t.to - t.from) * f;
                    const double frame = t.cut ? dia : 2.2 * dia;
                    const View v = glow(t.colour, frame, 1.1 * t.to, 120.3 - 6.17 * f, 96.6 + 9.45 * f, t.opacity);
                    d::setBlurredDiscsKept(false);
                    const QImage layered = d::toQImage(renderToImage(v, {240, 200}, scale));
                    d::setBlurredDiscsKept(true);
                    const QImage kept = d::toQImage(renderToImage(v, {240, 200}, scale));
                    const Difference most = largestDifference(kept, layered);
                    EXPECT_LE(most.most, t.cut ? 0 : 2) << "at " << most.x << "," << most.y;
                    ++frames;
                }
                const d::CacheUse after = d::blurredDiscCacheUse();
                EXPECT_EQ(after.hits + after.misses - before.hits - before.misses, uint64_t(frames));
                if (pass == 1) EXPECT_EQ(after.misses, before.misses);
            }
}

namespace {
// The blur as three box passes along the rows and three down the columns over the whole picture, each average
// rounded as sum / width rounded half up: what blurImage must give, however it gets there.
QImage boxBlurredPlainly(const QImage& in, int r) {
    QImage img = in.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = img.width(), h = img.height(), box = 2 * r + 1;
    std::vector<uint32_t> a(size_t(w) * size_t(h)), b(a.size());
    for (int y = 0; y < h; ++y) std::memcpy(&a[size_t(y) * size_t(w)], img.constScanLine(y), size_t(w) * 4);
    auto pass = [&](bool rows) {
        for (int line = 0; line < (rows ? h : w); ++line)
            for (int i = 0; i < (rows ? w : h); ++i) {
                uint32_t out = 0;
                for (int shift : {0, 8, 16, 24}) {
                    uint32_t sum = 0;
                    for (int j = std::max(0, i - r); j <= std::min((rows ? w : h) - 1, i + r); ++j)
                        sum += (a[rows ? size_t(line) * size_t(w) + size_t(j) : size_t(j) * size_t(w) + size_t(line)] >> shift) & 0xFF;
                    out |= std::min(255u, (2 * sum + uint32_t(box)) / (2 * uint32_t(box))) << shift;
                }
                b[rows ? size_t(line) * size_t(w) + size_t(i) : size_t(i) * size_t(w) + size_t(line)] = out;
            }
        std::swap(a, b);
    };
    for (int p = 0; p < 3; ++p) pass(true);
    for (int p = 0; p < 3; ++p) pass(false);
    for (int y = 0; y < h; ++y) std::memcpy(img.scanLine(y), &a[size_t(y) * size_t(w)], size_t(w) * 4);
    return img;
}

// Premultiplied noise: every channel at most the pixel's alpha.
QImage noise(int w, int h, uint32_t seed, bool sparse) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    uint32_t s = seed;
    auto next = [&s] { return s = s * 1664525u + 1013904223u, s >> 24; };
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const uint32_t alpha = sparse && next() < 250 ? 0 : next();
            row[x] = qRgba(int(next() * alpha / 255), int(next() * alpha / 255), int(next() * alpha / 255), int(alpha));
        }
    }
    return img;
}
}  // namespace

// The blur skips what stays transparent and sums the channels side by side; each picture comes out exactly as the
// plain box passes make it: a glow's disc, noise over the whole picture, a few dots at its edges and corners (what the
// blur reaches from them ends at the picture's edge), a picture narrower than the box, boxes of every width up to
// the widest summed side by side and past it, white to the last level, and nothing.
TEST(Blur, TheBlurIsTheBoxPassesOverThePicture) {
    namespace d = lf::ui::detail;
    QRadialGradient glow(QPointF(0, 0), 38 * 2);
    glow.setColorAt(0, QColor(59, 158, 255));
    glow.setColorAt(0.62, QColor(59, 158, 255, 0));
    auto disc = [&](int size, QPointF offset) {
        QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.translate(size / 2.0 + offset.x(), size / 2.0 + offset.y());
        p.fillRect(QRectF(-size, -size, 2 * size, 2 * size), QBrush(glow));
        return img;
    };
    auto dots = [](int w, int h, std::vector<QPoint> at, QRgb colour) {
        QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        for (const QPoint& p : at) img.setPixel(p, colour);
        return img;
    };
    QImage white(90, 70, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    struct Case {
        std::string name;
        QImage picture;
        std::vector<double> sigmas;
    } cases[] = {
        {"a glow's disc", disc(196, {0.5, 0.5}), {6, 3}},
        {"a glow's disc off the middle", disc(104, {0.75, 0.25}), {3}},
        {"noise", noise(61, 47, 7, false), {0.6, 1.7, 4, 9}},
        {"sparse noise", noise(80, 33, 11, true), {2.5, 12}},
        {"dots at the edges", dots(70, 50, {{0, 0}, {69, 49}, {35, 0}, {0, 30}, {69, 12}}, qRgba(200, 10, 90, 255)), {3, 8, 30}},
        {"a dot of colour and no alpha", dots(40, 40, {{20, 3}}, 0x00FF2040u), {2}},
        {"narrower than the box", noise(3, 40, 5, false), {10}},
        {"white", white, {5, 40}},
        {"nothing", dots(30, 30, {}, 0), {4}},
    };
    for (const Case& c : cases)
        for (double sigma : c.sigmas) {
            SCOPED_TRACE(c.name + " at sigma " + std::to_string(sigma));
            QImage blurred = c.picture.copy();
            d::blurImage(blurred, sigma);
            const int r = std::max(1, int(std::floor((std::sqrt(12.0 * sigma * sigma / 3 + 1) - 1) / 2)));
            const Difference diff = largestDifference(blurred, boxBlurredPlainly(c.picture, r));
            EXPECT_EQ(diff.most, 0) << "at " << diff.x << "," << diff.y;
        }
    // Every box radius up to the widest summed side by side (80) and past it, over noise with transparent rows.
    for (int r = 1; r <= 84; ++r) {
        SCOPED_TRACE("radius " + std::to_string(r));
        // The sigma whose boxes have this radius (the middle of its range).
        const double sigma = std::sqrt((std::pow(2 * r + 2, 2) - 1) * 3 / 12) - 0.01;
        QImage picture = noise(r < 40 ? 50 : 180, 9, uint32_t(r), r % 2 == 0);
        QImage blurred = picture.copy();
        d::blurImage(blurred, sigma);
        const Difference diff = largestDifference(blurred, boxBlurredPlainly(picture, r));
        ASSERT_EQ(diff.most, 0) << "at " << diff.x << "," << diff.y;
    }
}
