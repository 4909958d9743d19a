// Gemini CLI, Codex, Copilot CLI and Muse Code (entries merged into the agent's file) in one table, and
// Antigravity (a hook set of its own) beside it.
#include "InstallerTestSupport.h"

using namespace lf;
using namespace lf::test;

namespace {

using Preview = Result<std::string> (HookInstallers::*)(bool);
using Write = Status (HookInstallers::*)();

// One row of the table that drives the JsonAgentHooks suite: what differs between the agents is
// data here, so a new row runs through every TEST_P below. A row must list at least three events,
// because one test indexes `events[2]`, and `userEvent` must be one of `events`. `preview` and
// `write` point to members and need an installer object, while `installed` is a plain function
// that reads the current home.
struct Agent {
    std::string name;
    std::string relativePath;
    std::string backupSuffix;
    std::string noopMessage;
    std::string commandKey;           // where an entry keeps its command
    bool bare = false;                // entries sit directly in the event list (no groups)
    std::vector<std::string> events;  // our events, in order
    std::string userEvent;            // an event of ours where the user has entries of their own
    std::function<Json(const std::string& prefix)> ourLastItem;  // what we append to userEvent
    Preview preview;
    Write write;
    bool (*installed)();

    // The path as the installer's messages spell it, with "~" for the home, so expected messages
    // can be built without knowing the temporary folder.
    std::string label() const { return "~/" + relativePath; }
    std::string agentFlag() const { return "--agent " + name; }
};

// GoogleTest finds this overload by argument-dependent lookup and prints the agent's name in
// failures instead of a dump of the struct's bytes.
void PrintTo(const Agent& agent, std::ostream* os) {
    *os << agent.name;
}

// Start of the command expected in our entries. It has to be built inside a running test, since
// the relay path depends on the home the fixture sets up. The table is created before any fixture
// exists, which is why `ourLastItem` takes this text as an argument instead of capturing it.
std::string prefix() {
    return "/bin/sh \"" + HookInstallers::hookScriptPath().string() + "\"";
}

// In the nested braces a list of string-keyed pairs becomes a JSON object, and one more pair of
// braces around it makes an array with that single object. This is how each "hooks" value below
// comes to be a list of one entry.
std::vector<Agent> agents() {
    return {
        {"gemini",
         ".gemini/settings.json",
         "settings.json",
         "No Gemini CLI hooks to remove.",
         "command",
         false,
         {"SessionStart", "SessionEnd", "BeforeTool", "AfterTool", "BeforeAgent", "AfterAgent"},
         "BeforeTool",
         [](const std::string& p) {
             // The event in the file is BeforeTool, but the command passes PreToolUse: for Gemini
             // CLI the name given to the relay is not the agent's own event name.
             return Json{
                 {"matcher", "*"},
                 {"hooks", {{{"type", "command"}, {"command", p + " --agent gemini PreToolUse"}, {"timeout", 5000}}}}};
         },
         &HookInstallers::previewGeminiHooks,
         &HookInstallers::writeGeminiHooks,
         &HookInstallers::geminiHooksInstalled},
        {"codex",
         ".codex/hooks.json",
         "hooks.json",
         "No Codex hooks to remove.",
         "command",
         false,
         {"SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse", "Stop", "SubagentStart",
          "SubagentStop", "Interrupt", "SessionEnd"},
         "PermissionRequest",
         [](const std::string& p) {
             // Unlike the Gemini and Muse groups, this one has no "matcher", and its command ends
             // at the agent flag with no event name after it.
             return Json{{"hooks",
                          {{{"type", "command"},
                            {"command", p + " --agent codex"},
                            {"timeout", 120},
                            {"statusMessage", "Waiting for your answer in the notch (Yarvo)"}}}}};
         },
         &HookInstallers::previewCodexHooks,
         &HookInstallers::writeCodexHooks,
         &HookInstallers::codexHooksInstalled},
        {"copilot",
         ".copilot/hooks/vimbel.json",
         "vimbel.json",
         "No Copilot hooks to remove.",
         "bash",
         true,
         {"sessionStart", "userPromptSubmitted", "preToolUse", "permissionRequest", "postToolUse", "agentStop",
          "sessionEnd", "notification"},
         "permissionRequest",
         [](const std::string& p) {
             // No group around it: the entry itself goes into the event list, and its command sits
             // under "bash", matching `bare` and `commandKey` of this row.
             return Json{{"type", "command"}, {"bash", p + " --agent copilot permissionRequest"}, {"timeoutSec", 120}};
         },
         &HookInstallers::previewCopilotHooks,
         &HookInstallers::writeCopilotHooks,
         &HookInstallers::copilotHooksInstalled},
        {"muse",
         ".config/muse/settings.json",
         "settings.json",
         "No Muse Code hooks to remove.",
         "command",
         false,
         {"SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse", "Stop", "SessionEnd"},
         "PermissionRequest",
         [](const std::string& p) {
             // Same group shape as Gemini's, but the event name reaches the relay unchanged.
             return Json{
                 {"matcher", "*"},
                 {"hooks",
                  {{{"type", "command"}, {"command", p + " --agent muse PermissionRequest"}, {"timeout", 120000}}}}};
         },
         &HookInstallers::previewMuseHooks,
         &HookInstallers::writeMuseHooks,
         &HookInstallers::museHooksInstalled},
    };
}

// Each test runs once per agent, and each run gets a new fixture with its own home, clock and
// installer service. Nothing pending or backed up in one run is seen by the next. The helpers turn
// the table row into calls and paths, so the test bodies need to name an agent only where its file
// format differs.
class JsonAgentHooks : public InstallerFixture, public ::testing::WithParamInterface<Agent> {
  protected:
    const Agent& agent() const { return GetParam(); }
    fs::path file() const { return home() / agent().relativePath; }
    fs::path folder() const { return file().parent_path(); }

