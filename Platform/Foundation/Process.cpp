#include "Platform/Foundation/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <charconv>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

extern char** environ;

namespace lf {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After the child exits, how long its pipes may stay open (held by a grandchild) before we stop reading them.
constexpr auto kDrainAfterExit = 200ms;
// Reaping interval when pidfds are unavailable.
constexpr int kWaitpidPollMs = 20;
constexpr size_t kIoChunk = 64 * 1024;

// Through syscall(): glibc's <sys/pidfd.h> is not usable from C++ (no C linkage).
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

ProcessError errorFor(int code) {
    return {code, std::strerror(code)};
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The child ends we hand to posix_spawn, and the parent ends we keep.
struct Plumbing {
    int parentIn = -1, parentOut = -1, parentErr = -1;
    std::vector<int> toClose;  // child ends and files opened for the child

    ~Plumbing() { closeChildEnds(); }
    // Once the child has them: until then no pipe can reach end-of-file.
    void closeChildEnds() {
        for (int& fd : toClose) closeFd(fd);
        toClose.clear();
    }
    void releaseParentEnds() {
        closeFd(parentIn);
        closeFd(parentOut);
        closeFd(parentErr);
    }
};

bool makePipe(int& readEnd, int& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// What the child does with one of its standard descriptors, decided before the fork.
struct ChildStream {
    int source = -1;             // duplicated onto the target
    const char* devNull = nullptr;  // or /dev/null opened with these flags
    int flags = 0;
};

// Sets `stream` for `target` (1 or 2) per `output`. Returns 0 or an errno value.
int plumbOutput(const ProcessOutput& output, ChildStream& stream, Plumbing& plumbing, int& parentEnd,
                int sharedFileFd) {
    switch (output.kind) {
        case ProcessOutput::Kind::discard:
            stream.devNull = "/dev/null";
            stream.flags = O_WRONLY;
            return 0;
        case ProcessOutput::Kind::collect:
        case ProcessOutput::Kind::chunks: {
            int readEnd = -1;
            int writeEnd = -1;
            if (!makePipe(readEnd, writeEnd)) return errno;
            parentEnd = readEnd;
            setNonBlocking(readEnd);
            plumbing.toClose.push_back(writeEnd);
            stream.source = writeEnd;
            return 0;
        }
        case ProcessOutput::Kind::file: {
            int fd = sharedFileFd;
            if (fd < 0) {
                fd = ::open(output.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (output.append ? O_APPEND : O_TRUNC),
                            0666);
                if (fd < 0) return errno;
                plumbing.toClose.push_back(fd);
            }
            stream.source = fd;
            return 0;
        }
        case ProcessOutput::Kind::descriptor:
            if (output.fd < 0) return EBADF;
            stream.source = output.fd;
            return 0;
    }
    return EINVAL;
}

std::vector<std::string> environmentFor(const ProcessSpec& spec) {
    std::vector<std::string> env;
    if (spec.inheritEnvironment) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            auto eq = entry.find('=');
            std::string name(entry.substr(0, eq));
            if (!spec.environment.count(name)) env.emplace_back(entry);
        }
    }
    for (const auto& [name, value] : spec.environment) env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Everything the forked child needs, prepared before the fork: between fork and exec only async-signal-safe calls.
struct ChildPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* workingDirectory = nullptr;
    ChildStream streams[3];
    bool endsWithApp = true;
    pid_t parent = -1;
    int reportFd = -1;  // close-on-exec: an errno written here means the exec did not happen
    int highestFd = 1024;
};

[[noreturn]] void failInChild(int reportFd, int code) {
    [[maybe_unused]] ssize_t n = ::write(reportFd, &code, sizeof code);
    ::_exit(127);
}

[[noreturn]] void becomeChild(const ChildPlan& plan) {
    if (plan.endsWithApp) {
        // Its own group, so that ending it at quit reaches what it started; and it hears of our death, even a
        // SIGKILL's. The signal tracks the forking thread, which lives until the child is reaped.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != plan.parent) ::_exit(127);  // we died before the request took hold
    }
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    for (int target = 0; target < 3; ++target) {
        const ChildStream& stream = plan.streams[target];
        int fd = stream.source;
        if (stream.devNull) {
            fd = ::open(stream.devNull, stream.flags);
            if (fd < 0) failInChild(plan.reportFd, errno);
        }
        if (fd == target) {
            ::fcntl(fd, F_SETFD, 0);  // dup2 onto itself would leave close-on-exec set
        } else if (::dup2(fd, target) < 0) {
            failInChild(plan.reportFd, errno);
        }
        if (stream.devNull && fd != target) ::close(fd);
    }
    // Only 0-2 and the report pipe (close-on-exec) survive into the program.
    const bool ranged = (plan.reportFd == 3 ||
                         ::syscall(SYS_close_range, 3u, static_cast<unsigned>(plan.reportFd - 1), 0u) == 0) &&
                        ::syscall(SYS_close_range, static_cast<unsigned>(plan.reportFd + 1), ~0u, 0u) == 0;
    if (!ranged)
        for (int fd = 3; fd <= plan.highestFd; ++fd)
            if (fd != plan.reportFd) ::close(fd);
    if (plan.workingDirectory && ::chdir(plan.workingDirectory) != 0) failInChild(plan.reportFd, errno);
    ::execve(plan.path, plan.argv, plan.envp);
    failInChild(plan.reportFd, errno);
}

// Starts the child. On success fills pid and the parent's pipe ends (non-blocking, close-on-exec).
std::optional<ProcessError> spawnChild(const ProcessSpec& spec, pid_t& pid, Plumbing& plumbing) {
    if (spec.executable.empty()) return ProcessError{EINVAL, "No executable given"};
    for (const auto& [name, value] : spec.environment)
        if (name.empty() || name.find('=') != std::string::npos)
            return ProcessError{EINVAL, "Invalid environment variable name"};
    std::error_code ec;
    // Resolved against our working folder, not the child's.
    std::string path = std::filesystem::absolute(spec.executable, ec).string();
    if (ec) return errorFor(ec.value());

    ChildPlan plan;
    int rc = 0;
    if (spec.stdinPipe) {
        int readEnd = -1;
        if (!makePipe(readEnd, plumbing.parentIn)) return errorFor(errno);
        setNonBlocking(plumbing.parentIn);
        plumbing.toClose.push_back(readEnd);
        plan.streams[0].source = readEnd;
    } else {
        plan.streams[0].devNull = "/dev/null";
        plan.streams[0].flags = O_RDONLY;
    }
    rc = plumbOutput(spec.standardOutput, plan.streams[1], plumbing, plumbing.parentOut, -1);
    if (!rc) {
        // Both streams into one file share one descriptor, so their writes do not overwrite each other.
        int shared = -1;
        const auto& out = spec.standardOutput;
        const auto& err = spec.standardError;
        if (out.kind == ProcessOutput::Kind::file && err.kind == ProcessOutput::Kind::file &&
            std::filesystem::absolute(out.path, ec) == std::filesystem::absolute(err.path, ec))
            shared = plumbing.toClose.back();
        rc = plumbOutput(err, plan.streams[2], plumbing, plumbing.parentErr, shared);
    }
    int report[2] = {-1, -1};
    if (!rc && ::pipe2(report, O_CLOEXEC) != 0) rc = errno;
    if (!rc && report[1] < 3) {
        // Never one of the child's standard three, which the child overwrites.
        const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
        ::close(report[1]);
        report[1] = moved;
        if (moved < 0) {
            rc = errno;
            ::close(report[0]);
        }
    }
    if (rc) {
        plumbing.releaseParentEnds();
        return errorFor(rc);
    }

    std::vector<std::string> args{path};
    args.insert(args.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<std::string> env = environmentFor(spec);
    auto argv = pointers(args);
    auto envp = pointers(env);
    const std::string workingDirectory = spec.workingDirectory ? spec.workingDirectory->string() : "";
    plan.path = path.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.workingDirectory = spec.workingDirectory ? workingDirectory.c_str() : nullptr;
    plan.endsWithApp = spec.endsWithApp;
    plan.parent = ::getpid();
    plan.reportFd = report[1];
    const long limit = ::sysconf(_SC_OPEN_MAX);
    plan.highestFd = limit > 0 && limit < 65536 ? static_cast<int>(limit) : 65536;

    pid = ::fork();
    if (pid == 0) becomeChild(plan);
    const int forkError = errno;
    ::close(report[1]);
    plumbing.closeChildEnds();
    if (pid < 0) {
        ::close(report[0]);
        plumbing.releaseParentEnds();
        return errorFor(forkError);
    }
    int childError = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childError)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        plumbing.releaseParentEnds();
        return errorFor(childError);
    }
    return std::nullopt;
}

