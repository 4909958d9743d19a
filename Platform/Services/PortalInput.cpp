/*
 * Maps key combinations to desktop portal shortcuts and sends paste keystrokes through the same
 * portal. Registration turns a key and its flags into a trigger text, and a press comes back as a
 * shortcut id, which is matched to a registered combination or to the dictation key. Pasting needs
 * a keyboard session that the portal reports ready, so trusted() has to start one before
 * sendPaste() can work. The three classes keep a plain reference to the portal, which must outlive
 * them.
 */
#include "Platform/Services/PortalInput.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Host/KeyCodes.h"
#include "Platform/Services/DesktopPortal.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#undef Bool
#undef Status

namespace lf {

// XKeysymToString gives null for a keysym without a name, which ends in the same empty result as
// an unmapped key. Modifiers are added in a fixed order, so one combination always yields one
// text, which the shortcut ids built from it rely on.
std::string portalTrigger(std::uint16_t virtualKey, std::uint64_t flags) {
    const auto keysym = host::keysymForVirtualKey(virtualKey);
    const char* name = keysym ? XKeysymToString(*keysym) : nullptr;
    if (!name) return {};
    std::string trigger;
    if (flags & host::ModifierFlag::control) trigger += "CTRL+";
    if (flags & host::ModifierFlag::option) trigger += "ALT+";
    if (flags & host::ModifierFlag::shift) trigger += "SHIFT+";
    if (flags & host::ModifierFlag::command) trigger += "LOGO+";
    return trigger + name;
}

namespace {

class PortalHotKeys final : public host::HotKeyRegistrar {
  public:
    explicit PortalHotKeys(DesktopPortal& portal) : portal_(portal) {
        // The return leaves the loop right after delivery, so a handler may register or unregister
        // keys without breaking the iteration over held_.
        presses_ = portal_.onShortcut([this](const std::string& id, bool pressed) {
            if (!pressed) return;
            for (const auto& [backendId, shortcut] : held_)
                if (shortcut == id) return deliverPress(backendId);
        });
    }
    ~PortalHotKeys() override {
        for (const auto& [id, shortcut] : held_) portal_.removeShortcut(shortcut);
    }

    host::HotKeyResult registerHotKey(std::uint32_t id, std::uint16_t keyCode, std::uint64_t flags) override {
        // Runs before the trigger is checked, so an id registered again with an unnameable key
        // loses its old shortcut too.
        unregisterHotKey(id);
        const std::string trigger = portalTrigger(keyCode, flags);
        if (trigger.empty()) return host::HotKeyResult::invalid;
        // The combination names the shortcut, so the desktop finds a user's own choice for it again next run.
        std::string shortcut = "keys-" + trigger;
        // "keys-CTRL+ALT+space" becomes "keys-ctrl-alt-space". The lambda takes unsigned char
        // because tolower is undefined for negative values.
        std::transform(shortcut.begin(), shortcut.end(), shortcut.begin(),
                       [](unsigned char c) { return c == '+' ? '-' : char(std::tolower(c)); });
        held_[id] = shortcut;
        portal_.setShortcut({shortcut, "LedgeFinch: " + host::shortcutText(keyCode, flags), trigger});
        return host::HotKeyResult::ok;
    }
    void unregisterHotKey(std::uint32_t id) override {
        auto it = held_.find(id);
        if (it == held_.end()) return;
        portal_.removeShortcut(it->second);
        held_.erase(it);
    }

