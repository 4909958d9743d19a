// Events that would change nothing seen or heard wait for the main thread's next wake: which may wait, and that what
// waits comes in before anything that could show it, through the real relay and socket.
#include <gtest/gtest.h>

#include <functional>

#include "App/Hooks/HookModelFixture.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Claude Code in VS Code's terminal (the main pill), or another agent's own pill.
json event(const std::string& name, json extra = json::object(), const std::string& agent = "") {
    json p = {{"hook_event_name", name}, {"session_id", "s1"}, {"cwd", "/w/proj"}, {"term_program", "vscode"}};
    if (!agent.empty()) p["vimbel_agent"] = agent;
    p.update(extra);
    return p;
}

const json kBash = {{"tool_name", "Bash"}, {"tool_input", {{"command", "make test"}}}};

}  // namespace

TEST(HookWaitingEvents, OnlyEventsThatChangeNothingSeenOrHeardMayWait) {
    using Setup = std::function<void(HookWorld&)>;
    const Setup working = [](HookWorld& w) { w.event("PreToolUse", event("PreToolUse", kBash)); };
    const Setup thinking = [](HookWorld& w) {
        w.event("UserPromptSubmit", event("UserPromptSubmit", {{"prompt", "go"}}));
    };
    const Setup geminiWorks = [](HookWorld& w) { w.event("PreToolUse", event("PreToolUse", kBash, "gemini")); };
    const Setup nothing = [](HookWorld&) {};
    struct Case {
        const char* what;
        Setup setUp;
        IslandMode mode;
        std::string name;
        json payload;
        bool waits;
    } cases[] = {
        {"a tool's end on the shown pill while it works", working, IslandMode::hidden, "PostToolUse",
         event("PostToolUse", kBash), true},
        {"a tool's start on the shown pill while it works", working, IslandMode::hidden, "PreToolUse",
         event("PreToolUse", kBash), true},
        {"a tool's end on the shown pill while it thinks: working shows", thinking, IslandMode::hidden, "PostToolUse",
         event("PostToolUse", kBash), false},
        {"a tool's start on the shown pill at rest", nothing, IslandMode::hidden, "PreToolUse",
         event("PreToolUse", kBash), false},
        {"AskUserQuestion's start on the shown pill while it thinks: only the final line", thinking, IslandMode::hidden,
         "PreToolUse", event("PreToolUse", {{"tool_name", "AskUserQuestion"}}), true},
        {"a question tool's start: a sound", working, IslandMode::hidden, "PreToolUse",
         event("PreToolUse", {{"tool_name", "ask_question"}}), false},
        {"a server's question tool's start", working, IslandMode::hidden, "PreToolUse",
         event("PreToolUse", {{"tool_name", "mcp__desk:ask_question"}}), false},
        {"a tool's start on another agent's pill", geminiWorks, IslandMode::hidden, "PreToolUse",
         event("PreToolUse", kBash, "gemini"), true},
        {"a tool's start of an agent without a pill: a new pill", nothing, IslandMode::hidden, "PreToolUse",
         event("PreToolUse", kBash, "gemini"), false},
        {"a tool's end of an agent without a pill: nothing to change", nothing, IslandMode::hidden, "PostToolUse",
         event("PostToolUse", kBash, "gemini"), true},
        {"a tool's end from no known host: only the log line", nothing, IslandMode::hidden, "PostToolUse",
         event("PostToolUse", {{"term_program", "nowhere"}}), true},
        {"a turn's end", working, IslandMode::hidden, "Stop", event("Stop"), false},
        {"a prompt", working, IslandMode::hidden, "UserPromptSubmit", event("UserPromptSubmit"), false},
        {"a session's start", working, IslandMode::hidden, "SessionStart", event("SessionStart"), false},
        {"a notification", working, IslandMode::hidden, "Notification", event("Notification"), false},
        {"a failed tool", working, IslandMode::hidden, "PostToolUseFailure", event("PostToolUseFailure"), false},
        {"the compact bar shows", working, IslandMode::compact, "PostToolUse", event("PostToolUse", kBash), false},
        {"the island is open", working, IslandMode::expanded, "PostToolUse", event("PostToolUse", kBash), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HookWorld w;
        c.setUp(w);
        w.state->mode = c.mode;
        EXPECT_EQ(w.model->mayWait(c.name, c.payload) != 0, c.waits);
    }

    // What else shows a pill, or waits for an answer, lets nothing wait.
    struct Shown {
        const char* what;
        std::function<void(HookWorld&)> show;
    } shown[] = {
        {"the mascot on the desktop", [](HookWorld& w) { w.state->dudadOnDesktop = true; }},
        {"a permission request",
         [](HookWorld& w) { w.model->processPermissionRequest(w.relay().connection, permission()); }},
        {"the focus on a pill at rest",
         [](HookWorld& w) {
             w.event("PreToolUse", event("PreToolUse", kBash, "gemini"));
             w.event("Stop", event("Stop", json::object(), "gemini"));
             w.state->focusId = std::string(PillId::gemini);
         }},
    };
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.what);
        HookWorld w;
        working(w);
        w.state->mode = IslandMode::hidden;
        const json end = event("PostToolUse", kBash, std::string(s.what).starts_with("the focus") ? "gemini" : "");
        ASSERT_NE(w.model->mayWait("PostToolUse", end), 0u);
        s.show(w);
        w.state->mode = IslandMode::hidden;
        EXPECT_EQ(w.model->mayWait("PostToolUse", end), 0u);
    }
}

