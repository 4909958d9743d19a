// The floating pill on a real X server: its panel sits at the bottom centre of the screen, lets clicks beside the
// capsule through to the window below, opens its tool row when the pointer comes over it and takes the click on
// its dictate button.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

#include "App/Dictation/FlowAudioBands.h"
#include "App/Dictation/FlowPill.h"
#include "App/Dictation/FlowPillHost.h"
#include "Platform/Foundation/QtMainLoop.h"
#include "Platform/Host/EventMonitors.h"
#include "Platform/Host/ScreenProvider.h"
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
    XSync(display(), 0);
}

// A pointer that rests on a spot still sends a few motion events, as a hand does: the pill sees the pointer from
// them, whichever of the process's monitors gets them first.
bool hoverAt(int x, int y, const std::function<bool()>& seen) {
    int k = 0;
    return spinUntil([&] {
        moveTo(x + (k++ % 3) - 1, y);
        spinFor(40);
        return seen();
    });
}

void click() {
    XTestFakeButtonEvent(display(), 1, 1, 0);
    XTestFakeButtonEvent(display(), 1, 0, 0);
    XSync(display(), 0);
}

QColor screenPixel(int x, int y) {
    return QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage().pixelColor(0, 0);
}

struct BelowWidget : QWidget {
    int presses = 0;
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

}  // namespace

TEST(FlowPillXvfb, ThePillSitsAtTheBottomPassesClicksThroughAndOpensItsToolRow) {
    LF_RUN_ON_XVFB();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QtMainLoop loop;

    // A light grey window under everything, so that the dark capsule shows and stray clicks are counted.
    BelowWidget below;
    below.setGeometry(0, 0, 1280, 800);
    below.setAutoFillBackground(true);
    QPalette pal = below.palette();
    pal.setColor(QPalette::Window, QColor(200, 200, 200));
    below.setPalette(pal);
    below.show();
    ASSERT_TRUE(spinUntil([&] { return below.isVisible(); }));
    spinFor(150);

    auto desktop = flowPillDesktop(ScreenProvider::system(), host::EventMonitors::shared());
    FlowPillController pill(std::make_shared<FlowAudioBands>(), desktop);
    int dictated = 0;
    pill.model().dictate = [&] { ++dictated; };
    pill.model().keyLabel = "Right Alt";
    pill.setDictationOn(true);
    ASSERT_NE(pill.panel(), nullptr);
    ASSERT_TRUE(pill.panel()->isVisible());
    const ui::Rect frame = pill.panel()->frame();
    EXPECT_DOUBLE_EQ(frame.x + frame.width / 2, 640);
    EXPECT_LT(frame.y, 40);  // on the bottom edge of the visible frame (no desktop panels here)

    // The resting capsule: a dark bar 44 × 8 points, 2 points above the panel's bottom (screen y grows downwards).
    const int bottom = 800 - int(frame.y);
    const int barY = bottom - 2 - 4;
    ASSERT_TRUE(spinUntil([&] { return screenPixel(640, barY).red() < 170; })) << "no resting pill on screen";
    EXPECT_GT(screenPixel(700, barY).red(), 190) << "beside the bar the window below shows";

    // Inside the panel but outside the capsule: the click reaches the window below.
    moveTo(800, bottom - 60);
    spinFor(200);
    click();
    ASSERT_TRUE(spinUntil([&] { return below.presses == 1; })) << "the click beside the pill did not pass through";

    // Over the bar: the pill is hovered and opens its tool row (150 points wide, dark).
    ASSERT_TRUE(hoverAt(640, barY, [&] { return *pill.model().hovered; })) << "the pointer over the pill was not seen";
    // Its far end, past the hub button: the capsule's dark fill where the resting bar left the window's grey.
    ASSERT_TRUE(spinUntil([&] { return screenPixel(640 + 68, bottom - 2 - 17).red() < 60; }))
        << "the tool row did not open";

    // The dictate button: after the inset, the mascot and its gap.
    const int dictateX = 640 - 75 + 10 + 22 + 5 + 4 + 14;
    ASSERT_TRUE(hoverAt(dictateX, bottom - 2 - 17, [&] { return pill.model().tooltip->has_value(); }))
        << "no tip over the dictate button";
    click();
    ASSERT_TRUE(spinUntil([&] { return dictated == 1; })) << "the dictate button did not take the click";
    EXPECT_EQ(below.presses, 1);

    // Away from the pill: the hover ends after its grace time and the bar rests again.
    ASSERT_TRUE(hoverAt(100, 100, [&] { return !*pill.model().hovered; }));
    pill.setDictationOn(false);
    EXPECT_FALSE(pill.panel()->isVisible());
}
