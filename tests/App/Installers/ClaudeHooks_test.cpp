// Claude Code: the guarded settings-file write, the hook installer and remover, and the status line.
#include "App/Installers/ClaudeSettingsFile.h"
#include "InstallerTestSupport.h"

using namespace lf;
using namespace lf::test;

namespace {

// Fixture shared by the hook and status-line tests. A typical test puts a settings file into the
// fixture's home, previews a change through `installers`, confirms it with the matching write and
// then looks at the bytes on disk. The preview has to come first: a write with nothing pending
// reports success and leaves the file alone, so a test that forgot the preview would still see its
// write succeed.
class ClaudeHooks : public InstallerFixture {
  protected:
    fs::path settings() const { return home() / ".claude" / "settings.json"; }
    // The quotes belong to the command itself, so a relay path with a space in it stays one word
    // in a shell. Flags such as --ask go after the closing quote.
    std::string command() const { return "\"" + relay().string() + "\""; }

    // Preview then confirm; both must succeed.
    void install() {
        // A failed ASSERT returns from this helper only, and the calling test carries on with its
        // next line.
        auto preview = installers.previewClaudeHooks();
        ASSERT_TRUE(preview) << preview.error().message;
        auto written = installers.writeClaudeHooks();
        ASSERT_TRUE(written) << written.error().message;
    }

