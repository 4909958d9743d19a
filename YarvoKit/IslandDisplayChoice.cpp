/*
 * Converts the choice of screen to its stored text and back, and hashes it for unordered
 * containers. Only a particular display carries data, its UUID, which follows a fixed prefix in
 * the text.
 */
#include "YarvoKit/IslandDisplayChoice.h"

#include <functional>

namespace lf {

namespace {
constexpr std::string_view kDisplayPrefix = "display:";
}

std::string storageValue(const IslandDisplayChoice& choice) {
    using namespace island_display;
    if (std::holds_alternative<MenuBar>(choice)) return "menuBar";
    if (std::holds_alternative<FollowMouse>(choice)) return "followMouse";
    if (const auto* d = std::get_if<Display>(&choice)) return std::string(kDisplayPrefix) + d->uuid;
    return "notch";
}

IslandDisplayChoice islandDisplayChoiceFromStorage(std::string_view text) {
    using namespace island_display;
    if (text == "menuBar") return MenuBar{};
    if (text == "followMouse") return FollowMouse{};
    // The length test keeps a bare prefix from becoming a display with an empty UUID.
    if (text.size() > kDisplayPrefix.size() && text.starts_with(kDisplayPrefix))
        return Display{std::string(text.substr(kDisplayPrefix.size()))};
    return Notch{};
}

std::size_t IslandDisplayChoiceHash::operator()(const IslandDisplayChoice& choice) const noexcept {
    std::size_t h = std::hash<std::size_t>{}(choice.index());
    // All displays share one variant index, so without mixing in the UUID they would all collide.
    if (const auto* d = std::get_if<island_display::Display>(&choice))
        h ^= std::hash<std::string>{}(d->uuid) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

}  // namespace lf
