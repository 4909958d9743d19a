// The real relay ("lf-hook" through /bin/sh, then python3) against the real hook server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "App/Hooks/ClaudeHost.h"
#include "App/Hooks/HookServer.h"
#include "App/Hooks/HookTestSupport.h"
#include "App/Hooks/RelayScripts.h"
#include "App/Hooks/TerminalTarget.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Host/LinuxApps.h"
#include "Platform/Host/X11Workspace.h"
#include "support/AgentFixtures.h"

using namespace lf;
using namespace lf::test;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with the expected text
// fails instead of throwing.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Far below the relay's own waits (118 s, 125 s, or for ever on a blocked send), with room for a loaded machine.
constexpr double kNoLongWait = 30.0;

// Replaces what the file held. The stream is a temporary and closes at the end of the statement,
// so the text is written out before the next line can start a relay that reads it. The parent
// folder has to exist already.
void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Gives each test its own running server on lf.sock in the app's folder, a handler that records
// what arrives, and a main loop that moves only when the test runs it. A test therefore sets the
// handler's callbacks first, starts relays through runRelays or launch, and keeps the loop running
// until the expected count has arrived. A relay that waits for a decision would otherwise stay
// waiting.
class HookRelayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = Paths::appSupportDir();
        server = std::make_unique<HookServer>(folder / "lf.sock", &handler, loop);
        // Starting the server also writes the two relay scripts into the folder, which is what
        // launch then runs.
        server->start();
        // A relay started before the socket listens would drop its event, so no test body runs
        // until it does. A failed ASSERT in SetUp makes gtest skip the body.
        ASSERT_TRUE(server->waitUntilListening(30));
    }

    // The command line is the launcher, then the path of lf-hook, then args. A test that must
    // control the relay's ancestors changes the launcher alone.
    struct RelaySpec {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> env = {};
        fs::path cwd = {};
        std::vector<std::string> launcher = {"/bin/sh"};
    };

    // Starts "/bin/sh lf-hook ARGS" with the input on its standard input and a minimal environment plus `env`.
    std::unique_ptr<ChildProcess> launch(const RelaySpec& spec) {
        // The order matters for launchers of the form "/bin/sh -c TEXT": the shell takes the first
        // word after the text as $0 and the rest as "$@", so the script's path becomes $0 and the
        // relay's arguments follow it.
        std::vector<std::string> argv = spec.launcher;
        argv.push_back((folder / "lf-hook").string());
        argv.insert(argv.end(), spec.args.begin(), spec.args.end());
        // The environment is built from nothing, not copied from the test's own: the variables of
        // the terminal the tests are run in would otherwise tell the relay a host and change the
        // results.
        std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + Paths::home().string(), "LANG=C.UTF-8"};
        environment.insert(environment.end(), spec.env.begin(), spec.env.end());
        return std::make_unique<ChildProcess>(argv, environment, spec.input, spec.cwd);
    }

    // Runs the relays, a few at a time so that a loaded machine still starts each promptly, serving the main
    // loop meanwhile; their results in order.
    std::vector<ChildProcess::Result> runRelays(const std::vector<RelaySpec>& specs, size_t atOnce = 4) {
        // Sized up front because relays end in any order: each result is stored at its spec's
        // index, which travels with the child in the running list.
        std::vector<ChildProcess::Result> results(specs.size());
        std::vector<std::pair<size_t, std::unique_ptr<ChildProcess>>> running;
        size_t next = 0;
        while (next < specs.size() || !running.empty()) {
            // Tops the running list up to atOnce. With six specs and a limit of four, the fifth
            // starts when one of the first four has been collected.
            while (next < specs.size() && running.size() < atOnce) {
                running.emplace_back(next, launch(specs[next]));
                ++next;
            }
            // Returns as soon as one child has closed its output, or gives up after 60 s in which
            // none did. The loop serves the handler meanwhile, which relays that wait for an
            // answer depend on.
            const bool someEnded = loop.runUntil(
                [&] {
                    for (auto& [index, child] : running)
                        if (child->outputEnded()) return true;
                    return false;
                },
                60);
            for (auto it = running.begin(); it != running.end();) {
                // After a timeout the whole running list is collected as stuck, and the outer loop
                // goes on with the specs not yet started. Otherwise only children whose output has
                // ended are taken, and they get one more second to exit.
                if (!someEnded || it->second->outputEnded()) {
                    results[it->first] = it->second->wait(someEnded ? 1 : 0);  // stuck ones are killed
                    // erase returns the element after the removed one, so the iterator must not be
                    // advanced in this branch.
                    it = running.erase(it);
                } else {
                    ++it;
                }
            }
        }
        return results;
    }
    // Runs the relays one after another, each once the app has taken what the one before sent. A line of a megabyte
    // holds the server thread in its JSON parser for a while (about 150 ms in this unoptimised test build, over a
    // second on a loaded machine), and an ordinary event's relay gives up a send that finds no room for 0.3 s: a
    // second long line sent meanwhile was lost that way.
    std::vector<ChildProcess::Result> runRelaysEachAfterTheLastArrived(const std::vector<RelaySpec>& specs) {
        std::vector<ChildProcess::Result> results;
        for (const RelaySpec& spec : specs) {
            // Taken before the launch, because the line may already arrive while runRelays is
            // still serving the loop. The wait's result is not checked: a lost event costs the
            // full time limit and then fails the test's own counts.
            const size_t before = handler.total();
            results.push_back(runRelays({spec}).at(0));
            loop.runUntil([&] { return handler.total() > before; }, kNoLongWait);
        }
        return results;
    }
    // The relay with no parent left: no program among its ancestors, so only its variables can tell the host.
    static RelaySpec orphaned(RelaySpec spec) {
        // A non-interactive shell gives a background command /dev/null as its input, so the real
        // input is kept as descriptor 3 and handed back to the relay, which then closes the spare
        // copy. "exit 0" ends the parent and leaves the relay orphaned. The exit status seen by
        // the test is the launcher's, not the relay's.
        spec.launcher = {"/bin/sh", "-c", "exec 3<&0; /bin/sh \"$0\" \"$@\" <&3 3<&- & exit 0"};
        return spec;
    }
    // A launcher that runs the relay as the child of a process with this name (a copy of the shell).
    std::vector<std::string> inProcessNamed(const std::string& name) {
        // Linux names a process after the file it executes, so a copy of the shell under another
        // file name is enough to play that program. The kernel keeps 15 characters of the name,
        // which is how gnome-terminal-server comes to appear as "gnome-terminal-". A copy made
        // earlier in the same home folder is used again.
        const fs::path program = Paths::home() / "programs" / name / name;
        if (!fs::exists(program)) {
            fs::create_directories(program.parent_path());
            fs::copy_file("/bin/sh", program);
            fs::permissions(program, fs::perms::owner_all);
        }
        // The trailing "true" matters: a shell may replace itself with the last command of its -c
        // text, and the process with the wanted name would then be gone from the relay's
        // ancestors. It also means the exit status is that of "true".
        return {program.string(), "-c", "/bin/sh \"$0\" \"$@\"; true"};
    }

    // Returns once the relay has ended, which can be before the app has handled what it sent.
    // Callers that look at the handler's events still have to run the loop until they arrive.
    ChildProcess::Result runRelay(const std::vector<std::string>& args, const std::string& input) {
        return runRelays({RelaySpec{args, input}}).at(0);
    }

    // Relays run side by side, so events arrive in no fixed order and are matched by the session
    // id the test gave them. Returns the first match, or null if none arrived. The pointer leads
    // into the handler's own list, so take it after the awaited events are in.
    const json* eventOfSession(const std::string& session) {
        for (auto& [name, payload] : handler.events)
            if (payload.value("session_id", "") == session) return &payload;
        return nullptr;
    }

    // Members are destroyed in reverse order: the server goes first, while the loop and the
    // handler it was given still exist. Keep it declared last.
    ManualMainLoop loop;
    RecordingHandler handler;
    fs::path folder;
    std::unique_ptr<HookServer> server;
};

}  // namespace

