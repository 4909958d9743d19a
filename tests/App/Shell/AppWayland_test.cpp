// The app on Wayland desktops, end to end: GNOME's compositor and sway (wlroots), each with XWayland, a maximised
// Wayland terminal that holds the keyboard, the app started as the session starts it (no platform chosen for it), a
// permission request through the real relay, and a person's pointer and keys reaching the compositor. The island runs
// through XWayland, shows at the top centre above the terminal, is answered by a click, and never keeps the keyboard
// from the terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <X11/keysym.h>
#include <filesystem>

#include "App/Shell/AppChild.h"
#include "support/ScreenProbe.h"
#include "support/Mutter.h"
#include "support/Sway.h"
#include "support/Xvfb.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;

namespace {

// Types a line into whatever the compositor gives the keyboard to.
void typeLine(const ScreenProbe& screen, const std::string& text) {
    for (char c : text) {
        const std::string name = c == ' ' ? "space" : std::string(1, c);
        screen.key(XStringToKeysym(name.c_str()));
    }
    screen.key(XK_Return);
}

// Whether the terminal has the keyboard: a line typed now runs in its shell and leaves a file behind.
template <class Desktop>
bool terminalTakesKeys(const ScreenProbe& screen, const Desktop& desktop, const std::string& marker,
                       double seconds = 10) {
    typeLine(screen, "touch " + marker);
    return waitFor([&] { return std::filesystem::exists(desktop.folder() / marker); }, seconds);
}

// The island's panel at the top centre of the compositors' 800- and 1024-point-wide outputs.
constexpr ScreenRect kIslandPanelOn800{40, 0, 720, 560};
constexpr ScreenRect kIslandPanelOn1024{152, 0, 720, 560};

// A person's pointer comes to rest at (x, y); XWayland hears of it only over the island, and the island takes the
// mouse at its next poll.
void hover(const ScreenProbe& screen, int x, int y) {
    screen.pointer(x - 3, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    screen.pointer(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
}

// A Bash permission request from the agent's hook, through the app's installed relay; the relay prints the answer.
ChildProcess askPermission(const AppHome& home, const std::string& session) {
    const json hook = {{"session_id", session},
                       {"transcript_path", "/nonexistent/wl.jsonl"},
                       {"cwd", "/w/proj"},
                       {"permission_mode", "default"},
                       {"hook_event_name", "PermissionRequest"},
                       {"tool_name", "Bash"},
                       {"tool_input", {{"command", "ls -la"}, {"description", "List files"}}}};
    return ChildProcess({"/bin/sh", home.relay().string()},
                        {"PATH=/usr/bin:/bin", "HOME=" + home.home().string(), "LANG=C.UTF-8", "TERM_PROGRAM=vscode"},
                        hook.dump());
}

// The card's Allow button in grabs of `area` once it has come to rest: the card springs into place as it opens (on a
// native surface its whole picture slides about 40 points sideways), so a button seen early in that move is no
// longer there when a person's click arrives most of a second later.
std::optional<ScreenRect> restingAllowButton(const ScreenProbe& screen, const ScreenRect& area, double seconds) {
    std::optional<ScreenRect> seen;
    auto since = std::chrono::steady_clock::now();
    const bool rests = waitFor(
        [&] {
            const auto now = findAllowButton(screen.grab(area));
            if (!now || !seen || !(*now == *seen)) since = std::chrono::steady_clock::now();
            seen = now;
            return seen && secondsSince(since) >= 0.3;
        },
        seconds);
    return rests ? seen : std::nullopt;
}

// The relay printed the hook's answer: allowed.
void expectAllowed(ChildProcess& relay, const AppHome& home) {
    const auto answered = relay.wait(30);
    EXPECT_FALSE(answered.timedOut) << home.logText();
    EXPECT_EQ(answered.out,
              "{\"hookSpecificOutput\": {\"hookEventName\": \"PermissionRequest\", \"decision\": {\"behavior\": "
              "\"allow\"}}}\n");
}

// The compositor runs with `terminal` on it, and the terminal has the keyboard once the pointer rests at (x, 400).
template <class Desktop>
testing::AssertionResult terminalHoldsTheKeyboard(const ScreenProbe& screen, Desktop& desktop,
                                                  const std::vector<std::string>& terminal, int x) {
    if (!desktop.running()) return testing::AssertionFailure() << "the compositor did not start\n" << desktop.logText();
    if (desktop.client(terminal, {"SHELL=/bin/sh"}) <= 0)
        return testing::AssertionFailure() << "the terminal did not start\n" << desktop.logText();
    screen.pointer(x, 400);
    if (!waitFor([&] { return terminalTakesKeys(screen, desktop, "before"); }, 30))
        return testing::AssertionFailure() << "the terminal never took the keyboard\n" << desktop.logText();
    return testing::AssertionSuccess();
}

const std::vector<std::string> kMaximisedTerminal{"/usr/bin/weston-terminal", "--maximized", "--shell=/bin/sh"};

// What a GNOME Wayland session gives its apps.
std::vector<std::string> gnomeSession(const Mutter& desktop) {
    return {"WAYLAND_DISPLAY=" + desktop.socket().string(), "XAUTHORITY=" + desktop.xAuthority().string(),
            "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME"};
}

// The app on a desktop whose maximised terminal has the keyboard: it starts in `mode` (its log line), says which of
// X11's keys and keystrokes cannot reach Wayland windows, shows a relayed permission request at the top centre
// (`panel`, in the screen's pixels) over the terminal, takes a click on Allow, and never keeps the keyboard.
template <class Desktop>
void islandAboveAMaximisedTerminal(const ScreenProbe& screen, Desktop& desktop, AppHome& home, ScreenRect panel,
                                   const std::string& mode, const std::string& name, bool clickTakesKeyboard) {
    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
    EXPECT_TRUE(waitFor([&] { return home.logText().find(mode) != std::string::npos; }, 10)) << home.logText();
    // X11's keys and keystrokes would reach X11 windows only, and no portal offers them here: the app says so.
    EXPECT_TRUE(waitFor(
        [&] {
            const std::string log = home.logText();
            return log.find("[Hotkey] global hot keys unavailable: this Wayland desktop offers apps no global "
                            "shortcuts") != std::string::npos &&
                   log.find("[Flow] synthesized keystrokes unavailable: on a Wayland session XTest reaches only X11 "
                            "windows") != std::string::npos &&
                   log.find("[Flow] the dictation key is unavailable: on a Wayland session") != std::string::npos;
        },
        10))
        << home.logText();
    EXPECT_EQ(home.logText().find("another app holds"), std::string::npos) << home.logText();
    EXPECT_TRUE(terminalTakesKeys(screen, desktop, "launched")) << "the island took the keyboard at launch";

    ChildProcess relay = askPermission(home, "wl-allow");
    // The card at the top centre of the screen, over the maximised terminal.
    std::optional<ScreenRect> allow;
    ASSERT_TRUE((allow = restingAllowButton(screen, panel, 30)).has_value())
        << "no approval card at rest at the top centre\n"
        << home.logText();
    screen.grab({0, 0, panel.x * 2 + panel.width, 600})
        .save(QString::fromStdString((artifactsDir() / (name + "-approval.png")).string()));
    EXPECT_TRUE(terminalTakesKeys(screen, desktop, "carded")) << "the card took the keyboard when it opened";

    const int x = panel.x + allow->centreX(), y = panel.y + allow->centreY();
    hover(screen, x, y);
    screen.click(x, y);
    expectAllowed(relay, home);
    EXPECT_TRUE(waitFor([&] { return !findAllowButton(screen.grab(panel)); }, 20));

    // A click on the island hands it the keyboard where the desktop lets it (the line typed then is no island key);
    // Escape closes it, and the terminal has the keyboard again.
    const int centre = panel.x + panel.width / 2;
    hover(screen, centre, 12);
    screen.click(centre, 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(terminalTakesKeys(screen, desktop, "clicked", clickTakesKeyboard ? 3 : 10), !clickTakesKeyboard)
        << (clickTakesKeyboard ? "the click on the island left the keyboard with the terminal"
                               : "the click on the island took the keyboard");
    screen.key(XK_Escape);
    screen.pointer(centre, 500);
    EXPECT_TRUE(waitFor([&] { return terminalTakesKeys(screen, desktop, "escaped"); }, 20))
        << "the keyboard stayed with the island\n"
        << home.logText();

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}

}  // namespace

TEST(AppOnWayland, OnGnomeTheIslandRunsThroughXWaylandAboveAMaximisedWindowAndNeverKeepsTheKeyboard) {
    LF_RUN_ON_XVFB();
    if (!Mutter::installed()) GTEST_SKIP() << "mutter, Xwayland, dbus-daemon or weston-terminal is not installed";
    ScreenProbe screen;  // the person's screen, where the compositor draws
    ASSERT_TRUE(screen.connected());
    Mutter desktop(std::getenv("DISPLAY"));
    ASSERT_TRUE(terminalHoldsTheKeyboard(screen, desktop, kMaximisedTerminal, 400));

    AppHome home;
    home.display = desktop.xDisplay();
    home.qtPlatform.clear();  // the app chooses, as in a desktop session
    home.extraEnvironment = gnomeSession(desktop);
    islandAboveAMaximisedTerminal(screen, desktop, home, kIslandPanelOn800,
                                  "[App] Wayland session (GNOME): the island runs through XWayland", "AppOnWayland",
                                  /*clickTakesKeyboard=*/true);
}

// Sway tiles its one terminal over the whole output, as a maximised window. An X11 window it manages would float in
// the middle of the screen and take the keyboard as it maps; the island asks it to leave its windows alone, and sway
// then never hands them the keyboard, not even on a click.
TEST(AppOnWayland, OnSwayTheIslandRunsThroughXWaylandUnmanagedAboveAMaximisedWindowAndNeverKeepsTheKeyboard) {
    LF_RUN_ON_XVFB();
    if (!Sway::installed()) GTEST_SKIP() << "sway, Xwayland, xhost or weston-terminal is not installed";
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    Sway desktop(std::getenv("DISPLAY"));
    ASSERT_TRUE(terminalHoldsTheKeyboard(screen, desktop, {"/usr/bin/weston-terminal", "--shell=/bin/sh"}, 500));

    AppHome home;
    home.display = desktop.xDisplay();
    home.qtPlatform.clear();
    home.extraEnvironment = {"WAYLAND_DISPLAY=" + desktop.socket().string(), "SWAYSOCK=" + desktop.ipc().string(),
                             "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=sway"};
    islandAboveAMaximisedTerminal(screen, desktop, home, kIslandPanelOn1024,
                                  "[App] Wayland session (wlroots): the island runs through XWayland", "AppOnSway",
                                  /*clickTakesKeyboard=*/false);
}

// Natively on Wayland (the user's QT_QPA_PLATFORM), the compositor places the island's surface, 720 × 560 and mostly
// clear, and tells the app where the pointer is only over the surface's input region: the island's drawn part stays
// in it while the island ignores the mouse, so that the pointer arriving there is seen and a card takes its click.
TEST(AppOnWayland, NativelyOnGnomeACardTakesItsClick) {
    LF_RUN_ON_XVFB();
    if (!Mutter::installed()) GTEST_SKIP() << "mutter, Xwayland, dbus-daemon or weston-terminal is not installed";
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    Mutter desktop(std::getenv("DISPLAY"));
    ASSERT_TRUE(terminalHoldsTheKeyboard(screen, desktop, kMaximisedTerminal, 400));

    AppHome home;
    home.display = desktop.xDisplay();
    home.qtPlatform = "wayland";
    home.extraEnvironment = gnomeSession(desktop);
    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
    EXPECT_NE(home.logText().find("[App] Qt platform wayland, as QT_QPA_PLATFORM asks"), std::string::npos)
        << home.logText();

    ChildProcess relay = askPermission(home, "wl-native");
    const ScreenRect output{0, 0, 800, 600};
    std::optional<ScreenRect> allow;
    ASSERT_TRUE((allow = restingAllowButton(screen, output, 30)).has_value())
        << "no approval card at rest on the screen\n"
        << home.logText();
    screen.grab(output).save(QString::fromStdString((artifactsDir() / "AppOnWaylandNative-approval.png").string()));
    hover(screen, allow->centreX(), allow->centreY());
    screen.click(allow->centreX(), allow->centreY());
    expectAllowed(relay, home);
    EXPECT_TRUE(waitFor([&] { return !findAllowButton(screen.grab(output)); }, 20));

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
