// Images from encoded bytes and files: the formats the app shows, what undecodable bytes do, and the cache.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <fstream>

#include "Platform/UI/Render.h"
#include "Platform/UI/View.h"
#include "support/TempHome.h"

using namespace lf::ui;

namespace {

// A 6 x 4 picture: left half red, right half blue, encoded in `format`.
std::string encoded(const char* format) {
    QImage img(6, 4, QImage::Format_RGB32);
    img.fill(QColor(0, 0, 255));
    QPainter(&img).fillRect(0, 0, 3, 4, QColor(255, 0, 0));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buffer, format, 100)) << format;
    return out.toStdString();
}

void expectRedAndBlue(const Bitmap& b, double tol, const std::string& what) {
    ASSERT_EQ(b.width, 6) << what;
    ASSERT_EQ(b.height, 4) << what;
    Color left = b.pixel(0, 1), right = b.pixel(5, 2);
    EXPECT_NEAR(left.red, 1, tol) << what;
    EXPECT_NEAR(left.blue, 0, tol) << what;
    EXPECT_NEAR(right.red, 0, tol) << what;
    EXPECT_NEAR(right.blue, 1, tol) << what;
}

}  // namespace

TEST(ImageDecode, PngJpegAndWebpFromMemory) {
    struct Case {
        const char* format;
        double tol;
    };
    for (const Case& k : std::vector<Case>{{"PNG", 0.01}, {"JPEG", 0.2}, {"WEBP", 0.2}}) {
        SCOPED_TRACE(k.format);
        auto b = Image::decode(encoded(k.format));
        ASSERT_NE(b, nullptr);
        expectRedAndBlue(*b, k.tol, k.format);
        // Drawn as a view at its natural size, then stretched.
        Bitmap shown = renderToImage(Image::fromData(encoded(k.format)), {6, 4}, 1);
        expectRedAndBlue(shown, k.tol, std::string(k.format) + " drawn");
        Bitmap stretched = renderToImage(Image::fromData(encoded(k.format)).resizable().frame(60, 40), {60, 40}, 1);
        EXPECT_NEAR(stretched.pixel(10, 20).red, 1, k.tol);
        EXPECT_NEAR(stretched.pixel(50, 20).blue, 1, k.tol);
    }
}

TEST(ImageDecode, AnAnimatedGifShowsItsFirstFrame) {
    // Two frames by hand (Qt writes no GIFs): 2 x 1 pixels, red then green, global palette of four colours.
    const unsigned char gif[] = {
        'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0xF1, 0, 0,                    // screen, global table of 4
        0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0,                             // red, green, blue, black
        0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,  // loop
        0x21, 0xF9, 4, 0, 10, 0, 0, 0,                                           // 0.1 s
        0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x04, 0x0A, 0,                    // frame 1: index 0 (red)
        0x21, 0xF9, 4, 0, 10, 0, 0, 0,                                           //
        0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x4C, 0x0A, 0,                    // frame 2: index 1 (green)
        0x3B};
    auto b = Image::decode(std::string_view(reinterpret_cast<const char*>(gif), sizeof gif));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->width, 2);
    EXPECT_NEAR(b->pixel(0, 0).red, 1, 0.01);
    EXPECT_NEAR(b->pixel(1, 0).green, 0, 0.01);
}

TEST(ImageDecode, BytesThatAreNoImageShowNothingAndDoNotCrash) {
    const std::string png = encoded("PNG");
    for (const std::string& bad : {std::string(), std::string("not an image"), png.substr(0, png.size() / 2),
                                   std::string("\x89PNG\r\n\x1a\n") + std::string(64, '\xff')}) {
        EXPECT_EQ(Image::decode(bad), nullptr);
        Bitmap shown = renderToImage(Image::fromData(bad).resizable().frame(10, 10), {10, 10}, 1);
        EXPECT_EQ(shown.pixel(5, 5).alpha, 0);
    }
}

TEST(ImageDecode, AFileThatFailedIsReadAgainOnceItChanges) {
    lf::test::TempHome home;
    const auto path = (std::filesystem::path(getenv("HOME")) / "avatar.png").string();
    {
        std::ofstream(path, std::ios::binary) << "not yet";
    }
    EXPECT_EQ(renderToImage(Image::file(path), {6, 4}, 1).pixel(0, 0).alpha, 0);
    {
        std::ofstream(path, std::ios::binary) << encoded("PNG");
    }
    expectRedAndBlue(renderToImage(Image::file(path), {6, 4}, 1), 0.01, "after the file was written");
    // The same bytes again come from the cache: the very same bitmap.
    EXPECT_EQ(Image::decode(encoded("PNG")), Image::decode(encoded("PNG")));
}
