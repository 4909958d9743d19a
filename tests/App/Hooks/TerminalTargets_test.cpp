/*
 * Covers two ways of bringing a session's terminal forward, with a fake workspace that records
 * what it was asked to do. ClaudeHost turns TERM_PROGRAM and a bundle id into a catalogued
 * terminal, and can launch one that is not running. TerminalTarget builds an ordered list of
 * candidates, picks the first that is running and activates it. Given a tab, it asks the workspace
 * to show that first and turns to the application only if the tab or its window still needs it.
 */
#include <gtest/gtest.h>

#include "App/Hooks/ClaudeHost.h"
#include "App/Hooks/TerminalTarget.h"
#include "Platform/Host/LinuxApps.h"
#include "support/FakeWorkspace.h"

using namespace lf;
using lf::test::FakeWorkspace;

// Bundle ids match exactly, including case. One that is no known terminal does not end the search:
// org.wezfurlong.wezterm is not recognised, so WezTerm is found by its TERM_PROGRAM. Warp's
// preview keeps its own id but shares the display name.
TEST(ClaudeHost, RecognisesTerminalsByBundleThenByTermProgram) {
    struct Case {
        std::string termProgram, bundleId;
        std::optional<ClaudeHost> host;
    } cases[] = {
        {"iTerm.app", "", ClaudeHost{"com.googlecode.iterm2", "iTerm"}},
        {"", "dev.warp.Warp-Preview", ClaudeHost{"dev.warp.Warp-Preview", "Warp"}},
        {"WarpTerminal", "", ClaudeHost{"dev.warp.Warp-Stable", "Warp"}},
        {"", "com.microsoft.VSCode", std::nullopt},
        {"vscode", "com.microsoft.VSCode", std::nullopt},
        {"ghostty", "com.microsoft.VSCode", ClaudeHost{"com.mitchellh.ghostty", "Ghostty"}},
        {"", "COM.APPLE.TERMINAL", std::nullopt},
        {"Apple_Terminal", "code", ClaudeHost{"com.apple.Terminal", "Terminal"}},
        {"WezTerm", "org.wezfurlong.wezterm", ClaudeHost{"com.github.wez.wezterm", "WezTerm"}},
        {"", "kitty", std::nullopt},  // a Linux application id is not the identifier the app uses
        {"", "alacritty", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClaudeHost::terminal(c.termProgram, c.bundleId), c.host) << c.termProgram << " / " << c.bundleId;
    // Every terminal of the table of Linux applications, by the identifier the relay and the desktop layer use.
    for (const host::LinuxApp& app : host::linuxApps()) {
        if (app.kind != "terminal") continue;
        // The parentheses around the expected value are needed, because the macro would otherwise
        // take the comma inside the braces as the start of another argument.
        EXPECT_EQ(ClaudeHost::terminal("", app.id), (ClaudeHost{app.id, app.name})) << app.id;
    }
    EXPECT_EQ(ClaudeHost::displayName("org.kde.konsole"), "Konsole");
    EXPECT_EQ(ClaudeHost::displayName("com.microsoft.VSCode"), std::nullopt) << "an editor is no terminal";
    EXPECT_EQ(ClaudeHost::displayName("code"), std::nullopt);
}

TEST(ClaudeHost, ActivatesARunningTerminalOrLaunchesAnInstalledOne) {
    FakeWorkspace ws;
    ws.run("com.microsoft.VSCode");
    EXPECT_FALSE(ClaudeHost::activate(std::nullopt, ws));
    // The editor is running, so the refusal comes from the catalogue and not from a missing
    // process.
    EXPECT_FALSE(ClaudeHost::activate("com.microsoft.VSCode", ws)) << "not a catalogued terminal";
    EXPECT_TRUE(ws.activations.empty());

    // Nothing with this id is running, so activate opens the installed application by its path.
    ws.installed["com.apple.Terminal"] = "/apps/Terminal";
    EXPECT_TRUE(ClaudeHost::activate("com.apple.Terminal", ws));
    EXPECT_EQ(ws.opened, std::vector<std::filesystem::path>{"/apps/Terminal"});
    // The result says that the terminal is one the catalogue knows, not that a window came up;
    // nothing new was opened here.
    EXPECT_TRUE(ClaudeHost::activate("org.gnome.Terminal", ws)) << "catalogued but not installed: true all the same";
    EXPECT_EQ(ws.opened.size(), 1u);

    // Two processes share the id, and one activation must be enough.
    ws.run("net.kovidgoyal.kitty", 7);
    ws.run("net.kovidgoyal.kitty", 8);
    EXPECT_TRUE(ClaudeHost::activate("net.kovidgoyal.kitty", ws));
    ASSERT_EQ(ws.activations.size(), 1u);
    EXPECT_EQ(ws.activations[0].bundleId, "net.kovidgoyal.kitty");
    EXPECT_FALSE(ws.activations[0].ignoringOtherApps);
}

TEST(TerminalTarget, CandidatesPutTheSessionsApplicationFirst) {
    const auto& known = TerminalTarget::knownTerminals();
    ASSERT_GE(known.size(), 8u);
    // The order of the first eight is part of the contract, since it settles which terminal wins
    // when several are running.
    EXPECT_EQ(std::vector<std::string>(known.begin(), known.begin() + 8),
              (std::vector<std::string>{"com.apple.Terminal", "com.googlecode.iterm2", "net.kovidgoyal.kitty",
                                        "com.mitchellh.ghostty", "com.cmuxterm.app", "dev.warp.Warp-Stable",
                                        "com.github.wez.wezterm", "org.alacritty"}));
    for (const host::LinuxApp& app : host::linuxApps())
        if (app.kind == "terminal") {
            // The list combines this fixed start with the table of Linux applications, so a
            // terminal found in both must still appear only once.
            EXPECT_EQ(std::count(known.begin(), known.end(), app.id), 1) << app.id;
        } else {
            EXPECT_EQ(std::count(known.begin(), known.end(), app.id), 0) << app.id;
        }

    EXPECT_EQ(TerminalTarget::candidates(std::nullopt), known);
    EXPECT_EQ(TerminalTarget::candidates(""), known);
    EXPECT_EQ(TerminalTarget::candidates(" \n "), known);
    // Spaces around the id are removed. A known terminal is moved to the front and not added
    // again, so the length stays the same.
    const auto terminal = TerminalTarget::candidates(" com.apple.Terminal ");
    EXPECT_EQ(terminal.size(), known.size());
    EXPECT_EQ(terminal.front(), "com.apple.Terminal");
    EXPECT_EQ(std::count(terminal.begin(), terminal.end(), "com.apple.Terminal"), 1);
    // An application outside the list is put in front of it, and the known terminals follow in
    // their usual order.
    const auto editor = TerminalTarget::candidates("code");
    EXPECT_EQ(editor.size(), known.size() + 1);
    EXPECT_EQ(editor.front(), "code");
    EXPECT_EQ(std::vector<std::string>(editor.begin() + 1, editor.end()), known);

    // The candidates set the priority, not the order in which applications are running: kitty is
    // listed first, but com.apple.Terminal ranks higher.
    EXPECT_EQ(TerminalTarget::pick(std::nullopt, {"net.kovidgoyal.kitty", "com.apple.Terminal"}), "com.apple.Terminal");
    EXPECT_EQ(TerminalTarget::pick("code", {"code", "com.apple.Terminal"}), "code");
    EXPECT_EQ(TerminalTarget::pick(std::nullopt, {"org.kde.konsole"}), "org.kde.konsole");
    EXPECT_EQ(TerminalTarget::pick("code", {"firefox"}), std::nullopt);
}

TEST(TerminalTarget, ActivatesThePickIgnoringOtherApplications) {
    FakeWorkspace ws;
    // An application without a bundle id can match no candidate and has to be passed over.
    ws.running.push_back(RunningApplication{std::nullopt, "no id", 1});
    ws.run("firefox");
    EXPECT_FALSE(TerminalTarget::activate(std::nullopt, ws));
    EXPECT_TRUE(ws.activations.empty());

    // Both are candidates for a session in code, and the session's own application wins over the
    // known terminal.
    ws.run("foot");
    ws.run("code");
    EXPECT_TRUE(TerminalTarget::activate("code", ws));
    ASSERT_EQ(ws.activations.size(), 1u);
    EXPECT_EQ(ws.activations[0].bundleId, "code");
    EXPECT_TRUE(ws.activations[0].ignoringOtherApps);

    ws.activationSucceeds = false;
    EXPECT_FALSE(TerminalTarget::activate(std::nullopt, ws)) << "the activation's own answer";
    // The attempt is recorded even though it failed. Without a session application code is no
    // longer a candidate, so the pick falls to foot.
    EXPECT_EQ(ws.activations.back().bundleId, "foot");
}

TEST(TerminalTarget, TheSessionsOwnTabComesBeforeItsApplication) {
    const TerminalTab konsoleTab{":1.40", "/Windows/1", "/Sessions/3"};
    struct Case {
        const char* label;
        TerminalTab tab;
        // In the rows, the first flag says whether the tab was shown and the second whether the
        // terminal raised its own window. The number is the process whose window should come up
        // when it did not, and the text gives the reason for a failure.
        TerminalTabShown answer;
        bool jumped;
        // Process 100 is the one the fake gives an application run without an explicit id, so it
        // marks the ordinary fallback. 4242 can only have come from the tab's answer.
        std::vector<std::pair<std::string, pid_t>> activated;  // bundle id and process the workspace was asked for
    } cases[] = {
        {"no tab: the application", {}, {}, true, {{"org.kde.konsole", 100}}},
        {"a terminal that raises its own window", konsoleTab, {true, true, 0, ""}, true, {}},
        {"Konsole switched the tab: its process's window comes up", konsoleTab, {true, false, 4242, ""}, true,
         {{"org.kde.konsole", 4242}}},
        {"the tab is gone: the application", konsoleTab, {false, false, 0, "the tab is closed"}, true,
         {{"org.kde.konsole", 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new workspace for each row, so the recorded tabs and activations start empty.
        FakeWorkspace ws;
        ws.run("org.kde.konsole");
        ws.tabAnswer = c.answer;
        EXPECT_EQ(TerminalTarget::activate("org.kde.konsole", c.tab, ws), c.jumped);
        // An empty tab must not reach the workspace; any other is asked for exactly once, even
        // when it turns out to be gone.
        EXPECT_EQ(ws.tabsShown.size(), c.tab.empty() ? 0u : 1u);
        std::vector<std::pair<std::string, pid_t>> activated;
        for (const auto& a : ws.activations) activated.emplace_back(a.bundleId, a.pid);
        // Comparing the whole list also catches an activation too many: where the terminal raised
        // its own window, nothing else may be brought forward.
        EXPECT_EQ(activated, c.activated);
    }
}