TEST_F(HookRelayTest, ScriptsAreRewrittenAtEveryStartWithTheirModes) {
    // Nothing in this test has installed the scripts yet, so these two checks cover what the
    // server's start in SetUp wrote.
    EXPECT_EQ(readFile(folder / "lf-hook"), HookServer::hookWrapperText(folder));
    EXPECT_EQ(readFile(folder / "lf-hook.py"), RelayScripts::lfHookPythonGitHub);
    // The first line must be the interpreter line and nothing before it: 9 characters and a
    // newline here, 22 and a newline for the Python script.
    EXPECT_EQ(RelayScripts::lfHookShellWrapper.substr(0, 10), "#!/bin/sh\n");
    EXPECT_EQ(RelayScripts::lfHookPythonGitHub.substr(0, 23), "#!/usr/bin/env python3\n");
    // Both the text and the mode are spoiled, so the reinstall has to restore both and cannot pass
    // by leaving an existing file alone.
    writeFile(folder / "lf-hook", "stale");
    ::chmod((folder / "lf-hook").c_str(), 0600);
    // A compiled relay of an earlier app is checked only against the script's time and size: it must go.
    fs::create_directories(folder / "__pycache__");
    writeFile(folder / "__pycache__" / "lf-hook.cpython-311.pyc", "stale");
    HookServer::installHookScript(folder);
    EXPECT_FALSE(fs::exists(folder / "__pycache__" / "lf-hook.cpython-311.pyc"));
    EXPECT_EQ(readFile(folder / "lf-hook"), HookServer::hookWrapperText(folder));
    struct stat sb {};
    ::stat((folder / "lf-hook").c_str(), &sb);
    // The mask drops the file type bits, leaving the permissions: the owner may write, and
    // everybody may read and run.
    EXPECT_EQ(sb.st_mode & 0777, 0755u);
    for (auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".lf-hook"), std::string::npos) << "no temporary left";
}

TEST_F(HookRelayTest, TheWrapperFindsItsRelayByTheFolderItWasWrittenInto) {
    // App folders whose names the shell would otherwise split, expand or unquote, and a link to the wrapper from a
    // folder without the relay (an agent started through a link still runs the real relay).
    const fs::path linkFolder = Paths::home() / "bin";
    fs::create_directories(linkFolder);
    fs::create_symlink(folder / "lf-hook", linkFolder / "lf-hook");
    // The folder the server writes into and the path that is run are kept apart because they
    // differ for the link: the wrapper has to find its relay beside the original, not beside the
    // link.
    struct Case {
        const char* what;
        fs::path appFolder;
        fs::path run;
    };
    std::vector<Case> cases = {{"a link elsewhere", folder, linkFolder / "lf-hook"}};
    // Each name defeats a different kind of quoting: a space splits words, an apostrophe ends
    // single quotes, the dollar sign, backquotes, double quotes and backslash act inside double
    // quotes, and a newline breaks a line of the script in two.
    for (const char* name : {"two words", "it's", "$HOME `false` \"q\" \\", "new\nline"})
        cases.push_back({name, Paths::home() / name, Paths::home() / name / "lf-hook"});

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::unique_ptr<HookServer> own;
        // The link case uses the fixture's server. The others start their own in the odd folder,
        // with the same handler, so that eventOfSession finds their events too. That server lives
        // until the end of the iteration, after the relay has ended.
        if (cases[i].appFolder != folder) {
            own = std::make_unique<HookServer>(cases[i].appFolder / "lf.sock", &handler, loop);
            own->start();
            ASSERT_TRUE(own->waitUntilListening(30));
        }
        // The wrapper's template carries this placeholder for the folder; one left over would mean
        // the folder was not written in.
        EXPECT_EQ(readFile(cases[i].appFolder / "lf-hook").find("@LF_HOOK_FOLDER@"), std::string::npos);
        const std::string session = "odd-" + std::to_string(i);
        ChildProcess relay({"/bin/sh", cases[i].run.string()},
                           {"PATH=/usr/bin:/bin", "HOME=" + Paths::home().string(), "LANG=C.UTF-8"},
                           json{{"hook_event_name", "Stop"}, {"session_id", session}}.dump());
        // The loop runs first so that the event can arrive. Its result is not checked here because
        // the last expectation of the iteration reports a missing event with a clearer message.
        loop.runUntil([&] { return eventOfSession(session) != nullptr; }, kNoLongWait);
        const auto result = relay.wait(kNoLongWait);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(eventOfSession(session), nullptr) << "the relay did not run";
    }
}

TEST_F(HookRelayTest, OrdinaryEventsAreNormalisedSentAndAnsweredInEachAgentsFormat) {
    const fs::path workFolder = Paths::home() / "work";
    fs::create_directories(workFolder);
    // The session is the key by which the event is found again, so it must equal the id the relay
    // ends up sending, wherever that comes from: session_id, sessionId, conversationId or, in the
    // last row, GEMINI_SESSION_ID. The out column shows the reply rule: Claude, Codex and the Amp
    // row get nothing, while the other agents get "{}" or, for Antigravity's PreToolUse, a
    // decision.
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
    // All relays run in the same work folder, which the "here" row needs: its hook names no
    // folder, so the relay has to report the one it runs in.
    for (auto& c : cases) relays.push_back(RelaySpec{c.args, c.input, c.env, workFolder});
    auto results = runRelays(relays);
    ASSERT_TRUE(loop.runUntil([&] { return handler.events.size() == std::size(cases); }));
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(cases[i].session);
        EXPECT_EQ(results[i].out, cases[i].out);
        EXPECT_EQ(results[i].exitStatus, 0);
        // This must be fatal, because the checks below dereference the same pointers without
        // looking.
        ASSERT_NE(eventOfSession(cases[i].session), nullptr);
    }

    const json& claude = *eventOfSession("claude");
    EXPECT_EQ(claude["hook_event_name"], "SessionStart");
    // Without --agent no agent is named: a missing field is how the app gets Claude Code's own
    // events.
    EXPECT_FALSE(claude.contains("vimbel_agent"));
    EXPECT_EQ(claude["term_program"], "Apple_Terminal");
    // Terminal variables that are not set are sent as empty strings rather than left out.
    EXPECT_EQ(claude["iterm_session_id"], "");
    EXPECT_EQ(claude["term_session_id"], "");
    // Only the type is checked: this relay is a descendant of the test program, so the host found
    // depends on the terminal or service the tests run in.
    EXPECT_TRUE(claude["bundle_id"].is_string());
    EXPECT_EQ(claude["cwd"], "/w/proj");

    const json& gemini = *eventOfSession("g1");
    // Gemini's own names are translated: BeforeTool to PreToolUse, toolName to tool_name, toolArgs
    // to tool_input, workdir to cwd. The note, which has no translation, must pass through with
    // its accents and newline intact.
    EXPECT_EQ(gemini["hook_event_name"], "PreToolUse");
    EXPECT_EQ(gemini["vimbel_agent"], "gemini");
    EXPECT_EQ(gemini["tool_name"], "run_shell");
    EXPECT_EQ(gemini["tool_input"], json::parse(R"({"command":"ls"})"));
    EXPECT_EQ(gemini["cwd"], "/proj");
    EXPECT_EQ(gemini["note"], "Ünïcode\nline");

    EXPECT_EQ((*eventOfSession("ag"))["hook_event_name"], "PreToolUse");
    const json& copilot = *eventOfSession("cp");
    // The event comes from the first free argument, postToolUse; the word "ignored" after it has
    // no effect. In the input, CommandLine and Path gain copies under the names command and path,
    // and the original keys stay beside them.
    EXPECT_EQ(copilot["hook_event_name"], "PostToolUse");
    EXPECT_EQ(copilot["tool_name"], "bash");
    EXPECT_EQ(copilot["tool_input"],
              json::parse(R"({"CommandLine":"ls -l","command":"ls -l","Path":"/tmp","path":"/tmp"})"));
    EXPECT_EQ((*eventOfSession("mu"))["hook_event_name"], "muse") << "an unknown name passes unchanged";
    EXPECT_EQ((*eventOfSession("cx"))["vimbel_agent"], "codex");
    // An agent already named in the hook wins over --agent, which says amp here. The event name
    // "stop" is still brought to its usual spelling.
    EXPECT_EQ((*eventOfSession("kept"))["vimbel_agent"], "opencode");
    EXPECT_EQ((*eventOfSession("kept"))["hook_event_name"], "Stop");
    // With no --agent option, CLAUDE_CODE_ENTRYPOINT is what tells the desktop app from the
    // command line program.
    EXPECT_EQ((*eventOfSession("desk"))["vimbel_agent"], "claude-desktop");
    // An empty cwd counts as missing, and the first workspace root takes its place.
    EXPECT_EQ((*eventOfSession("roots"))["cwd"], "/r1");
    EXPECT_EQ((*eventOfSession("here"))["cwd"], workFolder.string());
    // The agent's AfterAgent becomes Stop, and the hook, which holds no session at all, gets its
    // id from the environment.
    EXPECT_EQ((*eventOfSession("envsession"))["hook_event_name"], "Stop");
}

