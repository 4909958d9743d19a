#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "Platform/Foundation/Bundle.h"

namespace lf {

// Another application that runs on the desktop, as the workspace reports it.
struct RunningApplication {
    std::optional<std::string> bundleIdentifier;  // or the Linux application id where no bundle exists
    std::string localizedName;
    pid_t processIdentifier = 0;

    bool operator==(const RunningApplication&) const = default;
};

// Whether the application is this process: a window manager names our windows by their class ("LedgeFinch") or
// process, not by the bundle identifier.
inline bool isThisApplication(const RunningApplication& app) {
    return app.processIdentifier == ::getpid() || app.bundleIdentifier == Bundle::identifier ||
           app.localizedName == Bundle::displayName;
}

}  // namespace lf
