/*
 * Launches a Node script as a child process, sends its output to a log and launches it again when
 * it exits unasked. start() picks the runtime, log and port, then gives the child an exit callback
 * that goes through the main loop to didExit(), which schedules the next start(). stop() sets
 * stopping_, which both didExit() and the waiting restart check, so neither brings the child back.
 * Work posted to the loop holds a weak reference to life_ and does nothing once the object is
 * gone.
 */
#include "App/Shell/BridgeProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Process.h"
#include "Platform/Foundation/Text.h"

namespace lf {

namespace fs = std::filesystem;

namespace {

constexpr double kFirstDelay = 2;
constexpr double kLongestDelay = 300;

bool isExecutableFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

// Sleeps in 50 ms steps while stillThere() holds, for at most a second; true when it is gone.
template <class F>
bool waitUpToASecond(F stillThere) {
    // A steady clock keeps the limit right when the system time is changed; a condition already
    // false returns true without a sleep.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (stillThere()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Whether a listener could take the loopback port now (as Node binds it: address reuse on).
bool loopbackPortFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Without it, connections of an earlier bridge still in TIME_WAIT could make the port look
    // taken.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// A port the system has free on loopback right now, 0 when none can be had.
int anyFreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the address lets the kernel pick one, which getsockname reads back; if either call
    // fails, 0 is returned.
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The port for the next start: the one the environment names (tests), else the usual one while it is free, else
// any free one, so a second user or instance on the machine still gets its bridge.
int choosePort() {
    if (const char* given = std::getenv("PONTE_PORT"); given && *given) {
        int port = 0;
        auto [end, ec] = std::from_chars(given, given + std::strlen(given), port);
        // "3900" is taken without testing that it is free; "3900x", "+3900", "0" and "70000" fall
        // through to the usual choice.
        if (ec == std::errc() && *end == '\0' && port > 0 && port < 65536) return port;
    }
    if (loopbackPortFree(BridgeProcess::usualPort)) return BridgeProcess::usualPort;
    const int other = anyFreeLoopbackPort();
    return other ? other : BridgeProcess::usualPort;
}

}  // namespace

BridgeProcess::BridgeProcess(BridgeProcessEnvironment environment) : env_(std::move(environment)) {}

BridgeProcess::~BridgeProcess() {
    pendingRestart_.cancel();
}

Installed<BridgeProcess>& BridgeProcess::installed() {
    static Installed<BridgeProcess> slot("BridgeProcess");
    return slot;
}

BridgeProcess& BridgeProcess::shared() {
    return installed().get();
}

std::optional<fs::path> BridgeProcess::resources() {
    fs::path dir = Bundle::resourcesDir();
    if (dir.empty()) return std::nullopt;
    return dir / "ponte-recursos";
}

fs::path BridgeProcess::runtime() const {
    // A runtime shipped with the resources wins; on Linux the distribution's Node is the usual one.
    if (env_.resources && isExecutableFile(*env_.resources / "node" / "node")) return *env_.resources / "node" / "node";
    return env_.systemRuntime;
}

fs::path BridgeProcess::outputFile() const {
    return env_.home / ".vimbel-ponte" / "ponte-saida.log";
}
fs::path BridgeProcess::pidFile() const {
    return env_.home / ".vimbel-ponte" / "ponte.pid";
}

bool BridgeProcess::isAvailable() const {
    if (!env_.resources) return false;
    std::error_code ec;
    return fs::is_directory(*env_.resources, ec) && isExecutableFile(runtime()) &&
           fs::exists(*env_.resources / "ponte" / "ponte.js", ec);
}

// port_ can change with each start(), so a kept copy of this address may go stale after a restart.
std::string BridgeProcess::panelURL() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::optional<pid_t> BridgeProcess::pid() const {
    if (!process_) return std::nullopt;
    return process_->pid();
}

void BridgeProcess::start() {
    if (!isAvailable() || process_) return;
    const fs::path node = runtime();
    const fs::path script = *env_.resources / "ponte" / "ponte.js";
    stopping_ = false;
    // Has to come before choosePort(): a leftover bridge still holding the usual port would push
    // the new one to another.
    if (firstStart_) stopLeftover();

    // The first start begins a new log; restarts append, so the output leading up to an exit
    // survives.
    int outFd = openOutputFile(firstStart_);
    firstStart_ = false;
    ProcessSpec spec;
    spec.executable = node.string();
    spec.arguments = {script.string()};
    spec.workingDirectory = script.parent_path();
    port_ = choosePort();
    spec.environment["PONTE_PORT"] = std::to_string(port_);
    spec.standardOutput = outFd >= 0 ? ProcessOutput::descriptor(outFd) : ProcessOutput::discard();
    spec.standardError = outFd >= 0 ? ProcessOutput::descriptor(outFd) : ProcessOutput::discard();

    auto child = std::make_unique<Process>(std::move(spec), env_.loop);
    std::weak_ptr<int> alive = life_;
    auto error = child->start([this, alive](ProcessExit exit) {
        int status = exit.signal ? exit.signal : exit.exitCode;
        // didExit() destroys the Process, so it is posted to the loop rather than run inside that
        // object's own callback.
        env_.loop->post([this, alive, status] {
            if (alive.lock()) didExit(status);
        });
    });
    if (!error) {
        process_ = std::move(child);
        startedAt_ = env_.loop->clock().monotonic();
        appendAppLog("[Bridge] started (pid " + std::to_string(process_->pid()) + ")");
    } else {
        appendAppLog("[Bridge] could not start: " + error->message);
        scheduleRestart();
    }
    if (outFd >= 0) close(outFd);
}

void BridgeProcess::didExit(int status) {
    if (stopping_) return;
    process_.reset();
    appendAppLog("[Bridge] exited (" + std::to_string(status) + "), details in " + outputFile().string());
    // A run of more than 60 seconds brings the delay back to 2 seconds; after shorter runs it
    // keeps growing.
    if (env_.loop->clock().monotonic() - startedAt_ > 60) restartDelay_ = kFirstDelay;
    scheduleRestart();
}

// Waits 2, 4, 8 and so on up to 256 seconds, then 300: doubling 256 gives 512, which is capped.
void BridgeProcess::scheduleRestart() {
    double wait = restartDelay_;
    restartDelay_ = std::min(wait * 2, kLongestDelay);
    std::weak_ptr<int> alive = life_;
    pendingRestart_ = env_.loop->postAfter(wait, [this, alive] {
        if (alive.lock() && !stopping_) start();
    });
}

// The flag is set even when there is no child, since a restart may be waiting. A child that
// outlasts the one-second wait is killed.
void BridgeProcess::stop() {
    stopping_ = true;
    if (!process_) return;
    std::unique_ptr<Process> child = std::move(process_);
    if (child->isRunning()) {
        child->terminate();
        if (!waitUpToASecond([&] { return child->isRunning(); })) child->kill();
    }
}

// -ww keeps ps from cutting a long command line, which could lose the script path, and "command="
// leaves out the header. A failure gives an empty string, so stopLeftover() finds no marker and
// signals nothing.
std::string BridgeProcess::commandLine(pid_t pid) const {
    ProcessSpec spec;
    spec.executable = env_.ps.string();
    spec.arguments = {"-ww", "-o", "command=", "-p", std::to_string(pid)};
    spec.standardOutput = ProcessOutput::collect();
    spec.standardError = ProcessOutput::discard();
    ProcessResult result = Process::run(std::move(spec), 0);
    if (result.error) {
        appendAppLog("[Bridge] could not check pid " + std::to_string(pid) + ": " + result.error->message);
        return "";
    }
    return Text::sanitized(result.standardOutput);
}

void BridgeProcess::stopLeftover() {
    std::ifstream in(pidFile(), std::ios::binary);
    if (!in) return;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = Text::trimmed(Text::sanitized(buffer.str()));
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int32_t pid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole text has to be one number in range: "4321\n" gives 4321, while "43 21" and
    // "99999999999" are refused. Values below 2 are refused because kill() takes 0 and negatives
    // as process groups, and 1 is init.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || pid < 2) return;

    // The pid file can outlive its process and the number pass to another program, so the command
    // line has to hold the script's path before anything is signalled.
    if (commandLine(pid).find(scriptMarker) == std::string::npos) return;
    if (::kill(pid, SIGTERM) != 0) return;
    appendAppLog("[Bridge] closed the one left running (pid " + std::to_string(pid) + ")");
    // Signal 0 sends nothing; it tells whether the pid still exists.
    if (!waitUpToASecond([&] { return ::kill(pid, 0) == 0; })) ::kill(pid, SIGKILL);
}

int BridgeProcess::openOutputFile(bool startOver) const {
    const fs::path file = outputFile();
    auto fail = [](const std::string& why) {
        appendAppLog("[Bridge] no output file: " + why);
        return -1;
    };
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(ec.message());
    if (startOver || !fs::exists(file, ec)) {
        // Removing the old file and creating with O_EXCL gives a new file with owner-only access,
        // instead of keeping the old one's mode or following a link at that path. ENOENT just
        // means there was no old file.
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail(std::strerror(errno));
        int created = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (created < 0) return fail(std::strerror(errno));
        ::fchmod(created, 0600);  // whatever the umask
        ::close(created);
    }
    // Appending puts each write at the end of the file, so stdout, stderr and successive runs do
    // not overwrite each other.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    return fd;
}

}  // namespace lf