TEST_F(HookRelayTest, SessionNamesComeFromTheTranscript) {
    const fs::path small = Paths::home() / "small.jsonl";
    // Unreadable lines and an empty cwd must be passed over. The first real folder wins, so
    // /started/here is reported and not /later, while for titles the last one wins.
    writeFile(small,
              "not json\n{\"type\":\"x\",\"cwd\":\"\"}\n{\"cwd\":\"/started/here\"}\n{\"cwd\":\"/later\"}\n"
              "{\"type\":\"custom-title\",\"customTitle\":\"Old title\"}\n"
              "{\"type\":\"custom-title\",\"customTitle\":\"My session\"}\n{\"type\":\"message\"}\n");
    const fs::path emptied = Paths::home() / "emptied.jsonl";
    // A later empty title takes the name away again: the relay must neither fall back to "Named"
    // nor send an empty title.
    writeFile(emptied,
              "{\"cwd\":\"/a\"}\n{\"type\":\"custom-title\",\"customTitle\":\"Named\"}\n"
              "{\"type\":\"custom-title\",\"customTitle\":\"\"}\n");
    // A long transcript: the title sits within the last 64 KiB, an older one before it.
    const fs::path large = Paths::home() / "large.jsonl";
    std::string text = "{\"cwd\":\"/big\"}\n{\"type\":\"custom-title\",\"customTitle\":\"Too early\"}\n";
    // Each line is 89 bytes, so 2000 of them put 178,000 bytes between the early title and the
    // late one, well beyond 64 KiB. The 100 lines after the late title add 1,900 bytes and leave
    // it inside. The folder stands in the first line, so the relay has to read the start of the
    // file as well as its end.
    for (int i = 0; i < 2000; ++i) text += "{\"type\":\"message\",\"text\":\"" + std::string(60, 'a') + "\"}\n";
    text += "{\"type\":\"custom-title\",\"customTitle\":\"Late title\"}\n";
    for (int i = 0; i < 100; ++i) text += "{\"type\":\"message\"}\n";
    writeFile(large, text);

    std::vector<RelaySpec> relays;
    // The "missing" session names a file that does not exist: its event must still arrive, just
    // without the fields taken from a transcript.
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
    // Claude's proposed rules travel in the hook and come back as updatedPermissions when the user
    // chooses "always", so the relay returns them as it got them.
    const json suggestions = json::parse(R"([{"type":"addRules","rules":[{"toolName":"Bash"}],"behavior":"allow"}])");
    // The accent is deliberate: the check for pure ASCII output further down would prove nothing
    // with a plain ASCII plan.
    const json plan = {{"plan", "# Étape 1"}};
    // Wraps a decision in the envelope shared by Claude Code, Codex and OpenCode. Copilot's rows
    // use the bare decision, and the remaining agents have shapes of their own.
    auto H = [](json decision) {
        return json{{"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", decision}}}};
    };
    const json denied = H({{"behavior", "deny"}, {"message", "Denied from Yarvo"}});
    const json changePlan =
        H({{"behavior", "deny"},
           {"interrupt", true},
           {"message", "The user wants to change the plan and will type the changes in the terminal."}});
    auto setMode = [](const char* mode) {
        // The permission updates are a list even when there is one of them. json::array says so
        // outright, since nested braces alone can be read as an object.
        return json::array({{{"type", "setMode"}, {"mode", mode}, {"destination", "session"}}});
    };
    // The agent picks the output format, the tool picks the input, and the word is what the app
    // answers. One row is one relay and one request.
    struct Case {
        std::string agent;  // "" for Claude Code
        std::string tool;
        std::string word;
        std::string expected;  // JSON, an exact line, or "" for no output
        // Set for rows without a decision, where the bytes themselves count: no output at all or
        // exactly "{}" and a newline. The other rows are compared as parsed JSON, so spacing and
        // key order do not matter.
        bool exact = false;
    };
    // Pairs worth keeping: "always" returns the suggestions to Claude Code and OpenCode but
    // becomes a plain allow for Codex, Copilot and Muse. "ask" leaves the matter to the agent's
    // own prompt, and Hermes, which has no form for a plan change, gets nothing.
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
        // Copilot's own permissionRequest output; anything else would fall through to its own prompt.
        {"copilot", "bash", "allow", R"({"behavior": "allow"})"},
        {"copilot", "bash", "always", R"({"behavior": "allow"})"},
        {"copilot", "bash", "deny", R"({"behavior": "deny", "message": "Denied from Yarvo"})"},
        {"copilot", "bash", "ask", "{}\n", true},
        {"copilot", "bash", "plan_change", changePlan["hookSpecificOutput"]["decision"].dump()},
        {"muse", "Bash", "always", R"({"permissionDecision": "allow"})"},
        {"hermes", "terminal", "allow", R"({"choice": "once"})"},
        {"hermes", "terminal", "always", R"({"choice": "always"})"},
        {"hermes", "terminal", "deny", R"({"choice": "deny"})"},
        {"hermes", "terminal", "plan_change", "", true},
    };
    std::map<std::string, std::string> wordOfSession;
    std::vector<json> copilotInputs;
    // Answers from inside the callback, while runRelays is running the loop, so each relay gets
    // its word and can finish. Requests arrive in any order, hence the look-up by session. at()
    // throws for a session without a word, so the map must be filled before the relays start.
    handler.onPermission = [&](RecordingHandler::Held& held) {
        if (held.payload.value("vimbel_agent", "") == "copilot") copilotInputs.push_back(held.payload["tool_input"]);
        const std::string session = held.payload.value("session_id", "");
        held.connection->send(std::string(HookServer::decisionLine(wordOfSession.at(session))));
    };
    std::vector<RelaySpec> relays;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string session = "s" + std::to_string(i);
        wordOfSession[session] = c.word;
        // The suggestions go into all of these hooks, including those whose answer must not repeat
        // them. That is what makes the plain allow for Codex a real check.
        json hook = {{"session_id", session}, {"tool_name", c.tool}, {"permission_suggestions", suggestions}};
        hook["tool_input"] = c.tool == "ExitPlanMode" ? plan : json{{"command", "rm -rf build"}};
        std::vector<std::string> args;
        // Copilot's hook is replaced by its fixture, which has its own field names. The session
        // therefore goes into sessionId and the event is given as an argument.
        if (c.agent == "copilot") {
            hook = agentFixture("copilot_permissionRequest");
            hook["sessionId"] = session;
            args = {"--agent", "copilot", "permissionRequest"};  // Copilot's JSON names no event
        } else {
            hook["hook_event_name"] = "PermissionRequest";
            if (!c.agent.empty()) args = {"--agent", c.agent};
        }
        relays.push_back(RelaySpec{args, hook.dump()});
    }
    auto results = runRelays(relays);
    // No further wait is needed: a relay ends only after its answer, so when runRelays is back the
    // requests have been recorded.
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
        // The first newline is also the last character, so the reply is one complete line.
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
        EXPECT_EQ(json::parse(out), json::parse(c.expected)) << out;
        // The character type is unsigned on purpose: where plain char is signed, a byte such as
        // 0xC3 would be negative and pass the comparison.
        for (unsigned char ch : out) EXPECT_LT(ch, 0x80) << "non-ASCII is escaped: " << out;
    }
    // The card shows Copilot's arguments, which it sends as JSON text.
    ASSERT_EQ(copilotInputs.size(), 5u);
    for (const json& input : copilotInputs)
        EXPECT_EQ(input, json::parse(R"({"command":"rm -rf dist","description":"Clean build directory"})"));
}

