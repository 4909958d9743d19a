#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Services/TerminalTabs.h"

namespace lf {

class Workspace;

// The jump to a session's terminal: the session's own application when it runs, else the first running terminal
// of a fixed list.
struct TerminalTarget {
    TerminalTarget() = delete;

    // The jump list in order: the macOS terminals, then the other terminals of the table of Linux applications.
    static const std::vector<std::string>& knownTerminals();

    // The trimmed session identifier first (when there is one), then the known terminals without it.
    static std::vector<std::string> candidates(const std::optional<std::string>& sessionBundleId);
    static std::optional<std::string> pick(const std::optional<std::string>& sessionBundleId,
                                           const std::set<std::string>& running);
    // Brings the picked application to the front; false when nothing runs or the activation failed.
    static bool activate(const std::optional<std::string>& sessionBundleId);
    static bool activate(const std::optional<std::string>& sessionBundleId, Workspace& workspace);
    // The session's own tab first, where its terminal told it and lets others show it; the application otherwise.
    static bool activate(const std::optional<std::string>& sessionBundleId, const TerminalTab& tab,
                         Workspace& workspace);
};

}  // namespace lf
