#include "support/TempHome.h"

#include "Platform/Foundation/AppLogFolder.h"
#include "Platform/Foundation/Paths.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace lf::test {

namespace fs = std::filesystem;

namespace {
const char* kVars[7] = {"HOME",           "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                        "XDG_CACHE_HOME", "TMPDIR",        "XDG_RUNTIME_DIR"};

fs::path makeTemp(const char* pattern) {
    std::string tmpl = (fs::temp_directory_path() / pattern).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return fs::path(tmpl);
}
}  // namespace

TempHome::TempHome() : root_(makeTemp("lf-home-XXXXXX")) {
    for (int i = 0; i < 7; ++i) {
        const char* v = std::getenv(kVars[i]);
        had_[i] = v != nullptr;
        if (v) saved_[i] = v;
    }
    fs::create_directories(root_ / "tmp");
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
    setenv("XDG_STATE_HOME", (root_ / ".local/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    // The log writer settles on its folder at its first line: a later case of the same process logs into its own.
    AppLogWriter::useFolder(Paths::logsDir());
}

TempHome::~TempHome() {
    for (int i = 0; i < 7; ++i) {
        if (had_[i])
            setenv(kVars[i], saved_[i].c_str(), 1);
        else
            unsetenv(kVars[i]);
    }
    // Back to the restored home's folder, once what waits is written here: a later case reads its log there.
    AppLogWriter::useFolder(Paths::logsDir());
    std::error_code ec;
    fs::remove_all(root_, ec);
}

TempDir::TempDir() : root_(makeTemp("lf-dir-XXXXXX")) {}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

fs::path artifactsDir() {
    const char* env = std::getenv("LF_TEST_ARTIFACTS");
    fs::path dir = env && *env ? fs::path(env) : fs::path(LF_TEST_ARTIFACTS_DIR);
    fs::create_directories(dir);
    return dir;
}

fs::path sourceDir() {
    return fs::path(LF_SOURCE_DIR);
}

}  // namespace lf::test
