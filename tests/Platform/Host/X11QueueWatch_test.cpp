// When a display of one's own must be drained before the loop sleeps, on a private Xvfb: after a round trip that
// read an event off the socket, and after a request still unsent; not when the event waits on the socket, where the
// socket's notifier sees it.
#include "Platform/Host/X11/X11Support.h"

#include <gtest/gtest.h>
#include <poll.h>

#include "support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace lf::host;

namespace {

struct Connection {
    Display* d = XOpenDisplay(nullptr);
    ~Connection() {
        if (d) XCloseDisplay(d);
    }
};

bool socketReadable(Display* d, int ms) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

int drain(Display* d, x11::QueueWatch& watch) {
    int events = 0;
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == PropertyNotify) ++events;
    }
    watch.drained();
    return events;
}

}  // namespace

TEST(X11QueueWatch, DrainsWhatXlibReadOrHoldsAndLeavesTheSocketToItsNotifier) {
    LF_RUN_ON_XVFB();
    Connection watched, other;
    ASSERT_NE(watched.d, nullptr);
    ASSERT_NE(other.d, nullptr);
    const Window root = DefaultRootWindow(watched.d);
    XSelectInput(watched.d, root, PropertyChangeMask);
    XSync(watched.d, False);
    x11::QueueWatch watch(watched.d);
    EXPECT_EQ(drain(watched.d, watch), 0);
    EXPECT_FALSE(watch.mayHoldEvents()) << "nothing sent or read since the drain";

    const Atom property = XInternAtom(other.d, "LF_QUEUE_WATCH_TEST", False);
    long value = 1;
    auto change = [&] {
        XChangeProperty(other.d, root, property, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
        ++value;
        XSync(other.d, False);
    };

    // The event waits on the socket: the notifier's to announce, and still there for the drain it leads to.
    change();
    ASSERT_TRUE(socketReadable(watched.d, 2000));
    EXPECT_FALSE(watch.mayHoldEvents());
    EXPECT_EQ(drain(watched.d, watch), 1);

    // A round trip of the watched display takes the event off the socket on its way to the reply.
    change();
    ASSERT_TRUE(socketReadable(watched.d, 2000));
    XSync(watched.d, False);
    EXPECT_TRUE(watch.mayHoldEvents()) << "an event read during a round trip would wait for the next one";
    EXPECT_EQ(drain(watched.d, watch), 1);
    EXPECT_FALSE(watch.mayHoldEvents());

    // Events Xlib already queued, without a request of this display: the drain takes them.
    change();
    ASSERT_TRUE(socketReadable(watched.d, 2000));
    ASSERT_GT(XEventsQueued(watched.d, QueuedAfterReading), 0);
    EXPECT_TRUE(watch.mayHoldEvents());
    EXPECT_EQ(drain(watched.d, watch), 1);

    // A request still in Xlib's buffer: the drain before sleeping sends it.
    XNoOp(watched.d);
    EXPECT_TRUE(watch.mayHoldEvents());
    drain(watched.d, watch);
    EXPECT_FALSE(watch.mayHoldEvents());
}
