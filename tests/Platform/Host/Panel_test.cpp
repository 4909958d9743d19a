// The panel host on a real X server: started under its own Xvfb, or skipped when there is none.
#include "Platform/Host/Panel.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <climits>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Bool
#undef Status

using namespace lf;
using namespace lf::ui;

namespace {

bool spinUntil(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(2000);
    }
    return true;
}

void spinFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

QColor screenPixel(int x, int y) {
    QImage img = QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage();
    return img.pixelColor(0, 0);
}

void click(int x, int y) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* d = x11->display();
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 1, 1, 0);
    XTestFakeButtonEvent(d, 1, 0, 0);
    XFlush(d);
}

struct BelowWidget : QWidget {
    int presses = 0;
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

struct Model : ObservableObject {
    Published<int> taps{0, this};
};

struct Root {
    Model* model;
    View body(Context& ctx) const {
        ctx.observe(*model);
        Model* m = model;
        return View(model->taps.get() % 2 == 0 ? Color::rgb(1, 0, 0) : Color::rgb(0, 0, 1)).onTapGesture([m] {
            m->taps = m->taps.get() + 1;
        });
    }
};

}  // namespace

TEST(PanelHost, ShowsAViewPassesClicksThroughAndIdles) {
    if (!std::getenv("LF_UNDER_XVFB")) {
        if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
        char self[PATH_MAX] = {};
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        std::string cmd = std::string("LF_UNDER_XVFB=1 QT_QPA_PLATFORM=xcb xvfb-run -a -s '-screen 0 640x480x24' '") +
                          self + "' --gtest_filter='PanelHost.*' > /dev/null 2>&1";
        int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc));
        ASSERT_EQ(WEXITSTATUS(rc), 0) << "the panel test failed under Xvfb (run " << cmd << " to see why)";
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    BelowWidget below;
    below.setGeometry(0, 0, 400, 300);
    below.setAutoFillBackground(true);
    below.show();
    ASSERT_TRUE(spinUntil([&] { return below.isVisible(); }));
    spinFor(100);

    Model model;
    host::Panel panel;
    panel.setRoot(View(Root{&model}));
    panel.setFrame({100, 100, 200, 100});
    panel.setInputRegions({{0, 0, 100, 100}});  // the left half takes clicks
    panel.show();
    ASSERT_TRUE(spinUntil([&] { return panel.paintCount() > 0; }));
    spinFor(150);
    ASSERT_NE(panel.nativeId(), 0u);
    QColor c = screenPixel(150, 150);
    EXPECT_GT(c.red(), 200);
    EXPECT_LT(c.blue(), 50);

    // A click inside the input region reaches the view, which re-renders with the new state.
    uint64_t paintsBefore = panel.paintCount();
    click(150, 150);
    ASSERT_TRUE(spinUntil([&] { return model.taps.get() == 1; }));
    ASSERT_TRUE(spinUntil([&] { return panel.paintCount() > paintsBefore; }));
    ASSERT_TRUE(spinUntil([&] { return screenPixel(150, 150).blue() > 200; }));
    EXPECT_EQ(below.presses, 0);

    // Outside the region the click passes through to the window below.
    click(250, 150);
    ASSERT_TRUE(spinUntil([&] { return below.presses == 1; }));
    EXPECT_EQ(model.taps.get(), 1);

    // Idle: nothing changes, nothing is painted.
    spinFor(200);
    uint64_t idle = panel.paintCount();
    spinFor(400);
    EXPECT_EQ(panel.paintCount(), idle);
}
