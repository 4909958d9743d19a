// The real relay ("lf-hook" through /bin/sh, then python3) against the real hook server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "App/Hooks/HookServer.h"
#include "App/Hooks/HookTestSupport.h"
#include "App/Hooks/RelayScripts.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Paths.h"

using namespace lf;
using namespace lf::test;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Far below the relay's own waits (118 s, 125 s, or for ever on a blocked send), with room for a loaded machine.
constexpr double kNoLongWait = 30.0;

void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

class HookRelayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = Paths::appSupportDir();
        server = std::make_unique<HookServer>(folder / "lf.sock", &handler, loop);
        server->start();
        ASSERT_TRUE(server->waitUntilListening(3));
    }

    struct RelaySpec {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> env = {};
        fs::path cwd = {};
        std::vector<std::string> launcher = {"/bin/sh"};
    };

    // Starts "/bin/sh lf-hook ARGS" with the input on its standard input and a minimal environment plus `env`.
    std::unique_ptr<ChildProcess> launch(const RelaySpec& spec) {
        std::vector<std::string> argv = spec.launcher;
        argv.push_back((folder / "lf-hook").string());
        argv.insert(argv.end(), spec.args.begin(), spec.args.end());
        std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + Paths::home().string(), "LANG=C.UTF-8"};
        environment.insert(environment.end(), spec.env.begin(), spec.env.end());
        return std::make_unique<ChildProcess>(argv, environment, spec.input, spec.cwd);
    }

    // Runs the relays, a few at a time so that a loaded machine still starts each promptly, serving the main
    // loop meanwhile; their results in order.
    std::vector<ChildProcess::Result> runRelays(const std::vector<RelaySpec>& specs) {
        constexpr size_t kAtOnce = 4;
        std::vector<ChildProcess::Result> results(specs.size());
        std::vector<std::pair<size_t, std::unique_ptr<ChildProcess>>> running;
        size_t next = 0;
        while (next < specs.size() || !running.empty()) {
            while (next < specs.size() && running.size() < kAtOnce) {
                running.emplace_back(next, launch(specs[next]));
                ++next;
            }
            const bool someEnded = loop.runUntil(
                [&] {
                    for (auto& [index, child] : running)
                        if (child->outputEnded()) return true;
                    return false;
                },
                60);
            for (auto it = running.begin(); it != running.end();) {
                if (!someEnded || it->second->outputEnded()) {
                    results[it->first] = it->second->wait(someEnded ? 1 : 0);  // stuck ones are killed
                    it = running.erase(it);
                } else {
                    ++it;
                }
            }
        }
        return results;
    }
    ChildProcess::Result runRelay(const std::vector<std::string>& args, const std::string& input) {
        return runRelays({RelaySpec{args, input}}).at(0);
    }

    const json* eventOfSession(const std::string& session) {
        for (auto& [name, payload] : handler.events)
            if (payload.value("session_id", "") == session) return &payload;
        return nullptr;
    }

    ManualMainLoop loop;
    RecordingHandler handler;
    fs::path folder;
    std::unique_ptr<HookServer> server;
};

}  // namespace

TEST_F(HookRelayTest, ScriptsAreRewrittenAtEveryStartWithTheirModes) {
    EXPECT_EQ(readFile(folder / "lf-hook"), RelayScripts::lfHookShellWrapper);
    EXPECT_EQ(readFile(folder / "lf-hook.py"), RelayScripts::lfHookPythonGitHub);
    EXPECT_EQ(RelayScripts::lfHookShellWrapper.substr(0, 10), "#!/bin/sh\n");
    EXPECT_EQ(RelayScripts::lfHookPythonGitHub.substr(0, 23), "#!/usr/bin/env python3\n");
    writeFile(folder / "lf-hook", "stale");
    ::chmod((folder / "lf-hook").c_str(), 0600);
    HookServer::installHookScript(folder);
    EXPECT_EQ(readFile(folder / "lf-hook"), RelayScripts::lfHookShellWrapper);
    struct stat sb {};
    ::stat((folder / "lf-hook").c_str(), &sb);
    EXPECT_EQ(sb.st_mode & 0777, 0755u);
    for (auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".lf-hook"), std::string::npos) << "no temporary left";
}

