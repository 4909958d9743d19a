// The built app on a wlroots Wayland desktop (sway with XWayland), where XWayland's root window shows no Wayland
// window: `ledgefinch --capture`, as a person binds it in the desktop's keyboard settings, asks the desktop's
// screenshot portal (the test's own, on the session bus) for the picture, our zone picker shows it, and the dragged
// zone is kept from that picture; the portal's file is removed once read.
#include <gtest/gtest.h>

#include <QImage>
#include <csignal>
#include <thread>

#include "App/Shell/AppChild.h"
#include "support/FakeBusService.h"
#include "support/ScreenProbe.h"
#include "support/Sway.h"
#include "support/Xvfb.h"

using namespace lf;
using namespace lf::test;

namespace {

// No two nearby pixels alike, so a picture shifted by a few rows or columns shows; unlike anything on the screen.
QRgb patternAt(int x, int y) {
    return qRgb((x * 7) & 255, (y * 5) & 255, (x ^ (y * 3)) & 255);
}

// Whether `shown` is the pattern's part at `where` under one even veil: each channel the same fraction of the
// pattern's (to a step of rounding).
bool showsDimmed(const QImage& shown, ScreenRect where) {
    const QRgb first = patternAt(where.x, where.y);
    const double fraction = qGreen(first) ? double(qGreen(shown.pixel(0, 0))) / qGreen(first) : 0;
    if (fraction < 0.2 || fraction > 1.01) return false;
    for (int y = 0; y < where.height; ++y)
        for (int x = 0; x < where.width; ++x) {
            const QRgb want = patternAt(where.x + x, where.y + y), got = shown.pixel(x, y);
            for (int shift : {16, 8, 0})
                if (std::abs(int((got >> shift) & 255) - fraction * int((want >> shift) & 255)) > 3) return false;
        }
    return true;
}

}  // namespace

TEST(AppCaptureOnWayland, TheCommandLineCaptureTakesThePortalsPictureIntoTheZonePicker) {
    LF_RUN_ON_XVFB();
    if (!Sway::installed()) GTEST_SKIP() << "sway, Xwayland, xhost or weston-terminal is not installed";
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    Sway desktop(std::getenv("DISPLAY"));
    ASSERT_TRUE(desktop.running()) << desktop.logText();
    ASSERT_GT(desktop.client({"/usr/bin/weston-terminal", "--shell=/bin/sh"}, {"SHELL=/bin/sh"}), 0);

    TempDir pictures;
    const auto desktopPicture = pictures.path() / "desktop.png";
    QImage picture(1024, 768, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, patternAt(x, y));
    ASSERT_TRUE(picture.save(QString::fromStdString(desktopPicture.string())));
    FakePortal portal({"--serve", "Screenshot", "--picture", desktopPicture.string(), "--save-copies"});
    if (!portal.ready()) GTEST_SKIP() << "no dbus-daemon or python3-dbus: " << portal.output();

    AppHome home;
    home.display = desktop.xDisplay();
    home.qtPlatform.clear();
    home.extraEnvironment = {"WAYLAND_DISPLAY=" + desktop.socket().string(), "SWAYSOCK=" + desktop.ipc().string(),
                             "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=sway",
                             "DBUS_SESSION_BUS_ADDRESS=" + portal.address()};
    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the launch greeting ends

    home.arguments = {"--capture"};
    AppProcess second(home);
    EXPECT_EQ(second.waitExit(kExitLimit), 0) << second.output();
    ASSERT_TRUE(waitFor([&] { return home.logText().find("[Capture] selection started") != std::string::npos; }, 20))
        << home.logText();

    // The picker shows the portal's picture over the whole output, dimmed under its veil; a person drags out a zone.
    const ScreenRect probe{600, 500, 8, 8};
    ASSERT_TRUE(waitFor([&] { return showsDimmed(screen.grab(probe), probe); }, 20))
        << "the zone picker does not show the desktop's picture\n"
        << home.logText();
    screen.grab({0, 0, 1024, 768}).save(QString::fromStdString((artifactsDir() / "AppCaptureOnWayland-picker.png").string()));
    Display* d = screen.display();
    screen.pointer(200, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    screen.pointer(200, 300);
    XTestFakeButtonEvent(d, 1, 1, 0);
    XSync(d, 0);
    for (int i = 1; i <= 10; ++i) {
        screen.pointer(200 + 20 * i, 300 + 15 * i);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    XTestFakeButtonEvent(d, 1, 0, 0);
    XSync(d, 0);
    ASSERT_TRUE(waitFor([&] { return home.logText().find("[Capture] selection ended, image: yes") != std::string::npos; },
                        20))
        << home.logText();

    // The kept zone is that part of the desktop's picture, and the portal's copy for this request is gone.
    const auto folder = home.home() / ".cache/LedgeFinch/Captures";
    std::optional<std::filesystem::path> file;
    for (const auto& e : std::filesystem::directory_iterator(folder)) file = e.path();
    ASSERT_TRUE(file);
    const QImage kept(QString::fromStdString(file->string()));
    EXPECT_EQ(kept.width(), 200);
    EXPECT_EQ(kept.height(), 150);
    int differing = 0;
    for (int y = 0; y < std::min(kept.height(), 150); ++y)
        for (int x = 0; x < std::min(kept.width(), 200); ++x)
            differing += (kept.pixel(x, y) & 0xFFFFFF) != (patternAt(200 + x, 300 + y) & 0xFFFFFF);
    EXPECT_EQ(differing, 0) << "the kept picture is not the dragged part of the desktop's picture";
    EXPECT_FALSE(std::filesystem::exists(pictures.path() / "Screenshot-1.png"));
    EXPECT_TRUE(std::filesystem::exists(desktopPicture));

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
