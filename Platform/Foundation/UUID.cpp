/*
 * Creates random UUIDs from the kernel's random source and converts them to and from the grouped
 * hexadecimal text, which is also their JSON form. JSON decoding goes through the same parser as
 * plain text and turns its empty result into an exception.
 */
#include "Platform/Foundation/UUID.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "Platform/Foundation/Json.h"

namespace lf {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDashPosition(size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

UUID::UUID() : bytes_{} {
    size_t filled = 0;
    while (filled < bytes_.size()) {
        // The call may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // resumes after what is already filled.
        ssize_t n = ::getrandom(bytes_.data() + filled, bytes_.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without a kernel random source, identifiers could collide; better to stop than to hand out duplicates.
            std::perror("[UUID] getrandom");
            std::abort();
        }
        filled += static_cast<size_t>(n);
    }
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);  // version 4
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    // With the length fixed at 36 and four dashes, 32 digits remain and fill exactly 16 bytes. The
    // groups have even lengths, so reading text[i + 1] never runs past the end.
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    size_t out = 0;
    for (size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexValue(text[i]);
        int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        // Bytes 4, 6, 8 and 10 start at text positions 8, 13, 18 and 23, where the parser expects
        // dashes.
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kHex[bytes_[i] >> 4]);
        s.push_back(kHex[bytes_[i] & 0x0F]);
    }
    return s;
}

void to_json(nlohmann::json& j, const UUID& u) {
    j = u.uuidString();
}

void from_json(const nlohmann::json& j, UUID& u) {
    // Both failures throw nlohmann exceptions, and u is assigned only after parsing succeeds.
    if (!j.is_string()) throw nlohmann::json::type_error::create(302, "expected a UUID text", &j);
    auto parsed = UUID::fromString(j.get_ref<const std::string&>());
    if (!parsed) throw nlohmann::json::other_error::create(501, "invalid UUID text", &j);
    u = *parsed;
}

}  // namespace lf
