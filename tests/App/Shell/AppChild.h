#pragma once
// The built app as a child process in a temporary home of its own, for the tests of the whole app.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "App/Hooks/HookTestSupport.h"
#include "Platform/Foundation/Files.h"
#include "support/TempHome.h"

namespace lf::test {

// Generous for a loaded machine (the app itself starts in well under a second); only a failing run waits it out.
constexpr double kAppStartLimit = 60;
// For a child asked to end to be gone.
constexpr double kExitLimit = 30;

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

inline bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (secondsSince(start) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// One home for the app: its folders, its environment, and where it keeps its socket and log.
struct AppHome {
    TempDir dir;
    int bridgePort = freeLoopbackPort();
    // Empty: headless (offscreen); else the X display the app shows its windows on.
    std::string display;
    // More variables for the app ("NAME=value").
    std::vector<std::string> extraEnvironment;
    // Arguments of the app. By default it starts as the desktop starts it at login, so the hub window does not open
    // over (and take the keyboard from) what a test drives; a test of the hub's own opening clears them.
    std::vector<std::string> arguments{"--login-item"};
    // The Qt platform the app is given with a display; empty leaves the choice to the app.
    std::string qtPlatform = "xcb";

    std::filesystem::path home() const { return dir.path(); }
    std::filesystem::path hookSocket() const { return home() / ".local/share/LedgeFinch/lf.sock"; }
    std::filesystem::path relay() const { return home() / ".local/share/LedgeFinch/lf-hook"; }
    std::filesystem::path log() const { return home() / ".local/state/LedgeFinch/lf.log"; }
    std::filesystem::path instanceSocket() const { return home() / "run/LedgeFinch/instance.sock"; }
    std::string logText() const { return readFile(log()).value_or(""); }

    std::vector<std::string> environment() const {
        namespace fs = std::filesystem;
        fs::create_directories(home() / "run");
        fs::permissions(home() / "run", fs::perms::owner_all);
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin", "HOME=" + home().string(), "XDG_DATA_HOME=" + (home() / ".local/share").string(),
            "XDG_CONFIG_HOME=" + (home() / ".config").string(), "XDG_STATE_HOME=" + (home() / ".local/state").string(),
            "XDG_CACHE_HOME=" + (home() / ".cache").string(), "XDG_RUNTIME_DIR=" + (home() / "run").string(),
            "LANG=C.UTF-8",
            // The bridge's panel on a port of its own, so parallel runs never meet.
            "PONTE_PORT=" + std::to_string(bridgePort)};
        if (display.empty()) {
            env.push_back("QT_QPA_PLATFORM=offscreen");
        } else {
            if (!qtPlatform.empty()) env.push_back("QT_QPA_PLATFORM=" + qtPlatform);
            env.push_back("DISPLAY=" + display);
        }
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        return env;
    }
};

// The app executable (or another program of the build, in the app's home), its output in a file; killed if a test
// leaves it running.
class AppProcess {
  public:
#ifdef LF_APP_EXECUTABLE
    explicit AppProcess(const AppHome& home) : AppProcess(home, LF_APP_EXECUTABLE) {}
#endif
    AppProcess(const AppHome& home, const std::string& executable)
        : output_(home.home() / ("out-" + std::to_string(++count_) + ".txt")), home_(home.home()) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> env = home.environment();
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{executable};
        args.insert(args.end(), home.arguments.begin(), home.arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~AppProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        endBridge();
    }
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const { return readFile(output_).value_or(""); }
    // The app said its launch is over (island shown, hot keys held): its marker in the private runtime folder names
    // this process. A listening hook socket comes earlier and is no such sign.
    bool ready() const {
        const auto text = readFile(home_ / "run/LedgeFinch/ready");
        return text && text->rfind(std::to_string(pid_) + "\n", 0) == 0;
    }

    // The exit status, or nothing when it still runs after `seconds` (a signal's death reads 128 + the signal).
    std::optional<int> waitExit(double seconds) {
        int status = 0;
        const bool ended = waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
        if (!ended) return std::nullopt;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    // A killed app cannot stop its bridge (its next launch would): the bridge of this home, named in its pid file, is
    // ended here so that test runs leave no node processes behind.
    void endBridge() const {
        const auto text = readFile(home_ / ".vimbel-ponte" / "ponte.pid");
        if (!text) return;
        pid_t bridge = 0;
        try {
            bridge = static_cast<pid_t>(std::stol(*text));
        } catch (...) {
            return;
        }
        if (bridge < 2) return;
        std::ifstream in("/proc/" + std::to_string(bridge) + "/cmdline", std::ios::binary);
        const std::string command{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (command.find("ponte.js") == std::string::npos) return;
        ::kill(bridge, SIGTERM);
        if (!waitFor([&] { return ::kill(bridge, 0) != 0; }, 2)) ::kill(bridge, SIGKILL);
    }

    static inline int count_ = 0;
    std::filesystem::path output_;
    std::filesystem::path home_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

// The app listens for spoken commands, read as lines from the transcripts file its test names
// (LEDGEFINCH_VOICE_TRANSCRIPTS): its log says so once it does.
inline bool readsSpokenCommands(const AppHome& home) {
    return waitFor([&] { return home.logText().find("[Voice] commands are read from the file") != std::string::npos; },
                   kAppStartLimit);
}

inline bool accepts(const std::filesystem::path& socket) {
    int fd = connectTo(socket);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace lf::test
