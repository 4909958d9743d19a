#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "YarvoKit/IslandConst.h"

namespace lf {

// Virtual key codes (US layout positions) the island answers to.
namespace KeyCode {
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t leftArrow = 123;
inline constexpr std::uint16_t rightArrow = 124;
inline constexpr std::uint16_t downArrow = 125;
inline constexpr std::uint16_t upArrow = 126;
inline constexpr std::uint16_t e = 14;
inline constexpr std::uint16_t o = 31;
inline constexpr std::uint16_t p = 35;
inline constexpr std::uint16_t k = 40;
inline constexpr std::uint16_t comma = 43;
}  // namespace KeyCode

// What a key typed into the island does.
enum class IslandKeyCommand {
    none,
    nextPill,
    prevPill,
    cardDown,
    cardUp,
    openCardSelection,
    toggleDiff,
    sendMessage,
    newConversation,
    openSettings,
    togglePin,
    switchToPill,
    escape,
};

struct IslandKeyRoute {
    IslandKeyCommand command = IslandKeyCommand::none;
    int pillNumber = 0;  // for switchToPill
    // The key is swallowed; otherwise it goes on to the focused control. Escape's final answer depends on the
    // responder chain, which the controller asks.
    bool used = false;
    bool operator==(const IslandKeyRoute&) const = default;
};

// The pill number (1...9) of a main-row digit key, whose key codes are not in numeric order.
std::optional<int> pillNumberForKeyCode(std::uint16_t keyCode);

// The island's key table. Command alone means the four modifier bits are exactly command; on Linux the desktop
// keeps Super with digits and arrows for itself, so control alone counts as command here.
IslandKeyRoute routeIslandKey(std::uint16_t keyCode, std::uint64_t modifierFlags, IslandView page);

// The pill index after cycling by delta with wrap-around; an absent or unknown focus counts as index 0. None for
// an empty list.
std::optional<std::size_t> cycledPillIndex(const std::vector<std::string>& ids, const std::optional<std::string>& focus,
                                           int delta);

}  // namespace lf