TEST_F(HookRelayTest, OrdinaryEventsAreNormalisedSentAndAnsweredInEachAgentsFormat) {
    const fs::path workFolder = Paths::home() / "work";
    fs::create_directories(workFolder);
    struct Case {
        const char* session;
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> env;
        std::string out;
    } cases[] = {
        {"claude",
         {},
         R"({"hook_event_name":"SessionStart","session_id":"claude","cwd":"/w/proj"})",
         {"TERM_PROGRAM=Apple_Terminal"},
         ""},
        {"g1",
         {"--agent", "gemini"},
         R"({"hook_event_name":"BeforeTool","toolName":"run_shell","toolArgs":{"command":"ls"},"workdir":"/proj","conversationId":"g1","note":"Ünïcode\nline"})",
         {},
         "{}\n"},
        {"ag",
         {"--agent", "antigravity", "PreToolUse"},
         R"({"session_id":"ag","tool_name":"x"})",
         {},
         "{\"decision\":\"ask\"}\n"},
        {"ag2", {"--agent", "antigravity"}, R"({"hook_event_name":"SessionStart","session_id":"ag2"})", {}, "{}\n"},
        {"cp",
         {"--agent", "copilot", "postToolUse", "ignored"},
         R"({"sessionId":"cp","toolCall":{"name":"bash","args":{"CommandLine":"ls -l","Path":"/tmp"}}})",
         {},
         "{}\n"},
        {"mu", {"muse", "--agent", "muse"}, R"({"session_id":"mu"})", {}, "{}\n"},
        {"cx", {"--agent", "codex"}, R"({"hook_event_name":"Stop","session_id":"cx"})", {}, ""},
        {"kept",
         {"--agent", "amp"},
         R"({"hook_event_name":"stop","session_id":"kept","vimbel_agent":"opencode"})",
         {},
         ""},
        {"desk",
         {},
         R"({"hook_event_name":"Stop","session_id":"desk"})",
         {"CLAUDE_CODE_ENTRYPOINT=claude-desktop"},
         ""},
        {"roots",
         {},
         R"({"hook_event_name":"Stop","session_id":"roots","cwd":"","workspace_roots":["/r1","/r2"]})",
         {},
         ""},
        {"here", {}, R"({"hook_event_name":"Stop","session_id":"here"})", {}, ""},
        {"envsession", {"--agent", "gemini", "AfterAgent"}, R"({"x":1})", {"GEMINI_SESSION_ID=envsession"}, "{}\n"},
    };
    std::vector<RelaySpec> relays;
    for (auto& c : cases) relays.push_back(RelaySpec{c.args, c.input, c.env, workFolder});
    auto results = runRelays(relays);
    ASSERT_TRUE(loop.runUntil([&] { return handler.events.size() == std::size(cases); }));
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(cases[i].session);
        EXPECT_EQ(results[i].out, cases[i].out);
        EXPECT_EQ(results[i].exitStatus, 0);
        ASSERT_NE(eventOfSession(cases[i].session), nullptr);
    }

    const json& claude = *eventOfSession("claude");
    EXPECT_EQ(claude["hook_event_name"], "SessionStart");
    EXPECT_FALSE(claude.contains("vimbel_agent"));
    EXPECT_EQ(claude["term_program"], "Apple_Terminal");
    EXPECT_EQ(claude["iterm_session_id"], "");
    EXPECT_EQ(claude["term_session_id"], "");
    EXPECT_TRUE(claude["bundle_id"].is_string());
    EXPECT_EQ(claude["cwd"], "/w/proj");

    const json& gemini = *eventOfSession("g1");
    EXPECT_EQ(gemini["hook_event_name"], "PreToolUse");
    EXPECT_EQ(gemini["vimbel_agent"], "gemini");
    EXPECT_EQ(gemini["tool_name"], "run_shell");
    EXPECT_EQ(gemini["tool_input"], json::parse(R"({"command":"ls"})"));
    EXPECT_EQ(gemini["cwd"], "/proj");
    EXPECT_EQ(gemini["note"], "Ünïcode\nline");

    EXPECT_EQ((*eventOfSession("ag"))["hook_event_name"], "PreToolUse");
    const json& copilot = *eventOfSession("cp");
    EXPECT_EQ(copilot["hook_event_name"], "PostToolUse");
    EXPECT_EQ(copilot["tool_name"], "bash");
    EXPECT_EQ(copilot["tool_input"],
              json::parse(R"({"CommandLine":"ls -l","command":"ls -l","Path":"/tmp","path":"/tmp"})"));
    EXPECT_EQ((*eventOfSession("mu"))["hook_event_name"], "muse") << "an unknown name passes unchanged";
    EXPECT_EQ((*eventOfSession("cx"))["vimbel_agent"], "codex");
    EXPECT_EQ((*eventOfSession("kept"))["vimbel_agent"], "opencode");
    EXPECT_EQ((*eventOfSession("kept"))["hook_event_name"], "Stop");
    EXPECT_EQ((*eventOfSession("desk"))["vimbel_agent"], "claude-desktop");
    EXPECT_EQ((*eventOfSession("roots"))["cwd"], "/r1");
    EXPECT_EQ((*eventOfSession("here"))["cwd"], workFolder.string());
    EXPECT_EQ((*eventOfSession("envsession"))["hook_event_name"], "Stop");
}

