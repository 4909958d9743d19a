// Demo mode end to end: the built app on a private X server with a window manager whose tray holds the app's
// status item; "Demo mode" is chosen from the item's menu, the scripted session plays through the real island (the
// sample permission card answered by a click on Allow, then the sample question, then the chat), and choosing the
// entry again stops the demo and gives the island back.
#include <gtest/gtest.h>

#include "App/Shell/AppChild.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

#include <QDate>

#include <X11/Xatom.h>
#include <X11/keysym.h>

using namespace lf;
using namespace lf::test;

namespace {

// Opens the status item's menu and chooses its first entry, "Demo mode" (or "Stop demo" while it runs).
bool chooseDemoEntry(const ScreenProbe& screen, pid_t pid) {
    // A viewable window of the process no bigger than a tray icon.
    std::vector<ScreenRect> icons;
    auto trayIconSize = [](int w, int h) { return w >= 8 && w <= 64 && h <= 64; };
    if (!waitFor([&] { return !(icons = windowsOf(screen.display(), pid, trayIconSize)).empty(); }, 30)) return false;
    screen.click(icons.front().centreX(), icons.front().centreY());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    screen.key(XK_Down);
    screen.key(XK_Return);
    return true;
}

// On a Monday from 8 o'clock the session the demo starts brings up the week's recap of the demo's figures over its
// sample card; a user who has seen this week's recap already sees the script alone, which is what is driven here.
void markThisWeeksRecapShown(const AppHome& home) {
    int year = 0;
    const int week = QDate::currentDate().weekNumber(&year);
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    ASSERT_FALSE(writeFileAtomically(home.home() / ".config/LedgeFinch/defaults.json",
                                     "{\"recapLastShownWeek\": " + std::to_string(year * 100 + week) + "}"));
}

void saveIsland(const ScreenProbe& screen, const std::string& name) {
    screen.grab(kIslandPanelOn1280).save(QString::fromStdString((artifactsDir() / name).string()));
}

}  // namespace

TEST(AppDemoOnX11, TheTraysDemoEntryPlaysTheScriptAndStoppingGivesTheIslandBack) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    AppHome home;
    home.display = std::getenv("DISPLAY");
    markThisWeeksRecapShown(home);
    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
    auto logHas = [&](const std::string& line) { return home.logText().find(line) != std::string::npos; };

    ASSERT_TRUE(chooseDemoEntry(screen, app.pid())) << "no status item in the tray\n" << home.logText();
    ASSERT_TRUE(waitFor([&] { return logHas("[Demo] started"); }, 20)) << home.logText();

    // First moment: the sample permission card, answered by a click on Allow.
    std::optional<ScreenRect> allow;
    ASSERT_TRUE(waitFor([&] { return (allow = findAllowButton(screen.grab(kIslandPanelOn1280))).has_value(); }, 30))
        << "no sample permission card\n"
        << home.logText();
    saveIsland(screen, "AppDemoOnX11-1-approval.png");
    const int x = kIslandPanelOn1280.x + allow->centreX(), y = kIslandPanelOn1280.y + allow->centreY();
    screen.pointer(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    waitFor([&] { return screen.windowUnderPointer() == kIslandPanelOn1280; }, 20);
    screen.click(x, y);
    EXPECT_TRUE(waitFor([&] { return logHas("[Demo] sample request answered: allow"); }, 20)) << home.logText();

    // Second moment: the sample question.
    ASSERT_TRUE(waitFor([&] { return showsQuestionWash(screen.grab(kIslandPanelOn1280)); }, 30))
        << "no sample question\n"
        << home.logText();
    saveIsland(screen, "AppDemoOnX11-2-question.png");

    // Third moment: the question left unanswered goes, and the finish line and the chat follow; a person watching
    // keeps the pointer on the island, which would otherwise fold.
    screen.pointer(kIslandPanelOn1280.x + 600, 40);
    ASSERT_TRUE(waitFor([&] { return !showsQuestionWash(screen.grab(kIslandPanelOn1280)); }, 30));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    saveIsland(screen, "AppDemoOnX11-3-chat.png");

    ASSERT_TRUE(chooseDemoEntry(screen, app.pid()));
    ASSERT_TRUE(waitFor([&] { return logHas("[Demo] stopped"); }, 20)) << home.logText();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const QImage after = screen.grab(kIslandPanelOn1280);
    after.save(QString::fromStdString((artifactsDir() / "AppDemoOnX11-4-stopped.png").string()));
    EXPECT_FALSE(findAllowButton(after));
    EXPECT_FALSE(showsQuestionWash(after));

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
