#pragma once
// Helpers shared by the installer tests: files in the temporary home, modes, backups and child runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "App/Installers/HookInstallers.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "support/TempHome.h"

namespace lf::test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void put(const fs::path& p, const std::string& bytes, mode_t mode = 0600) {
    fs::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ::chmod(p.c_str(), mode);
}

inline mode_t modeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Names in the folder that start with `prefix`, sorted.
inline std::vector<std::string> namesStartingWith(const fs::path& dir, const std::string& prefix) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) names.insert(e.path().filename().string());
    return {names.begin(), names.end()};
}

inline Json parsed(const std::string& bytes) {
    return Json::parse(bytes);
}

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command line and returns its exit status and standard output.
inline CommandResult runShell(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

// Waits (real time) until pred holds, up to the limit.
inline bool waitFor(const std::function<bool()>& pred, double seconds = 5.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A fresh home, a virtual clock at 2026-01-01 00:00:00 UTC (so backups are named "...bak-20260101-000000") and
// an installer service built on them.
class InstallerFixture : public ::testing::Test {
  protected:
    InstallerFixture() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    fs::path home() const { return tempHome.path(); }
    fs::path relay() const { return HookInstallers::hookScriptPath(); }

    TempHome tempHome;
    ManualMainLoop loop;
    HookInstallers installers{HookInstallers::Options{.clock = &loop.manualClock()}};
};

inline constexpr const char* kStamp = "20260101-000000";

}  // namespace lf::test
