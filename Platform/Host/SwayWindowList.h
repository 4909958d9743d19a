#pragma once
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "Platform/Host/WindowList.h"

namespace lf::host {

// The windows of a sway (wlroots) session through the compositor's IPC socket ($SWAYSOCK): its tree of windows,
// the focused one, and focusing one. Every question is one short request on a fresh connection, so a compositor
// that went away answers nothing. Main thread only.
class SwayWindowList final : public WindowList {
  public:
    // nullptr when no socket is named.
    static std::unique_ptr<SwayWindowList> open(std::optional<std::filesystem::path> socket = std::nullopt,
                                                pid_t ownPid = 0);

    std::vector<WindowInfo> windows() override;
    std::optional<WindowInfo> activeWindow() override;
    // Focuses the window (sway raises and shows it, switching workspace when needed).
    bool activate(std::uint64_t windowId) override;

  private:
    SwayWindowList(std::filesystem::path socket, pid_t ownPid) : socket_(std::move(socket)), ownPid_(ownPid) {}
    std::vector<WindowInfo> all(bool visibleOnly, std::optional<std::uint64_t>* focused);

    std::filesystem::path socket_;
    pid_t ownPid_;
};

}  // namespace lf::host
