/*
 * Turns hex text into colours through the ui parser, scaling channels from 0...255 to 0...1 for
 * CGColor.
 */
#include "YarvoKit/ColorHex.h"

namespace lf {

std::optional<CGColor> cgColorFromHex(std::string_view text) {
    auto rgb = ui::parseHexRGB(text);
    if (!rgb) return std::nullopt;
    return CGColor{rgb->red / 255.0, rgb->green / 255.0, rgb->blue / 255.0, 1};
}

ui::Color colorFromHex(std::string_view text) {
    return ui::Color::hex(text);
}

}  // namespace lf