// write() that reports EPIPE instead of raising SIGPIPE in the app: the signal is blocked for this thread while
// writing and a pending one is consumed.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeSet;
    sigset_t old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    ssize_t n = ::write(fd, data, size);
    const int saved = errno;
    if (n < 0 && saved == EPIPE) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

// Children that end with the app, for Process::endAll().
std::mutex gLiveMutex;
std::vector<std::weak_ptr<Process::State>> gLive;

// The parent-death signal reaches our children only, not what they start. A small shell outlives us to end the
// rest: it hears the group of each child that ends with the app as it starts ("+ pid") and is reaped ("- pid"),
// and once its input ends (we quit or died, however) it sends the groups still listed SIGTERM, then SIGKILL a
// second later. It ignores the hang-up and interrupt that reach our own group: we quit on those ourselves.
constexpr const char* kGroupKeeperScript = R"(trap '' HUP INT PIPE
groups=' '
while read -r op group; do
  case $op in
    +) groups="$groups$group " ;;
    -) case $groups in *" $group "*) groups="${groups%% $group *} ${groups#* $group }" ;; esac ;;
  esac
done
set -- $groups
[ $# -gt 0 ] || exit 0
for g; do kill -s TERM -- "-$g" 2>/dev/null; done
sleep 1
for g; do kill -s KILL -- "-$g" 2>/dev/null; done
)";

