#pragma once
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace lf {

// A 128-bit universally unique identifier. Text form as the platform prints it: upper-case hexadecimal in
// 8-4-4-4-12 groups ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
class UUID {
  public:
    using Bytes = std::array<std::uint8_t, 16>;

    // A new random (version 4, RFC 4122 variant) identifier.
    UUID();
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // Accepts the 36-character grouped form in either case; anything else gives nothing.
    static std::optional<UUID> fromString(std::string_view text);

    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;

  private:
    Bytes bytes_;
};

// Coded as its upper-case text form; decoding reads either case and throws on anything else.
void to_json(nlohmann::json& j, const UUID& u);
void from_json(const nlohmann::json& j, UUID& u);

}  // namespace lf

template <>
struct std::hash<lf::UUID> {
    std::size_t operator()(const lf::UUID& u) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (auto b : u.bytes()) h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
