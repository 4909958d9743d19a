// A new user's road to the island's approval card for a terminal session, end to end: the built app on a private X
// server, its settings opened from the island's keys, Claude Code's hooks installed through the review panel and
// its confirmation, terminal cards switched on, all by clicks found in the screen's pixels, and the window closed;
// then the real relay, run as from a kitty terminal, waits on the card until a click on Allow answers it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "App/Shell/AppChild.h"
#include "support/PasteTarget.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

#include <X11/keysym.h>

using namespace lf;
using namespace lf::test;
using nlohmann::json;

namespace {

// Below the island's expanded panel, which may lie over the window's top.
constexpr int kIslandTop = 170;

// The prominent buttons of the settings' content (right of the 200-point sidebar), top to bottom, in root
// coordinates.
std::vector<ScreenRect> prominentButtons(const ScreenProbe& screen, const ScreenRect& window) {
    QImage shot = screen.grab(window);
    std::vector<ScreenRect> out;
    std::vector<ScreenRect> blobs;
    for (ScreenRect b : ScreenProbe::solidBlobs(shot, qRgb(0x0A, 0x84, 0xFF), 24)) {
        if (b.x < 210) continue;
        b.x += window.x;
        b.y += window.y;
        if (b.y < kIslandTop) continue;
        blobs.push_back(b);
    }
    std::sort(blobs.begin(), blobs.end(), [](const ScreenRect& a, const ScreenRect& b) { return a.y < b.y; });
    // The label's row splits a button's fill into a band above and one below it: one button of the two.
    for (const ScreenRect& b : blobs) {
        if (!out.empty()) {
            ScreenRect& last = out.back();
            if (b.x < last.x + last.width && last.x < b.x + b.width && b.y - (last.y + last.height) < 24) {
                const int bottom = std::max(last.y + last.height, b.y + b.height);
                const int left = std::min(last.x, b.x), right = std::max(last.x + last.width, b.x + b.width);
                last = {left, last.y, right - left, bottom - last.y};
                continue;
            }
        }
        out.push_back(b);
    }
    return out;
}

// The knob of the first switch below `belowY`, in the content's right-hand column.
std::optional<ScreenRect> switchKnobBelow(const ScreenProbe& screen, const ScreenRect& window, int belowY) {
    QImage shot = screen.grab(window);
    std::vector<ScreenRect> knobs;
    for (ScreenRect b : ScreenProbe::solidBlobs(shot, qRgb(0xFF, 0xFF, 0xFF), 10)) {
        b.x += window.x;
        b.y += window.y;
        if (b.x > window.x + window.width - 120 && b.y > belowY && b.height >= 8) knobs.push_back(b);
    }
    if (knobs.empty()) return std::nullopt;
    return *std::min_element(knobs.begin(), knobs.end(), [](auto& a, auto& b) { return a.y < b.y; });
}

void saveScreen(const ScreenProbe& screen, const std::string& name) {
    screen.grab({0, 0, 1280, 800}).save(QString::fromStdString((artifactsDir() / name).string()));
}

// The settings window, titled `title`, asked for from the island's keys, once the island is drawn at the notch.
std::optional<ScreenRect> openSettingsFromTheIsland(const ScreenProbe& screen, const std::string& title) {
    // The island drawn at the notch (its mascot lights the black band) before it is clicked.
    const bool drawn = waitFor(
        [&] {
            QImage band = screen.grab({440, 0, 400, 30});
            for (int y = 0; y < band.height(); ++y)
                for (int x = 0; x < band.width(); ++x)
                    if (qGray(band.pixel(x, y)) > 80) return true;
            return false;
        },
        kAppStartLimit);
    if (!drawn) return std::nullopt;
    // A click on the notch opens the island and gives it the keyboard; Ctrl+, asks for the settings. A loaded
    // machine may still be drawing the island's first frames: the notch is clicked again until the keys reach it.
    std::optional<ScreenRect> window;
    // The island learns where the pointer is from its poll (eight times a second away from it) and takes a press
    // only over where the last poll saw the pointer: the pointer rests on the notch before the click.
    screen.pointer(640, 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int attempt = 0; attempt < 5 && !window; ++attempt) {
        screen.click(640, 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(600 + 400 * attempt));
        pressWithControl(screen.display(), XK_comma);
        waitFor([&] { return (window = windowNamed(screen.display(), DefaultRootWindow(screen.display()), title))
                                 .has_value(); },
                8);
    }
    return window;
}

}  // namespace

