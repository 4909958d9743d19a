#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Published.h"

namespace lf {

// The XDG desktop portals (org.freedesktop.portal.Desktop on the session bus), which Wayland desktops offer apps
// instead of X11's global facilities: a picture of the screen, global shortcuts, and keystrokes sent to the window
// that has the keyboard. Each call's answer comes through its Request object's Response signal. Main thread only;
// callbacks run on the main thread, at most once each.
class DesktopPortal {
  public:
    struct Options {
        std::optional<std::string> busAddress;  // none: the session bus
        int callTimeoutMs = 5000;
    };

    explicit DesktopPortal(Options options);
    ~DesktopPortal();
    DesktopPortal(const DesktopPortal&) = delete;
    DesktopPortal& operator=(const DesktopPortal&) = delete;

    static DesktopPortal& shared();

    // The version a portal interface announces ("Screenshot", "GlobalShortcuts", "RemoteDesktop"); 0 when the
    // desktop has none. Asked once per interface.
    unsigned version(const std::string& interface);

    // A picture of the whole desktop, saved by the desktop: its local file path, or why there is none.
    void screenshot(std::function<void(std::optional<std::string> path, std::string error)> done);

    // Global shortcuts. The wanted set is bound as a whole (the first change opens the session) shortly after it
    // changes; a trigger is a preference the desktop may change or let the user choose ("CTRL+ALT+space").
    struct Shortcut {
        std::string id;
        std::string description;
        std::string trigger;  // empty: the user picks one in the desktop's dialog
    };
    void setShortcut(Shortcut shortcut);
    void removeShortcut(const std::string& id);
    // The ids the desktop bound at the last answer, and that answer's error (empty when it bound them).
    const std::vector<std::string>& boundShortcuts() const;
    const std::string& shortcutsError() const;
    // Each press (true) and release (false) of a bound shortcut, and each answer to a binding.
    [[nodiscard]] Subscription onShortcut(std::function<void(const std::string& id, bool pressed)> fn);
    [[nodiscard]] Subscription onShortcutsBound(std::function<void()> fn);

    // Keystrokes through a remote-desktop session with the keyboard only, after the desktop's one consent dialog.
    // start is asked once; later calls only add their callback.
    void startKeyboard(std::function<void(bool ok, std::string error)> done);
    bool keyboardReady() const;
    // An X11 keysym (layout-independent) pressed or released in the window that has the keyboard.
    bool sendKeysym(std::uint32_t keysym, bool pressed);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lf
