// Hermes: the config.yaml line merge and its guarded write, the `hermes` runs after install and removal, and the
// approval-transport probe.
#include "App/Installers/HermesCli.h"
#include "InstallerTestSupport.h"
#include "support/ChildGate.h"

using namespace lf;
using namespace lf::test;

namespace {

// Puts line breaks between the lines but none after the last: {"a", "b"} gives "a\nb". A leading
// empty string therefore stands for a line break at the very start of the text.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// The merge edits text line by line, so the cases compare whole texts. What it must not touch,
// such as other keys, order, tabs and final line breaks, is part of each expected string.
TEST(HermesConfigMerge, EditsOnlyTheLinesItMust) {
    // `approvals` says whether the transport lines under security are wanted. When it is false,
    // the lines that an earlier merge added are taken out again.
    struct Case {
        std::string name;
        std::string input;
        bool approvals;
        std::string expected;
    };
    // New blocks take their step from the first indented line: four spaces in "unit of four" put
    // the list item at eight. Where a block already has keys, a new key lines up with them: with
    // `level` at four and a step of two, `approval` goes to four and `transport` to six. A final
    // line break in the input turns into the blank line before an added block, which is why an
    // empty input gives a result that starts with one.
    const std::vector<Case> cases = {
        {"missing file with approvals", "", true,
         joined({"", "plugins:", "  enabled:", "    - vimbel", "", "security:", "  approval:", "    transport: vimbel",
                 "    transport_fallback: builtin"})},
        {"missing file without approvals", "", false, joined({"", "plugins:", "  enabled:", "    - vimbel"})},
        {"unit of four", "model:\n    name: x\n", true,
         joined({"model:", "    name: x", "", "plugins:", "    enabled:", "        - vimbel", "",
                 "security:", "    approval:", "        transport: vimbel", "        transport_fallback: builtin"})},
        {"flow list of others", "plugins:\n  enabled: [a, b]\nother: 1", false,
         "plugins:\n  enabled: [a, b, vimbel]\nother: 1"},
        {"empty flow list", "plugins:\n    enabled: []\n", false, "plugins:\n    enabled:\n        - vimbel\n"},
        {"flow list naming vimbel", "plugins:\n  enabled: [vimbel]", false, "plugins:\n  enabled: [vimbel]"},
        {"block list", "plugins:\n  enabled:\n    - other\n  dir: x\n", false,
         "plugins:\n  enabled:\n    - vimbel\n    - other\n  dir: x\n"},
        {"block list holding vimbel", "plugins:\n  enabled:\n    - other\n    - vimbel\n", false,
         "plugins:\n  enabled:\n    - other\n    - vimbel\n"},
        {"plugins without enabled", "plugins:\n  dir: x\n", false, "plugins:\n  enabled:\n    - vimbel\n  dir: x\n"},
        {"approval with another transport", "plugins:\n  enabled: [vimbel]\nsecurity:\n  approval:\n    transport: tty",
         true,
         "plugins:\n  enabled: [vimbel]\nsecurity:\n  approval:\n    transport_fallback: builtin\n    transport: "
         "vimbel"},
        {"security without approval", "plugins:\n  enabled: [vimbel]\nsecurity:\n  level: high\n", true,
         "plugins:\n  enabled: [vimbel]\nsecurity:\n  approval:\n    transport: vimbel\n    transport_fallback: "
         "builtin\n  level: high\n"},
        {"approvals off removes exactly two lines",
         "plugins:\n  enabled: [vimbel]\nsecurity:\n  approval:\n    transport: vimbel\n    transport_fallback: "
         "builtin\n",
         false, "plugins:\n  enabled: [vimbel]\nsecurity:\n  approval:\n"},
        {"document marker on the first line", "---\nplugins:\n  enabled: [vimbel]", false,
         "---\nplugins:\n  enabled: [vimbel]"},
        {"transport of a sibling under security stays",
         "plugins:\n  enabled: [vimbel]\nsecurity:\n  approval:\n    mode: ask\n  network:\n    transport: tcp\n", true,
         "plugins:\n  enabled: [vimbel]\nsecurity:\n  approval:\n    transport: vimbel\n    transport_fallback: builtin\n"
         "    mode: ask\n  network:\n    transport: tcp\n"},
        {"vimbel in another list under plugins", "plugins:\n  enabled:\n    - other\n  disabled:\n    - vimbel\n", false,
         "plugins:\n  enabled:\n    - vimbel\n    - other\n  disabled:\n    - vimbel\n"},
        {"approval indented otherwise than the first indented line",
         "plugins:\n enabled: [vimbel]\nsecurity:\n  approval:\n    mode: ask\n", true,
         "plugins:\n enabled: [vimbel]\nsecurity:\n  approval:\n    transport: vimbel\n    transport_fallback: builtin\n"
         "    mode: ask\n"},
        {"keys under security indented otherwise", "plugins:\n  enabled: [vimbel]\nsecurity:\n    level: high\n", true,
         "plugins:\n  enabled: [vimbel]\nsecurity:\n    approval:\n      transport: vimbel\n      transport_fallback: builtin\n"
         "    level: high\n"},
        {"a key under security indented with a tab", "plugins:\n  enabled: [vimbel]\nsecurity:\n\tlevel: high\n", true,
         "plugins:\n  enabled: [vimbel]\nsecurity:\n  approval:\n    transport: vimbel\n    transport_fallback: builtin\n"
         "\tlevel: high\n"},
        {"list items at the key's indentation", "plugins:\n  enabled:\n  - vimbel\n", false, "plugins:\n  enabled:\n  - vimbel\n"},
        {"an empty flow list indented with a tab keeps its tab", "plugins:\n  ugins:\n\t  enabled: []", true,
         joined({"plugins:", "  ugins:", "\t  enabled:", "\t    - vimbel", "", "security:", "  approval:",
                 "    transport: vimbel", "    transport_fallback: builtin"})},
    };
    for (const auto& c : cases) {
        auto merged = HookInstallers::mergedHermesConfig(c.input, c.approvals);
        ASSERT_TRUE(merged) << c.name;
        EXPECT_EQ(*merged, c.expected) << c.name;
        // Merging the result again must change nothing, so installing twice cannot add a second
        // list entry or a second transport line.
        EXPECT_EQ(HookInstallers::mergedHermesConfig(*merged, c.approvals), *merged) << c.name << ", merged again";
    }
    // The second text has its braces only in a comment and is refused all the same. A `---` on the
    // first line is accepted above, but after content it starts a second document.
    for (const std::string refused : {"a: {b: 1}", "# {comment}\n", "base: &anchor\n", "a: 1\n---\nb: 2"})
        EXPECT_FALSE(HookInstallers::mergedHermesConfig(refused, false)) << refused;
}

class HermesConfig : public InstallerFixture {
  protected:
    fs::path config() const { return home() / ".hermes" / "config.yaml"; }
};

TEST_F(HermesConfig, PreviewThenWriteBacksUpKeepsTheModeAndRefusesAChangedFile) {
    put(config(), "model: x\n", 0640);
    // The first flag is the user's wish, the second says whether Hermes supports approvals. The
    // transport lines need both.
    auto preview = installers.previewHermesConfig(true, true);
    ASSERT_TRUE(preview);
    ASSERT_TRUE(installers.writeHermesConfig());
    EXPECT_EQ(slurp(config()), preview.value());
    EXPECT_NE(preview.value().find("transport: vimbel"), std::string::npos);
    EXPECT_EQ(modeOf(config()), 0640u);
    // The clock has not moved since the fixture started, so the backup carries kStamp.
    EXPECT_EQ(slurp(config().parent_path() / (std::string("config.yaml.bak-") + kStamp)), "model: x\n");

    // Approvals wanted but not supported: merged as with approvals off.
    loop.advance(1);
    auto off = installers.previewHermesConfig(true, false);
    ASSERT_TRUE(off);
    // The file on disk still holds the transport lines from the first write, so this also shows
    // that they are taken out, not just left unadded.
    EXPECT_EQ(off.value().find("transport"), std::string::npos);

    // The preview just made is still pending, and this edit makes it out of date.
    put(config(), "model: y\n", 0640);
    EXPECT_EQ(installers.writeHermesConfig().error(),
              (InstallerError{"Yarvo", 1, "~/.hermes/config.yaml changed since preview. Refresh and try again."}));
    EXPECT_EQ(slurp(config()), "model: y\n");
}

TEST_F(HermesConfig, UnsupportedAndNonUtf8FilesAreRefusedAndNeverTouched) {
    const std::string brace = "plugins: {enabled: [x]}\n";
    // Valid YAML, but a flow map cannot be edited line by line.
    put(config(), brace);
    auto refused = installers.previewHermesConfig(false, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (InstallerError{"Yarvo", 4,
                              "~/.hermes/config.yaml uses an unsupported structure (flow maps, YAML anchors, or "
                              "multi-document). Edit it manually and add:\n  security:\n    approval:\n      "
                              "transport: vimbel\n      transport_fallback: builtin"}));
    EXPECT_TRUE(installers.writeHermesConfig()) << "a refused merge leaves nothing to write";
    EXPECT_EQ(slurp(config()), brace);

    // Not UTF-8: refused like a file that does not parse, and an earlier preview cannot be confirmed over it.
    put(config(), "model: x\n");
    ASSERT_TRUE(installers.previewHermesConfig(false, false));
    // In UTF-8 the byte e9 opens a sequence of three bytes. A line break follows it here, so the
    // text is invalid.
    const std::string latin1 = "model: caf\xe9\n";
    put(config(), latin1);
    auto invalid = installers.previewHermesConfig(false, false);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(),
              (InstallerError{"Yarvo", 2, "~/.hermes/config.yaml is not valid UTF-8 — Yarvo has not touched it."}));
    // Success means that nothing was pending. Had the earlier preview survived, the changed bytes
    // would have made this an error, as in the test above.
    EXPECT_TRUE(installers.writeHermesConfig());
    EXPECT_EQ(slurp(config()), latin1);
    EXPECT_TRUE(namesStartingWith(config().parent_path(), "config.yaml.bak-").empty());
}

