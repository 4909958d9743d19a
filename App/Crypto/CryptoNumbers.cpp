#include "App/Crypto/CryptoNumbers.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace lf::crypto_numbers {

std::optional<double> parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    char c = text.front();
    if (!(c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9'))) return std::nullopt;
    // "nan", "inf" and hex floats are not prices.
    for (char ch : text)
        if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '+' || ch == 'e' || ch == 'E'))
            return std::nullopt;
    std::string copy(text);
    char* end = nullptr;
    double v = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> jsonNumber(const nlohmann::json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return parseDecimal(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<double> jsonNumber(const nlohmann::json& object, std::string_view member) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(member);
    if (it == object.end()) return std::nullopt;
    return jsonNumber(*it);
}

}  // namespace lf::crypto_numbers