namespace {

// The real relay and hook server in front of the model, the island hidden while the main pill works.
class HookWaitingEventsEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = Paths::appSupportDir();
        HookServer::Options options;
        options.maxEventWait = 600;  // only what the loop delivers takes them in within the test
        server = std::make_unique<HookServer>(folder / "lf.sock", w.model.get(), w.shell.loop, options);
        server->start();
        ASSERT_TRUE(server->waitUntilListening(30));
        send(event("PreToolUse", kBash));
        ASSERT_TRUE(w.shell.loop.runUntil([&] { return w.task(PillId::claude)->state == BotState::working; }, 30));
        w.state->mode = IslandMode::hidden;
        w.logLines();
    }
    void TearDown() override { server.reset(); }

    // "/bin/sh lf-hook" in VS Code's terminal with the hook's JSON; returns once the relay is done.
    void send(const json& hook) {
        ChildProcess child(
            {"/bin/sh", (folder / "lf-hook").string()},
            {"PATH=/usr/bin:/bin", "HOME=" + Paths::home().string(), "LANG=C.UTF-8", "TERM_PROGRAM=vscode"},
            hook.dump());
        child.wait(30);
    }
    std::vector<std::string> steps() { return w.task(PillId::claude)->steps; }

    HookWorld w;
    fs::path folder;
    std::unique_ptr<HookServer> server;
};

}  // namespace

TEST_F(HookWaitingEventsEndToEnd, ATurnsEndTakesInTheStepsThatWaitedInTheirOrder) {
    const std::vector<std::string> before = steps();
    for (const char* file : {"a.txt", "b.txt"})
        send(event("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", std::string("/w/") + file}}}}));
    ASSERT_TRUE(w.shell.loop.runUntil([&] { return w.shell.loop.waitingWork() == 1; }, 30));
    EXPECT_EQ(w.shell.loop.runPending(), 0);
    EXPECT_EQ(steps(), before);

    // A turn's end shows, so it comes at once, behind what waited.
    send(event("Stop", {{"last_assistant_message", "Done."}}));
    ASSERT_TRUE(w.shell.loop.runUntil([&] { return w.task(PillId::claude)->state == BotState::finished; }, 30));
    const std::vector<std::string> after = steps();
    ASSERT_EQ(after.size(), before.size() + 3);
    EXPECT_NE(after[after.size() - 3].find("a.txt"), std::string::npos);
    EXPECT_NE(after[after.size() - 2].find("b.txt"), std::string::npos);
    EXPECT_EQ(after.back(), "Done.");
    EXPECT_EQ(w.logLines(), (std::vector<std::string>{"PreToolUse Read", "PreToolUse Read"}));
}

TEST_F(HookWaitingEventsEndToEnd, TheIslandShowingTakesInWhatWaitsAtOnce) {
    const std::vector<std::string> before = steps();
    send(event("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/w/a.txt"}}}}));
    ASSERT_TRUE(w.shell.loop.runUntil([&] { return w.shell.loop.waitingWork() == 1; }, 30));
    EXPECT_EQ(steps(), before);

    // The compact bar shows the pill: the step that waited comes in with the loop's next delivery.
    w.state->mode = IslandMode::compact;
    w.shell.loop.runPending();
    EXPECT_EQ(steps().size(), before.size() + 1);
    // From then on nothing waits: the next step comes long before the server would hand it over by itself.
    send(event("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/w/b.txt"}}}}));
    EXPECT_TRUE(w.shell.loop.runUntil([&] { return steps().size() == before.size() + 2; }, 30));
}
