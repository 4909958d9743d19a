// The built app on a desktop with a panel and a system tray: the tray menu's "Weekly recap" opens the island on last
// week's recap card, and its Share button opens the share panel with the week's picture.
#include <gtest/gtest.h>

#include <QImage>
#include <X11/Xatom.h>
#include <csignal>
#include <functional>
#include <set>
#include <thread>

#include "App/Shell/AppChild.h"
#include "Platform/Foundation/Files.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

using namespace lf;
using namespace lf::test;

namespace {

void tap(Display* d, unsigned long keysym) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), 1, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), 0, 0);
    XSync(d, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

}  // namespace

TEST(AppRecapOnX11, TheTrayMenusWeeklyRecapShowsLastWeekAndSharesItsPicture) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);  // icewm, whose task bar holds the system tray
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    Display* d = screen.display();

    AppHome home;
    home.display = std::getenv("DISPLAY");
    // One turn of an hour, a week ago: last week's recap.
    const double start = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
                         978'307'200 - 7 * 86'400;
    std::filesystem::create_directories(home.home() / ".local/share/LedgeFinch");
    ASSERT_FALSE(writeFileAtomically(
        home.home() / ".local/share/LedgeFinch/recap.json",
        R"({"turns":[{"pillId":"integration_claude","project":"ledger-web","start":)" + std::to_string(start) +
            R"(,"end":)" + std::to_string(start + 3600) +
            R"(,"filesChanged":3,"linesAdded":120,"linesRemoved":45,"commandsRun":2,"questions":1}],"decisions":[],"schemaVersion":1})"));
    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit))
        << app.output() << home.logText();

    // The app's icon in the tray of the task bar at the bottom of the screen.
    std::vector<ScreenRect> icons;
    const bool docked = waitFor(
        [&] {
            icons = windowsOf(d, app.pid(), [](int w, int h) { return w <= 48 && h <= 48 && w >= 8; });
            std::erase_if(icons, [](const ScreenRect& r) { return r.y < 700; });
            return !icons.empty();
        },
        20);
    if (!docked) GTEST_SKIP() << "no system tray took the app's icon";
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // the launch greeting ends
    screen.click(icons[0].centreX(), icons[0].centreY());
    // The menu: Demo mode, Open, Capture, Weekly recap, ...
    ASSERT_TRUE(waitFor([&] { return !windowsOf(d, app.pid(), [](int w, int h) { return w >= 100 && h >= 100 && h < 600 && w < 600; }).empty(); }, 10))
        << "the tray menu did not open";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 4; ++i) tap(d, XK_Down);
    tap(d, XK_Return);

    // The recap card with its Share button, the card's one primary capsule.
    std::optional<ScreenRect> share, seen;
    ASSERT_TRUE(waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            share = findCardPrimaryButton(screen.grab(kIslandPanelOn1280));
            const bool still = share && seen && share->x == seen->x && share->y == seen->y;
            seen = share;
            return still;
        },
        20))
        << "no recap card\n" << home.logText();
    screen.grab(kIslandPanelOn1280)
        .save(QString::fromStdString((artifactsDir() / "AppRecapOnX11-card.png").string()));
    const int x = kIslandPanelOn1280.x + share->centreX(), y = share->centreY();
    screen.pointer(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(waitFor([&] { return screen.windowUnderPointer() == kIslandPanelOn1280; }, 20));
    screen.click(x, y);
    // The share panel, 440 × 540, with the week's picture in it.
    std::vector<ScreenRect> panels;
    ASSERT_TRUE(waitFor(
        [&] {
            panels = windowsOf(d, app.pid(), [](int w, int h) { return w == 440 && h == 540; });
            return !panels.empty();
        },
        20))
        << "no share panel; windows of the app: " << [&] {
               std::string all;
               for (const auto& r : windowsOf(d, app.pid(), [](int w, int h) { return w >= 200 && h >= 200; }))
                   all += std::to_string(r.width) + "x" + std::to_string(r.height) + " ";
               return all;
           }() << "\n" << home.logText();
    // Its preview shows the rendered picture: many colours where the placeholder is one flat fill.
    std::set<QRgb> colours;
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage shot = screen.grab(panels[0]);
            colours.clear();
            for (int y = 100; y < 420 && y < shot.height(); y += 2)
                for (int x = 100; x < 340 && x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
            return colours.size() > 40;
        },
        20))
        << "the share panel shows no picture";
    screen.grab(panels[0]).save(QString::fromStdString((artifactsDir() / "AppRecapOnX11-share.png").string()));

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
