#pragma once
// The control that sets a global key combination: shows it as Linux key names ("Ctrl+Alt+Space"), and on a click
// records the next key press that carries Ctrl, Alt, Shift or Super.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/UI/View.h"

namespace lf {

struct ShortcutRecorderButton {
    ui::Binding<std::uint64_t> flags;
    ui::Binding<std::uint16_t> code;

    // Ctrl, Alt, Shift, Super (in that order, those set) and the key's name, joined by "+".
    static std::string shortcutLabel(std::uint64_t flags, std::uint16_t code);
    // A key press as the recorder sees it: the virtual key code and the four modifier bits, when the key has a code.
    struct Press {
        std::uint16_t keyCode = 0;
        std::uint64_t flags = 0;
    };
    static std::optional<Press> press(const ui::KeyEvent& event);
    ui::View body(ui::Context&) const;
};

}  // namespace lf
