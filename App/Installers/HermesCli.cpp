/*
 * Finds the hermes program, runs it in the background on a main loop, and asks its interpreter
 * whether an approval module can be imported. A started run stays in runs_ until its exit callback
 * takes it out, cancels its time limit and hands its standard output to the caller. The probe and
 * the lookups through which block the calling thread instead, each child process under a limit.
 * Background runs and the probe locate the program by separate searches with different orders.
 */
#include "App/Installers/HermesCli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "App/Installers/ConfigJson.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Process.h"
#include "Platform/Foundation/Text.h"

namespace lf {

namespace fs = std::filesystem;

namespace {

// `which` answers at once; the limit only guards against a wedged system.
constexpr double kWhichLimitSeconds = 5.0;

std::string trimmedOf(const std::string& text, const char* set) {
    size_t begin = text.find_first_not_of(set);
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(set);
    return text.substr(begin, end - begin + 1);
}

// A directory can also pass X_OK, hence the test for a regular file. stat follows links, so a link
// to a program counts.
bool isExecutableFile(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> which(const std::string& name) {
    ProcessSpec spec{.executable = "/usr/bin/which", .arguments = {name}};
    spec.standardError = ProcessOutput::discard();
    ProcessResult result = Process::run(spec, kWhichLimitSeconds);
    if (!result.exit) return std::nullopt;
    if (result.exit->signal != 0 || result.exit->exitCode != 0) return std::nullopt;
    return trimmedOf(result.standardOutput, " \t\r\n");
}

}  // namespace

// Held by pointer, so its address stays the same when runs_ grows; the exit and limit callbacks
// keep that raw address.
struct HermesCli::Run {
    std::unique_ptr<Process> process;
    CancelHandle limit;
    std::function<void(Result<std::string>)> done;
};

HermesCli::HermesCli(MainLoop* loop) : loop_(loop) {}

HermesCli::~HermesCli() {
    // The limit's callback holds a raw Run, which is about to be destroyed.
    for (auto& run : runs_) run->limit.cancel();
}

size_t HermesCli::runningCount() const {
    return runs_.size();
}

std::optional<fs::path> HermesCli::cliPath() {
    const char* home = std::getenv("HOME");
    const std::string homeBin = std::string(home ? home : "") + "/.local/bin/hermes";
    for (const char* candidate : {"/opt/homebrew/bin/hermes", "/usr/local/bin/hermes", "/usr/bin/hermes"}) {
        // With an error code, a place that cannot be examined counts as absent instead of
        // throwing.
        std::error_code ec;
        if (fs::exists(candidate, ec)) return fs::path(candidate);
    }
    std::error_code ec;
    if (fs::exists(homeBin, ec)) return fs::path(homeBin);
    return std::nullopt;
}

void HermesCli::runHermesCLI(std::vector<std::string> arguments, std::function<void(Result<std::string>)> done) {
    MainLoop& loop = loop_ ? *loop_ : MainLoop::shared();
    // Posts the result to the loop instead of calling done from inside runHermesCLI. It keeps its
    // own copy of done, since the original is moved into the run before start can fail.
    auto report = [&loop, done](Result<std::string> result) {
        if (done) loop.post([done, result] { done(result); });
    };
    auto program = cliPath();
    if (!program) return report(noopError("hermes CLI not found."));

    ProcessSpec spec{.executable = program->string(), .arguments = std::move(arguments)};
    spec.standardError = ProcessOutput::discard();
    auto run = std::make_unique<Run>();
    run->process = std::make_unique<Process>(std::move(spec), &loop);
    run->done = std::move(done);
    Run* raw = run.get();
    if (auto error = run->process->start([this, raw](ProcessExit) { finish(raw, raw->process->standardOutput()); })) {
        return report(fileError(error->code, error->message));
    }
    // A CLI that hangs must not stay around: it is killed, and its exit then ends the run as usual.
    run->limit = loop.postAfter(kRunLimitSeconds, [raw] { raw->process->kill(); });
    runs_.push_back(std::move(run));
}

void HermesCli::finish(Run* run, Result<std::string> result) {
    auto it = std::find_if(runs_.begin(), runs_.end(), [run](const auto& r) { return r.get() == run; });
    if (it == runs_.end()) return;
    // Taken out before done is called, so done finds runningCount already without it and may start
    // another run while no iterator into the list is in use.
    std::shared_ptr<Run> owned = std::move(*it);
    runs_.erase(it);
    owned->limit.cancel();
    if (owned->done) owned->done(std::move(result));
    // This runs inside the process's own exit callback; it is let go once that has returned.
    MainLoop& loop = loop_ ? *loop_ : MainLoop::shared();
    // The task does nothing but hold a reference; it copies owned, which a unique_ptr would not
    // allow.
    loop.post([owned] {});
}

std::optional<fs::path> HermesCli::hermesExecutablePath() {
    if (auto found = which("hermes"); found && !found->empty() && isExecutableFile(*found)) return fs::path(*found);
    const std::string home = Paths::home().string();
    for (const std::string& candidate :
         {home + "/.local/bin/hermes", home + "/.hermes/bin/hermes", std::string("/usr/local/bin/hermes"),
          std::string("/opt/homebrew/bin/hermes")}) {
        if (isExecutableFile(candidate)) return fs::path(candidate);
    }
    return std::nullopt;
}

std::optional<fs::path> HermesCli::interpreterFromShebang(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[512];
    size_t got = 0;
    // read may return less than asked for, so it goes on until the buffer is full, the file ends
    // or a read fails.
    while (got < sizeof buf) {
        ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    std::string head(buf, got);
    // The first 512 bytes may end inside a character; only the first line matters.
    std::string line = head.substr(0, head.find('\n'));
    if (!Text::isValidUtf8(line) || line.rfind("#!", 0) != 0) return std::nullopt;
    std::string rest = trimmedOf(line.substr(2), " \t");
    std::string result = rest;
    if (rest.rfind("/usr/bin/env ", 0) == 0) {
        // 13 is the length of the prefix with its space: "/usr/bin/env python3" leaves python3 for
        // the lookup.
        std::string name = trimmedOf(rest.substr(13), " \t");
        ProcessSpec spec{.executable = "/usr/bin/which", .arguments = {name}};
        spec.standardError = ProcessOutput::discard();
        ProcessResult found = Process::run(spec, kWhichLimitSeconds);
        if (!found.exit) return std::nullopt;
        result = trimmedOf(found.standardOutput, " \t\r\n");
    }
    // Empty after a bare #! or a lookup that printed nothing.
    if (result.empty()) return std::nullopt;
    return fs::path(result);
}

// Asks the interpreter named by the program itself, since another Python may not see the same
// modules. A failure at any step, from the lookup to the time limit, means no.
bool HermesCli::supportsApprovalTransport() const {
    auto program = hermesExecutablePath();
    if (!program) return false;
    auto interpreter = interpreterFromShebang(*program);
    if (!interpreter || !isExecutableFile(*interpreter)) return false;
    ProcessSpec spec{.executable = interpreter->string(),
                     .arguments = {"-c", "from hermes_cli.approval_transport import ApprovalRequest"}};
    // Nothing reads what the import prints, so it goes nowhere and can never fill a pipe.
    spec.standardOutput = ProcessOutput::discard();
    spec.standardError = ProcessOutput::discard();
    ProcessResult result = Process::run(spec, kProbeLimitSeconds);
    if (!result.exit || result.timedOut) return false;
    // An import that raises makes Python exit with status 1, so 0 means the name was found.
    return result.exit->signal == 0 && result.exit->exitCode == 0;
}

}  // namespace lf
