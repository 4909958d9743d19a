#pragma once
// What the agent pills and cards reach outside the view tree: the hook model's answer operations, the island's
// notifications, the desktop, sounds, secrets and child processes. The composition root fills `shared()` at start-up
// (empty until then: an unset member answers nothing); tests hand their own to the views.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/State/IslandViewActive.h"
#include "Platform/UI/View.h"

namespace lf {

class HookSessionModel;
class NotificationCenter;
class Workspace;

struct AgentCardEnvironment {
    HookSessionModel* hooks = nullptr;
    NotificationCenter* center = nullptr;
    Workspace* workspace = nullptr;
    std::function<void(std::string_view sound)> playSound;
    // A Keychain item's cached text.
    std::function<std::optional<std::string>(const std::string& item)> secret;
    // Starts a program (a path, no shell) with its arguments and does not wait; false when it did not start.
    std::function<bool(const std::string& executable, const std::vector<std::string>& arguments)> launch;
    // The desktop's default handler for a web address or a file.
    std::function<bool(const std::string& url)> openURL;
    std::function<bool(const std::filesystem::path& file)> openFile;
    // Opens the desktop's own terminal application, the last resort of "Open terminal".
    std::function<void()> openSystemTerminal;
    // Opens the Claude desktop app when it is installed, else nothing.
    std::function<void()> openClaudeDesktop;

    static AgentCardEnvironment& shared();
    // The desktop's own members on the given workspace: child processes, the desktop's handlers of addresses and
    // files, its terminal and the Claude desktop app. The hook model, notifications, sounds and secrets stay unset.
    static AgentCardEnvironment desktopParts(Workspace& workspace);
    // The given environment, or the shared one.
    static const AgentCardEnvironment& of(const AgentCardEnvironment* env) { return env ? *env : shared(); }

    // Posts "ledgeFinch.islandCollapse".
    void collapseIsland() const;
};

}  // namespace lf
