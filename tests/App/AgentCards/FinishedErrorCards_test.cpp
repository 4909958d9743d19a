// The finished and error cards: their texts for each kind of task, their buttons, and the way back to a session.
#include "App/AgentCards/FinishedErrorCards.h"

#include <gtest/gtest.h>

#include "App/AgentCards/CardTestSupport.h"
#include "App/Shell/ShellFixture.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "YarvoKit/DiffStep.h"
#include "support/FakeWorkspace.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;

namespace {

// The cards' surroundings without a desktop: a started shell holding the state, a notification
// center of its own, a fake workspace, and callbacks that write what they were asked to open into
// the log as plain strings. The callbacks and the observer capture this, so a world has to stay
// where it was built; a copy's callbacks would still write to the old one.
struct CardsWorld {
    ShellFixture shell;
    AppState* state = &shell.start();
    NotificationCenter center;
    FakeWorkspace workspace;
    AgentCardEnvironment env;
    // Read through this at the moment the card asks for the secret, so a test may set it after the
    // world is built.
    std::optional<std::string> n8nUrl;
    std::vector<std::string> log;
    int collapses = 0;
    // Declared after the center and the counter because members are built in order and destroyed
    // in reverse: the center is there when the observer is added and still there when the
    // subscription goes.
    Subscription watch = center.addObserver("ledgeFinch.islandCollapse", [this](const std::any&) { ++collapses; });

    CardsWorld() {
        env.center = &center;
        env.workspace = &workspace;
        // Any key but the n8n address yields nothing, as if no such secret were stored.
        env.secret = [this](const std::string& key) { return key == "n8n-url" ? n8nUrl : std::nullopt; };
        env.openURL = [this](const std::string& url) {
            log.push_back("url " + url);
            return true;
        };
        env.openSystemTerminal = [this] { log.push_back("system terminal"); };
        env.openClaudeDesktop = [this] { log.push_back("claude desktop"); };
    }
    // Replaces the whole list, so the focused task is also the sole one. The list takes a copy,
    // which leaves t.id valid for the second line.
    void focus(AgentTask t) {
        state->tasks.set({t});
        state->focusId.set(t.id);
    }
};

// Leaving out the final line is different from passing an empty one: the empty text still counts
// as a summary on the finished card, while a missing one makes the card look through the steps.
AgentTask task(std::string id, AgentSource source, std::vector<std::string> steps,
               std::optional<std::string> finalLine = std::nullopt) {
    AgentTask t;
    t.id = std::move(id);
    t.name = "proj";
    t.color = "#2DD4BF";
    t.source = source;
    t.steps = std::move(steps);
    t.finalLine = std::move(finalLine);
    return t;
}

}  // namespace