TEST_F(HookRelayTest, SessionNamesComeFromTheTranscript) {
    const fs::path small = Paths::home() / "small.jsonl";
    writeFile(small,
              "not json\n{\"type\":\"x\",\"cwd\":\"\"}\n{\"cwd\":\"/started/here\"}\n{\"cwd\":\"/later\"}\n"
              "{\"type\":\"custom-title\",\"customTitle\":\"Old title\"}\n"
              "{\"type\":\"custom-title\",\"customTitle\":\"My session\"}\n{\"type\":\"message\"}\n");
    const fs::path emptied = Paths::home() / "emptied.jsonl";
    writeFile(emptied,
              "{\"cwd\":\"/a\"}\n{\"type\":\"custom-title\",\"customTitle\":\"Named\"}\n"
              "{\"type\":\"custom-title\",\"customTitle\":\"\"}\n");
    // A long transcript: the title sits within the last 64 KiB, an older one before it.
    const fs::path large = Paths::home() / "large.jsonl";
    std::string text = "{\"cwd\":\"/big\"}\n{\"type\":\"custom-title\",\"customTitle\":\"Too early\"}\n";
    for (int i = 0; i < 2000; ++i) text += "{\"type\":\"message\",\"text\":\"" + std::string(60, 'a') + "\"}\n";
    text += "{\"type\":\"custom-title\",\"customTitle\":\"Late title\"}\n";
    for (int i = 0; i < 100; ++i) text += "{\"type\":\"message\"}\n";
    writeFile(large, text);

    std::vector<RelaySpec> relays;
    for (auto& [session, path] : std::vector<std::pair<std::string, fs::path>>{
             {"small", small}, {"emptied", emptied}, {"large", large}, {"missing", Paths::home() / "none.jsonl"}}) {
        json hook = {{"hook_event_name", "SessionStart"}, {"session_id", session}, {"transcript_path", path}};
        relays.push_back(RelaySpec{{}, hook.dump()});
    }
    runRelays(relays);
    ASSERT_TRUE(loop.runUntil([&] { return handler.events.size() == 4; }));
    EXPECT_EQ((*eventOfSession("small"))["session_root"], "/started/here");
    EXPECT_EQ((*eventOfSession("small"))["session_title"], "My session");
    EXPECT_EQ((*eventOfSession("emptied"))["session_root"], "/a");
    EXPECT_FALSE(eventOfSession("emptied")->contains("session_title"));
    EXPECT_EQ((*eventOfSession("large"))["session_root"], "/big");
    EXPECT_EQ((*eventOfSession("large"))["session_title"], "Late title");
    EXPECT_FALSE(eventOfSession("missing")->contains("session_root"));
}

