// The whole app. Start-up: the built executable, headless and on a private X desktop, from process start until its
// hook socket accepts a connection (10 starts, each in a fresh home) beside a bare Qt program started the same way
// until its socket accepts; until the app's socket answers an event; and its resident memory once the launch
// sequence has run, and 15 s after the start on the X desktop beside the bare Qt program's.
// Idle: the app's own run in this process with the island hidden: processor time, main-loop wake-ups and repaints
// over a window of LF_BENCH_IDLE_SECONDS (10 by default; LF_BENCH_IDLE_SECONDS=60 make bench for a full minute).
// To reach the hidden island without waiting a minute, the bench shortens the compact bar's 60 s hide to 0.5 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "App/Island/IslandWindowController.h"
#include "App/Shell/AppDelegate.h"
#include "App/Shell/AppRun.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Host/Application.h"
#include "bench/BenchApp.h"
#include "tests/support/ScreenProbe.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using lf::bench::makeHome;

bool accepts(const fs::path& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

double residentMegabytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The floor: this program started again as a bare Qt application that listens on a socket once its event loop
// runs (the environment names the socket). It runs before the benchmarks' main and never returns.
const bool qtFloorRun = [] {
    const char* path = std::getenv("LF_BENCH_QT_FLOOR_SOCKET");
    if (!path) return false;
    static int argc = 1;
    static char arg0[] = "qt-floor";
    static char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) std::_Exit(1);
    app.exec();
    std::_Exit(0);
}();

