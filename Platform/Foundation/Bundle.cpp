/*
 * Reports the version and finds the executable and its resources, asking the environment and the
 * disk anew on each call and keeping no result.
 */
#include "Platform/Foundation/Bundle.h"

#include <cstdlib>
#include <system_error>

namespace lf::Bundle {

namespace fs = std::filesystem;

std::string version() {
    return LF_VERSION;
}

fs::path executablePath() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path; resourcesDir() then skips its upward walk and ends
    // at the source tree.
    return ec ? fs::path() : p;
}

fs::path resourcesDir() {
    if (const char* env = std::getenv("LEDGEFINCH_RESOURCES"); env && *env) return fs::path(env);
    std::error_code ec;
    auto exeDir = executablePath().parent_path();
    // Tests live one or more folders below the build root; walk up a few levels.
    for (auto dir = exeDir; !dir.empty(); dir = dir.parent_path()) {
        if (fs::is_directory(dir / "Resources" / "Localization", ec)) return dir / "Resources";
        if (fs::is_directory(dir / "share" / "ledgefinch", ec)) return dir / "share" / "ledgefinch";
        // The root is its own parent, so without this stop the walk would never end.
        if (dir == dir.root_path()) break;
    }
    return fs::path(LF_SOURCE_DIR) / "Resources";
}

fs::path resource(const std::string& relative) {
    return resourcesDir() / relative;
}

}  // namespace lf::Bundle