TEST_F(HookRelayTest, PermissionDecisionsComeBackInEachAgentsFormat) {
    const json suggestions = json::parse(R"([{"type":"addRules","rules":[{"toolName":"Bash"}],"behavior":"allow"}])");
    const json plan = {{"plan", "# Étape 1"}};
    auto H = [](json decision) {
        return json{{"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", decision}}}};
    };
    const json denied = H({{"behavior", "deny"}, {"message", "Denied from Yarvo"}});
    const json changePlan =
        H({{"behavior", "deny"},
           {"interrupt", true},
           {"message", "The user wants to change the plan and will type the changes in the terminal."}});
    auto setMode = [](const char* mode) {
        return json::array({{{"type", "setMode"}, {"mode", mode}, {"destination", "session"}}});
    };
    struct Case {
        std::string agent;  // "" for Claude Code
        std::string tool;
        std::string word;
        std::string expected;  // JSON, an exact line, or "" for no output
        bool exact = false;
    };
    const Case cases[] = {
        {"", "Bash", "allow", H({{"behavior", "allow"}}).dump()},
        {"", "Bash", "always", H({{"behavior", "allow"}, {"updatedPermissions", suggestions}}).dump()},
        {"", "Bash", "deny", denied.dump()},
        {"", "Bash", "ask", "", true},
        {"", "ExitPlanMode", "allow", H({{"behavior", "allow"}, {"updatedInput", plan}}).dump()},
        {"", "ExitPlanMode", "plan_auto",
         H({{"behavior", "allow"}, {"updatedInput", plan}, {"updatedPermissions", setMode("auto")}}).dump()},
        {"", "ExitPlanMode", "plan_default",
         H({{"behavior", "allow"}, {"updatedInput", plan}, {"updatedPermissions", setMode("default")}}).dump()},
        {"", "ExitPlanMode", "plan_change", changePlan.dump()},
        {"codex", "Bash", "always", H({{"behavior", "allow"}}).dump()},
        {"codex", "Bash", "deny", denied.dump()},
        {"codex", "ExitPlanMode", "plan_auto",
         H({{"behavior", "allow"}, {"updatedInput", plan}, {"updatedPermissions", setMode("auto")}}).dump()},
        {"opencode", "Bash", "always", H({{"behavior", "allow"}, {"updatedPermissions", suggestions}}).dump()},
        {"copilot", "bash", "allow", R"({"permissionDecision": "allow"})"},
        {"copilot", "bash", "always", R"({"permissionDecision": "allow"})"},
        {"copilot", "bash", "deny", R"({"permissionDecision": "deny"})"},
        {"copilot", "bash", "ask", "{\"permissionDecision\":\"ask\"}\n", true},
        {"copilot", "bash", "plan_change", changePlan.dump()},
        {"muse", "Bash", "always", R"({"permissionDecision": "allow"})"},
        {"hermes", "terminal", "allow", R"({"choice": "once"})"},
        {"hermes", "terminal", "always", R"({"choice": "always"})"},
        {"hermes", "terminal", "deny", R"({"choice": "deny"})"},
        {"hermes", "terminal", "plan_change", "", true},
    };
    std::map<std::string, std::string> wordOfSession;
    handler.onPermission = [&](RecordingHandler::Held& held) {
        const std::string session = held.payload.value("session_id", "");
        held.connection->send(std::string(HookServer::decisionLine(wordOfSession.at(session))));
    };
    std::vector<RelaySpec> relays;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string session = "s" + std::to_string(i);
        wordOfSession[session] = c.word;
        json hook = {{"session_id", session}, {"tool_name", c.tool}, {"permission_suggestions", suggestions}};
        hook["tool_input"] = c.tool == "ExitPlanMode" ? plan : json{{"command", "rm -rf build"}};
        std::vector<std::string> args;
        if (c.agent == "copilot") {
            args = {"--agent", "copilot", "permissionRequest"};  // Copilot's JSON names no event
        } else {
            hook["hook_event_name"] = "PermissionRequest";
            if (!c.agent.empty()) args = {"--agent", c.agent};
        }
        relays.push_back(RelaySpec{args, hook.dump()});
    }
    auto results = runRelays(relays);
    EXPECT_EQ(handler.permissions.size(), std::size(cases));
    for (size_t i = 0; i < results.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE((c.agent.empty() ? "claude" : c.agent) + " " + c.tool + " " + c.word);
        EXPECT_EQ(results[i].exitStatus, 0);
        const std::string& out = results[i].out;
        if (c.exact) {
            EXPECT_EQ(out, c.expected);
            continue;
        }
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
        EXPECT_EQ(json::parse(out), json::parse(c.expected)) << out;
        for (unsigned char ch : out) EXPECT_LT(ch, 0x80) << "non-ASCII is escaped: " << out;
    }
}

