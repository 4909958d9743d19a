// The dictation's key monitor on a real X server with a window manager: keys typed while the window manager holds
// the keyboard (it grabs Super for its own shortcuts) still reach the monitor.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Foundation/QtMainLoop.h"
#include "Platform/Host/KeyCodes.h"
#include "Platform/Services/DictationKeyEvents.h"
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
