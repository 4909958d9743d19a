// The whole hook path as an agent meets it, each figure beside its reference measured in the same run:
// - Relay: the installed wrapper with an ordinary Claude Code PreToolUse event, against `/usr/bin/python3 -c pass`
//   (interleaved rounds, medians, ratio); and a permission request answered the instant it arrives, so its figure is
//   the relay's own overhead without anyone's decision.
// - AppHookServer: the built app, started in a fresh home on a private X server with a window manager; an event's
//   connect→acknowledgement from one client (median and 99th percentile) beside a minimal single-threaded C server of
//   this file on a socket of its own, in interleaved rounds, both in this process and in a process of its own; and
//   the app's processor time per event, by the scheduler's account once it is idle again, also without what the app
//   spends anyway while no event comes, beside the minimal server process's own for the same events (the kernel's
//   part, and how busy the machine was). The rounds start once the island has hidden again after the first events
//   (about a minute; app_settle_s): its compact frames are no event's cost.
//   AppHookServer/1 runs the same rounds with the app (every thread) on one core and this client on another, the
//   two least busy of this machine's cores, and the minimal servers on the app's core: the wake-up of a thread
//   across cores, which a client sharing the app's core never meets. Beside each whole run's 99th percentile, the
//   median of its nine rounds' (1,000 events each), which one burst of the host's own scheduling does not move.
// - AppApprovalCardWaiting: the app's share of a core while a permission request's card waits for the user (its
//   Allow button found on the screen), on a private X server with a window manager.
// - AppPacedEvents: events at 20 a second on X11 behind the hidden island, the app's processor time per event beside
//   the minimal server's, and by thread (the median round's; the pooled mean beside it), with how often each thread
//   is woken an event (pooled; a wake of a sleeping thread costs tens of microseconds on this kind of machine).
// - AppPacedEventsOpen: the same with the island open on the overview (a Claude Code card focused, two other agents'
//   pills beside it): /0 another agent's steps on its pill, /1 the focused card's own steps.
// - AppUnderLoad: 32 clients × 5,000 events each at the running app (headless) behind the hidden island; every
//   event must be acknowledged, and the app's processor time per event, also without what it spends anyway.
// LF_BENCH_APP names another build of the app to run instead of this tree's (a saved build, to compare two in
// alternating runs on the same machine).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/AgentHookEvent.h"

#include "App/Hooks/HookServer.h"
#include "bench/BenchApp.h"
#include "tests/support/ScreenProbe.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// The two cores this process may run on that were the least busy over a quarter of a second, the idlest first.
std::pair<int, int> twoQuietCores() {
    auto busy = [] {
        std::vector<std::pair<unsigned long long, unsigned long long>> cores;  // (busy, all) per cpuN line
        std::ifstream in("/proc/stat");
        std::string name;
        while (in >> name) {
            std::string rest;
            std::getline(in, rest);
            if (name.rfind("cpu", 0) != 0 || name == "cpu") continue;
            std::istringstream fields(rest);
            unsigned long long v[8] = {}, all = 0;
            for (auto& x : v) fields >> x, all += x;
            cores.push_back({all - v[3] - v[4], all});
        }
        return cores;
    };
    const auto a = busy();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto b = busy();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<std::pair<double, int>> share;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (CPU_ISSET(i, &allowed))
            share.push_back({double(b[i].first - a[i].first) / double(std::max(1ull, b[i].second - a[i].second)), int(i)});
    std::sort(share.begin(), share.end());
    if (share.size() < 2) return {-1, -1};
    return {share[0].second, share[1].second};
}

cpu_set_t onlyCore(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return set;
}

// Every thread `pid` has now; those it starts later take their creator's cores.
void pinProcess(pid_t pid, int core) {
    const cpu_set_t set = onlyCore(core);
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        ::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof set, &set);
}

double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

sockaddr_un addressOf(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Connects, sends the line and reads until the server closes. True when a line came back.
bool roundTrip(const sockaddr_un& address, std::string_view line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    bool answered = false;
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (std::memchr(buffer, '\n', static_cast<size_t>(n))) answered = true;
        }
    }
    ::close(fd);
    return answered;
}

// The reference: one thread that accepts, reads the line and answers, nothing else. A permission request gets the
// allow line at once.
class MinimalServer {
  public:
    explicit MinimalServer(fs::path path) : path_(std::move(path)) {
        ::unlink(path_.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(path_);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 32) != 0)
            std::abort();
        thread_ = std::thread([this] { serve(); });
    }
    void pin(int core) {
        const cpu_set_t set = onlyCore(core);
        ::pthread_setaffinity_np(thread_.native_handle(), sizeof set, &set);
    }
    ~MinimalServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }

  private:
    void serve() {
        for (;;) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::string request;
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
                if (std::memchr(buffer, '\n', static_cast<size_t>(n))) break;
            }
            const std::string_view reply = request.find("\"PermissionRequest\"") != std::string::npos
                                               ? R"({"permissionDecision":"allow"})"
                                                 "\n"
                                               : R"({"ok":true})"
                                                 "\n";
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    fs::path path_;
    int fd_ = -1;
    std::thread thread_;
};

