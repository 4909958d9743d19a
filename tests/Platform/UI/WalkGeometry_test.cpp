// The walks map each view's rectangles to the root and back by hand where its transform only moves or scales, and
// unite its bounds into its parent's by hand: to the very numbers Qt's mapRect, map, inverted().mapRect and
// QRectF::operator| give (damage, culling and kept input targets compare them with ones Qt made), bit for bit, and
// through Qt itself for any other transform.
#include <gtest/gtest.h>

#include <QRectF>
#include <QTransform>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Platform/UI/detail/Core.h"

using lf::ui::detail::RootMap;
using lf::ui::detail::intersected;
using lf::ui::detail::united;

namespace {

// Comparing bits is stricter than == in one way and looser in another: 0.0 and -0.0 count as
// different, while a NaN equals another NaN with the same bits. The NaN rectangles further down
// need the second, since with == they would fail even when both sides agree.
bool sameBits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

::testing::AssertionResult sameRect(const QRectF& a, const QRectF& b) {
    // Checks the four numbers one by one because QRectF's own == is fuzzy and would let a last-bit
    // difference pass.
    if (sameBits(a.x(), b.x()) && sameBits(a.y(), b.y()) && sameBits(a.width(), b.width()) &&
        sameBits(a.height(), b.height()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x() << ", " << a.y() << ", " << a.width() << ", " << a.height()
                                         << ") against Qt's (" << b.x() << ", " << b.y() << ", " << b.width() << ", "
                                         << b.height() << ")";
}

// Qt's answer is computed beside each result, so no expected numbers are written down. For the
// mirror, x becomes -1.5x - 3 and y becomes 0.75y + 40: (-4, -4, 48, 32) turns into (-69, 37, 72,
// 24), its left edge coming from the old right one and its width staying positive.
TEST(RootMap, MapsRectanglesAndPointsAsQtDoesForEveryKindOfTransform) {
    const struct {
        std::string name;
        QTransform t;
    } cases[] = {
        {"identity", QTransform()},
        {"a move", QTransform::fromTranslate(12.25, -7.125)},
        {"a move by a third", QTransform::fromTranslate(1.0 / 3, 2.0 / 3)},
        {"a move back to zero", QTransform::fromTranslate(0.1, 0.2) * QTransform::fromTranslate(-0.1, -0.2)},
        {"none by a hair", QTransform::fromTranslate(1e-13, -1e-13)},
        {"negative zero", QTransform::fromTranslate(-0.0, -0.0)},
        {"a scale with a move", QTransform::fromScale(2, 2) * QTransform::fromTranslate(5.5, 3.3)},
        {"a mirror", QTransform::fromScale(-1.5, 0.75) * QTransform::fromTranslate(-3, 40)},
        {"upside down", QTransform::fromScale(1, -2)},
        {"a scale to nothing", QTransform::fromScale(0, 1)},
        {"a scale by a hair", QTransform::fromScale(1e-13, 2)},
        {"a turn", QTransform().rotate(30).translate(4, 5)},
        {"a shear", QTransform(1, 0.25, 0, 1, 7, 8)},
        {"a perspective", QTransform(1, 0, 0.001, 0, 1, 0.002, 0, 0, 1)},
    };
    // The seed makes runs of one build repeat, but distributions and argument order may differ
    // between toolchains, so no check may rely on particular rectangles.
    std::mt19937 random(7);
    // Extents reach below zero so that rectangles with negative width or height are mapped too.
    std::uniform_real_distribution<double> coordinate(-500, 500), extent(-20, 300);
    std::vector<QRectF> rects{QRectF(), QRectF(-4, -4, 48, 32), QRectF(0.1, 0.2, 0.3, 0.4), QRectF(-0.0, -0.0, 0, 0)};
    for (int i = 0; i < 200; ++i)
        rects.emplace_back(coordinate(random), coordinate(random), extent(random), extent(random));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RootMap m(c.t);
        for (const QRectF& r : rects) {
            EXPECT_TRUE(sameRect(m.map(r), c.t.mapRect(r)));
            // For a transform without an inverse, such as the scale to nothing, Qt's inverted()
            // returns the identity, and back() has to follow that as well.
            EXPECT_TRUE(sameRect(m.back(r), c.t.inverted().mapRect(r)));
        }
        const QPointF o = m.origin(), q = c.t.map(QPointF());
        EXPECT_TRUE(sameBits(o.x(), q.x()) && sameBits(o.y(), q.y())) << o.x() << ", " << o.y();
        bool invertible = false;
        (void)c.t.inverted(&invertible);
        EXPECT_EQ(m.invertible(), invertible);
    }
}

// A rectangle with both extents zero is null and adds nothing to a union, but one with a single
// zero extent does: (5, 5, 0, 0) with (1, 2, 3, 4) gives (1, 2, 3, 4), while (3, 4, 0, 10) with it
// gives (1, 2, 3, 12).
TEST(RootMap, UnitesAndIntersectsRectanglesAsQtDoes) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> coordinate(-50, 50), extent(-30, 30);
    std::vector<QRectF> rects{QRectF(),
                              QRectF(0, 0, 0, 0),
                              QRectF(5, 5, 0, 0),
                              QRectF(3, 4, 0, 10),
                              QRectF(3, 4, 10, 0),
                              QRectF(-0.0, -0.0, -0.0, 0),
                              QRectF(1, 2, -3, -4),
                              QRectF(1, 2, 3, 4),
                              QRectF(1, 2, 3, 4).adjusted(0.5, 0.5, 0.5, 0.5)};
    for (int i = 0; i < 60; ++i) rects.emplace_back(coordinate(random), coordinate(random), extent(random), extent(random));
    // Edges that meet, on whole and half points.
    for (int i = 0; i < 40; ++i)
        rects.emplace_back(int(coordinate(random)) / 2.0, int(coordinate(random)) / 2.0, int(extent(random)) / 2.0,
                           int(extent(random)) / 2.0);
    // Comparisons with NaN are false, so the result depends on which way round each minimum and
    // maximum is tested. One NaN per field pins that order.
    const double nan = std::nan("");
    for (const QRectF& r : {QRectF(nan, 1, 2, 3), QRectF(1, nan, 2, 3), QRectF(1, 2, nan, 3), QRectF(1, 2, 3, nan)})
        rects.push_back(r);
    int overlapping = 0;
    // Pairs run in both orders, and each rectangle also meets itself, because null, NaN and signed
    // zero operands can make the order matter.
    for (const QRectF& a : rects)
        for (const QRectF& b : rects) {
            EXPECT_TRUE(sameRect(united(a, b), a | b));
            EXPECT_TRUE(sameRect(intersected(a, b), a & b));
            overlapping += !(a & b).isEmpty();
        }
    // Guards the intersection check against passing on mostly empty results: of 113 * 113 = 12769
    // pairs, more than 400 must really overlap by Qt's own count.
    EXPECT_GT(overlapping, 400);
}

}  // namespace