TEST(AppSettingsOnX11, HooksInstalledFromSettingsBringTerminalApprovalsToTheIsland) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    AppHome home;
    home.display = std::getenv("DISPLAY");
    // The settings open on the Agents section, as after the island's integration card asked for it.
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    {
        std::ofstream defaults(home.home() / ".config/LedgeFinch/defaults.json");
        // No release notes: opened late on a loaded machine, they would hold the island open over the settings.
        defaults << R"({"settingsSection": "agents", "whatsNewLastVersion": "999"})";
    }
    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();

    std::optional<ScreenRect> window = openSettingsFromTheIsland(screen, "Settings");
    ASSERT_TRUE(window) << "no settings window\n" << home.logText();
    ASSERT_GT(window->y + window->height, kIslandTop + 300) << "the window lies under the island";
    screen.pointer(640, 760);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    saveScreen(screen, "AppSettingsOnX11-agents.png");

    // Install: the Claude Code box's prominent button opens the review of the whole new settings file.
    const std::filesystem::path claude = home.home() / ".claude/settings.json";
    // The page has drawn and stopped moving (its first frames come late on a loaded machine).
    std::vector<ScreenRect> buttons;
    ASSERT_TRUE(waitFor(
        [&] {
            auto now = prominentButtons(screen, *window);
            const bool settled = now.size() >= 2 && now == buttons;
            buttons = std::move(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return settled;
        },
        20))
        << "no Install buttons";
    const ScreenRect install = buttons.front();
    screen.click(install.centreX(), install.centreY());
    // The panel pushes the boxes below it down: the button after Install is now the panel's confirmation.
    ASSERT_TRUE(waitFor(
        [&] {
            auto now = prominentButtons(screen, *window);
            return now.size() >= 2 && now[1].y < buttons[1].y - 40;
        },
        10))
        << "the review panel did not open";
    saveScreen(screen, "AppSettingsOnX11-review.png");

    EXPECT_FALSE(std::filesystem::exists(claude)) << "written before the confirmation";
    const ScreenRect confirm = prominentButtons(screen, *window)[1];
    EXPECT_GT(confirm.y, install.y + 60);  // below the panel's text
    screen.click(confirm.centreX(), confirm.centreY());
    ASSERT_TRUE(waitFor([&] { return readFile(claude).value_or("").find("lf-hook") != std::string::npos; }, 10))
        << home.logText();

    // Terminal cards on: the switch under the box's buttons.
    std::optional<ScreenRect> knob;
    ASSERT_TRUE(waitFor([&] { return (knob = switchKnobBelow(screen, *window, install.y + install.height)).has_value(); },
                        10));
    screen.click(knob->centreX(), knob->centreY());
    const std::filesystem::path defaults = home.home() / ".config/LedgeFinch/defaults.json";
    ASSERT_TRUE(waitFor(
        [&] {
            auto doc = json::parse(readFile(defaults).value_or("{}"), nullptr, false);
            return doc.is_object() && doc.value("terminalCardsEnabled", false);
        },
        10))
        << readFile(defaults).value_or("");
    saveScreen(screen, "AppSettingsOnX11-installed.png");

    // The island opened to ask for the settings folds again before the request arrives.
    screen.pointer(400, 120);
    const bool folded = waitFor([&] { return screen.windowUnderPointer() != kIslandPanelOn1280; }, 40);
    screen.pointer(640, 760);
    ASSERT_TRUE(folded) << "the island stayed open";
    // The settings window stays open: the island's card must take its click all the same.

    // The relay as Claude Code runs it in a kitty terminal: the island shows the approval card and waits.
    const json hook = {{"session_id", "e2e-terminal"},
                       {"transcript_path", "/nonexistent/e2e.jsonl"},
                       {"cwd", "/w/proj"},
                       {"permission_mode", "default"},
                       {"hook_event_name", "PermissionRequest"},
                       {"tool_name", "Bash"},
                       {"tool_input", {{"command", "make test"}, {"description", "Run the tests"}}}};
    ChildProcess relay({"/bin/sh", home.relay().string()},
                       {"PATH=/usr/bin:/bin", "HOME=" + home.home().string(), "LANG=C.UTF-8", "TERM_PROGRAM=kitty"},
                       hook.dump());
    std::optional<ScreenRect> allow;
    ASSERT_TRUE(waitFor([&] { return (allow = findAllowButton(screen.grab(kIslandPanelOn1280))).has_value(); }, 20))
        << "no approval card for the terminal session\n"
        << home.logText();
    // The card settles (the island was open on its overview) before the button is aimed at.
    ASSERT_TRUE(waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            auto again = findAllowButton(screen.grab(kIslandPanelOn1280));
            const bool still = again && *again == *allow;
            allow = again;
            return still;
        },
        20));
    saveScreen(screen, "AppSettingsOnX11-approval.png");
    EXPECT_FALSE(relay.outputEnded()) << "the relay must wait for the decision";
    const int x = kIslandPanelOn1280.x + allow->centreX(), y = kIslandPanelOn1280.y + allow->centreY();
    screen.pointer(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(waitFor([&] { return screen.windowUnderPointer() == kIslandPanelOn1280; }, 20))
        << "the island never took the pointer";
    screen.click(x, y);
    const auto result = relay.wait(30);
    EXPECT_FALSE(result.timedOut) << home.logText();
    EXPECT_EQ(result.out,
              "{\"hookSpecificOutput\": {\"hookEventName\": \"PermissionRequest\", \"decision\": {\"behavior\": "
              "\"allow\"}}}\n");

    // Done with the settings: their window's close button, in the frame's title bar.
    screen.click(window->x + window->width - 12, window->y - 10);
    EXPECT_TRUE(waitFor(
        [&] { return !windowNamed(screen.display(), DefaultRootWindow(screen.display()), "Settings"); }, 10));

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}