TEST_F(HermesConfig, ALinkedConfigurationStaysALinkAndANewOneIsPrivate) {
    ASSERT_TRUE(installers.previewHermesConfig(false, false));
    ASSERT_TRUE(installers.writeHermesConfig());
    EXPECT_EQ(modeOf(config()), 0600u);

    const fs::path real = home() / "dotfiles" / "hermes.yaml";
    put(real, "plugins:\n  enabled: []\n", 0644);
    // The first half left a regular file here, and a link cannot be created over an existing path.
    fs::remove(config());
    fs::create_symlink(real, config());
    loop.advance(1);
    ASSERT_TRUE(installers.previewHermesConfig(false, false));
    ASSERT_TRUE(installers.writeHermesConfig());
    EXPECT_TRUE(fs::is_symlink(config()));
    EXPECT_EQ(slurp(real), "plugins:\n  enabled:\n    - vimbel\n");
    // The mode is that of the link's target, not the 0600 of the file that stood here before.
    EXPECT_EQ(modeOf(real), 0644u);
}

// A fake `hermes` in ~/.local/bin that records its arguments.
class HermesRuns : public InstallerFixture {
  protected:
    fs::path bin() const { return home() / ".local" / "bin" / "hermes"; }
    fs::path log() const { return home() / "hermes.log"; }
    // Each run appends its arguments as one line, so the log keeps the order of runs even when the
    // script is replaced between them. The line is written before the body runs, so a program that
    // hangs still leaves its trace.
    void fakeHermes(const std::string& body) {
        put(bin(), "#!/bin/sh\necho \"$*\" >> " + shellQuoted(log().string()) + "\n" + body, 0755);
    }
    // Must stay above withCli, whose initializer copies this pointer; members are initialized in
    // the order they are declared. Sharing it lets the tests ask the same object how many programs
    // are running.
    std::shared_ptr<HermesCli> cli = std::make_shared<HermesCli>(&loop);
    HookInstallers withCli{HookInstallers::Options{.clock = &loop.manualClock(), .hermes = cli}};
};

