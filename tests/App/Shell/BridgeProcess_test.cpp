// The bridge child under real Node: the shipped script, a script that keeps exiting, and leftovers of earlier runs.
#include "App/Shell/BridgeProcess.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Process.h"
#include "support/TempHome.h"

using namespace lf;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Drains the log writer before reading, so that lines logged just before the call are in the
// returned text. The file also holds lines of earlier tests; a test that must prove something was
// not logged takes the size first and searches from there.
std::string appLog() {
    AppLogWriter::drain();
    return readFile(Paths::logsDir() / "lf.log");
}

// Polls in real time and does not run the main loop, so it suits what another process does, not
// work posted to `loop`. The condition is checked before the deadline, so it is tried at least
// once even with a limit of zero.
bool waitFor(const std::function<bool()>& done, double seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Signal 0 delivers nothing and only checks that the pid can be signalled. A child that has exited
// but was not yet reaped still counts as alive.
bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

// Binding to port 0 makes the kernel pick an unused port, which getsockname then reads back. The
// socket is closed before returning, so the port is free but not reserved.
int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Runs each bridge on a temporary folder and a main loop whose time moves by hand, while the child
// processes are real. `bridge_` is declared last and so destroyed first, while the loop it points
// to still exists.
class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed";
    }
    // A resources folder holding the given bridge script.
    fs::path resourcesWith(const std::string& script) {
        fs::path r = dir.path() / "Resources" / "ponte-recursos";
        // Calls within one test write the same path, so a later script replaces the earlier one.
        writeFile(r / "ponte" / "ponte.js", script);
        return r;
    }
    // Replaces the fixture's bridge: a reference returned by an earlier call is dangling
    // afterwards.
    BridgeProcess& bridge(std::optional<fs::path> resources) {
        BridgeProcessEnvironment env;
        env.loop = &loop;
        env.resources = std::move(resources);
        env.home = Paths::home();
        bridge_ = std::make_unique<BridgeProcess>(env);
        return *bridge_;
    }
    // Runs posted work until the bridge has no child any more.
    bool waitForExit() {
        return loop.runUntil([&] { return !bridge_->pid(); }, 10);
    }

    test::TempDir dir;
    ManualMainLoop loop;
    std::unique_ptr<BridgeProcess> bridge_;
};

}  // namespace

