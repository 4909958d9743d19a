// Hook event scripts through the session model into the central state, on virtual time.
#include <gtest/gtest.h>

#include "App/Hooks/HookModelFixture.h"
#include "YarvoKit/DiffStep.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;

namespace {

// Claude Code in Apple's Terminal, session s1 in /w/proj.
json claude(json extra = json::object(), const std::string& session = "s1") {
    // Fields that tests leave alone resolve to the main pill: Apple_Terminal counts as a Claude
    // Code host even with an empty bundle id, and the last part of /w/proj becomes the name proj.
    json p = {{"session_id", session}, {"cwd", "/w/proj"}, {"term_program", "Apple_Terminal"}, {"bundle_id", ""}};
    // A bare {} passed as extra becomes a JSON null, not an empty object, and nlohmann's update
    // throws on null. The guard lets calls such as claude({}, "A") change just the session. update
    // replaces keys that are already there, so extra can also override cwd or the terminal.
    if (!extra.is_null()) p.update(extra);
    return p;
}

// The event of another agent, which names itself in vimbel_agent. Both terminal fields are empty,
// so a valid agent name alone decides the pill; when the name is refused, routing falls back to
// these fields and the test has to supply a terminal.
json agent(const std::string& name, json extra = json::object(), const std::string& session = "g1") {
    json p = {
        {"session_id", session}, {"cwd", "/w/other"}, {"vimbel_agent", name}, {"term_program", ""}, {"bundle_id", ""}};
    // Same null guard as in claude(): agent("opencode", {}, "o1") passes null here.
    if (!extra.is_null()) p.update(extra);
    return p;
}

// One hook event. Even with advance at 0, HookWorld::event runs the loop's pending work before the
// next step starts.
struct Step {
    std::string event;
    json payload;
    double advance = 0;  // virtual seconds after the event
};

// What must hold after the last step. An unset state or steps is not checked, but an unset badge
// or finalLine is a claim that the pill has none. The four lists are compared whole and in order,
// so an empty list means nothing was played, posted, logged or recorded.
struct Expect {
    std::string pill;
    // When false, the pill must be missing and the fields that describe it are skipped; the four
    // lists are still compared.
    bool present = true;
    std::optional<BotState> state;
    std::optional<std::vector<std::string>> steps;
    std::optional<PillBadge> badge;
    std::optional<std::string> finalLine;
    std::vector<std::string> sounds;
    std::vector<std::string> posted;
    std::vector<std::string> log;
    std::vector<std::string> recap;
};

// A table row: setup changes the world before the first event, and check runs after the
// expectations, where it may send more events or move the clock on.
struct Script {
    const char* name;
    std::vector<Step> steps;
    Expect expect;
    std::function<void(HookWorld&)> setup = nullptr;
    std::function<void(HookWorld&)> check = nullptr;
};

// Plays one script in a world of its own, so rows of a table cannot influence each other and may
// stand in any order.
void run(const Script& script) {
    SCOPED_TRACE(script.name);
    HookWorld w;
    if (script.setup) script.setup(w);
    // These three calls throw away what building the world and setup caused, so the lists in
    // Expect hold just the effects of the steps. The recap's calls are not cleared, so a setup
    // that caused one would have to list it.
    w.sounds();
    w.takePosted();
    w.logLines();
    for (const Step& step : script.steps) {
        w.event(step.event, step.payload);
        // The clock is virtual: timers due within this span fire here without real waiting.
        if (step.advance > 0) w.shell.loop.advance(step.advance);
    }
    const Expect& e = script.expect;
    // Points into the state's task list. An event may change that list, so checks that send events
    // or advance the clock look the task up again instead of keeping the pointer.
    const AgentTask* t = w.task(e.pill);
    EXPECT_EQ(t != nullptr, e.present) << e.pill;
    if (t) {
        if (e.state) {
            // Compared by raw value so that a failure prints the state's text.
            EXPECT_EQ(rawValue(t->state), rawValue(*e.state));
        }
        if (e.steps) {
            EXPECT_EQ(t->steps, *e.steps);
            // The index rests on the newest step: 4 steps give 3. An empty list gives 0 rather
            // than -1. The cast comes before the subtraction to keep it signed.
            EXPECT_EQ(t->stepIndex, static_cast<int64_t>(t->steps.size()) - (t->steps.empty() ? 0 : 1));
        }
        // Compared even when unset, so a badge or final line left over from an earlier event fails
        // the script.
        EXPECT_EQ(t->pillBadge, e.badge);
        EXPECT_EQ(t->finalLine, e.finalLine);
    }
    // Sounds, posts and log lines are taken as they are compared, so a check that asks for them
    // again sees just what it caused itself. The recap's list stays complete, which lets a check
    // look at its last entry.
    EXPECT_EQ(w.sounds(), e.sounds);
    EXPECT_EQ(w.takePosted(), e.posted);
    EXPECT_EQ(w.logLines(), e.log);
    EXPECT_EQ(w.recap.calls, e.recap);
    if (script.check) script.check(w);
}

// The step expected after the edit below: one line added and one removed in main.c. Building it
// with the production function keeps the test independent of the step's text format.
const std::string kDiffOf1 = makeDiffStep("main.c", 1, 1, 0);

}  // namespace

