#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Published.h"

namespace lf::host {

enum class SessionEvent { screensDidSleep, screensDidWake, sessionLocked, sessionUnlocked, systemDidWake };

// The desktop session's sleep, wake, lock and unlock, from D-Bus: logind on the system bus (the machine going to
// sleep and waking, the session's locked hint) and the screen saver on the session bus (org.freedesktop.ScreenSaver
// or org.gnome.ScreenSaver: active means locked). Where none of them is reachable nothing ever fires and the first
// observer logs that once. Handlers run on the main thread; a subscription ends on destruction.
class DesktopSession {
  public:
    struct Options {
        // The buses to listen on; none: the process's own session and system buses.
        std::optional<std::string> sessionBusAddress;
        std::optional<std::string> systemBusAddress;
        bool useSystemBus = true;
    };

    explicit DesktopSession(Options options);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    [[nodiscard]] Subscription observe(SessionEvent event, std::function<void()> fn);
    // Whether any source of these events was found.
    bool available() const;

    static DesktopSession& shared();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lf::host