// The same minimal server in a process of its own, as the app is: a connection then crosses address spaces, which
// costs a switch of page tables on every wake-up that the in-process reference never pays. Only system calls run
// in the child (the benchmark process has threads).

class MinimalServerProcess {
  public:
    explicit MinimalServerProcess(const fs::path& path) {
        ::unlink(path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(path);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 32) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ == 0) serve(fd);
        ::close(fd);
        path_ = path;
    }
    ~MinimalServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::unlink(path_.c_str());
    }
    // Its processor time: the kernel's share of an event (accept, read, write, close) with next to nothing else; by
    // the scheduler's account (its one thread), as a round's is a few clock ticks.
    double cpuSeconds() const { return lf::bench::threadProcessorSeconds(pid_); }
    pid_t pid() const { return pid_; }

  private:
    [[noreturn]] static void serve(int fd) {
        static char request[1 << 16];
        for (;;) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            size_t size = 0;
            for (;;) {
                const ssize_t n = ::recv(client, request + size, sizeof request - size, 0);
                if (n <= 0) break;
                const bool line = std::memchr(request + size, '\n', static_cast<size_t>(n)) != nullptr;
                size += static_cast<size_t>(n);
                if (line || size == sizeof request) break;
            }
            constexpr std::string_view permission = "\"PermissionRequest\"";
            constexpr std::string_view allow = "{\"permissionDecision\":\"allow\"}\n";
            constexpr std::string_view ok = "{\"ok\":true}\n";
            const std::string_view reply =
                ::memmem(request, size, permission.data(), permission.size()) ? allow : ok;
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    pid_t pid_ = -1;
    fs::path path_;
};

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(LF_FIXTURES_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Runs argv with `input` on its standard input and its output discarded; the wall time until it exited.
double runTimed(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const auto start = Clock::now();
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0) std::abort();
    [[maybe_unused]] auto n = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return since(start);
}

double median(std::vector<double> v) {
    return percentile(std::move(v), 0.5);
}

void Relay(benchmark::State& state) {
    const fs::path home = lf::bench::makeHome();
    const fs::path folder = home / ".local/share/LedgeFinch";
    lf::HookServer::installHookScript(folder);
    MinimalServer server(folder / "lf.sock");
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home.string(), "LANG=C.UTF-8"};
    const std::string wrapper = (folder / "lf-hook").string();
    const std::string event = fixture("claude_PreToolUse_Bash.json");
    const std::string request = fixture("claude_PermissionRequest_Bash.json");

    std::vector<double> bare, relayed, permission;
    runTimed({wrapper}, env, event);  // the first run leaves the compiled relay beside it, as any later run finds it
    for (auto _ : state) {
        bare.push_back(runTimed({"/usr/bin/python3", "-c", "pass"}, env, ""));
        relayed.push_back(runTimed({wrapper}, env, event));
        permission.push_back(runTimed({wrapper}, env, request));
        state.SetIterationTime(relayed.back());
    }
    state.counters["python_pass_ms"] = median(bare) * 1e3;
    state.counters["relay_event_ms"] = median(relayed) * 1e3;
    state.counters["ratio"] = median(relayed) / median(bare);
    state.counters["relay_permission_ms"] = median(permission) * 1e3;
    state.counters["permission_over_event_ms"] = (median(permission) - median(relayed)) * 1e3;
    std::error_code ec;
    fs::remove_all(home, ec);
}
BENCHMARK(Relay)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

const char* appExecutable() {
    const char* other = std::getenv("LF_BENCH_APP");
    return other && *other ? other : LF_APP_EXECUTABLE;
}