// Follows one turn through all outputs. SessionStart gives the work sound and its log line; the
// prompt gives a step and a recap entry but no sound. PreToolUse is logged and recorded as a tool,
// while PostToolUse shows up as a diff. Stop turns "## Done\n\nAll **good**." into "Done", the
// first line without its heading marks, for both the last step and the final line.
TEST(HookEvents, AClaudeTurnFromStartToSettle) {
    // The old and new text share the line "a", and "b" becomes "B". That makes +1 -1, the numbers
    // in the diff step and in the recap entry.
    const json edit = {
        {"tool_name", "Edit"},
        {"tool_input", {{"file_path", "/w/proj/main.c"}, {"old_string", "a\nb"}, {"new_string", "a\nB"}}}};
    run({"turn",
         {
             {"SessionStart", claude()},
             {"UserPromptSubmit", claude({{"prompt", "Fix the parser please"}})},
             {"PreToolUse", claude({{"tool_name", "Bash"}, {"tool_input", {{"command", "git status"}}}})},
             {"PostToolUse", claude(edit)},
             {"Stop", claude({{"last_assistant_message", "## Done\n\nAll **good**."}})},
         },
         {PillId::claude,
          true,
          BotState::finished,
          std::vector<std::string>{"Fix the parser please", "Runs \u00B7 git status", kDiffOf1, "Done"},
          std::nullopt,
          "Done",
          {"work", "finish"},
          {"ledgeFinch.checkMondayRecap", "ledgeFinch.checkMondayRecap", "ledgeFinch.hookExpand finished"},
          {"SessionStart proj (s1)", "PreToolUse Bash"},
          {"prompt s1 integration_claude proj", "tool s1 Bash", "diff s1 main.c +1 -1", "stop s1"}},
         nullptr,
         [](HookWorld& w) {
             const AgentTask* t = w.task(PillId::claude);
             EXPECT_EQ(t->name, "proj");
             EXPECT_EQ(t->hostApp, "com.apple.Terminal");
             EXPECT_EQ(t->sessionCwd, "/w/proj");
             // An ASSERT because the next line reads element 0, which must exist.
             ASSERT_EQ(w.state->sessionDiffs[PillId::claude].size(), 1u);
             EXPECT_EQ(w.state->sessionDiffs[PillId::claude][0].path, "/w/proj/main.c");
             EXPECT_EQ(w.model->activeSessionId(), "s1");
             // Brackets the settle delay from both sides: at 5.1 s the pill still shows finished,
             // and at 5.1 + 0.2 = 5.3 s the timer at 5.2 s has fired.
             w.shell.loop.advance(5.1);
             EXPECT_EQ(w.task(PillId::claude)->state, BotState::finished);
             w.shell.loop.advance(0.2);
             EXPECT_EQ(w.task(PillId::claude)->state, BotState::idle) << "settled 5.2 s after the Stop";
         }});
}

