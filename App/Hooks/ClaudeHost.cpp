/*
 * Recognises terminals through two fixed tables and brings one to the front. The identifier table
 * decides: termPrograms() only leads to a key that terminal() must still find there, and
 * activate() turns down an identifier outside it before touching the workspace.
 */
#include "App/Hooks/ClaudeHost.h"

#include "Platform/Host/LinuxApps.h"
#include "Platform/Host/Workspace.h"
#include "YarvoKit/TextTrim.h"

namespace lf {

const std::map<std::string, std::string, std::less<>>& ClaudeHost::terminals() {
    // The lambda runs once, on the first call, and the language makes that safe across threads.
    // std::less<> allows lookup by string_view without building a string.
    static const std::map<std::string, std::string, std::less<>> table = [] {
        // These rows go in first, and emplace does not replace an existing key, so a Linux entry
        // with the same identifier leaves the name given here.
        std::map<std::string, std::string, std::less<>> rows{
            {"dev.warp.Warp-Stable", "Warp"},     {"dev.warp.Warp-Preview", "Warp"},
            {"com.apple.Terminal", "Terminal"},   {"com.googlecode.iterm2", "iTerm"},
            {"com.mitchellh.ghostty", "Ghostty"}, {"net.kovidgoyal.kitty", "kitty"},
            {"org.alacritty", "Alacritty"},       {"com.github.wez.wezterm", "WezTerm"},
            {"co.zeit.hyper", "Hyper"},           {"dev.zed.Zed", "Zed"},
            {"com.cmuxterm.app", "cmux"},         {"com.stablyai.orca", "Orca"},
            {"com.conductor.app", "Conductor"},
        };
        // The Linux terminals, by the identifiers the relay reports and the desktop layer gives their windows.
        for (const host::LinuxApp& app : host::linuxApps())
            if (app.kind == "terminal") rows.emplace(app.id, app.name);
        return rows;
    }();
    return table;
}

const std::map<std::string, std::string, std::less<>>& ClaudeHost::termPrograms() {
    // Keys must be lower case, since terminal() lowers the reported value before the lookup.
    static const std::map<std::string, std::string, std::less<>> table{
        {"warpterminal", "dev.warp.Warp-Stable"}, {"apple_terminal", "com.apple.Terminal"},
        {"iterm.app", "com.googlecode.iterm2"},   {"ghostty", "com.mitchellh.ghostty"},
        {"kitty", "net.kovidgoyal.kitty"},        {"alacritty", "org.alacritty"},
        {"wezterm", "com.github.wez.wezterm"},    {"hyper", "co.zeit.hyper"},
        {"zed", "dev.zed.Zed"},
    };
    return table;
}

std::optional<ClaudeHost> ClaudeHost::terminal(std::string_view termProgram, std::string_view bundleId) {
    const auto& catalogue = terminals();
    if (auto it = catalogue.find(bundleId); it != catalogue.end()) return ClaudeHost{it->first, it->second};
    const auto& programs = termPrograms();
    // For example "iTerm.app" becomes "iterm.app", which leads to "com.googlecode.iterm2" and from
    // there to the name "iTerm".
    if (auto program = programs.find(asciiLowercased(termProgram)); program != programs.end())
        if (auto it = catalogue.find(program->second); it != catalogue.end()) return ClaudeHost{it->first, it->second};
    return std::nullopt;
}

std::optional<std::string> ClaudeHost::displayName(std::string_view bundleId) {
    const auto& catalogue = terminals();
    auto it = catalogue.find(bundleId);
    if (it == catalogue.end()) return std::nullopt;
    return it->second;
}

bool ClaudeHost::activate(const std::optional<std::string>& bundleId) {
    return activate(bundleId, Workspace::shared());
}

bool ClaudeHost::activate(const std::optional<std::string>& bundleId, Workspace& workspace) {
    if (!bundleId || !terminals().contains(*bundleId)) return false;
    for (const RunningApplication& app : workspace.runningApplications())
        if (app.bundleIdentifier == *bundleId) {
            // The first running match is enough; further instances are left alone.
            workspace.activate(app, /*ignoringOtherApps=*/false);
            return true;
        }
    // Reached only when no running application matched. Without a URL nothing is launched and the
    // result is still true, so it does not tell the caller that a window appeared.
    if (auto url = workspace.urlForApplication(*bundleId)) workspace.openApplication(*url);
    return true;
}

}  // namespace lf
