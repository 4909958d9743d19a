#pragma once
// The control that sets a global key combination: shows it as modifier glyphs and a key name, and on a click records
// the next key press that carries Control, Option, Shift or Command.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/UI/View.h"

namespace lf {

struct ShortcutRecorderButton {
    ui::Binding<std::uint64_t> flags;
    ui::Binding<std::uint16_t> code;

    // ⌃⌥⇧⌘ (in that order, those set) and the key's name.
    static std::string shortcutLabel(std::uint64_t flags, std::uint16_t code);
    static std::string keyChar(std::uint16_t code);
    // A key press as the recorder sees it: the virtual key code and the four modifier bits, when the key has a code.
    struct Press {
        std::uint16_t keyCode = 0;
        std::uint64_t flags = 0;
    };
    static std::optional<Press> press(const ui::KeyEvent& event);
    ui::View body(ui::Context&) const;
};

}  // namespace lf