// A valid agent name picks that agent's pill; otherwise the bundle id and terminal program decide.
// An event from an unrecognised host leaves one log line and no sound, post, step or recap entry.
// With no session_id the recap key is built from pill and folder, integration_claude+/a, while the
// model itself calls the session "unknown".
TEST(HookEvents, RoutingOfSessionsToPills) {
    const Script scripts[] = {
        {"agent pill is created once with the agent's name, after the Claude pill",
         {{"SessionStart", agent("gemini")}, {"UserPromptSubmit", agent("gemini", {{"session_title", "Other"}}, "g2")}},
         {PillId::gemini,
          true,
          BotState::thinking,
          std::nullopt,
          std::nullopt,
          std::nullopt,
          {"work"},
          {"ledgeFinch.checkMondayRecap", "ledgeFinch.checkMondayRecap"},
          {"SessionStart agent_gemini (g1)"},
          {"prompt g2 agent_gemini Other"}},
         nullptr,
         [](HookWorld& w) {
             // The second event's title "Other" reaches the recap as its project, but the pill
             // keeps the agent's name.
             EXPECT_EQ(w.task(PillId::gemini)->name, "gemini");
             EXPECT_EQ(w.task(PillId::gemini)->color, "#8AB4F8");
             EXPECT_FALSE(w.task(PillId::gemini)->isIntegration);
             // The payload's cwd is /w/other, yet an agent's pill shows no session folder; the
             // Claude pill does show one.
             EXPECT_EQ(w.task(PillId::gemini)->sessionCwd, std::nullopt);
             // Index 0 is the main Claude pill, so 1 means directly after it.
             EXPECT_EQ(w.taskIds().at(1), PillId::gemini);
             EXPECT_EQ(w.model->sessions().displayOwner(PillId::gemini)->projectName, "gemini");
         }},
        {"an unknown host is ignored",
         {{"Stop", claude({{"term_program", ""}, {"bundle_id", "firefox"}})}},
         {PillId::claude,
          true,
          BotState::idle,
          std::vector<std::string>{},
          std::nullopt,
          std::nullopt,
          {},
          {},
          {"Ignored Stop from firefox (proj)"},
          {}}},
        {"an unknown host is logged with the processes the relay found",
         {{"Stop", claude({{"term_program", ""}, {"bundle_id", ""}, {"host_process", "bash < node < sshd"}})}},
         {PillId::claude,
          true,
          BotState::idle,
          std::vector<std::string>{},
          std::nullopt,
          std::nullopt,
          {},
          {},
          {"Ignored Stop from  (proj) \u2014 host process: bash < node < sshd"},
          {}}},
        {"\"claude\" is no agent name: routed by the terminal",
         {{"SessionStart", agent("claude", {{"bundle_id", ""}, {"term_program", "xterm-256color"}})}},
         {PillId::claude,
          true,
          BotState::idle,
          std::vector<std::string>{},
          std::nullopt,
          std::nullopt,
          {},
          {},
          {"Ignored SessionStart from xterm-256color (other)"},
          {}}},
        {"\"Codex\" with a capital is routed by its terminal",
         {{"UserPromptSubmit", agent("Codex", {{"term_program", "iTerm.app"}, {"prompt", "hi"}}, "c1")}},
         {PillId::claude,
          true,
          BotState::thinking,
          std::vector<std::string>{"hi"},
          std::nullopt,
          std::nullopt,
          {},
          {"ledgeFinch.checkMondayRecap"},
          {},
          {"prompt c1 integration_claude other"}},
         nullptr,
         [](HookWorld& w) {
             // The capital letter makes the name invalid, so no Codex pill appears. iTerm.app then
             // routes the prompt to the Claude pill, which takes that terminal's bundle id as its
             // host.
             EXPECT_EQ(w.task(PillId::codex), nullptr);
             EXPECT_EQ(w.task(PillId::claude)->hostApp, "com.googlecode.iterm2");
         }},
        {"a Linux terminal hosts Claude Code",
         {{"UserPromptSubmit",
           claude({{"term_program", ""},
                   {"bundle_id", "org.kde.konsole"},
                   {"terminal_tab", {{"service", ":1.40"}, {"window", "/Windows/2"}, {"session", "/Sessions/7"}}},
                   {"prompt", "p"}})}},
         {PillId::claude,
          true,
          BotState::thinking,
          std::vector<std::string>{"p"},
          std::nullopt,
          std::nullopt,
          {},
          {"ledgeFinch.checkMondayRecap"},
          {},
          {"prompt s1 integration_claude proj"}},
         nullptr,
         [](HookWorld& w) {
             EXPECT_EQ(w.task(PillId::claude)->hostApp, "org.kde.konsole");
             EXPECT_EQ(w.task(PillId::claude)->sessionBundleId, "org.kde.konsole");
             // The tab must be carried over field by field in the order service, window, session,
             // and a mix-up of two of them would fail here. All three come from the payload's
             // terminal_tab object.
             EXPECT_EQ(w.task(PillId::claude)->sessionTerminalTab, (TerminalTab{":1.40", "/Windows/2", "/Sessions/7"}));
             EXPECT_EQ(w.model->claudeHostName(), "Konsole");
         }},
        {"Cursor by its Linux application id, even with the VS Code terminal program",
         {{"SessionStart", claude({{"term_program", "vscode"}, {"bundle_id", "cursor"}})}},
         {PillId::cursor,
          true,
          BotState::idle,
          std::vector<std::string>{},
          std::nullopt,
          std::nullopt,
          {"work"},
          {"ledgeFinch.checkMondayRecap"},
          {"SessionStart proj (s1)"},
          {}},
         nullptr,
         [](HookWorld& w) {
             // The payload names both vscode and cursor. The bundle id wins; the terminal program
             // alone would have led to the Claude pill, as the VS Code script in HowTurnsEnd
             // shows.
             EXPECT_EQ(w.taskIds().at(1), PillId::cursor) << "right after the main pill";
             EXPECT_EQ(w.task(PillId::cursor)->name, "proj");
             EXPECT_EQ(w.task(PillId::cursor)->hostApp, std::nullopt);
         }},
        {"no session id: the recap key is the pill and the folder",
         {{"UserPromptSubmit", json{{"cwd", "/a"}, {"term_program", "ghostty"}, {"prompt", "x"}}},
          {"Stop", json{{"cwd", "/a"}, {"term_program", "ghostty"}}}},
         {PillId::claude,
          true,
          BotState::finished,
          std::vector<std::string>{"x"},
          std::nullopt,
          std::nullopt,
          {"finish"},
          {"ledgeFinch.checkMondayRecap", "ledgeFinch.hookExpand finished"},
          {},
          {"prompt integration_claude+/a integration_claude a", "stop integration_claude+/a"}},
         nullptr,
         [](HookWorld& w) { EXPECT_EQ(w.model->activeSessionId(), "unknown"); }},
    };
    for (const Script& s : scripts) run(s);
}

