#include "App/Overview/OverviewServices.h"

#include <cstdlib>

#include "App/Installers/HookInstallers.h"
#include "App/State/KeychainStore.h"
#include "App/State/SoundEngine.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Host/Workspace.h"

namespace lf {

OverviewServices& OverviewServices::shared() {
    static OverviewServices services;
    return services;
}

void OverviewServices::reset() {
    shared() = OverviewServices{};
}

NotificationCenter& OverviewServices::notifications() const {
    return center ? *center : NotificationCenter::shared();
}

Workspace& OverviewServices::desktop() const {
    return workspace ? *workspace : Workspace::shared();
}

Defaults& OverviewServices::store() const {
    return defaults ? *defaults : Defaults::shared();
}

SoundEngine& OverviewServices::sounds() const {
    return sound ? *sound : SoundEngine::shared();
}

std::optional<std::string> OverviewServices::keychain(const std::string& item) const {
    if (keychainGet) return keychainGet(item);
    return KeychainStore::shared().get(item);
}

bool OverviewServices::hookCheck(const std::string& check) const {
    if (hooksInstalled) return hooksInstalled(check);
    if (check == "claude") return HookInstallers::claudeHooksInstalled();
    if (check == "codex") return HookInstallers::codexHooksInstalled();
    if (check == "gemini") return HookInstallers::geminiHooksInstalled();
    if (check == "agy") return HookInstallers::agyHooksInstalled();
    if (check == "copilot") return HookInstallers::copilotHooksInstalled();
    if (check == "muse") return HookInstallers::museHooksInstalled();
    if (check == "opencode") return HookInstallers::openCodePluginInstalled();
    if (check == "amp") return HookInstallers::ampPluginInstalled();
    if (check == "hermes") return HookInstallers::hermesPluginInstalled();
    return false;
}

std::filesystem::path OverviewServices::homeFolder() const {
    if (home) return home();
    const char* h = std::getenv("HOME");
    return h ? std::filesystem::path(h) : std::filesystem::path();
}

}  // namespace lf