TEST_F(HermesRuns, InstallAndRemovalEnableAndDisableThePluginWithoutWaitingForIt) {
    // Output far beyond a pipe's buffer: drained while the program runs, so it cannot stall. The program then
    // waits on a gate opened only once the write has returned, so returning at all proves it did not wait.
    ChildGate gate;
    fakeHermes("head -c 1000000 /dev/zero\n" + gate.shellWait() + "\n");
    ASSERT_TRUE(withCli.previewHermesPlugin(true));
    ASSERT_TRUE(withCli.writeHermesPlugin());
    EXPECT_FALSE(gate.forced()) << "the write waited for hermes";
    // The gate still holds the child, so the count cannot drop to 0 before this check.
    EXPECT_EQ(cli->runningCount(), 1u);
    gate.release();
    // The child writes the log, so the log can be read only once the child has ended.
    ASSERT_TRUE(loop.runUntil([&] { return cli->runningCount() == 0; }, 30));
    EXPECT_EQ(slurp(log()), "plugins enable vimbel\n");

    fakeHermes("");
    ASSERT_TRUE(withCli.previewHermesPlugin(false));
    // Removal is confirmed like an install: it needs the preview made with false just before it.
    ASSERT_TRUE(withCli.removeHermesPlugin());
    ASSERT_TRUE(loop.runUntil([&] { return cli->runningCount() == 0; }, 30));
    EXPECT_EQ(slurp(log()), "plugins enable vimbel\nplugins disable vimbel\n");
    EXPECT_FALSE(fs::exists(home() / ".hermes/plugins/vimbel"));
}

