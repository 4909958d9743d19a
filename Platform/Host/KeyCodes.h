#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lf::host {

// Modifier flags as the shortcut settings store them (the stored event encoding). On Linux they map literally:
// command → Super, control → Ctrl, option → Alt, shift → Shift.
namespace ModifierFlag {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t all = shift | control | option | command;
}  // namespace ModifierFlag

// One key: its virtual key code (the US layout position codes the settings store), the X11 keysym it stands for
// (the unshifted symbol; Qt's nativeVirtualKey() on X11 is this keysym too), and the label shown for it.
struct KeyMapping {
    std::uint16_t virtualKey;
    std::uint32_t keysym;
    const char* label;
};

// The one table shared by global hot keys, the key recorder and the island's keys.
std::span<const KeyMapping> keyTable();

std::optional<std::uint32_t> keysymForVirtualKey(std::uint16_t virtualKey);
// Upper-case letters and the US layout's shifted symbols ("!" for 1, "{" for [) answer with their key's code.
std::optional<std::uint16_t> virtualKeyForKeysym(std::uint32_t keysym);

// Whether the keysym is a modifier or lock key (Shift, Ctrl, Alt, Super, Meta, Hyper, AltGr and the other level
// shifts, Caps Lock, Num Lock): on X11 these arrive as key presses of their own, before the key they modify.
bool isModifierKeysym(std::uint32_t keysym);

// "Space", "N", "F5", "←"; an unknown code reads "Key 0x…".
std::string keyLabel(std::uint16_t virtualKey);
// The combination with the Linux modifier names, in the order Ctrl, Alt, Shift, Super: "Ctrl+Alt+Space".
std::string shortcutText(std::uint16_t virtualKey, std::uint64_t modifierFlags);

}  // namespace lf::host
