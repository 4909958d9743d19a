#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/MainLoop.h"

namespace lf {

// How a child ended: its exit code, or the signal that killed it.
struct ProcessExit {
    int exitCode = 0;  // meaningful when signal is 0
    int signal = 0;
    bool operator==(const ProcessExit&) const = default;
};

// A launch failure: the errno value and its text ("No such file or directory").
struct ProcessError {
    int code = 0;
    std::string message;
    bool operator==(const ProcessError&) const = default;
};

// Where the child's standard output or standard error goes.
struct ProcessOutput {
    enum class Kind { discard, collect, chunks, file, descriptor };
    Kind kind = Kind::collect;
    std::function<void(std::string_view)> onChunk;  // chunks: called on the main thread, in order
    std::filesystem::path path;                     // file: created when missing
    bool append = false;                            // file: append instead of truncating
    int fd = -1;                                    // descriptor: duplicated into the child; the caller keeps it

    static ProcessOutput discard() { return {Kind::discard}; }
    static ProcessOutput collect() { return {Kind::collect}; }
    static ProcessOutput chunks(std::function<void(std::string_view)> handler) {
        return {Kind::chunks, std::move(handler)};
    }
    static ProcessOutput file(std::filesystem::path path, bool append = false) {
        return {Kind::file, {}, std::move(path), append};
    }
    static ProcessOutput descriptor(int fd) { return {Kind::descriptor, {}, {}, false, fd}; }
};

struct ProcessSpec {
    // A path to the program; it is not looked up in PATH and no shell is involved.
    std::string executable;
    // argv[1...]; argv[0] is the executable path.
    std::vector<std::string> arguments;
    // With inheritance on, `environment` adds to (and overrides) the app's environment; off, it replaces it.
    bool inheritEnvironment = true;
    std::map<std::string, std::string> environment;
    std::optional<std::filesystem::path> workingDirectory;
    // Off: stdin reads /dev/null. On: write() and closeStdin() feed it.
    bool stdinPipe = false;
    ProcessOutput standardOutput = ProcessOutput::collect();
    ProcessOutput standardError = ProcessOutput::collect();
    // On: the child runs in a process group of its own (signals reach what it starts too), gets SIGTERM when the app
    // dies, however it dies, as does the rest of its group a moment later, and is ended by endAll(). Off for
    // programs the user opens, which outlive the app.
    bool endsWithApp = true;
};

struct ProcessResult {
    std::optional<ProcessExit> exit;  // nothing when the program could not start
    std::string standardOutput;
    std::string standardError;
    bool timedOut = false;  // the time-out passed and the child was killed
    std::optional<ProcessError> error;
};

// A child process, forked and executed. Each running child has one small thread that reads its pipes, feeds its
// stdin, and reaps it as soon as it exits (pidfd_open + poll, or waitpid polling where pidfds are unavailable), so
// no zombie is left even when nobody asks. Output chunks and then the exit are posted to the main loop in the order
// they happened. The child gets only fds 0-2; every other descriptor of the app is closed in it, and its signal
// mask and dispositions are reset. Writes to a stdin pipe the child has closed fail quietly (no SIGPIPE).
class Process {
  public:
    using ExitHandler = std::function<void(ProcessExit)>;

    // The loop must outlive the process object. Without one, MainLoop::shared() at start() is used.
    explicit Process(ProcessSpec spec, MainLoop* loop = nullptr);
    // Does not stop the child; no callback runs after destruction, and the child is still reaped when it exits.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Launches the child; onExit runs on the main thread after its last output has been delivered.
    std::optional<ProcessError> start(ExitHandler onExit = {});

    pid_t pid() const;  // -1 before a successful start
    bool isRunning() const;
    std::optional<ProcessExit> exitStatus() const;

    // Queues bytes for the child's stdin without blocking; false when there is no open stdin pipe.
    bool write(std::string_view bytes);
    // Closes stdin once queued bytes are written.
    void closeStdin();

    // Send SIGTERM / SIGKILL; false when the child has already been reaped or never started.
    bool terminate();
    bool kill();

    // What the collected outputs have received so far (complete once the exit callback runs).
    std::string standardOutput() const;
    std::string standardError() const;

    // Runs a program to its end on the calling thread, collecting its output (chunk outputs are collected too).
    // `input`, when not empty, is written to its stdin, which is then closed. After `timeoutSeconds` (if above zero)
    // the child is killed and `timedOut` set.
    static ProcessResult run(ProcessSpec spec, double timeoutSeconds, std::string input = {});

    // At quit: SIGTERM to the group of every child still running that ends with the app, SIGKILL to those left after
    // `graceSeconds`. Blocks for at most that long.
    static void endAll(double graceSeconds);

    // A long-lived child's record across runs: its pid in a file, so the next run can end one a crash left behind.
    static bool record(const std::filesystem::path& pidFile, pid_t pid);
    // Ends the process the file names when it still runs and its command line contains `marker` (a pid may have
    // been reused by anything else), with its process group when it leads one: SIGTERM, up to a second, then
    // SIGKILL. Removes the file; the ended pid, if any.
    static std::optional<pid_t> endRecorded(const std::filesystem::path& pidFile, std::string_view marker);

    struct State;

  private:
    ProcessSpec spec_;
    MainLoop* loop_;
    std::shared_ptr<State> state_;
};

}  // namespace lf