TEST_F(BridgeTest, TheShippedScriptServesThePanelAndWritesItsPid) {
    // Marks where this test's log lines begin, so that the check for a missing exit line ignores
    // earlier tests.
    const size_t logMark = appLog().size();
    const int port = freePort();
    // Set before start(), because the child gets its port through the environment it inherits.
    setenv("PONTE_PORT", std::to_string(port).c_str(), 1);
    fs::path resources = dir.path() / "ponte-recursos";
    fs::create_directories(resources / "ponte");
    fs::copy_file(lf::test::sourceDir() / "Resources/ponte-recursos/ponte/ponte.js", resources / "ponte/ponte.js");
    // A log left by an earlier run, with loose permissions: the first start begins it afresh.
    writeFile(Paths::home() / ".vimbel-ponte/ponte-saida.log", "old run\n");
    chmod((Paths::home() / ".vimbel-ponte/ponte-saida.log").c_str(), 0644);

    auto& b = bridge(resources);
    ASSERT_TRUE(b.isAvailable());
    b.start();
    ASSERT_TRUE(b.pid());
    const pid_t child = *b.pid();
    // The script writes this file itself some time after the launch, hence the wait. The request
    // below is made once, without retries, so it relies on the script listening by the time the
    // file is there.
    ASSERT_TRUE(waitFor([&] { return readFile(b.pidFile()) == std::to_string(child) + "\n"; }));

    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("Claude accounts"), std::string::npos);
    // A request that reaches the loopback port under a foreign host name, as in DNS rebinding, is
    // turned away with 403.
    auto rebound = client.Get("/", {{"Host", "evil.test:" + std::to_string(port)}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);

    b.start();  // running: nothing changes
    EXPECT_EQ(b.pid(), child);

    b.stop();
    EXPECT_FALSE(b.pid());
    // stop() forgets the pid at once, while the process may still be shutting down; its real end
    // is awaited separately.
    EXPECT_TRUE(waitFor([&] { return !alive(child); }, 20));
    loop.advance(10);  // the stopped child's exit schedules nothing
    EXPECT_FALSE(b.pid());

    struct stat st {};
    ASSERT_EQ(stat(b.outputFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string output = readFile(b.outputFile());
    EXPECT_EQ(output.find("old run"), std::string::npos);
    EXPECT_NE(output.find("[ponte] serving http://127.0.0.1:" + std::to_string(port)), std::string::npos);
    EXPECT_NE(output.find("[ponte] SIGTERM"), std::string::npos);
    EXPECT_FALSE(fs::exists(b.pidFile()));  // the script removes its own pid file on the way out

    std::string log = appLog();
    EXPECT_NE(log.find("[Bridge] started (pid " + std::to_string(child) + ")"), std::string::npos);
    // An exit that stop() asked for is not logged as an exit.
    EXPECT_EQ(log.find("[Bridge] exited", logMark), std::string::npos);
    // The environment belongs to the whole test process, so a port left set would reach the
    // bridges of later tests.
    unsetenv("PONTE_PORT");
}

TEST_F(BridgeTest, AChildThatKeepsExitingIsRestartedLaterAndLater) {
    auto& b = bridge(resourcesWith("console.log('run ' + process.pid); process.exit(3);\n"));
    b.start();
    ASSERT_TRUE(b.pid());
    const pid_t first = *b.pid();

    // It ran 10 s: relaunched 2 s after its exit, the next wait is 4 s.
    loop.manualClock().advance(10);
    ASSERT_TRUE(waitForExit());
    EXPECT_NE(appLog().find("[Bridge] exited (3), details in " + b.outputFile().string()), std::string::npos);
    // restartDelay() tells the wait after the next exit, not the one now running: the restart
    // under way comes after 2 s, and the value has already doubled to 4.
    EXPECT_EQ(b.restartDelay(), 4);
    // 1.9 s and then 0.2 s more bracket the 2 s wait: no child just before it ends, a new one just
    // after.
    loop.advance(1.9);
    EXPECT_FALSE(b.pid());
    loop.advance(0.2);
    ASSERT_TRUE(b.pid());
    EXPECT_NE(*b.pid(), first);

    // Quick again: the wait doubles.
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(b.restartDelay(), 8);
    loop.advance(3.9);
    EXPECT_FALSE(b.pid());
    loop.advance(0.2);
    ASSERT_TRUE(b.pid());

    // A run of 90 s resets the wait: relaunched after 2 s again.
    loop.manualClock().advance(90);
    ASSERT_TRUE(waitForExit());
    // Without the reset this exit would have waited 8 s and left 16 here; instead the wait is 2 s
    // and the next one 4.
    EXPECT_EQ(b.restartDelay(), 4);
    loop.advance(2.1);
    ASSERT_TRUE(b.pid());

    // Restarts append to the output file; stopping while a restart waits leaves the bridge stopped.
    ASSERT_TRUE(waitForExit());
    b.stop();
    loop.advance(60);
    EXPECT_FALSE(b.pid());
    std::string output = readFile(b.outputFile());
    // One line per run: the first start and the restarts after 2, 4 and again 2 s. A fifth line
    // would mean that the stopped bridge had started again.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 4);
}

TEST_F(BridgeTest, TheWaitGrowsToFiveMinutesWhenTheLaunchFails) {
    fs::path resources = resourcesWith("");
    // An executable runtime the system cannot run.
    writeFile(resources / "node" / "node", "not a program\n");
    // The executable bit is enough for isAvailable(), so the failure comes only when the system
    // tries to run the file.
    chmod((resources / "node" / "node").c_str(), 0755);
    auto& b = bridge(resources);
    ASSERT_TRUE(b.isAvailable());
    b.start();
    EXPECT_FALSE(b.pid());
    EXPECT_NE(appLog().find("[Bridge] could not start: Exec format error"), std::string::npos);
    std::vector<double> delays{b.restartDelay()};
    for (int i = 0; i < 9; ++i) {
        // The wait under way is half of restartDelay(), so each round passes exactly one retry. In
        // the first, 2.01 s pass the retry due at 2 s, which sets the next for about 6 s; the
        // other 2 s stop at 4.01 s, short of it.
        loop.advance(delays.back() / 2 + 0.01);  // each failure doubles the wait: 2, 4, 8, ...
        loop.advance(delays.back() / 2);
        delays.push_back(b.restartDelay());
    }
    // Doubling 256 would give 512; the wait is capped at 300 s and stays there.
    EXPECT_EQ(delays, (std::vector<double>{4, 8, 16, 32, 64, 128, 256, 300, 300, 300}));
}

TEST_F(BridgeTest, UnavailableWithoutTheScriptOrARunnableRuntime) {
    const size_t logMark = appLog().size();
    EXPECT_FALSE(bridge(std::nullopt).isAvailable());
    EXPECT_FALSE(bridge(dir.path() / "nowhere").isAvailable());
    fs::create_directories(dir.path() / "empty/ponte-recursos");
    auto& b = bridge(dir.path() / "empty/ponte-recursos");
    EXPECT_FALSE(b.isAvailable());
    b.start();
    EXPECT_FALSE(b.pid());
    EXPECT_EQ(appLog().find("[Bridge]", logMark), std::string::npos);  // nothing is logged

    BridgeProcessEnvironment env;
    env.loop = &loop;
    env.resources = resourcesWith("process.exit(0);\n");
    env.systemRuntime = dir.path() / "no-node";
    // Here the script exists and the runtime is what is missing.
    EXPECT_FALSE(BridgeProcess(env).isAvailable());

    // stop() with no child only blocks restarts.
    auto& quiet = bridge(resourcesWith("process.exit(0);\n"));
    quiet.stop();
    EXPECT_FALSE(quiet.pid());
}

TEST_F(BridgeTest, ALeftoverBridgeIsEndedButNothingElse) {
    fs::path pidFile = Paths::home() / ".vimbel-ponte/ponte.pid";
    auto& b = bridge(resourcesWith("setInterval(() => {}, 1000);\n"));

    // An unrelated process named in the pid file is left alone, as are ids that cannot be a bridge.
    ProcessSpec sleeper{.executable = "/bin/sleep", .arguments = {"30"}};
    Process unrelated(sleeper, &loop);
    ASSERT_FALSE(unrelated.start());
    // Pid 1 is the init process, and to kill() 0 and -5 mean process groups, 0 being the caller's
    // own, so signalling them would hit far more than a bridge. The rest are not numbers at all.
    for (std::string content : {std::to_string(unrelated.pid()), std::string("1"), std::string("0"), std::string("abc"),
                                std::string(""), std::string("-5")}) {
        writeFile(pidFile, content + "\n");
        BridgeProcessEnvironment env{
            .loop = &loop, .resources = resourcesWith("setInterval(() => {}, 1000);\n"), .home = Paths::home()};
        BridgeProcess fresh(env);
        fresh.start();
        ASSERT_TRUE(fresh.pid()) << content;
        fresh.stop();
    }
    EXPECT_TRUE(unrelated.isRunning());
    EXPECT_EQ(appLog().find("closed the one left running"), std::string::npos);
    unrelated.kill();

    // A bridge from an earlier run that ignores SIGTERM is killed after a second.
    fs::path old = dir.path() / "old/ponte-recursos/ponte/ponte.js";
    // The script lies in another folder than the current bridge's, but its path ends the same way.
    // It prints "ready" after installing its handler; the test waits for that, since an earlier
    // SIGTERM would simply end it.
    writeFile(old, "process.on('SIGTERM', () => {}); setInterval(() => {}, 1000); console.log('ready');\n");
    Process leftover(ProcessSpec{.executable = "/usr/bin/node", .arguments = {old.string()}}, &loop);
    ASSERT_FALSE(leftover.start());
    ASSERT_TRUE(loop.runUntil([&] { return leftover.standardOutput().find("ready") != std::string::npos; }));
    // Leading spaces and a plus sign before the number do not keep the leftover from being found.
    writeFile(pidFile, "  +" + std::to_string(leftover.pid()) + "\n");
    auto began = std::chrono::steady_clock::now();
    b.start();
    // start() itself blocks while it gives the leftover its second, in real time and not on the
    // manual clock. The bound is a little under that second.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(900));
    EXPECT_TRUE(waitFor([&] { return !leftover.isRunning(); }, 20));
    EXPECT_NE(appLog().find("[Bridge] closed the one left running (pid " + std::to_string(leftover.pid()) + ")"),
              std::string::npos);
    ASSERT_TRUE(b.pid());
    b.stop();
}

TEST_F(BridgeTest, AnotherUsersBridgeOnTheUsualPortLeavesOursAFreeOne) {
    unsetenv("PONTE_PORT");
    // The usual port held, as another user's bridge would hold it (or already held by someone here).
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(BridgeProcess::usualPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed bind is fine: someone else then holds the port, and it is taken either way.
    if (::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ::listen(holder, 4);
    fs::path resources = dir.path() / "ponte-recursos";
    fs::create_directories(resources / "ponte");
    fs::copy_file(lf::test::sourceDir() / "Resources/ponte-recursos/ponte/ponte.js", resources / "ponte/ponte.js");
    auto& b = bridge(resources);
    b.start();
    ASSERT_TRUE(b.pid());
    const std::string url = b.panelURL();
    EXPECT_NE(url, "http://127.0.0.1:" + std::to_string(BridgeProcess::usualPort) + "/");
    // stoi stops at the slash that ends the address.
    const int port = std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
    httplib::Client client("127.0.0.1", port);
    std::optional<int> status;
    // The script may not be listening yet, so the request is repeated until some answer comes. The
    // result of the wait can be ignored: with no answer `status` stays empty, which does not equal
    // 200.
    waitFor([&] {
        auto res = client.Get("/");
        if (res) status = res->status;
        return status.has_value();
    });
    EXPECT_EQ(status, 200) << "no bridge at " << url;
    b.stop();
    ::close(holder);
}
