/*
 * Supplies the desktop side of the environment: small launch helpers, and `desktopParts`, which
 * binds them and the X11 handlers into an otherwise empty environment. `shared()` is the one
 * instance that `of` falls back on when a view was given none. The cards test a member before
 * calling it, so one left unset simply has no effect.
 */
#include "App/AgentCards/AgentCardEnvironment.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Process.h"
#include "Platform/Host/Workspace.h"
#include "Platform/Host/X11Workspace.h"

namespace lf {

namespace {

bool launchDetached(const std::string& executable, const std::vector<std::string>& arguments) {
    ProcessSpec spec;
    spec.executable = executable;
    spec.arguments = arguments;
    spec.standardOutput = ProcessOutput::discard();
    spec.standardError = ProcessOutput::discard();
    // The user's editor or terminal stays open when we quit or die.
    spec.endsWithApp = false;
    // The child runs on its own: a dropped Process neither stops it nor leaves it unreaped.
    Process process(std::move(spec));
    // An empty result means the start succeeded. The exit code is not looked at, so a program that
    // starts and then fails still counts as launched.
    return !process.start().has_value();
}

void openDesktopTerminal() {
    // Debian's alternative for the desktop's preferred terminal.
    const std::filesystem::path terminal = "/usr/bin/x-terminal-emulator";
    std::error_code ec;
    // With an error code `exists` returns false instead of throwing, so a missing terminal and a
    // failed launch both end in the log line below, written once per process.
    if (std::filesystem::exists(terminal, ec) && launchDetached(terminal.string(), {})) return;
    static std::once_flag once;
    std::call_once(once, [] { appendAppLog("[AgentCards] system terminal unavailable on this platform"); });
}

void openClaudeDesktopApp(Workspace& workspace) {
    if (auto url = workspace.urlForApplication("com.anthropic.claudefordesktop")) workspace.openApplication(*url);
}

}  // namespace

AgentCardEnvironment& AgentCardEnvironment::shared() {
    static AgentCardEnvironment env;
    return env;
}

AgentCardEnvironment AgentCardEnvironment::desktopParts(Workspace& workspace) {
    AgentCardEnvironment e;
    // Held as a pointer here and by reference in `openClaudeDesktop`, so the workspace must
    // outlive this environment and its copies.
    e.workspace = &workspace;
    e.launch = launchDetached;
    // Addresses and files go to the shared X11 workspace, whichever workspace was passed in.
    e.openURL = [](const std::string& url) { return host::X11Workspace::shared().openURL(url); };
    e.openFile = [](const std::filesystem::path& file) { return host::X11Workspace::shared().openFile(file); };
    e.openSystemTerminal = openDesktopTerminal;
    e.openClaudeDesktop = [&workspace] { openClaudeDesktopApp(workspace); };
    return e;
}

void AgentCardEnvironment::collapseIsland() const {
    if (center) center->post(IslandNotification::islandCollapse);
}

}  // namespace lf