// A Stop's final line comes from last_assistant_message or, as in the first script, from message.
// In the script with a new turn, 3 + 3 = 6 s pass after the Stop, more than the 5.2 s settle
// delay, so the pill would be idle had the second prompt not kept it busy.
TEST(HookEvents, HowTurnsEnd) {
    // Makes a setup that puts the given application in front before the first event.
    auto frontmost = [](const char* id) {
        // The id is captured by value because the returned function runs after this call has
        // ended. The pointer stays valid since the callers pass string literals.
        return [id](HookWorld& w) { w.workspace.frontmost = RunningApplication{std::string(id), id, 1}; };
    };
    // The three ways a finished turn is announced: with its host in front the pill gets a badge
    // and stays silent; a focused pill whose host is not in front plays the sound and opens the
    // island, without a badge; an unfocused pill plays the sound and gets a badge, but leaves the
    // island alone. With alertsFromAllPills set, an unfocused pill opens the island too.
    const Script scripts[] = {
        {"the host in front: badge, no sound, no island",
         {{"UserPromptSubmit", claude()}, {"Stop", claude({{"message", "ok"}})}},
         {PillId::claude,
          true,
          BotState::finished,
          std::vector<std::string>{"ok"},
          PillBadge::finished,
          "ok",
          {},
          {"ledgeFinch.checkMondayRecap"},
          {},
          {"prompt s1 integration_claude proj", "stop s1"}},
         frontmost("com.apple.Terminal")},
        {"VS Code in front does not count: the pill has no host",
         {{"UserPromptSubmit", claude({{"term_program", "vscode"}})}, {"Stop", claude({{"term_program", "vscode"}})}},
         {PillId::claude,
          true,
          BotState::finished,
          std::vector<std::string>{},
          std::nullopt,
          std::nullopt,
          {"finish"},
          {"ledgeFinch.checkMondayRecap", "ledgeFinch.hookExpand finished"},
          {},
          {"prompt s1 integration_claude proj", "stop s1"}},
         frontmost("code")},
        {"an unfocused pill only gets a badge",
         {{"UserPromptSubmit", agent("copilot")}, {"Stop", agent("copilot", {{"last_assistant_message", "Done."}})}},
         {PillId::copilot,
          true,
          BotState::finished,
          std::vector<std::string>{"Done."},
          PillBadge::finished,
          "Done.",
          {"finish"},
          {"ledgeFinch.checkMondayRecap"},
          {},
          {"prompt g1 agent_copilot other", "stop g1"}},
         nullptr,
         [](HookWorld& w) {
             // Exactly 5.2 s is enough for the settle timer. It removes an agent's pill, where the
             // Claude pill would stay and turn idle.
             w.shell.loop.advance(5.2);
             EXPECT_EQ(w.task(PillId::copilot), nullptr) << "an agent's pill goes when nothing works";
         }},
        {"with alerts from all pills, the alert takes the focus",
         {{"UserPromptSubmit", agent("copilot")}, {"StopFailure", agent("copilot", {{"error_type", "overloaded"}})}},
         {PillId::copilot,
          true,
          BotState::error,
          std::vector<std::string>{},
          std::nullopt,
          "Claude is overloaded. Try again in a moment.",
          {"error"},
          {"ledgeFinch.checkMondayRecap", "ledgeFinch.hookExpand error"},
          {"StopFailure g1 \u2014 bundle_id, cwd, error_type, session_id, term_program, vimbel_agent: Claude is "
           "overloaded. Try again in a moment."},
          {"prompt g1 agent_copilot other", "stop g1"}},
         [](HookWorld& w) { w.state->alertsFromAllPills = true; },
         [](HookWorld& w) {
             // The failure moved the focus from Claude to copilot. The 10 s are well past the 5.2
             // s after which a normal Stop settles, so the error is seen to stay.
             // restoreAlertFocus then returns the focus to the pill that had it before the alert.
             EXPECT_EQ(w.state->focusId.get(), PillId::copilot);
             w.shell.loop.advance(10);
             EXPECT_NE(w.task(PillId::copilot), nullptr) << "no settle after a failure";
             w.model->restoreAlertFocus();
             EXPECT_EQ(w.state->focusId.get(), PillId::claude);
         }},
        {"a Stop without a final message leaves the final line empty",
         {{"UserPromptSubmit", claude()}, {"Stop", claude()}},
         {PillId::claude,
          true,
          BotState::finished,
          std::vector<std::string>{},
          std::nullopt,
          std::nullopt,
          {"finish"},
          {"ledgeFinch.checkMondayRecap", "ledgeFinch.hookExpand finished"},
          {},
          {"prompt s1 integration_claude proj", "stop s1"}}},
        {"two sessions: the first Stop leaves the pill working",
         {{"UserPromptSubmit", claude({}, "aaaaaaaa-1")},
          {"UserPromptSubmit", claude({}, "bbbbbbbb-2")},
          {"PreToolUse", claude({{"tool_name", "Read"}, {"tool_input", {{"file_path", "/x/y.md"}}}}, "bbbbbbbb-2")},
          {"Stop", claude({{"last_assistant_message", "first done"}}, "aaaaaaaa-1")}},
         {PillId::claude,
          true,
          BotState::working,
          std::vector<std::string>{"Reads \u00B7 y.md", "first done"},
          std::nullopt,
          std::nullopt,
          {},
          {"ledgeFinch.checkMondayRecap", "ledgeFinch.checkMondayRecap"},
          {"PreToolUse Read", "Stop aaaaaaaa \u2014 1 session(s) still working on integration_claude"},
          {"prompt aaaaaaaa-1 integration_claude proj", "prompt bbbbbbbb-2 integration_claude proj",
           "tool bbbbbbbb-2 Read", "stop aaaaaaaa-1"}},
         nullptr,
         [](HookWorld& w) {
             // The first Stop added its message as a step but left the pill working and its final
             // line empty, because bbbbbbbb-2 was still busy. Once that session stops too, none is
             // working and the pill finishes.
             w.event("Stop", claude({}, "bbbbbbbb-2"));
             EXPECT_EQ(w.task(PillId::claude)->state, BotState::finished);
         }},
        {"a new turn within 5.2 s keeps the pill from settling",
         {{"UserPromptSubmit", claude()}, {"Stop", claude(), 3}, {"UserPromptSubmit", claude(), 3}},
         {PillId::claude,
          true,
          BotState::thinking,
          std::vector<std::string>{},
          std::nullopt,
          std::nullopt,
          {"finish"},
          {"ledgeFinch.checkMondayRecap", "ledgeFinch.hookExpand finished", "ledgeFinch.checkMondayRecap"},
          {},
          {"prompt s1 integration_claude proj", "stop s1", "prompt s1 integration_claude proj"}}},
        {"an interrupt of the last working session idles the pill",
         {{"UserPromptSubmit", agent("amp")}, {"Interrupt", agent("amp")}},
         {PillId::amp,
          true,
          BotState::idle,
          std::vector<std::string>{},
          std::nullopt,
          std::nullopt,
          {},
          {"ledgeFinch.checkMondayRecap"},
          {},
          {"prompt g1 agent_amp other", "stop g1"}},
         nullptr,
         [](HookWorld& w) { EXPECT_EQ(w.model->activeSessionId(), std::nullopt); }},
        {"session ends: the last one removes an agent's pill",
         {{"SessionStart", agent("opencode", {}, "o1")},
          {"SessionStart", agent("opencode", {}, "o2")},
          {"SessionEnd", agent("opencode", {}, "o1")}},
         {PillId::opencode,
          true,
          BotState::idle,
          std::vector<std::string>{},
          std::nullopt,
          std::nullopt,
          {"work", "work"},
          {"ledgeFinch.checkMondayRecap", "ledgeFinch.checkMondayRecap"},
          {"SessionStart agent_opencode (o1)", "SessionStart agent_opencode (o2)",
           "SessionEnd o1 \u2014 1 session(s) left on agent_opencode"},
          {"drop o1"}},
         nullptr,
         [](HookWorld& w) {
             // Ending o1 left the pill in place because o2 was still open. With o2 gone no session
             // holds it, and it disappears. The recap draft is dropped for each session by its own
             // id, whether or not the pill survives.
             w.event("SessionEnd", agent("opencode", {}, "o2"));
             EXPECT_EQ(w.task(PillId::opencode), nullptr);
             EXPECT_EQ(w.recap.calls.back(), "drop o2");
         }},
        {"the last session end resets the main pill and drops its diffs",
         {{"PostToolUse", claude({{"tool_name", "Write"}, {"tool_input", {{"file_path", "/n"}, {"content", "x\n"}}}})},
          {"SessionEnd", claude()}},
         {PillId::claude,
          true,
          BotState::idle,
          std::vector<std::string>{},
          std::nullopt,
          std::nullopt,
          {},
          {},
          {},
          {"diff s1 n +1 -0", "drop s1"}},
         nullptr,
         [](HookWorld& w) { EXPECT_FALSE(w.state->sessionDiffs.contains(PillId::claude)); }},
    };
    for (const Script& s : scripts) run(s);
}

