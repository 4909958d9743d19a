// What every hook message is read for: a value of the wrong JSON type counts as absent, the session falls back from
// "session_id" to "conversation_id" to "unknown", and an object member is taken as it is or as an empty object.
#include "App/Hooks/HookContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lf;
using json = nlohmann::json;

// An empty expected value means the payload gave nothing usable. The session differs: null and an
// array count as absent and lead to "unknown", but an empty "session_id" is still text, so it is
// kept and no fallback happens. The parts of a tab are judged one by one, so a numeric window is
// dropped while the service ":1.9" stays.
TEST(HookContext, ReadsEachValueOnlyWhenItHasItsType) {
    struct Case {
        const char* what;
        json payload;
        std::string sessionId, cwd, agent, termProgram, bundleId;
        TerminalTab tab;
    } cases[] = {
        {"every value",
         {{"session_id", "s1"},
          {"conversation_id", "c1"},
          {"cwd", "/home/dev/p"},
          {"vimbel_agent", "codex"},
          {"term_program", "kitty"},
          {"bundle_id", "net.kovidgoyal.kitty"},
          {"terminal_tab", {{"service", ":1.40"}, {"window", "/W/2"}, {"session", "/S/7"}}}},
         "s1", "/home/dev/p", "codex", "kitty", "net.kovidgoyal.kitty", {":1.40", "/W/2", "/S/7"}},
        {"a conversation instead of a session", {{"conversation_id", "c1"}}, "c1", "", "", "", "", {}},
        {"a session that is no text", {{"session_id", 7}, {"conversation_id", "c1"}}, "c1", "", "", "", "", {}},
        {"neither", {{"session_id", nullptr}, {"conversation_id", json::array()}}, "unknown", "", "", "", "", {}},
        {"values of other types",
         {{"session_id", ""}, {"cwd", 1}, {"vimbel_agent", true}, {"term_program", json::object()},
          {"bundle_id", json::array({"x"})}, {"terminal_tab", "tab"}},
         "", "", "", "", "", {}},
        {"a tab with some of its parts",
         {{"terminal_tab", {{"service", ":1.9"}, {"window", 3}}}},
         "unknown", "", "", "", "", {":1.9", "", ""}},
        {"not an object", json::array({1, 2}), "unknown", "", "", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const hook_context::Session s = hook_context::read(c.payload);
        EXPECT_EQ(s.sessionId, c.sessionId);
        EXPECT_EQ(s.cwd, c.cwd);
        EXPECT_EQ(s.rawAgent, c.agent);
        EXPECT_EQ(s.termProgram, c.termProgram);
        EXPECT_EQ(s.bundleId, c.bundleId);
        EXPECT_EQ(s.terminalTab, c.tab);
    }
}

TEST(HookContext, AnObjectMemberIsTheMemberItselfOrAnEmptyObject) {
    // Nested braces become a JSON object when each inner list is a pair that starts with a string,
    // so "tool_input" holds an object here. The list is spelled json::array to keep it an array.
    const json payload = {{"tool_input", {{"command", "ls"}}}, {"other", "text"}, {"list", json::array({1})}};
    const json& input = hook_context::objectMember(payload, "tool_input");
    // Comparing addresses shows that the result refers into the payload, so the payload must
    // outlive it.
    EXPECT_EQ(&input, &payload["tool_input"]) << "the member, not a copy";
    for (const char* key : {"other", "list", "missing"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(hook_context::objectMember(payload, key), json::object());
        EXPECT_EQ(hook_context::jsonObject(payload, key), json::object());
    }
    // The payload itself may also be something other than an object; it then counts as having no
    // members.
    EXPECT_EQ(hook_context::objectMember(json("text"), "tool_input"), json::object());
    EXPECT_EQ(hook_context::jsonObject(payload, "tool_input"), payload["tool_input"]);
}
