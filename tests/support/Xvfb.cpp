/*
 * Gives a test its own X server by running the test binary a second time. The parent process
 * starts Xvfb, reads the display number from a pipe, then launches its own executable filtered to
 * the current test, with that display and a marker variable in the environment. The marker makes
 * onTestDisplay() true in the child, so the child runs the test body instead of starting another
 * server. The child's log and exit status become the outcome, and the spin functions keep Qt
 * events flowing while a test waits.
 */
#include "support/Xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/TempHome.h"

extern char** environ;

namespace lf::test {

namespace {

// Returns the child's pid, or -1 if it could not be started. The pointer arrays borrow from `argv`
// and `envStore`, which must stay unchanged until the spawn call returns.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            posix_spawn_file_actions_t* actions) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // The comparison includes the '=', so "DISPLAY=:5" compares 8 characters and replaces
        // "DISPLAY=:0" but not "DISPLAY_X=1".
        for (const auto& x : extraEnv)
            if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) envStore.push_back(entry);
    }
    for (const auto& x : extraEnv) envStore.push_back(x);
    std::vector<char*> env;
    for (auto& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), env.data()) != 0) return -1;
    return pid;
}

}  // namespace

bool onTestDisplay() {
    return std::getenv("LF_ON_TEST_DISPLAY") != nullptr;
}

XvfbOutcome rerunCurrentTestOnXvfb() {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return {true, false, "Xvfb is not installed"};

    int fds[2];
    if (pipe(fds) != 0) return {false, false, "no pipe"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t server = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a server that exits early gives end of file at once
    // rather than a full poll timeout.
    close(fds[1]);
    if (server < 0) {
        close(fds[0]);
        return {true, false, "Xvfb could not be started"};
    }

    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The number may arrive in pieces, so the newline marks its end. The 10 seconds bound each
    // wait, not the whole loop.
    while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
        char buffer[32];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    auto stopServer = [&] {
        kill(server, SIGTERM);
        int status = 0;
        waitpid(server, &status, 0);
    };
    if (number.find('\n') == std::string::npos) {
        stopServer();
        return {true, false, "Xvfb did not report a display"};
    }
    number.resize(number.find('\n'));

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    // readlink adds no terminator; the zeroed buffer and the spare byte supply it.
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    TempDir logs;
    std::string logPath = (logs.path() / "run.log").string();
    posix_spawn_file_actions_t out;
    posix_spawn_file_actions_init(&out);
    posix_spawn_file_actions_addopen(&out, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&out, 1, 2);
    pid_t child = n > 0 ? spawn({self, "--gtest_filter=" + filter},
                                {"DISPLAY=:" + number, "LF_ON_TEST_DISPLAY=1", "QT_QPA_PLATFORM=xcb"}, &out)
                        : -1;
    posix_spawn_file_actions_destroy(&out);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    stopServer();

    std::ifstream in(logPath);
    std::stringstream log;
    log << in.rdbuf();
    std::string text = log.str();
    if (child <= 0) return {false, false, "could not run the test again"};
    // Checked before the exit status, because a skipped test also exits with 0.
    if (text.find("[  SKIPPED ] " + filter) != std::string::npos) return {true, false, text};
    // Requiring one passed test rejects a run whose filter matched nothing, which exits with 0
    // too.
    bool passed =
        WIFEXITED(status) && WEXITSTATUS(status) == 0 && text.find("[  PASSED  ] 1 test") != std::string::npos;
    return {false, passed, "on display :" + number + ":\n" + text};
}

bool spinUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // `done` is tested before the clock, so it is checked at least once even with `ms` at 0.
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ::usleep(2000);
    }
    return true;
}

void spinFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace lf::test
