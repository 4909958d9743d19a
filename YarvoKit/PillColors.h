#pragma once
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/Defaults.h"

namespace lf {

// The user's own pill colours, kept as overrides of the catalogue colours.
struct PillColors {
    PillColors() = delete;

    using Overrides = std::map<std::string, std::string>;  // pill id -> "#RRGGBB"

    static constexpr const char* kStoreKey = "pillColors";

    // The swatches the settings colour picker offers, in order.
    static const std::array<std::string, 10>& palette();

    // "#" and six upper-case hex digits, from text with optional surrounding white space and one optional '#'.
    static std::optional<std::string> normalized(std::optional<std::string_view> hex);

    // The valid entries of a stored value: non-empty keys whose values are texts that normalise. Anything that is
    // not an object reads as no overrides.
    static Overrides parsed(const std::optional<nlohmann::json>& value);

    // The overrides under "pillColors", read afresh each time.
    static Overrides stored(const Defaults& defaults);
    // Writes the overrides whole; an empty set removes the key.
    static void setStored(Defaults& defaults, const Overrides& overrides);

    // The normalised override of the pill when there is a valid one, else the catalogue colour unchanged.
    static std::string color(std::string_view id, std::string_view catalogColor, const Overrides& overrides);
};

}  // namespace lf