TEST_F(HookRelayTest, QuestionsAreAnsweredOrLeftToTheTerminal) {
    const json questions = json::parse(R"([{"question":"Which?","header":"Pick",
        "options":[{"label":"One"},{"label":"Two / Three"}]}])");
    json answered = {{"tool_name", "AskUserQuestion"},
                     {"session_id", "answered"},
                     {"cwd", "/q"},
                     {"tool_input", {{"questions", questions}}}};
    // The hooks differ from the first in one respect each. The one for another tool can keep the
    // session "answered", since it is expected to send nothing that could be confused with the
    // first.
    json toTerminal = answered;
    toTerminal["session_id"] = "terminal";
    json otherTool = answered;
    otherTool["tool_name"] = "Bash";
    json unparseable = answered;
    unparseable["session_id"] = "unparseable";
    // With an empty list there is nothing to show, so the server replies by itself and the handler
    // is not called.
    unparseable["tool_input"] = {{"questions", json::array()}};

    handler.onQuestion = [](RecordingHandler::Held& held) {
        // The answer is keyed by the question's text, and the chosen label contains a slash, so a
        // label has to come through whole.
        if (held.payload["session_id"] == "answered")
            held.connection->send(*HookServer::answerLine({{"Which?", "Two / Three"}}));
        else
            held.connection->send(std::string(HookServer::askLine));
    };
    std::vector<RelaySpec> relays;
    for (const json& hook : {answered, toTerminal, otherTool, unparseable})
        relays.push_back(RelaySpec{{"--ask"}, hook.dump()});
    auto results = runRelays(relays);

    // Four relays, two questions: the other tool stops in the relay and the empty list stops in
    // the server.
    ASSERT_EQ(handler.questions.size(), 2u);
    // The relays ran at the same time, so either question may be the first in the list.
    const json& sent = handler.questions[0].payload["session_id"] == "answered" ? handler.questions[0].payload
                                                                                : handler.questions[1].payload;
    EXPECT_EQ(sent["vimbel_kind"], "ask_user_question");
    EXPECT_EQ(sent["cwd"], "/q");
    EXPECT_TRUE(sent.contains("term_program"));
    EXPECT_FALSE(sent.contains("vimbel_agent"));

    // The reply allows the tool with a changed input: the original questions stay, and the answers
    // are added beside them.
    const json expected = {{"hookSpecificOutput",
                            {{"hookEventName", "PreToolUse"},
                             {"permissionDecision", "allow"},
                             {"updatedInput", {{"questions", questions}, {"answers", {{"Which?", "Two / Three"}}}}}}}};
    ASSERT_FALSE(results[0].out.empty());
    EXPECT_EQ(json::parse(results[0].out), expected);
    // Leaving a question to the terminal means no output, so the agent goes on as if there were no
    // hook.
    EXPECT_EQ(results[1].out, "");
    EXPECT_EQ(results[2].out, "") << "another tool sends nothing";
    EXPECT_EQ(results[3].out, "") << "the server answered ask at once";
    EXPECT_EQ(handler.events.size(), 0u);
}

TEST_F(HookRelayTest, StatusLineSendsThePlanWindowsAndRunsThePreviousCommand) {
    const std::string input =
        R"({"session_id":"st","model":{"id":"m"},"rate_limits":{"five_hour":{"used_percentage":12}}})";
    // Run before the file with the previous command exists: the plan windows are sent but nothing
    // is printed.
    auto plain = runRelay({"--statusline"}, input);
    EXPECT_EQ(plain.out, "");
    // The previous command gets the same input, which cat repeats to prove it. It ends with two
    // newlines and the expected output with one, so the relay brings the ending down to a single
    // newline.
    writeFile(folder / "statusline-previous.json", R"({"type":"command","command":"cat; printf ' and more\\n\\n'"})");
    auto withPrevious = runRelay({"--statusline"}, input);
    EXPECT_EQ(withPrevious.out, input + " and more\n");
    // Text that is not JSON must not cost the user the old status line: the command still runs,
    // and the app gets a message with an empty session and no limits. A JSON value that is not an
    // object is treated differently: nothing is printed and nothing is sent.
    auto invalid = runRelay({"--statusline"}, "not json");
    EXPECT_EQ(invalid.out, "not json and more\n");
    auto notAnObject = runRelay({"--statusline"}, "[1]");
    EXPECT_EQ(notAnObject.out, "");

    ASSERT_TRUE(loop.runUntil([&] { return handler.statusLines.size() == 3; }));
    // The condition never holds, so this simply serves the loop for a tenth of a second and gives
    // an unwanted fourth message time to show up before the count is checked again.
    loop.runUntil([] { return false; }, 0.1);
    ASSERT_EQ(handler.statusLines.size(), 3u) << "nothing is sent for JSON that is not an object";
    const json fromInput = json::parse(R"({"vimbel_kind":"statusline","session_id":"st",
        "rate_limits":{"five_hour":{"used_percentage":12}}})");
    const json fromNothing = json::parse(R"({"vimbel_kind":"statusline","session_id":"","rate_limits":{}})");
    // Counted by value because the order is not fixed. The whole object must match, so the model
    // in the input must not be passed on.
    EXPECT_EQ(std::count(handler.statusLines.begin(), handler.statusLines.end(), fromInput), 2);
    EXPECT_EQ(std::count(handler.statusLines.begin(), handler.statusLines.end(), fromNothing), 1);
    EXPECT_EQ(handler.events.size(), 0u);
}

