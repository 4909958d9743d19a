// The main road's latency, as a person sees it: the built app on a private Xvfb, the real relay started as Claude Code
// starts it with a permission request, and the time until the approval card's first frame is on the screen, read
// from the screen's pixels (the Allow button, polled with XGetImage). Each run starts a fresh app in a fresh home and
// answers the card with a click on Allow, as the end-to-end test does.
//
// "send to card": from the moment the relay's request line has been sent (a pass-through socket in front of the
// app's socket takes the time the line arrives, then hands it on) to the first screen grab that shows the card.
// "spawn to card" (counter): from starting the relay process, so Python's start-up included.
// The grab that first shows the card was started at most one poll period (counter poll_ms) after the frame landed.
//
// "card waiting": the card shown and left alone for 10 s while nothing changes. Counters: the processor time of the
// app's process (all its threads, from /proc/<pid>/stat) and of the X server over those seconds, in % of one core,
// and how many frames a second the app drew into its windows, as the X server's DAMAGE extension reports them (the
// window that drew most: the island's panel), on a desktop with a window manager. The app builds a frame at each
// display period; one in which nothing it draws changes (the mascot moved less than its pictures' eighth of a pixel,
// near the top of a bounce) is sent nothing, so fewer frames reach the server than are built (IslandFrame_bench's
// painted_frames_per_s counts them in process). After the card, on the same desktop, the floor: a bare Qt window
// animating the mascot's box (card-floor), its processor time and frames, and the ratio of the app's processor time
// a frame to the floor's.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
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
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "YarvoKit/Outfit.h"
#include "bench/BenchApp.h"
#include "tests/App/Hooks/HookTestSupport.h"
#include "tests/support/ScreenProbe.h"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lf::test::ChildProcess;
using lf::test::ScreenProbe;
using lf::test::ScreenRect;

using lf::bench::PrivateXvfb;
using lf::bench::spawnWith;
using lf::bench::makeHome;

// The app on the private display, in its own home; killed with the object.
struct App {
    fs::path home = makeHome();
    pid_t pid = -1;

