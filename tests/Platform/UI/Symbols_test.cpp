#include <gtest/gtest.h>

#include "Platform/UI/Render.h"
#include "Platform/UI/View.h"

using namespace lf::ui;

namespace {

// Rows of ink across a 40-point glyph: a bar with a dot has a gap, a cross does not.
std::vector<bool> inkedRows(const std::string& symbol) {
    Bitmap b =
        renderToImage(Image::systemName(symbol).font(Font::system(40)).foregroundColor(Color::white()), {48, 48}, 1);
    std::vector<bool> rows;
    for (int y = 0; y < b.height; ++y) {
        bool ink = false;
        for (int x = 0; x < b.width && !ink; ++x) ink = b.pixel(x, y).alpha > 0.5;
        rows.push_back(ink);
    }
    return rows;
}

}  // namespace

TEST(Symbols, ExclamationMarkIsABarAndADot) {
    ASSERT_TRUE(hasSymbol("exclamationmark"));
    auto rows = inkedRows("exclamationmark");
    // Ink, then a gap, then ink again (the dot), top to bottom.
    int runs = 0;
    for (size_t y = 0; y < rows.size(); ++y)
        if (rows[y] && (y == 0 || !rows[y - 1])) ++runs;
    EXPECT_EQ(runs, 2);
    auto cross = inkedRows("xmark");
    int crossRuns = 0;
    for (size_t y = 0; y < cross.size(); ++y)
        if (cross[y] && (y == 0 || !cross[y - 1])) ++crossRuns;
    EXPECT_EQ(crossRuns, 1);
}
