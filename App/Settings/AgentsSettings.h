#pragma once
// The Agents section: one box per coding agent that registers or removes the relay in that agent's configuration,
// always through a preview of the whole new file and a confirmation; the terminal-cards switch; the plan box with
// the Claude status-line relay and the two plan gauges; the Hermes approvals switch.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Installers/InstallerError.h"
#include "Platform/Foundation/Published.h"
#include "Platform/UI/View.h"

namespace lf {

class AppState;
class Defaults;
class HookInstallers;
class MainLoop;
class SettingsSession;

// The boxes of the preview-and-confirm pattern, in the section's order.
enum class AgentBox { gemini, agy, codex, copilot, muse, opencode, amp, hermes };
inline constexpr std::array<AgentBox, 8> kAgentBoxes = {AgentBox::gemini, AgentBox::agy,      AgentBox::codex,
                                                         AgentBox::copilot, AgentBox::muse,   AgentBox::opencode,
                                                         AgentBox::amp,    AgentBox::hermes};

// The texts of a box.
struct AgentBoxTexts {
    const char* titleKey;
    const char* installedKey;
    const char* path;  // shown as written while not installed
    const char* installedStatusKey;
    const char* removedStatusKey;
    bool plugin;           // a file of the app's own: "plugin.install", "plugin.review-content", removal on confirm
    double panelHeight;    // the review panel
    bool singleButton;     // one button chosen by the installed flag
};
const AgentBoxTexts& agentBoxTexts(AgentBox box);

// What the section asks of the installers; `of` binds the real ones, tests hand in their own.
struct AgentInstallerPorts {
    struct Box {
        std::function<Result<std::string>(bool install)> preview;
        std::function<Status()> write;
        std::function<Status()> remove;  // plug-ins: the confirmation of an uninstall
        std::function<bool()> installed;
    };
    std::array<Box, 8> boxes;  // by AgentBox
    std::function<Result<std::string>()> previewClaudeHooks;
    std::function<Status()> writeClaudeHooks;
    std::function<Status()> uninstallClaudeHooks;
    std::function<bool()> hooksNeedUpdate;
    std::function<Result<std::string>(bool install)> previewStatusLine;
    std::function<Status()> writeStatusLine;
    std::function<bool()> statusLineInstalled;
    std::function<Result<std::string>(bool enable, bool supports)> previewHermesConfig;
    std::function<Status()> writeHermesConfig;
    // Blocks up to a few seconds: run off the main thread.
    std::function<bool()> hermesSupportsApprovalTransport;

    static AgentInstallerPorts of(HookInstallers& installers);
};

// A box's view state: installed flag, review open, the text shown, and whether the preview is an install.
struct AgentBoxState {
    bool installed = false;
    bool showDiff = false;
    std::string pending;
    bool pendingInstall = true;
    bool operator==(const AgentBoxState&) const = default;
};

// The section's state for one settings view and the operations its buttons run. Main thread only.
class AgentsSettingsModel final : public ObservableObject {
  public:
    struct Environment {
        AppState* state = nullptr;
        Defaults* defaults = nullptr;
        MainLoop* loop = nullptr;  // the Hermes probe's answer comes back on it
        std::function<void(std::string)> setStatus;
        // Runs the blocking Hermes probe off the main thread; none: on the caller's thread.
        std::function<void(std::function<void()>)> runInBackground;
    };
    AgentsSettingsModel(AgentInstallerPorts ports, Environment env);
    ~AgentsSettingsModel() override;

    // --- Claude Code
    bool hookNeedsUpdate = false;
    bool showDiff = false;
    std::string pendingHookJSON;
    void installHooks();
    void uninstallHooks();
    void confirmInstall();
    void cancelInstall();
    bool terminalCardsEnabled() const;
    void setTerminalCardsEnabled(bool on);

    // --- The preview-and-confirm boxes
    const AgentBoxState& box(AgentBox b) const { return boxes_[size_t(b)]; }
    void trigger(AgentBox b, bool install);
    void confirm(AgentBox b);
    void cancel(AgentBox b);

    // --- Hermes approvals
    bool hermesSupportsApprovals = false;
    bool showHermesConfigDiff = false;
    std::string pendingHermesConfigContent;
    bool hermesApprovalsEnabled() const;
    void setHermesApprovalsEnabled(bool on);  // stores it, then previews the configuration
    void confirmHermesConfig();
    void cancelHermesConfig();
    // The support probe: false at once without the plug-in, else the installed Hermes is asked off the main thread.
    void probeHermesSupport();

    // --- Plan box
    bool showStatusLineDiff = false;
    std::string pendingStatusLineJSON;
    bool statusLinePendingInstall = true;
    bool planTogglePending = false;
    void statusLinePreview(bool install);
    void confirmStatusLine();
    void cancelStatusLine();
    bool planToggle() const;
    void setPlanToggle(bool on);
    bool codexPlanToggle() const;
    void setCodexPlanToggle(bool on);

  private:
    void changed();
    void status(std::string text);
    void previewFailed(const InstallerError& e);

    AgentInstallerPorts ports_;
    Environment env_;
    std::array<AgentBoxState, 8> boxes_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The section's content: its eleven boxes. `desktopChat` is the desktop chat watcher's box (none: absent).
struct AgentsSettingsSection {
    AgentsSettingsModel* model = nullptr;
    AppState* state = nullptr;
    std::function<ui::View()> desktopChat;
    std::string relayPath;  // the relay line's path

    ui::View body(ui::Context&) const;
};

}  // namespace lf
