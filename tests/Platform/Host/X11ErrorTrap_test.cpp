// The X error trap on a private Xvfb: which errors it catches, and that a property read costs one round trip.
#include "Platform/Host/X11/X11Support.h"

#include <gtest/gtest.h>

#include "support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace lf::host;

namespace {

// An id no client owns: requests on it fail with BadWindow.
constexpr Window kNoSuchWindow = 0x1fffffe;

int gStrayErrors = 0;
int countStray(Display*, XErrorEvent*) {
    ++gStrayErrors;
    return 0;
}

struct Connection {
    Display* d = XOpenDisplay(nullptr);
    ~Connection() {
        if (d) XCloseDisplay(d);
    }
};

}  // namespace

TEST(X11ErrorTrap, CatchesItsOwnRequestsErrorsOnlyAndNests) {
    LF_RUN_ON_XVFB();
    Connection c;
    ASSERT_NE(c.d, nullptr);
    gStrayErrors = 0;
    auto* before = XSetErrorHandler(countStray);

    {  // a request with a reply and one without
        x11::ErrorTrap trap(c.d);
        EXPECT_EQ(x11::cardinals(c.d, kNoSuchWindow, XInternAtom(c.d, "_NET_WM_PID", False), XA_CARDINAL),
                  std::nullopt);
        x11::ErrorTrap voidTrap(c.d);
        XMapWindow(c.d, kNoSuchWindow);
        EXPECT_EQ(voidTrap.error(), BadWindow);
    }
    EXPECT_EQ(gStrayErrors, 0);

    // An error of a request sent before the trap is not the trap's: it reaches the handler installed before.
    XUnmapWindow(c.d, kNoSuchWindow);
    {
        x11::ErrorTrap trap(c.d);
        XWindowAttributes attributes;
        EXPECT_TRUE(XGetWindowAttributes(c.d, DefaultRootWindow(c.d), &attributes));
        EXPECT_EQ(trap.error(), 0);
    }
    EXPECT_EQ(gStrayErrors, 1);

    // Nested: the inner trap's request fails, the outer one stays clean; the outer trap's later request is its own.
    {
        x11::ErrorTrap outer(c.d);
        {
            x11::ErrorTrap inner(c.d);
            XMapWindow(c.d, kNoSuchWindow);
            EXPECT_EQ(inner.error(), BadWindow);
        }
        EXPECT_EQ(outer.error(), 0);
        XDestroyWindow(c.d, kNoSuchWindow);
        EXPECT_EQ(outer.error(), BadWindow);
    }
    XSync(c.d, False);
    EXPECT_EQ(gStrayErrors, 1);
    XSetErrorHandler(before);
}

TEST(X11ErrorTrap, APropertyReadIsOneRoundTrip) {
    LF_RUN_ON_XVFB();
    Connection c;
    ASSERT_NE(c.d, nullptr);
    Window root = DefaultRootWindow(c.d);
    long value = 42;
    Atom property = XInternAtom(c.d, "LF_TRAP_TEST", False);
    XChangeProperty(c.d, root, property, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value),
                    1);
    XSync(c.d, False);
    unsigned long first = NextRequest(c.d);
    auto read = x11::cardinals(c.d, root, property, XA_CARDINAL);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->front(), 42u);
    // Each XSync is a request of its own (GetInputFocus): only the property read itself went out.
    EXPECT_EQ(NextRequest(c.d) - first, 1u);
}
