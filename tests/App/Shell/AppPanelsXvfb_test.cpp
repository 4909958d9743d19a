// Every panel the app shows stays out of the task bar and the pager under a window manager: the island, the mascot
// drag's ghost and outline, and the desktop mascot's panel, both the one it flies out in and the ghost it takes
// over. Read from _NET_WM_STATE once the window manager has taken each window in.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <set>
#include <sstream>

#include "App/Island/IslandDesktop.h"
#include "Platform/Host/WindowList.h"
#include "support/DesktopMascotOnDisplay.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

#include <X11/Xatom.h>

using namespace lf;
using namespace lf::test;

namespace {

std::vector<std::string> atomNames(Display* d, ::Window w, const char* property) {
    std::vector<std::string> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, 0), 0, 64, 0, XA_ATOM, &type, &format, &count, &after,
                           &data) == 0 &&
        data) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(d, atoms[i]);
            out.emplace_back(name ? name : "?");
            if (name) XFree(name);
        }
    }
    if (data) XFree(data);
    return out;
}

// The window manager has taken the window in: it is mapped and carries WM_STATE (the manager's own mark).
bool managed(Display* d, ::Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom wmState = XInternAtom(d, "WM_STATE", 0);
    const bool found =
        XGetWindowProperty(d, w, wmState, 0, 2, 0, wmState, &type, &format, &count, &after, &data) == 0 && count > 0;
    if (data) XFree(data);
    return found;
}

// Waits until the manager holds the window and then until its state says "not in the task bar, not in the pager",
// and that it does not ask for attention (a window manager lists such a window in the task bar all the same); the
// failure message lists the state it had.
::testing::AssertionResult skipsTaskbarAndPager(const ScreenProbe& screen, uint64_t id) {
    Display* d = screen.display();
    const auto w = static_cast<::Window>(id);
    if (!id) return ::testing::AssertionFailure() << "no native window";
    if (!spinUntil([&] { return managed(d, w); }))
        return ::testing::AssertionFailure() << "the window manager never took the window in";
    std::vector<std::string> state;
    const bool skips = spinUntil([&] {
        state = atomNames(d, w, "_NET_WM_STATE");
        auto has = [&](const char* s) { return std::find(state.begin(), state.end(), s) != state.end(); };
        return has("_NET_WM_STATE_SKIP_TASKBAR") && has("_NET_WM_STATE_SKIP_PAGER") &&
               !has("_NET_WM_STATE_DEMANDS_ATTENTION");
    });
    if (skips) return ::testing::AssertionSuccess();
    std::ostringstream shown;
    for (const auto& s : state) shown << s << ' ';
    return ::testing::AssertionFailure() << "_NET_WM_STATE: " << shown.str();
}

ui::View plain() {
    return ui::View(ui::Circle().fill(ui::Color::white()));
}

}  // namespace

TEST(AppPanelsOnX11, EveryPanelSkipsTheTaskBarAndThePager) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    TerminalWindow terminal(screen);

    IslandDesktopPanel island(plain);
    island.dress();
    island.setFrame({280, 240, 720, 560});
    island.show();
    EXPECT_TRUE(skipsTaskbarAndPager(screen, island.window().nativeId())) << "island";
    // A click into it (or a hot key) gives it the keyboard; it stays out of the task bar all the same.
    island.makeKey();
    ASSERT_TRUE(spinUntil([&] { return island.isKeyWindow(); }));
    EXPECT_TRUE(skipsTaskbarAndPager(screen, island.window().nativeId())) << "island with the keyboard";
    // Closing gives the keyboard back from both the mode change and the close path, before the focus-out arrives:
    // the second must not take it from the terminal again. The user reads the island a moment first, so the window
    // manager has settled and its request to activate the terminal, already active to it, changes nothing.
    spinFor(1000);
    island.resignKey();
    island.resignKey();
    EXPECT_TRUE(spinUntil([&] { return terminal.hasKeyboard(); })) << "the terminal has the keyboard back";
    spinFor(300);
    EXPECT_TRUE(terminal.hasKeyboard()) << "and keeps it";

    DesktopMascotOnDisplay desktopMascot;
    DesktopDudadController& mascot = *desktopMascot.controller;

    host::UnavailableWindowList windows;
    IslandDesktopDrag drag(
        windows, [](const host::WindowInfo&) { return RunningApplication{}; }, [](double) { return plain(); },
        [&](std::unique_ptr<host::Panel> ghost, ui::Point at) {
            mascot.install(std::make_unique<HostDesktopPanel>(std::move(ghost)), at);
        });

    // The mascot dragged out of the island: its ghost and the outline of the window under it.
    drag.showGhost({300, 500, 80, 80});
    drag.showHighlight({600, 300, 300, 200});
    ASSERT_TRUE(drag.ghost() && drag.highlight());
    EXPECT_TRUE(skipsTaskbarAndPager(screen, drag.ghost()->nativeId())) << "drag ghost";
    EXPECT_TRUE(skipsTaskbarAndPager(screen, drag.highlight()->nativeId())) << "drag outline";
    drag.closeHighlight();

    // Dropped on the desktop: the ghost becomes the desktop mascot's panel.
    const uint64_t ghostId = drag.ghost()->nativeId();
    drag.installGhostOnDesktop({340, 540});
    ASSERT_TRUE(spinUntil([&] { return mascot.phase() == DesktopPhase::onDesktop; }));
    ASSERT_NE(mascot.panel(), nullptr);
    EXPECT_EQ(mascot.panel()->windowId(), ghostId);
    EXPECT_TRUE(skipsTaskbarAndPager(screen, mascot.panel()->windowId())) << "ghost taken over";

    // Home, then out again from the notch in a panel of its own.
    mascot.flyHome();
    ASSERT_TRUE(spinUntil([&] { return mascot.panel() == nullptr; }));
    desktopMascot.defaults.setBool("dudadOnDesktop", true);
    mascot.launchFlyIfNeeded();
    ASSERT_EQ(mascot.phase(), DesktopPhase::flyingOut);
    ASSERT_TRUE(spinUntil([&] { return mascot.phase() == DesktopPhase::onDesktop; }));
    ASSERT_NE(mascot.panel(), nullptr);
    EXPECT_TRUE(skipsTaskbarAndPager(screen, mascot.panel()->windowId())) << "flown-out panel";

    // The island hidden and shown again keeps its state (the manager drops it while a window is withdrawn).
    island.window().hide();
    spinFor(200);
    island.show();
    EXPECT_TRUE(skipsTaskbarAndPager(screen, island.window().nativeId())) << "island shown again";
    // The whole screen with the manager's task bar, for a person to look at.
    screen.grab({0, 0, DisplayWidth(screen.display(), 0), DisplayHeight(screen.display(), 0)})
        .save(QString::fromStdString((artifactsDir() / "AppPanelsOnX11-taskbar.png").string()));
}