TEST_F(HookRelayTest, ReportsTheHostByTheIdTheDesktopGivesItsWindows) {
    // Every program of the real table, found by its variables (with no program among the ancestors) and by its
    // process, must come out as the identifier the desktop layer gives the program's windows.
    host::X11Workspace desktop({.dataDirs = {Paths::home() / "no-desktop-files"}});
    // The label names the variable or process under test in a failure message, and id is the host
    // identifier expected from the relay.
    struct Case {
        std::string label;
        RelaySpec relay;
        std::string id;
    };
    std::vector<Case> cases;
    // The cases are made from the app table itself, so a new row is covered without a change here.
    // Its identifiers are also looked up through the desktop layer, given as both window instance
    // and class.
    for (const host::LinuxApp& app : host::linuxApps()) {
        ASSERT_FALSE(app.linuxIds.empty()) << app.id;
        for (const std::string& linuxId : app.linuxIds)
            EXPECT_EQ(desktop.applicationOf(host::WindowInfo{.pid = 5, .wmInstance = linuxId, .wmClass = linuxId})
                          .bundleIdentifier,
                      app.id);
        // A program marked as a terminal must be known in two more places, the display names of
        // ClaudeHost and the list in TerminalTarget. Adding one to the table alone fails here.
        if (app.kind == "terminal") {
            EXPECT_EQ(ClaudeHost::terminal("", app.id), (ClaudeHost{app.id, ClaudeHost::displayName(app.id).value()}));
            const auto& jump = TerminalTarget::knownTerminals();
            EXPECT_NE(std::find(jump.begin(), jump.end(), app.id), jump.end()) << app.id;
        }
        for (const auto& [variable, value] : app.environment) {
            // A row that names a variable without a value is tried with "1", standing for any
            // setting of it.
            const std::string setting = variable + "=" + (value.empty() ? "1" : value);
            cases.push_back({setting, orphaned({{}, "", {setting}}), app.id});
        }
        for (const std::string& process : app.processes)
            cases.push_back({process, RelaySpec{{}, "", {}, {}, inProcessNamed(process)}, app.id});
    }
    // Ancestors beat inherited variables: an xterm started from GNOME Terminal, a VS Code started from kitty.
    cases.push_back({"xterm in GNOME Terminal",
                     RelaySpec{{}, "", {"GNOME_TERMINAL_SERVICE=:1.2"}, {}, inProcessNamed("xterm")}, "xterm"});
    cases.push_back({"code in kitty", RelaySpec{{}, "", {"KITTY_WINDOW_ID=3"}, {}, inProcessNamed("code")},
                     "com.microsoft.VSCode"});
    // Among the variables the first in the table wins: VS Code run from kitty, Tilix over the GNOME variable.
    cases.push_back(
        {"vscode and kitty", orphaned({{}, "", {"TERM_PROGRAM=vscode", "KITTY_WINDOW_ID=1"}}), "com.microsoft.VSCode"});
    cases.push_back(
        {"tilix and gnome", orphaned({{}, "", {"TILIX_ID=x", "GNOME_TERMINAL_SERVICE=:1.2"}}), "com.gexperts.Tilix"});
    // The checks at the end find cases by their distance from the end of this list: 5 back is the
    // xterm, 2 back is Tilix, 1 back is this one. New cases belong above these five.
    cases.push_back({"nothing", orphaned({{}, "", {"TERM=xterm-256color"}}), ""});

    std::vector<RelaySpec> relays;
    for (size_t i = 0; i < cases.size(); ++i) {
        // The hook is filled in here because the session carries the index, which is known only
        // once the list is complete.
        cases[i].relay.input = json{{"hook_event_name", "Stop"}, {"session_id", "h" + std::to_string(i)}}.dump();
        relays.push_back(cases[i].relay);
    }
    // A hook object that names its own host keeps it.
    relays.push_back(
        RelaySpec{{},
                  json{{"hook_event_name", "Stop"}, {"session_id", "own"}, {"bundle_id", "com.example.Own"}}.dump(),
                  {"KITTY_WINDOW_ID=1"}});
    runRelays(relays);

    // One more than the cases, because of the extra relay that names its own host.
    ASSERT_TRUE(loop.runUntil([&] { return handler.events.size() == relays.size(); }));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        const json* event = eventOfSession("h" + std::to_string(i));
        ASSERT_NE(event, nullptr);
        EXPECT_EQ((*event)["bundle_id"], cases[i].id);
    }
    EXPECT_EQ((*eventOfSession("own"))["bundle_id"], "com.example.Own");
    // What told the host, so that the log can say why a session was not recognised.
    EXPECT_EQ((*eventOfSession("h" + std::to_string(cases.size() - 5)))["host_process"], "xterm");
    // When a variable decided the host, its name is reported in place of a process name. TILIX_ID
    // shows that it won over the GNOME variable, which was also set.
    EXPECT_EQ((*eventOfSession("h" + std::to_string(cases.size() - 2)))["host_process"], "TILIX_ID");
    // The relay is the process the agent started (the wrapper hands over to it): orphaned, what it names is whoever
    // adopted it, if anyone but the system's first process.
    EXPECT_TRUE((*eventOfSession("h" + std::to_string(cases.size() - 1)))["host_process"].is_string());
}