// The built app in a fresh home, headless; stopped at the end.
class RunningApp {
  public:
    // Headless, or on an X display when one is named.
    // `preferences`: the defaults file the app finds at its first launch, when not empty; `env`: more of its
    // environment.
    explicit RunningApp(const std::string& display = {}, const std::string& preferences = {},
                        const std::vector<std::string>& env = {})
        : home_(lf::bench::makeHome()) {
        if (!preferences.empty()) {
            fs::create_directories(home_ / ".config/LedgeFinch");
            std::ofstream(home_ / ".config/LedgeFinch/defaults.json") << preferences;
        }
        pid_ = lf::bench::startApp(appExecutable(), home_, display, env);
        socket_ = home_ / ".local/share/LedgeFinch/lf.sock";
        const auto start = Clock::now();
        // Its launch is over (the island built and shown) and the socket answers: the socket alone listens long
        // before the launch ends.
        ready_ = pid_ > 0 && lf::bench::launched(home_, pid_);
        while (ready_ && !roundTrip(addressOf(socket_), "\n")) {
            if (since(start) > 20) {
                ready_ = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~RunningApp() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    const fs::path& socket() const { return socket_; }
    const fs::path& home() const { return home_; }

    // Each thread's time so far, to the nanosecond; lf::bench::spentSeconds tells what they spent between two.
    std::map<std::string, unsigned long long> threadTimes() const { return lf::bench::threadNanoseconds(pid_); }
    // The app's share of a core while it gets no events (what it draws anyway), over `seconds`, by the scheduler's
    // account: a hidden island's 0.03 % is a fraction of one clock tick over a few seconds.
    double backgroundRate(double seconds) const {
        const auto from = threadTimes();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return lf::bench::spentSeconds(from, threadTimes()) / since(start);
    }
    using Settle = lf::bench::Settle;
    // Until the app spends less than `share` of a core over `window` seconds: the island hidden.
    Settle waitQuiet(double limit, double share, double window = 2) const {
        return lf::bench::waitQuiet(pid_, limit, share, window);
    }
    // Until the app's share of a core holds steady: an island that animates at rest.
    Settle waitSteady(double limit, double tolerance, int count = 3, double window = 2) const {
        return lf::bench::waitSteady(pid_, limit, tolerance, count, window);
    }
    // The app's launch animations run for about a minute whether or not events come; processor time per event is
    // measured once they are over.
    static constexpr double settleLimit = 180;

  private:
    fs::path home_;
    pid_t pid_ = -1;
    fs::path socket_;
    bool ready_ = false;
};

// An ordinary event as the relay sends it from a kitty window: the fixture plus the relay's own fields.
std::vector<std::string> relayedEvents() {
    std::vector<std::string> out;
    for (const char* name : {"claude_PreToolUse_Bash.json", "claude_PostToolUse_Bash.json"}) {
        std::string line = fixture(name);
        line.pop_back();  // the closing brace
        line += R"(, "term_program": "", "iterm_session_id": "", "term_session_id": "", )"
                R"("bundle_id": "net.kovidgoyal.kitty"})"
                "\n";
        out.push_back(line);
    }
    return out;
}

// The private X server with a window manager that the hook benchmarks share (where a frame costs what it costs on a
// desktop).
lf::bench::PrivateXvfb& desktop() {
    static lf::bench::PrivateXvfb x("1280x800x24", true);
    return x;
}
// The same desktop twice as large, for the app at scale 2.
lf::bench::PrivateXvfb& doubledDesktop() {
    static lf::bench::PrivateXvfb x("2560x1600x24", true);
    return x;
}

void AppHookServer(benchmark::State& state) {
    lf::bench::PrivateXvfb& x = desktop();
    if (x.display.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    RunningApp app(x.display);
    if (!app.ready()) {
        state.SkipWithError("the app did not listen");
        return;
    }
    MinimalServer reference(app.home() / "minimal.sock");
    MinimalServerProcess processReference(app.home() / "minimal-process.sock");
    const sockaddr_un appAddress = addressOf(app.socket());
    const sockaddr_un referenceAddress = addressOf(app.home() / "minimal.sock");
    const sockaddr_un processReferenceAddress = addressOf(app.home() / "minimal-process.sock");
    const std::vector<std::string> events = relayedEvents();
    constexpr int kRoundEvents = 1000;

    // The first events open the session's pill and make the island compact, its mascots drawn at every frame until
    // it hides a minute later (the rounds' events keep it hidden): measured once it has hidden.
    for (int i = 0; i < 20; ++i) roundTrip(appAddress, events[i % 2]);
    const RunningApp::Settle settle = app.waitQuiet(RunningApp::settleLimit, 0.005);
    if (!settle.done()) {
        state.SkipWithError(("the app never settled with the island hidden (last: " + settle.describe() + ")").c_str());
        return;
    }
    // What the app spends anyway while no event comes, to tell the events' own share.
    const double background = app.backgroundRate(3);

    // Across cores: the app and the references on one core, this client on another.
    const bool acrossCores = state.range(0) == 1;
    cpu_set_t clientCoresBefore;
    ::sched_getaffinity(0, sizeof clientCoresBefore, &clientCoresBefore);
    auto [appCore, clientCore] = acrossCores ? twoQuietCores() : std::pair{-1, -1};
    if (acrossCores) {
        if (appCore < 0) {
            state.SkipWithError("fewer than two cores");
            return;
        }
        pinProcess(app.pid(), appCore);
        pinProcess(processReference.pid(), appCore);
        reference.pin(appCore);
        const cpu_set_t set = onlyCore(clientCore);
        ::sched_setaffinity(0, sizeof set, &set);
    }
    const double loadBefore = loadAverage();

    std::vector<double> appTimes, referenceTimes, processReferenceTimes;
    // Each round's 99th percentile, per server: on a shared machine a burst of the host's own scheduling lands in
    // one round and moves the whole run's percentile, app and floors alike; the median round's does not.
    std::vector<double> appRoundP99, referenceRoundP99, processReferenceRoundP99;
    auto roundP99 = [](const std::vector<double>& all, size_t from) {
        return percentile(std::vector<double>(all.begin() + long(from), all.end()), 0.99);
    };
    double appCpu = 0, appCpuOwn = 0, processReferenceCpu = 0;
    long appEvents = 0, unanswered = 0;
    long unsettled = 0;
    for (auto _ : state) {
        const auto cpu0 = app.threadTimes();
        const double referenceCpu0 = processReference.cpuSeconds();
        const size_t roundStart = appTimes.size();
        const auto round = Clock::now();
        // The three take turns in a rotating order: what the app still does after its reply (its main thread on
        // the same core, across cores) falls on each of them alike, not always on the minimal servers after it.
        const std::pair<const sockaddr_un*, std::vector<double>*> servers[] = {
            {&appAddress, &appTimes}, {&referenceAddress, &referenceTimes},
            {&processReferenceAddress, &processReferenceTimes}};
        for (int i = 0; i < kRoundEvents; ++i) {
            for (int k = 0; k < 3; ++k) {
                const auto& [address, times] = servers[(i + k) % 3];
                const auto start = Clock::now();
                if (!roundTrip(*address, events[i % 2])) ++unanswered;
                times->push_back(since(start));
            }
        }
        appRoundP99.push_back(roundP99(appTimes, roundStart));
        referenceRoundP99.push_back(roundP99(referenceTimes, roundStart));
        processReferenceRoundP99.push_back(roundP99(processReferenceTimes, roundStart));
        // Its queued work done: under 1 % of a core over half a second.
        if (!app.waitQuiet(10, 0.01, 0.5).done()) ++unsettled;
        const double cpu = lf::bench::spentSeconds(cpu0, app.threadTimes());
        appCpu += cpu;
        appCpuOwn += std::max(0.0, cpu - background * since(round));
        processReferenceCpu += processReference.cpuSeconds() - referenceCpu0;
        appEvents += kRoundEvents;
        state.SetIterationTime(median(appTimes));
    }
    // The idle waits' own windows are part of appCpu: that figure is a ceiling. The events' own share takes away
    // the background rate over each round, idle waits included.
    state.counters["app_median_us"] = median(appTimes) * 1e6;
    state.counters["app_p99_us"] = percentile(appTimes, 0.99) * 1e6;
    state.counters["minimal_median_us"] = median(referenceTimes) * 1e6;
    state.counters["minimal_p99_us"] = percentile(referenceTimes, 0.99) * 1e6;
    state.counters["minimal_process_median_us"] = median(processReferenceTimes) * 1e6;
    state.counters["minimal_process_p99_us"] = percentile(processReferenceTimes, 0.99) * 1e6;
    state.counters["ratio_to_minimal"] = median(appTimes) / median(referenceTimes);
    state.counters["app_round_p99_us"] = median(appRoundP99) * 1e6;
    state.counters["minimal_round_p99_us"] = median(referenceRoundP99) * 1e6;
    state.counters["minimal_process_round_p99_us"] = median(processReferenceRoundP99) * 1e6;
    state.counters["app_cpu_per_event_us"] = appCpu / double(appEvents) * 1e6;
    state.counters["app_background_cpu_percent"] = background * 100;
    state.counters["app_cpu_per_event_own_us"] = appCpuOwn / double(appEvents) * 1e6;
    // The same events' processor time in the minimal server's own process, measured over the same rounds: how much
    // of the app's figure the kernel and this machine's load take anyway.
    state.counters["minimal_process_cpu_per_event_us"] = processReferenceCpu / double(appEvents) * 1e6;
    state.counters["app_cpu_own_to_minimal_process"] =
        processReferenceCpu > 0 ? appCpuOwn / processReferenceCpu : 0.0;
    state.counters["app_settle_s"] = settle.seconds;
    state.counters["unanswered"] = double(unanswered);
    state.counters["load_average"] = (loadBefore + loadAverage()) / 2;
    if (acrossCores) {
        state.counters["app_core"] = appCore;
        state.counters["client_core"] = clientCore;
        ::sched_setaffinity(0, sizeof clientCoresBefore, &clientCoresBefore);
    }
    if (unanswered) state.SkipWithError("events went unanswered");
    if (unsettled) state.SkipWithError("the app was still busy 10 s after a round");
}
BENCHMARK(AppHookServer)->Arg(0)->Arg(1)->Iterations(9)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A permission request held open: the approval card waits for the user while the app's processor time is read
// over a few seconds (the island's own frames, its mascot's timeline included). On a private X server with a window
// manager: offscreen, frames cost a fraction of what they cost on a display.
void AppApprovalCardWaiting(benchmark::State& state) {
    static lf::bench::PrivateXvfb x("1280x800x24", true);
    if (x.display.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    lf::test::ScreenProbe screen(x.display.c_str());
    // The request comes from a terminal (kitty), whose approvals reach the island only with its cards on (otherwise
    // it is answered in the terminal and the compact island is what would be measured). A first launch shows no
    // release notes, and the mascot's mood does not follow this machine's load (it hops about on a loaded one).
    RunningApp app(x.display,
                   R"({"terminalCardsEnabled": true, "whatsNewLastVersion": "9999", "dudadFeelsTheMac": false})");
    if (!app.ready() || !screen.connected()) {
        state.SkipWithError("the app did not listen");
        return;
    }
    std::string line = fixture("claude_PermissionRequest_Bash.json");
    line.pop_back();  // the closing brace
    line += R"(, "term_program": "", "iterm_session_id": "", "term_session_id": "", "bundle_id": "net.kovidgoyal.kitty"})"
            "\n";
    const sockaddr_un address = addressOf(app.socket());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        ::close(fd);
        state.SkipWithError("the request was not sent");
        return;
    }
    // The card opens and its transitions end: then its mascot draws at a steady rate.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const RunningApp::Settle settle = app.waitSteady(60, 0.15);
    if (!settle.done()) {
        ::close(fd);
        state.SkipWithError(
            ("the waiting card's drawing never held a steady rate (last: " + settle.describe() + ")").c_str());
        return;
    }
    const lf::test::ScreenRect panel = lf::test::kIslandPanelOn1280;
    if (!lf::test::findAllowButton(screen.grab({panel.x, 0, panel.width, 200}))) {
        ::close(fd);
        state.SkipWithError("no approval card on screen");
        return;
    }
    double share = 0;
    for (auto _ : state) {
        const auto cpu0 = app.threadTimes();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double wall = since(start);
        share = lf::bench::spentSeconds(cpu0, app.threadTimes()) / wall;
        state.SetIterationTime(wall);
    }
    ::close(fd);
    state.counters["percent_of_a_core"] = share * 100;
    state.counters["app_settle_s"] = 3 + settle.seconds;
}
BENCHMARK(AppApprovalCardWaiting)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The app's processor time by thread, from the scheduler's nanosecond account (a whole run's events are a few clock
// ticks of the coarser one): its main thread, the hook server's, the log writer's, Qt's pool (the painting threads)
// and the rest.
struct ThreadTimes {
    double main = 0, hookServer = 0, logWriter = 0, painting = 0, other = 0;
    double total() const { return main + hookServer + logWriter + painting + other; }
    ThreadTimes& operator+=(const ThreadTimes& t) {
        main += t.main, hookServer += t.hookServer, logWriter += t.logWriter, painting += t.painting, other += t.other;
        return *this;
    }
    ThreadTimes scaled(double by) const {
        return {main * by, hookServer * by, logWriter * by, painting * by, other * by};
    }
    ThreadTimes operator-(const ThreadTimes& t) const { return ThreadTimes(*this) += t.scaled(-1); }
};

// Each thread's time so far, by thread id, with the part it counts towards, and how often it has slept and been
// woken (its voluntary context switches): on this kind of machine a wake costs more than most of an event's work.
struct ThreadSample {
    double seconds = 0;
    double wakes = 0;
    double ThreadTimes::*part = &ThreadTimes::other;
};
std::map<std::string, ThreadSample> threadSamples(pid_t pid) {
    std::map<std::string, ThreadSample> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        unsigned long long ns = 0;
        if (!(std::ifstream(task.path() / "schedstat") >> ns)) continue;
        ThreadSample& t = out[task.path().filename().string()];
        t.seconds = double(ns) * 1e-9;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:")) t.wakes = std::stod(line.substr(24));
        if (task.path().filename() == std::to_string(pid))
            t.part = &ThreadTimes::main;
        else if (name == "lf-hook-server")
            t.part = &ThreadTimes::hookServer;
        else if (name == "lf-log-writer")
            t.part = &ThreadTimes::logWriter;
        else if (name == "Thread (pooled)")
            t.part = &ThreadTimes::painting;
    }
    return out;
}

// What the threads spent between two samples. A thread that ended meanwhile (Qt's pool lets idle threads go) takes
// its time with it: only threads in both, and those that started, count.
// `field`: the seconds, or the wakes.
ThreadTimes spent(const std::map<std::string, ThreadSample>& from, const std::map<std::string, ThreadSample>& to,
                  double ThreadSample::*field = &ThreadSample::seconds) {
    ThreadTimes t;
    for (const auto& [id, now] : to) {
        const auto before = from.find(id);
        t.*now.part += now.*field - (before == from.end() ? 0 : before->second.*field);
    }
    return t;
}

// What paced events cost: per event, by thread, beyond what the app spends in as long a time without events; the
// floor's per event for the same events at the same moments; the app's share of a core without events.
// `perEvent` is the median round's (each round's busy window against its own quiet one; by thread, each thread's
// median), which a burst of the host's load in one window does not move: an open island spends a fifth of a core
// drawing its mascots whatever comes, so a few percent more of it in one window weigh as much as every event's own
// cost. `meanPerEvent` pools all the rounds.
struct Paced {
    ThreadTimes perEvent, meanPerEvent;
    ThreadTimes wakesPerEvent;  // pooled over the rounds, beyond the quiet windows' rate
    double perEventTotal = 0;  // the median round's total (not the sum of each thread's median)
    double floorPerEvent = 0;
    double quietShare = 0;
    long unanswered = 0;
};

// `rounds` times: a quiet window of `window` seconds, then events at 20 a second for as long, each to the app and
// then the floor. Quiet and busy windows take turns, so what the app draws anyway (an open island's mascots) and
// what the machine's load does to it fall on both alike. The busy window runs on for half a second after its last
// event: what that event set going (a step rolling into the ticker) is its cost, not the next quiet window's.
// `eventAt(i)` is the i-th event of the whole run.
Paced pacedWindows(pid_t app, const sockaddr_un& appAddress, MinimalServerProcess& floor,
                   const sockaddr_un& floorAddress, const std::function<const std::string&(int)>& eventAt,
                   int rounds, double window) {
    constexpr double kInterval = 1.0 / 20, kTail = 0.5;
    const int each = int(window / kInterval);
    Paced out;
    ThreadTimes quiet, busy, quietWakes, busyWakes;
    double quietWall = 0, busyWall = 0, floorCpu = 0;
    int sent = 0;
    auto at = [](Clock::time_point start, double seconds) {
        return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    std::vector<ThreadTimes> roundsPerEvent;
    std::vector<double> floorRounds;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = threadSamples(app);
        auto start = Clock::now();
        std::this_thread::sleep_until(at(start, window));
        const double quietRoundWall = since(start);
        auto t1 = threadSamples(app);
        const ThreadTimes quietRound = spent(t0, t1);
        quietWakes += spent(t0, t1, &ThreadSample::wakes);

        t0 = threadSamples(app);
        const double floor0 = lf::bench::threadProcessorSeconds(floor.pid());
        start = Clock::now();
        for (int i = 0; i < each; ++i, ++sent) {
            std::this_thread::sleep_until(at(start, i * kInterval));
            if (!roundTrip(appAddress, eventAt(sent))) ++out.unanswered;
            if (!roundTrip(floorAddress, eventAt(sent))) ++out.unanswered;
        }
        std::this_thread::sleep_until(at(start, window + kTail));
        const double busyRoundWall = since(start);
        t1 = threadSamples(app);
        const ThreadTimes busyRound = spent(t0, t1);
        busyWakes += spent(t0, t1, &ThreadSample::wakes);
        const double floorRound = lf::bench::threadProcessorSeconds(floor.pid()) - floor0;
        roundsPerEvent.push_back((busyRound - quietRound.scaled(busyRoundWall / quietRoundWall)).scaled(1.0 / each));
        floorRounds.push_back(floorRound / each);
        quietWall += quietRoundWall, busyWall += busyRoundWall, floorCpu += floorRound;
        quiet += quietRound, busy += busyRound;
    }
    auto medianOf = [&](double ThreadTimes::*part) {
        std::vector<double> v;
        for (const ThreadTimes& t : roundsPerEvent) v.push_back(t.*part);
        return median(v);
    };
    for (auto part : {&ThreadTimes::main, &ThreadTimes::hookServer, &ThreadTimes::logWriter, &ThreadTimes::painting,
                      &ThreadTimes::other})
        out.perEvent.*part = medianOf(part);
    std::vector<double> totals;
    for (const ThreadTimes& t : roundsPerEvent) totals.push_back(t.total());
    out.perEventTotal = median(totals);
    out.meanPerEvent = (busy - quiet.scaled(busyWall / quietWall)).scaled(1.0 / sent);
    out.wakesPerEvent = (busyWakes - quietWakes.scaled(busyWall / quietWall)).scaled(1.0 / sent);
    out.floorPerEvent = median(floorRounds);
    out.quietShare = quiet.total() / quietWall;
    return out;
}

// Per-event figures keep their sign: below zero, the events cost less than what the app's own drawing varies by
// between the quiet and busy windows (an open island's mascots), which a zero would pass off as a measured cost.
void reportPaced(benchmark::State& state, const std::string& kind, const Paced& p) {
    state.counters[kind + "_app_cpu_per_event_ms"] = p.perEventTotal * 1e3;
    state.counters[kind + "_mean_app_cpu_per_event_ms"] = p.meanPerEvent.total() * 1e3;
    state.counters[kind + "_floor_cpu_per_event_ms"] = p.floorPerEvent * 1e3;
    state.counters[kind + "_main_ms"] = p.perEvent.main * 1e3;
    state.counters[kind + "_hook_server_ms"] = p.perEvent.hookServer * 1e3;
    state.counters[kind + "_log_writer_ms"] = p.perEvent.logWriter * 1e3;
    state.counters[kind + "_painting_ms"] = p.perEvent.painting * 1e3;
    state.counters[kind + "_other_threads_ms"] = p.perEvent.other * 1e3;
    state.counters[kind + "_main_wakes"] = p.wakesPerEvent.main;
    state.counters[kind + "_hook_server_wakes"] = p.wakesPerEvent.hookServer;
    state.counters[kind + "_log_writer_wakes"] = p.wakesPerEvent.logWriter;
    state.counters[kind + "_painting_wakes"] = p.wakesPerEvent.painting;
    state.counters[kind + "_other_threads_wakes"] = p.wakesPerEvent.other;
}

// Events at an agent's own pace, 20 a second, at the app on a private X server with a window manager behind the
// hidden island: the app's processor time per event, beyond what it spends anyway, by thread, beside the minimal
// server process's for the same events sent at the same moments (the floor: the kernel's part and this machine's
// load). Two kinds of traffic, each its own counters:
// - quiet: a tool's end after its start was shown (the pill shows the same: nothing to draw);
// - steps: a tool's start then its end, so every other event shows a new step on the pill.
void AppPacedEvents(benchmark::State& state) {
    lf::bench::PrivateXvfb& x = desktop();
    if (x.display.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    RunningApp app(x.display);
    if (!app.ready()) {
        state.SkipWithError("the app did not listen");
        return;
    }
    MinimalServerProcess floor(app.home() / "minimal-process.sock");
    const sockaddr_un appAddress = addressOf(app.socket());
    const sockaddr_un floorAddress = addressOf(app.home() / "minimal-process.sock");
    const std::vector<std::string> events = relayedEvents();  // a tool's start, then its end
    for (int i = 0; i < 20; ++i) roundTrip(appAddress, events[i % 2]);
    // The first event made the island compact, its mascots drawn at every frame, until it hides a minute later (the
    // events measured keep it hidden): measured before that, a window's share of those frames weighs more than an
    // event's cost. Hidden, the app spends some 0.03 % of a core.
    const RunningApp::Settle settle = app.waitQuiet(RunningApp::settleLimit, 0.005);
    if (!settle.done()) {
        state.SkipWithError(("the app never settled with the island hidden (last: " + settle.describe() + ")").c_str());
        return;
    }
    const double loadBefore = loadAverage();
    Paced quiet, steps;
    for (auto _ : state) {
        quiet = pacedWindows(app.pid(), appAddress, floor, floorAddress,
                             [&](int) -> const std::string& { return events[1]; }, 4, 2.5);
        steps = pacedWindows(app.pid(), appAddress, floor, floorAddress,
                             [&](int i) -> const std::string& { return events[i % 2]; }, 4, 2.5);
        state.SetIterationTime(std::max(0.0, steps.perEventTotal));
    }
    reportPaced(state, "quiet", quiet);
    reportPaced(state, "steps", steps);
    state.counters["app_background_cpu_percent"] = quiet.quietShare * 100;
    state.counters["app_settle_s"] = settle.seconds;
    state.counters["load_average"] = (loadBefore + loadAverage()) / 2;
    state.counters["unanswered"] = double(quiet.unanswered + steps.unanswered);
    if (quiet.unanswered + steps.unanswered) state.SkipWithError("events went unanswered");
}
BENCHMARK(AppPacedEvents)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// An event of another agent's session, as the relay sends it: `fixture` with that agent's session, folder and name,
// its command (a tool's) replaced by `command` when given.
std::string agentEvent(const std::string& name, const std::string& agent, const std::string& hookEvent,
                       const std::string& command = {}) {
    return lf::bench::agentHookEvent(nlohmann::json::parse(fixture(name)), agent, hookEvent, command).dump() + "\n";
}

// Whether the island shows its overview at rest: the focused card's and the pill grid's dark panels where the hidden
// island shows the bare screen. `scale`: the app's, on a desktop as many times as large.
bool overviewShown(const lf::test::ScreenProbe& screen, int scale = 1) {
    const QImage shot = screen.grab({300 * scale, 120 * scale, 680 * scale, 30 * scale});
    if (shot.isNull()) return false;
    for (const int x : {45, 380, 640}) {
        const QRgb p = shot.pixel(x * scale, 15 * scale);
        if (std::abs(qRed(p) - 0x14) > 6 || std::abs(qGreen(p) - 0x15) > 6 || std::abs(qBlue(p) - 0x18) > 6)
            return false;
    }
    return true;
}

// The same pace with the island open on the overview, as a person watching their agents has it: a Claude Code
// session's card focused and two other agents' pills beside it, the pointer resting on the island (opened by hover,
// it stays open while the pointer is on it). The open island draws its mascots whatever comes; each event's share is
// what the app spends beyond its quiet windows, by thread, beside the floor's, over 16 rounds (their drawing, a fifth
// of a core, varies between windows by as much as the events cost). Steps vary their commands as an agent's do.
// - /0 "pills": the Codex agent's tools start and end (its pill shows no steps);
// - /1 "card": the focused card's own tools start and end (each start a new step in its ticker).
// Second argument: the app's scale (QT_SCALE_FACTOR), on a desktop as many times as large.
void AppPacedEventsOpen(benchmark::State& state) {
    const int scale = int(state.range(1));
    lf::bench::PrivateXvfb& x = scale == 2 ? doubledDesktop() : desktop();
    if (x.display.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    lf::test::ScreenProbe screen(x.display.c_str());
    // Opened by hover; a first launch shows no release notes over the overview.
    RunningApp app(x.display, R"({"openOnHover": true, "whatsNewLastVersion": "9999"})",
                   {"QT_SCALE_FACTOR=" + std::to_string(scale)});
    if (!app.ready() || !screen.connected()) {
        state.SkipWithError("the app did not listen");
        return;
    }
    MinimalServerProcess floor(app.home() / "minimal-process.sock");
    const sockaddr_un appAddress = addressOf(app.socket());
    const sockaddr_un floorAddress = addressOf(app.home() / "minimal-process.sock");
    const std::string pre = "claude_PreToolUse_Bash.json";
    // The Claude Code session first: it takes the focus and keeps it.
    for (const std::string agent : {"", "codex", "gemini"})
        for (const char* hookEvent : {"SessionStart", "UserPromptSubmit", "PreToolUse"})
            roundTrip(appAddress, agentEvent(pre, agent, hookEvent));
    // The launch's animations end and the compact island rests (opened during them, the island closes again as
    // they finish).
    const RunningApp::Settle launch = app.waitSteady(RunningApp::settleLimit, 0.15);
    if (!launch.done()) {
        state.SkipWithError(("the app's launch never settled (last: " + launch.describe() + ")").c_str());
        return;
    }
    const bool opened = [&] {
        const auto start = Clock::now();
        while (since(start) < 60) {
            screen.pointer(640 * scale, 400 * scale);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            screen.pointer(640 * scale, 12 * scale);
            for (int i = 0; i < 60; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (overviewShown(screen, scale)) return true;
            }
        }
        return false;
    }();
    if (!opened) {
        state.SkipWithError("the island did not open on the overview");
        return;
    }
    // Its opening ends, and the bar counting down to its closing has run out (it stays open under the pointer): then
    // its mascots draw at a steady rate (a fifth of a core, never nothing), which the quiet windows measure.
    const auto openedAt = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(16));
    const RunningApp::Settle settle = app.waitSteady(RunningApp::settleLimit, 0.15);
    if (!settle.done()) {
        state.SkipWithError(
            ("the open island's drawing never held a steady rate (last: " + settle.describe() + ")").c_str());
        return;
    }
    if (!overviewShown(screen, scale)) {
        state.SkipWithError("the island closed before it was measured");
        return;
    }
    const double settled = since(openedAt);
    const bool card = state.range(0) == 1;
    const std::string agent = card ? "" : "codex";
    std::vector<std::string> events;
    for (int i = 0; i < 400; ++i) {
        const std::string command = "npm test -- --shard=" + std::to_string(i / 2 + 1);
        events.push_back(agentEvent(i % 2 ? "claude_PostToolUse_Bash.json" : pre, agent,
                                    i % 2 ? "PostToolUse" : "PreToolUse", command));
    }
    const double loadBefore = loadAverage();
    Paced paced;
    for (auto _ : state) {
        paced = pacedWindows(app.pid(), appAddress, floor, floorAddress,
                             [&](int i) -> const std::string& { return events[size_t(i) % events.size()]; }, 16, 2.5);
        state.SetIterationTime(std::max(0.0, paced.perEventTotal));
    }
    const bool stillOpen = overviewShown(screen, scale);
    reportPaced(state, card ? "card" : "pills", paced);
    state.counters["app_open_cpu_percent"] = paced.quietShare * 100;
    state.counters["app_settled_cpu_percent"] = settle.share * 100;
    state.counters["app_settle_s"] = settled;
    state.counters["load_average"] = (loadBefore + loadAverage()) / 2;
    state.counters["unanswered"] = double(paced.unanswered);
    if (paced.unanswered) state.SkipWithError("events went unanswered");
    if (!stillOpen) state.SkipWithError("the island closed while it was measured");
}
BENCHMARK(AppPacedEventsOpen)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void AppUnderLoad(benchmark::State& state) {
    RunningApp app;
    if (!app.ready()) {
        state.SkipWithError("the app did not listen");
        return;
    }
    const sockaddr_un address = addressOf(app.socket());
    const std::vector<std::string> events = relayedEvents();
    // As AppHookServer: the session's pill opened, then measured behind the island hidden again.
    for (int i = 0; i < 20; ++i) roundTrip(address, events[i % 2]);
    const RunningApp::Settle settle = app.waitQuiet(RunningApp::settleLimit, 0.005);
    if (!settle.done()) {
        state.SkipWithError(("the app never settled with the island hidden (last: " + settle.describe() + ")").c_str());
        return;
    }
    const double background = app.backgroundRate(3);
    constexpr int kClients = 32;
    constexpr int kEach = 5000;
    std::atomic<long> acknowledged{0};
    std::vector<double> times;
    double cpu = 0, wall = 0;
    bool unsettled = false;
    for (auto _ : state) {
        const auto cpu0 = app.threadTimes();
        const auto start = Clock::now();
        std::vector<std::thread> clients;
        std::vector<std::vector<double>> perClient(kClients);
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] {
                perClient[c].reserve(kEach);
                for (int i = 0; i < kEach; ++i) {
                    const auto t = Clock::now();
                    if (roundTrip(address, events[i % 2])) ++acknowledged;
                    perClient[c].push_back(since(t));
                }
            });
        for (auto& t : clients) t.join();
        state.SetIterationTime(since(start));
        // Its queued work done: under 1 % of a core over half a second.
        unsettled = !app.waitQuiet(10, 0.01, 0.5).done();
        cpu = lf::bench::spentSeconds(cpu0, app.threadTimes());
        wall = since(start);
        for (auto& v : perClient) times.insert(times.end(), v.begin(), v.end());
    }
    const long sent = long(kClients) * kEach;
    state.counters["events"] = double(sent);
    state.counters["lost"] = double(sent - acknowledged.load());
    state.counters["median_us"] = median(times) * 1e6;
    state.counters["p99_us"] = percentile(times, 0.99) * 1e6;
    state.counters["app_cpu_per_event_us"] = cpu / double(sent) * 1e6;
    state.counters["app_background_cpu_percent"] = background * 100;
    state.counters["app_cpu_per_event_own_us"] = std::max(0.0, cpu - background * wall) / double(sent) * 1e6;
    state.counters["app_settle_s"] = settle.seconds;
    if (acknowledged.load() != sent) state.SkipWithError("events were lost");
    if (unsettled) state.SkipWithError("the app was still busy 10 s after the load");
}
BENCHMARK(AppUnderLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
