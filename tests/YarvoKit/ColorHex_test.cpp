/*
 * Feeds a table of strings to both cgColorFromHex and colorFromHex and checks that they agree on
 * the parsed channels, while text that is no colour gives an empty optional from the first and
 * opaque black from the second.
 */
#include "YarvoKit/ColorHex.h"

#include <gtest/gtest.h>

#include <array>

using namespace lf;

TEST(ColorHex, ParsesAsTheUnsignedIntegerRulesSay) {
    struct Case {
        const char* text;
        std::optional<std::array<int, 3>> rgb;  // none: not a colour
    };
    // The text is read as one hex number whose low 24 bits are split into channels, so FFF is
    // 0x000FFF, giving 0, 15, 255, and the leading 80 of 80FF0000 is dropped. Sixteen F digits
    // still fit in 64 bits; a seventeenth overflows and is rejected.
    const Case cases[] = {
        {"#FF4D6D", std::array{255, 77, 109}},
        {"FF8800", std::array{255, 136, 0}},
        {"##FF8800#", std::array{255, 136, 0}},
        {"#ff4d6d", std::array{255, 77, 109}},
        {"12345", std::array{1, 35, 69}},
        {"FFF", std::array{0, 15, 255}},
        {"80FF0000", std::array{255, 0, 0}},
        {"+FF0000", std::array{255, 0, 0}},
        {"-0", std::array{0, 0, 0}},
        {"FFFFFFFFFFFFFFFF", std::array{255, 255, 255}},
        {"", std::nullopt},
        {"###", std::nullopt},
        {" #FF0000", std::nullopt},
        {"#FF0000 ", std::nullopt},
        {"-FF0000", std::nullopt},
        {"+-1", std::nullopt},
        {"++1", std::nullopt},
        {"+", std::nullopt},
        {"FG0000", std::nullopt},
        {"0xFF0000", std::nullopt},
        {"FFFFFFFFFFFFFFFFF", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto cg = cgColorFromHex(c.text);
        ui::Color color = colorFromHex(c.text);
        EXPECT_EQ(color.alpha, 1.0);
        if (!c.rgb) {
            EXPECT_FALSE(cg.has_value());
            EXPECT_EQ(color, ui::Color::black());
            continue;
        }
        ASSERT_TRUE(cg.has_value());
        EXPECT_DOUBLE_EQ(cg->red, (*c.rgb)[0] / 255.0);
        EXPECT_DOUBLE_EQ(cg->green, (*c.rgb)[1] / 255.0);
        EXPECT_DOUBLE_EQ(cg->blue, (*c.rgb)[2] / 255.0);
        EXPECT_EQ(cg->alpha, 1.0);
        EXPECT_DOUBLE_EQ(color.red, cg->red);
        EXPECT_DOUBLE_EQ(color.green, cg->green);
        EXPECT_DOUBLE_EQ(color.blue, cg->blue);
    }
}
