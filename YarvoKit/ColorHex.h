#pragma once
#include <optional>
#include <string_view>

#include "Platform/UI/Color.h"

namespace lf {

// A Core Graphics style colour in the generic RGB space: components 0...1.
struct CGColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const CGColor&) const = default;
};

// The colour of hex text, or nothing when the text is empty or not hexadecimal.
std::optional<CGColor> cgColorFromHex(std::string_view text);

// The same parse as an sRGB view colour; text that is not a colour gives opaque black. (Also ui::Color::hex.)
ui::Color colorFromHex(std::string_view text);

}  // namespace lf