TEST_F(HookRelayTest, TheTabOfTerminalsThatShowTabsOnRequestIsReported) {
    const std::vector<std::string> konsole = {"KONSOLE_VERSION=230805", "KONSOLE_DBUS_SERVICE=:1.40",
                                              "KONSOLE_DBUS_WINDOW=/Windows/2", "KONSOLE_DBUS_SESSION=/Sessions/7"};
    const std::vector<std::string> gnome = {"GNOME_TERMINAL_SERVICE=:1.9",
                                            "GNOME_TERMINAL_SCREEN=/org/gnome/Terminal/screen/0c4b2a5e_1d3f"};
    // Takes the list by value, so the shared Konsole variables stay as they are for the other
    // rows.
    auto with = [](std::vector<std::string> env, const std::string& more) {
        env.push_back(more);
        return env;
    };
    // A tab is trusted only if the variables belong to the terminal that really hosts the session.
    // The first two rows have a matching ancestor. The last two have the same variables but a
    // multiplexer or another terminal in between, and must report no tab.
    struct Case {
        std::string session;
        RelaySpec relay;
        json tab;  // null: none reported
    } cases[] = {
        {"konsole", {{}, "", konsole, {}, inProcessNamed("konsole")},
         {{"service", ":1.40"}, {"window", "/Windows/2"}, {"session", "/Sessions/7"}}},
        {"gnome", {{}, "", gnome, {}, inProcessNamed("gnome-terminal-")},
         {{"service", ":1.9"}, {"session", "/org/gnome/Terminal/screen/0c4b2a5e_1d3f"}}},
        // The server of tmux keeps the variables of the tab it was started in.
        {"in tmux", {{}, "", with(konsole, "TMUX=/tmp/tmux-1/default,1,0"), {}, inProcessNamed("konsole")}, nullptr},
        // Another terminal started from Konsole inherits its variables.
        {"xterm from konsole", {{}, "", konsole, {}, inProcessNamed("xterm")}, nullptr},
    };
    std::vector<RelaySpec> relays;
    for (auto& c : cases) {
        c.relay.input = json{{"hook_event_name", "Stop"}, {"session_id", c.session}}.dump();
        relays.push_back(c.relay);
    }
    runRelays(relays);
    ASSERT_TRUE(loop.runUntil([&] { return handler.events.size() == relays.size(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        const json* event = eventOfSession(c.session);
        ASSERT_NE(event, nullptr);
        // The whole object is compared, so KONSOLE_VERSION must not be passed along. A missing
        // field reads as null and fails the comparison instead of throwing.
        if (c.tab.is_null())
            EXPECT_FALSE(event->contains("terminal_tab")) << event->dump();
        else
            EXPECT_EQ(event->value("terminal_tab", json()), c.tab);
    }
}

TEST_F(HookRelayTest, ASessionInTmuxOrScreenIsHostedByTheTerminalOfItsClient) {
    // These programs may be missing on a machine, and the test has no substitute for them, so it
    // is skipped rather than failed.
    if (::access("/usr/bin/tmux", X_OK) != 0 || ::access("/usr/bin/screen", X_OK) != 0 ||
        ::access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "tmux, screen and script are installed by tools/setup-deps.sh";
    // A terminal (a shell renamed after one) runs the multiplexer's client on a terminal device (script); the relay
    // runs in the session's window, a child of the multiplexer's server, which only its client connects to the
    // terminal. The variables say kitty, as the server's own environment might.
    struct Case {
        std::string multiplexer;
        std::string terminal;  // a program of the table
        // The window's command is appended in double quotes: tmux takes it as the argument of
        // new-session, and screen hands it to the "/bin/sh -c" written here.
        std::string command;   // the client's command line, before the window's command
    } cases[] = {
        {"tmux", "xfce4-terminal", "tmux -S '" + (Paths::home() / "tmux-socket").string() + "' -f /dev/null new-session"},
        {"screen", "terminology", "screen -S relay /bin/sh -c"},
    };
    fs::create_directories(Paths::home() / "screens");  // screen wants its folder private
    fs::permissions(Paths::home() / "screens", fs::perms::owner_all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.multiplexer);
        const fs::path work = Paths::home() / c.multiplexer;
        fs::create_directories(work);
        const fs::path terminal = work / c.terminal;
        fs::copy_file("/bin/sh", terminal);
        fs::permissions(terminal, fs::perms::owner_all);
        const std::string session = "in-" + c.multiplexer;
        // The relay in the window has the multiplexer's terminal as its standard input, not the
        // input given to ChildProcess. The hook is therefore put in a file and redirected.
        writeFile(work / "hook.json", json{{"hook_event_name", "Stop"}, {"session_id", session}}.dump());
        // Single quotes around the paths, because this text is placed inside double quotes in the
        // next step.
        const std::string window =
            "/bin/sh '" + (folder / "lf-hook").string() + "' < '" + (work / "hook.json").string() + "'";
        // Three layers: the shell named after the terminal runs script, script gives the client a
        // terminal device, and the client asks its server to run the window's command. The
        // client's command line arrives as $0, which spares it another round of quoting.
        // KITTY_WINDOW_ID is the wrong hint that the relay must not follow.
        ChildProcess relay({terminal.string(), "-c", "script -qec \"$0\" /dev/null", c.command + " \"" + window + "\""},
                           {"PATH=/usr/bin:/bin", "HOME=" + Paths::home().string(), "TERM=xterm", "KITTY_WINDOW_ID=4",
                            "SCREENDIR=" + (Paths::home() / "screens").string()},
                           "");
        ASSERT_TRUE(loop.runUntil([&] { return eventOfSession(session) != nullptr; }, 20));
        relay.wait(10);
        const json& event = *eventOfSession(session);
        // The expected id is looked up in the app table, so the terminal of each row has to have
        // an entry there.
        EXPECT_EQ(event["bundle_id"], *host::appIdForLinuxId(c.terminal));
        EXPECT_EQ(event["host_process"], c.terminal);
    }
}

TEST_F(HookRelayTest, WithoutTheAppEventsAreDroppedAndRequestsFallBackAtOnce) {
    server.reset();  // the socket file stays behind and refuses connections
    // Without an app there is no decision, so out is the reply that leaves the agent to itself:
    // "{}" for Copilot and Gemini, nothing for Claude and Codex. Empty input and text that is not
    // JSON must give the same reply and no error.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string out;
    } cases[] = {
        {{}, R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})", ""},
        {{"--agent", "copilot", "permissionRequest"}, agentFixtureText("copilot_permissionRequest"), "{}\n"},
        {{"--agent", "codex"}, R"({"hook_event_name":"PermissionRequest"})", ""},
        {{"--agent", "gemini", "BeforeAgent"}, R"({"prompt":"hi"})", "{}\n"},
        {{"--ask"}, R"({"tool_name":"AskUserQuestion","tool_input":{"questions":[]}})", ""},
        {{"--agent", "copilot"}, "", "{}\n"},
        {{"--agent", "copilot", "PermissionRequest"}, "", "{}\n"},
        {{"--agent", "copilot", "userPromptSubmitted"}, "not json", "{}\n"},
        {{}, "", ""},
    };
    // The refused connection has to be tried first, because the second round deletes the socket
    // file for good.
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

TEST_F(HookRelayTest, CopilotsArgumentsTextBecomesTheToolInput) {
    std::vector<RelaySpec> relays;
    // The event's name serves as the session too, so each result can be found. It is also passed
    // as an argument, since Copilot's hook does not carry it.
    for (const char* event : {"preToolUse", "postToolUse"}) {
        json hook = agentFixture(std::string("copilot_") + event);
        hook["sessionId"] = event;
        relays.push_back(RelaySpec{{"--agent", "copilot", event}, hook.dump()});
    }
    auto results = runRelays(relays);
    ASSERT_TRUE(loop.runUntil([&] { return handler.events.size() == 2; }));
    EXPECT_EQ(results[0].out, "{}\n");
    const json& before = *eventOfSession("preToolUse");
    EXPECT_EQ(before["hook_event_name"], "PreToolUse");
    EXPECT_EQ(before["tool_name"], "bash");
    // Copilot sends the arguments as a string of JSON; the app must get the object inside it.
    EXPECT_EQ(before["tool_input"], json::parse(R"({"command":"rm -rf dist","description":"Clean build directory"})"));
    EXPECT_EQ((*eventOfSession("postToolUse"))["tool_input"], json::parse(R"({"command":"npm test"})"));
}

TEST_F(HookRelayTest, LongToolTextsAreCutSoTheEventStaysUnderTheAppsCap) {
    // Several megabytes, partly non-ASCII (escaped as six bytes each on the wire).
    std::string large;
    // The lines are numbered so that no two are alike: a cut that lost or repeated a piece in the
    // middle could not pass the comparison with the original's beginning.
    for (int i = 0; large.size() < (3u << 20); ++i) large += "line " + std::to_string(i) + " naïve café\n";
    const std::string half(700'000, 'h');

    json write = agentFixture("claude_PreToolUse_Write");
    write["session_id"] = "write";
    write["tool_input"]["content"] = large;
    json multiEdit = agentFixture("claude_PostToolUse_MultiEdit");
    multiEdit["session_id"] = "multi";
    multiEdit["tool_input"]["edits"][0]["new_string"] = half;
    // One character longer than the other text, which makes it the longest and so the one to be
    // cut. With it cut, the other 700,000 characters fit and must stay whole.
    multiEdit["tool_input"]["edits"][1]["old_string"] = half + "x";
    json copilot = agentFixture("copilot_preToolUse");
    copilot["sessionId"] = "copilot";
    // Here the long text sits in a JSON string inside the hook. It must be cut after the arguments
    // have been read, since cutting the outer string would leave JSON that no longer parses.
    copilot["toolArgs"] = json{{"command", large}}.dump();
    json permission = agentFixture("claude_PreToolUse_Write");
    permission["hook_event_name"] = "PermissionRequest";
    permission["session_id"] = "permission";
    permission["tool_input"]["content"] = large;
    handler.onPermission = [](RecordingHandler::Held& held) {
        held.connection->send(std::string(HookServer::allowLine));
    };
    auto results = runRelaysEachAfterTheLastArrived(
        {RelaySpec{{}, write.dump()}, RelaySpec{{}, multiEdit.dump()},
         RelaySpec{{"--agent", "copilot", "preToolUse"}, copilot.dump()}, RelaySpec{{}, permission.dump()}});
    // The permission request is not among the events, so three of the four relays are counted
    // here.
    ASSERT_TRUE(loop.runUntil([&] { return handler.events.size() == 3; }));
    ASSERT_EQ(handler.permissions.size(), 1u);
    EXPECT_EQ(json::parse(results[3].out)["hookSpecificOutput"]["decision"]["behavior"], "allow");

    // The text's beginning, then a marker that counts the characters cut.
    auto characters = [](const std::string& utf8) {
        // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
        // skipped, so an é of two bytes counts once.
        return std::count_if(utf8.begin(), utf8.end(),
                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    // True if the value is a beginning of the original, at least 1024 bytes long, followed by a
    // marker with the right count. For 5,000 ASCII characters of which 2,000 were kept, the marker
    // must say 3000. rfind takes the last marker, the one that ends the text.
    auto isCut = [&](const json& value, const std::string& original) {
        const std::string text = value.get<std::string>();
        const size_t marker = text.rfind("\n[... ");
        if (marker == std::string::npos || marker < 1024 || text.compare(0, marker, original, 0, marker) != 0)
            return false;
        const std::string count = std::to_string(characters(original) - characters(text.substr(0, marker)));
        return text.substr(marker) == "\n[... " + count + " characters cut]";
    };
    // The cast gives both list elements the same pointer type, which the braces need. An event and
    // a permission request go through the same checks.
    for (const json* payload : {eventOfSession("write"), static_cast<const json*>(&handler.permissions[0].payload)}) {
        ASSERT_NE(payload, nullptr);
        EXPECT_TRUE(isCut((*payload)["tool_input"]["content"], large));
        EXPECT_EQ((*payload)["tool_input"]["file_path"], write["tool_input"]["file_path"]) << "short fields stay";
    }
    const json& edits = (*eventOfSession("multi"))["tool_input"]["edits"];
    EXPECT_EQ(edits[0]["new_string"], half) << "the longest text is cut first, and enough";
    EXPECT_TRUE(isCut(edits[1]["old_string"], half + "x"));
    EXPECT_EQ(edits[1]["new_string"], "e");
    const json& fromCopilot = *eventOfSession("copilot");
    EXPECT_TRUE(isCut(fromCopilot["tool_input"]["command"], large));
    EXPECT_EQ(fromCopilot["tool_name"], "bash");
}

// An app busy with other connections takes a long line in pieces: the relay's send timeout bounds each wait for room,
// not the whole line, so an event the app keeps reading is never dropped halfway.
TEST_F(HookRelayTest, ALongEventReachesAnAppThatReadsItSlowerThanOneSendTimeout) {
    // The fixture's server is not involved here: the scripts are installed in a folder of their
    // own, and the test plays the app on that folder's socket.
    const fs::path slowFolder = Paths::home() / "slow";
    HookServer::installHookScript(slowFolder);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (slowFolder / "lf.sock").string();
    // The address was zeroed above, so the copied path is terminated as long as it is shorter than
    // sun_path.
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    std::string large;
    for (int i = 0; large.size() < (3u << 20); ++i) large += "line " + std::to_string(i) + " naïve café\n";
    json write = agentFixture("claude_PreToolUse_Write");
    write["session_id"] = "slow";
    write["tool_input"]["content"] = large;
    ChildProcess relay({"/bin/sh", (slowFolder / "lf-hook").string()},
                       {"PATH=/usr/bin:/bin", "HOME=" + Paths::home().string(), "LANG=C.UTF-8"}, write.dump());

    pollfd incoming{listener, POLLIN, 0};
    // Waiting with a limit before accepting turns a relay that never connects into a failure
    // instead of a test that hangs.
    ASSERT_EQ(::poll(&incoming, 1, int(kNoLongWait * 1000)), 1) << "the relay did not connect";
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    // 32 KiB every 30 ms: the megabyte takes far longer than the relay's 0.3 s send timeout, each wait far less.
    std::string received;
    // With 32 KiB a round, a megabyte takes about 32 rounds of 30 ms, close to a second.
    char buffer[32 * 1024];
    pollfd readable{fd, POLLIN, 0};
    // Reads up to the newline that ends the message. A relay that gave up closes its end instead,
    // read returns 0, and the check for the newline below reports how much had come.
    while (received.find('\n') == std::string::npos && ::poll(&readable, 1, int(kNoLongWait * 1000)) == 1) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ::close(fd);
    ::close(listener);
    auto result = relay.wait(kNoLongWait);
    EXPECT_EQ(result.out, "") << "Claude's ordinary events get no reply";
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_NE(received.find('\n'), std::string::npos) << "the line was cut off after " << received.size() << " bytes";
    // The position of the newline is the length of the line without it.
    EXPECT_LE(received.find('\n'), HookServer::requestCapBytes);
    const json payload = json::parse(received.substr(0, received.find('\n')));
    EXPECT_EQ(payload["session_id"], "slow");
    // The content has been shortened, so just the first 1024 bytes are compared.
    EXPECT_EQ(payload["tool_input"]["content"].get<std::string>().substr(0, 1024), large.substr(0, 1024));
}

TEST_F(HookRelayTest, ABusyAppsFullBacklogIsRetriedWithinTheSendLimit) {
    const fs::path busyFolder = Paths::home() / "busy";
    HookServer::installHookScript(busyFolder);
    // Non-blocking, so that the accept loop below can also notice a relay that ended without
    // connecting.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (busyFolder / "lf.sock").string();
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The smallest backlog. How many connections the kernel still lets in is found out by the loop
    // below, not assumed.
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> fillers;  // connections that fill the backlog until a new one is refused with EAGAIN
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            fillers.push_back(fd);
            // A limit for a system on which the backlog never seems to fill; without it the loop
            // would not end.
            ASSERT_LT(fillers.size(), 64u);
            continue;
        }
        ASSERT_EQ(errno, EAGAIN);
        ::close(fd);
        break;
    }

    // The relay reads its transcript before it connects: a pipe there holds it until the backlog is full.
    const fs::path transcript = Paths::home() / "transcript.fifo";
    ASSERT_EQ(::mkfifo(transcript.c_str(), 0600), 0);
    json hook = {{"hook_event_name", "Stop"}, {"session_id", "busy"}, {"transcript_path", transcript}};
    // Started with an agent that gets a reply for ordinary events, so the output can show that the
    // relay finished normally.
    ChildProcess relay({"/bin/sh", (busyFolder / "lf-hook").string(), "--agent", "gemini"},
                       {"PATH=/usr/bin:/bin", "HOME=" + Paths::home().string()}, hook.dump());
    int writer = -1;
    // Up to 1000 tries 10 ms apart give the relay about ten seconds to start and open the pipe.
    for (int i = 0; i < 1000 && writer < 0; ++i) {
        writer = ::open(transcript.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until the relay reads
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(writer, 0);
    ::close(writer);  // the relay reads an empty transcript and connects into the full backlog
    // Gives the relay time to meet the full backlog. Closing the fillers does not free their
    // places: they stay queued until accepted, so room appears only as the loop below takes them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int fd : fillers) ::close(fd);

    std::string received;
    const auto start = std::chrono::steady_clock::now();
    while (received.find('\n') == std::string::npos && secondsSince(start) < kNoLongWait) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Nothing is waiting and the relay has finished, so its event cannot come any more.
            if (relay.outputEnded()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        std::string data;
        char buffer[4096];
        pollfd ready{fd, POLLIN, 0};
        while (::poll(&ready, 1, 2000) > 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            data.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        // The queued fillers yield connections without data. They are passed over, and the loop
        // goes on until the one that carries this test's session.
        if (data.find("\"busy\"") != std::string::npos) received = data;
    }
    auto result = relay.wait(10);
    ::close(listener);
    EXPECT_EQ(result.out, "{}\n");
    ASSERT_FALSE(received.empty()) << "the event was dropped";
    EXPECT_EQ(json::parse(received)["hook_event_name"], "Stop");
}

TEST_F(HookRelayTest, EventsNeverWaitLongerThanTheirSendLimitForAStuckApp) {
    // An app that accepts nothing and reads nothing: the relay's send blocks once the socket buffer is full.
    const fs::path stuckFolder = Paths::home() / "stuck";
    HookServer::installHookScript(stuckFolder);
    // Nothing accepts here, yet the relay's connect succeeds, because the kernel completes it
    // while the backlog has room. The relay gets stuck later, in its send.
    const int listener = listenAt(stuckFolder / "lf.sock", 4);
    ASSERT_GE(listener, 0);

    // The 4 MiB are there to fill the socket's buffer. The lower bound on the time at the end
    // confirms that the send did block.
    json hook = {{"hook_event_name", "PostToolUse"}, {"pad", std::string(4 << 20, 'p')}};
    std::vector<std::string> argv = {"/bin/sh", (stuckFolder / "lf-hook").string(), "--agent", "gemini"};
    ChildProcess relay(argv, {"PATH=/usr/bin:/bin", "HOME=" + Paths::home().string()}, hook.dump());
    // No loop has to run, since the fixture's server takes no part. The 60 s exceed the limit
    // checked below, so a slow relay is measured and not just cut off.
    auto result = relay.wait(60);
    ::close(listener);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.out, "{}\n");
    // At least the 0.3 s of the send timeout: a faster end would mean that the relay never waited
    // and the test had missed its subject.
    EXPECT_GE(result.seconds, 0.3);
    EXPECT_LT(result.seconds, kNoLongWait);
}

TEST_F(HookRelayTest, ARelayThatIsStoppedWhileWaitingIsReportedAsHangUp) {
    int hangUps = 0;
    // The request is left unanswered on purpose, which keeps the relay waiting, and the watch
    // counts how often its connection ends.
    handler.onPermission = [&](RecordingHandler::Held& held) { held.connection->watch([&] { ++hangUps; }); };
    auto relay = launch({{}, R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})"});
    ASSERT_TRUE(loop.runUntil([&] { return handler.permissions.size() == 1; }));
    // Serves the loop briefly with a condition that never holds, so that a hang-up reported too
    // early would be counted before the check.
    loop.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(hangUps, 0) << "a waiting relay is no hang-up";
    relay->killGroup(SIGTERM);
    ASSERT_TRUE(loop.runUntil([&] { return hangUps == 1; }));
    EXPECT_TRUE(handler.permissions[0].connection->hasEnded());
    // An answer given after the relay has gone must be reported as not sent.
    EXPECT_FALSE(handler.permissions[0].connection->send(std::string(HookServer::allowLine)));
    relay->wait(2);
}

// This works because the wrapper is replaced by the Python relay and does not stay as its parent.
// Were the wrapper still there, killing it would leave the relay holding the connection and no
// hang-up would come. SIGKILL cannot be caught, so the end is noticed through the socket that the
// kernel closes.
TEST_F(HookRelayTest, ARelayKilledByItsAgentEndsItsConnectionAtOnce) {
    // An agent that gives up on a hook ends the one process it started, not its group.
    int hangUps = 0;
    handler.onPermission = [&](RecordingHandler::Held& held) { held.connection->watch([&] { ++hangUps; }); };
    auto relay = launch({{}, R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})"});
    ASSERT_TRUE(loop.runUntil([&] { return handler.permissions.size() == 1; }));
    ::kill(relay->pid(), SIGKILL);
    ASSERT_TRUE(loop.runUntil([&] { return hangUps == 1; }, 10)) << "the relay outlived the process its agent killed";
    EXPECT_TRUE(handler.permissions[0].connection->hasEnded());
    relay->wait(2);
}

TEST_F(HookRelayTest, AnEventOverTheCapWithoutLongTextsIsShortenedNotDropped) {
    // Over the app's cap in short strings, in a crowd of short fields or one long field name, or with its long text
    // nested deeper than the relay looks, deeper than the app reads or deeper than Python reads at all: each still
    // arrives under the cap, with what the app shows of it (event, session, tool) whole.
    auto nested = [](int depth, const std::string& leaf) {
        // Writes the JSON text directly, so that 5000 levels need no value nested that deep:
        // nested(2, "x") gives [["x"]].
        return std::string(size_t(depth), '[') + json(leaf).dump() + std::string(size_t(depth), ']');
    };
    // The fixture with one field set to the given JSON text.
    auto with = [](const std::string& fixture, const std::string& session, const std::string& field,
                   const std::string& value) {
        // The field is first set to null and the text ":null" after its name is then replaced, so
        // the given value goes in as it stands and is never parsed here. A field the fixture
        // already has is overwritten; a new one is added.
        json hook = agentFixture(fixture);
        hook["session_id"] = session;
        hook[field] = nullptr;
        std::string text = hook.dump();
        const std::string placeholder = json(field).dump() + ":null";
        return text.replace(text.find(placeholder), placeholder.size(), json(field).dump() + ":" + value);
    };
    auto withFields = [](const std::string& fixture, const std::string& session, int count, const json& value) {
        json hook = agentFixture(fixture);
        hook["session_id"] = session;
        for (int i = 0; i < count; ++i) hook["field_" + std::to_string(i)] = value;
        return hook.dump();
    };
    json lines = json::array();
    // About 2 MB in strings of at most 11 characters: no single text is long enough to be worth
    // cutting by itself.
    for (int i = 0; i < 150'000; ++i) lines.push_back("line " + std::to_string(i));
    const std::string longName(2u << 20, 'n');

    // The first three fields describe the hook, the others what must be left of it. A null tool
    // means that the event has none.
    struct Case {
        const char* session;
        std::vector<std::string> args;
        std::string input;
        const char* event;  // as the app gets it
        const char* tool;
        const char* kept;  // a text that stays in the line
        int fieldsLeftOut;  // -1: none, 0: some, else exactly that many
    };
    // The first four rows must keep their fields, with long content cut or short content kept. The
    // last three cannot be helped by cutting texts and must lose whole fields: 3000 fields of 500
    // characters make 1.5 MB, 100,000 numbers about 2 MB, and one name alone 2 MiB.
    const std::vector<Case> cases = {
        {"many", {}, with("claude_PreToolUse_Write", "many", "tool_input", json{{"lines", lines}}.dump()),
         "PreToolUse", "Write", "characters cut]", -1},
        {"deep", {}, with("claude_PreToolUse_Write", "deep", "tool_input", nested(80, std::string(2u << 20, 'd'))),
         "PreToolUse", "Write", "characters cut]", -1},
        {"deeper", {}, with("claude_PreToolUse_Write", "deeper", "tool_input", nested(600, "short")), "PreToolUse",
         "Write", "short", -1},
        {"deepest", {"--agent", "gemini"}, with("gemini_BeforeTool", "deepest", "tool_input", nested(5000, "leaf")),
         "PreToolUse", "run_shell_command", "leaf", -1},
        {"fields", {}, withFields("codex_PreToolUse", "fields", 3000, std::string(500, 'f')), "PreToolUse", "Bash",
         "cargo build", 0},
        {"numbers", {}, withFields("claude_PostToolUse_Bash", "numbers", 100'000, 123456), "PostToolUse", "Bash",
         "\"tool_response\"", 0},
        {"name", {}, with("claude_Notification", "name", longName, "1"), "Notification", nullptr, "\"message\"", 1},
    };
    std::vector<RelaySpec> specs;
    for (const Case& c : cases) {
        // Guards the table itself: a row must be over the cap or, for the small but deep ones,
        // really nested. Otherwise it would pass without testing anything.
        ASSERT_TRUE(c.input.size() > HookServer::requestCapBytes || c.input.find("[[[[[[[[[[[[[[[[[[[[") != c.input.npos);
        specs.push_back(RelaySpec{c.args, c.input});
    }
    runRelaysEachAfterTheLastArrived(specs);
    EXPECT_EQ(handler.events.size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        const json* payload = eventOfSession(c.session);
        ASSERT_NE(payload, nullptr) << "dropped";
        const std::string line = payload->dump();
        EXPECT_LE(line.size(), HookServer::requestCapBytes);
        EXPECT_EQ((*payload)["hook_event_name"], c.event);
        if (c.tool) {
            EXPECT_EQ((*payload)["tool_name"], c.tool);
        }
        EXPECT_NE(line.find(c.kept), std::string::npos);
        // For these rows shortening was enough, so no count of missing fields may be sent. Leaving
        // here also means that the deeply nested inputs are not parsed again below.
        if (c.fieldsLeftOut < 0) {
            EXPECT_FALSE(payload->contains("vimbel_fields_cut"));
            continue;
        }
        // Short fields are left out, not cut: the app's own fields stay, every field sent is whole, and the count
        // says how many are missing.
        const json original = json::parse(c.input);
        ASSERT_TRUE(payload->contains("vimbel_fields_cut"));
        // Counted independently from the original hook, then compared with the number the relay
        // reports.
        int missing = 0;
        for (const auto& [key, value] : original.items()) {
            if (!payload->contains(key))
                ++missing;
            else if (key != "tool_response")  // a value the app leaves out when it reads the line
                EXPECT_EQ((*payload)[key], value) << key;
        }
        // Compared in both directions: a field the hook had must still be there, and one it did
        // not have must not appear.
        for (const char* key : {"session_id", "hook_event_name", "tool_name", "tool_input", "tool_response", "cwd",
                                "transcript_path", "message"})
            EXPECT_EQ(original.contains(key), payload->contains(key)) << key;
        EXPECT_EQ((*payload)["vimbel_fields_cut"], missing);
        // How many short fields go depends on the cap, so for the crowds some is enough. In the
        // row with the long name, exactly that one field goes.
        if (c.fieldsLeftOut == 0)
            EXPECT_GT(missing, 0);
        else
            EXPECT_EQ(missing, c.fieldsLeftOut);
    }
}

// The line to the app is shortened; what the agent gets back keeps the hook it sent.
TEST_F(HookRelayTest, AnApprovedPlanOverTheCapIsHandedBackWhole) {
    json plan = agentFixture("claude_PermissionRequest_ExitPlanMode");
    std::string text;
    for (int i = 0; text.size() < (2u << 20); ++i) text += "step " + std::to_string(i) + "\n";
    plan["tool_input"]["plan"] = text;
    // A hundred nested lists beside the long plan: shortening for the app affects depth as well as
    // length, and neither may reach the agent's copy.
    plan["tool_input"]["deep"] = json::parse(std::string(100, '[') + std::string(100, ']'));
    handler.onPermission = [](RecordingHandler::Held& held) {
        held.connection->send(std::string(HookServer::allowLine));
    };
    auto results = runRelaysEachAfterTheLastArrived({RelaySpec{{}, plan.dump()}});
    ASSERT_EQ(handler.permissions.size(), 1u);
    // Shows that the app did get a shortened line, without which the next checks would prove
    // little.
    EXPECT_LE(handler.permissions[0].payload.dump().size(), HookServer::requestCapBytes);
    const json output = json::parse(results.at(0).out);
    EXPECT_EQ(output["hookSpecificOutput"]["decision"]["behavior"], "allow");
    // The approved input must equal the original in full, so the relay has to build it from the
    // hook it read and not from the shortened line it sent. Otherwise the agent would carry out a
    // plan with a piece missing.
    EXPECT_EQ(output["hookSpecificOutput"]["decision"]["updatedInput"], plan["tool_input"]);
}
