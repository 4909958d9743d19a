// The built app as a real child process, headless (offscreen), in a temporary home: it serves the real relay on its
// hook socket, ends through its termination sequence on SIGTERM and SIGINT, and a second launch hands over to the
// first.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "App/Shell/AppChild.h"
#include "Platform/Foundation/Crypto.h"
#include "support/ProcessEnded.h"

extern char** environ;

using namespace lf;
using namespace lf::test;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The lines of the log that begin with one of the prefixes, in the log's order, without their timestamps.
std::vector<std::string> logLines(const std::string& log, const std::vector<std::string>& prefixes) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ', line.find(' ') + 1);  // after "yyyy-MM-dd HH:mm:ss"
        if (space == std::string::npos) continue;
        const std::string message = line.substr(space + 1);
        for (const auto& p : prefixes)
            if (message.rfind(p, 0) == 0) lines.push_back(message);
    }
    return lines;
}

// The pid of the last "<prefix>started (pid N)" line.
std::optional<pid_t> startedPid(const std::string& log, const std::string& prefix) {
    const std::string marker = prefix + "started (pid ";
    const auto at = log.rfind(marker);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<pid_t>(std::stoi(log.substr(at + marker.size())));
}

std::optional<pid_t> bridgePid(const std::string& log) {
    return startedPid(log, "[Bridge] ");
}


// A home whose app runs the WhatsApp client with a stand-in for the GOWA gateway program (a shell loop, holding its
// own path in its command line as the real program does, with a helper process of its own whose pid it writes
// beside itself); its requests to the gateway go to a closed port.
struct GatewayHome : AppHome {
    fs::path program = home() / "bin" / "gowa";
    GatewayHome() {
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\nsleep 600 & echo $! > \"$0.helper.new\"\nmv \"$0.helper.new\" \"$0.helper\"\n"
                                  "while :; do sleep 0.2; done\n";
        fs::permissions(program, fs::perms(0755));
        fs::create_directories(home() / ".config/LedgeFinch");
        EXPECT_FALSE(writeFileAtomically(
            home() / ".config/LedgeFinch/defaults.json",
            json{{"whatsappEnabled", true},
                 {"whatsappPort", freeLoopbackPort()},
                 {"whatsappAutoStartGOWA", true},
                 {"whatsappGOWAPath", program.string()},
                 {"activeIntegrations", {{"$data", Crypto::base64Encode(R"(["integration_whatsapp"])")}}}}
                .dump()));
        extraEnvironment.push_back("LEDGEFINCH_LOOPBACK_HOSTS=http://127.0.0.1:3000=http://127.0.0.1:" +
                                   std::to_string(freeLoopbackPort()));
    }
    fs::path pidFile() const { return home() / ".local/share/Vimbel/GOWA/gowa.pid"; }
    // The pid of the helper the gateway last started, once it has.
    std::optional<pid_t> helper() const {
        const std::string text = readFile(program.string() + ".helper").value_or("");
        if (text.empty() || text.back() != '\n') return std::nullopt;
        return static_cast<pid_t>(std::stol(text));
    }
};

}  // namespace