  private:
    DesktopPortal& portal_;
    std::map<std::uint32_t, std::string> held_;  // backend id -> portal shortcut id
    // Declared after held_, so it is destroyed first and the press callback ends before the map it
    // reads.
    Subscription presses_;
};

// Hot key ids start with "keys-", so they never equal this one and both classes can listen to the
// same portal.
constexpr const char* kDictationShortcut = "dictation";

class PortalDictationKeys final : public DictationKeyEvents {
  public:
    explicit PortalDictationKeys(DesktopPortal& portal) : portal_(portal) {
        presses_ = portal_.onShortcut([this](const std::string& id, bool pressed) {
            if (id != kDictationShortcut) return;
            // A press sets all flag bits and a release clears them, so whichever flag a listener
            // tests reads as down or up.
            const DictationKeyEvent e{DictationKeyEvent::Type::flagsChanged, kDictationHoldKey, pressed ? ~0ull : 0ull,
                                      std::nullopt};
            // Listeners may subscribe or unsubscribe while being called; the copy keeps the loop
            // valid, and one removed midway still gets this event.
            auto listeners = listeners_;
            for (auto& [n, fn] : listeners) fn(e);
        });
    }

    Subscription subscribe(std::function<void(const DictationKeyEvent&)> fn) override {
        // Bound with the first listener: the desktop asks its user for a key then, not before dictation is on.
        if (listeners_.empty())
            portal_.setShortcut({kDictationShortcut, "LedgeFinch: hold to dictate", ""});
        const auto id = ++next_;
        listeners_.emplace(id, std::move(fn));
        // A subscription can outlive this object. The lock then fails and the captured this is not
        // touched.
        std::weak_ptr<bool> alive = alive_;
        return Subscription([this, alive, id] {
            if (alive.lock()) listeners_.erase(id);
        });
    }
    bool available() const override { return true; }

  private:
    DesktopPortal& portal_;
    std::map<std::uint64_t, std::function<void(const DictationKeyEvent&)>> listeners_;
    std::uint64_t next_ = 0;
    Subscription presses_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class PortalKeystrokes final : public SyntheticInput {
  public:
    explicit PortalKeystrokes(DesktopPortal& portal) : portal_(portal) {}

    bool trusted() override {
        if (portal_.keyboardReady()) return true;
        // The desktop asks its user once; the answer comes later, and the dictation checks again.
        if (!std::exchange(asked_, true)) portal_.startKeyboard([](bool, std::string) {});
        return false;
    }
    std::uint16_t vKeyCode() override { return 55; }  // where "v" sits on a PC keyboard; the portal types by keysym
    bool sendPaste(PasteKeys keys) override {
        if (!portal_.keyboardReady()) return false;
        std::vector<std::uint32_t> held;
        // controlV holds Control, shiftInsert holds Shift, and the remaining case holds both
        // around "v".
        if (keys != PasteKeys::shiftInsert) held.push_back(XK_Control_L);
        if (keys != PasteKeys::controlV) held.push_back(XK_Shift_L);
        const std::uint32_t key = keys == PasteKeys::shiftInsert ? XK_Insert : XK_v;
        bool sent = true;
        // The send stands left of && so that it runs even after an earlier failure; otherwise a
        // release could be skipped and a key stay down.
        for (auto k : held) sent = portal_.sendKeysym(k, true) && sent;
        sent = portal_.sendKeysym(key, true) && sent;
        sent = portal_.sendKeysym(key, false) && sent;
        // Releases in reverse order: Control down, Shift down, v down, v up, Shift up, Control up.
        for (auto k = held.rbegin(); k != held.rend(); ++k) sent = portal_.sendKeysym(*k, false) && sent;
        return sent;
    }
    // The desktop tells a Wayland client nothing about keys held elsewhere.
    bool modifiersHeld() override { return false; }

  private:
    DesktopPortal& portal_;
    bool asked_ = false;
};

}  // namespace

std::unique_ptr<host::HotKeyRegistrar> portalHotKeys(DesktopPortal& portal) {
    return std::make_unique<PortalHotKeys>(portal);
}

std::unique_ptr<DictationKeyEvents> portalDictationKeys(DesktopPortal& portal) {
    return std::make_unique<PortalDictationKeys>(portal);
}

std::unique_ptr<SyntheticInput> portalKeystrokes(DesktopPortal& portal) {
    return std::make_unique<PortalKeystrokes>(portal);
}

}  // namespace lf