// Whether `socket` answers an ordinary hook event with its acknowledgement.
bool answers(const fs::path& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    static constexpr char line[] = "{\"hook_event_name\":\"Notification\",\"session_id\":\"bench\"}\n";
    ok = ok && ::send(fd, line, sizeof line - 1, MSG_NOSIGNAL) == ssize_t(sizeof line - 1);
    std::string reply;
    char buffer[64];
    for (ssize_t n; ok && reply.find('\n') == std::string::npos && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        reply.append(buffer, size_t(n));
    ::close(fd);
    return ok && reply == "{\"ok\":true}\n";
}

// From process start until `socket` accepts; seconds, or a negative number after 20 s.
double untilAccepting(const fs::path& socket, Clock::time_point start) {
    while (!accepts(socket)) {
        if (Clock::now() - start > std::chrono::seconds(20)) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The bare Qt program's start in `home` (headless, or on `display`), until its socket accepts; seconds.
double qtFloorStart(const fs::path& home, const std::string& display = {}) {
    const fs::path socket = home / "floor.sock";
    std::vector<std::string> env = lf::bench::appEnvironment(home, display);
    env.push_back("LF_BENCH_QT_FLOOR_SOCKET=" + socket.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    const auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0) return -1;
    const double seconds = untilAccepting(socket, start);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return seconds;
}

// A private X server with a window manager, as a desktop has, for the cases that run there.
lf::bench::PrivateXvfb& desktop() {
    static lf::bench::PrivateXvfb x("1280x800x24", true);
    return x;
}

// Each repetition starts the app and then the bare Qt program, on the same machine's load: the floor's start and
// the ratio of the two are counters (their aggregates over the repetitions). Argument: 0 headless, 1 both on a
// private X desktop with a window manager, as the app starts at login (connecting to the X server is part of
// either's start).
void StartupToHookSocket(benchmark::State& state) {
    std::string display;
    if (state.range(0) == 1) {
        display = desktop().display;
        if (display.empty()) {
            state.SkipWithError("Xvfb could not be started");
            return;
        }
    }
    double rss = 0, appStart = 0, answered = 0, floorStart = 0;
    for (auto _ : state) {
        const fs::path home = makeHome();
        const fs::path socket = home / ".local/share/LedgeFinch/lf.sock";

        const auto start = Clock::now();
        const pid_t pid = lf::bench::startApp(LF_APP_EXECUTABLE, home, display);
        if (pid < 0) {
            state.SkipWithError("cannot start the app");
            break;
        }
        const double seconds = untilAccepting(socket, start);
        state.SetIterationTime(seconds);
        appStart = seconds;
        // And until it answers an event: the server reads and acknowledges by itself, the launch still going on.
        while (seconds > 0 && !answers(socket) && Clock::now() - start < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        answered = std::chrono::duration<double>(Clock::now() - start).count();

        // Memory once the launch sequence and its 0.6 s hub step have run.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rss = residentMegabytes(pid);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        floorStart = qtFloorStart(home, display);
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    state.counters["rss_MB"] = rss;
    state.counters["answered_ms"] = answered * 1e3;
    state.counters["qt_floor_ms"] = floorStart * 1e3;
    state.counters["ratio_to_qt_floor"] = floorStart > 0 ? appStart / floorStart : 0;
}
BENCHMARK(StartupToHookSocket)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A new user's app on a private X desktop with a window manager, left alone for 15 s after its start: its resident
// memory then (what a launch loads whether or not the user's settings use it), beside the bare Qt program's, started
// the same way and read as long after.
void ResidentAfterLaunch(benchmark::State& state) {
    lf::bench::PrivateXvfb& x = desktop();
    if (x.display.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    constexpr auto kAfter = std::chrono::seconds(15);
    std::vector<double> app, floor;
    for (auto _ : state) {
        const fs::path home = makeHome();
        const auto start = Clock::now();
        const pid_t pid = lf::bench::startApp(LF_APP_EXECUTABLE, home, x.display);
        if (pid < 0 || !lf::bench::launched(home, pid)) {
            if (pid > 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
            state.SkipWithError("the app did not start");
            break;
        }
        std::this_thread::sleep_until(start + kAfter);
        app.push_back(residentMegabytes(pid));
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());

        const fs::path socket = home / "floor.sock";
        std::vector<std::string> env = lf::bench::appEnvironment(home, x.display);
        env.push_back("LF_BENCH_QT_FLOOR_SOCKET=" + socket.string());
        const pid_t bare = lf::bench::spawnWith({"/proc/self/exe"}, env, nullptr);
        const auto floorStart = Clock::now();
        if (bare > 0 && untilAccepting(socket, floorStart) > 0) {
            std::this_thread::sleep_until(floorStart + kAfter);
            floor.push_back(residentMegabytes(bare));
        }
        if (bare > 0) ::kill(bare, SIGKILL), ::waitpid(bare, nullptr, 0);
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["rss_MB"] = median(app);
    state.counters["qt_floor_rss_MB"] = median(floor);
}
BENCHMARK(ResidentAfterLaunch)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

// The share of a core `pid` takes over `seconds`, by the scheduler's account.
double shareOver(pid_t pid, double seconds) {
    const auto from = lf::bench::threadNanoseconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return lf::bench::spentSeconds(from, lf::bench::threadNanoseconds(pid)) /
           std::chrono::duration<double>(Clock::now() - start).count();
}

// The hub window open and idle on its home page in the built app (a new user's, no data), on a private X desktop with
// a window manager, once the island has hidden and the hub's share of a core holds steady; then the same hub covered
// whole by another window standing still, then minimised. Beside it, on the same desktop right before and right
// after: the floor, a bare Qt window of the hub's size animating the header's region at the display's rate
// (bench/hub-floor.cpp); and the covering window's own share (a bare Qt window at rest). bench/app-idle-cpu.sh and
// bench/hub-open-cpu.sh measure the same over longer windows, with the app's threads.
void HubWindowIdleOnX11(benchmark::State& state) {
    static lf::bench::PrivateXvfb x("1920x1080x24", true);
    if (x.display.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    lf::test::ScreenProbe screen(x.display.c_str());
    if (!screen.connected()) {
        state.SkipWithError("no connection to the X server");
        return;
    }
    constexpr double kSeconds = 10;
    const std::vector<std::string> floorEnv = {"PATH=/usr/bin:/bin", "DISPLAY=" + x.display, "QT_QPA_PLATFORM=xcb"};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    auto stop = [](pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    };
    // The floor's share over kSeconds once its first frames are drawn; negative when it did not start.
    auto floorShare = [&] {
        const pid_t floor = lf::bench::spawnWith({LF_HUB_FLOOR, std::to_string(int(kSeconds) + 6)}, floorEnv, &quiet);
        if (floor <= 0) return -1.0;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double share = shareOver(floor, kSeconds);
        ::waitpid(floor, nullptr, 0);
        return share;
    };
    auto hubWindow = [&](pid_t pid) {
        auto found =
            lf::test::processWindows(screen.display(), pid, [](int w, int h) { return w == 1100 && h == 720; });
        return found.empty() ? std::optional<lf::test::ProcessWindow>() : found.front();
    };
    double floorBefore = 0, floorAfter = 0, idle = 0, covered = 0, minimised = 0, still = 0;
    lf::bench::Settle steady;
    const double loadBefore = [] {
        double load = 0;
        std::ifstream("/proc/loadavg") >> load;
        return load;
    }();
    for (auto _ : state) {
        floorBefore = floorShare();
        const fs::path home = makeHome();
        const pid_t app = lf::bench::startApp(LF_APP_EXECUTABLE, home, x.display, {}, false);
        if (app < 0 || !lf::bench::launched(home, app)) {
            stop(app);
            state.SkipWithError("the app did not start");
            break;
        }
        const auto launchedAt = Clock::now();
        screen.pointer(960, 1000);
        // The compact island the launch shows hides a minute later: the hub is measured with it hidden.
        std::this_thread::sleep_until(launchedAt + std::chrono::seconds(70));
        const auto hub = hubWindow(app);
        if (!hub) {
            stop(app);
            state.SkipWithError("no hub window");
            break;
        }
        steady = lf::bench::waitSteady(app, 60, 0.15);
        if (!steady.done()) {
            stop(app);
            state.SkipWithError(("the open hub's share never held steady (last: " + steady.describe() + ")").c_str());
            break;
        }
        idle = shareOver(app, kSeconds);
        state.SetIterationTime(kSeconds);

        // Covered whole: the floor's window, standing still, moved over the hub's and raised.
        const pid_t cover = lf::bench::spawnWith({LF_HUB_FLOOR, std::to_string(int(kSeconds) + 30), "still"},
                                                 floorEnv, &quiet);
        std::optional<lf::test::ProcessWindow> coverWindow;
        for (int tries = 0; tries < 100 && !coverWindow; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            coverWindow = hubWindow(cover);
        }
        if (!coverWindow) {
            stop(cover), stop(app);
            state.SkipWithError("the covering window did not show");
            break;
        }
        XMoveWindow(screen.display(), coverWindow->id, hub->at.x, hub->at.y);
        XRaiseWindow(screen.display(), coverWindow->id);
        XSync(screen.display(), 0);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const auto coverFrom = lf::bench::threadNanoseconds(cover);
        const auto coverAt = Clock::now();
        covered = shareOver(app, kSeconds);
        still = lf::bench::spentSeconds(coverFrom, lf::bench::threadNanoseconds(cover)) /
                std::chrono::duration<double>(Clock::now() - coverAt).count();
        stop(cover);
        std::this_thread::sleep_for(std::chrono::seconds(2));

        XIconifyWindow(screen.display(), hub->id, DefaultScreen(screen.display()));
        XSync(screen.display(), 0);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        minimised = shareOver(app, kSeconds);
        stop(app);
        std::error_code ec;
        fs::remove_all(home, ec);
        floorAfter = floorShare();
    }
    posix_spawn_file_actions_destroy(&quiet);
    const double floor = (floorBefore + floorAfter) / 2;
    state.counters["hub_idle_cpu_percent"] = idle * 100;
    state.counters["floor_cpu_percent"] = floor * 100;
    state.counters["floor_before_cpu_percent"] = floorBefore * 100;
    state.counters["floor_after_cpu_percent"] = floorAfter * 100;
    state.counters["ratio_to_floor"] = floor > 0 ? idle / floor : 0;
    state.counters["hub_covered_cpu_percent"] = covered * 100;
    state.counters["hub_minimised_cpu_percent"] = minimised * 100;
    state.counters["still_window_cpu_percent"] = still * 100;
    state.counters["settle_s"] = 70 + steady.seconds;
    state.counters["load_average"] = loadBefore;
}
BENCHMARK(HubWindowIdleOnX11)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Counts the repaints and the timer wake-ups the app's objects receive.
struct EventCounter : QObject {
    long paints = 0;
    long timers = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::Paint:
            case QEvent::UpdateRequest:
            case QEvent::UpdateLater:
                ++paints;
                break;
            case QEvent::Timer:
                ++timers;
                break;
            default:
                break;
        }
        return false;
    }
};

double processSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void IdleWithTheIslandHidden(benchmark::State& state) {
    const char* window = std::getenv("LF_BENCH_IDLE_SECONDS");
    const double seconds = window && std::atof(window) > 0 ? std::atof(window) : 10;
    const fs::path home = makeHome();
    for (const std::string& e : lf::bench::appEnvironment(home)) {
        const auto eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }

    double cpuPercent = 0, wakeups = 0, paints = -1;
    bool reachedHidden = false;
    for (auto _ : state) {
        EventCounter counter;
        lf::AppRunHooks hooks;
        hooks.launched = [&](lf::AppDelegate& delegate, lf::host::Application& app) {
            if (delegate.islandController) delegate.islandController->fsm.petitToHiddenDelay = 0.5;
            lf::MainLoop& loop = app.loop();
            auto waitHidden = std::make_shared<std::function<void(int)>>();
            *waitHidden = [&, waitHidden](int triesLeft) {
                if (lf::AppState::shared().mode.get() != lf::IslandMode::hidden && triesLeft > 0) {
                    loop.postAfter(0.1, [waitHidden, triesLeft] { (*waitHidden)(triesLeft - 1); });
                    return;
                }
                reachedHidden = lf::AppState::shared().mode.get() == lf::IslandMode::hidden;
                // Let the hide and its trailing animations settle, then measure.
                loop.postAfter(2.0, [&] {
                    qApp->installEventFilter(&counter);
                    const double cpu0 = processSeconds();
                    const auto t0 = Clock::now();
                    loop.postAfter(seconds, [&, cpu0, t0] {
                        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
                        cpuPercent = 100.0 * (processSeconds() - cpu0) / wall;
                        wakeups = double(counter.timers) / wall;
                        paints = double(counter.paints);
                        qApp->removeEventFilter(&counter);
                        app.quit();
                    });
                });
            };
            (*waitHidden)(100);
        };
        // Started as at login: a launch the user starts opens the hub window, whose animation would be measured.
        char name[] = "ledgefinch", loginItem[] = "--login-item";
        char* argv[] = {name, loginItem, nullptr};
        lf::runApp(2, argv, hooks);
    }
    if (!reachedHidden) state.SkipWithError("the island did not hide");
    state.counters["cpu_percent"] = cpuPercent;
    state.counters["timer_wakeups_per_s"] = wakeups;
    state.counters["repaints"] = paints;
    state.counters["window_s"] = seconds;
    std::error_code ec;
    fs::remove_all(home, ec);
}
// Once per process: the app's singletons live until the process ends.
BENCHMARK(IdleWithTheIslandHidden)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
