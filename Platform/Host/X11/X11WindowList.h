#pragma once
#include <memory>

#include "Platform/Host/WindowList.h"

namespace lf::host {

// The window list from the window manager's EWMH properties (_NET_CLIENT_LIST_STACKING, _NET_WM_WINDOW_TYPE,
// _NET_WM_PID, WM_CLASS, _NET_WM_NAME, _NET_FRAME_EXTENTS, _NET_ACTIVE_WINDOW), over a connection of its own.
// Without an EWMH window manager it walks the root window's children in stacking order instead.
class X11WindowList final : public WindowList {
  public:
    // nullptr when the display cannot be opened. displayName nullptr: $DISPLAY.
    static std::unique_ptr<X11WindowList> open(const char* displayName = nullptr, pid_t ownPid = 0);
    ~X11WindowList() override;

    std::vector<WindowInfo> windows() override;
    std::optional<WindowInfo> activeWindow() override;
    std::optional<std::uint64_t> activeWindowId() override;

    // Asks the window manager to raise and focus a window (a _NET_ACTIVE_WINDOW request, sent as a pager would, so
    // focus-stealing prevention lets it through); without one, raises and focuses it directly.
    bool activate(std::uint64_t windowId) override;

    struct Impl;

  private:
    explicit X11WindowList(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lf::host
