// The desktop mascot on a real X server: its panel appears where the drag ghost landed, takes clicks on the body
// (a click slaps the mascot) and lets clicks beside the body through to the window below.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

#include "Platform/Host/Panel.h"
#include "support/DesktopMascotOnDisplay.h"
#include "support/WindowManager.h"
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

// Synced: the server has acted on the event, so what it sends this process is queued before the call returns.
void moveTo(int x, int y) {
    XTestFakeMotionEvent(display(), -1, x, y, 0);
    XSync(display(), 0);
}

void click() {
    XTestFakeButtonEvent(display(), 1, 1, 0);
    XTestFakeButtonEvent(display(), 1, 0, 0);
    XSync(display(), 0);
}

// Where the dragged panel came to rest: the same frame over a few loop passes in a row, however slowly a loaded
// machine works through the motion.
ui::Rect restingFrame(DesktopMascotPanel& panel) {
    ui::Rect last = panel.frame();
    int still = 0;
    spinUntil([&] {
        spinFor(50);
        const ui::Rect now = panel.frame();
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 4;
    });
    return last;
}

QColor screenPixel(int x, int y) {
    return QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage().pixelColor(0, 0);
}

struct BelowWidget : QWidget {
    int presses = 0;
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// The desktop mascot's panel, made by the controller or taken over from the drag's ghost (a panel that ignored the
// mouse as a whole), shows the mascot, lets clicks beside its body through and takes the ones on it.
void panelAppearsAndPassesClicksBesideTheBody(bool fromGhost) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    BelowWidget below;
    below.setGeometry(0, 0, 600, 500);
    below.setAutoFillBackground(true);
    QPalette pal = below.palette();
    pal.setColor(QPalette::Window, Qt::black);
    below.setPalette(pal);
    below.show();
    ASSERT_TRUE(spinUntil([&] { return below.isVisible(); }));
    spinFor(150);

    test::DesktopMascotOnDisplay mascot;
    DesktopDudadController& c = *mascot.controller;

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
    ASSERT_TRUE(spinUntil([&] { return mascot.played("slap") == 1; }))
        << "the click on the body did not reach the mascot";
    EXPECT_EQ(below.presses, 1);
}

}  // namespace

TEST(DesktopDudadOnX11, PanelAppearsAndPassesClicksBesideTheBody) {
    LF_RUN_ON_XVFB();
    panelAppearsAndPassesClicksBesideTheBody(false);
}

TEST(DesktopDudadOnX11, TheDragsGhostTakenOverTakesClicksOnTheBody) {
    LF_RUN_ON_XVFB();
    panelAppearsAndPassesClicksBesideTheBody(true);
}

// The mascot dragged past the screen's right edge, so the pointer leaves it over another application's window, and
// released there: the drop happens once and is no click. Released after the panel lost the pointer grab (as when the
// desktop breaks it), only the global monitor sees the release, and it finishes the drag.
TEST(DesktopDudadOnX11, AReleaseOverAnotherWindowFinishesTheDrag) {
    LF_RUN_ON_XVFB();
    test::ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    test::WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    // Another application's window along the right edge of the screen.
    test::TerminalWindow other(screen, {880, 200, 396, 400});

    ASSERT_TRUE(host::EventMonitors::shared().globalAvailable());
    test::DesktopMascotOnDisplay mascot;
    DesktopDudadController& c = *mascot.controller;
    const Defaults& defaults = mascot.defaults;
    c.install(nullptr, {300, 600});
    ASSERT_TRUE(spinUntil([&] { return c.phase() == DesktopPhase::onDesktop; }));

    // Top-left screen points of the mascot's body centre (it sits a little low in its panel).
    auto body = [&] {
        const ui::Rect f = host::fromBottomLeft(c.panel()->frame(), host::firstScreenHeight());
        return QPoint(int(f.x + 60), int(f.y + 65));
    };
    for (bool grabBroken : {false, true}) {
        SCOPED_TRACE(grabBroken ? "grab broken" : "grab kept");
        const QPoint from = body();
        moveTo(from.x(), from.y());
        ASSERT_TRUE(spinUntil([&] { return c.viewState() && c.viewState()->isHovered.get(); }));
        XTestFakeButtonEvent(display(), 1, 1, 0);
        XFlush(display());
        spinFor(100);
        // To the right edge in steps, as a hand moves.
        const int toY = grabBroken ? 550 : 400;
        for (int i = 1; i <= 10; ++i) {
            moveTo(from.x() + (1270 - from.x()) * i / 10, from.y() + (toY - from.y()) * i / 10);
            spinFor(30);
        }
        ASSERT_TRUE(spinUntil([&] { return c.isDragging(); }));
        const ui::Rect dropped = restingFrame(*c.panel());
        EXPECT_FALSE(host::fromBottomLeft(dropped, host::firstScreenHeight()).contains({1270, double(toY)}))
            << "the pointer must be beside the mascot, over the other window";
        if (grabBroken) {
            XUngrabPointer(display(), CurrentTime);
            XFlush(display());
            spinFor(100);
        }
        XTestFakeButtonEvent(display(), 1, 0, 0);
        XFlush(display());
        ASSERT_TRUE(spinUntil([&] { return !c.isDragging(); })) << "the drag never ended";
        EXPECT_EQ(defaults.doubleValue("desktopDudadX"), dropped.x);
        EXPECT_EQ(defaults.doubleValue("desktopDudadY"), dropped.y);
        spinFor(500);  // past the double-click interval: a click would have slapped by now
        EXPECT_EQ(mascot.played("slap"), 0);
        EXPECT_EQ(c.phase(), DesktopPhase::onDesktop);
        EXPECT_EQ(c.panel()->frame(), dropped);
    }
}
