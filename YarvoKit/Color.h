#pragma once
#include <optional>
#include <string_view>

namespace lf {

// An sRGB colour with components 0...1. The view layer maps it onto its own colour type.
struct Color {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    // Hex text to an opaque colour; text that is not hexadecimal gives nothing. '#' characters are stripped from
    // both ends, the rest is one unsigned 64-bit hex number (optional sign, "-" only for zero) and its low 24 bits
    // are red, green and blue.
    static std::optional<Color> fromHex(std::string_view text);
    // The same parsing, but never fails: text that is not a colour gives opaque black.
    static Color hex(std::string_view text);

    bool operator==(const Color&) const = default;
};

}  // namespace lf
