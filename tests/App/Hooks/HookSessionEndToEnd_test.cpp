// The real relay against the real hook server with the session model behind it: a request waits for the user's
// decision made through the model, and the relay prints what the agent expects.
#include <gtest/gtest.h>

#include "App/Hooks/HookModelFixture.h"
#include "support/AgentFixtures.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each test follows one path: `relay` spawns the script, running the loop lets the request reach
// the model, the test answers through the model, and `wait` collects what the relay printed. The
// model takes requests in on the loop, so a test must run the loop before it can see one.
class HookSessionEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = Paths::appSupportDir();
        server = std::make_unique<HookServer>(folder / "lf.sock", w.model.get(), w.shell.loop);
        server->start();
        // A failed ASSERT in SetUp skips the test body, so no relay is started towards a socket
        // that does not listen yet.
        ASSERT_TRUE(server->waitUntilListening(30));
    }
    void TearDown() override { server.reset(); }

    // "/bin/sh lf-hook ARGS" in VS Code's terminal, with the hook's JSON on its standard input.
    std::unique_ptr<ChildProcess> relay(const std::vector<std::string>& args, const json& input) {
        // The script's own arguments follow its path: `{"--ask"}` runs as `/bin/sh
        // <folder>/lf-hook --ask`.
        std::vector<std::string> argv = {"/bin/sh", (folder / "lf-hook").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // The child gets exactly these four variables and inherits nothing from the test's
        // environment, so the terminal the tests run in cannot change the outcome.
        return std::make_unique<ChildProcess>(
            argv,
            std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + Paths::home().string(), "LANG=C.UTF-8",
                                     "TERM_PROGRAM=vscode"},
            input.dump());
    }

    // Wraps a bare decision as the reply to a permission hook: `{"behavior": "allow"}` ends up
    // under `hookSpecificOutput.decision`, beside the event name.
    static json decision(json d) {
        return {{"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", d}}}};
    }

    // Declared before `server`, which keeps a raw pointer to the model and uses the loop: members
    // are destroyed in reverse order, so the world outlives the server.
    HookWorld w;
    fs::path folder;
    std::unique_ptr<HookServer> server;
};

}  // namespace

TEST_F(HookSessionEndToEnd, APermissionRequestWaitsForTheCardsDecision) {
    const json hook = {{"hook_event_name", "PermissionRequest"},
                       {"session_id", "e2e"},
                       {"cwd", "/w/proj"},
                       {"tool_name", "Bash"},
                       {"tool_input", {{"command", "rm -rf build"}}}};
    auto child = relay({}, hook);
    // The loop has to run before `child->wait`: the relay prints only after a decision, so waiting
    // first would use up the time-out and kill it. ASSERT guards the dereference on the next line.
    ASSERT_TRUE(w.shell.loop.runUntil([&] { return w.state->pendingApproval.get().has_value(); }, 30));
    EXPECT_EQ(w.state->pendingApproval.get()->command, "rm -rf build");
    EXPECT_EQ(w.task(PillId::claude)->state, BotState::approval);

    // Still waiting a while later: nothing answers for the user.
    w.shell.loop.runUntil([] { return false; }, 0.3);
    // The relay's standard output closes when it exits, so an open one shows that the request is
    // still held.
    EXPECT_FALSE(child->outputEnded());

    w.model->sendApprovalDecision(ApprovalDecision::allow, w.state->pendingApproval.get()->id);
    // `wait` blocks this thread without running the loop, so the reply has to reach the relay with
    // no further turn of it.
    auto result = child->wait(30);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    // Stops here on empty output, which `json::parse` would answer with an exception.
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(json::parse(result.out), decision({{"behavior", "allow"}}));
    EXPECT_EQ(w.task(PillId::claude)->state, BotState::working);
    EXPECT_FALSE(w.state->isPinned);
}

TEST_F(HookSessionEndToEnd, ADenialAndAHangUp) {
    const json hook = {{"hook_event_name", "PermissionRequest"},
                       {"session_id", "deny"},
                       {"cwd", "/w/proj"},
                       {"tool_name", "Bash"},
                       {"tool_input", {{"command", "curl example"}}}};
    auto denied = relay({}, hook);
    ASSERT_TRUE(w.shell.loop.runUntil([&] { return w.model->approvals().entries.size() == 1; }, 30));
    // No id is passed here, unlike in the test above; the one entry just waited for is the request
    // being denied.
    w.model->sendApprovalDecision(ApprovalDecision::deny);
    auto result = denied->wait(30);
    EXPECT_EQ(json::parse(result.out), decision({{"behavior", "deny"}, {"message", "Denied from Yarvo"}}));

    // A relay that its agent kills while waiting (the one process the agent started, not its group): the card goes
    // and the request ends with the handled note.
    auto stopped = relay({}, hook);
    ASSERT_TRUE(w.shell.loop.runUntil([&] { return w.model->approvals().entries.size() == 1; }, 30));
    ::kill(stopped->pid(), SIGKILL);
    // Before waiting on the child, whose wait would end a relay left running.
    EXPECT_TRUE(w.shell.loop.runUntil([&] { return w.model->approvals().entries.empty(); }, 30))
        << "the relay outlived the process its agent killed";
    EXPECT_FALSE(w.state->pendingApproval.get().has_value());
    EXPECT_EQ(w.state->noteMessage.get(), "Handled in VS Code.");
    // Reaps the killed child.
    stopped->wait(10);
}

