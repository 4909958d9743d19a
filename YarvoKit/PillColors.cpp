/*
 * Keeps pill colours in one spelling by sending them through normalized() both when saved
 * overrides are read and when a colour is chosen. stored() fetches the saved value and parsed()
 * drops bad entries one at a time, so one broken entry does not cost the others. setStored()
 * writes the map as given, without normalising it.
 */
#include "YarvoKit/PillColors.h"

#include "YarvoKit/TextTrim.h"

namespace lf {

namespace {
// Plain range tests do not depend on the locale and simply reject bytes above 0x7F, even where
// char is signed.
bool isAsciiHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
}  // namespace

const std::array<std::string, 10>& PillColors::palette() {
    static const std::array<std::string, 10> swatches{"#F5F6F8", "#F4505E", "#F29B38", "#FACC15", "#4ADE80",
                                                      "#2DD4BF", "#38BDF8", "#818CF8", "#C084FC", "#E879F9"};
    return swatches;
}

// For example, " #4ade80 " is trimmed, loses its '#' and becomes "#4ADE80"; "##4ade80" still has
// seven characters after one '#' is removed and gives nothing, as does the short form "#fff".
std::optional<std::string> PillColors::normalized(std::optional<std::string_view> hex) {
    if (!hex) return std::nullopt;
    std::string_view s = trimWhitespace(*hex, /*includeNewlines=*/true);
    if (s.starts_with('#')) s.remove_prefix(1);
    // Six bytes that are all ASCII hex digits are exactly six characters; anything else (non-ASCII digits,
    // combining marks) fails one of the two checks.
    if (s.size() != 6) return std::nullopt;
    std::string out = "#";
    for (char c : s) {
        if (!isAsciiHexDigit(c)) return std::nullopt;
        out.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

PillColors::Overrides PillColors::parsed(const std::optional<nlohmann::json>& value) {
    Overrides out;
    if (!value || !value->is_object()) return out;
    for (const auto& [key, entry] : value->items()) {
        if (key.empty() || !entry.is_string()) continue;
        if (auto color = normalized(entry.get_ref<const std::string&>())) out[key] = *color;
    }
    return out;
}

PillColors::Overrides PillColors::stored(const Defaults& defaults) {
    return parsed(defaults.object(kStoreKey));
}

void PillColors::setStored(Defaults& defaults, const Overrides& overrides) {
    if (overrides.empty()) {
        defaults.remove(kStoreKey);
        return;
    }
    nlohmann::json dict = nlohmann::json::object();
    for (const auto& [id, color] : overrides) dict[id] = color;
    defaults.setObject(kStoreKey, dict);
}

std::string PillColors::color(std::string_view id, std::string_view catalogColor, const Overrides& overrides) {
    // The override is checked again because the map may not have come from parsed(); an invalid
    // one falls through to the catalogue colour.
    if (auto it = overrides.find(std::string(id)); it != overrides.end())
        if (auto c = normalized(it->second)) return *c;
    return std::string(catalogColor);
}

}  // namespace lf
