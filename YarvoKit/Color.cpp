#include "YarvoKit/Color.h"

#include <cstdint>

namespace lf {

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Unsigned integer parsing with the usual rules: one optional sign, at least one digit, no overflow, and a minus
// sign only in front of zero.
std::optional<uint64_t> parseHexUInt64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        if (value > (UINT64_MAX >> 4)) return std::nullopt;
        value = value << 4 | static_cast<uint64_t>(d);
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}
}  // namespace

std::optional<Color> Color::fromHex(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    while (!text.empty() && text.back() == '#') text.remove_suffix(1);
    auto v = parseHexUInt64(text);
    if (!v) return std::nullopt;
    return Color{static_cast<double>((*v >> 16) & 0xFF) / 255.0, static_cast<double>((*v >> 8) & 0xFF) / 255.0,
                 static_cast<double>(*v & 0xFF) / 255.0, 1.0};
}

Color Color::hex(std::string_view text) {
    return fromHex(text).value_or(Color{0, 0, 0, 1});
}

}  // namespace lf
