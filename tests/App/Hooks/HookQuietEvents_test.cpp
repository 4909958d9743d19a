// Events that change nothing the island shows must not announce a change: every announcement redraws the island.
#include <gtest/gtest.h>

#include "App/Hooks/HookModelFixture.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;

namespace {

// Builds a payload for the one session "s1". The extra fields are merged last, so a key in them
// replaces the default of the same name.
json claudeEvent(const std::string& name, json extra = json::object()) {
    json p = {{"hook_event_name", name},
              {"session_id", "s1"},
              {"cwd", "/w/proj"},
              {"term_program", "Apple_Terminal"},
              {"bundle_id", ""}};
    p.update(extra);
    return p;
}

}  // namespace

// The rows run in order against one model, so each depends on the state left by those above it:
// the first tool end is quiet because the session goes on working, while the same event after a
// prompt ends the thinking and must announce.
TEST(HookQuietEvents, OnlyEventsThatChangeTheShownTaskAnnounceIt) {
    const json bash = {{"tool_name", "Bash"}, {"tool_input", {{"command", "make test"}}}};
    struct Case {
        const char* what;
        std::string event;
        json payload;
        bool changes;
    } cases[] = {
        {"a tool starts: a new step", "PreToolUse", bash, true},
        {"the tool ends: still working, no step", "PostToolUse", bash, false},
        {"a second end of the same tool", "PostToolUse", bash, false},
        {"the next tool starts", "PreToolUse", bash, true},
        {"a prompt: thinking and a step", "UserPromptSubmit", {{"prompt", "go on"}}, true},
        {"the same prompt's tool ends while thinking: working again", "PostToolUse", bash, true},
        {"a failed tool: a step", "PostToolUseFailure", bash, true},
    };
    HookWorld w;
    // The session starts before the subscription exists, so what its start announces is not
    // counted.
    w.model->processEvent("SessionStart", claudeEvent("SessionStart"));
    w.shell.loop.runPending();
    int announced = 0;
    auto subscription = w.state->objectWillChange().sink([&] { ++announced; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy taken before the event, to compare with the tasks after it.
        const auto before = w.state->tasks.get();
        announced = 0;
        w.model->processEvent(c.event, claudeEvent(c.event, c.payload));
        w.shell.loop.runPending();
        EXPECT_EQ(w.state->tasks.get() != before, c.changes);
        // A change may announce more than once, so the count is only required to be above zero.
        if (c.changes)
            EXPECT_GT(announced, 0);
        else
            EXPECT_EQ(announced, 0) << "the island would redraw for nothing";
    }
}