// Notifications are judged by their text: "RATE Limit" matches regardless of case, and "Continue?"
// counts as a question. The plain "hello" after it neither adds a step nor clears the question.
// AskUserQuestion reaches the recap but is not logged and does not touch the pill. Event names are
// matched with case, so "permissionrequest" is unknown.
TEST(HookEvents, NotificationsToolsAndSmallSteps) {
    const Script scripts[] = {
        {"rate limit in any case",
         {{"Notification", claude({{"message", "You hit the RATE Limit"}})}},
         {PillId::claude,
          true,
          BotState::ratelimit,
          std::vector<std::string>{},
          std::nullopt,
          std::nullopt,
          {"rate"},
          {},
          {},
          {}}},
        {"a question-like notification",
         {{"Notification", claude({{"message", "Continue?"}})}, {"Notification", claude({{"message", "hello"}})}},
         {PillId::claude,
          true,
          BotState::question,
          std::vector<std::string>{"Continue?"},
          std::nullopt,
          std::nullopt,
          {},
          {},
          {},
          {}}},
        {"a question tool reveals a hidden island",
         {{"PreToolUse", claude({{"tool_name", "codex:ask_question"}})}},
         {PillId::claude,
          true,
          BotState::question,
          std::vector<std::string>{"Needs input"},
          std::nullopt,
          std::nullopt,
          {"question"},
          {"ledgeFinch.hookReveal"},
          {"PreToolUse codex:ask_question"},
          {"tool s1 codex:ask_question"}},
         [](HookWorld& w) { w.state->mode = IslandMode::hidden; }},
        {"AskUserQuestion leaves the pill to the question's own hook",
         {{"PreToolUse", claude({{"tool_name", "AskUserQuestion"}})}},
         {PillId::claude,
          true,
          BotState::idle,
          std::vector<std::string>{},
          std::nullopt,
          std::nullopt,
          {},
          {},
          {},
          {"tool s1 AskUserQuestion"}}},
        {"subagents, failures and Hermes' platform",
         {{"SessionStart", agent("hermes", {{"platform", "telegram"}})},
          {"SubagentStart", agent("hermes")},
          {"PostToolUseFailure", agent("hermes")},
          {"SubagentStop", agent("hermes")}},
         {PillId::hermes,
          true,
          BotState::working,
          std::vector<std::string>{"Telegram", "+ subagent", "\u26A0 failed", "\u2022 subagent done"},
          std::nullopt,
          std::nullopt,
          {"work"},
          {"ledgeFinch.checkMondayRecap"},
          {"SessionStart agent_hermes (g1)"},
          {}}},
        {"an unknown event changes nothing",
         {{"", claude()}, {"permissionrequest", claude()}},
         {PillId::claude,
          true,
          BotState::idle,
          std::vector<std::string>{},
          std::nullopt,
          std::nullopt,
          {},
          {},
          {},
          {}}},
    };
    for (const Script& s : scripts) run(s);
}