    // The outer parentheses are required: a call binds tighter than `.*`, so without them the
    // compiler would try to call the member pointer itself.
    Result<std::string> preview(bool install) { return (installers.*agent().preview)(install); }
    Status write() { return (installers.*agent().write)(); }
    // Does the full two-step change: the preview prepares the new content and the write confirms
    // it. A write with nothing pending also succeeds but changes nothing, so the preview must come
    // first and must have worked. A failing ASSERT leaves only this helper; the calling test goes
    // on.
    void confirm(bool install) {
        auto p = preview(install);
        ASSERT_TRUE(p) << p.error().message;
        auto w = write();
        ASSERT_TRUE(w) << w.error().message;
    }
    // The stamp in the name has a fixed width and runs from year to second, so the sorted names
    // are also in order of time and index 0 is the oldest backup.
    std::vector<std::string> backups() const { return namesStartingWith(folder(), agent().backupSuffix + ".bak-"); }

    // An entry of the user's, and a group mixing one of ours (from an older install) with one of the user's.
    Json userItem() const {
        // Neither form mentions "lf-hook", so nothing in it may be taken for ours. The bare form
        // is an entry; the other is a group holding one entry.
        if (agent().bare) return Json{{"type", "command"}, {"bash", "audit-tool --log"}, {"timeoutSec", 5}};
        return Json{{"matcher", "run_shell"}, {"hooks", {{{"type", "command"}, {"command", "~/bin/guard.sh"}}}}};
    }
    // The relay path here is an old one that differs from the current `prefix()`, so an install
    // has to know our entry by the relay's name and the agent flag, not by the whole command. The
    // second entry is the user's and must survive in the same group.
    Json mixedGroup() const {
        return Json{{"matcher", "*"},
                    {"hooks",
                     {{{"type", "command"}, {"command", "/bin/sh \"/old/LedgeFinch/lf-hook\" " + agent().agentFlag()}},
                      {{"type", "command"}, {"command", "notify-send hook"}}}}};
    }
    // Besides the shared event, the file holds an event we do not use and members unrelated to
    // hooks, including a fraction and a list, to show that an install carries them over. Only
    // agents with groups get the mixed group, since a bare list has no group to mix entries in.
    Json userFile() const {
        Json hooks = {{agent().userEvent, Json::array({userItem()})}, {"MyOwnEvent", Json::array({userItem()})}};
        if (!agent().bare) hooks[agent().userEvent].push_back(mixedGroup());
        return Json{{"hooks", hooks}, {"theme", "Dracula"}, {"limits", {{"max", 1.5}, {"list", {1, 2, 3}}}}};
    }
    // The user's file as it should read once our entries are gone again.
    Json userFileWithoutOurs() const {
        // Index 1 is the mixed group and its entry 0 is the old one of ours. Erasing just that
        // entry leaves the group in place with "notify-send hook" as its only command. A bare file
        // had nothing of ours, so it is returned as it is.
        Json expected = userFile();
        if (!agent().bare) expected["hooks"][agent().userEvent][1]["hooks"].erase(0);
        return expected;
    }
    // Accepts both layouts: the item may carry the command itself, or be a group whose "hooks"
    // entries carry it. One matching entry makes a whole group count as ours, so this suits
    // freshly installed groups but not the mixed one.
    static bool isOurs(const Json& item, const std::string& key) {
        auto has = [&](const Json& v) {
            // `contains` has to come before `v[key]`, because reading a missing key of a const
            // JSON object is undefined behaviour.
            return v.is_object() && v.contains(key) && v[key].get<std::string>().find("lf-hook") != std::string::npos;
        };
        if (has(item)) return true;
        if (item.contains("hooks"))
            for (const auto& e : item["hooks"])
                if (has(e)) return true;
        return false;
    }
};

// Covers the path where there is no file yet: the preview must describe the complete new file, and
// with nothing to save there is no backup.
TEST_P(JsonAgentHooks, InstallIntoAMissingFileWritesEveryEventAndNoBackup) {
    auto p = preview(true);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_FALSE(fs::exists(file())) << "a preview writes nothing";
    ASSERT_TRUE(write());

    const std::string bytes = slurp(file());
    // The preview's value is the exact text to be written, not a summary, so what the user was
    // shown can be compared byte for byte with the file.
    EXPECT_EQ(bytes, p.value());
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_TRUE(backups().empty());
    // Slashes are written plain, two-space indentation.
    EXPECT_NE(bytes.find(HookInstallers::hookScriptPath().string()), std::string::npos);
    // The C++ literal stands for a backslash followed by a slash, the optional JSON escape that
    // would make the paths hard to read.
    EXPECT_EQ(bytes.find("\\/"), std::string::npos);
    // `rfind` with position 0 tests for a prefix. It also fixes "hooks" as the first member, so
    // the version tags of Copilot CLI and Muse Code must come after it.
    EXPECT_EQ(bytes.rfind("{\n  \"hooks\": {\n", 0), 0u) << bytes;

    Json doc = parsed(bytes);
    std::set<std::string> keys;
    for (const auto& [k, v] : doc["hooks"].items()) keys.insert(k);
    // Comparing sets proves that no event is missing and none is extra; the order of the events in
    // the file is not checked.
    EXPECT_EQ(keys, std::set<std::string>(agent().events.begin(), agent().events.end()));
    for (const auto& event : agent().events) {
        ASSERT_EQ(doc["hooks"][event].size(), 1u) << event;
        EXPECT_TRUE(isOurs(doc["hooks"][event][0], agent().commandKey)) << event;
        EXPECT_NE(doc["hooks"][event].dump().find(agent().agentFlag()), std::string::npos) << event;
    }
    // One event per agent is compared as a whole, timeouts included; the loop above only checks
    // that the others hold one entry of ours with the right agent flag.
    EXPECT_EQ(doc["hooks"][agent().userEvent][0], agent().ourLastItem(prefix()));
    if (agent().name == "copilot") {
        EXPECT_EQ(doc["version"], 1);
    }
    if (agent().name == "muse") {
        EXPECT_EQ(doc["schema_version"], 1);
    }
    EXPECT_TRUE(agent().installed());
}

// Walks one file through install, second install and removal. The virtual clock moves one second
// between the writes, giving the stamps 000000, 000001 and 000002, because a backup name must not
// be used twice.
TEST_P(JsonAgentHooks, UserEntriesStayFirstTwiceGivesTheSameBytesAndRemovalGivesTheUserFileBack) {
    put(file(), userFile().dump(), 0644);
    const std::string original = slurp(file());
    confirm(true);

    Json doc = parsed(slurp(file()));
    EXPECT_EQ(doc["theme"], "Dracula");
    EXPECT_EQ(doc["limits"], userFile()["limits"]);
    EXPECT_EQ(doc["hooks"]["MyOwnEvent"], userFile()["hooks"]["MyOwnEvent"]);
    const Json& list = doc["hooks"][agent().userEvent];
    // Bare lists hold the user's entry and ours, so 2. Group lists hold the user's group, the
    // mixed group without our old entry, and our new group, so 3.
    ASSERT_EQ(list.size(), agent().bare ? 2u : 3u) << list.dump(2);
    EXPECT_EQ(list[0], userItem());
    if (!agent().bare) {
        EXPECT_EQ(list[1], userFileWithoutOurs()["hooks"][agent().userEvent][1]) << "mixed group";
    }
    EXPECT_EQ(list.back(), agent().ourLastItem(prefix()));
    // An existing file keeps its mode; 0600 is for files the install creates.
    EXPECT_EQ(modeOf(file()), 0644u);
    if (agent().name == "muse") {
        EXPECT_FALSE(doc.contains("schema_version")) << "only a new file gets it";
    }

    // Backup of the user's original bytes, named after the suffix and the stamp.
    ASSERT_EQ(backups(), std::vector<std::string>{agent().backupSuffix + ".bak-" + kStamp});
    EXPECT_EQ(slurp(folder() / backups()[0]), original);

    const std::string first = slurp(file());
    loop.advance(1);
    confirm(true);
    // Our entries from the first install are replaced, not added to, so the bytes do not change on
    // the second pass.
    EXPECT_EQ(slurp(file()), first);

    loop.advance(1);
    confirm(false);
    if (agent().bare) {
        // Copilot's file keeps the user's entries and our version tag.
        Json expected = userFile();
        expected["version"] = 1;
        EXPECT_EQ(parsed(slurp(file())), expected);
    } else {
        EXPECT_EQ(parsed(slurp(file())), userFileWithoutOurs());
    }
    EXPECT_FALSE(agent().installed());
    // One backup for each of the three writes, even for the second install, whose result was equal
    // to what was already there.
    EXPECT_EQ(backups().size(), 3u);
}

// Removal has two ends: with no file there is nothing to do, which is reported as a notice and not
// a failure, and with only our entries the result depends on whether the agent has a file of its
// own for hooks.
TEST_P(JsonAgentHooks, RemovalWithNoFileIsANoticeAndOurOnlyEntriesLeaveNoHooks) {
    auto p = preview(false);
    ASSERT_FALSE(p);
    // The separate domain and code 0 set this apart from real refusals, which use the domain
    // "Yarvo" and a code of 1 or more.
    EXPECT_EQ(p.error(), (InstallerError{"YarvoNoop", 0, agent().noopMessage}));
    EXPECT_TRUE(p.error().isNotice());

    confirm(true);
    loop.advance(1);
    auto removal = preview(false);
    ASSERT_TRUE(removal);
    ASSERT_TRUE(write());
    if (agent().bare) {
        // Nothing but ours was in it: the file goes, without a backup.
        EXPECT_EQ(removal.value(), "(will delete " + file().string() + ")");
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_TRUE(backups().empty());
    } else {
        // Muse Code's format version came with our new file; it is not a hook entry and stays.
        const Json expected = agent().name == "muse" ? Json{{"schema_version", 1}} : Json::object();
        EXPECT_EQ(parsed(slurp(file())), expected);
        // The install found no file and so backed up nothing; the single backup comes from the
        // removal, which rewrites the file.
        EXPECT_EQ(backups().size(), 1u);
    }
}

// A file that is broken at the top or at "hooks" is refused for install and removal alike. A wrong
// shape under a single event stops only the install, which would have to add to that list.
TEST_P(JsonAgentHooks, FilesOfTheWrongShapeAreRefusedWithTheExactMessageAndNeverTouched) {
    const std::string l = agent().label();
    // For Gemini CLI this is BeforeTool, so the expected text reads `~/.gemini/settings.json:
    // "hooks"["BeforeTool"] has an unexpected type` and so on.
    const std::string ev = agent().events[2];
    struct Case {
        std::string bytes;
        std::string message;
        bool removalRefused;
    };
    const std::vector<Case> cases = {
        {"", l + " is not valid JSON — Yarvo has not touched it.", true},
        {"[1]", l + " is not valid JSON — Yarvo has not touched it.", true},
        {"{\"hooks\": {", l + " is not valid JSON — Yarvo has not touched it.", true},
        {"{\"hooks\": []}", l + ": \"hooks\" has an unexpected type — Yarvo has not touched it.", true},
        {"{\"hooks\": \"x\"}", l + ": \"hooks\" has an unexpected type — Yarvo has not touched it.", true},
        {"{\"hooks\": {\"" + ev + "\": {}}}",
         l + ": \"hooks\"[\"" + ev + "\"] has an unexpected type — Yarvo has not touched it.", false},
        {"{\"hooks\": {\"" + ev + "\": [\"x\"]}}",
         l + ": \"hooks\"[\"" + ev + "\"] has an unexpected type — Yarvo has not touched it.", false},
    };
    for (const auto& c : cases) {
        put(file(), c.bytes);
        // A new service for each case makes sure no preview is pending from an earlier one;
        // otherwise the write below could not show that a refused preview leaves nothing to
        // confirm.
        HookInstallers fresh{HookInstallers::Options{.clock = &loop.manualClock()}};
        auto p = (fresh.*agent().preview)(true);
        ASSERT_FALSE(p) << c.bytes;
        EXPECT_EQ(p.error(), (InstallerError{"Yarvo", 2, c.message})) << c.bytes;
        EXPECT_TRUE((fresh.*agent().write)()) << "nothing pending";
        auto removal = (fresh.*agent().preview)(false);
        EXPECT_EQ(!removal, c.removalRefused) << c.bytes;
        if (!removal) {
            EXPECT_EQ(removal.error().code, 2);
        }
        // Also holds for the last two cases, where the removal preview is accepted: it is never
        // confirmed, so the file stays as it was.
        EXPECT_EQ(slurp(file()), c.bytes);
    }
    EXPECT_TRUE(backups().empty());
    EXPECT_FALSE(agent().installed());
}

// These files are well-formed JSON, yet reading and rewriting them would fail or alter a value the
// user wrote, so both install and removal refuse.
TEST_P(JsonAgentHooks, FilesThatCannotBeWrittenBackFaithfullyAreRefusedUntouched) {
    const std::string l = agent().label();
    const std::string inexact = l + " holds a number that would not be written back exactly — Yarvo has not touched it.";
    struct Case {
        std::string bytes;
        std::string message;
    };
    // The first case nests 100,000 lists, too deep to be read. The next two integers lie outside
    // the 64-bit range, which ends at 18446744073709551615 upwards and -9223372036854775808
    // downwards. The last has more digits than a double holds and would come back as 0.1.
    const std::vector<Case> cases = {
        {"{\"a\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         l + " cannot be read — Yarvo has not touched it."},
        {"{\"id\": 98765432109876543210987654321}", inexact},
        {"{\"id\": -98765432109876543210}", inexact},
        {"{\"ratio\": 0.1000000000000000000000001}", inexact},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters because the nested case is over 200,000 characters long and would
        // flood a failure message.
        SCOPED_TRACE(c.bytes.substr(0, 40));
        put(file(), c.bytes);
        HookInstallers fresh{HookInstallers::Options{.clock = &loop.manualClock()}};
        for (bool install : {true, false}) {
            auto p = (fresh.*agent().preview)(install);
            ASSERT_FALSE(p);
            EXPECT_EQ(p.error(), (InstallerError{"Yarvo", 2, c.message}));
        }
        EXPECT_FALSE(agent().installed());
        EXPECT_EQ(slurp(file()), c.bytes);
    }
    EXPECT_TRUE(backups().empty());
}

TEST_P(JsonAgentHooks, InstallThenRemovalLeavesTheUsersFileAsItWas) {
    // Keys in the user's order, four-space indentation and a final line break.
    Json user = Json::object();
    // `Json` keeps members in the order they are added, so the dump starts with "zeta" and ends
    // with "alpha". Sorted keys would put "alpha" first, and the test could not tell whether the
    // user's order was kept.
    user["zeta"] = 1;
    user["hooks"] = Json{{agent().userEvent, Json::array({userItem()})}};
    user["alpha"] = Json{{"b", 2}, {"a", Json::array({1, 2})}};
    const std::string original = user.dump(4) + "\n";
    put(file(), original, 0644);
    confirm(true);
    const std::string installed = slurp(file());
    // "hooks" must stay in its place between the user's other members and take over the four-space
    // indentation instead of the two spaces used for a new file.
    EXPECT_EQ(installed.rfind("{\n    \"zeta\": 1,\n    \"hooks\": {\n", 0), 0u) << installed;
    EXPECT_EQ(installed.back(), '\n');

    loop.advance(1);
    confirm(false);
    if (agent().bare) {
        user["version"] = 1;  // Copilot's file keeps our version tag
        EXPECT_EQ(slurp(file()), user.dump(4) + "\n");
    } else {
        // A comparison of bytes, not of parsed values: order, indentation and the final line break
        // must all come back.
        EXPECT_EQ(slurp(file()), original);
    }
}

// Removal takes out what the install put in and nothing else: a group of the user's with no entries was never
// ours, whatever the event; only an event list left empty goes.
TEST_P(JsonAgentHooks, InstallThenRemovalTakesOutOnlyWhatTheInstallPutIn) {
    const std::string ev = agent().userEvent;
    const Json emptyGroup = {{"matcher", "Bash"}, {"hooks", Json::array()}};
    // Written by hand with another path, no quotes and no "type", so only the relay's name and the
    // agent flag mark it as ours.
    const Json oldOurs = {{"matcher", "*"}, {"hooks", {{{"command", "/old/LedgeFinch/lf-hook " + agent().agentFlag()}}}}};
    struct Case {
        const char* what;
        Json user;
        Json expected;
        bool groupsOnly = false;  // Copilot's entries are not groups: a group there is just an entry of the user's
    };
    // Each case gives the user's file and what must remain after install and removal. In the
    // first, the user's empty list under our event disappears while the empty group under the
    // other event stays. In the last, removing the only group empties its event list and then
    // "hooks" itself, so the file ends as an empty object.
    const Case cases[] = {
        {"empty group under an event we do not use",
         {{"hooks", {{"PreToolUxe", {emptyGroup}}, {ev, Json::array()}}}},
         {{"hooks", {{"PreToolUxe", {emptyGroup}}}}}},
        {"empty group under one of our events", {{"hooks", {{ev, {emptyGroup}}}}}, {{"hooks", {{ev, {emptyGroup}}}}}},
        {"group with a hooks member that is not a list",
         {{"hooks", {{"Other", {{{"matcher", "x"}, {"hooks", 3}}}}}}},
         {{"hooks", {{"Other", {{{"matcher", "x"}, {"hooks", 3}}}}}}}},
        {"a group of only ours from an older install goes, the empty group of the user's beside it stays",
         {{"hooks", {{"Other", {oldOurs, emptyGroup}}}}},
         {{"hooks", {{"Other", {emptyGroup}}}}},
         true},
        {"an event list of only ours goes with it", {{"hooks", {{"Other", {oldOurs}}}}}, Json::object(), true},
    };
    for (const auto& c : cases) {
        if (c.groupsOnly && agent().bare) continue;
        put(file(), c.user.dump(), 0644);
        confirm(true);
        loop.advance(1);
        confirm(false);
        // The cases share one folder, so the next install needs a new second for its backup too.
        loop.advance(1);
        Json expected = c.expected;
        if (agent().bare) expected["version"] = 1;
        EXPECT_EQ(parsed(slurp(file())), expected) << c.what;
    }
}

// A write is tied to the bytes its preview was made from. If the file differs by then, the write
// fails with code 1 and the user's edit stays.
TEST_P(JsonAgentHooks, ConfirmationRefusesAFileChangedSinceThePreviewItConfirms) {
    const std::string changed = agent().label() + " changed since preview. Refresh and try again.";
    put(file(), "{}");
    ASSERT_TRUE(preview(true));
    put(file(), "{\"edited\": true}");
    EXPECT_EQ(write().error(), (InstallerError{"Yarvo", 1, changed}));
    EXPECT_EQ(write().error().code, 1) << "the pending preview stays, and stays refused";
    EXPECT_EQ(slurp(file()), "{\"edited\": true}");

    // A preview that fails (the user broke the file) does not make the earlier preview confirmable over the
    // user's later edits.
    put(file(), "{}");
    ASSERT_TRUE(preview(true));
    put(file(), "{\"hooks\": 7}");
    ASSERT_FALSE(preview(true));
    // The failed preview neither replaced nor cleared the pending one, which still belongs to
    // "{}". The file now holds something else, so the write is refused instead of succeeding with
    // nothing to do.
    EXPECT_EQ(write().error(), (InstallerError{"Yarvo", 1, changed}));
    EXPECT_EQ(slurp(file()), "{\"hooks\": 7}");

    // A fresh preview then confirms, once.
    put(file(), "{}");
    ASSERT_TRUE(preview(true));
    ASSERT_TRUE(write());
    put(file(), "{\"after\": 1}");
    // The write before this one used up the pending preview, so this one has nothing to confirm:
    // it reports success and leaves the new content alone.
    EXPECT_TRUE(write());
    EXPECT_EQ(slurp(file()), "{\"after\": 1}");
}

// The clock stands still, so the second write wants the same name, ending in 20260101-000000, that
// the first backup already has. The backup comes before the write, so its failure must leave the
// installed file untouched.
TEST_P(JsonAgentHooks, ASecondBackupWithinOneSecondFailsAndWritesNothing) {
    put(file(), "{}");
    confirm(true);
    const std::string installedBytes = slurp(file());
    ASSERT_TRUE(preview(true));
    auto w = write();
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().domain, "Yarvo");
    EXPECT_EQ(w.error().code, 3);
    // Only the start of the message is compared; what follows the colon gives the cause and is not
    // fixed here.
    EXPECT_EQ(w.error().message.rfind("Could not back up " + file().filename().string() + ": ", 0), 0u)
        << w.error().message;
    EXPECT_EQ(slurp(file()), installedBytes);
    loop.advance(1);
    EXPECT_TRUE(write()) << "the pending preview survived the failure";
}

// For users who keep their settings elsewhere and link to them: the content must reach the target,
// and the link must not be replaced by a regular file.
TEST_P(JsonAgentHooks, ALinkedFileIsWrittenThroughTheLinkWithItsMode) {
    const fs::path real = home() / "dotfiles" / (agent().name + ".json");
    put(real, userFile().dump(), 0640);
    fs::create_directories(folder());
    fs::create_symlink(real, file());
    confirm(true);
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(modeOf(real), 0640u);
    EXPECT_TRUE(agent().installed());
    // The backup lies beside the link, not beside the target in "dotfiles". `at(0)` throws if
    // there is none, where `[0]` would be undefined.
    EXPECT_EQ(parsed(slurp(folder() / backups().at(0))), userFile());
}

// The check must hold for both parts of a command, the relay and the agent's flag, since several
// agents use the same relay.
TEST_P(JsonAgentHooks, InstalledChecksLookForTheRelayAndThisAgent) {
    EXPECT_FALSE(agent().installed());
    Json other = agent().ourLastItem(prefix());
    std::string text = other.dump();
    // The same entry naming another agent does not count.
    const std::string flag = agent().agentFlag();
    // Turns "--agent gemini PreToolUse" into "--agent someone PreToolUse", for example. Editing
    // the dumped text works because the flag has no character that JSON would escape.
    text.replace(text.find(flag), flag.size(), "--agent someone");
    put(file(), Json{{"hooks", {{agent().userEvent, Json::array({Json::parse(text)})}}}}.dump());
    EXPECT_FALSE(agent().installed());
    put(file(), Json{{"hooks", {{agent().userEvent, Json::array({other})}}}}.dump());
    EXPECT_TRUE(agent().installed());
    // A file that cannot be parsed counts as not installed; the check reports no error.
    put(file(), "{not json");
    EXPECT_FALSE(agent().installed());
}

// Uses the agent's name as the test suffix in place of an index. GoogleTest needs these names to
// be unique and free of spaces and dashes, which limits what `name` may be.
INSTANTIATE_TEST_SUITE_P(Agents, JsonAgentHooks, ::testing::ValuesIn(agents()),
                         [](const auto& info) { return info.param.name; });

// Where the agents differ from one another.
class JsonAgentDetails : public InstallerFixture {};

// Here the command sits directly on the item in the event list, with no nested "hooks" list. The
// checks for Gemini CLI and Muse Code accept that form; Codex requires the command to be inside a
// group.
TEST_F(JsonAgentDetails, GroupCommandsCountForGeminiAndMuseButNotForCodex) {
    const std::string rel = "/bin/sh \"" + relay().string() + "\"";
    put(home() / ".codex/hooks.json", Json{{"hooks", {{"Stop", {{{"command", rel + " --agent codex"}}}}}}}.dump());
    put(home() / ".config/muse/settings.json",
        Json{{"hooks", {{"Stop", {{{"command", rel + " --agent muse Stop"}}}}}}}.dump());
    put(home() / ".gemini/settings.json",
        Json{{"hooks", {{"AfterAgent", {{{"command", rel + " --agent gemini Stop"}}}}}}}.dump());
    EXPECT_FALSE(HookInstallers::codexHooksInstalled());
    EXPECT_TRUE(HookInstallers::museHooksInstalled());
    EXPECT_TRUE(HookInstallers::geminiHooksInstalled());
}

// "BeforeTool" is an object where a list belongs. An install would refuse this file, but a removal
// passes over it and cleans the rest: "AfterAgent" goes once our group is out, and the "Empty"
// list goes as well.
TEST_F(JsonAgentDetails, GeminiRemovalSkipsMembersOfAnotherTypeAndDropsEmptiedEvents) {
    const fs::path file = home() / ".gemini/settings.json";
    const std::string rel = "/bin/sh \"" + relay().string() + "\" --agent gemini Stop";
    put(file, Json{{"hooks",
                    {{"BeforeTool", {{"odd", true}}},
                     {"AfterAgent", {{{"matcher", "*"}, {"hooks", {{{"command", rel}}}}}}},
                     {"Empty", Json::array()}}}}
                  .dump());
    ASSERT_TRUE(installers.previewGeminiHooks(false));
    ASSERT_TRUE(installers.writeGeminiHooks());
    EXPECT_EQ(parsed(slurp(file)), (Json{{"hooks", {{"BeforeTool", {{"odd", true}}}}}}));
}

// Gemini CLI reads its settings as JSON with comments: such a file gets the hooks with every comment and the
// layout kept, reads as installed, and a removal gives back the very bytes it had.
TEST_F(JsonAgentDetails, GeminiSettingsWithCommentsKeepThemThroughInstallAndRemoval) {
    const fs::path file = home() / ".gemini/settings.json";
    const std::string cases[] = {
        // Comments of both kinds, a "//" and a "/*" inside strings, a comment after the last member.
        "// Gemini settings\n"
        "{\n"
        "    /* the look */\n"
        "    \"theme\": \"Dracula\", // dark\n"
        "    \"docs\": \"https://example.com/a//b /* not a comment */\",\n"
        "    \"checkpointing\": { \"enabled\": true } // keep\n"
        "}\n",
        // No member yet, and a comment inside the empty object.
        "{ /* nothing yet */ }",
        // Hooks of the user's own already there, with a comment before them.
        "{\n"
        "  \"theme\": \"Default\",\n"
        "  // my own hook\n"
        "  \"hooks\": {\"BeforeTool\": [{\"matcher\": \"*\", \"hooks\": [{\"type\": \"command\", \"command\": \"mine\"}]}]}\n"
        "}\n",
    };
    // Iterating by reference matters: the address of `original` is compared further down to
    // recognise the first case, and a copy would never match.
    for (const std::string& original : cases) {
        SCOPED_TRACE(original);
        put(file, original);
        auto preview = installers.previewGeminiHooks(true);
        ASSERT_TRUE(preview) << preview.error().message;
        ASSERT_TRUE(installers.writeGeminiHooks());
        const std::string written = slurp(file);
        // Every comment of the file is still there.
        for (size_t at = original.find("//"); at != std::string::npos; at = original.find("//", at + 2))
            EXPECT_NE(written.find(original.substr(at, original.find('\n', at) - at)), std::string::npos);
        for (size_t at = original.find("/*"); at != std::string::npos; at = original.find("/*", at + 2))
            EXPECT_NE(written.find(original.substr(at, original.find("*/", at) + 2 - at)), std::string::npos);
        auto doc = parseConfigJsonc(written);
        ASSERT_TRUE(doc) << written;
        auto before = parseConfigJsonc(original);
        ASSERT_TRUE(before);
        for (const auto& [key, value] : before.value().items()) {
            // "hooks" is left out because the install changes it; every other member must parse to
            // the same value as before.
            if (key != "hooks") {
                EXPECT_EQ(doc.value()[key], value) << key;
            }
        }
        ASSERT_TRUE(doc.value()["hooks"].contains("AfterAgent")) << written;
        EXPECT_TRUE(textContains(doc.value()["hooks"]["AfterAgent"][0]["hooks"][0]["command"], "--agent gemini Stop"));
        if (before.value().contains("hooks")) {
            EXPECT_EQ(doc.value()["hooks"]["BeforeTool"][0]["hooks"][0]["command"], "mine") << "the user's hook first";
        }
        EXPECT_TRUE(HookInstallers::geminiHooksInstalled());

        loop.advance(1);  // a second backup needs another second
        ASSERT_TRUE(installers.previewGeminiHooks(false));
        ASSERT_TRUE(installers.writeGeminiHooks());
        auto removed = parseConfigJsonc(slurp(file));
        ASSERT_TRUE(removed) << slurp(file);
        EXPECT_EQ(removed.value(), before.value());
        // Exact bytes are required for the first case only. The other two are compared by their
        // parsed values, and the third also by its comment.
        if (&original == &cases[0]) {
            EXPECT_EQ(slurp(file), original);
        }
        if (before.value().contains("hooks")) {
            EXPECT_NE(slurp(file).find("// my own hook"), std::string::npos);
        }
        EXPECT_FALSE(HookInstallers::geminiHooksInstalled());
        // The next case begins with an install over an existing file, which needs a free backup
        // name.
        loop.advance(1);
    }
    // A comment left open is refused, and the file is left as it was.
    put(file, "{ \"theme\": \"x\" /* open");
    auto refused = installers.previewGeminiHooks(true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "~/.gemini/settings.json is not valid JSON — Yarvo has not touched it.");
    EXPECT_EQ(slurp(file), "{ \"theme\": \"x\" /* open");
}

TEST_F(JsonAgentDetails, ARelayPathWithADoubleQuoteIsEscapedInTheCommand) {
    const fs::path data = home() / "odd \"data\"";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ASSERT_TRUE(installers.previewCodexHooks(true));
    ASSERT_TRUE(installers.writeCodexHooks());
    Json doc = parsed(slurp(home() / ".codex/hooks.json"));
    // Parsing has already undone the JSON escaping, so the one backslash left before each inner
    // quote is for the shell, which reads the path between double quotes.
    EXPECT_EQ(doc["hooks"]["Stop"][0]["hooks"][0]["command"],
              "/bin/sh \"" + home().string() + "/odd \\\"data\\\"/LedgeFinch/lf-hook\" --agent codex");
    EXPECT_TRUE(HookInstallers::codexHooksInstalled());
}

// The user's own version number is overwritten, and our old entry is dropped before the new one is
// appended. The list therefore still has two entries, but "other" has moved up to index 0.
TEST_F(JsonAgentDetails, CopilotVersionIsAlwaysOneAndOurOldEntryIsReplaced) {
    const fs::path file = home() / ".copilot/hooks/vimbel.json";
    put(file, Json{{"version", 2},
                   {"hooks",
                    {{"preToolUse",
                      {{{"type", "command"}, {"bash", "/x/lf-hook --agent copilot preToolUse"}},
                       {{"type", "command"}, {"bash", "other"}}}}}}}
                  .dump());
    ASSERT_TRUE(installers.previewCopilotHooks(true));
    ASSERT_TRUE(installers.writeCopilotHooks());
    Json doc = parsed(slurp(file));
    EXPECT_EQ(doc["version"], 1);
    ASSERT_EQ(doc["hooks"]["preToolUse"].size(), 2u);
    EXPECT_EQ(doc["hooks"]["preToolUse"][0]["bash"], "other");
    // The shorter limit for an ordinary event; permissionRequest gets 120 in the table above.
    EXPECT_EQ(doc["hooks"]["preToolUse"][1]["timeoutSec"], 10);

    // A removal preview, then the file replaced by another: nothing is deleted.
    loop.advance(1);
    ASSERT_TRUE(installers.previewCopilotHooks(false));
    put(file, "{\"hooks\": {}}");
    EXPECT_EQ(installers.writeCopilotHooks().error().code, 1);
    EXPECT_EQ(slurp(file), "{\"hooks\": {}}");
}

// Here the file maps names to whole sets of hooks, and ours is the one under "vimbel". Ownership
// follows that key, so there are no single entries to merge or pick out, and the suite above does
// not fit.
class Antigravity : public InstallerFixture {
  protected:
    fs::path file() const { return home() / ".gemini/config/hooks.json"; }
};

TEST_F(Antigravity, OurSetIsWrittenWholeAndRemovedWholeBesideTheUsersSets) {
    // The command contains the text "lf-hook" although it belongs to the user. It must survive the
    // removal, which shows that entries are not judged by their command here.
    const Json userSet = {
        {"PreToolUse",
         {{{"matcher", "*"}, {"hooks", {{{"type", "command"}, {"command", "/usr/bin/lf-hook-like audit"}}}}}}}};
    // A "vimbel" set that was edited by hand is replaced as a whole, not merged with.
    put(file(), Json{{"mytool", userSet}, {"vimbel", {{"Stop", "hand edited"}}}}.dump(), 0644);
    ASSERT_TRUE(installers.previewAgyHooks(true));
    ASSERT_TRUE(installers.writeAgyHooks());
    EXPECT_TRUE(HookInstallers::agyHooksInstalled());

    Json doc = parsed(slurp(file()));
    EXPECT_EQ(doc["mytool"], userSet);
    const std::string rel = "/bin/sh \"" + relay().string() + "\" --agent antigravity ";
    auto entry = [&](const std::string& event) {
        return Json{{"type", "command"}, {"command", rel + event}, {"timeout", 10}};
    };
    // The two tool events wrap their entry in a group with a matcher; the other three hold the
    // entry directly in the list.
    Json expected = {
        {"PreToolUse", {{{"matcher", "*"}, {"hooks", {entry("PreToolUse")}}}}},
        {"PostToolUse", {{{"matcher", "*"}, {"hooks", {entry("PostToolUse")}}}}},
        {"PreInvocation", {entry("PreInvocation")}},
        {"PostInvocation", {entry("PostInvocation")}},
        {"Stop", {entry("Stop")}},
    };
    EXPECT_EQ(doc["vimbel"], expected);
    EXPECT_EQ(modeOf(file()), 0644u);
    EXPECT_EQ(namesStartingWith(file().parent_path(), "hooks.json.bak-"),
              std::vector<std::string>{std::string("hooks.json.bak-") + kStamp});

    // Twice gives the same bytes.
    const std::string first = slurp(file());
    loop.advance(1);
    ASSERT_TRUE(installers.previewAgyHooks(true));
    ASSERT_TRUE(installers.writeAgyHooks());
    EXPECT_EQ(slurp(file()), first);

    loop.advance(1);
    ASSERT_TRUE(installers.previewAgyHooks(false));
    ASSERT_TRUE(installers.writeAgyHooks());
    EXPECT_EQ(parsed(slurp(file())), (Json{{"mytool", userSet}}));
    EXPECT_FALSE(HookInstallers::agyHooksInstalled());

    // Only our set: an empty object stays, the file is never deleted.
    loop.advance(1);
    put(file(), Json{{"vimbel", {{"Stop", Json::array()}}}}.dump());
    ASSERT_TRUE(installers.previewAgyHooks(false));
    ASSERT_TRUE(installers.writeAgyHooks());
    // Differs from Copilot CLI, whose file is deleted when only our entries were in it.
    EXPECT_EQ(slurp(file()), "{}");
}

TEST_F(Antigravity, RefusalsAndChecks) {
    auto noop = installers.previewAgyHooks(false);
    ASSERT_FALSE(noop);
    EXPECT_EQ(noop.error(), (InstallerError{"YarvoNoop", 0, "No Antigravity hooks to remove."}));

    // Valid JSON, but a list at the top level gets the same message as broken text, because the
    // sets can only live in an object.
    put(file(), "[]");
    auto p = installers.previewAgyHooks(true);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), (InstallerError{"Yarvo", 2,
                                         "~/.gemini/config/hooks.json is not valid JSON — Yarvo has not "
                                         "touched it."}));
    EXPECT_EQ(slurp(file()), "[]");

    put(file(), "{\"vimbel\": \"lf-hook\"}");
    EXPECT_FALSE(HookInstallers::agyHooksInstalled()) << "a text is neither an object nor an array";
    // The check searches what is inside the set, so an array that merely contains the relay's name
    // is enough to count as installed.
    put(file(), "{\"vimbel\": [\"lf-hook\"]}");
    EXPECT_TRUE(HookInstallers::agyHooksInstalled());

    put(file(), "{}");
    ASSERT_TRUE(installers.previewAgyHooks(true));
    put(file(), "{\"x\": 1}");
    EXPECT_EQ(
        installers.writeAgyHooks().error(),
        (InstallerError{"Yarvo", 1, "~/.gemini/config/hooks.json changed since preview. Refresh and try again."}));
}

}  // namespace
