// The app's own server and model, as the application wires them: a relayed event reaches the central state.
#include <gtest/gtest.h>

#include "App/Hooks/HookSessionModel.h"
#include "App/Hooks/HookTestSupport.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;

TEST(HookServerShared, RoutesIntoTheSessionModel) {
    // The shared objects live for the process, so their loop does too.
    static auto* loop = new ManualMainLoop();
    HookServer& server = HookServer::shared();
    server.start();
    ASSERT_TRUE(server.waitUntilListening(30));
    const auto reply =
        exchange(server.socketPath(), R"({"hook_event_name":"UserPromptSubmit","session_id":"w1","cwd":"/w/wired",)"
                                      R"("term_program":"vscode","prompt":"Wire it"})"
                                      "\n");
    EXPECT_EQ(reply, "{\"ok\":true}\n");
    AppState& state = AppState::shared();
    auto claude = [&]() -> const AgentTask* {
        for (const AgentTask& t : state.tasks.get())
            if (t.id == PillId::claude) return &t;
        return nullptr;
    };
    ASSERT_TRUE(loop->runUntil([&] { return claude() && claude()->state == BotState::thinking; }, 10));
    EXPECT_EQ(claude()->steps, std::vector<std::string>{"Wire it"});
    EXPECT_EQ(HookSessionModel::shared().activeSessionId(), "w1");
}
