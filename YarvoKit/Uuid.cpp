/*
 * Makes, parses and prints 16-byte identifiers, and carries them through JSON as text. Bytes are
 * kept in printed order, so uuidString undoes fromString except that letters come out upper-case.
 * The JSON functions go through these two, so malformed text is rejected in one place.
 */
#include "YarvoKit/Uuid.h"

#include <random>

namespace lf {

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDashPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}
}  // namespace

Uuid Uuid::random() {
    thread_local std::random_device device;
    Bytes b{};
    for (std::size_t i = 0; i < b.size(); i += 4) {
        uint32_t r = device();
        // Four 32-bit draws fill the 16 bytes, each split low byte first.
        for (std::size_t k = 0; k < 4; ++k) b[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(b);
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes b{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < 36;) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexValue(text[i]);
        // Groups have even digit counts, so the last pair starts at 34 and i + 1 stays inside the
        // text.
        int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0 || isDashPosition(i + 1)) return std::nullopt;
        // '7' and 'f' give 7 << 4 | 15, or 0x7F.
        b[out++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return Uuid(b);
}

std::string Uuid::uuidString() const {
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Two digits a byte puts these dashes at text positions 8, 13, 18 and 23, where fromString
        // expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kDigits[bytes_[i] >> 4]);
        s.push_back(kDigits[bytes_[i] & 0x0F]);
    }
    return s;
}

void to_json(nlohmann::json& j, const Uuid& u) {
    j = u.uuidString();
}

void from_json(const nlohmann::json& j, Uuid& u) {
    if (!j.is_string()) throw nlohmann::json::type_error::create(302, "expected a UUID text", &j);
    auto parsed = Uuid::fromString(j.get_ref<const std::string&>());
    if (!parsed) throw nlohmann::json::other_error::create(501, "invalid UUID text", &j);
    // Reached only after both checks, so a throw leaves u unchanged.
    u = *parsed;
}

}  // namespace lf
