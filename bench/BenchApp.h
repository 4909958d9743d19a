#pragma once
// What the whole-app benchmarks share: a fresh home for each run and a free loopback port for the bridge.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lf::bench {

// Starts argv (looked up on PATH) with `env`, or this process's environment when it is empty; -1 when it cannot.
inline pid_t spawnWith(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       posix_spawn_file_actions_t* actions) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], actions, nullptr, args.data(), env.empty() ? environ : envp.data()) != 0)
        return -1;
    return pid;
}

// A private X server for the whole benchmark program, its display number chosen by the server; with a window
// manager (icewm) on it when asked, as a desktop has.
struct PrivateXvfb {
    pid_t pid = -1, windowManager = -1;
    std::string display;

    explicit PrivateXvfb(const std::string& screen = "1280x800x24", bool withWindowManager = false) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid = spawnWith({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (pid > 0 && number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            char buffer[32];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') != std::string::npos) display = ":" + number.substr(0, number.find('\n'));
        if (!withWindowManager || display.empty()) return;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        windowManager = spawnWith({"icewm"}, {"PATH=/usr/bin:/bin", "DISPLAY=" + display}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::usleep(500'000);  // it manages the screen before the app maps its windows
    }
    ~PrivateXvfb() {
        for (pid_t p : {windowManager, pid})
            if (p > 0) {
                ::kill(p, SIGTERM);
                ::waitpid(p, nullptr, 0);
            }
    }
    // A screen twice as large, for the app at scale 2.
    static PrivateXvfb& doubled() {
        static PrivateXvfb server("2560x1600x24");
        return server;
    }
    static PrivateXvfb& shared() {
        static PrivateXvfb server;
        return server;
    }
};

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
// On an X display instead when one is named.
inline std::vector<std::string> appEnvironment(const std::filesystem::path& home, const std::string& display = {}) {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_STATE_HOME=" + (home / ".local/state").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
        "LANG=C.UTF-8", "PONTE_PORT=" + std::to_string(freeLoopbackPort())};
    if (display.empty()) {
        env.push_back("QT_QPA_PLATFORM=offscreen");
    } else {
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("DISPLAY=" + display);
    }
    return env;
}

// Starts the built app in `home` (headless, or on `display`) with its output discarded; its process id, or -1.
// `extra`: more of its environment ("QT_SCALE_FACTOR=2"). `loginItem`: started as at login, without the hub window
// a launch by the user opens.
inline pid_t startApp(const char* executable, const std::filesystem::path& home, const std::string& display = {},
                      const std::vector<std::string>& extra = {}, bool loginItem = true) {
    std::vector<std::string> env = appEnvironment(home, display);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // As at login unless asked otherwise: a launch the user starts opens the hub window too, whose animation would be
    // measured.
    char loginItemArgument[] = "--login-item";
    char* argv[] = {const_cast<char*>(executable), loginItem ? loginItemArgument : nullptr, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, executable, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether the app started in `home` (by startApp or with appEnvironment) has ended its launch within `seconds`: its
// marker in the private runtime folder names it. Its hook socket listens long before, while the launch still runs.
inline bool launched(const std::filesystem::path& home, pid_t pid, double seconds = 20) {
    const auto start = std::chrono::steady_clock::now();
    const std::string expected = std::to_string(pid) + "\n";
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        std::ifstream in(home / "run/LedgeFinch/ready");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text == expected) return true;
        if (::kill(pid, 0) != 0) return false;
        ::usleep(2000);
    }
    return false;
}

// The processor time of a process's threads alive now, to the nanosecond (the scheduler's own account); for a
// process whose threads stay while it is measured; -1 when it cannot be read.
inline double threadProcessorSeconds(pid_t pid) {
    namespace fs = std::filesystem;
    std::error_code ec;
    unsigned long long ns = 0;
    bool any = false;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long run = 0;
        if (in >> run) {
            ns += run;
            any = true;
        }
    }
    return any ? double(ns) * 1e-9 : -1;
}

// Each thread's processor time so far by thread id, to the nanosecond (the scheduler's account).
inline std::map<std::string, unsigned long long> threadNanoseconds(pid_t pid) {
    std::map<std::string, unsigned long long> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        unsigned long long run = 0;
        if (std::ifstream(task.path() / "schedstat") >> run) out[task.path().filename().string()] = run;
    }
    return out;
}

// What a process's threads spent between two samples of threadNanoseconds, in seconds: the threads in both and those
// started since. One that ended meanwhile (Qt's pool lets idle threads go) takes its time with it, where a
// difference of the sums would lose its whole life's time.
inline double spentSeconds(const std::map<std::string, unsigned long long>& from,
                           const std::map<std::string, unsigned long long>& to) {
    unsigned long long ns = 0;
    for (const auto& [id, now] : to) {
        const auto before = from.find(id);
        const unsigned long long then = before == from.end() ? 0 : before->second;
        if (now > then) ns += now - then;
    }
    return double(ns) * 1e-9;
}

// How a settle check ended: the seconds it took (negative when it never settled, its limit spent), the process's
// share of a core over its last windows, and those windows' shares (for the message when it did not).
struct Settle {
    double seconds = -1;
    double share = 0;
    std::vector<double> windows;
    bool done() const { return seconds >= 0; }
    std::string describe() const {
        std::ostringstream out;
        out.precision(3);
        for (size_t i = 0; i < windows.size(); ++i) out << (i ? ", " : "") << windows[i] * 100 << " %";
        return out.str();
    }
};

// Windows of `window` seconds back to back, each the share of a core `pid` took by the scheduler's nanosecond
// account, until the last `count` of them satisfy `done`, at most `limit` seconds.
inline Settle settle(pid_t pid, double limit, double window, int count,
                     const std::function<bool(const std::vector<double>&)>& done) {
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    Settle out;
    const auto start = Clock::now();
    auto before = threadNanoseconds(pid);
    auto at = Clock::now();
    while (since(start) < limit) {
        std::this_thread::sleep_for(std::chrono::duration<double>(window));
        const auto now = threadNanoseconds(pid);
        const double seconds = since(at);
        at = Clock::now();
        out.windows.push_back(spentSeconds(before, now) / seconds);
        before = now;
        if (out.windows.size() > size_t(count)) out.windows.erase(out.windows.begin());
        if (out.windows.size() == size_t(count) && done(out.windows)) {
            out.seconds = since(start);
            break;
        }
    }
    for (double w : out.windows) out.share += w / double(out.windows.size());
    return out;
}

// Waits until `pid` spends less than `share` of a core over `window` seconds, at most `limit` seconds: an app whose
// island has hidden (clock ticks of 10 ms over half a second passed while the compact island still drew its mascots
// at every frame, some 3 % of a core).
inline Settle waitQuiet(pid_t pid, double limit, double share, double window = 2) {
    return settle(pid, limit, window, 1, [share](const std::vector<double>& w) { return w.back() < share; });
}

// Waits until the share of a core `pid` takes holds steady over `count` windows of `window` seconds in a row, their
// spread (highest less lowest) at most `tolerance` of their mean or 0.3 % of a core, at most `limit` seconds. For a
// window that animates at rest (an open island's mascots, the hub's header): its opening's springs and fades are
// over, its drawing is not.
inline Settle waitSteady(pid_t pid, double limit, double tolerance, int count = 3, double window = 2) {
    return settle(pid, limit, window, count, [tolerance](const std::vector<double>& w) {
        const auto [low, high] = std::minmax_element(w.begin(), w.end());
        double mean = 0;
        for (double v : w) mean += v / double(w.size());
        return *high - *low <= std::max(tolerance * mean, 0.003);
    });
}

// A process's processor time so far (user and system, all its threads, those ended too), in seconds, in clock ticks
// of 10 ms; 0 when it cannot be read.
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