TEST(FinishedErrorCards, TextsForEachKindOfTask) {
    // One line added, none removed, id 3. A diff step is a string in the same list as the plain
    // steps, so the cards have to tell the two apart themselves.
    const std::string diff = makeDiffStep("a.cpp", 1, 0, 3);
    struct Case {
        const char* what;
        std::optional<AgentTask> task;
        // The summary is the finished card's; the other three belong to the error card. Both cards
        // are asked about the same task.
        std::string summary, label, title, detail;
    };
    // The two cards choose differently from the same steps. For n8n with "Webhook" and then a diff
    // step, the summary passes over the diff and gives "Webhook", while the detail is the diff
    // step itself. With "Webhook" alone the summary still shows it, but the detail falls back to
    // "No detail available."
    const std::vector<Case> cases = {
        {"no task", std::nullopt, "Session finished", "Claude Code", "Session stopped on an error.",
         "No detail available."},
        {"final line", task(PillId::claude, AgentSource::claudeCode, {"Reads a"}, "All green"), "All green",
         "Claude Code", "Session stopped on an error.", "All green"},
        {"empty final line: shown when finished, skipped on error",
         task(PillId::claude, AgentSource::claudeCode, {"Reads a", diff}, ""), "", "Claude Code",
         "Session stopped on an error.", "Reads a"},
        {"newest text step, never a diff step", task(PillId::codex, AgentSource::agent, {"Reads a", "Runs b", diff}),
         "Runs b", "Agent", "Session stopped on an error.", "Runs b"},
        {"only diff steps", task(PillId::codex, AgentSource::agent, {diff}), "Session finished", "Agent",
         "Session stopped on an error.", "No detail available."},
        {"n8n with one step", task("integration_n8n", AgentSource::n8n, {"Webhook"}), "Webhook", "n8n",
         "Workflow stopped.", "No detail available."},
        {"n8n takes its last step, even a diff step", task("integration_n8n", AgentSource::n8n, {"Webhook", diff}),
         "Webhook", "n8n", "Workflow stopped.", diff},
        {"n8n final line", task("integration_n8n", AgentSource::n8n, {"a", "b"}, "Timed out"), "Timed out", "n8n",
         "Workflow stopped.", "Timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardsWorld w;
        if (c.task)
            w.focus(*c.task);
        else
            w.state->tasks.set({});
        // The views are used as plain values here: their text methods read the state directly, so
        // nothing needs to be hosted or drawn.
        FinishedView finished{w.state, &w.env};
        ErrorView error{w.state, &w.env};
        EXPECT_EQ(finished.summary(), c.summary);
        EXPECT_EQ(error.label(), c.label);
        EXPECT_EQ(error.title(), c.title);
        EXPECT_EQ(error.detail(), c.detail);
    }
}

TEST(FinishedErrorCards, ButtonsOpenWhereTheWorkRanAndCloseTheIsland) {
    struct Case {
        const char* what;
        AgentTask task;
        std::optional<std::string> n8nUrl;
        bool errorCard;
        // Without a title the button must be absent, and the row's log is then not compared.
        std::optional<std::string> openTitle;  // none: no open button
        std::vector<std::string> log;
    };
    AgentTask claude = task(PillId::claude, AgentSource::claudeCode, {"x"});
    // Nothing is started in the fake workspace in this test. A Claude Code task with this host
    // still expects an empty log, because its way to the terminal does not go through the
    // callbacks that write there; the collapse is what shows that the click worked.
    claude.hostApp = "org.gnome.Terminal";
    AgentTask codex = task(PillId::codex, AgentSource::agent, {"x"});
    codex.sessionBundleId = "kitty";
    const AgentTask desktop = task(PillId::claudeDesktop, AgentSource::agent, {"x"});
    const AgentTask n8n = task("integration_n8n", AgentSource::n8n, {"a", "b"});
    // The n8n address matters to the error card alone: the same task with the same address opens
    // the address there and the system terminal from the finished card. An address with another
    // scheme hides the button just as a missing one does.
    const std::vector<Case> cases = {
        {"desktop app, finished", desktop, std::nullopt, false, "Open Claude", {"claude desktop"}},
        {"desktop app, error", desktop, std::nullopt, true, "Open Claude", {"claude desktop"}},
        {"n8n with an address", n8n, "https://n8n.example.org", true, "Open in n8n", {"url https://n8n.example.org"}},
        {"n8n address that is not a web address", n8n, "javascript:alert(1)", true, std::nullopt, {}},
        {"n8n without an address", n8n, std::nullopt, true, std::nullopt, {}},
        {"n8n on the finished card opens the terminal",
         n8n,
         "https://n8n.example.org",
         false,
         "Open terminal",
         {"system terminal"}},
        {"Codex whose terminal is not running", codex, std::nullopt, true, "Open terminal", {"system terminal"}},
        {"Claude Code in a known terminal", claude, std::nullopt, false, "Open terminal", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardsWorld w;
        w.n8nUrl = c.n8nUrl;
        w.focus(c.task);
        // The body refers to the world and the row by reference, so the card is declared after
        // them and goes first.
        HostedView card(
            w.shell.loop,
            [&] {
                return c.errorCard ? ui::View(ErrorView{w.state, &w.env}) : ui::View(FinishedView{w.state, &w.env});
            },
            {640, 130});
        EXPECT_EQ(card.text("card.ok"), "OK");
        // Asserted rather than expected, since the steps below click the button and read the
        // title.
        ASSERT_EQ(card.has("card.open"), c.openTitle.has_value());
        if (c.openTitle) {
            EXPECT_EQ(card.text("card.open"), *c.openTitle);
            ASSERT_TRUE(card.click("card.open"));
            EXPECT_EQ(w.log, c.log);
            EXPECT_EQ(w.collapses, 1);
        }
        ASSERT_TRUE(card.click("card.ok"));
        // OK collapses the island as well, on top of what the open button did: with an open button
        // the count goes from 1 to 2, without one from 0 to 1.
        EXPECT_EQ(w.collapses, c.openTitle ? 2 : 1);
    }
}

TEST(FinishedErrorCards, OpenSessionAppTriesTheHostThenTheTerminalsThenTheSystemTerminal) {
    CardsWorld w;
    AgentTask claude = task(PillId::claude, AgentSource::claudeCode, {});
    claude.hostApp = "org.gnome.Terminal";
    w.workspace.run("org.gnome.Terminal", 11);
    openSessionApp(claude, w.env);
    // The size is asserted before the entry is read, and the list keeps growing through the test,
    // so the next call is looked up at index 1.
    ASSERT_EQ(w.workspace.activations.size(), 1u);
    EXPECT_EQ(w.workspace.activations[0].bundleId, "org.gnome.Terminal");
    EXPECT_TRUE(w.log.empty());

    // A Codex session whose own terminal is gone: the first known terminal that runs.
    AgentTask codex = task(PillId::codex, AgentSource::agent, {});
    codex.sessionBundleId = "com.mitchellh.ghostty";
    openSessionApp(codex, w.env);
    ASSERT_EQ(w.workspace.activations.size(), 2u);
    EXPECT_EQ(w.workspace.activations[1].bundleId, "org.gnome.Terminal");

    // Nothing runs: the desktop's own terminal.
    w.workspace.running.clear();
    openSessionApp(codex, w.env);
    openSessionApp(std::nullopt, w.env);
    // The log was still empty before these two calls, so one entry comes from the Codex task and
    // one from the call without a task.
    EXPECT_EQ(w.log, (std::vector<std::string>{"system terminal", "system terminal"}));
}

TEST(FinishedErrorCards, RendersBothCards) {
    for (bool error : {false, true}) {
        CardsWorld w;
        // The final line serves both cards: the error card shows it as its detail, the finished
        // card as its summary. The second text is long enough to need cutting.
        w.focus(task(PillId::claude, AgentSource::claudeCode, {"Reads a"},
                     error ? "API error: the model is overloaded, try again in a moment"
                           : "Split the parser into three "
                             "files and added tests for "
                             "each of them"));
        HostedView card(
            w.shell.loop,
            [&] {
                return error ? ui::View(ErrorView{w.state, &w.env}) : ui::View(FinishedView{w.state, &w.env});
            },
            {640, 130});
        ui::Bitmap b = card.png(error ? "agent-error-card.png" : "agent-finished-card.png");
        // The frames are dereferenced directly, so this task has to give both cards both buttons.
        auto ok = *card.frame("card.ok"), open = *card.frame("card.open");
        // The finished card's buttons lead their own row; the error card's stand at the trailing edge, beside the
        // detail.
        if (error)
            EXPECT_NEAR(ok.maxX(), 640 - 16, 0.5);
        else
            EXPECT_NEAR(open.x, 116, 0.5);
        EXPECT_NEAR(ok.x - open.maxX(), 8, 0.5);
        // Sampled 6 points inside the left edge, to read the button's fill and not its label.
        expectColorNear(b.at(open.x + 6, open.midY()), ui::Color::hex("#F5F6F8"), 0.03, "primary button");
        if (error) {
            // The detail in the error colour somewhere along its line.
            auto detail = *card.frame("card.detail");
            bool red = false;
            // Glyph strokes are thin, so the line is searched in half-point steps until one pixel
            // matches. White or grey text cannot match: a red above 0.8 would come with a green
            // just as high, over the 0.65 limit.
            for (double x = detail.x; x < detail.maxX() && !red; x += 0.5) {
                ui::Color px = b.at(x, detail.midY());
                red = px.red > 0.8 && px.green < 0.65 && px.blue < 0.7;
            }
            EXPECT_TRUE(red);
        } else {
            // One line, cut at the end: no wider than the content column.
            auto summary = *card.frame("card.summary");
            EXPECT_LE(summary.maxX(), 640 - 16 + 0.5);
            // A second line of text would make the frame taller than this.
            EXPECT_LT(summary.height, 24);
        }
    }
}