TEST_F(HookSessionEndToEnd, AQuestionIsAnsweredFromTheCard) {
    const json questions = json::parse(R"([{"question":"Which?","options":[{"label":"One"},{"label":"Two"}]}])");
    const json hook = {{"tool_name", "AskUserQuestion"},
                       {"session_id", "q"},
                       {"cwd", "/w/proj"},
                       {"tool_input", {{"questions", questions}}}};
    // The hook JSON has no `hook_event_name`; `--ask` is what marks this run as a question.
    auto child = relay({"--ask"}, hook);
    ASSERT_TRUE(w.shell.loop.runUntil([&] { return w.model->questionPending(); }, 30));
    EXPECT_EQ(w.task(PillId::claude)->state, BotState::question);
    // Answers are keyed by the question's text, with the chosen option's label as the value.
    w.model->sendQuestionAnswers({{"Which?", "Two"}});
    auto result = child->wait(30);
    ASSERT_FALSE(result.out.empty());
    // The reply allows the tool and hands its input back: the same `questions` as sent, with
    // `answers` added.
    const json expected = {{"hookSpecificOutput",
                            {{"hookEventName", "PreToolUse"},
                             {"permissionDecision", "allow"},
                             {"updatedInput", {{"questions", questions}, {"answers", {{"Which?", "Two"}}}}}}}};
    EXPECT_EQ(json::parse(result.out), expected);
    EXPECT_EQ(w.task(PillId::claude)->state, BotState::working);
}

TEST_F(HookSessionEndToEnd, OrdinaryEventsReachThePill) {
    auto child = relay({}, json{{"hook_event_name", "UserPromptSubmit"},
                                {"session_id", "ev"},
                                {"cwd", "/w/relayed"},
                                {"prompt", "Explain the parser"}});
    // Nobody has to decide on this event, so the relay can be waited for before the loop runs.
    child->wait(30);
    ASSERT_TRUE(w.shell.loop.runUntil([&] { return w.task(PillId::claude)->state == BotState::thinking; }, 30));
    EXPECT_EQ(w.task(PillId::claude)->steps, std::vector<std::string>{"Explain the parser"});
    // The name is the last part of `cwd`: `/w/relayed` gives `relayed`.
    EXPECT_EQ(w.task(PillId::claude)->name, "relayed");
}

TEST_F(HookSessionEndToEnd, GeminisFinalAnswerEndsTheTurnOnItsPill) {
    // The order matters: the first event begins the turn that the second one ends.
    for (const char* event : {"gemini_BeforeAgent", "gemini_AfterAgent"}) {
        auto child = relay({"--agent", "gemini"}, agentFixture(event));
        EXPECT_EQ(child->wait(30).out, "{}\n");
        // The task is null until the pill exists, and the checks below dereference it. In the
        // second round this holds at once, hence the separate wait for `finished`.
        ASSERT_TRUE(w.shell.loop.runUntil([&] { return w.task(PillId::gemini) != nullptr; }, 30));
    }
    ASSERT_TRUE(w.shell.loop.runUntil([&] { return w.task(PillId::gemini)->state == BotState::finished; }, 30));
    const AgentTask* task = w.task(PillId::gemini);
    EXPECT_EQ(task->finalLine, "I added README.md.");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(task->steps, (std::vector<std::string>{"add a README", "I added README.md."}));
}

TEST_F(HookSessionEndToEnd, CopilotIsToldADenialInItsOwnReply) {
    for (const char* word : {"deny", "allow"}) {
        SCOPED_TRACE(word);
        auto child = relay({"--agent", "copilot", "permissionRequest"}, agentFixture("copilot_permissionRequest"));
        ASSERT_TRUE(w.shell.loop.runUntil([&] { return w.state->pendingApproval.get().has_value(); }, 30));
        EXPECT_EQ(w.state->pendingApproval.get()->command, "rm -rf dist");
        w.model->sendApprovalDecision(approvalDecision(word), w.state->pendingApproval.get()->id);
        auto result = child->wait(30);
        ASSERT_FALSE(result.out.empty());
        // Copilot's reply is the bare decision, without the `hookSpecificOutput` wrapper that
        // `decision` adds.
        const json expected = std::string(word) == "deny"
                                  ? json{{"behavior", "deny"}, {"message", "Denied from Yarvo"}}
                                  : json{{"behavior", "allow"}};
        EXPECT_EQ(json::parse(result.out), expected);
        // Lets the answered card go before the next round, whose wait for a pending approval could
        // otherwise be met by the old one.
        w.shell.loop.runUntil([&] { return !w.state->pendingApproval.get().has_value(); }, 5);
    }
}
