#pragma once
#include "Platform/Foundation/Json.h"

#include <optional>
#include <string>
#include <string_view>

namespace lf::crypto_numbers {

// A JSON number, or a string that is wholly a decimal number; none otherwise.
std::optional<double> jsonNumber(const nlohmann::json& value);
// The member read the same way; none when absent.
std::optional<double> jsonNumber(const nlohmann::json& object, std::string_view member);
// The whole text as a decimal floating-point number ("12.5", "1e-3", " 1" is refused); none otherwise.
std::optional<double> parseDecimal(std::string_view text);

}  // namespace lf::crypto_numbers
