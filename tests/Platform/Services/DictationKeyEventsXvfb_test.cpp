// The dictation's key monitor on a real X server: keys typed while the window manager holds the keyboard (it grabs
// Super for its own shortcuts) still reach the monitor, and the paste's own keystrokes do not.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Foundation/QtMainLoop.h"
#include "Platform/Host/KeyCodes.h"
#include "Platform/Services/DictationKeyEvents.h"
#include "Platform/Services/SyntheticInput.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

namespace {

using namespace lf;

void key(Display* d, unsigned long keysym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), down, 0);
    XSync(d, 0);
}

}  // namespace

TEST(DictationKeyEventsXvfb, KeysTypedWhileTheWindowManagerGrabsSuperStillArrive) {
    LF_RUN_ON_XVFB();
    test::ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    test::WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    test::TerminalWindow terminal(screen);
    ASSERT_TRUE(terminal.hasKeyboard());
    QtMainLoop loop;

    auto events = DictationKeyEvents::open(std::getenv("DISPLAY"));
    ASSERT_TRUE(events->available());
    std::vector<DictationKeyEvent> seen;
    auto subscription = events->subscribe([&](const DictationKeyEvent& e) { seen.push_back(e); });
    test::spinFor(200);

    // Ctrl+Super+V, as the paste-again chord is typed: the window manager takes the keyboard while Super is down.
    Display* d = screen.display();
    key(d, XK_Control_L, true);
    key(d, XK_Super_L, true);
    key(d, XK_v, true);
    key(d, XK_v, false);
    key(d, XK_Super_L, false);
    key(d, XK_Control_L, false);
    const auto typedV = [&] {
        for (const auto& e : seen)
            if (e.type == DictationKeyEvent::Type::keyDown && e.characters == std::optional<std::string>("v"))
                return true;
        return false;
    };
    ASSERT_TRUE(test::spinUntil([&] { return typedV() && seen.size() >= 5; }))
        << "the v pressed with Super held never arrived (" << seen.size() << " events)";
    for (const auto& e : seen) {
        if (e.type != DictationKeyEvent::Type::keyDown) continue;
        EXPECT_EQ(e.keyCode, host::virtualKeyForKeysym(XK_v));
        EXPECT_EQ(e.flags & 0x1E0000, 0x140000u) << "Ctrl and Super held, nothing else";
    }
    // Every modifier that went down came up again: the last change leaves none held.
    ASSERT_EQ(seen.back().type, DictationKeyEvent::Type::flagsChanged);
    EXPECT_EQ(seen.back().flags, 0u);
}

TEST(DictationKeyEventsXvfb, ThePastesOwnKeystrokeIsNotTakenForTheUsers) {
    LF_RUN_ON_XVFB();
    test::ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    QtMainLoop loop;

    auto events = DictationKeyEvents::open(std::getenv("DISPLAY"));
    ASSERT_TRUE(events->available());
    auto input = SyntheticInput::open(std::getenv("DISPLAY"));
    ASSERT_TRUE(input->trusted());
    std::vector<DictationKeyEvent> seen;
    auto subscription = events->subscribe([&](const DictationKeyEvent& e) { seen.push_back(e); });
    test::spinFor(200);

    // Its V would abort a recording that has just begun (another key while the dictation key counts), and
    // its Ctrl would end a Ctrl the user holds.
    for (PasteKeys keys : {PasteKeys::controlV, PasteKeys::controlShiftV, PasteKeys::shiftInsert})
        ASSERT_TRUE(input->sendPaste(keys));
    // A key the user types afterwards still arrives, and alone.
    Display* d = screen.display();
    key(d, XK_a, true);
    key(d, XK_a, false);
    ASSERT_TRUE(test::spinUntil([&] { return !seen.empty(); })) << "the user's key never arrived";
    test::spinFor(300);
    ASSERT_EQ(seen.size(), 1u) << "the paste's own keys were taken for the user's";
    EXPECT_EQ(seen[0].type, DictationKeyEvent::Type::keyDown);
    EXPECT_EQ(seen[0].characters, std::optional<std::string>("a"));
    EXPECT_EQ(seen[0].flags, 0u);
}
