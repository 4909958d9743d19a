// The permission and plan card on the real session model: the buttons' decisions reach the held relay, through
// the view layer's own clicks.
#include "App/AgentCards/ApprovalView.h"

#include <gtest/gtest.h>

#include "App/AgentCards/CardTestSupport.h"
#include "App/Hooks/HookModelFixture.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const ui::Size kCard{640, 130};

// The environment borrows the model that the hook world owns, so the world is declared first. The
// card's builder captures this object, which therefore has to outlive the hosted view.
struct CardWorld {
    HookWorld w;
    AgentCardEnvironment env;
    CardWorld() { env.hooks = w.model.get(); }

    // Hands the payload to the model as if it came over the relay's connection, then runs the
    // queued work so that the request is pending on return. Tests keep the returned reference
    // while they make further requests, so earlier relays must stay at their address.
    Relay& request(json payload) {
        Relay& r = w.relay();
        w.model->processPermissionRequest(r.connection, payload);
        w.shell.loop.runPending();
        return r;
    }
    HostedView card() {
        return HostedView(
            w.shell.loop,
            [this] {
                return ui::View(ApprovalView{w.state, &env});
            },
            kCard);
    }
};

// The expected reply is built with the server's own encoder plus the newline that ends it. It
// therefore checks which decision was sent; the JSON a decision turns into is spelled out in the
// relay test below.
std::string line(std::string_view word) {
    return std::string(HookServer::decisionLine(word)) + "\n";
}

}  // namespace

TEST(ApprovalView, AllowClickedOnTheCardReachesTheRealRelay) {
    CardWorld c;
    const fs::path folder = Paths::appSupportDir();
    // The server feeds the same model and loop as the card, so a request from the child process
    // ends up in the state the card draws.
    HookServer server(folder / "lf.sock", c.w.model.get(), c.w.shell.loop);
    server.start();
    // The child must not start before the socket accepts connections, or its request could find
    // nobody listening.
    ASSERT_TRUE(server.waitUntilListening(30));

    // The child gets this short environment instead of the test's own. HOME has to match the home
    // the test uses, so that both sides look in the same folder.
    ChildProcess relay({"/bin/sh", (folder / "lf-hook").string()},
                       {"PATH=/usr/bin:/bin", "HOME=" + Paths::home().string(), "LANG=C.UTF-8", "TERM_PROGRAM=vscode"},
                       json{{"hook_event_name", "PermissionRequest"},
                            {"session_id", "e2e"},
                            {"cwd", "/w/proj"},
                            {"tool_name", "Bash"},
                            {"tool_input", {{"command", "make test"}}}}
                           .dump());
    // The request comes from another process, so the loop runs until it arrives; running only the
    // work already queued could be too early.
    ASSERT_TRUE(c.w.shell.loop.runUntil([&] { return c.w.state->pendingApproval.get().has_value(); }, 30));

    HostedView card = c.card();
    EXPECT_EQ(card.text("approval.command"), "make test");
    EXPECT_EQ(card.text("approval.middle"), "Allow");
    EXPECT_TRUE(card.has("approval.right"));  // Claude Code may remember the rule
    // The relay's output is still open, which shows that it is held until someone decides.
    EXPECT_FALSE(relay.outputEnded());

    ASSERT_TRUE(card.click("approval.middle"));
    auto result = relay.wait(30);
    EXPECT_FALSE(result.timedOut);
    ASSERT_FALSE(result.out.empty());
    // Compared as parsed JSON, so spacing and the order of keys do not matter.
    EXPECT_EQ(json::parse(result.out),
              json({{"hookSpecificOutput",
                     {{"hookEventName", "PermissionRequest"}, {"decision", {{"behavior", "allow"}}}}}}));
    EXPECT_FALSE(c.w.state->pendingApproval.get().has_value());
}

