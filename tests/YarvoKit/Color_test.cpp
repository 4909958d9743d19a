#include <gtest/gtest.h>

#include "YarvoKit/Color.h"

using namespace lf;

namespace {
Color rgb(int r, int g, int b) {
    return Color{r / 255.0, g / 255.0, b / 255.0, 1.0};
}
}  // namespace

TEST(Color, HexTextTable) {
    const struct {
        const char* text;
        std::optional<Color> color;
    } rows[] = {
        {"#FF4D6D", rgb(255, 77, 109)},
        {"#ff4d6d", rgb(255, 77, 109)},
        {"FF8800", rgb(255, 136, 0)},
        {"##FF8800#", rgb(255, 136, 0)},  // every '#' at both ends goes
        {"12345", rgb(1, 35, 69)},
        {"FFF", rgb(0, 15, 255)},      // no short form
        {"80FF0000", rgb(255, 0, 0)},  // bits above 24 ignored, no alpha
        {"+FF0000", rgb(255, 0, 0)},   // a plus sign is accepted
        {"-0", rgb(0, 0, 0)},          // minus only for zero
        {"FFFFFFFFFFFFFFFF", rgb(255, 255, 255)},
        {"00000000000000000000FF", rgb(0, 0, 255)},  // leading zeros do not overflow
        {"", std::nullopt},
        {"###", std::nullopt},
        {" #FF0000", std::nullopt},  // white space is not trimmed
        {"FF0000 ", std::nullopt},
        {"-FF0000", std::nullopt},
        {"+-FF", std::nullopt},
        {"+", std::nullopt},
        {"FG0000", std::nullopt},
        {"0xFF0000", std::nullopt},
        {"FF#00", std::nullopt},
        {"FFFFFFFFFFFFFFFFF", std::nullopt},  // 17 digits overflow
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Color::fromHex(r.text), r.color) << '"' << r.text << '"';
        EXPECT_EQ(Color::hex(r.text), r.color.value_or(Color{0, 0, 0, 1})) << '"' << r.text << '"';
    }
}
