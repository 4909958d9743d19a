/*
 * Every accessor here answers from the member set on the struct when there is one, and otherwise
 * falls back to the process-wide object or to an empty, false or silent result.
 */
#include "App/Overview/OverviewServices.h"

#include <cstdlib>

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
    // Assigns over the one instance instead of replacing it, so references taken from shared()
    // earlier stay valid and see the cleared members.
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

void OverviewServices::play(const std::string& name) const {
    if (sound) sound->play(name);
}

std::optional<std::string> OverviewServices::keychain(const std::string& item) const {
    return keychainGet ? keychainGet(item) : std::nullopt;
}

bool OverviewServices::hookCheck(const std::string& check) const {
    return hooksInstalled && hooksInstalled(check);
}

std::filesystem::path OverviewServices::homeFolder() const {
    if (home) return home();
    // getenv may return null, and a path must not be built from that, hence the empty path.
    const char* h = std::getenv("HOME");
    return h ? std::filesystem::path(h) : std::filesystem::path();
}

}  // namespace lf
