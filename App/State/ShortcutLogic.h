#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Foundation/Published.h"
#include "YarvoKit/RawEnum.h"

namespace lf {

class Defaults;

// The twelve global hot-key actions; the position in this order is the action's hot-key id (0...11).
enum class ShortcutAction {
    toggleIsland,
    openChat,
    goToAlert,
    jumpToTerminal,
    attachFrontWindow,
    nextPill,
    prevPill,
    muteToggle,
    desktopToggle,
    wardrobeToggle,
    talkToYarvo,
    captureScreen,
};

template <>
struct RawCases<ShortcutAction> {
    static constexpr std::array<std::pair<ShortcutAction, std::string_view>, 12> table{{
        {ShortcutAction::toggleIsland, "toggleIsland"},
        {ShortcutAction::openChat, "openChat"},
        {ShortcutAction::goToAlert, "goToAlert"},
        {ShortcutAction::jumpToTerminal, "jumpToTerminal"},
        {ShortcutAction::attachFrontWindow, "attachFrontWindow"},
        {ShortcutAction::nextPill, "nextPill"},
        {ShortcutAction::prevPill, "prevPill"},
        {ShortcutAction::muteToggle, "muteToggle"},
        {ShortcutAction::desktopToggle, "desktopToggle"},
        {ShortcutAction::wardrobeToggle, "wardrobeToggle"},
        {ShortcutAction::talkToYarvo, "talkToYarvo"},
        {ShortcutAction::captureScreen, "captureScreen"},
    }};
};

// Modifier bits in the stored (AppKit event) encoding.
namespace ModifierFlag {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t deviceIndependentMask = shift | control | option | command;
}  // namespace ModifierFlag

// One key combination: a virtual key code and modifier flags. Equal when both fields are (all flag bits compared).
struct ShortcutSpec {
    std::uint16_t keyCode = 0;
    std::uint64_t nsFlags = 0;
    bool operator==(const ShortcutSpec&) const = default;
    auto operator<=>(const ShortcutSpec&) const = default;
};

std::uint32_t hotKeyId(ShortcutAction action);
std::string displayName(ShortcutAction action);
bool enabledByDefault(ShortcutAction action);
// The three preference keys of an action ("shortcut.<raw>.keyCode" ..., or the island hot key's "hotkey*").
std::string udKeyCode(ShortcutAction action);
std::string udFlags(ShortcutAction action);
std::string udEnabled(ShortcutAction action);
// The command-line option that runs the action in the running app ("--toggle-island", "--capture", ...), for
// desktops that bind keys to commands but give apps no global shortcuts; and the action of such an option.
std::string commandLineOption(ShortcutAction action);
std::optional<ShortcutAction> actionForCommandLine(std::string_view argument);

// The rule book behind the global shortcuts. Every read and write of an action's three preference keys goes through
// here, also for the island toggle, whose keys the general settings section shows as well: whoever writes, the
// change is announced on changes(), so a second view of the same keys refreshes instead of keeping a stale copy.
class ShortcutLogic {
  public:
    ShortcutLogic() = delete;

    static const std::map<ShortcutAction, ShortcutSpec>& defaults();

    // The combination in force: each stored field on its own, else the default of that field. A stored key code
    // outside 0...65535 or a negative flag value counts as not stored.
    static ShortcutSpec hotKey(ShortcutAction action);
    static ShortcutSpec hotKey(ShortcutAction action, const Defaults& store);
    static bool isEnabled(ShortcutAction action);
    static bool isEnabled(ShortcutAction action, const Defaults& store);

    // Writes the key code and flags (not the enabled flag; no re-registration).
    static void save(const ShortcutSpec& spec, ShortcutAction action);
    static void save(const ShortcutSpec& spec, ShortcutAction action, Defaults& store);
    // Writes the enabled flag (no re-registration).
    static void setEnabled(ShortcutAction action, bool enabled);
    static void setEnabled(ShortcutAction action, bool enabled, Defaults& store);

    // Announced after every save/setEnabled, with the action whose keys changed.
    static Subject<ShortcutAction>& changes();

    // Every action whose spec equals another action's spec in the dictionary.
    static std::set<ShortcutAction> duplicates(const std::map<ShortcutAction, ShortcutSpec>& specs);

    // Command → 256, shift → 512, option → 2048, control → 4096; every other bit ignored.
    static std::uint32_t carbonModifiers(std::uint64_t nsFlags);

    // The next keyboard selection in a list of itemCount rows: no wrap-around.
    static std::optional<int> navigate(std::optional<int> selection, int delta, int itemCount);

    struct IslandShortcut {
        std::string combination;  // shown verbatim
        std::string descriptionKey;
    };
    static const std::vector<IslandShortcut>& islandShortcuts();
};

}  // namespace lf
