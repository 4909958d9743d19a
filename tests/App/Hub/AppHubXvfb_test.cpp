// The hub in the built app on a real X server: a second launch of the app hands its request to the running one,
// which opens the hub window; a click on each sidebar entry shows that page. Screenshots of every page are saved
// with the test artefacts.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "App/Hub/HubPages.h"
#include "App/Shell/AppChild.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

#include <X11/Xatom.h>

namespace {

using namespace lf;
using namespace lf::test;

double changed(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 1;
    long differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 48)
                ++differ;
        }
    return double(differ) / (a.width() * a.height());
}

}  // namespace

TEST(HubInTheApp, ASecondLaunchOpensTheHubAndEverySidebarEntryShowsItsPage) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    Display* d = screen.display();

    AppHome home;
    home.display = std::getenv("DISPLAY");
    // Started as by the user, the hub still waits for the second launch: opening at launch is switched off.
    home.arguments.clear();
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    ASSERT_FALSE(writeFileAtomically(home.home() / ".config/LedgeFinch/defaults.json", R"({"vimbelOpenAtLaunch":false})"));

    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(waitFor([&] { return accepts(home.instanceSocket()); }, kAppStartLimit)) << app.output() << home.logText();
    EXPECT_FALSE(findAppWindow(d, app.pid(), 1100, 720)) << "the hub opened without being asked";

    AppProcess second(home);
    EXPECT_EQ(second.waitExit(kAppStartLimit), 0) << second.output();
    std::optional<ScreenRect> hub;
    ASSERT_TRUE(waitFor([&] { return (hub = findAppWindow(d, app.pid(), 1100, 720)).has_value(); }, kAppStartLimit))
        << "the hub never showed\n"
        << home.logText();

    // Where the sidebar's entries lie, from the sidebar's own layout.
    HubRouter router;
    ManualMainLoop loop;
    HubNeighbours::shared().engineDeps.loop = &loop;
    const auto frames = ui::inspect(HubSidebar{&router, nullptr}, {228, 720});
    const auto artefacts = artifactsDir();
    std::filesystem::create_directories(artefacts);
    auto settle = [&] {
        QImage last = screen.grab(*hub);
        waitFor(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                QImage now = screen.grab(*hub);
                // The header's mascots and dots keep moving: settled is when only they change.
                const bool still = changed(last, now) < 0.02;
                last = now;
                return still;
            },
            10);
        return last;
    };
    QImage shown = settle();
    shown.save(QString::fromStdString((artefacts / "hub-xvfb-dictation.png").string()));
    for (HubPage page : allCases<HubPage>()) {
        if (page == HubPage::dictation) continue;
        const auto entry = ui::frameOfTag(frames, "hub.sidebar." + std::string(rawValue(page)));
        ASSERT_TRUE(entry) << rawValue(page);
        const QImage before = screen.grab(*hub);
        screen.click(hub->x + int(entry->midX()), hub->y + int(entry->midY()));
        // The page area shows another page: its title and content differ well beyond the header's motion.
        const bool switched = waitFor([&] { return changed(before, screen.grab(*hub)) > 0.05; }, 20);
        EXPECT_TRUE(switched) << "no page change after clicking " << rawValue(page);
        shown = settle();
        shown.save(QString::fromStdString((artefacts / ("hub-xvfb-" + std::string(rawValue(page)) + ".png")).string()));
    }

    // A third launch while the hub is open keeps one window.
    AppProcess third(home);
    EXPECT_EQ(third.waitExit(kAppStartLimit), 0) << third.output();
    EXPECT_TRUE(findAppWindow(d, app.pid(), 1100, 720));
    EXPECT_EQ(home.logText().find("hub window not available"), std::string::npos);
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}

// A hub the user minimised comes back to the front when it is asked for again (a second launch, as the tray's
// "Open hub" asks).
TEST(HubInTheApp, AMinimisedHubComesBackOnTheNextRequest) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    Display* d = screen.display();
    AppHome home;
    home.display = std::getenv("DISPLAY");
    home.arguments.clear();  // started by the user: the hub opens
    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    auto hub = [&] { return processWindows(d, app.pid(), [](int w, int h) { return w == 1100 && h == 720; }); };
    std::vector<ProcessWindow> shown;
    ASSERT_TRUE(waitFor([&] { return !(shown = hub()).empty(); }, kAppStartLimit)) << home.logText();

    XIconifyWindow(d, shown.front().id, DefaultScreen(d));
    XSync(d, 0);
    ASSERT_TRUE(waitFor([&] { return hub().empty(); }, 20)) << "the window manager did not minimise the hub";

    AppProcess second(home);
    EXPECT_EQ(second.waitExit(kAppStartLimit), 0) << second.output();
    EXPECT_TRUE(waitFor([&] { return !hub().empty(); }, 20)) << "the hub stayed minimised\n" << home.logText();
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
