#include "Platform/Foundation/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/ManualMainLoop.h"
#include "support/ChildGate.h"
#include "support/ProcessEnded.h"
#include "support/TempHome.h"

using namespace lf;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool processExists(pid_t pid) {
    return fs::exists("/proc/" + std::to_string(pid));
}

// The limit given to Process::run for children that end by themselves: it only bounds a failing run.
constexpr double kRunLimit = 30;

// Waits until the pid is gone from /proc (reaped, not a zombie); the limit only bounds a failing run.
bool goneSoon(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (processExists(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ProcessSpec sh(const std::string& script) {
    return ProcessSpec{.executable = "/bin/sh", .arguments = {"-c", script}};
}

class ProcessTest : public ::testing::Test {
  protected:
    // Starts p and drives the loop until its exit arrives on the main thread.
    ProcessExit runToExit(Process& p) {
        std::optional<ProcessExit> exit;
        bool onMain = false;
        auto error = p.start([&](ProcessExit e) {
            onMain = loop.isMainThread();
            exit = e;
        });
        EXPECT_FALSE(error) << error->message;
        EXPECT_TRUE(loop.runUntil([&] { return exit.has_value(); }));
        EXPECT_TRUE(onMain);
        return exit.value_or(ProcessExit{-99, -99});
    }

    ManualMainLoop loop;
    test::TempDir dir;
};

TEST_F(ProcessTest, OutputAndExitCodesAreReportedByStartAndByRun) {
    struct Case {
        ProcessSpec spec;
        std::string out, err;
        int code;
    };
    const std::vector<Case> cases = {
        {{.executable = "/bin/echo", .arguments = {"hello", "world"}}, "hello world\n", "", 0},
        // Arguments reach the program verbatim: no shell ever sees them.
        {{.executable = "/bin/echo", .arguments = {"a b; echo injected $(id) `id` > x"}},
         "a b; echo injected $(id) `id` > x\n",
         "",
         0},
        {sh("exit 3"), "", "", 3},
        {sh("echo out; echo err >&2; exit 7"), "out\n", "err\n", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out + c.err + std::to_string(c.code));
        Process p(c.spec, &loop);
        EXPECT_EQ(p.pid(), -1);
        ProcessExit exit = runToExit(p);
        EXPECT_EQ(exit, (ProcessExit{c.code, 0}));
        EXPECT_EQ(p.exitStatus(), exit);
        EXPECT_FALSE(p.isRunning());
        EXPECT_EQ(p.standardOutput(), c.out);
        EXPECT_EQ(p.standardError(), c.err);
        EXPECT_GT(p.pid(), 0);
        EXPECT_FALSE(processExists(p.pid()));  // reaped before the exit was reported

        ProcessResult r = Process::run(c.spec, kRunLimit);
        EXPECT_FALSE(r.error);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exit, exit);
        EXPECT_EQ(r.standardOutput, c.out);
        EXPECT_EQ(r.standardError, c.err);
    }
}

TEST_F(ProcessTest, TerminateAndKillEndASleepingChildWithTheirSignal) {
    struct Case {
        bool useKill;
        int signal;
    };
    for (const Case& c : {Case{false, SIGTERM}, Case{true, SIGKILL}}) {
        SCOPED_TRACE(c.signal);
        // The child would sleep far longer than the wait allows: ending within it means the signal ended it.
        Process p({.executable = "/bin/sleep", .arguments = {"600"}}, &loop);
        std::optional<ProcessExit> exit;
        ASSERT_FALSE(p.start([&](ProcessExit e) { exit = e; }));
        EXPECT_TRUE(p.isRunning());
        EXPECT_TRUE(c.useKill ? p.kill() : p.terminate());
        ASSERT_TRUE(loop.runUntil([&] { return exit.has_value(); }, 30));
        EXPECT_EQ(*exit, (ProcessExit{0, c.signal}));
        EXPECT_FALSE(p.isRunning());
        // The pid may belong to someone else now: no more signals to it.
        EXPECT_FALSE(p.terminate());
        EXPECT_FALSE(p.kill());
        EXPECT_FALSE(processExists(p.pid()));
    }
}

TEST_F(ProcessTest, StdinRoundTripsThroughCatWithoutBlockingTheCaller) {
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);

    // cat starts reading only once the gate opens, after the writes returned; a megabyte is far more than a pipe
    // holds, so write() must queue it rather than wait for the child.
    test::ChildGate gate;
    ProcessSpec spec = sh(gate.shellWait() + "; exec cat");
    spec.stdinPipe = true;
    Process p(spec, &loop);
    std::optional<ProcessExit> exit;
    ASSERT_FALSE(p.start([&](ProcessExit e) { exit = e; }));
    EXPECT_TRUE(p.write("abc"));
    EXPECT_TRUE(p.write(big));
    p.closeStdin();
    EXPECT_FALSE(gate.forced()) << "write() waited for the child";
    gate.release();
    EXPECT_FALSE(p.write("late"));  // closing was asked for
    ASSERT_TRUE(loop.runUntil([&] { return exit.has_value(); }, 30));
    EXPECT_EQ(*exit, (ProcessExit{0, 0}));
    EXPECT_EQ(p.standardOutput(), "abc" + big);

    ProcessResult r = Process::run({.executable = "/bin/cat"}, kRunLimit, "through run()");
    EXPECT_EQ(r.standardOutput, "through run()");

    Process noPipe({.executable = "/bin/cat"}, &loop);
    EXPECT_EQ(runToExit(noPipe), (ProcessExit{0, 0}));  // stdin is /dev/null: cat ends at once
    EXPECT_FALSE(noPipe.write("x"));
}

TEST_F(ProcessTest, ChunksArriveOnTheMainThreadAsTheyAreWrittenAndBeforeTheExit) {
    // The child echoes each line only after reading it, and we send the next line only after the previous echo
    // reached the main thread: output must be delivered as it is produced, not at exit.
    std::vector<std::string> events;
    bool allOnMain = true;
    ProcessSpec spec = sh("while read line; do echo \"got $line\"; echo \"err $line\" >&2; done; exit 5");
    spec.stdinPipe = true;
    spec.standardOutput = ProcessOutput::chunks([&](std::string_view c) {
        allOnMain = allOnMain && loop.isMainThread();
        events.push_back("out:" + std::string(c));
    });
    spec.standardError = ProcessOutput::chunks([&](std::string_view c) {
        allOnMain = allOnMain && loop.isMainThread();
        events.push_back("err:" + std::string(c));
    });
    Process p(spec, &loop);
    ASSERT_FALSE(p.start([&](ProcessExit e) { events.push_back("exit " + std::to_string(e.exitCode)); }));
    for (std::string line : {"1", "2", "3"}) {
        ASSERT_TRUE(p.write(line + "\n"));
        ASSERT_TRUE(loop.runUntil([&] { return events.size() >= 2 && events.back() == "err:err " + line + "\n"; }));
    }
    p.closeStdin();
    ASSERT_TRUE(loop.runUntil([&] { return events.back().starts_with("exit"); }));
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(events, (std::vector<std::string>{"out:got 1\n", "err:err 1\n", "out:got 2\n", "err:err 2\n",
                                                "out:got 3\n", "err:err 3\n", "exit 5"}));
    EXPECT_EQ(p.standardOutput(), "");  // delivered, not collected
}

TEST_F(ProcessTest, EnvironmentAndWorkingDirectoryAreApplied) {
    ASSERT_EQ(setenv("LF_PARENT_VAR", "parent", 1), 0);
    const std::string cwd = fs::canonical(dir.path()).string();
    struct Case {
        bool inherit;
        std::map<std::string, std::string> env;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {true, {}, "parent||" + cwd},
        {true, {{"LF_CHILD_VAR", "child"}}, "parent|child|" + cwd},
        {true, {{"LF_PARENT_VAR", "overridden"}}, "overridden||" + cwd},
        {false, {{"LF_CHILD_VAR", "child value"}}, "|child value|" + cwd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ProcessSpec spec = sh("printf '%s|%s|%s' \"$LF_PARENT_VAR\" \"$LF_CHILD_VAR\" \"$(pwd)\"");
        spec.inheritEnvironment = c.inherit;
        spec.environment = c.env;
        spec.workingDirectory = dir.path();
        Process p(spec, &loop);
        EXPECT_EQ(runToExit(p), (ProcessExit{0, 0}));
        EXPECT_EQ(p.standardOutput(), c.expected);
        EXPECT_EQ(Process::run(spec, kRunLimit).standardOutput, c.expected);
    }
    // A replaced environment holds exactly what was given.
    ProcessResult r = Process::run(
        {.executable = "/usr/bin/env", .inheritEnvironment = false, .environment = {{"A", "1"}}}, kRunLimit);
    EXPECT_EQ(r.standardOutput, "A=1\n");
    unsetenv("LF_PARENT_VAR");
}

TEST_F(ProcessTest, OutputsGoToFilesDescriptorsOrNowhere) {
    const fs::path log = dir.path() / "out.log";
    ProcessSpec spec = sh("echo one; echo two >&2; echo three");
    spec.standardOutput = ProcessOutput::file(log);
    spec.standardError = ProcessOutput::file(log);
    ProcessResult first = Process::run(spec, kRunLimit);
    EXPECT_EQ(readFile(log), "one\ntwo\nthree\n");  // one shared descriptor keeps the order
    EXPECT_EQ(first.standardOutput, "");

    spec.standardOutput = ProcessOutput::file(log, true);
    spec.standardError = ProcessOutput::discard();
    Process::run(spec, kRunLimit);
    EXPECT_EQ(readFile(log), "one\ntwo\nthree\none\nthree\n");

    spec.standardOutput = ProcessOutput::file(log);  // truncates
    Process::run(spec, kRunLimit);
    EXPECT_EQ(readFile(log), "one\nthree\n");

    const fs::path other = dir.path() / "fd.log";
    int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    spec.standardOutput = ProcessOutput::descriptor(fd);
    spec.standardError = ProcessOutput::descriptor(fd);
    Process p(spec, &loop);
    EXPECT_EQ(runToExit(p), (ProcessExit{0, 0}));
    EXPECT_EQ(::write(fd, "after\n", 6), 6);  // still ours
    ::close(fd);
    EXPECT_EQ(readFile(other), "one\ntwo\nthree\nafter\n");
}

TEST_F(ProcessTest, ChildrenInheritNoDescriptorBeyondTheStandardThree) {
    // A socket the app opened without close-on-exec, at a known number.
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    ASSERT_EQ(::dup2(sock, 200), 200);
    ::close(sock);
    struct Case {
        std::string fd;
        int expected;
    };
    for (const Case& c : {Case{"1", 0}, Case{"200", 1}}) {
        SCOPED_TRACE(c.fd);
        ProcessSpec spec = sh("[ -e /proc/self/fd/" + c.fd + " ]");
        Process p(spec, &loop);
        EXPECT_EQ(runToExit(p).exitCode, c.expected);
        EXPECT_EQ(Process::run(spec, kRunLimit).exit->exitCode, c.expected);
    }
    ::close(200);
}

TEST_F(ProcessTest, WritingToAClosedStdinNeverRaisesSigpipeInTheApp) {
    struct sigaction previous {};
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &deflt, &previous);  // a stray SIGPIPE would end this test process

    ProcessSpec spec = sh("exec 0<&-; sleep 600");
    spec.stdinPipe = true;
    Process p(spec, &loop);
    std::optional<ProcessExit> exit;
    ASSERT_FALSE(p.start([&](ProcessExit e) { exit = e; }));
    std::string chunk(64 * 1024, 'x');
    // Once the write fails with EPIPE the pipe counts as closed and further writes are refused.
    EXPECT_TRUE(loop.runUntil([&] { return !p.write(chunk); }, 30));
    EXPECT_TRUE(p.isRunning());
    p.terminate();
    ASSERT_TRUE(loop.runUntil([&] { return exit.has_value(); }));
    EXPECT_EQ(exit->signal, SIGTERM);

    ProcessResult r = Process::run(sh("exec 0<&-; sleep 0.1; exit 4"), 5, std::string(1 << 20, 'y'));
    ASSERT_TRUE(r.exit);
    EXPECT_EQ(r.exit->exitCode, 4);
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(ProcessTest, NoZombieIsLeftEvenWhenTheOwnerIsGone) {
    pid_t pid = -1;
    bool called = false;
    {
        // Long enough to be seen running on a loaded machine; it ends by itself after its owner is gone.
        Process p(sh("sleep 1"), &loop);
        ASSERT_FALSE(p.start([&](ProcessExit) { called = true; }));
        pid = p.pid();
        EXPECT_TRUE(processExists(pid));
    }
    EXPECT_TRUE(goneSoon(pid));
    loop.runPending();
    EXPECT_FALSE(called);  // no callback after the owner went away

    // A grandchild keeping the output pipe open does not hold back the exit.
    Process parent(sh("sleep 1 & echo started"), &loop);
    EXPECT_EQ(runToExit(parent), (ProcessExit{0, 0}));
    EXPECT_EQ(parent.standardOutput(), "started\n");
    EXPECT_FALSE(processExists(parent.pid()));

    // A child that exits before anyone looks.
    Process quick({.executable = "/bin/true"}, &loop);
    ASSERT_FALSE(quick.start());
    EXPECT_TRUE(goneSoon(quick.pid()));
    EXPECT_EQ(quick.exitStatus(), (ProcessExit{0, 0}));
}

TEST_F(ProcessTest, RunTimesOutAndLaunchFailuresAreReported) {
    const auto start = std::chrono::steady_clock::now();
    ProcessResult slow = Process::run({.executable = "/bin/sleep", .arguments = {"60"}}, 0.2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "waited for the child";
    EXPECT_TRUE(slow.timedOut);
    ASSERT_TRUE(slow.exit);
    EXPECT_EQ(slow.exit->signal, SIGKILL);

    struct Case {
        ProcessSpec spec;
        int code;
    };
    const std::vector<Case> cases = {
        {{.executable = "/nonexistent/tool"}, ENOENT},
        {{.executable = (dir.path() / "plain.txt").string()}, EACCES},
        {{.executable = "/bin/true", .workingDirectory = dir.path() / "missing"}, ENOENT},
        {{.executable = ""}, EINVAL},
    };
    std::ofstream(dir.path() / "plain.txt") << "not a program";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec.executable);
        Process p(c.spec, &loop);
        auto error = p.start([](ProcessExit) { FAIL() << "a failed launch has no exit"; });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.code);
        EXPECT_FALSE(error->message.empty());
        EXPECT_FALSE(p.isRunning());
        EXPECT_EQ(p.pid(), -1);
        ProcessResult r = Process::run(c.spec, 1);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, c.code);
        EXPECT_FALSE(r.exit);
    }
    loop.runPending();
}

}  // namespace

