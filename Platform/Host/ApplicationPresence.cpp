/*
 * Answers questions about other applications by passing them to the shared Workspace, looking up
 * running ones by bundle identifier. Callers reach it through shared(), which picks the object
 * given to setShared() or else a built-in desktop one. Two helpers at the end read typed values
 * out of a broadcast's user info.
 */
#include "Platform/Host/ApplicationPresence.h"

#include <atomic>

#include "Platform/Host/Workspace.h"

namespace lf {

namespace {

// The desktop: running and installed applications come from the workspace. It reports neither launches nor
// broadcasts, so those observers are never called.
class DesktopPresence final : public ApplicationPresence {
  public:
    bool isRunning(const std::string& bundleId) override {
        for (const auto& app : Workspace::shared().runningApplications())
            if (app.bundleIdentifier == bundleId) return true;
        return false;
    }
    std::optional<std::filesystem::path> applicationURL(const std::string& bundleId) override {
        return Workspace::shared().urlForApplication(bundleId);
    }
    bool activate(const std::string& bundleId, bool ignoringOtherApps) override {
        // The first running application with this identifier is the one activated, and the
        // workspace's own result is returned. Nothing is launched when none matches.
        for (const auto& app : Workspace::shared().runningApplications())
            if (app.bundleIdentifier == bundleId) return Workspace::shared().activate(app, ignoringOtherApps);
        return false;
    }
    void openApplication(const std::filesystem::path& url) override { Workspace::shared().openApplication(url); }
    bool openURL(const std::string& url) override { return Workspace::shared().openURL(url); }
    // The callback is dropped at once and the caller gets a default Subscription.
    Subscription observeLaunches(std::function<void(const std::string&, bool)>) override { return {}; }
    Subscription observeBroadcast(const std::string&, std::function<void(const BroadcastInfo&)>) override {
        return {};
    }
};

// Not owned: an installed object must stay alive until setShared() replaces it and nobody still
// uses a reference from shared(). Atomic, so the pointer can be swapped while other threads read
// it.
std::atomic<ApplicationPresence*> installedPresence{nullptr};

}  // namespace

ApplicationPresence& ApplicationPresence::shared() {
    static DesktopPresence desktop;
    ApplicationPresence* p = installedPresence.load();
    return p ? *p : desktop;
}

void ApplicationPresence::setShared(ApplicationPresence* presence) {
    installedPresence.store(presence);
}

std::optional<std::string> broadcastText(const BroadcastInfo& info, const std::string& key) {
    auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    // get_if gives null for the other kind, so nothing is converted: a key holding the number 3.0
    // yields no text.
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

std::optional<double> broadcastNumber(const BroadcastInfo& info, const std::string& key) {
    auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    if (const auto* d = std::get_if<double>(&it->second)) return *d;
    return std::nullopt;
}

}  // namespace lf
