// The hub in the built app on a real X server: a second launch of the app hands its request to the running one,
// which opens the hub window; a click on each sidebar entry shows that page. Screenshots of every page are saved
// with the test artefacts.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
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
#include "support/XRequestsFrom.h"
#include "support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/extensions/shmproto.h>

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

// Counts the pictures a client sends to one of its windows, as the X server receives them: the core PutImage,
// MIT-SHM's ShmPutImage and a CopyArea onto it, which are how Qt presents a frame. Counts frames the app draws, seen
// or not, whatever the server then shows.
class FramesSentTo {
  public:
    FramesSentTo(const char* display, ::Window window)
        : requests_(display, window, {{{}, X_CopyArea}, {{}, X_PutImage}, {"MIT-SHM", X_ShmPutImage}},
                    [this, window](const uint8_t* req, size_t length) { return onto(window, req, length); }) {}
    bool recording() const { return requests_.recording(); }
    uint64_t count() { return requests_.count(); }
    // Waits until no picture has come for `quiet` seconds (within `limit`): the app has taken in what it was told.
    bool waitQuiet(double quiet, double limit) {
        uint64_t last = count();
        auto since = std::chrono::steady_clock::now();
        return waitFor(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const uint64_t now = count();
                if (now != last) last = now, since = std::chrono::steady_clock::now();
                return std::chrono::steady_clock::now() - since >= std::chrono::duration<double>(quiet);
            },
            limit);
    }

  private:
    bool onto(::Window window, const uint8_t* req, size_t length) {
        if (length < 12) return false;
        if (shmMajor_ < 0) shmMajor_ = requests_.extensionMajor("MIT-SHM");
        const auto word = [req](int at) {
            uint32_t v = 0;
            std::memcpy(&v, req + at, 4);
            return v;
        };
        // PutImage and ShmPutImage name their drawable at byte 4, CopyArea its destination at byte 8.
        const bool put = req[0] == X_PutImage || (shmMajor_ && req[0] == shmMajor_ && req[1] == X_ShmPutImage);
        return (put && word(4) == window) || (req[0] == X_CopyArea && word(8) == window);
    }
    int shmMajor_ = -1;
    XRequestsFrom requests_;
};

// The app's hub windows on the display: one while it shows, none while it is minimised.
std::vector<ProcessWindow> hubWindows(Display* d, const AppProcess& app) {
    return processWindows(d, app.pid(), [](int w, int h) { return w == 1100 && h == 720; });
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
    auto hub = [&] { return hubWindows(d, app); };
    std::vector<ProcessWindow> shown;
    ASSERT_TRUE(waitFor([&] { return !(shown = hub()).empty(); }, kAppStartLimit)) << home.logText();

    // The launch's own activation of the hub can reach the window manager just after a minimise asked this soon
    // and restore the window (seen as an unmap and a map at once): asked again, as a person would, it stays down.
    bool minimised = false;
    for (int attempt = 0; attempt < 3 && !minimised; ++attempt) {
        XIconifyWindow(d, shown.front().id, DefaultScreen(d));
        XSync(d, 0);
        minimised = waitFor([&] { return hub().empty(); }, 5);
    }
    ASSERT_TRUE(minimised) << "the window manager did not minimise the hub";

    AppProcess second(home);
    EXPECT_EQ(second.waitExit(kAppStartLimit), 0) << second.output();
    EXPECT_TRUE(waitFor([&] { return !hub().empty(); }, 20)) << "the hub stayed minimised\n" << home.logText();
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}

// The open hub animates its header; wholly covered by another window or minimised it sends no frame at all, and
// it goes on when it can be seen again. Frames are counted as the X server receives them from the app.
TEST(HubInTheApp, ACoveredOrMinimisedHubDrawsNothing) {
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
    auto hub = [&] { return hubWindows(d, app); };
    std::vector<ProcessWindow> shown;
    ASSERT_TRUE(waitFor([&] { return !(shown = hub()).empty(); }, kAppStartLimit)) << home.logText();
    const ProcessWindow window = shown.front();
    FramesSentTo frames(home.display.c_str(), window.id);
    ASSERT_TRUE(frames.recording()) << "the X server records no requests (RECORD extension)";
    auto framesGoOn = [&] {
        const uint64_t from = frames.count();
        return waitFor([&] { return frames.count() >= from + 10; }, 30);
    };
    ASSERT_TRUE(framesGoOn()) << "the open hub does not animate";

    // Another window over the whole of it.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x3B9EFF;
    const ::Window cover = XCreateWindow(d, DefaultRootWindow(d), window.at.x - 20, window.at.y - 40,
                                         unsigned(window.at.width + 40), unsigned(window.at.height + 60), 0,
                                         CopyFromParent, InputOutput, CopyFromParent,
                                         CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(d, cover);
    XSync(d, False);
    ASSERT_TRUE(frames.waitQuiet(1.0, 30)) << "the covered hub kept drawing";
    uint64_t before = frames.count();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(frames.count(), before) << "the covered hub drew";
    XUnmapWindow(d, cover);
    XSync(d, False);
    EXPECT_TRUE(framesGoOn()) << "uncovered, the hub did not go on";

    XIconifyWindow(d, window.id, DefaultScreen(d));
    XSync(d, False);
    ASSERT_TRUE(waitFor([&] { return hub().empty(); }, 20)) << "the window manager did not minimise the hub";
    ASSERT_TRUE(frames.waitQuiet(1.0, 30)) << "the minimised hub kept drawing";
    before = frames.count();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(frames.count(), before) << "the minimised hub drew";

    XDestroyWindow(d, cover);
    XSync(d, False);
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
