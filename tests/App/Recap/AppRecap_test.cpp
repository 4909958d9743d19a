// The built app, headless, as the agents' hook events reach it through the real relay: a turn from the prompt to
// the stop, with its command, lands in the recap log on disk.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "App/Shell/AppChild.h"
#include "Platform/Foundation/Files.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;

TEST(AppRecap, ATurnFromPromptToStopIsLoggedForTheWeeklyRecap) {
    AppHome home;
    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();

    auto relay = [&](json event) {
        // The shared session id is what joins the three events into one turn.
        event["session_id"] = "recap-1";
        event["cwd"] = "/w/ledger-web";
        event["transcript_path"] = "/nonexistent/recap.jsonl";
        // The relay runs with a small environment whose HOME is the test's own folder. Waiting for
        // it to end before the next call keeps the events in order.
        ChildProcess child(
            {"/bin/sh", home.relay().string()},
            {"PATH=/usr/bin:/bin", "HOME=" + home.home().string(), "LANG=C.UTF-8", "TERM_PROGRAM=vscode"},
            event.dump());
        const auto result = child.wait(30);
        EXPECT_FALSE(result.timedOut);
    };
    relay({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "run the tests"}});
    relay({{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "make test"}}}});
    relay({{"hook_event_name", "Stop"}});

    const auto file = home.home() / ".local/share/LedgeFinch/recap.json";
    // The relay may return before the app has handled the stop, so the file is polled for instead
    // of read at once.
    ASSERT_TRUE(waitFor([&] { return readFile(file).has_value(); }, 20)) << home.logText();
    const json recap = json::parse(*readFile(file));
    ASSERT_EQ(recap["turns"].size(), 1u) << recap.dump();
    const json& turn = recap["turns"][0];
    EXPECT_EQ(turn["commandsRun"], 1);
    // The project is the last component of the working directory "/w/ledger-web".
    EXPECT_EQ(turn["project"], "ledger-web");
    EXPECT_FALSE(turn["pillId"].get<std::string>().empty());
    EXPECT_GE(turn["end"].get<double>(), turn["start"].get<double>());
    EXPECT_EQ(recap["schemaVersion"], 1);

    ::kill(app.pid(), SIGTERM);
    // SIGTERM must lead to an orderly exit with code 0; a process killed by the signal would not
    // report that.
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
