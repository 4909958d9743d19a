// The desktop mascot on a real X server: its panel appears where the drag ghost landed, takes clicks on the body
// (a click slaps the mascot) and lets clicks beside the body through to the window below.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

#include "App/Mascot/DesktopDudad.h"
#include "App/Mascot/DesktopPanelHost.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/QtMainLoop.h"
#include "Platform/Host/Panel.h"
#include "support/TempHome.h"
#include "support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Bool
#undef Status

using namespace lf;
using lf::test::spinFor;
using lf::test::spinUntil;

namespace {

Display* display() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
}

void moveTo(int x, int y) {
    XTestFakeMotionEvent(display(), -1, x, y, 0);
    XFlush(display());
}

void click() {
    XTestFakeButtonEvent(display(), 1, 1, 0);
    XTestFakeButtonEvent(display(), 1, 0, 0);
    XFlush(display());
}

QColor screenPixel(int x, int y) {
    return QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage().pixelColor(0, 0);
}

struct BelowWidget : QWidget {
    int presses = 0;
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

}  // namespace

// The desktop mascot's panel, made by the controller or taken over from the drag's ghost (a panel that ignored the
// mouse as a whole), shows the mascot, lets clicks beside its body through and takes the ones on it.
void panelAppearsAndPassesClicksBesideTheBody(bool fromGhost) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QtMainLoop loop;
    test::TempDir dir;
    Defaults defaults(dir.path() / "defaults.json");
    AppStateEnvironment se;
    se.defaults = &defaults;
    se.clock = &loop.clock();
    se.loop = &loop;
    AppState state(std::move(se));

    BelowWidget below;
    below.setGeometry(0, 0, 600, 500);
    below.setAutoFillBackground(true);
    QPalette pal = below.palette();
    pal.setColor(QPalette::Window, Qt::black);
    below.setPalette(pal);
    below.show();
    ASSERT_TRUE(spinUntil([&] { return below.isVisible(); }));
    spinFor(150);

    MascotEnvironment env;
    env.loop = &loop;
    env.engineDeps.loop = &loop;
    std::vector<std::string> sounds;
    env.engineDeps.playSound = [&](const std::string& s) { sounds.push_back(s); };
    HostMouseMonitors mouse;
    DesktopDudadEnvironment e;
    e.state = &state;
    e.defaults = &defaults;
    e.mascot = &env;
    e.makePanel = [](ui::Rect r) { return std::make_unique<HostDesktopPanel>(r); };
    e.mouse = &mouse;
    e.doubleClickInterval = 0.3;
    DesktopDudadController c(std::move(e));

    // Dropped with the pointer at (300, 200) top-left, i.e. (300, 800 - 200) in bottom-left points.
    std::unique_ptr<DesktopMascotPanel> ghost;
    if (fromGhost) {
        auto window = std::make_unique<host::Panel>();
        window->setFrame(host::fromBottomLeft({240, 540, 120, 120}, host::firstScreenHeight()));
        window->setIgnoresMouseEvents(true);
        window->show();
        ghost = std::make_unique<HostDesktopPanel>(std::move(window));
    }
    c.install(std::move(ghost), {300, 600});
    ASSERT_TRUE(spinUntil([&] { return c.phase() == DesktopPhase::onDesktop; }));
    auto* panel = static_cast<HostDesktopPanel*>(c.panel());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(spinUntil([&] { return panel->panel().paintCount() > 2; }));
    EXPECT_EQ(panel->frame(), (ui::Rect{240, 540, 120, 120}));
    // The mascot's light body over the black window at the panel's centre (the body sits a little low).
    ASSERT_TRUE(spinUntil([&] { return screenPixel(300, 205).red() > 180; })) << "no mascot on screen";

    // Beside the body but inside the panel: the click reaches the window below.
    moveTo(250, 155);
    spinFor(150);
    click();
    ASSERT_TRUE(spinUntil([&] { return below.presses == 1; })) << "the click beside the body did not pass through";

    // On the body: the panel takes the click, which slaps the mascot after the double-click interval.
    moveTo(300, 205);
    ASSERT_TRUE(spinUntil([&] { return c.viewState() && c.viewState()->isHovered.get(); }));
    click();
    ASSERT_TRUE(spinUntil([&] { return std::count(sounds.begin(), sounds.end(), "slap") == 1; }))
        << "the click on the body did not reach the mascot";
    EXPECT_EQ(below.presses, 1);
}

TEST(DesktopDudadOnX11, PanelAppearsAndPassesClicksBesideTheBody) {
    LF_RUN_ON_XVFB();
    panelAppearsAndPassesClicksBesideTheBody(false);
}

TEST(DesktopDudadOnX11, TheDragsGhostTakenOverTakesClicksOnTheBody) {
    LF_RUN_ON_XVFB();
    panelAppearsAndPassesClicksBesideTheBody(true);
}