TEST_F(HookRelayTest, QuestionsAreAnsweredOrLeftToTheTerminal) {
    const json questions = json::parse(R"([{"question":"Which?","header":"Pick",
        "options":[{"label":"One"},{"label":"Two / Three"}]}])");
    json answered = {{"tool_name", "AskUserQuestion"},
                     {"session_id", "answered"},
                     {"cwd", "/q"},
                     {"tool_input", {{"questions", questions}}}};
    json toTerminal = answered;
    toTerminal["session_id"] = "terminal";
    json otherTool = answered;
    otherTool["tool_name"] = "Bash";
    json unparseable = answered;
    unparseable["session_id"] = "unparseable";
    unparseable["tool_input"] = {{"questions", json::array()}};

    handler.onQuestion = [](RecordingHandler::Held& held) {
        if (held.payload["session_id"] == "answered")
            held.connection->send(*HookServer::answerLine({{"Which?", "Two / Three"}}));
        else
            held.connection->send(std::string(HookServer::askLine));
    };
    std::vector<RelaySpec> relays;
    for (const json& hook : {answered, toTerminal, otherTool, unparseable})
        relays.push_back(RelaySpec{{"--ask"}, hook.dump()});
    auto results = runRelays(relays);

    ASSERT_EQ(handler.questions.size(), 2u);
    const json& sent = handler.questions[0].payload["session_id"] == "answered" ? handler.questions[0].payload
                                                                                : handler.questions[1].payload;
    EXPECT_EQ(sent["vimbel_kind"], "ask_user_question");
    EXPECT_EQ(sent["cwd"], "/q");
    EXPECT_TRUE(sent.contains("term_program"));
    EXPECT_FALSE(sent.contains("vimbel_agent"));

    const json expected = {{"hookSpecificOutput",
                            {{"hookEventName", "PreToolUse"},
                             {"permissionDecision", "allow"},
                             {"updatedInput", {{"questions", questions}, {"answers", {{"Which?", "Two / Three"}}}}}}}};
    ASSERT_FALSE(results[0].out.empty());
    EXPECT_EQ(json::parse(results[0].out), expected);
    EXPECT_EQ(results[1].out, "");
    EXPECT_EQ(results[2].out, "") << "another tool sends nothing";
    EXPECT_EQ(results[3].out, "") << "the server answered ask at once";
    EXPECT_EQ(handler.events.size(), 0u);
}

