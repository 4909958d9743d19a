/*
 * Turns hex text into colours and blends colours, alone or along a gradient. Color::hex rests on
 * parseHexRGB and replaces its failure with black; Gradient::colorAt finds the two stops around a
 * location and leaves the blending to Color::mix.
 */
#include "Platform/UI/Color.h"

#include <charconv>
#include <string>
#include <utility>

namespace lf::ui {

std::optional<HexRGB> parseHexRGB(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] == '#') ++b;
    while (e > b && text[e - 1] == '#') --e;
    std::string_view rest = text.substr(b, e - b);
    if (rest.empty()) return std::nullopt;
    bool negative = false;
    if (rest.front() == '+' || rest.front() == '-') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty()) return std::nullopt;
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 16);
    // Both tests are needed: ec reports missing digits and values over 64 bits, while ptr short of
    // the end reveals trailing characters, as in "12G".
    if (ec != std::errc() || ptr != rest.data() + rest.size()) return std::nullopt;
    // from_chars accepts no sign of its own, so a second sign was already refused above.
    if (negative && value != 0) return std::nullopt;
    // Higher bits are dropped, so "FF112233" gives 11, 22, 33; short text is not expanded, so
    // "0F8" is 0, 0, 248.
    return HexRGB{uint8_t((value >> 16) & 0xFF), uint8_t((value >> 8) & 0xFF), uint8_t(value & 0xFF)};
}

Color Color::hex(std::string_view text) {
    auto rgb = parseHexRGB(text);
    if (!rgb) return black();
    return rgb255(rgb->red, rgb->green, rgb->blue);
}

Color Color::mix(const Color& a, const Color& b, double t) {
    double alpha = a.alpha + (b.alpha - a.alpha) * t;
    // With no opacity there is nothing to divide by, so the components are blended straight.
    if (alpha <= 0)
        return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t, a.blue + (b.blue - a.blue) * t, 0};
    // Weights each component by its alpha, blends, then divides the result's alpha out: opaque red
    // to clear at t = 0.5 gives (1 - 0.5) / 0.5 = 1, still full red at half opacity.
    auto comp = [&](double ca, double cb) { return (ca * a.alpha + (cb * b.alpha - ca * a.alpha) * t) / alpha; };
    return {comp(a.red, b.red), comp(a.green, b.green), comp(a.blue, b.blue), alpha};
}

Gradient Gradient::colors(std::vector<Color> cs) {
    Gradient g;
    // Three colours land at 0, 0.5 and 1; a single one is put at 0, since dividing by size - 1
    // would be 0 / 0.
    for (size_t i = 0; i < cs.size(); ++i)
        g.stops.push_back({cs[i], cs.size() == 1 ? 0.0 : double(i) / double(cs.size() - 1)});
    return g;
}

Color Gradient::colorAt(double t) const {
    if (stops.empty()) return Color::clear();
    if (t <= stops.front().location) return stops.front().color;
    // Takes the first stop at or past t, so stops must be in ascending order. Two stops at 0.5
    // make a hard edge: t = 0.5 gives the first one's colour, anything just above starts from the
    // second's.
    for (size_t i = 1; i < stops.size(); ++i) {
        if (t <= stops[i].location) {
            double span = stops[i].location - stops[i - 1].location;
            double f = span <= 0 ? 1 : (t - stops[i - 1].location) / span;
            return Color::mix(stops[i - 1].color, stops[i].color, f);
        }
    }
    return stops.back().color;
}

}  // namespace lf::ui
