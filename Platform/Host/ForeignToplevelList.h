#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Host/WindowList.h"

namespace lf::host {

// The windows of a wlroots compositor (labwc, Wayfire, river, Hyprland, sway...) through its foreign-toplevel
// protocol, on a Wayland connection of its own: each window's title and app id, which one is active, and
// activating one. The protocol names no process and no place, so the windows carry pid 0 (told apart by their app
// id, which stands as their WM_CLASS) and an empty frame. Every question first waits for the compositor's news, for
// at most `answerLimitMs`: a compositor that hangs answers with what was last known, one that went away with
// nothing. Main thread only.
class ForeignToplevelList final : public WindowList {
  public:
    // nullptr when no compositor answers at `display` (a socket name or path; none: $WAYLAND_DISPLAY) or it does not
    // offer the protocol. Windows whose app id is one of `ownAppIds` are the app's own.
    static std::unique_ptr<ForeignToplevelList> open(std::optional<std::string> display = std::nullopt,
                                                     std::vector<std::string> ownAppIds = {},
                                                     int answerLimitMs = 1000);
    ~ForeignToplevelList() override;
    ForeignToplevelList(const ForeignToplevelList&) = delete;
    ForeignToplevelList& operator=(const ForeignToplevelList&) = delete;

    // The windows not minimised, the active one first.
    std::vector<WindowInfo> windows() override;
    std::optional<WindowInfo> activeWindow() override;
    // Asks the compositor to raise and focus the window for the desktop's seat; false for a window it no longer
    // lists, or without a seat or a connection.
    bool activate(std::uint64_t windowId) override;

  private:
    struct Impl;
    explicit ForeignToplevelList(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lf::host