std::mutex gKeeperMutex;
int gKeeperInput = -1;  // our end of the keeper's standard input; -1 before it starts or once it is gone
pid_t gKeeperOwner = -1;  // the process that started it: a fork of ours starts its own

void noteGroup(char change, pid_t group) {
    std::lock_guard lock(gKeeperMutex);
    if (gKeeperInput >= 0 && gKeeperOwner != ::getpid()) closeFd(gKeeperInput);
    if (gKeeperInput < 0) {
        if (change != '+') return;
        ProcessSpec spec;
        spec.executable = "/bin/sh";
        spec.arguments = {"-c", kGroupKeeperScript};
        spec.stdinPipe = true;
        spec.standardOutput = ProcessOutput::discard();
        spec.standardError = ProcessOutput::discard();
        spec.endsWithApp = false;  // it has to outlive us
        Plumbing plumbing;
        pid_t pid = -1;
        if (spawnChild(spec, pid, plumbing)) return;
        std::swap(gKeeperInput, plumbing.parentIn);  // never reaped: it ends after us
        gKeeperOwner = ::getpid();
        // Blocking: a line is short and the keeper reads at once.
        ::fcntl(gKeeperInput, F_SETFL, ::fcntl(gKeeperInput, F_GETFL) & ~O_NONBLOCK);
    }
    const std::string line = std::string(1, change) + " " + std::to_string(group) + "\n";
    if (writeWithoutSigpipe(gKeeperInput, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        closeFd(gKeeperInput);  // someone ended it: the next child starts another
}

}  // namespace

struct Process::State : std::enable_shared_from_this<Process::State> {
    mutable std::mutex mutex;
    MainLoop* loop = nullptr;  // null while run() pumps on its own thread
    bool detached = false;     // the Process object is gone: post nothing more
    pid_t pid = -1;
    bool endsWithApp = true;  // in a process group of its own, which signals reach
    bool reaped = false;
    std::atomic<bool> running{false};
    std::optional<ProcessExit> exit;
    std::string collected[2];
    std::function<void(std::string_view)> chunkHandlers[2];
    ExitHandler onExit;
    std::string input;  // waiting for the child's stdin
    bool inputOpen = false;
    bool closeInputWhenDrained = false;
    int wakeFd = -1;
    std::optional<SteadyClock::time_point> deadline;
    bool timedOut = false;

    ~State() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void wake() const {
        if (wakeFd >= 0) eventfd_write(wakeFd, 1);
    }

    void deliver(int index, const char* data, size_t size) {
        std::lock_guard lock(mutex);
        if (!loop || !chunkHandlers[index]) {
            collected[index].append(data, size);
            return;
        }
        if (detached) return;
        loop->post([self = shared_from_this(), index, chunk = std::string(data, size)] {
            if (!self->detached) self->chunkHandlers[index](chunk);
        });
    }

    // Reaps the child if it has ended. Called with the mutex held, which also keeps kill() off a reused pid.
    void tryReap() {
        if (reaped) return;
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) return;
        if (r == pid) {
            exit = WIFSIGNALED(status) ? ProcessExit{0, WTERMSIG(status)} : ProcessExit{WEXITSTATUS(status), 0};
        } else {
            exit = ProcessExit{-1, 0};  // reaped elsewhere (SIGCHLD ignored by someone): status unknown
        }
        reaped = true;
        running = false;
        if (endsWithApp) noteGroup('-', pid);
    }

    bool signal(int sig) {
        std::lock_guard lock(mutex);
        if (pid <= 0 || reaped) return false;
        // The group takes along what the child started; a child that left its group still gets the signal.
        if (endsWithApp && ::kill(-pid, sig) == 0) return true;
        return ::kill(pid, sig) == 0;
    }

    void track() {
        std::lock_guard lock(gLiveMutex);
        std::erase_if(gLive, [](const std::weak_ptr<State>& s) { return s.expired(); });
        gLive.push_back(weak_from_this());
    }
    void untrack() {
        std::lock_guard lock(gLiveMutex);
        std::erase_if(gLive, [this](const std::weak_ptr<State>& s) {
            auto live = s.lock();
            return !live || live.get() == this;
        });
    }

    // Moves output between the child and us until it has exited and its pipes are drained, then reports the exit.
    void pump(int pidfd, int inFd, int outFd, int errFd) {
        int reads[2] = {outFd, errFd};
        std::optional<SteadyClock::time_point> reapedAt;
        std::string buffer(kIoChunk, '\0');
        for (;;) {
            const auto now = SteadyClock::now();
            bool isReaped;
            bool wantWrite = false;
            {
                std::lock_guard lock(mutex);
                isReaped = reaped;
                if (inFd >= 0) {
                    if (isReaped) {
                        closeFd(inFd);
                    } else if (!input.empty()) {
                        wantWrite = true;
                    } else if (closeInputWhenDrained) {
                        closeFd(inFd);
                    }
                    if (inFd < 0) {
                        inputOpen = false;
                        input.clear();
                    }
                }
                if (!isReaped && deadline && now >= *deadline && !timedOut) {
                    timedOut = true;
                    ::kill(pid, SIGKILL);
                }
            }
            if (isReaped && !reapedAt) reapedAt = now;
            if (isReaped && ((reads[0] < 0 && reads[1] < 0) || now - *reapedAt >= kDrainAfterExit)) break;

            pollfd fds[5];
            int count = 0;
            int pidIndex = -1, readIndex[2] = {-1, -1}, writeIndex = -1, wakeIndex = -1;
            if (pidfd >= 0 && !isReaped) {
                pidIndex = count;
                fds[count++] = {pidfd, POLLIN, 0};
            }
            for (int i = 0; i < 2; ++i) {
                if (reads[i] < 0) continue;
                readIndex[i] = count;
                fds[count++] = {reads[i], POLLIN, 0};
            }
            if (wantWrite) {
                writeIndex = count;
                fds[count++] = {inFd, POLLOUT, 0};
            }
            if (wakeFd >= 0) {
                wakeIndex = count;
                fds[count++] = {wakeFd, POLLIN, 0};
            }
            auto millisUntil = [&](SteadyClock::time_point t) {
                return static_cast<int>(
                    std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(t - now).count()));
            };
            int timeout = -1;
            if (isReaped) timeout = millisUntil(*reapedAt + kDrainAfterExit);
            if (!isReaped && pidfd < 0) timeout = kWaitpidPollMs;
            if (!isReaped && deadline && !timedOut) {
                int untilDeadline = millisUntil(*deadline);
                timeout = timeout < 0 ? untilDeadline : std::min(timeout, untilDeadline);
            }
            if (::poll(fds, count, timeout) < 0 && errno != EINTR) break;

            for (int i = 0; i < 2; ++i) {
                if (readIndex[i] < 0 || !fds[readIndex[i]].revents) continue;
                ssize_t n = ::read(reads[i], buffer.data(), buffer.size());
                if (n > 0) {
                    deliver(i, buffer.data(), static_cast<size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    closeFd(reads[i]);
                }
            }
            if (writeIndex >= 0 && fds[writeIndex].revents) {
                std::lock_guard lock(mutex);
                ssize_t n = writeWithoutSigpipe(inFd, input.data(), std::min(input.size(), kIoChunk));
                if (n > 0) {
                    input.erase(0, static_cast<size_t>(n));
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    closeFd(inFd);  // the child closed its end: drop what it will never read
                    inputOpen = false;
                    input.clear();
                }
            }
            if (wakeIndex >= 0 && fds[wakeIndex].revents) {
                eventfd_t ignored;
                eventfd_read(wakeFd, &ignored);
            }
            if (!isReaped && (pidfd < 0 || (pidIndex >= 0 && fds[pidIndex].revents))) {
                std::lock_guard lock(mutex);
                tryReap();
            }
        }
        closeFd(reads[0]);
        closeFd(reads[1]);
        closeFd(inFd);
        closeFd(pidfd);
        untrack();

        std::lock_guard lock(mutex);
        inputOpen = false;
        if (loop && !detached && exit) {
            loop->post([self = shared_from_this(), result = *exit] {
                if (!self->detached && self->onExit) self->onExit(result);
            });
        }
    }
};

