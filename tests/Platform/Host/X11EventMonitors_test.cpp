// The global event monitors on a private Xvfb, whose input the test makes with XTest on a connection of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include "Platform/Host/EventMonitors.h"
#include "support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace lf;
using namespace lf::host;

// Asking whether the pointer moved reads what waits on the monitors' connection. A button release read that way
// still reaches the global monitors while the loop keeps busy and never sleeps (as a drag's loop or a nested one
// may): nothing more arrives on the connection to wake its notifier.
TEST(X11EventMonitors, AReleaseReadWhileAskingAboutThePointerStillReachesTheMonitors) {
    LF_RUN_ON_XVFB();
    Display* input = XOpenDisplay(nullptr);
    ASSERT_TRUE(input);
    auto monitors = EventMonitors::open();
    ASSERT_TRUE(monitors->globalAvailable());
    int downs = 0, ups = 0;
    auto down = monitors->addGlobalMouseMonitor(MonitoredMouse::leftDown, [&] { ++downs; });
    auto up = monitors->addGlobalMouseMonitor(MonitoredMouse::leftUp, [&] { ++ups; });
    for (int press = 1; press <= 3; ++press) {
        SCOPED_TRACE(press);
        XTestFakeButtonEvent(input, 1, True, 0);
        XSync(input, False);
        ASSERT_TRUE(test::spinUntil([&] { return downs == press; }));
        const auto before = monitors->pointerActivity();
        ASSERT_TRUE(before);
        XTestFakeButtonEvent(input, 1, False, 0);
        XSync(input, False);
        // No event is handled meanwhile, so only the question reads the release.
        for (int i = 0; i < 20000 && monitors->pointerActivity() == before; ++i) ::usleep(100);
        ASSERT_NE(monitors->pointerActivity(), before) << "the release never arrived";
        EXPECT_TRUE(test::spinUntil([&] { return ups == press; }, 5000)) << "the release was read but never handled";
    }
    XCloseDisplay(input);
}
