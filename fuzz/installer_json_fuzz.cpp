// The installers of the agents whose configuration is JSON (Claude Code, Gemini CLI, Antigravity, Codex, Copilot
// CLI, Muse Code): the first byte picks the agent, the rest is the file the user has. Any file is either refused
// and left exactly as it was, or installed into and removed from again, after which it holds the same document.
#include <filesystem>
#include <set>

#include "App/Installers/ConfigJson.h"
#include "InstallerRig.h"
#include "Platform/Foundation/Files.h"

using namespace lf;
using lf::fuzz::check;
namespace fs = std::filesystem;

namespace {

struct Agent {
    const char* name;
    const char* relativePath;
    Result<std::string> (HookInstallers::*preview)(bool install);
    Status (HookInstallers::*write)();
};

const Agent kAgents[] = {
    {"claude", ".claude/settings.json", nullptr, nullptr},
    {"gemini", ".gemini/settings.json", &HookInstallers::previewGeminiHooks, &HookInstallers::writeGeminiHooks},
    {"antigravity", ".gemini/config/hooks.json", &HookInstallers::previewAgyHooks, &HookInstallers::writeAgyHooks},
    {"codex", ".codex/hooks.json", &HookInstallers::previewCodexHooks, &HookInstallers::writeCodexHooks},
    {"copilot", ".copilot/hooks/vimbel.json", &HookInstallers::previewCopilotHooks,
     &HookInstallers::writeCopilotHooks},
    {"muse", ".config/muse/settings.json", &HookInstallers::previewMuseHooks, &HookInstallers::writeMuseHooks},
};

// What the installers drop or set on purpose, taken out of both documents before they are compared: event lists
// left empty and a "hooks" object left empty go with our entries; Copilot's file carries our format version.
Json normalized(Json doc, const Agent& agent) {
    if (!doc.is_object()) return doc;
    if (auto hooks = doc.find("hooks"); hooks != doc.end() && hooks->is_object()) {
        for (auto it = hooks->begin(); it != hooks->end();)
            it = it->is_array() && it->empty() ? hooks->erase(it) : std::next(it);
        if (hooks->empty()) doc.erase("hooks");
    }
    if (std::string_view(agent.name) == "copilot") doc.erase("version");
    return doc;
}

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return -1;
    fuzz::InstallerRig& rig = fuzz::InstallerRig::shared();
    ManualMainLoop* loop = &rig.loop;
    HookInstallers* installers = &rig.installers;

    const Agent& agent = kAgents[data[0] % std::size(kAgents)];
    const std::string original(reinterpret_cast<const char*>(data) + 1, size - 1);
    const fs::path file = fuzz::InstallerRig::place(agent.relativePath, original);
    const std::set<std::string> namesBefore = namesIn(file.parent_path());

    auto refusedUntouched = [&](const std::string& step) {
        check(readFile(file).value_or("<missing>") == original, agent.name + (" changed a file it refused at " + step));
        check(namesIn(file.parent_path()) == namesBefore, agent.name + (" left files beside one it refused at " + step));
    };
    auto install = [&]() -> bool {
        if (!agent.preview) {
            auto preview = installers->previewClaudeHooks();
            if (!preview) return false;
            check(static_cast<bool>(installers->writeClaudeHooks()), "claude: the write of a preview failed");
            return true;
        }
        auto preview = (installers->*agent.preview)(true);
        if (!preview) return false;
        check(static_cast<bool>((installers->*agent.write)()), agent.name + std::string(": the write of a preview failed"));
        return true;
    };

    loop->advance(2);  // a backup name of its own
    if (!install()) {
        refusedUntouched("install");
        return 0;
    }
    const auto installed = readFile(file);
    check(installed.has_value(), agent.name + std::string(": no file after install"));
    auto installedDoc = parseConfigJson(*installed);
    check(static_cast<bool>(installedDoc), agent.name + std::string(": install wrote a file it cannot read back"));

    loop->advance(2);
    if (!agent.preview) {
        check(static_cast<bool>(installers->uninstallClaudeHooks()), "claude: removal failed after install");
    } else {
        auto preview = (installers->*agent.preview)(false);
        check(static_cast<bool>(preview), agent.name + std::string(": removal refused the file it installed into"));
        check(static_cast<bool>((installers->*agent.write)()), agent.name + std::string(": removal's write failed"));
    }

    // Entries of ours already in the file are replaced by the install and then removed: no round trip to check.
    // (Claude Code's entries are ours when they name the app's folder or "vimbel"; Antigravity's set of ours is
    // the member "vimbel", whatever it holds.)
    // A file of white space only is read as an empty object.
    const bool blank = original.find_first_not_of(" \t\r\n") == std::string::npos;
    auto before = parseConfigJson(blank ? "{}" : original);
    check(static_cast<bool>(before), agent.name + std::string(": a file was installed into that does not parse"));
    const std::string decoded = before.value().dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::string_view name = agent.name;
    if (decoded.find("lf-hook") != std::string::npos) return 0;
    if (name == "claude" && (decoded.find("LedgeFinch") != std::string::npos || decoded.find("vimbel") != std::string::npos))
        return 0;
    if (name == "antigravity" && decoded.find("vimbel") != std::string::npos) return 0;
    const auto after = readFile(file);
    if (!after) {
        check(std::string_view(agent.name) == "copilot", agent.name + std::string(": removal deleted the file"));
        check(normalized(before.value(), agent).empty(), "copilot: removal deleted a file holding more than ours");
        return 0;
    }
    auto afterDoc = parseConfigJson(*after);
    check(static_cast<bool>(afterDoc), agent.name + std::string(": removal wrote a file it cannot read back"));
    check(normalized(before.value(), agent) == normalized(afterDoc.value(), agent),
          agent.name + std::string(": install then removal changed the document:\n") + original + "\n---\n" + *after);
    return 0;
}
