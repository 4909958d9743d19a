// Titled windows' geometry: the minimum size and fixed size the window manager is told, and the frame kept in the
// defaults between windows (saved on moves and resizes, restored and fitted onto the screen). The real windows run
// on a private X server with a window manager that frames them.
#include "Platform/Host/WindowFrame.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>

#include "Platform/Foundation/Defaults.h"
#include "Platform/Host/Panel.h"
#include "Platform/UI/Canvas.h"
#include "support/ScreenProbe.h"
#include "support/TempHome.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

using namespace lf;
using namespace lf::host;
using lf::test::spinFor;
using lf::test::spinUntil;
using ui::Rect;

TEST(WindowFrame, SavedFramesReadBackAndBadTextReadsAsNone) {
    SavedFrame s{{120, 80, 1100, 720}, {0, 24, 1920, 1056}};
    EXPECT_EQ(encodeFrame(s), "120 80 1100 720 0 24 1920 1056");
    EXPECT_EQ(decodeFrame(encodeFrame(s)), s);
    EXPECT_EQ(decodeFrame("10 20 300 200"), (SavedFrame{{10, 20, 300, 200}, {}}));
    EXPECT_EQ(decodeFrame("-300 -20.5 300 200"), (SavedFrame{{-300, -20.5, 300, 200}, {}}));
    for (const char* bad : {"", "10 20 300", "10 20 300 200 1", "10 20 0 200", "10 20 300 -1", "a b c d",
                            "10 20 300 200px", "10 20 nan 200", "10 20 inf 200", "1 2 3 4 5 6 7 8 9"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decodeFrame(bad));
    }
}

