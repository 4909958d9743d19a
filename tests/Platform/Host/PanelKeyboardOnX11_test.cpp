// A panel that takes the keyboard on a click, on a private X server with a window manager (icewm), as on a person's
// desktop: a click gives the panel the keys typed next, whether another window or the window manager held the
// keyboard and however soon after the keyboard left the panel, and giving it up hands it back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Host/Panel.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

using namespace lf;
using lf::test::spinFor;
using lf::test::spinUntil;

namespace {

::Window inputFocus(Display* d) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus;
}

// A panel at the island's level that records the letters typed into it.
struct KeyPanel {
    std::string keys;
    host::Panel panel;
    KeyPanel() {
        panel.setRoot([this] {
            return ui::View(ui::Color::rgb(0.2, 0.4, 0.9)).onKeyPress([this](const ui::KeyEvent& e) {
                if (e.key != ui::Key::character) return ui::KeyPressResult::ignored;
                keys += e.text;
                return ui::KeyPressResult::handled;
            });
        });
        panel.setLevel(host::WindowLevel::mainMenu + 3);
        panel.setFrame({600, 40, 300, 120});
        panel.setTakesKeyboardOnClick(true);
        panel.show();
    }
    ::Window id() { return static_cast<::Window>(panel.nativeId()); }

    // Clicks the panel and types a letter as a person does at once; what went wrong, empty when the letter reached
    // the panel and the panel kept the keyboard.
    std::string clickAndType(const test::ScreenProbe& screen) {
        keys.clear();
        screen.click(750, 100);
        // Bounds only a failing run reaches.
        spinUntil([&] { return inputFocus(screen.display()) == id(); }, 3000);
        screen.key(XK_k);
        std::string wrong;
        if (!spinUntil([&] { return keys == "k"; }, 3000)) wrong += " the key went elsewhere;";
        // A window manager that takes the keyboard back does so at once: a moment later it is still the panel's.
        spinFor(150);
        if (inputFocus(screen.display()) != id() || !panel.isKey()) wrong += " the panel lost the keyboard;";
        return wrong;
    }
};

std::string join(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

// A person's desktop on the test's X server, set up once the test runs there: icewm, when asked another window that
// holds the keyboard (as a terminal would), and the panel, shown.
class PanelKeyboardOnX11 : public testing::Test {
  protected:
    void showPanel(bool withTerminal) {
        screen.emplace();
        ASSERT_TRUE(screen->connected());
        wm.emplace(*screen);
        ASSERT_TRUE(wm->running()) << "icewm did not start";
        if (withTerminal) {
            terminal.emplace(*screen, test::ScreenRect{100, 300, 400, 300});
            ASSERT_TRUE(terminal->hasKeyboard());
        }
        p.emplace();
        ASSERT_TRUE(spinUntil([&] { return p->panel.paintCount() > 0 && p->id() != 0; }));
    }

    // In the order they start, so that they end the other way round.
    std::optional<test::ScreenProbe> screen;
    std::optional<test::WindowManager> wm;
    std::optional<test::TerminalWindow> terminal;
    std::optional<KeyPanel> p;
};

}  // namespace

TEST_F(PanelKeyboardOnX11, EveryClickTakesTheKeyboardFromAnotherWindowAndGivesItBack) {
    LF_RUN_ON_XVFB();
    ASSERT_NO_FATAL_FAILURE(showPanel(/*withTerminal=*/true));
    screen->pointer(750, 100);
    spinFor(300);
    ASSERT_TRUE(terminal->hasKeyboard()) << "the panel took the keyboard as it showed";

    constexpr int kRounds = 20;
    std::vector<std::string> failures;
    for (int round = 0; round < kRounds; ++round) {
        // Every other click comes right after the keyboard went back (a quick second click, before the app has
        // heard that the panel lost the keyboard); the others a while later.
        if (round % 2 == 1) spinFor(600);
        const std::string wrong = p->clickAndType(*screen);
        if (!wrong.empty()) failures.push_back("round " + std::to_string(round) + ":" + wrong);
        // Given up, the keyboard goes back to the window that had it.
        p->panel.resignKey();
        ASSERT_TRUE(spinUntil([&] { return terminal->hasKeyboard(); }, 10000)) << "round " << round;
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kRounds << " clicks:\n" << join(failures);
    EXPECT_EQ(terminal->typed(), "") << "keys meant for the panel reached the other window";
}

// No other window: the window manager holds the keyboard in a window of its own, and handles each click on the
// panel first.
TEST_F(PanelKeyboardOnX11, AClickTakesTheKeyboardFromTheWindowManager) {
    LF_RUN_ON_XVFB();
    ASSERT_NO_FATAL_FAILURE(showPanel(/*withTerminal=*/false));
    screen->pointer(750, 100);
    spinFor(300);
    const ::Window holder = inputFocus(screen->display());
    ASSERT_NE(holder, p->id()) << "the panel took the keyboard as it showed";

    constexpr int kRounds = 4;
    std::vector<std::string> failures;
    for (int round = 0; round < kRounds; ++round) {
        const std::string wrong = p->clickAndType(*screen);
        if (!wrong.empty()) failures.push_back("round " + std::to_string(round) + ":" + wrong);
        p->panel.resignKey();
        ASSERT_TRUE(spinUntil([&] { return inputFocus(screen->display()) != p->id(); }, 10000)) << "round " << round;
        spinFor(600);
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kRounds << " clicks:\n" << join(failures);
}

// Taken and given up again before Qt has heard of the focus it got, as on a busy machine when a click closes the
// island at once: the keyboard still goes back to the window that had it.
TEST_F(PanelKeyboardOnX11, GivingUpBeforeTheFocusInArrivesStillHandsTheKeyboardBack) {
    LF_RUN_ON_XVFB();
    ASSERT_NO_FATAL_FAILURE(showPanel(/*withTerminal=*/true));
    spinFor(300);
    ASSERT_TRUE(terminal->hasKeyboard());

    for (int round = 0; round < 3; ++round) {
        p->panel.makeKey();
        ASSERT_EQ(inputFocus(screen->display()), p->id()) << "round " << round;
        p->panel.resignKey();  // no event handled in between
        EXPECT_TRUE(spinUntil([&] { return terminal->hasKeyboard(); }, 5000)) << "round " << round;
        spinFor(300);
        EXPECT_NE(inputFocus(screen->display()), p->id()) << "round " << round;
    }
}