Process::Process(ProcessSpec spec, MainLoop* loop)
    : spec_(std::move(spec)), loop_(loop), state_(std::make_shared<State>()) {}

Process::~Process() {
    // The closures die here on the main thread; the pump thread, if any, keeps the state until the child is reaped.
    ExitHandler onExit;
    std::function<void(std::string_view)> handlers[2];
    std::lock_guard lock(state_->mutex);
    state_->detached = true;
    onExit = std::move(state_->onExit);
    handlers[0] = std::move(state_->chunkHandlers[0]);
    handlers[1] = std::move(state_->chunkHandlers[1]);
}

std::optional<ProcessError> Process::start(ExitHandler onExit) {
    if (state_->pid > 0) return ProcessError{EALREADY, "The process was already started"};
    MainLoop* loop = loop_ ? loop_ : &MainLoop::shared();

    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.loop = loop;
        s.endsWithApp = spec_.endsWithApp;
        s.onExit = std::move(onExit);
        if (spec_.standardOutput.kind == ProcessOutput::Kind::chunks) s.chunkHandlers[0] = spec_.standardOutput.onChunk;
        if (spec_.standardError.kind == ProcessOutput::Kind::chunks) s.chunkHandlers[1] = spec_.standardError.onChunk;
        if (s.wakeFd < 0) s.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    // The child is forked by the thread that pumps it: a child's parent-death signal follows the thread that forked
    // it, and this one lives exactly until the child is reaped, whichever thread asked for the start.
    std::promise<std::optional<ProcessError>> launched;
    auto outcome = launched.get_future();
    try {
        std::thread([state = state_, spec = &spec_, launched = std::move(launched)]() mutable {
            Plumbing plumbing;
            pid_t pid = -1;
            auto error = spawnChild(*spec, pid, plumbing);  // the caller waits: spec lives until set_value
            if (!error) {
                std::lock_guard lock(state->mutex);
                state->pid = pid;
                state->running = true;
                state->inputOpen = plumbing.parentIn >= 0;
            }
            const bool started = !error;
            if (started && spec->endsWithApp) noteGroup('+', pid);
            launched.set_value(std::move(error));
            if (!started) return;
            state->track();
            state->pump(openPidfd(pid), plumbing.parentIn, plumbing.parentOut, plumbing.parentErr);
            plumbing.parentIn = plumbing.parentOut = plumbing.parentErr = -1;  // closed by the pump
        }).detach();
    } catch (const std::system_error& e) {
        return ProcessError{e.code().value(), "Could not start the process monitor"};
    }
    return outcome.get();
}

