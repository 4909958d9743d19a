// The desktop's screens as the island reads them, on a private Xvfb: the list handed out again while the screens
// read the same follows a change of a screen's work area (a panel docked at its top edge) at once, and a shared list
// taken before the change still reads as it did.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "Platform/Host/ScreenProvider.h"
#include "support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Bool
#undef Status

using namespace lf;
using lf::test::spinUntil;

namespace {

// The work area the window manager would publish, set from a connection of its own.
void publishWorkArea(long x, long y, long w, long h) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    long area[4] = {x, y, w, h};
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(area), 4);
    XSync(d, False);
    XCloseDisplay(d);
}

}  // namespace

TEST(QtScreenProvider, TheListFollowsAChangeOfAScreensWorkArea) {
    LF_RUN_ON_XVFB();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ScreenProvider& provider = ScreenProvider::system();
    const std::vector<ScreenInfo> before = provider.screens();
    ASSERT_EQ(before.size(), 1u);
    const ui::Rect whole = before.front().frame;
    EXPECT_EQ(whole, (ui::Rect{0, 0, 1280, 800}));
    EXPECT_EQ(provider.screens(), before);  // read again, the same
    std::shared_ptr<const std::vector<ScreenInfo>> held = provider.sharedScreens();
    EXPECT_EQ(*held, before);
    EXPECT_EQ(provider.sharedScreens(), held);  // while the screens read the same, the same list

    // (Bottom-left origin: a band 30 points high at the top leaves the bottom edge where it was.)
    struct Band {
        int top, left;
    };
    for (const Band band : {Band{30, 0}, Band{0, 64}, Band{30, 0}}) {
        const int top = band.top, left = band.left;
        publishWorkArea(left, top, 1280 - left, 800 - top);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area(left, top, 1280 - left, 800 - top);
        ASSERT_TRUE(spinUntil([&] { return screen->availableGeometry() == area; }))
            << "the desktop never told of the work area " << left << "," << top;
        const ui::Rect heldArea = held->front().visibleFrame;
        const std::vector<ScreenInfo> now = provider.screens();
        const std::shared_ptr<const std::vector<ScreenInfo>> shared = provider.sharedScreens();
        EXPECT_EQ(*shared, now);
        EXPECT_EQ(held->front().visibleFrame, heldArea) << "a list handed out changed in place";
        EXPECT_NE(shared->front().visibleFrame, heldArea) << left << "," << top;
        held = shared;
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now.front().frame, whole);
        EXPECT_EQ(now.front().visibleFrame, (ui::Rect{double(left), 0, 1280.0 - double(left), 800.0 - double(top)}))
            << left << "," << top;
        EXPECT_EQ(now.front().id, before.front().id);
        EXPECT_EQ(now.front().displayUUID, before.front().displayUUID);
    }
}
