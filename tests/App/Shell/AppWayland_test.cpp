// The app on a Wayland desktop, end to end: Weston with XWayland, a maximised Wayland terminal that holds the
// keyboard, the app started as the session starts it (no platform chosen for it), a permission request through the
// real relay, and a person's pointer and keys reaching the compositor. The island runs through XWayland, shows at
// the top centre above the terminal, is answered by a click, and never keeps the keyboard from the terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <X11/keysym.h>
#include <filesystem>

#include "App/Shell/AppChild.h"
#include "support/ScreenProbe.h"
#include "support/Weston.h"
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
bool terminalTakesKeys(const ScreenProbe& screen, const Weston& weston, const std::string& marker) {
    typeLine(screen, "touch " + marker);
    return waitFor([&] { return std::filesystem::exists(weston.folder() / marker); }, 10);
}

}  // namespace

TEST(AppOnWayland, TheIslandRunsThroughXWaylandAboveAMaximisedWindowAndNeverKeepsTheKeyboard) {
    LF_RUN_ON_XVFB();
    if (!Weston::installed()) GTEST_SKIP() << "weston, Xwayland or weston-terminal is not installed";
    ScreenProbe screen;  // the person's screen, where Weston draws
    ASSERT_TRUE(screen.connected());
    Weston weston(std::getenv("DISPLAY"), 1280, 800);
    ASSERT_TRUE(weston.running()) << weston.logText();
    ASSERT_GT(weston.client({"/usr/bin/weston-terminal", "--maximized", "--shell=/bin/sh"}, {"SHELL=/bin/sh"}), 0);
    screen.pointer(640, 600);
    ASSERT_TRUE(waitFor([&] { return terminalTakesKeys(screen, weston, "before"); }, 30))
        << "the terminal never took the keyboard\n"
        << weston.logText();

    AppHome home;
    home.display = weston.xDisplay();
    home.qtPlatform.clear();  // the app chooses, as in a desktop session
    home.extraEnvironment = {"WAYLAND_DISPLAY=" + weston.socket().string(), "XDG_SESSION_TYPE=wayland",
                             "XDG_CURRENT_DESKTOP=Weston"};
    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return accepts(home.hookSocket()); }, kAppStartLimit)) << app.output();
    EXPECT_TRUE(waitFor(
        [&] {
            return home.logText().find("[App] Wayland session (Weston): the island runs through XWayland") !=
                   std::string::npos;
        },
        10))
        << home.logText();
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
    EXPECT_TRUE(terminalTakesKeys(screen, weston, "launched")) << "the island took the keyboard at launch";

    const json hook = {{"session_id", "wl-allow"},
                       {"transcript_path", "/nonexistent/wl.jsonl"},
                       {"cwd", "/w/proj"},
                       {"permission_mode", "default"},
                       {"hook_event_name", "PermissionRequest"},
                       {"tool_name", "Bash"},
                       {"tool_input", {{"command", "ls -la"}, {"description", "List files"}}}};
    ChildProcess relay({"/bin/sh", home.relay().string()},
                       {"PATH=/usr/bin:/bin", "HOME=" + home.home().string(), "LANG=C.UTF-8", "TERM_PROGRAM=vscode"},
                       hook.dump());
    // The card at the top centre of the screen, over the maximised terminal.
    std::optional<ScreenRect> allow;
    ASSERT_TRUE(waitFor([&] { return (allow = findAllowButton(screen.grab(kIslandPanelOn1280))).has_value(); }, 30))
        << "no approval card at the top centre\n"
        << home.logText();
    screen.grab({0, 0, 1280, 800}).save(QString::fromStdString((artifactsDir() / "AppOnWayland-approval.png").string()));
    EXPECT_TRUE(terminalTakesKeys(screen, weston, "carded")) << "the card took the keyboard when it opened";

    const int x = kIslandPanelOn1280.x + allow->centreX(), y = kIslandPanelOn1280.y + allow->centreY();
    screen.pointer(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the island takes the pointer at its next poll
    screen.click(x, y);
    const auto answered = relay.wait(30);
    EXPECT_FALSE(answered.timedOut) << home.logText();
    EXPECT_EQ(answered.out,
              "{\"hookSpecificOutput\": {\"hookEventName\": \"PermissionRequest\", \"decision\": {\"behavior\": "
              "\"allow\"}}}\n");
    EXPECT_TRUE(waitFor([&] { return !findAllowButton(screen.grab(kIslandPanelOn1280)); }, 20));

    // A click on the island hands it the keyboard; Escape closes it, and the terminal has the keyboard again.
    screen.pointer(640, 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    screen.click(640, 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    screen.key(XK_Escape);
    screen.pointer(640, 600);
    EXPECT_TRUE(waitFor([&] { return terminalTakesKeys(screen, weston, "escaped"); }, 20))
        << "the keyboard stayed with the island\n"
        << home.logText();

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
