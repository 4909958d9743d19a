#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>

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

// Paint threads come and go (the pool retires idle ones); symbols and text drawn before and after stay whole.
TEST(Symbols, DrawnAgainAfterThePaintThreadsRetired) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int expiry = pool->expiryTimeout();
    pool->setExpiryTimeout(5);
    auto picture = [] {
        return renderToImage(HStack(4, {Image::systemName("xmark"), Image::systemName("checkmark"),
                                        Text::verbatim("cd /tmp/x\nrm -rf build")})
                                 .font(Font::system(20))
                                 .foregroundColor(Color::white()),
                             {220, 60}, 2);
    };
    const Bitmap first = picture();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Idle threads expire; waiting for the pool also ends and joins them.
        QThread::msleep(20);
        ASSERT_TRUE(pool->waitForDone(5000));
        const Bitmap again = picture();
        ASSERT_EQ(again.rgba.size(), first.rgba.size());
        EXPECT_TRUE(again.rgba == first.rgba);
    }
    pool->setExpiryTimeout(expiry);
}
