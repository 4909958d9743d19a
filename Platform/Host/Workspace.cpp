#include "Platform/Host/Workspace.h"

#include <atomic>
#include <mutex>

#include "Platform/Foundation/AppLog.h"

namespace lf {

namespace {

// No window list or activation on this desktop yet: every answer is the "nothing runs" path of the callers, told
// once in the log.
class UnavailableWorkspace final : public Workspace {
  public:
    std::vector<RunningApplication> runningApplications() override {
        reportOnce();
        return {};
    }
    std::optional<RunningApplication> frontmostApplication() override {
        reportOnce();
        return std::nullopt;
    }
    bool activate(const RunningApplication&, bool) override {
        reportOnce();
        return false;
    }
    std::optional<std::filesystem::path> urlForApplication(const std::string&) override {
        reportOnce();
        return std::nullopt;
    }
    void openApplication(const std::filesystem::path&) override { reportOnce(); }

  private:
    void reportOnce() {
        std::call_once(reported_, [] { appendAppLog("[Workspace] application activation unavailable on this platform"); });
    }
    std::once_flag reported_;
};

std::atomic<Workspace*> g_installed{nullptr};

}  // namespace

Workspace& Workspace::shared() {
    if (Workspace* installed = g_installed.load()) return *installed;
    static auto* desktop = new UnavailableWorkspace();
    return *desktop;
}

void Workspace::setShared(Workspace* workspace) {
    g_installed.store(workspace);
}

}  // namespace lf
