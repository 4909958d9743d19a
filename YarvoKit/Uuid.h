#pragma once
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lf {

// A 128-bit identifier written as 8-4-4-4-12 hex digits; random ones are version 4.
class Uuid {
  public:
    using Bytes = std::array<uint8_t, 16>;

    constexpr Uuid() = default;  // all zero
    explicit constexpr Uuid(const Bytes& bytes) : bytes_(bytes) {}

    static Uuid random();
    // Either case of hex digits is read; anything but the 36-character form gives nothing.
    static std::optional<Uuid> fromString(std::string_view text);

    // Upper-case digits, the form identifiers are written and stored in.
    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;

  private:
    Bytes bytes_{};
};

void to_json(nlohmann::json& j, const Uuid& u);
void from_json(const nlohmann::json& j, Uuid& u);

}  // namespace lf

template <>
struct std::hash<lf::Uuid> {
    std::size_t operator()(const lf::Uuid& u) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (auto b : u.bytes()) h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
