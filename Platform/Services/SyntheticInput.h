#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lf {

// The keystroke that pastes: Ctrl+V in most applications, Ctrl+Shift+V in most terminals, Shift+Insert in the
// terminals that paste only the primary selection from the keyboard (xterm, urxvt).
enum class PasteKeys { controlV, controlShiftV, shiftInsert };

// Keystrokes sent to whatever window has the keyboard, as if typed (XTest on X11).
class SyntheticInput {
  public:
    virtual ~SyntheticInput() = default;
    // Whether this process may send keystrokes to other applications: an X11 display with XTest.
    virtual bool trusted() = 0;
    // The key code that types "v" on the current layout.
    virtual std::uint16_t vKeyCode() = 0;
    // False when nothing could be sent.
    virtual bool sendPaste(PasteKeys keys) = 0;
    // Whether a modifier key (Shift, Ctrl, Alt, Super, AltGr; not the lock keys) is down on the keyboard now: sent
    // keys combine with the keys a person holds, and a window manager that grabbed the keyboard for Super takes them.
    virtual bool modifiersHeld() = 0;

    static SyntheticInput& shared();
    // On the named display (nullptr: $DISPLAY); the untrusted stand-in where there is none.
    static std::unique_ptr<SyntheticInput> open(const char* displayName = nullptr);
};

// Keys this process sends come back to its own key monitor like the user's: the sender notes each key event
// (key code, down or up) and the monitor takes the first raw event that matches a noted one as its echo and
// ignores it. A note that finds no echo within two seconds is forgotten.
namespace SentKeys {
void note(unsigned keycode, bool down);
bool takeEcho(unsigned keycode, bool down);
}  // namespace SentKeys

// What the focused element of the front application says about itself, as far as assistive technology can tell.
struct FocusedElementInfo {
    enum class Status { element, noValue, unknown };
    Status status = Status::unknown;
    std::optional<std::string> role;  // in the names the dictation uses ("AXTextField", "AXButton", ...)
    bool valueSettable = false;
    bool hasSelectedTextRange = false;
};

class FocusedElement {
  public:
    virtual ~FocusedElement() = default;
    virtual FocusedElementInfo query() = 0;
    // Gets ready for a query soon, without waiting: a desktop service the query needs may take a while to start.
    virtual void prepare() {}
    // The session's accessibility bus when it answers, else a probe that always reports unknown.
    static FocusedElement& shared();
};

}  // namespace lf
