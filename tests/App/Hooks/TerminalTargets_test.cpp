#include <gtest/gtest.h>

#include "App/Hooks/ClaudeHost.h"
#include "App/Hooks/TerminalTarget.h"
#include "support/FakeWorkspace.h"

using namespace lf;
using lf::test::FakeWorkspace;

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
        // The Linux terminals, by the application ids the relay reports.
        {"", "org.gnome.Terminal", ClaudeHost{"org.gnome.Terminal", "GNOME Terminal"}},
        {"", "org.kde.konsole", ClaudeHost{"org.kde.konsole", "Konsole"}},
        {"", "kitty", ClaudeHost{"kitty", "kitty"}},
        {"", "Alacritty", ClaudeHost{"Alacritty", "Alacritty"}},
        {"", "xterm", ClaudeHost{"xterm", "xterm"}},
        {"", "com.gexperts.Tilix", ClaudeHost{"com.gexperts.Tilix", "Tilix"}},
        {"", "terminator", ClaudeHost{"terminator", "Terminator"}},
        {"", "foot", ClaudeHost{"foot", "foot"}},
        {"WezTerm", "org.wezfurlong.wezterm", ClaudeHost{"org.wezfurlong.wezterm", "WezTerm"}},
        {"", "alacritty", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClaudeHost::terminal(c.termProgram, c.bundleId), c.host) << c.termProgram << " / " << c.bundleId;
    EXPECT_EQ(ClaudeHost::displayName("org.kde.konsole"), "Konsole");
    EXPECT_EQ(ClaudeHost::displayName("code"), std::nullopt);
}

TEST(ClaudeHost, ActivatesARunningTerminalOrLaunchesAnInstalledOne) {
    FakeWorkspace ws;
    ws.run("com.microsoft.VSCode");
    EXPECT_FALSE(ClaudeHost::activate(std::nullopt, ws));
    EXPECT_FALSE(ClaudeHost::activate("com.microsoft.VSCode", ws)) << "not a catalogued terminal";
    EXPECT_TRUE(ws.activations.empty());

    ws.installed["com.apple.Terminal"] = "/apps/Terminal";
    EXPECT_TRUE(ClaudeHost::activate("com.apple.Terminal", ws));
    EXPECT_EQ(ws.opened, std::vector<std::filesystem::path>{"/apps/Terminal"});
    EXPECT_TRUE(ClaudeHost::activate("org.gnome.Terminal", ws)) << "catalogued but not installed: true all the same";
    EXPECT_EQ(ws.opened.size(), 1u);

    ws.run("kitty", 7);
    ws.run("kitty", 8);
    EXPECT_TRUE(ClaudeHost::activate("kitty", ws));
    ASSERT_EQ(ws.activations.size(), 1u);
    EXPECT_EQ(ws.activations[0].bundleId, "kitty");
    EXPECT_FALSE(ws.activations[0].ignoringOtherApps);
}

TEST(TerminalTarget, CandidatesPutTheSessionsApplicationFirst) {
    const auto& known = TerminalTarget::knownTerminals();
    ASSERT_GE(known.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(known.begin(), known.begin() + 8),
              (std::vector<std::string>{"com.apple.Terminal", "com.googlecode.iterm2", "net.kovidgoyal.kitty",
                                        "com.mitchellh.ghostty", "com.cmuxterm.app", "dev.warp.Warp-Stable",
                                        "com.github.wez.wezterm", "org.alacritty"}));
    for (const char* linux : {"org.gnome.Terminal", "org.kde.konsole", "kitty", "Alacritty", "xterm",
                              "com.gexperts.Tilix", "terminator", "foot"})
        EXPECT_NE(std::find(known.begin(), known.end(), linux), known.end()) << linux;

    EXPECT_EQ(TerminalTarget::candidates(std::nullopt), known);
    EXPECT_EQ(TerminalTarget::candidates(""), known);
    EXPECT_EQ(TerminalTarget::candidates(" \n "), known);
    const auto terminal = TerminalTarget::candidates(" com.apple.Terminal ");
    EXPECT_EQ(terminal.size(), known.size());
    EXPECT_EQ(terminal.front(), "com.apple.Terminal");
    EXPECT_EQ(std::count(terminal.begin(), terminal.end(), "com.apple.Terminal"), 1);
    const auto editor = TerminalTarget::candidates("code");
    EXPECT_EQ(editor.size(), known.size() + 1);
    EXPECT_EQ(editor.front(), "code");
    EXPECT_EQ(std::vector<std::string>(editor.begin() + 1, editor.end()), known);

    EXPECT_EQ(TerminalTarget::pick(std::nullopt, {"net.kovidgoyal.kitty", "com.apple.Terminal"}), "com.apple.Terminal");
    EXPECT_EQ(TerminalTarget::pick("code", {"code", "com.apple.Terminal"}), "code");
    EXPECT_EQ(TerminalTarget::pick(std::nullopt, {"org.kde.konsole"}), "org.kde.konsole");
    EXPECT_EQ(TerminalTarget::pick("code", {"firefox"}), std::nullopt);
}

TEST(TerminalTarget, ActivatesThePickIgnoringOtherApplications) {
    FakeWorkspace ws;
    ws.running.push_back(RunningApplication{std::nullopt, "no id", 1});
    ws.run("firefox");
    EXPECT_FALSE(TerminalTarget::activate(std::nullopt, ws));
    EXPECT_TRUE(ws.activations.empty());

    ws.run("foot");
    ws.run("code");
    EXPECT_TRUE(TerminalTarget::activate("code", ws));
    ASSERT_EQ(ws.activations.size(), 1u);
    EXPECT_EQ(ws.activations[0].bundleId, "code");
    EXPECT_TRUE(ws.activations[0].ignoringOtherApps);

    ws.activationSucceeds = false;
    EXPECT_FALSE(TerminalTarget::activate(std::nullopt, ws)) << "the activation's own answer";
    EXPECT_EQ(ws.activations.back().bundleId, "foot");
}