TEST(HookEvents, StepsKeepTheLastTwentyAndIndexesStayInRange) {
    HookWorld w;
    w.event("SessionStart", claude());
    // Each prompt adds one step. After 25 of them the oldest 5 have been dropped, which leaves p6
    // to p25.
    for (int i = 1; i <= 25; ++i) w.event("UserPromptSubmit", claude({{"prompt", "p" + std::to_string(i)}}));
    const AgentTask* t = w.task(PillId::claude);
    // Stops the test here on a wrong size, since front() on an empty list is undefined.
    ASSERT_EQ(t->steps.size(), 20u);
    EXPECT_EQ(t->steps.front(), "p6");
    EXPECT_EQ(t->stepIndex, 19);

    // An index out of range (a restored or demo task) is clamped by the next refresh.
    w.state->tasks.mutate([](std::vector<AgentTask>& tasks) { tasks[0].stepIndex = 57; });
    // A repeated SessionStart adds no step, so the list still has 20 entries and 57 is brought
    // down to the last index, 19.
    w.event("SessionStart", claude());
    EXPECT_EQ(w.task(PillId::claude)->stepIndex, 19);
    // Element 0 is the Claude pill, which stands first in the list.
    w.state->tasks.mutate([](std::vector<AgentTask>& tasks) { tasks[0].stepIndex = -4; });
    // Carries no message and so adds no step; a new step would set the index itself and hide the
    // clamping. A negative index goes to 0, not to the last step.
    w.event("Stop", claude());  // refreshes the owner's name and folder
    EXPECT_EQ(w.task(PillId::claude)->stepIndex, 0);
}

// Both sessions share the Claude pill, which can show one name and folder. The first session keeps
// the display while it works, even though B's prompt is newer.
TEST(HookEvents, ASecondSessionDoesNotTakeOverThePillsName) {
    HookWorld w;
    w.event("UserPromptSubmit", claude({{"cwd", "/w/first"}}, "A"));
    w.event("UserPromptSubmit", claude({{"cwd", "/w/second"}}, "B"));
    EXPECT_EQ(w.task(PillId::claude)->name, "first");
    EXPECT_EQ(w.task(PillId::claude)->sessionCwd, "/w/first");
    // A is no longer working but B is, so ownership passes to B at this Stop, without any new
    // event from B.
    w.event("Stop", claude({{"cwd", "/w/first"}}, "A"));
    EXPECT_EQ(w.task(PillId::claude)->name, "second") << "the working session owns the display now";
    EXPECT_EQ(w.task(PillId::claude)->sessionCwd, "/w/second");
}

TEST(HookEvents, NamesOfSessionsAndPlans) {
    // A title is taken as it stands: neither the hyphen nor the case changes.
    EXPECT_EQ(HookSessionModel::sessionName({{"session_title", "ledge-finch"}}, "/x"), "ledge-finch");
    // A folder name with separators is split into words, each with one capital: LEDGE-Finch
    // becomes Ledge Finch. The session root goes before the folder passed as the second argument.
    EXPECT_EQ(HookSessionModel::sessionName({{"session_root", "/a/LEDGE-Finch"}}, "/x"), "Ledge Finch");
    // An empty root counts as missing, so the folder is used. Its trailing slash is ignored, and
    // an underscore separates words like a hyphen.
    EXPECT_EQ(HookSessionModel::sessionName({{"session_root", ""}}, "/w/Ledge_Finch/"), "Ledge Finch");
    // With no separator the folder's own spelling is kept, which is also why /w/proj shows as proj
    // and not Proj.
    EXPECT_EQ(HookSessionModel::sessionName(json::object(), "/w/MyApp"), "MyApp");
    // A title that is not a string is passed over without an error, and with no folder either the
    // fixed name remains.
    EXPECT_EQ(HookSessionModel::sessionName({{"session_title", 3}}, ""), "Session");

    EXPECT_EQ(HookSessionModel::planTitle(std::nullopt), "Plan");
    EXPECT_EQ(HookSessionModel::planTitle(""), "Plan");
    EXPECT_EQ(HookSessionModel::planTitle("\n \t\n\n"), "Plan");
    // Spaces before the heading mark and after it are removed, but the two at the end of the line
    // stay.
    EXPECT_EQ(HookSessionModel::planTitle("  # word  \nmore"), "word  ");
    EXPECT_EQ(HookSessionModel::planTitle("\n## Ship the parser\n"), "Ship the parser");
    // The line "###" is not blank, so the search ends there. Nothing is left once its marks are
    // gone, and the default is used instead of "next".
    EXPECT_EQ(HookSessionModel::planTitle("###\nnext"), "Plan") << "the first qualifying line decides";

    EXPECT_EQ(validAgentName("gemini"), "gemini");
    // The exact name "claude" is refused, not names that begin with it.
    EXPECT_EQ(validAgentName("claude-desktop"), "claude-desktop");
    // In order: empty, reserved for the main pill, a capital letter, a space, an underscore, and
    // 25 characters.
    for (const char* bad : {"", "claude", "Codex", "a b", "a_b", "abcdefghijklmnopqrstuvwxy"})
        EXPECT_EQ(validAgentName(bad), std::nullopt) << bad;
    // 24 characters, a to x, is the longest name accepted; one more letter is refused above.
    EXPECT_EQ(validAgentName("abcdefghijklmnopqrstuvwx"), "abcdefghijklmnopqrstuvwx");

    EXPECT_EQ(HookSessionModel::approvalInputKey(json::object()), "");
    // The same input must give the same key however its text orders the members, at both levels
    // here. nlohmann's default object type keeps its keys sorted, so the parsed values are already
    // equal.
    EXPECT_EQ(HookSessionModel::approvalInputKey(json::parse(R"({"b":1,"a":{"d":2,"c":3}})")),
              HookSessionModel::approvalInputKey(json::parse(R"({"a":{"c":3,"d":2},"b":1})")));
    // A lone 0xFF byte cannot occur in UTF-8. Such input yields an empty key instead of an
    // exception.
    EXPECT_EQ(HookSessionModel::approvalInputKey({{"s", "\xFF"}}), "") << "not UTF-8";
}