// The interface language chosen in the settings is the one the app speaks from its next launch on.
TEST(AppSettingsOnX11, TheChosenLanguageIsSpokenFromLaunch) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    AppHome home;
    home.display = std::getenv("DISPLAY");
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    {
        std::ofstream defaults(home.home() / ".config/LedgeFinch/defaults.json");
        defaults << R"({"AppleLanguages": ["fr"]})";
    }
    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
    EXPECT_TRUE(openSettingsFromTheIsland(screen, "R\u00E9glages")) << "no French settings window\n" << home.logText();
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}

// A hot key recorded on the Shortcuts page works at once, while another application has the keyboard: the row's
// recorder is clicked, Ctrl and Shift go down as keys of their own before J (as on X11), and Ctrl+Shift+J then turns
// the sound off and on again over a text field of another program, which sees none of those keys.
TEST(AppSettingsOnX11, AShortcutRecordedInTheSettingsFiresOverAnotherApplication) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    Display* d = screen.display();
    AppHome home;
    home.display = std::getenv("DISPLAY");
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    {
        std::ofstream defaults(home.home() / ".config/LedgeFinch/defaults.json");
        defaults << R"({"settingsSection": "shortcuts", "whatsNewLastVersion": "0.1.0"})";
    }
    const std::filesystem::path defaults = home.home() / ".config/LedgeFinch/defaults.json";
    auto stored = [&] { return json::parse(readFile(defaults).value_or("{}"), nullptr, false); };

    PasteTarget target;
    ASSERT_TRUE(target.started());
    ASSERT_TRUE(waitFor([&] { return target.find("ready ").has_value(); }, 30));
    const ::Window field = std::stoull(*target.find("ready "));

    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return accepts(home.hookSocket()); }, kAppStartLimit)) << app.output();
    std::optional<ScreenRect> window = openSettingsFromTheIsland(screen, "Settings");
    ASSERT_TRUE(window) << "no settings window\n" << home.logText();
    // The island opened to ask for the settings folds again, and takes no click meant for the window.
    screen.pointer(400, 120);
    ASSERT_TRUE(waitFor([&] { return screen.windowUnderPointer() != kIslandPanelOn1280; }, 40))
        << "the island stayed open";

    // The recorders of the switched-on rows, top to bottom: the fields filled with the recorder's own grey in the
    // right-hand column (the rows switched off are drawn faded), below where the island's panel may lie. The last
    // four are "Sounds on or off", the mascot's, the wardrobe's and the capture's ("Talk to Yarvo" is off).
    auto recorders = [&] {
        std::vector<ScreenRect> bands;
        for (ScreenRect b : ScreenProbe::solidBlobs(screen.grab(*window), qRgb(0x1E, 0x1F, 0x22), 12, 0)) {
            if (b.x < window->width / 2 || b.width < 40) continue;
            b.x += window->x;
            b.y += window->y;
            if (b.y < kIslandTop) continue;
            bands.push_back(b);
        }
        std::sort(bands.begin(), bands.end(), [](const ScreenRect& a, const ScreenRect& b) { return a.y < b.y; });
        // The label's row splits a field's fill into a band above and one below it: one field of the two.
        std::vector<ScreenRect> found;
        for (const ScreenRect& b : bands) {
            if (!found.empty()) {
                ScreenRect& last = found.back();
                const int bottom = std::max(last.y + last.height, b.y + b.height);
                if (b.x < last.x + last.width && last.x < b.x + b.width && bottom - last.y <= 30) {
                    last.height = bottom - last.y;
                    continue;
                }
            }
            found.push_back(b);
        }
        return found;
    };
    std::vector<ScreenRect> rows;
    const bool shown = waitFor(
        [&] {
            const auto before = rows;
            rows = recorders();
            return rows.size() >= 4 && rows == before;  // drawn, and no longer moving
        },
        20);
    saveScreen(screen, "AppSettingsOnX11-shortcuts.png");
    ASSERT_TRUE(shown) << rows.size() << " recorders found";
    const ScreenRect mute = rows[rows.size() - 4];
    auto grey = [&](const ScreenRect& field) {
        const auto now = recorders();
        return std::find(now.begin(), now.end(), field) != now.end();
    };
    screen.pointer(mute.centreX(), mute.centreY());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    screen.click(mute.centreX(), mute.centreY());
    // Recording: the field turns blue.
    ASSERT_TRUE(waitFor([&] { return !grey(mute); }, 10))
        << "the recorder at " << mute.x << "," << mute.y << " " << mute.width << "x" << mute.height
        << " did not start";
    saveScreen(screen, "AppSettingsOnX11-recording.png");

    auto key = [&](KeySym sym, bool down) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down, 0);
        XSync(d, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    };
    auto ctrlShiftJ = [&] {
        key(XK_Control_L, true);
        key(XK_Shift_L, true);
        key(XK_j, true);
        key(XK_j, false);
        key(XK_Shift_L, false);
        key(XK_Control_L, false);
    };
    ctrlShiftJ();
    ASSERT_TRUE(waitFor(
        [&] {
            const auto doc = stored();
            return doc.is_object() && doc.value("shortcut.muteToggle.keyCode", 0) == 38 &&
                   doc.value("shortcut.muteToggle.flags", 0) == 0x60000;
        },
        10))
        << readFile(defaults).value_or("");
    EXPECT_TRUE(waitFor([&] { return recorders().size() == rows.size(); }, 10)) << "still recording";
    EXPECT_FALSE(stored().contains("soundEnabled")) << "the recording itself ran the action";

    // Another application in front, its field holding the keyboard.
    XSetInputFocus(d, field, RevertToParent, CurrentTime);
    XSync(d, 0);
    ASSERT_TRUE(waitFor(
        [&] {
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            return focus == field;
        },
        10));
    ctrlShiftJ();
    EXPECT_TRUE(waitFor([&] { return stored().value("soundEnabled", true) == false; }, 10))
        << "the recorded key did not fire\n"
        << home.logText();
    ctrlShiftJ();
    EXPECT_TRUE(waitFor([&] { return stored().value("soundEnabled", false) == true; }, 10))
        << "the second press did not fire";
    // The grab took the keys: nothing was typed into the field.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(target.find("text ").has_value()) << *target.find("text ");

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
