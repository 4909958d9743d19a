/*
 * Brings the terminal of a session to the front. Where the session has a tab on record, that tab
 * is tried first; if this does not settle it, the running applications are matched against an
 * ordered list of candidates that starts with the session's own identifier. The choice itself is
 * kept apart from the workspace calls, so it depends on nothing but the identifiers passed in and
 * the known list.
 */
#include "App/Hooks/TerminalTarget.h"

#include <algorithm>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Host/LinuxApps.h"
#include "Platform/Host/Workspace.h"

namespace lf {

const std::vector<std::string>& TerminalTarget::knownTerminals() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. The find keeps an identifier from being listed twice.
    static const std::vector<std::string> list = [] {
        std::vector<std::string> ids{
            "com.apple.Terminal", "com.googlecode.iterm2", "net.kovidgoyal.kitty",   "com.mitchellh.ghostty",
            "com.cmuxterm.app",   "dev.warp.Warp-Stable",  "com.github.wez.wezterm", "org.alacritty",
        };
        // Then the other Linux terminals, by the identifiers the desktop layer gives their windows.
        for (const host::LinuxApp& app : host::linuxApps())
            if (app.kind == "terminal" && std::find(ids.begin(), ids.end(), app.id) == ids.end()) ids.push_back(app.id);
        return ids;
    }();
    return list;
}

std::vector<std::string> TerminalTarget::candidates(const std::optional<std::string>& sessionBundleId) {
    const std::string own = sessionBundleId ? Text::trimmed(*sessionBundleId) : std::string();
    // An identifier of mere whitespace counts as none.
    if (own.empty()) return knownTerminals();
    std::vector<std::string> list{own};
    for (const std::string& id : knownTerminals())
        if (id != own) list.push_back(id);
    return list;
}

std::optional<std::string> TerminalTarget::pick(const std::optional<std::string>& sessionBundleId,
                                                const std::set<std::string>& running) {
    // The candidates' order decides, not that of the running applications: with two known
    // terminals running, the one listed earlier wins.
    for (const std::string& id : candidates(sessionBundleId))
        if (running.contains(id)) return id;
    return std::nullopt;
}

bool TerminalTarget::activate(const std::optional<std::string>& sessionBundleId) {
    return activate(sessionBundleId, Workspace::shared());
}

bool TerminalTarget::activate(const std::optional<std::string>& sessionBundleId, const TerminalTab& tab,
                              Workspace& workspace) {
    if (!tab.empty()) {
        const TerminalTabShown shown = workspace.showTerminalTab(tab);
        if (!shown.shown) {
            // A tab that cannot be shown is logged and not treated as final; control goes on to
            // the activation by application at the end.
            appendAppLog("[Terminal] the session's tab could not be shown: " + shown.error);
        } else {
            if (shown.raised) return true;
            // Konsole switched the tab but leaves its window where it is.
            RunningApplication terminal;
            terminal.bundleIdentifier = sessionBundleId;
            terminal.processIdentifier = shown.terminalPid;
            // Activating by process id reaches the very terminal that holds the tab, where an
            // identifier could match another instance. Without a usable id, or if this fails, the
            // general activation follows.
            if (shown.terminalPid > 0 && workspace.activate(terminal, /*ignoringOtherApps=*/true)) return true;
        }
    }
    return activate(sessionBundleId, workspace);
}

bool TerminalTarget::activate(const std::optional<std::string>& sessionBundleId, Workspace& workspace) {
    // One snapshot serves both the choice and the lookup below, so a picked identifier is found
    // again in it.
    const std::vector<RunningApplication> apps = workspace.runningApplications();
    std::set<std::string> running;
    for (const RunningApplication& app : apps)
        if (app.bundleIdentifier) running.insert(*app.bundleIdentifier);
    const auto picked = pick(sessionBundleId, running);
    if (!picked) return false;
    // The first application with the picked identifier is activated, and its result is final: no
    // further candidate is tried after a failure.
    for (const RunningApplication& app : apps)
        if (app.bundleIdentifier == *picked) return workspace.activate(app, /*ignoringOtherApps=*/true);
    return false;
}

}  // namespace lf