TEST_F(HookRelayTest, StatusLineSendsThePlanWindowsAndRunsThePreviousCommand) {
    const std::string input =
        R"({"session_id":"st","model":{"id":"m"},"rate_limits":{"five_hour":{"used_percentage":12}}})";
    auto plain = runRelay({"--statusline"}, input);
    EXPECT_EQ(plain.out, "");
    writeFile(folder / "statusline-previous.json", R"({"type":"command","command":"cat; printf ' and more\\n\\n'"})");
    auto withPrevious = runRelay({"--statusline"}, input);
    EXPECT_EQ(withPrevious.out, input + " and more\n");
    auto invalid = runRelay({"--statusline"}, "not json");
    EXPECT_EQ(invalid.out, "not json and more\n");
    auto notAnObject = runRelay({"--statusline"}, "[1]");
    EXPECT_EQ(notAnObject.out, "");

    ASSERT_TRUE(loop.runUntil([&] { return handler.statusLines.size() == 3; }));
    loop.runUntil([] { return false; }, 0.1);
    ASSERT_EQ(handler.statusLines.size(), 3u) << "nothing is sent for JSON that is not an object";
    const json fromInput = json::parse(R"({"vimbel_kind":"statusline","session_id":"st",
        "rate_limits":{"five_hour":{"used_percentage":12}}})");
    const json fromNothing = json::parse(R"({"vimbel_kind":"statusline","session_id":"","rate_limits":{}})");
    EXPECT_EQ(std::count(handler.statusLines.begin(), handler.statusLines.end(), fromInput), 2);
    EXPECT_EQ(std::count(handler.statusLines.begin(), handler.statusLines.end(), fromNothing), 1);
    EXPECT_EQ(handler.events.size(), 0u);
}

TEST_F(HookRelayTest, ReportsTheHostTerminalsLinuxApplicationId) {
    struct Case {
        std::vector<std::string> env;
        std::string id;
    } cases[] = {
        {{"GNOME_TERMINAL_SERVICE=:1.99"}, "org.gnome.Terminal"},
        {{"KONSOLE_VERSION=230804"}, "org.kde.konsole"},
        {{"KITTY_WINDOW_ID=1"}, "kitty"},
        {{"ALACRITTY_WINDOW_ID=94"}, "Alacritty"},
        {{"TILIX_ID=abc"}, "com.gexperts.Tilix"},
        {{"TERMINATOR_UUID=urn:uuid:1"}, "terminator"},
        {{"TERM=foot"}, "foot"},
        {{"XTERM_VERSION=XTerm(379)"}, "xterm"},
        {{"WEZTERM_EXECUTABLE=/usr/bin/wezterm-gui"}, "org.wezfurlong.wezterm"},
        {{"TERM_PROGRAM=vscode"}, "code"},
        {{"TERM_PROGRAM=vscode", "KITTY_WINDOW_ID=1"}, "code"},
        {{"TERM=xterm-256color", "TILIX_ID=x", "GNOME_TERMINAL_SERVICE=:1.2"}, "com.gexperts.Tilix"},
    };
    std::vector<RelaySpec> relays;
    for (size_t i = 0; i < std::size(cases); ++i) {
        json hook = {{"hook_event_name", "Stop"}, {"session_id", "h" + std::to_string(i)}};
        relays.push_back(RelaySpec{{}, hook.dump(), cases[i].env});
    }
    // No variable: the ancestor processes tell, here a shell renamed after a terminal.
    const fs::path fakeKonsole = Paths::home() / "bin" / "konsole";
    fs::create_directories(fakeKonsole.parent_path());
    fs::copy_file("/bin/sh", fakeKonsole);
    fs::permissions(fakeKonsole, fs::perms::owner_all);
    json viaProcess = {{"hook_event_name", "Stop"}, {"session_id", "process"}};
    relays.push_back(
        RelaySpec{{}, viaProcess.dump(), {}, {}, {fakeKonsole.string(), "-c", "/bin/sh \"$0\" \"$@\"; true"}});
    // A hook object that names its own bundle keeps it.
    json own = {{"hook_event_name", "Stop"}, {"session_id", "own"}, {"bundle_id", "com.example.Own"}};
    relays.push_back(RelaySpec{{}, own.dump(), {"KITTY_WINDOW_ID=1"}});
    runRelays(relays);

    ASSERT_TRUE(loop.runUntil([&] { return handler.events.size() == std::size(cases) + 2; }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const json* event = eventOfSession("h" + std::to_string(i));
        ASSERT_NE(event, nullptr);
        EXPECT_EQ((*event)["bundle_id"], cases[i].id) << cases[i].env[0];
    }
    EXPECT_EQ((*eventOfSession("process"))["bundle_id"], "org.kde.konsole");
    EXPECT_EQ((*eventOfSession("own"))["bundle_id"], "com.example.Own");
    EXPECT_EQ((*eventOfSession("h9"))["term_program"], "vscode");
}

TEST_F(HookRelayTest, WithoutTheAppEventsAreDroppedAndRequestsFallBackAtOnce) {
    server.reset();  // the socket file stays behind and refuses connections
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string out;
    } cases[] = {
        {{}, R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})", ""},
        {{"--agent", "copilot", "permissionRequest"}, R"({"toolName":"bash"})", "{\"permissionDecision\":\"ask\"}\n"},
        {{"--agent", "codex"}, R"({"hook_event_name":"PermissionRequest"})", ""},
        {{"--agent", "gemini", "BeforeAgent"}, R"({"prompt":"hi"})", "{}\n"},
        {{"--ask"}, R"({"tool_name":"AskUserQuestion","tool_input":{"questions":[]}})", ""},
        {{"--agent", "copilot"}, "", "{}\n"},
        {{"--agent", "copilot", "PermissionRequest"}, "", "{\"permissionDecision\":\"ask\"}\n"},
        {{"--agent", "copilot", "userPromptSubmitted"}, "not json", "{}\n"},
        {{}, "", ""},
    };
    for (bool socketFileRemoved : {false, true}) {
        if (socketFileRemoved) fs::remove(folder / "lf.sock");
        // Without the socket file, the two permission requests are enough to show the same fall-back.
        const size_t count = socketFileRemoved ? 2 : std::size(cases);
        std::vector<RelaySpec> relays;
        for (size_t i = 0; i < count; ++i) relays.push_back(RelaySpec{cases[i].args, cases[i].input});
        auto results = runRelays(relays);
        for (size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(std::to_string(i) + (socketFileRemoved ? " without socket file" : " refused"));
            EXPECT_EQ(results[i].out, cases[i].out);
            EXPECT_EQ(results[i].exitStatus, 0);
            EXPECT_LT(results[i].seconds, kNoLongWait) << "no wait for an app that is not there";
        }
    }
}

