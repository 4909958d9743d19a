#pragma once
#include <string>

namespace lf::ui {

enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };
enum class FontDesign { standard, monospaced, rounded, serif };

// A font by size in points (any fractional value), weight and design. The system font is Inter, the monospaced
// design JetBrains Mono.
struct Font {
    double size = 13;
    Weight weight = Weight::regular;
    FontDesign design = FontDesign::standard;
    bool italic = false;
    bool monospacedDigits = false;
    std::string family;  // a named family instead of the system font

    bool operator==(const Font&) const = default;

    static Font system(double size, Weight weight = Weight::regular, FontDesign design = FontDesign::standard) {
        return Font{size, weight, design};
    }
    static Font custom(std::string family, double size) {
        Font f{size};
        f.family = std::move(family);
        return f;
    }
    // The framework's text styles at their default sizes.
    static Font body() { return system(13); }
    static Font callout() { return system(12); }
    static Font caption() { return system(10); }
    static Font caption2() { return system(10); }
    static Font footnote() { return system(10); }
    static Font headline() { return system(13, Weight::bold); }
    static Font subheadline() { return system(11); }
    static Font title() { return system(22); }
    static Font title2() { return system(17); }
    static Font title3() { return system(15); }
    static Font largeTitle() { return system(26); }

    Font weighted(Weight w) const {
        Font f = *this;
        f.weight = w;
        return f;
    }
    Font bold() const { return weighted(Weight::bold); }
    Font italicized() const {
        Font f = *this;
        f.italic = true;
        return f;
    }
    Font monospacedDigit() const {
        Font f = *this;
        f.monospacedDigits = true;
        return f;
    }
    Font monospaced() const {
        Font f = *this;
        f.design = FontDesign::monospaced;
        return f;
    }
};

}  // namespace lf::ui
