#pragma once
// What the whole-app benchmarks share: a fresh home for each run and a free loopback port for the bridge.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <spawn.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace lf::bench {

// A new temporary home with its private runtime folder ("run", 0700).
inline std::filesystem::path makeHome() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "lf-bench-XXXXXX").string();
    fs::path home = mkdtemp(pattern.data());
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    return home;
}

inline int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The environment of an app run in `home`: its folders there, headless, with the bridge's panel on a free port so it
// never meets a running app's.
inline std::vector<std::string> appEnvironment(const std::filesystem::path& home) {
    return {"PATH=/usr/bin:/bin", "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
            "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_STATE_HOME=" + (home / ".local/state").string(),
            "XDG_CACHE_HOME=" + (home / ".cache").string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "LANG=C.UTF-8", "QT_QPA_PLATFORM=offscreen", "PONTE_PORT=" + std::to_string(freeLoopbackPort())};
}

// Starts the built app in `home` with its output discarded; its process id, or -1.
inline pid_t startApp(const char* executable, const std::filesystem::path& home) {
    std::vector<std::string> env = appEnvironment(home);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Started as at login: a launch the user starts opens the hub window too, whose animation would be measured.
    char loginItem[] = "--login-item";
    char* argv[] = {const_cast<char*>(executable), loginItem, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, executable, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A process's processor time so far (user and system, all its threads), in seconds; 0 when it cannot be read.
inline double processorSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace lf::bench
