#pragma once
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Host/WindowList.h"

namespace lf::host {

// The windows of a KDE Plasma session, which KWin shows only to its own scripts: each question loads a small script
// through KWin's scripting interface on the session bus (org.kde.KWin /Scripting), and the script reports back
// with a D-Bus call to this list's connection. Only KWin's own bus name may answer, and only with the token of the
// question asked. Works with KWin 5 and 6 (their script objects and workspace properties differ). Main thread only.
class KWinWindowList final : public WindowList {
  public:
    struct Options {
        std::optional<std::string> busAddress;  // none: the session bus
        pid_t ownPid = 0;                        // 0: this process
        int replyTimeoutMs = 2000;               // a compositor that takes longer is not waited for
        std::filesystem::path scriptFolder;      // where the scripts are written; empty: $XDG_RUNTIME_DIR or /tmp
    };

    // nullptr when KWin is not on the bus.
    static std::unique_ptr<KWinWindowList> open(Options options);
    static std::unique_ptr<KWinWindowList> open() { return open(Options{}); }
    ~KWinWindowList() override;

    std::vector<WindowInfo> windows() override;
    std::optional<WindowInfo> activeWindow() override;
    // Raises and focuses the window (KWin unminimises it and switches to its desktop).
    bool activate(std::uint64_t windowId) override;

    struct Impl;

  private:
    explicit KWinWindowList(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lf::host
