// Demo mode end to end: the built app on a private X server with a window manager whose tray holds the app's
// status item; "Demo mode" is chosen from the item's menu, the scripted session plays through the real island (the
// sample permission card answered by a click on Allow, then the sample question, then the chat), and choosing the
// entry again stops the demo and gives the island back.
#include <gtest/gtest.h>

#include "App/Shell/AppChild.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

using namespace lf;
using namespace lf::test;

namespace {

// A viewable window of the process no bigger than a tray icon, searched below `parent`; in root coordinates.
std::optional<ScreenRect> trayIconOf(Display* d, ::Window parent, pid_t pid, int depth = 0) {
    ::Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count)) return std::nullopt;
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
    std::optional<ScreenRect> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a{};
        if (pidAtom && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width <= 64 &&
            a.height <= 64 && a.width >= 8) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &data) == Success &&
                data) {
                const bool ours = items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
                XFree(data);
                if (ours) {
                    int x = 0, y = 0;
                    ::Window child = 0;
                    XTranslateCoordinates(d, children[i], DefaultRootWindow(d), 0, 0, &x, &y, &child);
                    found = ScreenRect{x, y, a.width, a.height};
                }
            }
        }
        if (!found && depth < 6) found = trayIconOf(d, children[i], pid, depth + 1);
    }
    if (children) XFree(children);
    return found;
}

// Opens the status item's menu and chooses its first entry, "Demo mode" (or "Stop demo" while it runs).
bool chooseDemoEntry(const ScreenProbe& screen, pid_t pid) {
    std::optional<ScreenRect> icon;
    if (!waitFor([&] { return (icon = trayIconOf(screen.display(), DefaultRootWindow(screen.display()), pid)).has_value(); }, 30))
        return false;
    screen.click(icon->centreX(), icon->centreY());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    screen.key(XK_Down);
    screen.key(XK_Return);
    return true;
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
    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return accepts(home.hookSocket()); }, kAppStartLimit)) << app.output();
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
