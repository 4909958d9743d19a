#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/UI/Geometry.h"

namespace lf::ui {

// Red, green and blue of a hex colour text, each 0...255.
struct HexRGB {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const HexRGB&) const = default;
};

// Parses colour hex text: #s trimmed from both ends, then an unsigned 64-bit base-16 integer (optional sign), of
// which the low 24 bits are red, green and blue. nullopt when the text is not a colour.
std::optional<HexRGB> parseHexRGB(std::string_view text);

// An sRGB colour with straight (not premultiplied) opacity, components 0...1.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Color&) const = default;

    static Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static Color rgb255(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
    static Color white(double w = 1, double a = 1) { return {w, w, w, a}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color clear() { return {0, 0, 0, 0}; }
    static Color primary() { return {0, 0, 0, 1}; }
    static Color red_() { return rgb255(255, 59, 48); }
    static Color green_() { return rgb255(52, 199, 89); }
    static Color blue_() { return rgb255(0, 122, 255); }
    static Color orange() { return rgb255(255, 149, 0); }
    static Color yellow() { return rgb255(255, 204, 0); }
    static Color gray() { return rgb255(142, 142, 147); }
    // Never fails: text that is not a colour gives opaque black.
    static Color hex(std::string_view text);

    // Opacity multiplied, as the framework's opacity(_:) on a colour.
    Color opacity(double o) const { return {red, green, blue, alpha * o}; }
    // Moves each component towards white by the given fraction.
    Color lighter(double by) const {
        auto l = [by](double c) { return std::clamp(c + (1 - c) * by, 0.0, 1.0); };
        return {l(red), l(green), l(blue), alpha};
    }
    Color darker(double by) const {
        auto d = [by](double c) { return std::clamp(c * (1 - by), 0.0, 1.0); };
        return {d(red), d(green), d(blue), alpha};
    }
    // Premultiplied interpolation, so a fade to clear never passes through grey.
    static Color mix(const Color& a, const Color& b, double t);
};

struct GradientStop {
    Color color;
    double location = 0;
    bool operator==(const GradientStop&) const = default;
};

struct Gradient {
    std::vector<GradientStop> stops;
    Gradient() = default;
    Gradient(std::vector<GradientStop> s) : stops(std::move(s)) {}
    // Colours spread evenly from 0 to 1.
    static Gradient colors(std::vector<Color> cs);
    bool operator==(const Gradient&) const = default;
    // The colour at a location, stops clamped at both ends.
    Color colorAt(double t) const;
};

struct LinearGradient {
    Gradient gradient;
    UnitPoint startPoint = UnitPoint::top(), endPoint = UnitPoint::bottom();
    bool operator==(const LinearGradient&) const = default;
};

struct RadialGradient {
    Gradient gradient;
    UnitPoint center = UnitPoint::center();
    double startRadius = 0, endRadius = 100;
    bool operator==(const RadialGradient&) const = default;
};

// Sweeps clockwise on screen (from +x towards +y) from startAngle to endAngle around the centre.
struct AngularGradient {
    Gradient gradient;
    UnitPoint center = UnitPoint::center();
    Angle startAngle = Angle::degrees(0), endAngle = Angle::degrees(360);
    bool operator==(const AngularGradient&) const = default;
};

// What a fill, stroke or text is painted with.
using ShapeStyle = std::variant<Color, LinearGradient, RadialGradient, AngularGradient>;

}  // namespace lf::ui
