/*
 * Reads origin-to-base pairs from an environment variable, keeps those with a loopback base, and
 * registers each with Http.
 */
#include "App/Shell/LoopbackHostOverrides.h"

#include <cstdlib>
#include <sstream>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Url.h"

namespace lf {

namespace {
bool isLoopbackBase(const std::string& base) {
    auto url = Url::parse(base);
    if (!url || url->scheme() != "http" || !url->host()) return false;
    const std::string& host = *url->host();
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}
}  // namespace

std::vector<std::pair<std::string, std::string>> parseLoopbackHostOverrides(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) {
        auto eq = pair.find('=');
        if (eq == std::string::npos) continue;
        std::string origin = pair.substr(0, eq), base = pair.substr(eq + 1);
        auto from = Url::parse(origin);
        // A malformed pair is skipped alone; those after it are still read.
        if (!from || !from->host() || (from->scheme() != "https" && from->scheme() != "http")) continue;
        if (!isLoopbackBase(base)) continue;
        out.emplace_back(origin, base);
    }
    return out;
}

void applyLoopbackHostOverrides() {
    const char* text = std::getenv(kLoopbackHostsVariable);
    // Unset and empty both mean no redirection.
    if (!text || !*text) return;
    for (const auto& [origin, base] : parseLoopbackHostOverrides(text)) {
        // Logged only when Http accepts the override.
        if (Http::setHostOverride(origin, base)) appendAppLog("[App] web requests to " + origin + " go to " + base);
    }
}

}  // namespace lf