TEST(AppProcess, ServesTheRealRelayWithAClaudeCodeEvent) {
    AppHome home;
    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    // Right after launch: as soon as the socket accepts and the relay is on disk (it is written just after the
    // socket), without waiting for the launch to end. What the relays send then waits for the main loop.
    ASSERT_TRUE(waitFor([&] { return accepts(home.hookSocket()) && fs::exists(home.relay().string() + ".py"); },
                        kAppStartLimit))
        << app.output();
    ASSERT_TRUE(fs::exists(home.relay()));

    auto relay = [&](const json& event) {
        ChildProcess child(
            {"/bin/sh", home.relay().string()},
            {"PATH=/usr/bin:/bin", "HOME=" + home.home().string(), "LANG=C.UTF-8", "TERM_PROGRAM=vscode"},
            event.dump());
        return child.wait(30);
    };
    // A session starts in VS Code; then Claude Code asks to use its question tool, which the app hands back to the
    // terminal at once. Either relay would wait for its time-out (118 s for the request) without an answer.
    const auto started = relay({{"hook_event_name", "SessionStart"}, {"session_id", "smoke-1"}, {"cwd", "/w/proj"}});
    EXPECT_FALSE(started.timedOut);
    EXPECT_EQ(started.exitStatus, 0);
    const auto asked = relay({{"hook_event_name", "PermissionRequest"},
                              {"session_id", "smoke-1"},
                              {"cwd", "/w/proj"},
                              {"tool_name", "AskUserQuestion"},
                              {"tool_input", json::object()}});
    EXPECT_FALSE(asked.timedOut);
    EXPECT_EQ(asked.exitStatus, 0);
    EXPECT_LT(asked.seconds, 10);
    EXPECT_EQ(asked.out, "");  // Claude Code asks in its own terminal

    // Both reached the session model, which logs what it handled.
    EXPECT_TRUE(waitFor(
        [&] {
            return logLines(home.logText(), {"SessionStart ", "PermissionRequest "}) ==
                   std::vector<std::string>{"SessionStart proj (smoke-1)",
                                            "PermissionRequest AskUserQuestion [integration_claude]"};
        },
        kAppStartLimit))
        << home.logText();
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
    // The composition root left no collaborator of the running app unset.
    EXPECT_EQ(logLines(home.logText(), {"[App] collaborator left unset"}), std::vector<std::string>{});
    // The island set-up created the self-updater, whose feed is off: it says so, and is no missing piece.
    EXPECT_EQ(logLines(home.logText(), {"[Update] "}),
              std::vector<std::string>{"[Update] off in this build (no Yarvo release feed yet)"});

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0);
}

TEST(AppProcess, SigtermSigintAndSighupRunTheTerminationSequence) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
        SCOPED_TRACE(name);
        AppHome home;
        AppProcess app(home);
        ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
        ASSERT_TRUE(fs::exists(home.instanceSocket()));
        // The bridge runs where Node is installed; it must go with the app.
        std::optional<pid_t> bridge;
        if (access("/usr/bin/node", X_OK) == 0)
            waitFor([&] { return (bridge = bridgePid(home.logText())).has_value(); }, 20);

        ::kill(app.pid(), signal);
        ASSERT_EQ(app.waitExit(kExitLimit), 0) << app.output();

        // The note taker (idle: nothing to close), the bridge and the demo (not running) are stopped before the end;
        // the WhatsApp client is off and its gateway program not running: none of them writes a line.
        EXPECT_EQ(logLines(home.logText(), {"[App] " + name, "[Notes]", "[WhatsApp]", "[Demo]", "[App] terminated"}),
                  (std::vector<std::string>{"[App] " + name + " received, quitting",
                                            "[App] terminated"}))
            << home.logText();
        EXPECT_FALSE(fs::exists(home.instanceSocket()));
        EXPECT_FALSE(fs::exists(home.hookSocket()));
        EXPECT_FALSE(fs::exists(home.home() / "run/LedgeFinch/ready")) << "a quit app is no longer ready";
        if (bridge) {
            EXPECT_TRUE(waitFor([&] { return ::kill(*bridge, 0) != 0; }, 20)) << "bridge " << *bridge << " still runs";
        }
    }
}