// Below the expanded mode the model asks for a change by notification; once expanded, it sets the
// view itself and posts nothing.
TEST(HookEvents, IslandRequestsFollowTheModeAndTheWaitingCards) {
    HookWorld w;
    auto& s = *w.state;
    s.mode = IslandMode::hidden;
    w.model->expandIfNeeded(IslandView::overview);
    s.mode = IslandMode::compact;
    w.model->expandIfNeeded(IslandView::overview);
    w.model->expandIfNeeded(IslandView::finished);
    // Three calls make two posts. The hidden island is asked to reveal itself, a request for the
    // overview does nothing when compact, and the finished page is passed along with the expand
    // request. Taking the posts here also empties the list for the last check.
    EXPECT_EQ(w.takePosted(), (std::vector<std::string>{"ledgeFinch.hookReveal", "ledgeFinch.hookExpand finished"}));

    s.mode = IslandMode::expanded;
    s.view = IslandView::overview;
    w.model->expandIfNeeded(IslandView::overview);
    EXPECT_EQ(s.view.get(), IslandView::overview);
    // A default value will do: it is the presence of an approval that blocks other pages, not its
    // content.
    s.pendingApproval = ApprovalInfo{};
    w.model->expandIfNeeded(IslandView::finished);
    EXPECT_EQ(s.view.get(), IslandView::overview) << "never over a waiting permission card";
    // Clearing it shows that the waiting card was the reason: the next request, for the error
    // page, goes through.
    s.pendingApproval = std::nullopt;
    w.model->expandIfNeeded(IslandView::error);
    EXPECT_EQ(s.view.get(), IslandView::error);
    w.model->expandIfNeeded(IslandView::approval);
    EXPECT_EQ(s.view.get(), IslandView::approval);
    EXPECT_TRUE(w.takePosted().empty());
}

// Each case raises two alerts in a row and changes something before the focus is given back. The
// focus returns only if it still rests where the last alert put it and no permission request is
// waiting.
TEST(HookEvents, AlertFocusIsGivenBackOnlyWhenNothingMovedIt) {
    struct Case {
        const char* what;
        // What happens between the alerts and the call that gives the focus back.
        std::function<void(HookWorld&)> between;
        std::string focusAfter;
    } cases[] = {
        {"restored", [](HookWorld&) {}, PillId::claude},
        {"the user moved the focus", [](HookWorld& w) { w.state->focusId = std::string(PillId::amp); }, PillId::amp},
        {"a permission request came in between", [](HookWorld& w) { w.state->pendingApproval = ApprovalInfo{}; },
         PillId::gemini},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HookWorld w;
        w.state->alertsFromAllPills = true;
        w.event("SessionStart", agent("amp", {}, "a"));
        w.event("SessionStart", agent("gemini", {}, "g"));
        // The first alert moves the focus from Claude to amp, the second from amp to gemini. The
        // untouched case ends on Claude, so the pill remembered is the one from before the first
        // alert, not amp.
        EXPECT_TRUE(w.model->showsAlert(PillId::amp, false));
        EXPECT_TRUE(w.model->showsAlert(PillId::gemini, false));
        EXPECT_EQ(w.state->focusId.get(), PillId::gemini);
        c.between(w);
        w.model->restoreAlertFocus();
        EXPECT_EQ(w.state->focusId.get(), c.focusAfter);
    }

    // A fresh world, so no focus remembered from the cases above plays a part.
    HookWorld w;
    w.state->alertsFromAllPills = true;
    w.state->mode = IslandMode::expanded;
    w.state->view = IslandView::prompt;
    // The setting allows alerts from other pills, but an open prompt page still refuses them. The
    // second argument says whether the pill is the focused one.
    EXPECT_FALSE(w.model->showsAlert(PillId::amp, false)) << "the chat page is not taken";
    EXPECT_TRUE(w.model->showsAlert(PillId::amp, true)) << "the focused pill always may";
    w.state->alertsFromAllPills = false;
    // Leaves the prompt page, so that the refusal below can come from the setting alone.
    w.state->view = IslandView::overview;
    EXPECT_FALSE(w.model->showsAlert(PillId::amp, false));
    // Neither the two refusals nor the alert granted to a focused pill has moved the focus.
    EXPECT_EQ(w.state->focusId.get(), PillId::claude);
}

