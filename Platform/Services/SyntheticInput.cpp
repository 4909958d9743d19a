/*
 * Sends the paste keystroke to the window that has the keyboard and tells whether modifiers are
 * held. shared() picks the desktop portal on a Wayland session that offers remote desktop, and
 * XTest otherwise. The XTest sender notes each key event in a process-wide ledger before sending
 * it, and takeEcho() later removes the matching note, which tells our own keys from the user's.
 * Without a usable display the XTest object still exists but sends nothing.
 */
#include "Platform/Services/SyntheticInput.h"

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Host/HotKeyRegistrar.h"
#include "Platform/Services/AtspiFocus.h"
#include "Platform/Services/DesktopPortal.h"
#include "Platform/Services/PortalInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#undef Bool
#undef Status

namespace lf {

namespace {

struct SentKey {
    unsigned keycode;
    bool down;
    std::chrono::steady_clock::time_point at;
};

// Notes are kept in the order they were made, so forgetOld() need only look at the front. Its
// caller must hold the lock.
struct SentKeyLedger {
    std::mutex lock;
    std::deque<SentKey> keys;
    void forgetOld(std::chrono::steady_clock::time_point now) {
        while (!keys.empty() && now - keys.front().at > std::chrono::seconds(2)) keys.pop_front();
    }
};

SentKeyLedger& ledger() {
    static SentKeyLedger l;
    return l;
}

// Sends one key event and notes it, so the key monitor knows it for ours.
void fakeKey(Display* d, KeyCode code, bool down) {
    // Noted before it is sent: the echo could otherwise reach the monitor ahead of its note.
    SentKeys::note(code, down);
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
}

// Owns the display connection and closes it. A null display_ means there is no connection or no
// XTest, and each method tests for it.
class XTestInput final : public SyntheticInput {
  public:
    explicit XTestInput(Display* display) : display_(display) {
        if (!display_) return;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
            XCloseDisplay(display_);
            display_ = nullptr;
        }
    }
    ~XTestInput() override {
        if (display_) XCloseDisplay(display_);
    }

    bool trusted() override { return display_ != nullptr; }

    std::uint16_t vKeyCode() override {
        // A key code of 0 means that no key on the layout types "v".
        if (display_)
            if (KeyCode code = XKeysymToKeycode(display_, XK_v)) return code;
        return 55;  // where "v" sits on a PC keyboard (evdev)
    }

    bool sendPaste(PasteKeys keys) override {
        if (!display_) return false;
        const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
        const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
        const KeyCode key = keys == PasteKeys::shiftInsert ? XKeysymToKeycode(display_, XK_Insert)
                                                           : static_cast<KeyCode>(vKeyCode());
        std::vector<KeyCode> held;
        if (keys != PasteKeys::shiftInsert) held.push_back(control);
        if (keys != PasteKeys::controlV) held.push_back(shift);
        // Tested before anything is sent, so a key missing from the layout cannot leave half a
        // shortcut pressed.
        if (!key || std::find(held.begin(), held.end(), KeyCode(0)) != held.end()) return false;
        for (KeyCode k : held) fakeKey(display_, k, true);
        fakeKey(display_, key, true);
        fakeKey(display_, key, false);
        // Released in reverse: Ctrl, Shift, V go down, then V, Shift, Ctrl come up.
        for (auto k = held.rbegin(); k != held.rend(); ++k) fakeKey(display_, *k, false);
        // Xlib buffers requests; without this the keys could wait until some later call.
        XFlush(display_);
        return true;
    }

    bool modifiersHeld() override {
        if (!display_) return false;
        // One bit for each of 256 key codes: code 50 is bit 2 of byte 6.
        char down[32] = {};
        XQueryKeymap(display_, down);
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (!map) return false;
        bool held = false;
        for (int mod = 0; mod < 8 && !held; ++mod) {
            // Skips the Caps Lock row.
            if (mod == LockMapIndex) continue;
            for (int k = 0; k < map->max_keypermod && !held; ++k) {
                // The map has eight rows of max_keypermod codes, padded with 0, which the next
                // line passes over.
                const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
                held = code && (down[code / 8] & (1 << (code % 8)));
            }
        }
        XFreeModifiermap(map);
        return held;
    }

  private:
    Display* display_ = nullptr;
};

bool onX11() {
    // XWayland's XTest types only into X11 windows, never into the Wayland window that has the keyboard.
    if (host::isWaylandSession()) return false;
    return QGuiApplication::instance() && QGuiApplication::platformName() == QLatin1String("xcb");
}

}  // namespace

void SentKeys::note(unsigned keycode, bool down) {
    auto& l = ledger();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(l.lock);
    l.forgetOld(now);
    l.keys.push_back({keycode, down, now});
}

bool SentKeys::takeEcho(unsigned keycode, bool down) {
    auto& l = ledger();
    std::lock_guard guard(l.lock);
    l.forgetOld(std::chrono::steady_clock::now());
    auto it = std::find_if(l.keys.begin(), l.keys.end(),
                           [&](const SentKey& k) { return k.keycode == keycode && k.down == down; });
    if (it == l.keys.end()) return false;
    // One note answers for one event, so when the user presses the same key again it is not taken
    // for an echo.
    l.keys.erase(it);
    return true;
}

std::unique_ptr<SyntheticInput> SyntheticInput::open(const char* displayName) {
    // Naming a display skips the session check, so a test server can be used from any session.
    Display* display = onX11() || displayName ? XOpenDisplay(displayName) : nullptr;
    auto input = std::make_unique<XTestInput>(display);
    if (!input->trusted())
        appendAppLog(!displayName && host::isWaylandSession()
                         ? "[Flow] synthesized keystrokes unavailable: on a Wayland session XTest reaches only X11 "
                           "windows and no remote-desktop portal answered; dictated text stays on the clipboard"
                         : "[Flow] synthesized keystrokes unavailable: no X11 display with XTest");
    return input;
}

SyntheticInput& SyntheticInput::shared() {
    // Decided at the first call and kept, so a portal that appears later is not picked up.
    static std::unique_ptr<SyntheticInput> input = []() -> std::unique_ptr<SyntheticInput> {
        if (host::isWaylandSession() && DesktopPortal::shared().version("RemoteDesktop"))
            return portalKeystrokes(DesktopPortal::shared());
        return open();
    }();
    return *input;
}

FocusedElement& FocusedElement::shared() {
    static AtspiFocusedElement probe({});
    return probe;
}

}  // namespace lf