TEST(AppProcess, ASecondLaunchHandsOverToTheFirst) {
    AppHome home;
    AppProcess first(home);
    ASSERT_TRUE(waitFor([&] { return first.ready(); }, kAppStartLimit)) << first.output();

    AppProcess second(home);
    EXPECT_EQ(second.waitExit(kAppStartLimit), 0) << second.output();
    EXPECT_NE(second.output().find("already running"), std::string::npos) << second.output();
    EXPECT_TRUE(
        waitFor([&] { return home.logText().find("[App] another launch asked for the hub") != std::string::npos; }, 20))
        << home.logText();
    // Only one app started.
    EXPECT_EQ(logLines(home.logText(), {"[App] LedgeFinch"}).size(), 1u);

    // The first one still serves.
    EXPECT_TRUE(accepts(home.hookSocket()));
    EXPECT_FALSE(first.waitExit(0).has_value());
    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.waitExit(kExitLimit), 0);
}

TEST(AppProcess, ItsChildrenEndWhenItIsKilledAndTheNextLaunchEndsALeftoverGateway) {
    GatewayHome home;
    {
        AppProcess app(home);
        ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
        std::optional<pid_t> gateway, bridge;
        ASSERT_TRUE(waitFor([&] { return (gateway = startedPid(home.logText(), "[WhatsApp] GOWA ")).has_value(); }, 30))
            << home.logText();
        if (access("/usr/bin/node", X_OK) == 0) {
            ASSERT_TRUE(waitFor([&] { return (bridge = bridgePid(home.logText())).has_value(); }, 30)) << home.logText();
        }
        EXPECT_EQ(readFile(home.pidFile()), std::to_string(*gateway) + "\n");
        std::optional<pid_t> helper;
        ASSERT_TRUE(waitFor([&] { return (helper = home.helper()).has_value(); }, 30));

        ::kill(app.pid(), SIGKILL);
        ASSERT_TRUE(app.waitExit(kExitLimit).has_value());
        const auto killed = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitFor([&] { return test::processEnded(*gateway); }, 2)) << "the gateway outlived the app";
        EXPECT_TRUE(waitFor([&] { return test::processEnded(*helper); }, 2)) << "the gateway's helper outlived the app";
        if (bridge) {
            EXPECT_TRUE(waitFor([&] { return test::processEnded(*bridge); }, 2)) << "the bridge outlived the app";
        }
        EXPECT_LE(secondsSince(killed), 2.5);
    }

    // A gateway an older run left in its own group (one whose keeper was gone too): the next launch ends it and its
    // helper before its own.
    fs::remove(home.program.string() + ".helper");
    pid_t leftover = -1;
    std::vector<std::string> args{"/bin/sh", home.program.string()};
    std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
    posix_spawnattr_t group;
    posix_spawnattr_init(&group);
    posix_spawnattr_setflags(&group, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&group, 0);
    ASSERT_EQ(::posix_spawn(&leftover, "/bin/sh", nullptr, &group, argv.data(), environ), 0);
    posix_spawnattr_destroy(&group);
    std::optional<pid_t> leftoverHelper;
    ASSERT_TRUE(waitFor([&] { return (leftoverHelper = home.helper()).has_value(); }, 30));
    ASSERT_FALSE(writeFileAtomically(home.pidFile(), std::to_string(leftover) + "\n"));
    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
    int status = 0;
    EXPECT_TRUE(waitFor([&] { return ::waitpid(leftover, &status, WNOHANG) == leftover; }, 20)) << home.logText();
    EXPECT_TRUE(waitFor(
        [&] {
            return home.logText().find("[WhatsApp] closed the GOWA left running (pid " + std::to_string(leftover) +
                                       ")") != std::string::npos;
        },
        20))
        << home.logText();
    EXPECT_TRUE(waitFor([&] { return test::processEnded(*leftoverHelper); }, 20)) << "the leftover's helper stayed";
    std::optional<pid_t> gateway;
    ASSERT_TRUE(waitFor([&] { return (gateway = startedPid(home.logText(), "[WhatsApp] GOWA ")).has_value(); }, 30));
    EXPECT_NE(*gateway, leftover);

    // A normal quit ends the new one and leaves no record.
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
    EXPECT_TRUE(test::processEnded(*gateway));
    EXPECT_FALSE(fs::exists(home.pidFile()));
}