TEST_F(HermesRuns, AHermesThatHangsIsKilledAfterTenSeconds) {
    // exec puts sleep in the place of the shell, so killing the one process ends everything and
    // leaves no sleep behind.
    fakeHermes("exec sleep 60\n");
    std::optional<Result<std::string>> outcome;
    cli->runHermesCLI({"plugins", "enable", "vimbel"}, [&](Result<std::string> r) { outcome = std::move(r); });
    // The log line proves that the program has started, so the time limit is tested on a running
    // process.
    ASSERT_TRUE(waitFor([&] { return fs::exists(log()); }, 30));
    loop.advance(9.9);
    EXPECT_EQ(cli->runningCount(), 1u);
    // 9.9 and 0.2 add up to 10.1, just past the limit. The manual clock makes both steps without
    // real waiting.
    loop.advance(0.2);
    // The kill and the exit of the process take real time, so the loop has to run until the
    // outcome arrives.
    ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }, 30));
    EXPECT_EQ(cli->runningCount(), 0u);
}

TEST_F(HermesRuns, NoHermesIsANoticeAndChangesNothing) {
    std::optional<Result<std::string>> outcome;
    cli->runHermesCLI({"plugins", "enable", "vimbel"}, [&](Result<std::string> r) { outcome = std::move(r); });
    loop.runPending();
    ASSERT_TRUE(outcome);
    // The domain of its own and the code 0 let a caller tell this notice from a real failure,
    // which uses the domain "Yarvo".
    EXPECT_EQ(outcome->error(), (InstallerError{"YarvoNoop", 0, "hermes CLI not found."}));

    ASSERT_TRUE(withCli.previewHermesPlugin(true));
    // Without a `hermes` to run, the plugin files are still written and the install counts as
    // done.
    EXPECT_TRUE(withCli.writeHermesPlugin());
    EXPECT_TRUE(HookInstallers::hermesPluginInstalled());
}

