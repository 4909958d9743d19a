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

// Right Alt is the default dictation key; on layouts where that key is AltGr it types "@", "€" or "{" and must not be
// taken for right Alt.
TEST(DictationKeyEventsXvfb, AltGrIsNotRightAlt) {
    LF_RUN_ON_XVFB();
    test::ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    QtMainLoop loop;
    Display* d = screen.display();
    const std::string display = DisplayString(d);
    auto layout = [&](const std::string& name) {
        return std::system(("setxkbmap -display " + display + " " + name).c_str()) == 0;
    };
    ASSERT_TRUE(layout("us")) << "setxkbmap is not installed";
    const KeyCode rightAlt = XKeysymToKeycode(d, XK_Alt_R);  // the physical key, whatever the layout makes of it
    ASSERT_NE(rightAlt, 0);

    struct Case {
        const char* layout;
        bool altGr;
    };
    for (const Case c : {Case{"us", false}, Case{"de", true}, Case{"fr", true}, Case{"gb", true}, Case{"pl", true}, Case{"us -variant dvorak", false}}) {
        SCOPED_TRACE(c.layout);
        ASSERT_TRUE(layout(c.layout));
        auto events = DictationKeyEvents::open(display.c_str());
        ASSERT_TRUE(events->available());
        EXPECT_EQ(events->rightAltIsAltGr(), c.altGr);
        std::vector<DictationKeyEvent> seen;
        auto subscription = events->subscribe([&](const DictationKeyEvent& e) { seen.push_back(e); });
        test::spinFor(100);
        XTestFakeKeyEvent(d, rightAlt, 1, 0);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_q), 1, 0);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_q), 0, 0);
        XTestFakeKeyEvent(d, rightAlt, 0, 0);
        XSync(d, 0);
        ASSERT_TRUE(test::spinUntil([&] { return seen.size() >= 3; }, 5000)) << seen.size();
        ASSERT_EQ(seen[0].type, DictationKeyEvent::Type::flagsChanged);
        if (c.altGr) {
            EXPECT_EQ(seen[0].keyCode, kAltGrKeyCode);
            EXPECT_EQ(seen[0].flags, DictationKeyFlag::altGr);
        } else {
            EXPECT_EQ(seen[0].keyCode, 0x3D);
            EXPECT_EQ(seen[0].flags, DictationKeyFlag::rightOption | 0x80000);
        }
        // The key typed with it carries no right Alt bit where it is AltGr.
        EXPECT_EQ(seen[1].type, DictationKeyEvent::Type::keyDown);
        EXPECT_EQ((seen[1].flags & DictationKeyFlag::rightOption) != 0, !c.altGr);
        EXPECT_EQ(seen.back().flags, 0u);
    }
    layout("us");
}
