#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Published.h"

namespace lf {

// A key event as the dictation key logic reads it: a key going down, or a modifier key going down or up.
struct DictationKeyEvent {
    enum class Type { keyDown = 10, flagsChanged = 12 };
    Type type = Type::keyDown;
    std::uint16_t keyCode = 0;  // the virtual key codes of Platform/Host/KeyCodes.h
    // Device-independent bits (shift 0x20000, control 0x40000, option 0x80000, command 0x100000) and, while held,
    // the side-specific bits of the right-hand keys: right Alt 0x40, right Super 0x10, right Ctrl 0x2000.
    std::uint64_t flags = 0;
    std::optional<std::string> characters;  // key-down only: the key's text without modifiers
};

// The key code of the dictation key as a desktop's shortcut delivers it: not a key of the keyboard but whichever
// key the user bound, standing for the chosen dictation key (flags all set while held, none once released).
inline constexpr std::uint16_t kDictationHoldKey = 0xFFFF;

namespace DictationKeyFlag {
inline constexpr std::uint64_t rightOption = 0x40;
inline constexpr std::uint64_t rightCommand = 0x10;
inline constexpr std::uint64_t rightControl = 0x2000;
inline constexpr std::uint64_t leftControl = 0x1;
inline constexpr std::uint64_t leftShift = 0x2;
inline constexpr std::uint64_t rightShift = 0x4;
inline constexpr std::uint64_t leftCommand = 0x8;
inline constexpr std::uint64_t leftOption = 0x20;
// AltGr (ISO_Level3_Shift) while held: a key of its own that types characters, never right Alt.
inline constexpr std::uint64_t altGr = 0x1000000;
}  // namespace DictationKeyFlag

// The key code of AltGr's changes: no key of the virtual key table, so no dictation key ever matches it.
inline constexpr std::uint16_t kAltGrKeyCode = 0xFFFE;

// Every key press and modifier change on the desktop, whichever window has the keyboard (X11 raw input events),
// on the main thread. Nothing is taken away from other applications.
class DictationKeyEvents {
  public:
    virtual ~DictationKeyEvents() = default;
    [[nodiscard]] virtual Subscription subscribe(std::function<void(const DictationKeyEvent&)> fn) = 0;
    virtual bool available() const = 0;
    // Whether the keyboard layout makes the right Alt key AltGr (German, French, Nordic, Polish… layouts): it then
    // types characters and is no dictation key.
    virtual bool rightAltIsAltGr() const { return false; }

    static DictationKeyEvents& shared();
    static std::unique_ptr<DictationKeyEvents> open(const char* displayName = nullptr);
};

}  // namespace lf