TEST_F(HookRelayTest, EventsNeverWaitLongerThanTheirSendLimitForAStuckApp) {
    // An app that accepts nothing and reads nothing: the relay's send blocks once the socket buffer is full.
    const fs::path stuckFolder = Paths::home() / "stuck";
    HookServer::installHookScript(stuckFolder);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (stuckFolder / "lf.sock").string();
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    json hook = {{"hook_event_name", "PostToolUse"}, {"pad", std::string(4 << 20, 'p')}};
    std::vector<std::string> argv = {"/bin/sh", (stuckFolder / "lf-hook").string(), "--agent", "gemini"};
    ChildProcess relay(argv, {"PATH=/usr/bin:/bin", "HOME=" + Paths::home().string()}, hook.dump());
    auto result = relay.wait(60);
    ::close(listener);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.out, "{}\n");
    EXPECT_GE(result.seconds, 0.3);
    EXPECT_LT(result.seconds, kNoLongWait);
}

TEST_F(HookRelayTest, ARelayThatIsStoppedWhileWaitingIsReportedAsHangUp) {
    int hangUps = 0;
    handler.onPermission = [&](RecordingHandler::Held& held) { held.connection->watch([&] { ++hangUps; }); };
    auto relay = launch({{}, R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})"});
    ASSERT_TRUE(loop.runUntil([&] { return handler.permissions.size() == 1; }));
    loop.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(hangUps, 0) << "a waiting relay is no hang-up";
    relay->killGroup(SIGTERM);
    ASSERT_TRUE(loop.runUntil([&] { return hangUps == 1; }));
    EXPECT_TRUE(handler.permissions[0].connection->hasEnded());
    EXPECT_FALSE(handler.permissions[0].connection->send(std::string(HookServer::allowLine)));
    relay->wait(2);
}
