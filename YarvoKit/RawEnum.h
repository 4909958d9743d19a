#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Foundation/Json.h"

namespace lf {

// Each enumeration with text raw values specialises RawCases with its cases in declaration order, the enumerators
// numbered 0, 1, 2, ... in that same order. rawValue/fromRaw/allCases and the JSON coding come from that one table.
template <class E>
struct RawCases;

template <class E>
concept RawEnum = requires {
    RawCases<E>::table;
    RawCases<E>::table.size();
};

namespace detail {
template <class E>
constexpr bool rawTableInOrder() {
    const auto& t = RawCases<E>::table;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (static_cast<std::size_t>(t[i].first) != i) return false;
    return true;
}
}  // namespace detail

template <RawEnum E>
constexpr std::string_view rawValue(E e) {
    static_assert(detail::rawTableInOrder<E>(), "raw table must list the enumerators in declaration order");
    const auto& t = RawCases<E>::table;
    auto i = static_cast<std::size_t>(e);
    return i < t.size() ? t[i].second : std::string_view{};
}

// Exact, case-sensitive match of a raw value; any other text gives nothing.
template <RawEnum E>
constexpr std::optional<E> fromRaw(std::string_view raw) {
    for (const auto& [value, name] : RawCases<E>::table)
        if (name == raw) return value;
    return std::nullopt;
}

template <RawEnum E>
constexpr auto allCases() {
    constexpr std::size_t n = RawCases<E>::table.size();
    std::array<E, n> cases{};
    for (std::size_t i = 0; i < n; ++i) cases[i] = RawCases<E>::table[i].first;
    return cases;
}

}  // namespace lf

// Encoded as the raw value text, in json and ordered_json alike (a serializer rather than to_json overloads, so the
// library's own integer coding of enumerations never applies); decoding an unknown text throws.
template <lf::RawEnum E>
struct nlohmann::adl_serializer<E, void> {
    template <class BasicJson>
    static void to_json(BasicJson& j, const E& e) {
        j = std::string(lf::rawValue(e));
    }

    template <class BasicJson>
    static void from_json(const BasicJson& j, E& e) {
        if (!j.is_string()) throw nlohmann::json::type_error::create(302, "expected a raw value text", &j);
        const auto& text = j.template get_ref<const std::string&>();
        auto value = lf::fromRaw<E>(text);
        if (!value) throw nlohmann::json::other_error::create(501, "unknown raw value \"" + text + "\"", &j);
        e = *value;
    }
};
