#include "App/PlanUsage/CodexPlanGauge.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Paths.h"

namespace lf {

namespace fs = std::filesystem;

namespace {
bool isExecutableFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}
}  // namespace

std::optional<std::string> CodexPlanGauge::codexExecutable(const fs::path& home) {
    std::vector<fs::path> candidates{
        home / ".local/bin/codex",      "/opt/homebrew/bin/codex", "/usr/local/bin/codex",
        home / ".npm-global/bin/codex", home / ".volta/bin/codex", home / "Library/pnpm/codex",
    };
    std::vector<fs::path> versions;
    std::error_code ec;
    for (fs::directory_iterator it(home / ".nvm/versions/node", ec), end; !ec && it != end; it.increment(ec))
        versions.push_back(it->path());
    std::sort(versions.begin(), versions.end());
    for (const auto& v : versions) candidates.push_back(v / "bin/codex");

    for (const auto& c : candidates)
        if (isExecutableFile(c)) return c.string();
    return std::nullopt;
}

std::optional<std::string> CodexPlanGauge::codexExecutable() {
    return codexExecutable(Paths::home());
}

std::optional<CodexPlanUsage> CodexPlanGauge::readRateLimits(const std::string&) {
    // The app-server dialogue belongs to the plan gauges; until it is built every read fails.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) appendAppLog("[PlanUsage] Codex rate-limit read not available in this build");
    return std::nullopt;
}

std::optional<CodexPlanUsage> CodexPlanGauge::fetchBlocking() {
    auto codex = codexExecutable();
    if (!codex) return std::nullopt;
    return readRateLimits(*codex);
}

}  // namespace lf
