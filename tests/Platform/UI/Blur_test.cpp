// Blur and shadow: the blurred picture follows a Gaussian of half the radius, and a blurred layer kept from one
// frame to the next is only reused while what lies under the blur is unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Platform/UI/Render.h"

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

}  // namespace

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