    // Counts entries, not groups, because one group can mix the user's commands with ours. Every
    // group passed in must hold "hooks", since a lookup in a const object cannot add the key. An
    // entry without "command" is handed on as null.
    static int oursIn(const Json& groups) {
        int n = 0;
        for (const auto& g : groups)
            for (const auto& e : g["hooks"])
                if (isClaudeRelayCommand(e.value("command", Json()))) ++n;
        return n;
    }
};

// The loop over this list and the size check of 12 work together: the loop shows that each of
// these events is written, the size that no other is. A new event needs both changed.
const char* const kEvents[] = {"SessionStart", "SessionEnd",         "UserPromptSubmit",  "PreToolUse",
                               "PostToolUse",  "PostToolUseFailure", "PermissionRequest", "Notification",
                               "Stop",         "StopFailure",        "SubagentStart",     "SubagentStop"};

TEST_F(ClaudeHooks, InstallIntoAMissingFileCreatesAPrivateFileWithOnlyOurEntries) {
    auto preview = installers.previewClaudeHooks();
    ASSERT_TRUE(preview) << preview.error().message;
    EXPECT_FALSE(fs::exists(settings())) << "a preview writes nothing";
    ASSERT_TRUE(installers.writeClaudeHooks());

    const std::string bytes = slurp(settings());
    // What the user saw in the preview must be what lands on disk, byte for byte.
    EXPECT_EQ(bytes, preview.value());
    // A new file has no earlier mode to keep, so it is readable by its owner only. Files that
    // exist keep their own mode, as the 0644 and 0640 cases further down show.
    EXPECT_EQ(modeOf(settings()), 0600u);
    // There was no original, so there is nothing to back up.
    EXPECT_TRUE(namesStartingWith(settings().parent_path(), "settings.json.bak-").empty());

    // Hook commands are written with every slash escaped.
    std::string escapedPath;
    // For example, /a/b becomes \/a\/b. A JSON parser reads both spellings as the same string, so
    // only the raw bytes can show which one was written.
    for (char c : relay().string()) escapedPath += c == '/' ? std::string("\\/") : std::string(1, c);
    EXPECT_NE(bytes.find("\"command\": \"\\\"" + escapedPath + "\\\"\""), std::string::npos) << bytes;

    Json doc = parsed(bytes);
    ASSERT_EQ(doc.size(), 1u);
    // This must come before the lookups below, because operator[] on a document that is not const
    // adds a missing key and would change the count.
    ASSERT_EQ(doc["hooks"].size(), 12u);
    for (const char* event : kEvents) {
        const Json& groups = doc["hooks"][event];
        // PermissionRequest is the one plain entry with the longer limit. The hooksNeedUpdate test
        // below treats a value of 60 there as out of date.
        const int timeout = std::string(event) == "PermissionRequest" ? 120 : 10;
        // Comparing the whole group also catches an extra key, such as a matcher that should not
        // be there. In these initializers a brace list made up only of string-first pairs becomes
        // an object and any other list an array, so the extra braces around the entry make "hooks"
        // an array holding one object.
        EXPECT_EQ(groups[0], (Json{{"hooks", {{{"type", "command"}, {"command", command()}, {"timeout", timeout}}}}}))
            << event;
    }
    // PreToolUse gets two groups: the plain one at index 0 and one at index 1 that matches only
    // AskUserQuestion, with its own flag and timeout.
    EXPECT_EQ(doc["hooks"]["PreToolUse"].size(), 2u);
    EXPECT_EQ(doc["hooks"]["PreToolUse"][1],
              (Json{{"matcher", "AskUserQuestion"},
                    {"hooks", {{{"type", "command"}, {"command", command() + " --ask"}, {"timeout", 130}}}}}));

    // A fresh install has to count as installed and as current, so the values written here and
    // those hooksNeedUpdate looks for must change together.
    EXPECT_TRUE(HookInstallers::claudeHooksInstalled());
    EXPECT_FALSE(HookInstallers::hooksNeedUpdate());
}

TEST_F(ClaudeHooks, UserEntriesStayFirstMixedGroupsKeepTheUserEntryAndRemovalRestoresTheUserFile) {
    // Three situations in one document: PreToolUse holds only a user group, Stop holds a group
    // that mixes an older relay with a user command, and CustomEvent is not an event the installer
    // writes.
    const Json user = {
        {"model", "opus"},
        {"permissions", {{"allow", {"Bash(ls:*)"}}}},
        {"hooks",
         {{"PreToolUse", {{{"matcher", "Bash"}, {"hooks", {{{"type", "command"}, {"command", "~/bin/guard.sh"}}}}}}},
          {"Stop",
           {{{"hooks",
              {{{"type", "command"}, {"command", "\"/old/LedgeFinch/lf-hook\""}, {"timeout", 10}},
               {{"type", "command"}, {"command", "say done"}}}}}}},
          {"CustomEvent", {{{"hooks", {{{"type", "command"}, {"command", "x"}}}}}}}}},
    };
    // 0644 differs from the 0600 of a new file, so the mode check below can tell a kept mode from
    // a default one.
    put(settings(), user.dump(4), 0644);
    install();

    Json doc = parsed(slurp(settings()));
    EXPECT_EQ(doc["model"], "opus");
    EXPECT_EQ(doc["permissions"], user["permissions"]);
    // An event outside the installer's own list passes through whole.
    EXPECT_EQ(doc["hooks"]["CustomEvent"], user["hooks"]["CustomEvent"]);
    // The user's matcher group stays first, then our plain group, then the question group.
    ASSERT_EQ(doc["hooks"]["PreToolUse"].size(), 3u);
    EXPECT_EQ(doc["hooks"]["PreToolUse"][0], user["hooks"]["PreToolUse"][0]);
    EXPECT_EQ(doc["hooks"]["PreToolUse"][2]["matcher"], "AskUserQuestion");
    // The mixed group lost our old entry, kept the user's, and stays before ours.
    ASSERT_EQ(doc["hooks"]["Stop"].size(), 2u);
    // The old entry points to another folder than relay(), yet it is recognised as ours and taken
    // out. The group survives because the user's command is still in it.
    EXPECT_EQ(doc["hooks"]["Stop"][0], (Json{{"hooks", {{{"type", "command"}, {"command", "say done"}}}}}));
    // A count of 2 would mean that the old entry stayed beside the new one.
    EXPECT_EQ(oursIn(doc["hooks"]["Stop"]), 1);
    EXPECT_EQ(modeOf(settings()), 0644u);

    // Installing twice gives the same bytes.
    const std::string first = slurp(settings());
    loop.advance(1);  // a new backup name
    install();
    EXPECT_EQ(slurp(settings()), first);

    // Removal has no preview step and writes at once.
    ASSERT_TRUE(installers.uninstallClaudeHooks());
    Json removed = parsed(slurp(settings()));
    // The expected result is the user's document except for Stop. Removal takes our entries out of
    // the current file and does not go back to a backup, so the old relay entry does not return.
    Json expected = user;
    expected["hooks"]["Stop"] = Json::array({{{"hooks", {{{"type", "command"}, {"command", "say done"}}}}}});
    // The ten events that held only our groups must be gone as keys too; an empty list left under
    // one of them would fail this comparison.
    EXPECT_EQ(removed, expected);
    EXPECT_FALSE(HookInstallers::claudeHooksInstalled());
}

TEST_F(ClaudeHooks, RefusalsNameTheFileAndLeaveItUntouched) {
    struct Case {
        std::string bytes;
        std::string message;
    };
    // The first case is valid JSON but not an object, and it gets the same message as broken text.
    // 1e999 lies beyond the range of a double, which ends near 1.8e308. The last three parse, but
    // "hooks" is not an object, an event does not hold a list, or a list item is not a group.
    const std::vector<Case> cases = {
        {"[1, 2]", "settings.json is not valid JSON — Yarvo has not touched it."},
        {"{\"hooks\": ", "settings.json is not valid JSON — Yarvo has not touched it."},
        {"{\"a\": 1e999}", "settings.json is not valid JSON — Yarvo has not touched it."},
        {"{\"hooks\": []}", "settings.json: \"hooks\" has an unexpected type — Yarvo has not touched it."},
        {"{\"hooks\": {\"Stop\": {}}}", "settings.json: \"hooks\" has an unexpected type — Yarvo has not touched it."},
        {"{\"hooks\": {\"Stop\": [1]}}", "settings.json: \"hooks\" has an unexpected type — Yarvo has not touched it."},
    };
    for (const auto& c : cases) {
        put(settings(), c.bytes);
        auto preview = installers.previewClaudeHooks();
        ASSERT_FALSE(preview) << c.bytes;
        EXPECT_EQ(preview.error().message, c.message) << c.bytes;
        EXPECT_TRUE(installers.writeClaudeHooks()) << "nothing pending, nothing happens";
        EXPECT_EQ(slurp(settings()), c.bytes);
    }
    EXPECT_TRUE(namesStartingWith(settings().parent_path(), "settings.json.bak-").empty());

    // Removal: an invalid file fails, a "hooks" of another type returns quietly without writing.
    put(settings(), "[]");
    auto removal = installers.uninstallClaudeHooks();
    ASSERT_FALSE(removal);
    EXPECT_EQ(removal.error().message, "settings.json is not valid JSON — Yarvo has not touched it.");
    put(settings(), "{\"hooks\": \"none\"}");
    // The preview refuses a "hooks" of the wrong type because it would have to add entries to it.
    // Removal finds no entry of ours in a string, so it counts as done.
    EXPECT_TRUE(installers.uninstallClaudeHooks());
    EXPECT_EQ(slurp(settings()), "{\"hooks\": \"none\"}");
    EXPECT_TRUE(namesStartingWith(settings().parent_path(), "settings.json.bak-").empty());
}

// Kinds of valid JSON the installers cannot rewrite faithfully: nested far too deep to parse safely, and numbers that
// would come back changed.
const std::string kDeeplyNested = "{\"a\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}";
// Thirty digits do not fit a 64-bit integer, whose largest unsigned value has twenty. Held as a
// double, the number would keep only about 17 of its digits.
const std::string kLongInteger = "{\"model\": \"opus\", \"seed\": 123456789012345678901234567890}";
// The last digit is far below the precision of a double, so this reads as 0.1 and would be written
// back as 0.1.
const std::string kLongFraction = "{\"ratio\": 0.1000000000000000000000001}";

// Hook install, status-line install and hook removal must refuse such a file with the same
// message, since a change made by one of them would put the rest of the document at risk as well.
TEST_F(ClaudeHooks, FilesThatCannotBeWrittenBackFaithfullyAreRefusedUntouched) {
    struct Case {
        std::string bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {kDeeplyNested, "settings.json cannot be read — Yarvo has not touched it."},
        {kLongInteger, "settings.json holds a number that would not be written back exactly — Yarvo has not touched it."},
        {kLongFraction,
         "settings.json holds a number that would not be written back exactly — Yarvo has not touched it."},
    };
    for (const auto& c : cases) {
        // The label is cut to 40 characters because the nested case is about 200,000 bytes long.
        SCOPED_TRACE(c.bytes.substr(0, 40));
        put(settings(), c.bytes);
        auto hooks = installers.previewClaudeHooks();
        ASSERT_FALSE(hooks);
        EXPECT_EQ(hooks.error().message, c.message);
        auto line = installers.previewStatusLine(true);
        ASSERT_FALSE(line);
        EXPECT_EQ(line.error().message, c.message);
        auto removal = installers.uninstallClaudeHooks();
        ASSERT_FALSE(removal);
        EXPECT_EQ(removal.error().message, c.message);
        // The checks behind the overview read the same file.
        EXPECT_FALSE(HookInstallers::claudeHooksInstalled());
        // A file that cannot be read counts as not installed; these checks return a plain false
        // and have no way to report an error.
        EXPECT_FALSE(HookInstallers::statusLineInstalled());
        EXPECT_EQ(slurp(settings()), c.bytes);
    }
    EXPECT_TRUE(namesStartingWith(settings().parent_path(), "settings.json.bak-").empty());

    // Numbers that come back the same are fine, however large or small.
    put(settings(), "{\"max\": 18446744073709551615, \"min\": -9223372036854775808, \"big\": 1.5e300, \"third\": "
                    "0.3333333333333333, \"round\": 2.50}");
    // The limits are values, not spellings: 2.50 may come back as 2.5, and the two integers are
    // the largest unsigned and the smallest signed 64-bit values, so they fit exactly.
    install();
    const Json doc = parsed(slurp(settings()));
    // A trip through a double would round this to 18446744073709551616, so the exact value shows
    // that it stayed an integer.
    EXPECT_EQ(doc["max"].get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_EQ(doc["min"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(doc["big"].get<double>(), 1.5e300);
}

// The final check compares raw text, because a comparison of parsed documents would miss changes
// in indentation, slashes or the last line break.
TEST_F(ClaudeHooks, InstallThenRemovalLeavesTheUsersFileAsItWas) {
    // Keys in the user's order, four-space indentation, slashes plain and a final line break.
    const std::string user =
        "{\n"
        "    \"permissions\": {\n"
        "        \"deny\": [\n"
        "            \"Read(/etc/shadow)\"\n"
        "        ],\n"
        "        \"allow\": []\n"
        "    },\n"
        "    \"model\": \"opus\",\n"
        "    \"hooks\": {\n"
        "        \"PreToolUse\": [\n"
        "            {\n"
        "                \"matcher\": \"Bash\",\n"
        "                \"hooks\": [\n"
        "                    {\n"
        "                        \"type\": \"command\",\n"
        "                        \"command\": \"~/bin/guard.sh\"\n"
        "                    }\n"
        "                ]\n"
        "            }\n"
        "        ]\n"
        "    },\n"
        "    \"env\": {\n"
        "        \"Z\": \"1\",\n"
        "        \"A\": \"2\"\n"
        "    }\n"
        "}\n";
    put(settings(), user, 0644);
    install();
    const std::string installed = slurp(settings());
    // rfind with position 0 can match only at the start, so this is a starts-with test. The user's
    // slashes stay plain although the installer escapes those in its own commands.
    EXPECT_EQ(installed.rfind("{\n    \"permissions\": {\n        \"deny\": [\n            \"Read(/etc/shadow)\"", 0),
              0u)
        << installed;
    const Json doc = parsed(installed);
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    // Sorted keys would read env, hooks, model, permissions, so this order can only be the user's
    // own.
    EXPECT_EQ(keys, (std::vector<std::string>{"permissions", "model", "hooks", "env"}));

    loop.advance(1);
    ASSERT_TRUE(installers.uninstallClaudeHooks());
    EXPECT_EQ(slurp(settings()), user);
}

// A confirmation may write only over the exact state its preview read. Each block below changes
// that state in another way between the two steps.
TEST_F(ClaudeHooks, AFileChangedSinceThePreviewIsRefusedEvenAfterAFailedPreview) {
    put(settings(), "{}");
    ASSERT_TRUE(installers.previewClaudeHooks());
    put(settings(), "{\"mine\": true}");
    auto written = installers.writeClaudeHooks();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message,
              "settings.json changed since the preview. Nothing was written — review it again.");
    EXPECT_EQ(slurp(settings()), "{\"mine\": true}");

    // The user breaks the file; the failed preview must not make the earlier one confirmable over it.
    put(settings(), "{}");
    ASSERT_TRUE(installers.previewClaudeHooks());
    put(settings(), "{ broken");
    ASSERT_FALSE(installers.previewClaudeHooks());
    put(settings(), "{\"edited\": 1}");
    // This must be an error, whereas a write after nothing but a failed preview reports success
    // with nothing to do.
    EXPECT_FALSE(installers.writeClaudeHooks());
    EXPECT_EQ(slurp(settings()), "{\"edited\": 1}");

    // A file created after a preview of a missing one is refused too.
    fs::remove(settings());
    ASSERT_TRUE(installers.previewClaudeHooks());
    // A missing file and an empty one are different states. Comparing contents alone would take
    // this new file of zero bytes for the missing one.
    put(settings(), "");
    EXPECT_FALSE(installers.writeClaudeHooks());
    EXPECT_EQ(slurp(settings()), "");

    // A second confirmation after success does nothing.
    ASSERT_TRUE(installers.previewClaudeHooks());
    // A successful write uses up the pending preview, which is why the next one finds nothing to
    // do.
    ASSERT_TRUE(installers.writeClaudeHooks());
    const std::string done = slurp(settings());
    put(settings(), "{\"later\": 1}");
    EXPECT_TRUE(installers.writeClaudeHooks());
    EXPECT_EQ(slurp(settings()), "{\"later\": 1}");
    // Shows that the first confirmation did write something, so the second one's doing nothing
    // means something.
    EXPECT_NE(done, "");
}

TEST_F(ClaudeHooks, BackupsAreDatedAndCountedAndALinkStaysALinkWithItsTargetsMode) {
    // The settings file is a link into a dotfiles folder.
    const fs::path real = home() / "dotfiles" / "claude.json";
    const std::string original = "  \n\t";
    // 0640 is neither the mode of a new file nor that of the other tests, so finding it again
    // below shows that the target's mode was kept.
    put(real, original, 0640);
    // Creating a link does not create the folder it goes into.
    fs::create_directories(settings().parent_path());
    fs::create_symlink(real, settings());

    ASSERT_TRUE(installers.previewClaudeHooks()) << "white space reads as an empty document";
    ASSERT_TRUE(installers.writeClaudeHooks());
    // A rename onto the link's own path would replace the link with a regular file, so the new
    // contents have to reach the target instead.
    EXPECT_TRUE(fs::is_symlink(settings()));
    EXPECT_EQ(modeOf(real), 0640u);
    EXPECT_TRUE(HookInstallers::claudeHooksInstalled());
    // The backup sits beside the link and takes the link's name, not the target's. The clock has
    // not moved yet, so its stamp is still kStamp.
    const fs::path backup = settings().parent_path() / (std::string("settings.json.bak-") + kStamp);
    // The backup keeps the original white space, although the document was read as empty.
    EXPECT_EQ(slurp(backup), original);
    EXPECT_TRUE(namesStartingWith(real.parent_path(), "claude.json.bak").empty());

    // The same second again: the counter follows the stamp.
    ASSERT_TRUE(installers.previewClaudeHooks());
    ASSERT_TRUE(installers.writeClaudeHooks());
    EXPECT_EQ(namesStartingWith(settings().parent_path(), "settings.json.bak-"),
              (std::vector<std::string>{std::string("settings.json.bak-") + kStamp,
                                        std::string("settings.json.bak-") + kStamp + "-2"}));
    EXPECT_TRUE(fs::is_symlink(settings()));
}

TEST_F(ClaudeHooks, WriteRefusesWhatItCannotBackUpAndLeavesNoTemporaryFiles) {
    put(settings(), "{}", 0600);
    // The preview is made while the folder is still writable, so the write is the step that meets
    // the read-only folder.
    ASSERT_TRUE(installers.previewClaudeHooks());
    // A read-only folder: no backup can be made (root ignores modes, so this case only runs as a user).
    ::chmod(settings().parent_path().c_str(), 0500);
    // Asks the system instead of checking for root, so the expected outcome follows from whether
    // the mode really takes effect.
    const bool enforced = ::access(settings().parent_path().c_str(), W_OK) != 0;
    // The result is checked only after the mode is restored. A failed ASSERT ends the test at once
    // and would leave the folder read-only.
    auto written = installers.writeClaudeHooks();
    ::chmod(settings().parent_path().c_str(), 0700);
    if (enforced) {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, "Could not back up settings.json. Nothing was written.");
        EXPECT_EQ(slurp(settings()), "{}");
    } else {
        ASSERT_TRUE(written);
    }
    // An empty prefix matches every name, so a leftover is found whatever it begins with. This
    // runs for both outcomes of the write.
    std::vector<std::string> all = namesStartingWith(settings().parent_path(), "");
    for (const auto& name : all) EXPECT_EQ(name.find("tmp"), std::string::npos) << name;
}

TEST_F(ClaudeHooks, HooksNeedUpdateForOldTimeoutsOrAMissingQuestionHook) {
    EXPECT_FALSE(HookInstallers::hooksNeedUpdate()) << "not installed";
    auto group = [&](const std::string& cmd, int timeout) {
        return Json{{"hooks", {{{"type", "command"}, {"command", cmd}, {"timeout", timeout}}}}};
    };
    // Builds the question group just as the installer writes it, with the --ask flag, a timeout of
    // 130 and the matcher.
    Json question = group(command() + " --ask", 130);
    question["matcher"] = "AskUserQuestion";
    struct Case {
        Json hooks;
        bool expected;
    };
    // In order: an old timeout of 60 with the question hook present; the right timeout without the
    // question hook; both as the installer writes them; and a foreign command, whose timeout of 5
    // does not matter because it is not ours.
    const std::vector<Case> cases = {
        {{{"PermissionRequest", {group(command(), 60)}}, {"PreToolUse", {question}}}, true},
        {{{"PermissionRequest", {group(command(), 120)}}}, true},
        {{{"PermissionRequest", {group(command(), 120)}}, {"PreToolUse", {question}}}, false},
        {{{"PermissionRequest", {group("other-tool", 5)}}}, false},
    };
    for (const auto& c : cases) {
        put(settings(), Json{{"hooks", c.hooks}}.dump());
        EXPECT_EQ(HookInstallers::hooksNeedUpdate(), c.expected) << c.hooks.dump();
    }
    put(settings(), "not json");
    EXPECT_FALSE(HookInstallers::hooksNeedUpdate());
    EXPECT_FALSE(HookInstallers::claudeHooksInstalled());
}

TEST_F(ClaudeHooks, RemovalOfOnlyOurGroupsLeavesAnEmptyHooksObject) {
    install();
    ASSERT_TRUE(installers.uninstallClaudeHooks());
    // The events go, but "hooks" itself stays as an empty object and the file is not deleted.
    EXPECT_EQ(parsed(slurp(settings())), (Json{{"hooks", Json::object()}}));
    // The one backup comes from the removal, since the install found no file to back up.
    EXPECT_EQ(namesStartingWith(settings().parent_path(), "settings.json.bak-").size(), 1u);

    // No file: nothing to do, nothing written.
    fs::remove(settings());
    EXPECT_TRUE(installers.uninstallClaudeHooks());
    EXPECT_FALSE(fs::exists(settings()));
}

// Adds no members. The test framework names a suite after its fixture class, so this gives the
// status-line tests their own suite with the same helpers.
class ClaudeStatusLine : public ClaudeHooks {};

TEST_F(ClaudeStatusLine, ReplacesTheUsersCommandKeepsItsKeysAndRestoresItOnRemoval) {
    // "padding" is a key the installer does not set itself, so it shows whether the user's other
    // keys survive.
    const Json own = {{"type", "command"}, {"command", "~/bin/line.sh"}, {"padding", 2}};
    put(settings(), Json{{"statusLine", own}, {"theme", "dark"}}.dump(), 0644);

    auto preview = installers.previewStatusLine(true);
    ASSERT_TRUE(preview) << preview.error().message;
    const std::string ours = command() + " --statusline";
    // This preview is a before-and-after text, unlike the hook preview, which is the full contents
    // of the new file.
    EXPECT_EQ(preview.value().rfind("statusLine\nBefore:\n", 0), 0u) << preview.value();
    EXPECT_NE(preview.value().find("\n\nAfter:\n"), std::string::npos);
    ASSERT_TRUE(installers.writeStatusLine());
    EXPECT_TRUE(HookInstallers::statusLineInstalled());

    const std::string bytes = slurp(settings());
    EXPECT_NE(bytes.find(relay().string()), std::string::npos) << "slashes are written plain here";
    Json doc = parsed(bytes);
    EXPECT_EQ(doc["statusLine"], (Json{{"type", "command"}, {"command", ours}, {"padding", 2}}));
    EXPECT_EQ(doc["theme"], "dark");
    // The user's whole object is saved in a file of its own, padding included, so that removal can
    // put it back as it was.
    EXPECT_EQ(parsed(slurp(HookInstallers::statusLinePreviousURL())), own);

    // Installing again while ours is present leaves the saved command alone.
    loop.advance(1);
    ASSERT_TRUE(installers.previewStatusLine(true));
    ASSERT_TRUE(installers.writeStatusLine());
    // Saving again at this point would store our own command over the user's, and a later removal
    // would then restore the relay.
    EXPECT_EQ(parsed(slurp(HookInstallers::statusLinePreviousURL())), own);

    loop.advance(1);
    ASSERT_TRUE(installers.previewStatusLine(false));
    ASSERT_TRUE(installers.writeStatusLine());
    EXPECT_EQ(parsed(slurp(settings())), (Json{{"statusLine", own}, {"theme", "dark"}}));
    // The saved copy is used up by the restore, so a later removal cannot bring back an outdated
    // command.
    EXPECT_FALSE(fs::exists(HookInstallers::statusLinePreviousURL()));
    EXPECT_FALSE(HookInstallers::statusLineInstalled());
}

// The relay of an earlier build (another folder, another name) in the status line is ours, not the user's command:
// installing over it saves nothing to restore, and the removal takes it out instead of putting it back.
TEST_F(ClaudeStatusLine, AnEarlierRelayIsNeverSavedAsTheUsersCommand) {
    // One path is quoted, the other is bare and contains a space, and neither is the current
    // relay(). Recognition therefore cannot rest on the quotes or on an exact path.
    for (const char* earlier : {"\"/home/u/.local/share/LedgeFinch/old-relay\" --statusline",
                                "~/Library/Application Support/vimbel/vimbel-hook --statusline"}) {
        SCOPED_TRACE(earlier);
        // Each round must start without a saved command, or a file left by the round before would
        // spoil the check below. Removing a missing file is not an error.
        fs::remove(HookInstallers::statusLinePreviousURL());
        put(settings(), Json{{"statusLine", {{"type", "command"}, {"command", earlier}}}}.dump(), 0644);
        loop.advance(1);
        ASSERT_TRUE(installers.previewStatusLine(true));
        ASSERT_TRUE(installers.writeStatusLine());
        EXPECT_FALSE(fs::exists(HookInstallers::statusLinePreviousURL()));
        loop.advance(1);
        ASSERT_TRUE(installers.previewStatusLine(false));
        ASSERT_TRUE(installers.writeStatusLine());
        EXPECT_FALSE(parsed(slurp(settings())).contains("statusLine")) << slurp(settings());
    }
}

TEST_F(ClaudeStatusLine, RemovalWithoutASavedCommandDropsTheKeyAndNoFileShowsNoneTwice) {
    auto preview = installers.previewStatusLine(false);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview.value(), "statusLine\nBefore:\n(none)\n\nAfter:\n(none)");
    ASSERT_TRUE(installers.writeStatusLine());
    // Confirming still writes: the missing file becomes an empty object. Hook removal, by
    // contrast, leaves a missing file missing.
    EXPECT_EQ(parsed(slurp(settings())), Json::object());

    ASSERT_TRUE(installers.previewStatusLine(true));
    ASSERT_TRUE(installers.writeStatusLine());
    // There was no status line before ours, so there is nothing to save.
    EXPECT_FALSE(fs::exists(HookInstallers::statusLinePreviousURL()));
    loop.advance(1);
    auto removal = installers.previewStatusLine(false);
    ASSERT_TRUE(removal);
    const std::string tail = "\n\nAfter:\n(none)";
    // Must come before the subtraction below. The sizes are unsigned, so a shorter text would wrap
    // round to a huge position and substr would throw.
    ASSERT_GT(removal.value().size(), tail.size());
    EXPECT_EQ(removal.value().substr(removal.value().size() - tail.size()), tail) << removal.value();
    EXPECT_EQ(removal.value().find("Before:\n(none)"), std::string::npos) << "ours was there before";
    ASSERT_TRUE(installers.writeStatusLine());
    EXPECT_FALSE(parsed(slurp(settings())).contains("statusLine"));
}

TEST_F(ClaudeStatusLine, InstallNeedsTheRelayInterpreter) {
    // The interpreter path is given in the options at construction, so the test needs an installer
    // of its own, with a path where nothing exists.
    HookInstallers without{
        HookInstallers::Options{.clock = &loop.manualClock(), .relayInterpreter = home() / "no-python3"}};
    auto preview = without.previewStatusLine(true);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().domain, "Yarvo");
    EXPECT_EQ(preview.error().code, 1);
    EXPECT_TRUE(without.writeStatusLine()) << "nothing was stored";
    EXPECT_FALSE(fs::exists(settings()));
    // Removal writes no relay command, so it still works on a machine where the interpreter has
    // gone.
    EXPECT_TRUE(without.previewStatusLine(false)) << "removal does not check";
}

}  // namespace