void Process::endAll(double graceSeconds) {
    std::vector<std::shared_ptr<State>> children;
    {
        std::lock_guard lock(gLiveMutex);
        for (const auto& weak : gLive)
            if (auto child = weak.lock(); child && child->endsWithApp) children.push_back(std::move(child));
    }
    for (const auto& child : children) child->signal(SIGTERM);
    const auto deadline =
        SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(graceSeconds));
    auto anyRunning = [&] {
        return std::any_of(children.begin(), children.end(), [](const auto& c) { return c->running.load(); });
    };
    while (anyRunning() && SteadyClock::now() < deadline) std::this_thread::sleep_for(20ms);
    for (const auto& child : children) child->signal(SIGKILL);
}

bool Process::record(const std::filesystem::path& pidFile, pid_t pid) {
    std::error_code ec;
    std::filesystem::create_directories(pidFile.parent_path(), ec);
    const std::filesystem::path temporary = pidFile.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << pid << '\n';
        if (!out.flush()) return false;
    }
    std::filesystem::rename(temporary, pidFile, ec);
    return !ec;
}

std::optional<pid_t> Process::endRecorded(const std::filesystem::path& pidFile, std::string_view marker) {
    std::string text;
    {
        std::ifstream in(pidFile, std::ios::binary);
        if (!in) return std::nullopt;
        std::getline(in, text);
    }
    std::error_code ec;
    std::filesystem::remove(pidFile, ec);
    pid_t pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid < 2 || pid == ::getpid() || marker.empty())
        return std::nullopt;
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string command{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
    if (command.find(marker) == std::string::npos) return std::nullopt;
    // A child that led its own group (as ours do) is ended with what it started.
    const pid_t target = ::getpgid(pid) == pid ? -pid : pid;
    if (::kill(target, SIGTERM) != 0) return std::nullopt;
    auto gone = [](pid_t member) {
        // A zombie (whose parent has not reaped it yet) counts as gone.
        std::ifstream stat("/proc/" + std::to_string(member) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const auto paren = line.rfind(')');
        return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
    };
    auto anyLeft = [&] {
        if (target == pid) return !gone(pid);
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            pid_t member = 0;
            auto [last, bad] = std::from_chars(name.data(), name.data() + name.size(), member);
            if (bad == std::errc() && last == name.data() + name.size() && ::getpgid(member) == pid && !gone(member))
                return true;
        }
        return false;
    };
    const auto deadline = SteadyClock::now() + 1s;
    while (anyLeft() && SteadyClock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (anyLeft()) ::kill(target, SIGKILL);
    return pid;
}

pid_t Process::pid() const {
    std::lock_guard lock(state_->mutex);
    return state_->pid;
}

bool Process::isRunning() const {
    return state_->running;
}

std::optional<ProcessExit> Process::exitStatus() const {
    std::lock_guard lock(state_->mutex);
    return state_->exit;
}

bool Process::write(std::string_view bytes) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->inputOpen || state_->closeInputWhenDrained) return false;
        state_->input.append(bytes);
    }
    state_->wake();
    return true;
}