namespace {


bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!test::processEnded(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

size_t threadCount() {
    std::error_code ec;
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task", ec), fs::directory_iterator()));
}

// The pid a shell child wrote into the file, once it is there.
std::optional<pid_t> pidIn(const fs::path& file) {
    for (int i = 0; i < 2000; ++i) {
        const std::string text = readFile(file);
        if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

}  // namespace

TEST_F(ProcessTest, AChildEndsWhenTheAppIsKilledButNotWhenTheThreadThatStartedItEnds) {
    const size_t threadsBefore = threadCount();
    // Started from a thread that ends at once: the child's parent-death signal must not follow that thread.
    std::unique_ptr<Process> child;
    std::thread([&] {
        child = std::make_unique<Process>(ProcessSpec{.executable = "/bin/sleep", .arguments = {"600"}}, &loop);
        ASSERT_FALSE(child->start());
    }).join();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(child->isRunning());
    EXPECT_FALSE(test::processEnded(child->pid()));
    child->kill();
    // Fork only once that child's monitor thread is gone: the fork copies whatever lock another thread holds at
    // that moment, and the app below would hang on it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (threadCount() > threadsBefore && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(threadCount(), threadsBefore);

    // An app (a fork of this test) killed with SIGKILL while its children run, one started with start() from a
    // passing thread (with a child of its own) and one with run(): all end by themselves. A program the user opened
    // stays.
    const fs::path started = dir.path() / "started.pid", ran = dir.path() / "ran.pid", kept = dir.path() / "kept.pid";
    const fs::path grandchild = dir.path() / "grandchild.pid";
    const pid_t app = ::fork();
    if (app == 0) {
        ManualMainLoop own;
        Process a(sh("sh -c 'echo $$ > \"" + grandchild.string() + "\"; exec sleep 600' & echo $$ > '" +
                     started.string() + "'; exec sleep 600"),
                  &own);
        Process b({.executable = "/bin/sh",
                   .arguments = {"-c", "echo $$ > '" + kept.string() + "'; exec sleep 600"},
                   .endsWithApp = false},
                  &own);
        std::thread([&] { (void)a.start(); }).join();
        (void)b.start();
        Process::run(sh("echo $$ > '" + ran.string() + "'; exec sleep 600"), 0);
        ::_exit(0);
    }
    ASSERT_GT(app, 0);
    const auto first = pidIn(started), second = pidIn(ran), third = pidIn(kept), inner = pidIn(grandchild);
    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
    ASSERT_TRUE(first && second && third && inner);
    EXPECT_TRUE(endsWithin(*first, 2000ms)) << "start()'s child outlived the app";
    EXPECT_TRUE(endsWithin(*inner, 2000ms)) << "what start()'s child started outlived the app";
    EXPECT_TRUE(endsWithin(*second, 2000ms)) << "run()'s child outlived the app";
    EXPECT_FALSE(test::processEnded(*third));
    ::kill(*third, SIGKILL);
}

TEST_F(ProcessTest, EndAllEndsEveryChildWithWhatItStartedAndSparesTheUsersPrograms) {
    const fs::path grandchild = dir.path() / "grandchild.pid";
    // A child that ignores SIGTERM and has started one of its own.
    Process stubborn(sh("trap '' TERM; sh -c 'echo $$ > \"" + grandchild.string() + "\"; exec sleep 600' & wait"),
                     &loop);
    Process plain({.executable = "/bin/sleep", .arguments = {"600"}}, &loop);
    ProcessSpec opened{.executable = "/bin/sleep", .arguments = {"600"}};
    opened.endsWithApp = false;
    Process users(opened, &loop);
    for (Process* p : {&stubborn, &plain, &users}) ASSERT_FALSE(p->start());
    const auto inner = pidIn(grandchild);
    ASSERT_TRUE(inner);

    Process::endAll(0.3);
    EXPECT_TRUE(endsWithin(stubborn.pid(), 2000ms));
    EXPECT_TRUE(endsWithin(plain.pid(), 2000ms));
    EXPECT_TRUE(endsWithin(*inner, 2000ms)) << "the child's own child outlived it";
    EXPECT_TRUE(users.isRunning());
    users.kill();
}

TEST_F(ProcessTest, ARecordedChildOfAnEarlierRunIsEndedOnlyWhenItIsStillThatProgram) {
    const fs::path file = dir.path() / "run" / "worker.pid";
    const fs::path program = dir.path() / "worker", helper = dir.path() / "helper.pid";
    // A worker with a helper of its own, as a worker that runs a converter would have.
    std::ofstream(program) << "#!/bin/sh\nsleep 600 & echo $! > '" << helper.string()
                           << "'\nwhile :; do sleep 0.2; done\n";
    fs::permissions(program, fs::perms(0755));
    // A leftover from an earlier run: the shell that runs the script keeps its path in its command line.
    ProcessSpec spec{.executable = "/bin/sh", .arguments = {program.string()}};
    Process worker(spec, &loop);
    ASSERT_FALSE(worker.start());
    ASSERT_TRUE(Process::record(file, worker.pid()));
    EXPECT_EQ(readFile(file), std::to_string(worker.pid()) + "\n");

    // Another program under a recorded pid, a file that is not a pid, and no file at all are left alone.
    Process other({.executable = "/bin/sleep", .arguments = {"600"}}, &loop);
    ASSERT_FALSE(other.start());
    for (const std::string& text : {std::to_string(other.pid()) + "\n", std::string("12ab\n"), std::string("1\n")}) {
        std::ofstream(file) << text;
        EXPECT_FALSE(Process::endRecorded(file, program.string())) << text;
    }
    EXPECT_FALSE(Process::endRecorded(file, program.string()));
    EXPECT_TRUE(other.isRunning());
    other.kill();

    ASSERT_TRUE(Process::record(file, worker.pid()));
    const auto helperPid = pidIn(helper);
    ASSERT_TRUE(helperPid);
    EXPECT_EQ(Process::endRecorded(file, program.string()), worker.pid());
    EXPECT_TRUE(endsWithin(worker.pid(), 2000ms));
    EXPECT_TRUE(endsWithin(*helperPid, 2000ms)) << "the worker's group was not ended with it";
    EXPECT_FALSE(fs::exists(file));
}