TEST(ApprovalView, EachButtonSendsItsWordForTheRequestShown) {
    // One payload, the button to click, the titles expected from left to right and the decision
    // word the relay should get.
    struct Case {
        const char* what;
        json payload;
        const char* button;  // approval.left, approval.middle, approval.right
        std::vector<std::string> titles;
        const char* word;
    };
    // The card shows just the heading, without its mark: "# Split the parser" and the text after
    // it become "Split the parser".
    const json plan = {{"tool_name", "ExitPlanMode"}, {"tool_input", {{"plan", "# Split the parser\n\nSteps"}}}};
    // The third button depends on the agent for permissions but not for plans: Codex gets Deny and
    // Allow for a command, yet all three choices for a plan.
    const std::vector<Case> cases = {
        {"deny", permission(), "approval.left", {"Deny", "Allow", "Always"}, "deny"},
        {"always", permission(), "approval.right", {"Deny", "Allow", "Always"}, "always"},
        {"Cursor keeps Always",
         permission({{"bundle_id", "com.todesktop.230313mzl4w4u92"}}),
         "approval.right",
         {"Deny", "Allow", "Always"},
         "always"},
        {"Codex: no Always",
         permission({{"vimbel_agent", "codex"}, {"term_program", ""}, {"bundle_id", ""}}),
         "approval.middle",
         {"Deny", "Allow"},
         "allow"},
        {"Copilot: no Always",
         permission({{"vimbel_agent", "copilot"}, {"term_program", ""}, {"bundle_id", "kitty"}}),
         "approval.left",
         {"Deny", "Allow"},
         "deny"},
        {"Muse: no Always",
         permission({{"vimbel_agent", "muse"}, {"term_program", ""}, {"bundle_id", "kitty"}}),
         "approval.middle",
         {"Deny", "Allow"},
         "allow"},
        {"plan: change", permission(plan), "approval.left", {"Change plan", "Auto mode", "Manual"}, "plan_change"},
        {"plan: auto", permission(plan), "approval.middle", {"Change plan", "Auto mode", "Manual"}, "plan_auto"},
        {"plan of Codex: manual",
         permission({{"tool_name", "ExitPlanMode"},
                     {"tool_input", {{"plan", "# Split the parser"}}},
                     {"vimbel_agent", "codex"},
                     {"term_program", ""},
                     {"bundle_id", ""}}),
         "approval.right",
         {"Change plan", "Auto mode", "Manual"},
         "plan_default"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new world for each case keeps a request or reply of an earlier case out of this one.
        CardWorld c;
        Relay& r = c.request(k.payload);
        ASSERT_TRUE(c.w.state->pendingApproval.get().has_value());
        HostedView card = c.card();
        std::vector<std::string> titles;
        // A button that is not shown adds no title, so a list of two means the right button is
        // absent, not blank.
        for (const char* tag : {"approval.left", "approval.middle", "approval.right"})
            if (card.has(tag)) titles.push_back(card.text(tag));
        EXPECT_EQ(titles, k.titles);
        // Whether this is a plan is read from the expected titles. Inside the loop the name hides
        // the JSON payload above.
        const bool plan = k.titles.front() == "Change plan";
        EXPECT_EQ(card.text("approval.who").find(plan ? "has a plan ready" : "needs permission") != std::string::npos,
                  true)
            << card.text("approval.who");
        if (plan) {
            EXPECT_EQ(card.text("approval.command"), "Split the parser");
        }
        ASSERT_TRUE(card.click(k.button));
        EXPECT_EQ(r.reply(), line(k.word));
    }
}

TEST(ApprovalView, QueueCountAskerAndTheNextRequest) {
    CardWorld c;
    Relay& first = c.request(permission({{"tool_input", {{"command", "first"}}}}));
    HostedView card = c.card();
    EXPECT_FALSE(card.has("approval.count"));  // one waiting: no count
    Relay& second = c.request(permission({{"tool_input", {{"command", "second"}}}}));
    Relay& third = c.request(permission({{"tool_input", {{"command", "third"}}}}));
    // The requests came in without going through the card, so its frames are stale until it is
    // refreshed.
    card.refresh();
    // The oldest request stays on the card while later ones queue behind it: the first of three.
    EXPECT_EQ(card.text("approval.count"), "1/3");
    EXPECT_EQ(card.text("approval.command"), "first");
    // The project's name stands for the task's in the header.
    EXPECT_NE(card.text("approval.who").find("proj"), std::string::npos) << card.text("approval.who");

    // A decision moves the card on to the next request, and the next click answers that one.
    ASSERT_TRUE(card.click("approval.middle"));
    EXPECT_EQ(first.reply(), line("allow"));
    // No refresh is needed here, because the click helper rebuilds the frames itself.
    EXPECT_EQ(card.text("approval.command"), "second");
    EXPECT_EQ(card.text("approval.count"), "1/2");
    ASSERT_TRUE(card.click("approval.left"));
    EXPECT_EQ(second.reply(), line("deny"));
    // One request is left, so the count goes away again, as it was at the start.
    EXPECT_FALSE(card.has("approval.count"));
    ASSERT_TRUE(card.click("approval.right"));
    EXPECT_EQ(third.reply(), line("always"));
}

TEST(ApprovalView, WithoutARequestOrTaskTheCardStillAnswers) {
    CardWorld c;
    // Clearing both the tasks and the focus leaves the header no task to take a name or colour
    // from.
    c.w.state->tasks.set({});
    c.w.state->focusId.set(std::nullopt);
    HostedView card = c.card();
    // An ellipsis stands in for the command when there is no request.
    EXPECT_EQ(card.text("approval.command"), "\u2026");
    EXPECT_EQ(card.text("approval.who"), "needs permission");  // the label alone, no dot or name
    EXPECT_TRUE(card.has("approval.right"));
    EXPECT_TRUE(card.click("approval.middle"));  // sends with no id; nothing waits, nothing breaks
}

TEST(ApprovalView, RendersTheApprovalAndPlanCards) {
    for (bool plan : {false, true}) {
        CardWorld c;
        c.request(plan ? permission({{"tool_name", "ExitPlanMode"}, {"tool_input", {{"plan", "# Split the parser"}}}})
                       : permission());
        // A second request makes the queue count part of the saved picture too.
        c.request(permission());
        HostedView card = c.card();
        ui::Bitmap b = card.png(plan ? "agent-plan-card.png" : "agent-approval-card.png");
        // Buttons sit in the content column, 116 points in, in a row.
        auto left = *card.frame("approval.left"), middle = *card.frame("approval.middle");
        EXPECT_NEAR(left.x, 116, 0.5);
        EXPECT_NEAR(middle.x - left.maxX(), 8, 0.5);
        // The middle button is the primary one: a light capsule.
        expectColorNear(b.at(middle.x + 6, middle.midY()), ui::Color::hex("#F5F6F8"), 0.03, "primary fill");
        // The header's dot has the task's colour.
        auto who = *card.frame("approval.who");
        // The expected colour is read from the task the request belongs to, and the sample 4
        // points into the header lands on its dot.
        const AgentTask* task = c.w.task(PillId::claude);
        ASSERT_NE(task, nullptr);
        expectColorNear(b.at(who.x + 4, who.midY()), ui::Color::hex(task->color), 0.05, "who dot");
    }
}

TEST(ApprovalView, TheCommandBoxShowsEveryLineOfTheCommand) {
    CardWorld c;
    c.request(permission({{"tool_input", {{"command", "cd /tmp/x\nrm -rf build"}}}}));
    HostedView card = c.card();
    // This proves only what text the view holds; the pixels below show that both lines are really
    // drawn.
    EXPECT_EQ(card.text("approval.command"), "cd /tmp/x\nrm -rf build");
    ui::Bitmap b = card.png("agent-approval-two-lines.png");
    auto box = *card.frame("approval.command");
    // Rows of the box with the command's light ink: two bands, one per line, inside the box's padding.
    std::vector<std::pair<double, double>> bands;
    // Scans the box from top to bottom in half-point steps, one pixel each at 2x. A band opens
    // when a row with ink follows one without and grows while the ink goes on: blank, ink, ink,
    // blank, ink gives two bands.
    bool prev = false;
    for (double y = box.y; y < box.maxY(); y += 0.5) {
        bool ink = false;
        // One light pixel is enough to count the row, so the search stops there. The threshold
        // separates the light text from the dark box.
        for (double x = box.x; x < box.maxX() && !ink; x += 0.5) ink = b.at(x, y).red > 0.6;
        if (ink && !prev) bands.emplace_back(y, y);
        // A band exists by now: either the line above just opened it or an earlier row did.
        if (ink) bands.back().second = y;
        prev = ink;
    }
    // Stops the test here if the count is wrong, because both bands are indexed below.
    ASSERT_EQ(bands.size(), 2u) << "box " << box.y << ".." << box.maxY();
    // The second line is as long as "rm -rf build" and sits below the first, not glued onto it.
    auto inkRight = [&](double y0, double y1) {
        // Starting at the box's left edge makes the result 0 when no ink is found.
        double right = box.x;
        for (double y = y0; y <= y1; y += 0.5)
            for (double x = box.x; x < box.maxX(); x += 0.5)
                if (b.at(x, y).red > 0.6) right = std::max(right, x);
        return right - box.x;
    };
    // "rm -rf build" has 12 characters and "cd /tmp/x" has 9, so the second line must reach
    // further right.
    EXPECT_GT(inkRight(bands[1].first, bands[1].second), inkRight(bands[0].first, bands[0].second));
    // Two commands run together on the first line would reach further across the box than the
    // short one does.
    EXPECT_LT(inkRight(bands[0].first, bands[0].second), box.width / 2);
}

TEST(ApprovalView, ToolsWithoutAShellCommandShowWhatTheyActOn) {
    // The tool, its input and the text expected: the tool's name followed by its first target that
    // is not empty. A shell command stands alone without the name, even with a file path beside
    // it, and a tool with no known target shows just its name.
    struct Case {
        const char* tool;
        json input;
        std::string shown;
    } cases[] = {
        {"Edit", {{"file_path", "src/main.cpp"}, {"old_string", "a"}, {"new_string", "b"}}, "Edit src/main.cpp"},
        {"WebFetch", {{"url", "https://example.org/a"}, {"prompt", "sum"}}, "WebFetch https://example.org/a"},
        {"Grep", {{"pattern", "TODO"}, {"path", "src"}}, "Grep src"},  // the path comes before the pattern
        {"Glob", {{"pattern", "**/*.h"}}, "Glob **/*.h"},
        {"WebSearch", {{"query", "qt xcb focus"}}, "WebSearch qt xcb focus"},
        {"Write", {{"file_path", ""}, {"url", "https://x.test"}}, "Write https://x.test"},  // an empty target is none
        {"Task", {{"description", "look around"}}, "Task"},
        {"Bash", {{"command", "make test"}, {"file_path", "ignored"}}, "make test"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tool);
        CardWorld c;
        Relay& r = c.request(permission({{"tool_name", k.tool}, {"tool_input", k.input}}));
        HostedView card = c.card();
        EXPECT_EQ(card.text("approval.command"), k.shown);
        // Whatever text is shown, the decision still has to reach the relay.
        ASSERT_TRUE(card.click("approval.left"));
        EXPECT_EQ(r.reply(), line("deny"));
    }
}
