/*
 * Builds each path from an environment variable or a fallback, without creating the folder or
 * checking that it exists.
 */
#include "Platform/Foundation/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace lf::Paths {

namespace fs = std::filesystem;

namespace {
fs::path xdg(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    // The XDG rules ignore relative values.
    if (v && *v && v[0] == '/') return fs::path(v);
    // Keep fallback relative: with an absolute right side, operator/ would drop home().
    return home() / fallback;
}
}  // namespace

fs::path home() {
    const char* h = std::getenv("HOME");
    if (h && *h) return fs::path(h);
    // Reached when HOME is unset or empty; getpwuid gives null for a user id with no passwd entry.
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/tmp");
}

fs::path applicationSupport() {
    return xdg("XDG_DATA_HOME", ".local/share");
}
fs::path appSupportDir() {
    return applicationSupport() / "LedgeFinch";
}
fs::path logsDir() {
    return xdg("XDG_STATE_HOME", ".local/state") / "LedgeFinch";
}
fs::path configDir() {
    return xdg("XDG_CONFIG_HOME", ".config") / "LedgeFinch";
}
fs::path cacheDir() {
    return xdg("XDG_CACHE_HOME", ".cache") / "LedgeFinch";
}

fs::path temporaryDir() {
    const char* t = std::getenv("TMPDIR");
    // Unlike in xdg(), a relative value is accepted here.
    if (t && *t) return fs::path(t);
    return fs::path("/tmp");
}

}  // namespace lf::Paths