    // `preferences`: what the app's preferences file holds at launch (none when empty).
    explicit App(const std::string& display, const std::vector<std::string>& extra = {},
                 const nlohmann::json& preferences = {}) {
        if (!preferences.is_null()) {
            fs::create_directories(home / ".config/LedgeFinch");
            std::ofstream(home / ".config/LedgeFinch/defaults.json") << preferences.dump();
        }
        std::vector<std::string> env = lf::bench::appEnvironment(home, display);
        env.insert(env.end(), extra.begin(), extra.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // As at login, so the hub window does not open with it.
        pid = spawnWith({LF_APP_EXECUTABLE, "--login-item"}, env, &actions);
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
    // Its launch is over (the island built and shown), not only its socket listening.
    bool ready() const { return pid > 0 && lf::bench::launched(home, pid); }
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

// One permission request from the real relay, from its start to the card on the screen, and its answer.
struct CardRequest {
    App& app;
    ScreenProbe& screen;
    ScreenRect band;
    int scale = 1;  // the app's scale: the band and the button are that many pixels per point
    std::unique_ptr<PassThrough> passThrough;
    std::unique_ptr<ChildProcess> relay;
    std::optional<ScreenRect> allow;
    Clock::time_point spawned, shown;
    int grabs = 0;

    // Starts the relay and polls the screen until the card shows. An error, or empty.
    std::string show() {
        // The real relay scripts the app installed, beside the pass-through socket.
        const fs::path relayFolder = app.home / "relay";
        fs::create_directories(relayFolder);
        // (A request after another in the same home finds the copies and the socket of the one before.)
        fs::copy_file(app.folder() / "lf-hook.py", relayFolder / "lf-hook.py", fs::copy_options::overwrite_existing);
        std::error_code gone;
        fs::remove(relayFolder / "lf.sock", gone);
        // The app writes its own folder into the wrapper: the copy runs the relay beside it, next to the
        // pass-through socket.
        {
            std::ifstream in(app.folder() / "lf-hook");
            std::string line, wrapper;
            while (std::getline(in, line))
                wrapper += (line.rfind("here=", 0) == 0 ? "here='" + relayFolder.string() + "'" : line) + "\n";
            std::ofstream(relayFolder / "lf-hook") << wrapper;
        }
        passThrough = std::make_unique<PassThrough>(relayFolder / "lf.sock", app.folder() / "lf.sock");
        const nlohmann::json hook = {{"session_id", "bench"},
                                     {"cwd", "/w/proj"},
                                     {"hook_event_name", "PermissionRequest"},
                                     {"tool_name", "Bash"},
                                     {"tool_input", {{"command", "make test"}}}};
        spawned = Clock::now();
        relay = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", (relayFolder / "lf-hook").string()},
            std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + app.home.string(), "LANG=C.UTF-8",
                                     "TERM_PROGRAM=vscode"},
            hook.dump());
        while (Clock::now() - spawned < std::chrono::seconds(10)) {
            const auto at = Clock::now();
            ++grabs;
            QImage grab = screen.grab(band);
            if (scale != 1) grab = grab.scaled(band.width / scale, band.height / scale);
            if ((allow = lf::test::findAllowButton(grab))) {
                shown = at;
                break;
            }
        }
        if (!allow || !passThrough->sent()) {
            relay->killGroup(SIGKILL);
            relay->wait(2);
            return !passThrough->sent() ? "the relay sent nothing" : "no approval card on screen";
        }
        return {};
    }

    // Answers as a person would, so the relay ends with its allow output. An error, or empty.
    std::string answer() {
        // Where the button is now: the first grab that showed it may have caught the card still opening.
        QImage grab = screen.grab(band);
        if (scale != 1) grab = grab.scaled(band.width / scale, band.height / scale);
        if (auto now = lf::test::findAllowButton(grab)) allow = now;
        const int cx = band.x + scale * allow->centreX(), cy = band.y + scale * allow->centreY();
        screen.pointer(cx, cy);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        screen.click(cx, cy);
        const auto result = relay->wait(10);
        screen.pointer(640 * scale, 700 * scale);
        if (result.out.find("\"behavior\": \"allow\"") == std::string::npos)
            return "the click on Allow did not reach the relay: " + result.out;
        return {};
    }
};

// Only the island's top rows: the card lies there, and a small grab polls often.
ScreenRect cardBand() {
    return {lf::test::kIslandPanelOn1280.x, 0, lf::test::kIslandPanelOn1280.width, 200};
}
// The same rows at the app's scale. The whole panel's width: the button is told from the mascot by where it lies
// in the panel (findAllowButton), so the grab starts at the panel's left edge.
ScreenRect buttonsBand(int scale) {
    const ScreenRect panel = lf::test::kIslandPanelOn1280;
    return {scale * panel.x, 0, scale * panel.width, scale * 200};
}

// A desktop of its own with a window manager, sized for the app's scale (kept for the run); null, the benchmark
// skipped, when its server could not start.
PrivateXvfb* desktopAtScale(int scale, benchmark::State& state) {
    static PrivateXvfb desktop("1280x800x24", true), doubledDesktop("2560x1600x24", true);
    PrivateXvfb& x = scale == 1 ? desktop : doubledDesktop;
    if (x.display.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return nullptr;
    }
    return &x;
}

void RelaySendToApprovalCardOnScreen(benchmark::State& state) {
    PrivateXvfb& x = PrivateXvfb::shared();
    if (x.display.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    ScreenProbe screen(x.display.c_str());
    double spawnToCard = 0, pollMs = 0;
    for (auto _ : state) {
        App app(x.display);
        if (!app.ready()) {
            state.SkipWithError("the app did not start");
            break;
        }
        // Let the launch sequence (hub step, greeting) settle so only the request is measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        CardRequest card{app, screen, cardBand()};
        if (auto error = card.show(); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(card.shown - *card.passThrough->sent()).count());
        spawnToCard = std::chrono::duration<double, std::milli>(card.shown - card.spawned).count();
        pollMs = spawnToCard / card.grabs;
        if (auto error = card.answer(); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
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

using lf::bench::processorSeconds;

// Frames the app draws into its windows, as the X server reports them: a damage object on each of the app's viewable
// windows (by _NET_WM_PID) reports every drawing into it as raw
// rectangles, stamped with the server's time in milliseconds: the rectangles of one frame (the puts of the panel's
// changed region, sent together) bear one stamp, frames a display period apart. libXdamage is loaded at run time:
// the machine has the library, not its header, so its few entry points and its event are declared here.
class WindowFrames {
  public:
    WindowFrames(const std::string& display, pid_t pid) {
        library_ = ::dlopen("libXdamage.so.1", RTLD_NOW);
        display_ = XOpenDisplay(display.c_str());
        if (!library_ || !display_) return;
        queryExtension_ = reinterpret_cast<QueryExtension>(::dlsym(library_, "XDamageQueryExtension"));
        queryVersion_ = reinterpret_cast<QueryVersion>(::dlsym(library_, "XDamageQueryVersion"));
        create_ = reinterpret_cast<Create>(::dlsym(library_, "XDamageCreate"));
        int errors = 0, major = 1, minor = 1;
        if (!queryExtension_ || !queryVersion_ || !create_ || !queryExtension_(display_, &eventBase_, &errors) ||
            !queryVersion_(display_, &major, &minor))
            return;
        for (const auto& w : lf::test::processWindows(display_, pid, [](int, int) { return true; })) {
            create_(display_, w.id, 0 /* raw rectangles */);
            ++windows_;
        }
        XSync(display_, 0);
    }
    ~WindowFrames() {
        if (display_) XCloseDisplay(display_);
        if (library_) ::dlclose(library_);
    }
    bool watching() const { return display_ && create_ && eventBase_ > 0; }
    int windows() const { return windows_; }

    // Frames a second of the window that drew most over the next `seconds`.
    double framesPerSecond(double seconds) {
        if (!watching()) return 0;
        while (XPending(display_)) {  // what was drawn before
            XEvent e;
            XNextEvent(display_, &e);
        }
        struct Frames {
            unsigned long last = 0;
            long count = 0;
        };
        std::vector<std::pair<Window, Frames>> windows;
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            if (!XPending(display_)) ::poll(&p, 1, 5);
            while (XPending(display_)) {
                XEvent e;
                XNextEvent(display_, &e);
                if (e.type != eventBase_) continue;
                const auto& damage = *reinterpret_cast<const DamageNotify*>(&e);
                auto at = std::find_if(windows.begin(), windows.end(),
                                       [&](const auto& w) { return w.first == damage.drawable; });
                if (at == windows.end()) at = windows.insert(windows.end(), {damage.drawable, Frames{}});
                if (at->second.count == 0 || damage.timestamp != at->second.last) ++at->second.count;
                at->second.last = damage.timestamp;
            }
        }
        long most = 0;
        for (const auto& w : windows) most = std::max(most, w.second.count);
        return double(most) / seconds;
    }

  private:
    // The damage extension's notify event, as Xlib hands it over.
    struct DamageNotify {
        int type;
        unsigned long serial;
        int sendEvent;
        Display* display;
        Drawable drawable;
        XID damage;
        int level;
        int more;
        Time timestamp;
        XRectangle area, geometry;
    };
    using QueryExtension = int (*)(Display*, int*, int*);
    using QueryVersion = int (*)(Display*, int*, int*);
    using Create = XID (*)(Display*, Drawable, int);
    void* library_ = nullptr;
    Display* display_ = nullptr;
    QueryExtension queryExtension_ = nullptr;
    QueryVersion queryVersion_ = nullptr;
    Create create_ = nullptr;
    int eventBase_ = 0;
    int windows_ = 0;
};

// The card waits while nobody moves: what the app (and the X server drawing its frames) spend per second of it.
// Arguments: the app's scale (QT_SCALE_FACTOR), 1 or 2, and the outfit the user chose (Outfit's value; 0: none
// chosen, so the season's). The mascot's mood does not follow the machine's load here (see below).
void ApprovalCardWaitingCpu(benchmark::State& state) {
    const int scale = int(state.range(0));
    const int outfit = int(state.range(1));
    nlohmann::json preferences = nlohmann::json::object();
    if (outfit != 0) preferences[lf::kOutfitStoreKey] = std::string(lf::rawValue(lf::Outfit(outfit)));
    // The mascot's mood follows the machine's load: on a loaded machine the island hops, trembles and looks about
    // before the card, and the floor does none of that. Off, the card waits as on a quiet machine;
    // LF_BENCH_MACHINE_MOOD=1 leaves it on.
    if (const char* mood = std::getenv("LF_BENCH_MACHINE_MOOD"); !mood || std::string(mood) != "1")
        preferences["dudadFeelsTheMac"] = false;
    // A desktop of its own, with a window manager.
    PrivateXvfb* desktop = desktopAtScale(scale, state);
    if (!desktop) return;
    PrivateXvfb& x = *desktop;
    ScreenProbe screen(x.display.c_str());
    const double seconds = 10;
    double appPercent = 0, serverPercent = 0, idlePercent = 0, framesPerSecond = 0, idleFramesPerSecond = 0;
    double floorPercent = 0, floorFramesPerSecond = 0, idleSettle = 0, cardSettle = 0;
    for (auto _ : state) {
        App app(x.display, {"QT_SCALE_FACTOR=" + std::to_string(scale)}, preferences);
        if (!app.ready()) {
            state.SkipWithError("the app did not start");
            break;
        }
        // The app left alone before the card, for comparison, once its launch's animations are over (some ten
        // seconds; a fixed 3 s measured their tail).
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        const lf::bench::Settle launch = lf::bench::waitSteady(app.pid, 60, 0.15);
        if (!launch.done()) {
            state.SkipWithError(("the app's launch never settled (last: " + launch.describe() + ")").c_str());
            break;
        }
        idleSettle = 3 + launch.seconds;
        WindowFrames idle(x.display, app.pid);
        const double idleFrom = processorSeconds(app.pid);
        const auto idleStart = Clock::now();
        idleFramesPerSecond = idle.framesPerSecond(3);
        idlePercent = 100 * (processorSeconds(app.pid) - idleFrom) /
                      std::chrono::duration<double>(Clock::now() - idleStart).count();
        CardRequest card{app, screen, buttonsBand(scale), scale};
        if (auto error = card.show(); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        // The card's opening animations end first: then its mascot draws at a steady rate.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const lf::bench::Settle opened = lf::bench::waitSteady(app.pid, 60, 0.15);
        if (!opened.done()) {
            state.SkipWithError(
                ("the waiting card's share never held steady (last: " + opened.describe() + ")").c_str());
            break;
        }
        cardSettle = 1.5 + opened.seconds;
        WindowFrames frames(x.display, app.pid);
        if (!frames.watching()) {
            state.SkipWithError("the X server reports no damage");
            break;
        }
        const double appFrom = processorSeconds(app.pid), serverFrom = processorSeconds(x.pid);
        const auto start = Clock::now();
        framesPerSecond = frames.framesPerSecond(seconds);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        appPercent = 100 * (processorSeconds(app.pid) - appFrom) / wall;
        serverPercent = 100 * (processorSeconds(x.pid) - serverFrom) / wall;
        state.SetIterationTime(wall);
        if (auto error = card.answer(); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        // The floor on the same desktop at the same scale, after the card.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        const pid_t floor = spawnWith({LF_CARD_FLOOR, std::to_string(seconds + 12)},
                                      {"PATH=/usr/bin:/bin", "DISPLAY=" + x.display, "HOME=" + app.home.string(),
                                       "XDG_RUNTIME_DIR=" + (app.home / "run").string(), "QT_QPA_PLATFORM=xcb",
                                       "QT_SCALE_FACTOR=" + std::to_string(scale)},
                                      &quiet);
        posix_spawn_file_actions_destroy(&quiet);
        // Its window shown (a busy machine may take a while), and its first frames drawn.
        std::optional<WindowFrames> floorFrames;
        for (int tries = 0; tries < 100 && !(floorFrames && floorFrames->windows() > 0); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            floorFrames.emplace(x.display, floor);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double floorFrom = processorSeconds(floor);
        const auto floorStart = Clock::now();
        floorFramesPerSecond = floorFrames->framesPerSecond(seconds);
        floorPercent = 100 * (processorSeconds(floor) - floorFrom) /
                       std::chrono::duration<double>(Clock::now() - floorStart).count();
        ::kill(floor, SIGTERM);
        ::waitpid(floor, nullptr, 0);
    }
    state.counters["app_cpu_percent"] = appPercent;
    state.counters["floor_cpu_percent"] = floorPercent;
    state.counters["floor_frames_per_s"] = floorFramesPerSecond;
    // The app's processor time a frame against the floor's.
    state.counters["ratio"] = framesPerSecond > 0 && floorPercent > 0 && floorFramesPerSecond > 0
                                  ? (appPercent / framesPerSecond) / (floorPercent / floorFramesPerSecond)
                                  : 0;
    state.counters["xserver_cpu_percent"] = serverPercent;
    state.counters["app_idle_cpu_percent"] = idlePercent;
    state.counters["frames_per_s"] = framesPerSecond;
    state.counters["idle_frames_per_s"] = idleFramesPerSecond;
    state.counters["idle_settle_s"] = idleSettle;
    state.counters["card_settle_s"] = cardSettle;
}
// The season's outfit and the witch hat, the largest; LF_BENCH_EVERY_OUTFIT=1 adds each other outfit a user can
// choose.
const bool everyOutfitRegistered = [] {
    std::vector<int64_t> outfits = {0, int64_t(lf::Outfit::witchHat)};
    if (const char* every = std::getenv("LF_BENCH_EVERY_OUTFIT"); every && std::string(every) == "1")
        for (int o = int(lf::Outfit::none); o <= int(lf::Outfit::bunnyEars); ++o)
            if (o != int(lf::Outfit::witchHat)) outfits.push_back(o);
    benchmark::RegisterBenchmark("ApprovalCardWaitingCpu", ApprovalCardWaitingCpu)
        ->ArgsProduct({{1, 2}, outfits})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    return true;
}();

// Approval cards opening one after another in one app, each answered before the next: the app's processor time
// (all its threads, by the scheduler's account) from the relay's start until 1.2 s after the card first shows, when
// the island has taken its size and the card's page has faded in and grown to its size on its spring (counter
// opening_ms, per card); then, once the answer has closed the island and it has settled, the app left alone for as
// long (idle_ms: what its mascots cost anyway), in the same run. Argument: the app's scale (QT_SCALE_FACTOR).
void ApprovalCardOpeningCpu(benchmark::State& state) {
    const int scale = int(state.range(0));
    const nlohmann::json preferences = {{"dudadFeelsTheMac", false}};  // as ApprovalCardWaitingCpu says
    PrivateXvfb* desktop = desktopAtScale(scale, state);
    if (!desktop) return;
    PrivateXvfb& x = *desktop;
    ScreenProbe screen(x.display.c_str());
    constexpr int kCards = 8;
    double opening = 0, idle = 0;
    int cards = 0;
    for (auto _ : state) {
        App app(x.display, {"QT_SCALE_FACTOR=" + std::to_string(scale)}, preferences);
        if (!app.ready()) {
            state.SkipWithError("the app did not start");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        for (int i = 0; i < kCards; ++i) {
            CardRequest card{app, screen, buttonsBand(scale), scale};
            const double from = lf::bench::threadProcessorSeconds(app.pid);
            if (auto error = card.show(); !error.empty()) {
                state.SkipWithError(error.c_str());
                return;
            }
            std::this_thread::sleep_until(card.shown + std::chrono::milliseconds(1200));
            opening += lf::bench::threadProcessorSeconds(app.pid) - from;
            const auto span = Clock::now() - card.spawned;
            if (auto error = card.answer(); !error.empty()) {
                state.SkipWithError(error.c_str());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            const double idleFrom = lf::bench::threadProcessorSeconds(app.pid);
            std::this_thread::sleep_for(span);
            idle += lf::bench::threadProcessorSeconds(app.pid) - idleFrom;
            ++cards;
        }
        state.SetIterationTime(opening / std::max(1, cards));
    }
    state.counters["opening_ms"] = 1e3 * opening / std::max(1, cards);
    state.counters["idle_ms"] = 1e3 * idle / std::max(1, cards);
    state.counters["ratio"] = idle > 0 ? opening / idle : 0;
}
BENCHMARK(ApprovalCardOpeningCpu)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
