// The main road's latency, as a person sees it: the built app on a private Xvfb, the real relay started as Claude Code
// starts it with a permission request, and the time until the approval card's first frame is on the screen, read
// from the screen's pixels (the Allow button, polled with XGetImage). Each run starts a fresh app in a fresh home and
// answers the card with a click on Allow, as the end-to-end test does.
//
// "send to card": from the moment the relay's request line has been sent (a pass-through socket in front of the
// app's socket takes the time the line arrives, then hands it on) to the first screen grab that shows the card.
// "spawn to card" (counter): from starting the relay process, so Python's start-up included.
// The grab that first shows the card was started at most one poll period (counter poll_ms) after the frame landed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchApp.h"
#include "tests/App/Hooks/HookTestSupport.h"
#include "tests/support/ScreenProbe.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lf::test::ChildProcess;
using lf::test::ScreenProbe;
using lf::test::ScreenRect;

pid_t spawnWith(const std::vector<std::string>& argv, const std::vector<std::string>& env,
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

// A private X server for the whole benchmark program, its display number chosen by the server.
struct PrivateXvfb {
    pid_t pid = -1;
    std::string display;

    PrivateXvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid = spawnWith({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {}, &actions);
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
    }
    ~PrivateXvfb() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    static PrivateXvfb& shared() {
        static PrivateXvfb server;
        return server;
    }
};

using lf::bench::freeLoopbackPort;
using lf::bench::makeHome;

// The app on the private display, in its own home; killed with the object.
struct App {
    fs::path home = makeHome();
    pid_t pid = -1;

    explicit App(const std::string& display) {
        const std::vector<std::string> env = {
            "PATH=/usr/bin:/bin", "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
            "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_STATE_HOME=" + (home / ".local/state").string(),
            "XDG_CACHE_HOME=" + (home / ".cache").string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "LANG=C.UTF-8", "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display,
            // The bridge's panel on a free port, so it never meets a running app's.
            "PONTE_PORT=" + std::to_string(freeLoopbackPort())};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid = spawnWith({LF_APP_EXECUTABLE}, env, &actions);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~App() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    fs::path folder() const { return home / ".local/share/LedgeFinch"; }
    bool ready() const {
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(20)) {
            const int fd = lf::test::connectTo(folder() / "lf.sock");
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

// A socket in front of the app's: notes when the relay's line has arrived, hands it on and passes the reply back.
class PassThrough {
  public:
    PassThrough(fs::path listenAt, fs::path app) : app_(std::move(app)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, listenAt.c_str(), sizeof address.sun_path - 1);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~PassThrough() {
        thread_.join();
        ::close(listener_);
    }
    std::optional<Clock::time_point> sent() const {
        if (!hasSent_.load()) return std::nullopt;
        return sentAt_;
    }

  private:
    void serve() {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return;
        const int relay = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (relay < 0) return;
        std::string line;
        char buffer[4096];
        while (line.find('\n') == std::string::npos) {
            const ssize_t n = ::recv(relay, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            line.append(buffer, static_cast<size_t>(n));
        }
        sentAt_ = Clock::now();
        hasSent_ = true;
        const int app = lf::test::connectTo(app_);
        if (app >= 0) {
            lf::test::sendAll(app, line);
            if (auto reply = lf::test::readUntilClosed(app, 30)) lf::test::sendAll(relay, *reply);
            ::close(app);
        }
        ::close(relay);
    }

    fs::path app_;
    int listener_ = -1;
    std::thread thread_;
    Clock::time_point sentAt_;
    std::atomic<bool> hasSent_{false};
};

void RelaySendToApprovalCardOnScreen(benchmark::State& state) {
    PrivateXvfb& x = PrivateXvfb::shared();
    if (x.display.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    ScreenProbe screen(x.display.c_str());
    // Only the island's top rows: the card lies there, and a small grab polls often.
    const ScreenRect band{lf::test::kIslandPanelOn1280.x, 0, lf::test::kIslandPanelOn1280.width, 200};
    double spawnToCard = 0, pollMs = 0;
    for (auto _ : state) {
        App app(x.display);
        if (!app.ready()) {
            state.SkipWithError("the app did not start");
            break;
        }
        // Let the launch sequence (hub step, greeting) settle so only the request is measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));

        // The real relay scripts the app installed, beside the pass-through socket.
        const fs::path relayFolder = app.home / "relay";
        fs::create_directories(relayFolder);
        fs::copy_file(app.folder() / "lf-hook", relayFolder / "lf-hook");
        fs::copy_file(app.folder() / "lf-hook.py", relayFolder / "lf-hook.py");
        PassThrough passThrough(relayFolder / "lf.sock", app.folder() / "lf.sock");

        const nlohmann::json hook = {{"session_id", "bench"},
                                     {"cwd", "/w/proj"},
                                     {"hook_event_name", "PermissionRequest"},
                                     {"tool_name", "Bash"},
                                     {"tool_input", {{"command", "make test"}}}};
        const auto spawned = Clock::now();
        ChildProcess relay({"/bin/sh", (relayFolder / "lf-hook").string()},
                           {"PATH=/usr/bin:/bin", "HOME=" + app.home.string(), "LANG=C.UTF-8", "TERM_PROGRAM=vscode"},
                           hook.dump());
        std::optional<ScreenRect> allow;
        Clock::time_point shown;
        int grabs = 0;
        while (Clock::now() - spawned < std::chrono::seconds(10)) {
            const auto at = Clock::now();
            ++grabs;
            if ((allow = lf::test::findAllowButton(screen.grab(band)))) {
                shown = at;
                break;
            }
        }
        const auto sent = passThrough.sent();
        if (!allow || !sent) {
            relay.killGroup(SIGKILL);
            relay.wait(2);
            state.SkipWithError(!sent ? "the relay sent nothing" : "no approval card on screen");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(shown - *sent).count());
        spawnToCard = std::chrono::duration<double, std::milli>(shown - spawned).count();
        pollMs = std::chrono::duration<double, std::milli>(shown - spawned).count() / grabs;

        // Answer as a person would, so the relay ends with its allow output.
        const int cx = band.x + allow->centreX(), cy = band.y + allow->centreY();
        screen.pointer(cx, cy);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        screen.click(cx, cy);
        const auto result = relay.wait(10);
        if (result.out.find("\"behavior\": \"allow\"") == std::string::npos) {
            state.SkipWithError("the click on Allow did not reach the relay");
            break;
        }
        screen.pointer(640, 700);
    }
    state.counters["spawn_to_card_ms"] = spawnToCard;
    state.counters["poll_ms"] = pollMs;
}
BENCHMARK(RelaySendToApprovalCardOnScreen)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
