#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Installers/ConfigJson.h"
#include "App/Installers/InstallerError.h"

namespace lf {

class Clock;
class HermesCli;

// Installs, checks and removes the hook entries and plug-ins through which each coding agent reaches the relay.
// Every change to another program's file goes preview → confirm: the preview builds the whole new content and
// remembers what it read; the confirmation writes only while the file is still exactly that, after a dated backup
// beside it, atomically, keeping the file's permission bits and writing through a symbolic link. Files that do not
// parse or hold an unexpected shape are never touched. Previews, writes and removals run on the main thread; the
// installed checks are static and only read.
class HookInstallers {
  public:
    struct Options {
        Clock* clock = nullptr;  // wall time for backup names; the shared clock when null
        // The interpreter the relay runs on; the status line is refused without it.
        std::filesystem::path relayInterpreter = "/usr/bin/python3";
        // Runs `hermes` and the approval-transport probe; the real one when null.
        std::shared_ptr<HermesCli> hermes;
    };

    HookInstallers();
    explicit HookInstallers(Options options);
    ~HookInstallers();
    HookInstallers(const HookInstallers&) = delete;
    HookInstallers& operator=(const HookInstallers&) = delete;

    // The relay every entry and plug-in runs.
    static std::filesystem::path hookScriptPath();

    // --- Guarded JSON files shared by the Gemini CLI, Antigravity, Codex, Copilot CLI and Muse Code installers.

    // The file's top-level object, empty for a missing file; "Yarvo" code 2 when it cannot be read or is not an
    // object.
    static Result<Json> strictReadJSONObject(const std::filesystem::path& path, const std::string& label);
    // The same for bytes already read (none: no file).
    static Result<Json> strictParseJSONObject(const std::optional<std::string>& bytes, const std::string& label);
    // Backs the existing file up as "<suffix>.bak-<stamp>" beside it (no counter: a second backup within the same
    // second fails with "Yarvo" code 3), creates the folder, then replaces the file atomically.
    Status writeJSONFile(const std::string& bytes, const std::filesystem::path& path, const std::string& suffix);
    // One event's groups without our entries; a group that held only ours goes, one that held none of ours stays.
    static Json removeLfHookEntries(const Json& groups);

    // An agent's hook or plug-in check by its short name ("claude", "codex", "gemini", "agy", "copilot", "muse",
    // "opencode", "amp", "hermes"); false for a name it does not know.
    static bool installedByName(std::string_view agent);

    // --- Claude Code (~/.claude/settings.json).
    Result<std::string> previewClaudeHooks();
    Status writeClaudeHooks();
    Status uninstallClaudeHooks();
    static bool hooksNeedUpdate();
    static bool claudeHooksInstalled();
    Result<std::string> previewStatusLine(bool install);
    Status writeStatusLine();
    static bool statusLineInstalled();
    static std::filesystem::path statusLinePreviousURL();

    // --- Gemini CLI (~/.gemini/settings.json) and Antigravity (~/.gemini/config/hooks.json).
    Result<std::string> previewGeminiHooks(bool install);
    Status writeGeminiHooks();
    static bool geminiHooksInstalled();
    Result<std::string> previewAgyHooks(bool install);
    Status writeAgyHooks();
    static bool agyHooksInstalled();

    // --- Codex (~/.codex/hooks.json), Copilot CLI (~/.copilot/hooks/vimbel.json), Muse Code
    // (~/.config/muse/settings.json).
    Result<std::string> previewCodexHooks(bool install);
    Status writeCodexHooks();
    static bool codexHooksInstalled();
    Result<std::string> previewCopilotHooks(bool install);
    Status writeCopilotHooks();
    static bool copilotHooksInstalled();
    Result<std::string> previewMuseHooks(bool install);
    Status writeMuseHooks();
    static bool museHooksInstalled();

    // --- OpenCode (~/.config/opencode/plugins/vimbel.js) and Amp (~/.config/amp/plugins/vimbel.ts) plug-ins.
    Result<std::string> previewOpenCodePlugin(bool install);
    Status writeOpenCodePlugin();
    Status removeOpenCodePlugin();
    static bool openCodePluginInstalled();
    Result<std::string> previewAmpPlugin(bool install);
    Status writeAmpPlugin();
    Status removeAmpPlugin();
    static bool ampPluginInstalled();
    static std::string openCodePluginText(const std::filesystem::path& relay);
    static std::string ampPluginText(const std::filesystem::path& relay);

    // --- Hermes Agent: plug-in folder ~/.hermes/plugins/vimbel and ~/.hermes/config.yaml.
    static const char* const hermesPluginYaml;
    Result<std::string> previewHermesPlugin(bool install);
    Status writeHermesPlugin();
    Status removeHermesPlugin();
    static bool hermesPluginInstalled();
    static std::string hermesPluginText(const std::filesystem::path& relay);
    Result<std::string> previewHermesConfig(bool enableApprovals, bool supportsTransport);
    Status writeHermesConfig();
    // The line merge; nothing for a structure it cannot edit safely.
    static std::optional<std::string> mergedHermesConfig(const std::string& text, bool enableApprovals);
    // Whether the installed Hermes can import its approval-transport module; blocks up to about 3 s, so it is
    // called off the main thread.
    bool hermesSupportsApprovalTransport() const;

    // Where each agent's file lives and the texts that name it (internal to the installers).
    struct JsonTarget;
    struct PluginTarget;

  private:
    using Builder = std::function<Result<std::optional<std::string>>(const std::optional<std::string>& bytes)>;

    double now() const;
    Result<std::string> previewJson(const JsonTarget& target, bool install, const Builder& build, const Builder& remove,
                                    std::optional<std::string>& pendingData,
                                    std::optional<std::string>& pendingFingerprint);
    Status writeJson(const JsonTarget& target, std::optional<std::string>& pendingData,
                     std::optional<std::string>& pendingFingerprint);

    Result<std::string> previewPlugin(const PluginTarget& target, bool install, std::optional<std::string>& content,
                                      std::optional<std::string>& fingerprint);
    Status writePlugin(const PluginTarget& target, std::optional<std::string>& content,
                       std::optional<std::string>& fingerprint);
    Status removePlugin(const PluginTarget& target);

    Options options_;
    Clock* clock_;
    std::shared_ptr<HermesCli> hermes_;

    // Pending previews, one slot per installer; empty until its preview succeeds.
    std::optional<std::string> _pendingHooksData, _pendingHooksOriginal;
    std::optional<std::string> _pendingStatusLineData, _pendingStatusLineOriginal;
    std::optional<std::string> _pendingPreviousData;
    bool _pendingDeletePrevious = false;
    std::optional<std::string> _pendingGeminiData, _pendingGeminiFingerprint;
    std::optional<std::string> _pendingAgyData, _pendingAgyFingerprint;
    std::optional<std::string> _pendingCodexData, _pendingCodexFingerprint;
    std::optional<std::string> _pendingCopilotData, _pendingCopilotFingerprint;
    std::optional<std::string> _pendingMuseData, _pendingMuseFingerprint;
    std::optional<std::string> _pendingOpenCodeContent, _pendingOpenCodeFingerprint;
    std::optional<std::string> _pendingAmpContent, _pendingAmpFingerprint;
    std::optional<std::string> _pendingHermesPluginContent, _pendingHermesPluginFingerprint;
    std::optional<std::string> _pendingHermesConfigContent, _pendingHermesConfigFingerprint;
};

}  // namespace lf