TEST(HookEvents, StatusLinesUpdateThePlanUsageAtMostEveryThirtySecondsWhileUnchanged) {
    HookWorld w;
    // Taken from the virtual clock, which moves just when the test advances it, so the times below
    // can be compared exactly.
    const double now = w.shell.loop.clock().now();
    const json line = {{"vimbel_kind", "statusline"},
                       {"rate_limits", {{"five_hour", {{"used_percentage", 40}, {"resets_at", now + 3600}}}}}};
    // An empty set of limits must not create a usage record, or the pill would have figures to
    // show without any data.
    w.model->processStatusLine({{"rate_limits", json::object()}});
    EXPECT_FALSE(w.state->claudePlanUsage.get());
    w.model->processStatusLine(line);
    ASSERT_TRUE(w.state->claudePlanUsage.get());
    EXPECT_EQ(w.state->claudePlanUsage.get()->updatedAt, now);
    EXPECT_TRUE(w.shell.defaults->has("claudePlanUsage")) << "stored through the central state";
    // At 29 s the same figures are ignored and the old time stamp stays. One more second makes 30,
    // and the stamp moves to now + 30, so the limit itself already counts as elapsed.
    w.shell.loop.advance(29);
    w.model->processStatusLine(line);
    EXPECT_EQ(w.state->claudePlanUsage.get()->updatedAt, now);
    w.shell.loop.advance(1);
    w.model->processStatusLine(line);
    EXPECT_EQ(w.state->claudePlanUsage.get()->updatedAt, now + 30);
    // A copy with one different number. It arrives 1 s after the last update, far inside the 30 s,
    // and is taken at once, because the wait applies to unchanged figures.
    json changed = line;
    changed["rate_limits"]["five_hour"]["used_percentage"] = 41;
    w.shell.loop.advance(1);
    w.model->processStatusLine(changed);
    EXPECT_EQ(w.state->claudePlanUsage.get()->fiveHour->usedPct, 41);
}

// Sessions that come and go in turn, as agents in terminal tabs do (each its own project, a turn with a tool, then
// the session's end), keep no record of themselves once ended: a long day of them holds only the live ones.
TEST(HookSessionRecords, EndedSessionsLeaveNoRecord) {
    // One world for all 40 sessions, since records that pile up could not be seen in a fresh world
    // per session.
    HookWorld w;
    auto payload = [](int n, json extra = json::object()) {
        // Sends no term_program, so the bundle id has to identify the terminal. The number in both
        // the id and the folder gives each session a project of its own.
        json p = {{"session_id", "5e551on-" + std::to_string(n)},
                  {"cwd", "/home/dev/project-" + std::to_string(n % 7) + "-" + std::to_string(n)},
                  {"transcript_path", "/home/dev/.claude/projects/x/" + std::to_string(n) + ".jsonl"},
                  {"permission_mode", "default"},
                  {"bundle_id", "net.kovidgoyal.kitty"}};
        // Unlike claude(), this has no guard against null, so callers must pass a real object and
        // not {}.
        p.update(extra);
        return p;
    };
    // Serves both PreToolUse and PostToolUse, with the same tool_use_id, as for one call of the
    // tool.
    const json tool = {{"tool_name", "Bash"}, {"tool_input", {{"command", "make test"}}}, {"tool_use_id", "t1"}};
    for (int n = 0; n < 40; ++n) {
        w.event("SessionStart", payload(n, {{"source", "startup"}}));
        // The previous session ends after the new one has started, so two overlap for a moment and
        // the pill is handed over while in use. Session 0 has no predecessor.
        if (n > 0) w.event("SessionEnd", payload(n - 1, {{"reason", "exit"}}));
        w.event("UserPromptSubmit", payload(n, {{"prompt", "fix the parser"}}));
        w.event("PreToolUse", payload(n, tool));
        w.event("PostToolUse", payload(n, tool));
        w.event("Notification", payload(n, {{"message", "Claude needs your attention"}}));
        w.event("Stop", payload(n, {{"stop_hook_active", false}}));
        // A Stop ends the turn, not the session, so the current one must still have its record.
        // Any leftover from an ended session would make the count 2 or more.
        EXPECT_EQ(w.model->sessions().recordCount(), 1u) << "after session " << n;
    }
    // Session 39, the last of the loop, is the one still open. Its end must bring the count to 0.
    w.event("SessionEnd", payload(39, {{"reason", "exit"}}));
    EXPECT_EQ(w.model->sessions().recordCount(), 0u);
}