void Process::closeStdin() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closeInputWhenDrained = true;
    }
    state_->wake();
}

bool Process::terminate() {
    return state_->signal(SIGTERM);
}

bool Process::kill() {
    return state_->signal(SIGKILL);
}

std::string Process::standardOutput() const {
    std::lock_guard lock(state_->mutex);
    return state_->collected[0];
}

std::string Process::standardError() const {
    std::lock_guard lock(state_->mutex);
    return state_->collected[1];
}

ProcessResult Process::run(ProcessSpec spec, double timeoutSeconds, std::string input) {
    ProcessResult result;
    if (!input.empty()) spec.stdinPipe = true;
    Plumbing plumbing;
    pid_t pid = -1;
    if (auto error = spawnChild(spec, pid, plumbing)) {
        result.error = std::move(error);
        return result;
    }
    if (spec.endsWithApp) noteGroup('+', pid);
    auto state = std::make_shared<State>();  // no loop: every output is collected
    state->pid = pid;
    state->endsWithApp = spec.endsWithApp;
    state->track();
    state->running = true;
    state->input = std::move(input);
    state->inputOpen = plumbing.parentIn >= 0;
    state->closeInputWhenDrained = true;
    if (timeoutSeconds > 0)
        state->deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                   std::chrono::duration<double>(timeoutSeconds));
    state->pump(openPidfd(pid), plumbing.parentIn, plumbing.parentOut, plumbing.parentErr);
    plumbing.parentIn = plumbing.parentOut = plumbing.parentErr = -1;  // closed by the pump

    std::lock_guard lock(state->mutex);
    result.exit = state->exit;
    result.standardOutput = std::move(state->collected[0]);
    result.standardError = std::move(state->collected[1]);
    result.timedOut = state->timedOut;
    return result;
}

}  // namespace lf
