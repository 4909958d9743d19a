#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Geometry.h"

namespace lf::host {

// One top-level window of the desktop.
struct WindowInfo {
    std::uint64_t id = 0;
    pid_t pid = 0;
    std::string title;
    std::string wmInstance;  // WM_CLASS: the instance ("firefox") and the class ("Firefox")
    std::string wmClass;
    // In root-window pixels, top-left origin, including the window manager's decorations.
    ui::Rect frame;
    bool operator==(const WindowInfo&) const = default;
};

// The desktop's windows. Main thread only.
class WindowList {
  public:
    virtual ~WindowList() = default;

    // The windows an attach may target, front to back: ordinary application windows (normal and dialog types) that
    // are on screen on the current desktop and belong to another process; docks, panels, the desktop and
    // menus are left out, as are windows that name neither a process nor a WM_CLASS (pid 0: no _NET_WM_PID).
    virtual std::vector<WindowInfo> windows() = 0;
    // The front-most of windows() whose frame contains the point (root pixels, top-left origin).
    std::optional<WindowInfo> windowAtPoint(ui::Point point);
    // The window with the keyboard focus as the window manager reports it, whatever its owner.
    virtual std::optional<WindowInfo> activeWindow() = 0;
    // Only the id of that window: cheaper than activeWindow() where the list asks a server.
    virtual std::optional<std::uint64_t> activeWindowId() {
        auto w = activeWindow();
        return w ? std::optional<std::uint64_t>(w->id) : std::nullopt;
    }

    // Raises and focuses a window of windows(); false where the desktop lets no other application do it.
    virtual bool activate(std::uint64_t windowId) {
        (void)windowId;
        return false;
    }

    // Another connection saw the active window change (the event monitors' observers run next): every list asks
    // again rather than answer from what it kept, whichever connection the server told first.
    static void activeWindowChanged();
    static std::uint64_t activeWindowChanges();

    // The X11 list on an X11 session, the compositor's list on a Wayland session that offers one, else the stand-in
    // that finds nothing.
    static WindowList& shared();
};

// No window list here (a Wayland session, no display): finds nothing, logs that once.
class UnavailableWindowList final : public WindowList {
  public:
    std::vector<WindowInfo> windows() override;
    std::optional<WindowInfo> activeWindow() override { return std::nullopt; }
};

}  // namespace lf::host
