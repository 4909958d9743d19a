#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace lf {

namespace island_display {
// The built-in screen with a notch (the default).
struct Notch {
    bool operator==(const Notch&) const = default;
};
// The screen that carries the menu bar.
struct MenuBar {
    bool operator==(const MenuBar&) const = default;
};
// Whichever screen the pointer is on.
struct FollowMouse {
    bool operator==(const FollowMouse&) const = default;
};
// One particular display, by its UUID string.
struct Display {
    std::string uuid;
    bool operator==(const Display&) const = default;
};
}  // namespace island_display

// The screen that shows the island. The alternatives are ordered by their case numbers (notch 0 ... display 3), so
// a default-constructed choice is the notch.
using IslandDisplayChoice =
    std::variant<island_display::Notch, island_display::MenuBar, island_display::FollowMouse, island_display::Display>;

// The text kept under "islandDisplay": "notch", "menuBar", "followMouse" or "display:" and the UUID.
std::string storageValue(const IslandDisplayChoice& choice);
// Exact, case-sensitive reading of the stored text; anything unrecognised (also "display:" alone) is the notch.
IslandDisplayChoice islandDisplayChoiceFromStorage(std::string_view text);

// Feeds the case number, then the UUID of a display.
struct IslandDisplayChoiceHash {
    std::size_t operator()(const IslandDisplayChoice& choice) const noexcept;
};

}  // namespace lf
