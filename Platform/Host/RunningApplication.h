#pragma once
#include <sys/types.h>
#include <optional>
#include <string>

namespace lf {

// Another application that runs on the desktop, as the workspace reports it.
struct RunningApplication {
    std::optional<std::string> bundleIdentifier;  // or the Linux application id where no bundle exists
    std::string localizedName;
    pid_t processIdentifier = 0;

    bool operator==(const RunningApplication&) const = default;
};

}  // namespace lf
