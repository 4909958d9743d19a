#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Foundation/Json.h"

// Strict field helpers for the records' JSON coding: a required key that is missing or of another kind throws a
// nlohmann::json exception, an optional key that is missing or null reads as absent, absent values are not written.
namespace lf::json_coding {

using nlohmann::json;

// Dates are seconds since 1970 in memory and seconds since 2001-01-01 in JSON (Foundation's default coding).
inline constexpr double kReferenceDateOffset = 978'307'200.0;

inline json encodeDate(double secondsSince1970) {
    return secondsSince1970 - kReferenceDateOffset;
}

inline double decodeDate(const json& j) {
    if (!j.is_number()) throw json::type_error::create(302, "expected a date number", &j);
    return j.get<double>() + kReferenceDateOffset;
}

template <class T>
T decodeValue(const json& j);

template <>
inline std::string decodeValue<std::string>(const json& j) {
    if (!j.is_string()) throw json::type_error::create(302, "expected a text", &j);
    return j.get<std::string>();
}

template <>
inline bool decodeValue<bool>(const json& j) {
    if (!j.is_boolean()) throw json::type_error::create(302, "expected a boolean", &j);
    return j.get<bool>();
}

// Integers only: a fraction or a value outside the 64-bit range is refused rather than truncated.
template <>
inline int64_t decodeValue<int64_t>(const json& j) {
    if (j.is_number_integer()) {
        if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            throw json::out_of_range::create(406, "integer out of range", &j);
        return j.get<int64_t>();
    }
    if (j.is_number_float()) {
        double d = j.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
            return static_cast<int64_t>(d);
    }
    throw json::type_error::create(302, "expected an integer", &j);
}

template <>
inline double decodeValue<double>(const json& j) {
    if (!j.is_number()) throw json::type_error::create(302, "expected a number", &j);
    return j.get<double>();
}

template <>
inline std::vector<std::string> decodeValue<std::vector<std::string>>(const json& j) {
    if (!j.is_array()) throw json::type_error::create(302, "expected an array", &j);
    std::vector<std::string> out;
    out.reserve(j.size());
    for (const auto& e : j) out.push_back(decodeValue<std::string>(e));
    return out;
}

template <class T>
T decodeValue(const json& j) {
    return j.get<T>();  // types with their own from_json
}

inline const json& requireKey(const json& obj, const char* key) {
    if (!obj.is_object()) throw json::type_error::create(302, "expected an object", &obj);
    auto it = obj.find(key);
    if (it == obj.end()) throw json::out_of_range::create(403, std::string("key '") + key + "' not found", &obj);
    return *it;
}

template <class T>
T field(const json& obj, const char* key) {
    return decodeValue<T>(requireKey(obj, key));
}

template <class T>
std::optional<T> optionalField(const json& obj, const char* key) {
    if (!obj.is_object()) throw json::type_error::create(302, "expected an object", &obj);
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    return decodeValue<T>(*it);
}

inline double dateField(const json& obj, const char* key) {
    return decodeDate(requireKey(obj, key));
}

template <class T>
void putOptional(json& obj, const char* key, const std::optional<T>& value) {
    if (value) obj[key] = *value;
}

// Enumerations without raw values are written as their case names.
template <class E, std::size_t N>
void caseToJson(json& j, E v, const std::array<std::pair<E, std::string_view>, N>& names) {
    for (const auto& [value, name] : names)
        if (value == v) {
            j = std::string(name);
            return;
        }
    throw json::other_error::create(501, "enumerator without a name", &j);
}

template <class E, std::size_t N>
void caseFromJson(const json& j, E& v, const std::array<std::pair<E, std::string_view>, N>& names) {
    const std::string text = decodeValue<std::string>(j);
    for (const auto& [value, name] : names)
        if (name == text) {
            v = value;
            return;
        }
    throw json::other_error::create(501, "unknown case \"" + text + "\"", &j);
}

}  // namespace lf::json_coding
