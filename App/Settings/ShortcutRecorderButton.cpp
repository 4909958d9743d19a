/*
 * Shows a shortcut as a button and records a new one after a click. The body switches a local
 * recording state on, and only then listens for keys; each event goes through press, which turns
 * it into a virtual key code and modifier flags. An accepted press is written to the two bindings
 * and ends the recording, and the label then reads the new values.
 */
#include "App/Settings/ShortcutRecorderButton.h"

#include "Platform/Host/KeyCodes.h"

namespace lf {

using namespace ui;

namespace {
// Separate bits, so they can be combined and tested on their own: Shift with Control is 0x60000,
// and all four together are 0x1E0000.
constexpr std::uint64_t kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000;
constexpr std::uint64_t kFour = kShift | kControl | kOption | kCommand;
}  // namespace

// Bits outside the four modifiers are masked off, so stored flags that carry others give the same
// label.
std::string ShortcutRecorderButton::shortcutLabel(std::uint64_t flags, std::uint16_t code) {
    return host::shortcutText(code, flags & kFour);
}

// Tries the event's own keysym first, then one derived from the toolkit's key or the typed text.
// Gives nothing for a lone modifier or a key without a virtual code; a key without modifiers is
// returned with flags 0, and the caller decides whether to take it.
std::optional<ShortcutRecorderButton::Press> ShortcutRecorderButton::press(const KeyEvent& e) {
    std::uint64_t flags = 0;
    if (e.modifiers.shift) flags |= kShift;
    if (e.modifiers.control) flags |= kControl;
    if (e.modifiers.option) flags |= kOption;
    if (e.modifiers.command) flags |= kCommand;
    // A modifier pressed on its own is no key of the combination: X11 reports it as a press before the key it
    // modifies, and the recording waits for that key.
    if (host::isModifierKeysym(e.keysym)) return std::nullopt;
    // The key's own keysym where the desktop gave one: function and keypad keys type nothing, yet record.
    if (e.keysym != 0)
        if (auto code = host::virtualKeyForKeysym(e.keysym)) return Press{*code, flags};
    // Reached when the event has no keysym or its keysym has no virtual key. The values below are
    // X11 keysyms, so both routes end in the same lookup.
    std::uint32_t keysym = 0;
    switch (e.key) {
        case Key::returnKey:
            keysym = 0xff0d;
            break;
        case Key::escape:
            keysym = 0xff1b;
            break;
        case Key::tab:
            keysym = 0xff09;
            break;
        case Key::backspace:
            keysym = 0xff08;
            break;
        case Key::deleteForward:
            keysym = 0xffff;
            break;
        case Key::left:
            keysym = 0xff51;
            break;
        case Key::up:
            keysym = 0xff52;
            break;
        case Key::right:
            keysym = 0xff53;
            break;
        case Key::down:
            keysym = 0xff54;
            break;
        case Key::home:
            keysym = 0xff50;
            break;
        case Key::end:
            keysym = 0xff57;
            break;
        case Key::space:
            keysym = 0x20;
            break;
        case Key::character: {
            // Only a single byte can serve as a keysym here; empty text and characters of several
            // UTF-8 bytes are refused.
            if (e.text.size() != 1) return std::nullopt;
            unsigned char c = static_cast<unsigned char>(e.text[0]);
            // Adding 0x60 undoes the control code: 0x0B becomes 0x6B, the letter k. For printable
            // ASCII the keysym equals the character's code, so it needs no table.
            if (c < 0x20 && e.modifiers.control) c = static_cast<unsigned char>(c + 0x60);  // Ctrl+K arrives as 0x0B
            keysym = c;
            break;
        }
    }
    auto code = host::virtualKeyForKeysym(keysym);
    if (!code) return std::nullopt;
    return Press{*code, flags};
}

View ShortcutRecorderButton::body(Context& ctx) const {
    auto recording = ctx.state(false);
    auto flagsB = flags;
    auto codeB = code;
    const bool isRecording = *recording;
    std::string label = isRecording ? "Press keys\u2026" : shortcutLabel(flags.get(), code.get());
    Shape frame = RoundedRectangle(5, RoundedCornerStyle::continuous);
    View button = Button(
                      [recording] {
                          // A click during recording changes nothing; an accepted key press is
                          // what ends it.
                          if (*recording) return;
                          recording.set(true);
                      },
                      Text::verbatim(label)
                          .font(Font::system(11, Weight::regular, FontDesign::monospaced))
                          .padding(EdgeInsets{3, 8, 3, 8})
                          .background(View(isRecording ? ui::Color::blue_().opacity(0.12) : ui::Color::hex("#1E1F22")))
                          .clipShape(frame)
                          .overlay(frame.stroke(ui::Color::gray().opacity(0.3), 1))
                          .testTag("recorder.label"))
                      .buttonStyle(ButtonStyle::plain);
    if (!isRecording) return button;
    // While recording, the one key monitor of this window: keys with a modifier are taken, others pass on.
    return button.onKeyPress([recording, flagsB, codeB](const KeyEvent& e) {
        auto p = press(e);
        // One of the four modifiers is enough: Shift with a letter has flags 0x20000 and is taken,
        // while a plain letter or Escape has 0, passes on and leaves the recording running.
        if (!p || (p->flags & kFour) == 0) return KeyPressResult::ignored;
        flagsB.set(p->flags & kFour);
        codeB.set(p->keyCode);
        recording.set(false);
        return KeyPressResult::handled;
    });
}

}  // namespace lf