// The probe finds the hermes script, takes the interpreter from its #! line, runs that with an
// import statement and goes by the exit status alone.
TEST_F(HermesRuns, ProbeAsksHermesOwnInterpreterAndNeverReadsItsOutput) {
    EXPECT_FALSE(withCli.hermesSupportsApprovalTransport()) << "no hermes";

    // An interpreter that prints far more than a pipe holds, then succeeds.
    const fs::path interpreter = home() / "bin" / "fakepy";
    // The script ends with the status of its last test, so it succeeds only when called with -c
    // and exactly this import. The output comes first, so a probe that left a full pipe unread
    // would hang before reaching it.
    put(interpreter,
        "#!/bin/sh\nhead -c 1000000 /dev/zero\n[ \"$1\" = -c ] && [ \"$2\" = " +
            shellQuoted("from hermes_cli.approval_transport import ApprovalRequest") + " ]\n",
        0755);
    put(home() / ".hermes" / "bin" / "hermes", "#!" + interpreter.string() + "\n", 0755);
    EXPECT_TRUE(withCli.hermesSupportsApprovalTransport());

    put(interpreter, "#!/bin/sh\nexit 1\n", 0755);
    EXPECT_FALSE(withCli.hermesSupportsApprovalTransport()) << "a failed import";
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // escape before it. A compiled program starts like this and names no interpreter.
    put(home() / ".hermes" / "bin" / "hermes",
        std::string("\x7f"
                    "ELF\x02\x01",
                    6),
        0755);
    EXPECT_FALSE(withCli.hermesSupportsApprovalTransport()) << "no #! line";
}

TEST_F(HermesRuns, AProbeThatHangsAnswersFalseAfterThreeSeconds) {
    const fs::path interpreter = home() / "bin" / "slowpy";
    // Again exec, so that no separate sleep outlives the kill.
    put(interpreter, "#!/bin/sh\nexec sleep 30\n", 0755);
    put(bin(), "#!" + interpreter.string() + "\n", 0755);
    // The probe blocks its caller, and nobody can advance the manual clock meanwhile, so real time
    // is measured.
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(withCli.hermesSupportsApprovalTransport());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The lower bound leaves a little room below three seconds. The upper one allows for a slow
    // machine and still stays under the 30 seconds that waiting for the interpreter would take.
    EXPECT_GE(seconds, 2.9);
    EXPECT_LT(seconds, 20.0) << "waited for the interpreter, which sleeps for 30 s";
}

TEST_F(HermesRuns, InterpreterFromTheFirstLine) {
    const fs::path script = home() / "script";
    put(script, "#!/usr/bin/env sh\nrest", 0755);
    auto viaEnv = HermesCli::interpreterFromShebang(script);
    ASSERT_TRUE(viaEnv);
    // Only the name is compared, because the folder that holds sh differs between systems. The
    // result must be the program that env would run, not env itself.
    EXPECT_EQ(viaEnv->filename(), "sh");
    EXPECT_TRUE(viaEnv->is_absolute());

    // Blanks after #! and at the end of the line are not part of the path. The test never creates
    // this path, so one written out in full is returned without being looked up, unlike a name
    // given through env.
    put(script, "#!  /opt/tools/python3 \t\nprint()", 0755);
    EXPECT_EQ(HermesCli::interpreterFromShebang(script), fs::path("/opt/tools/python3"));
    put(script, "#!/usr/bin/env no-such-interpreter-here\n", 0755);
    EXPECT_FALSE(HermesCli::interpreterFromShebang(script));
    put(script, "print()\n", 0755);
    EXPECT_FALSE(HermesCli::interpreterFromShebang(script));
    // A file that cannot be opened gives an empty result, just like one without a #! line.
    EXPECT_FALSE(HermesCli::interpreterFromShebang(home() / "missing"));
}

}  // namespace
