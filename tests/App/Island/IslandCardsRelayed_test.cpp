// The island tree over the real hook server and relay: what the cards show as sessions of several agents start and
// end around them.
#include <gtest/gtest.h>

#include "App/Hooks/HookServer.h"
#include "App/Island/IslandTree.h"
#include "Platform/Foundation/Paths.h"
#include "support/AgentFixtures.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;

namespace {

struct RelayedTree {
    IslandTree t;
    std::filesystem::path folder = Paths::appSupportDir();
    HookServer server{folder / "lf.sock", t.w.model.get(), t.w.shell.loop};

    RelayedTree() {
        server.start();
        EXPECT_TRUE(server.waitUntilListening(30));
    }
    // The relay as an agent runs it, in VS Code's terminal; done once it has exited.
    void relay(const std::vector<std::string>& args, const json& input) {
        std::vector<std::string> argv = {"/bin/sh", (folder / "lf-hook").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess child(argv,
                           {"PATH=/usr/bin:/bin", "HOME=" + Paths::home().string(), "LANG=C.UTF-8",
                            "TERM_PROGRAM=vscode"},
                           input.dump());
        EXPECT_FALSE(child.wait(30).timedOut);
    }
};

}  // namespace

// Gemini CLI's turn ends while Claude Code works on: the finished card is Gemini's, and when Gemini's pill goes
// (5.2 s later) the card does not turn into a "finished" card of the Claude session that is still working.
TEST(IslandCardsRelayed, AFinishedCardNeverShowsAnotherSession) {
    RelayedTree r;
    IslandTree& t = r.t;
    r.relay({}, json{{"hook_event_name", "UserPromptSubmit"},
                     {"session_id", "claude-1"},
                     {"cwd", "/w/still-working"},
                     {"prompt", "Refactor the parser"}});
    ASSERT_TRUE(t.w.shell.loop.runUntil([&] { return t.w.task(PillId::claude) != nullptr; }, 30));
    for (const char* event : {"gemini_BeforeAgent", "gemini_AfterAgent"}) r.relay({"--agent", "gemini"}, agentFixture(event));
    ASSERT_TRUE(t.w.shell.loop.runUntil(
        [&] { return t.w.task(PillId::gemini) && t.w.task(PillId::gemini)->state == BotState::finished; }, 30));
    t.w.state->setFocus(PillId::gemini);
    t.show(IslandView::finished);
    ASSERT_EQ(t.view->text("card.summary"), "I added README.md.");
    ASSERT_EQ(t.w.state->focusId.get(), std::optional<std::string>(PillId::gemini));

    t.w.shell.loop.advance(6);
    t.settle();
    EXPECT_EQ(t.w.state->mode.get(), IslandMode::expanded);
    EXPECT_EQ(t.w.task(PillId::gemini), nullptr) << "Gemini's pill settles away";
    ASSERT_NE(t.w.task(PillId::claude), nullptr);
    EXPECT_NE(t.w.task(PillId::claude)->state, BotState::finished);
    // The card went with Gemini's pill: the island shows its overview, not a finished card of the focus now.
    EXPECT_EQ(t.w.state->view.get(), IslandView::overview) << "a finished card is up for a session still working";
}
