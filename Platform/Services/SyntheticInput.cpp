#include "Platform/Services/SyntheticInput.h"

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <vector>

#include "Platform/Foundation/AppLog.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#undef Bool
#undef Status

namespace lf {

namespace {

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
        if (!key || std::find(held.begin(), held.end(), KeyCode(0)) != held.end()) return false;
        for (KeyCode k : held) XTestFakeKeyEvent(display_, k, True, CurrentTime);
        XTestFakeKeyEvent(display_, key, True, CurrentTime);
        XTestFakeKeyEvent(display_, key, False, CurrentTime);
        for (auto k = held.rbegin(); k != held.rend(); ++k) XTestFakeKeyEvent(display_, *k, False, CurrentTime);
        XFlush(display_);
        return true;
    }

    bool modifiersHeld() override {
        if (!display_) return false;
        char down[32] = {};
        XQueryKeymap(display_, down);
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (!map) return false;
        bool held = false;
        for (int mod = 0; mod < 8 && !held; ++mod) {
            if (mod == LockMapIndex) continue;
            for (int k = 0; k < map->max_keypermod && !held; ++k) {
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
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (session && std::string(session) == "wayland" && !std::getenv("DISPLAY")) return false;
    return QGuiApplication::instance() && QGuiApplication::platformName() == QLatin1String("xcb");
}

class UnknownFocus final : public FocusedElement {
  public:
    FocusedElementInfo query() override { return {}; }
};

}  // namespace

std::unique_ptr<SyntheticInput> SyntheticInput::open(const char* displayName) {
    Display* display = onX11() || displayName ? XOpenDisplay(displayName) : nullptr;
    auto input = std::make_unique<XTestInput>(display);
    if (!input->trusted()) appendAppLog("[Flow] synthesized keystrokes unavailable: no X11 display with XTest");
    return input;
}

SyntheticInput& SyntheticInput::shared() {
    static std::unique_ptr<SyntheticInput> input = open();
    return *input;
}

FocusedElement& FocusedElement::shared() {
    static UnknownFocus probe;
    return probe;
}

}  // namespace lf