TEST(WindowFrame, FramesAreFittedOntoTheScreens) {
    const std::vector<Rect> one{{0, 0, 1280, 800}};
    const std::vector<Rect> two{{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
    struct Case {
        const char* what;
        Rect frame;
        std::vector<Rect> screens;
        ui::Size minimum;
        ui::EdgeInsets decoration;
        Rect expected;
    } cases[] = {
        {"on the screen: unchanged", {100, 100, 600, 400}, one, {}, {}, {100, 100, 600, 400}},
        {"past the right edge: moved in", {1000, 100, 600, 400}, one, {}, {}, {680, 100, 600, 400}},
        {"above the top: moved down", {100, -50, 600, 400}, one, {}, {}, {100, 0, 600, 400}},
        {"on a screen that is gone: onto the nearest", {3000, 300, 600, 400}, one, {}, {}, {680, 300, 600, 400}},
        {"larger than the screen: shrunk to it", {-10, -10, 2000, 1000}, one, {}, {}, {0, 0, 1280, 800}},
        {"never below the minimum: top-left kept on screen", {500, 500, 2000, 1000}, one, {1400, 900}, {},
         {0, 0, 1400, 900}},
        {"the screen it overlaps most", {1200, 100, 600, 400}, two, {}, {}, {1280, 100, 600, 400}},
        {"on the second screen: unchanged", {1500, 600, 600, 400}, two, {}, {}, {1500, 600, 600, 400}},
        {"below the second screen: up onto it", {1500, 1200, 600, 400}, two, {}, {}, {1500, 680, 600, 400}},
        {"the title bar stays on the screen", {100, 0, 600, 400}, one, {}, {24, 2, 2, 2}, {100, 24, 600, 400}},
        {"the decoration counts at the far edges", {900, 500, 380, 300}, one, {}, {24, 2, 2, 2},
         {898, 498, 380, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fitOnScreens(c.frame, c.screens, c.minimum, c.decoration), c.expected);
    }
    EXPECT_EQ(fitOnScreens({5000, 5000, 10, 10}, {}), (Rect{5000, 5000, 10, 10})) << "no screens: left as it is";
}

namespace {

XSizeHints sizeHints(const test::ScreenProbe& screen, uint64_t window) {
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(screen.display(), ::Window(window), &hints, &supplied);
    return hints;
}

// What another client (the window manager's user, a tool like xdotool) asks of the window.
void requestFrame(const test::ScreenProbe& screen, uint64_t window, int x, int y, int w, int h) {
    XMoveResizeWindow(screen.display(), ::Window(window), x, y, unsigned(w), unsigned(h));
    XSync(screen.display(), 0);
}

// A person dragging the window frame's bottom-right corner by (dx, dy): the window manager resizes the window.
void dragCorner(const test::ScreenProbe& screen, host::Window& w, int dx, int dy) {
    QWidget& widget = hostWidget(w);
    // The corner lies on the window manager's frame: wait for the window to have one.
    spinUntil([&] {
        const QMargins m = widget.windowHandle()->frameMargins();
        return m.right() > 0 && m.bottom() > 0;
    });
    const QMargins m = widget.windowHandle()->frameMargins();
    const QRect g = widget.geometry();
    const int x = g.x() + g.width() + std::max(1, m.right() / 2), y = g.y() + g.height() + std::max(1, m.bottom() / 2);
    Display* d = screen.display();
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XSync(d, 0);
    spinFor(100);
    XTestFakeButtonEvent(d, 1, 1, 0);
    XSync(d, 0);
    for (int i = 1; i <= 8; ++i) {
        XTestFakeMotionEvent(d, -1, x + dx * i / 8, y + dy * i / 8, 0);
        XSync(d, 0);
        spinFor(30);
    }
    XTestFakeButtonEvent(d, 1, 0, 0);
    XSync(d, 0);
    spinFor(300);
}

bool near(const Rect& a, const Rect& b, double tolerance = 2) {
    return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance &&
           std::abs(a.width - b.width) <= tolerance && std::abs(a.height - b.height) <= tolerance;
}

std::string describe(const Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

}  // namespace

// A frame the user gives the window is saved (written to the file), a new window under the same name opens there,
// and a frame saved on a screen that is gone opens on the screen there is.
TEST(WindowFrameOnX11, TheFrameIsSavedOnMovesAndRestoredInTheNextWindow) {
    LF_RUN_ON_XVFB();
    test::ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    test::WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    test::TempDir dir;
    Defaults store(dir.path() / "defaults.json");
    const std::string key = frameDefaultsKey("DemoWindow");

    Rect moved{};
    {
        host::Window w("Demo");
        w.setRoot(ui::View(ui::Color::hex("#202124")));
        w.setMinimumSize({400, 300});
        EXPECT_FALSE(w.setFrameAutosaveName("DemoWindow", &store)) << "nothing saved yet";
        w.setFrame({100, 120, 500, 360});
        w.show();
        ASSERT_TRUE(spinUntil([&] { return w.isVisible() && w.nativeId() != 0; }));
        spinFor(300);
        requestFrame(screen, w.nativeId(), 300, 200, 640, 420);
        ASSERT_TRUE(spinUntil([&] { return w.frame().width == 640 && w.frame().height == 420; }))
            << describe(w.frame());
        moved = w.frame();
        // Written once the burst of moves settles, to the file itself.
        ASSERT_TRUE(spinUntil(
            [&] {
                auto saved = Defaults(store.path()).findString(key);
                return saved && decodeFrame(*saved) && decodeFrame(*saved)->frame == moved;
            }))
            << store.stringValue(key);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_EQ(decodeFrame(store.stringValue(key))->screen,
                  (Rect{double(area.x()), double(area.y()), double(area.width()), double(area.height())}))
            << "the screen it was on is saved with it";
    }

    {
        host::Window again("Demo");
        again.setRoot(ui::View(ui::Color::hex("#202124")));
        again.setMinimumSize({400, 300});
        ASSERT_TRUE(again.setFrameAutosaveName("DemoWindow", &store));
        again.show();
        ASSERT_TRUE(spinUntil([&] { return again.isVisible(); }));
        spinUntil([&] { return near(again.frame(), moved); });  // once the window manager has placed it
        EXPECT_TRUE(near(again.frame(), moved)) << describe(again.frame()) << " instead of " << describe(moved);
    }

    // Saved on a second screen to the right, unplugged since: the window opens wholly on this screen.
    store.setString(key, "1500 300 700 500 1280 0 1920 1080");
    host::Window lost("Demo");
    lost.setRoot(ui::View(ui::Color::hex("#202124")));
    ASSERT_TRUE(lost.setFrameAutosaveName("DemoWindow", &store));
    lost.show();
    ASSERT_TRUE(spinUntil([&] { return lost.isVisible(); }));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    spinUntil([&] {  // once the window manager has placed it
        const Rect f = lost.frame();
        return f.width == 700 && f.height == 500 && f.x >= area.x() && f.y >= area.y() &&
               f.x + f.width <= area.x() + area.width() && f.y + f.height <= area.y() + area.height();
    });
    const Rect f = lost.frame();
    EXPECT_EQ(f.width, 700);
    EXPECT_EQ(f.height, 500);
    EXPECT_GE(f.x, area.x());
    EXPECT_GE(f.y, area.y());
    EXPECT_LE(f.x + f.width, area.x() + area.width());
    EXPECT_LE(f.y + f.height, area.y() + area.height());

    // Text in the store that is no frame is passed over, and the window keeps the frame it has.
    store.setString(key, "not a frame");
    host::Window fresh("Demo");
    fresh.setFrame({50, 60, 420, 320});
    EXPECT_FALSE(fresh.setFrameAutosaveName("DemoWindow", &store));
    EXPECT_EQ(fresh.frame(), (Rect{50, 60, 420, 320}));
}

// The window manager is told the minimum size and, for a window that is not resizable, one size only; a person
// dragging the frame's corner cannot make it smaller than the minimum, nor resize it at all when it is fixed.
TEST(WindowFrameOnX11, MinimumAndFixedSizesHoldAgainstResizeRequests) {
    LF_RUN_ON_XVFB();
    test::ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    test::WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";

    host::Window w("Settings");
    w.setRoot(ui::View(ui::Color::hex("#202124")));
    w.setFrame({100, 100, 500, 400});
    w.setMinimumSize({420, 320});
    EXPECT_EQ(w.minimumSize(), (ui::Size{420, 320}));
    EXPECT_TRUE(w.isResizable());
    w.show();
    ASSERT_TRUE(spinUntil([&] { return w.isVisible() && w.nativeId() != 0; }));
    spinFor(300);
    XSizeHints hints = sizeHints(screen, w.nativeId());
    ASSERT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 420);
    EXPECT_EQ(hints.min_height, 320);

    dragCorner(screen, w, 120, 60);
    spinUntil([&] { return w.frame().width == 620 && w.frame().height == 460; });  // as the window manager gets to it
    EXPECT_EQ(w.frame().width, 620) << "the corner drag resizes: " << describe(w.frame());
    EXPECT_EQ(w.frame().height, 460) << describe(w.frame());
    dragCorner(screen, w, -400, -300);
    spinUntil([&] { return w.frame().width == 420 && w.frame().height == 320; });
    EXPECT_EQ(w.frame().width, 420) << describe(w.frame());
    EXPECT_EQ(w.frame().height, 320) << describe(w.frame());
    requestFrame(screen, w.nativeId(), 100, 100, 700, 500);
    ASSERT_TRUE(spinUntil([&] { return w.frame().width == 700 && w.frame().height == 500; })) << describe(w.frame());

    // A larger minimum grows the window to it.
    w.setMinimumSize({760, 520});
    ASSERT_TRUE(spinUntil([&] { return w.frame().width >= 760 && w.frame().height >= 520; })) << describe(w.frame());

    w.setResizable(false);
    EXPECT_FALSE(w.isResizable());
    spinFor(200);
    const Rect fixed = w.frame();
    hints = sizeHints(screen, w.nativeId());
    ASSERT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, hints.max_width);
    EXPECT_EQ(hints.min_height, hints.max_height);
    EXPECT_EQ(hints.max_width, int(fixed.width));
    dragCorner(screen, w, 150, 100);
    EXPECT_EQ(w.frame().width, fixed.width);
    EXPECT_EQ(w.frame().height, fixed.height);
    // The app itself still sizes it.
    w.setFrame({80, 80, 800, 560});
    ASSERT_TRUE(spinUntil([&] { return w.frame().width == 800 && w.frame().height == 560; })) << describe(w.frame());

    w.setResizable(true);
    spinFor(200);
    hints = sizeHints(screen, w.nativeId());
    EXPECT_EQ(hints.min_width, 760) << "the minimum comes back with resizing";
    dragCorner(screen, w, 100, 80);
    spinUntil([&] { return w.frame().width == 900 && w.frame().height == 640; });
    EXPECT_EQ(w.frame().width, 900) << describe(w.frame());
    EXPECT_EQ(w.frame().height, 640) << describe(w.frame());
}

// A titled window says when it can be seen: shown, minimised, restored and hidden, each change once.
TEST(WindowVisibilityOnX11, ShownMinimisedRestoredAndHiddenAreReported) {
    LF_RUN_ON_XVFB();
    test::ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    test::WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    std::vector<bool> seen;
    host::Window w("Watched");
    w.setRoot(ui::View(ui::Color::hex("#202124")));
    w.setFrame({200, 200, 300, 200});
    w.setOnVisibilityChange([&](bool v) { seen.push_back(v); });
    w.show();
    ASSERT_TRUE(spinUntil([&] { return seen == std::vector<bool>{true}; })) << seen.size();
    spinFor(300);  // the window manager has framed it

    QWidget& widget = hostWidget(w);
    widget.showMinimized();
    ASSERT_TRUE(spinUntil([&] { return seen == std::vector<bool>{true, false}; })) << "minimising was not reported";
    // Qt reports the minimised state as it asks; the window manager iconifies the window a little later, and a
    // restore asked before that is undone by it.
    spinFor(300);
    widget.showNormal();
    ASSERT_TRUE(spinUntil([&] { return seen == std::vector<bool>{true, false, true}; })) << "restoring was not reported";
    w.hide();
    ASSERT_TRUE(spinUntil([&] { return seen == std::vector<bool>{true, false, true, false}; }));
    spinFor(200);
    EXPECT_EQ(seen.size(), 4u) << "a change was reported twice";
}

namespace {

// Switches the window manager to another desktop, as its pager does.
void switchDesktop(Display* d, long desktop) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = DefaultRootWindow(d);
    e.xclient.message_type = XInternAtom(d, "_NET_CURRENT_DESKTOP", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = desktop;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
}

}  // namespace

// A titled window wholly covered by another or on a desktop not shown is out of sight, and draws nothing then even
// though its content animates; partly covered it is still seen.
TEST(WindowVisibilityOnX11, CoveredOrOnAnotherDesktopIsNotSeenAndDrawsNothing) {
    LF_RUN_ON_XVFB();
    test::ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    test::WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    std::vector<bool> seen;
    host::Window w("Watched");
    w.setRoot(ui::View(ui::TimelineView(ui::TimelineSchedule::animation(), [](const ui::TimelineContext& t) {
        return ui::View(ui::Color::hex("#202124").opacity(0.5 + 0.4 * std::sin(t.date * 3)));
    })));
    w.setFrame({200, 200, 300, 200});
    w.setOnVisibilityChange([&](bool v) { seen.push_back(v); });
    w.show();
    ASSERT_TRUE(spinUntil([&] { return seen == std::vector<bool>{true}; })) << seen.size();
    spinFor(300);
    auto framesOver = [&](int ms) {
        const uint64_t before = w.paintCount();
        spinFor(ms);
        return w.paintCount() - before;
    };
    ASSERT_GT(framesOver(300), 5u) << "the animation does not run";

    host::Window cover("Cover");
    cover.setRoot(ui::View(ui::Color::hex("#3B9EFF")));
    cover.setFrame({100, 100, 600, 450});
    cover.show();
    ASSERT_TRUE(spinUntil([&] { return seen == std::vector<bool>{true, false}; })) << "covering was not reported";
    spinFor(100);
    EXPECT_EQ(framesOver(500), 0u) << "a covered window drew";
    cover.hide();
    ASSERT_TRUE(spinUntil([&] { return seen == std::vector<bool>{true, false, true}; })) << "uncovering was not reported";
    EXPECT_GT(framesOver(300), 5u) << "the animation did not go on";

    cover.setFrame({400, 300, 400, 300});  // over a corner only
    cover.show();
    spinFor(500);
    EXPECT_EQ(seen.size(), 3u) << "a partly covered window was reported out of sight";
    cover.hide();
    spinFor(200);

    switchDesktop(screen.display(), 1);
    ASSERT_TRUE(spinUntil([&] { return seen == std::vector<bool>{true, false, true, false}; }))
        << "another desktop was not reported";
    spinFor(100);
    EXPECT_EQ(framesOver(500), 0u) << "a window on another desktop drew";
    switchDesktop(screen.display(), 0);
    ASSERT_TRUE(spinUntil([&] { return seen == std::vector<bool>{true, false, true, false, true}; }))
        << "coming back to its desktop was not reported";
    EXPECT_GT(framesOver(300), 5u);
}
