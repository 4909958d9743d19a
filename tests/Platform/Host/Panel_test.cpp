// The panel host on a real X server: started under its own Xvfb, or skipped when there is none.
#include "Platform/Host/Panel.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "Platform/UI/Canvas.h"
#include "Platform/UI/detail/Core.h"
#include "support/TempHome.h"
#include "support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Bool
#undef Status

using namespace lf;
using lf::test::spinFor;
using lf::test::spinUntil;
using namespace lf::ui;

namespace {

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

// A window of the display's own over the left half of a window at `origin` of `size` (points), mapped until it
// shows and then destroyed: what it covered is left for the window below to show again.
::testing::AssertionResult coverLeftHalfAWhile(Point origin, Size size, double dpr) {
    Display* d = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    const Window over = XCreateSimpleWindow(d, DefaultRootWindow(d), int(origin.x * dpr), int(origin.y * dpr),
                                            int(size.width / 2 * dpr), int(size.height * dpr), 0, 0,
                                            WhitePixel(d, DefaultScreen(d)));
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    XChangeWindowAttributes(d, over, CWOverrideRedirect, &attributes);
    XMapRaised(d, over);
    XSync(d, False);
    const bool showed = spinUntil([&] {
        const QColor c = screenPixel(int((origin.x + 5) * dpr), int((origin.y + 5) * dpr));
        return c.red() > 247 && c.green() > 247 && c.blue() > 247;
    });
    XDestroyWindow(d, over);
    XSync(d, False);
    if (!showed) return ::testing::AssertionFailure() << "the window above never showed";
    return ::testing::AssertionSuccess();
}

struct BelowWidget : QWidget {
    int presses = 0;
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Shows `below` at the top left of the screen, filled with `fill` where it is given, and lets it settle.
bool showBelow(BelowWidget& below, int width, QColor fill = {}) {
    below.setGeometry(0, 0, width, 300);
    if (fill.isValid()) {
        QPalette pal = below.palette();
        pal.setColor(QPalette::Window, fill);
        below.setPalette(pal);
    }
    below.setAutoFillBackground(true);
    below.show();
    if (!spinUntil([&] { return below.isVisible(); })) return false;
    spinFor(100);
    return true;
}

// Shows the panel at `frame` and waits until its first frame, red at (150, 150) of the screen, shows.
bool showRed(host::Panel& panel, Rect frame) {
    panel.setFrame(frame);
    panel.show();
    return spinUntil([&] { return panel.paintCount() > 0; }) &&
           spinUntil([&] { return screenPixel(150, 150).red() > 200; });
}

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

// Runs the current test again in a child process under its own Xvfb. True when this process should stop here
// (the child ran, or there is no Xvfb).
bool rerunUnderXvfb(const std::string& environment = "") {
    if (std::getenv("LF_UNDER_XVFB")) return false;
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
        ADD_FAILURE() << "xvfb-run is not installed";
        return true;
    }
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string cmd = environment + std::string(" LF_UNDER_XVFB=1 QT_QPA_PLATFORM=xcb xvfb-run -a -s '-screen 0 640x480x24' '") +
                      self + "' --gtest_filter='" + info->test_suite_name() + "." + info->name() + "' > /dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0) << "the test failed under Xvfb (run " << cmd << " to see why)";
    return true;
}

}  // namespace

TEST(PanelHost, ShowsAViewPassesClicksThroughAndIdles) {
    if (rerunUnderXvfb()) return;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    BelowWidget below;
    ASSERT_TRUE(showBelow(below, 400));

    Model model;
    host::Panel panel;
    panel.setRoot(View(Root{&model}));
    panel.setFrame({100, 100, 200, 100});
    panel.setInputRegions({{0, 0, 100, 100}});  // the left half takes clicks
    panel.show();
    ASSERT_TRUE(spinUntil([&] { return panel.paintCount() > 0; }));
    spinUntil([&] { return screenPixel(150, 150).red() > 200; });  // the frame reaches the screen in its time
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

namespace {

// A red box in the left half of 200 × 100, in the right half once tapped.
struct HalfBox {
    Model* model;
    View body(Context& ctx) const {
        ctx.observe(*model);
        bool right = model->taps.get() > 0;
        View box = View(Color::rgb(1, 0, 0)).frame(100, 100);
        return HStack(0, {right ? View(Spacer()) : box, right ? box : View(Spacer())}).frame(200, 100);
    }
};

}  // namespace

// With no compositing manager (as under Xvfb) the clear parts of a panel would show black, so the panel is cut to
// what it drew: the window below shows through, and the cut follows a change of the drawing.
TEST(PanelHost, WithoutACompositorTheClearPartsShowTheWindowBelow) {
    if (rerunUnderXvfb()) return;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    BelowWidget below;
    ASSERT_TRUE(showBelow(below, 400, QColor(0, 200, 0)));

    Model model;
    host::Panel panel;
    panel.setRoot(View(HalfBox{&model}));
    ASSERT_TRUE(showRed(panel, {100, 100, 200, 100}));
    ASSERT_TRUE(spinUntil([&] { return screenPixel(250, 150).green() > 150; })) << "the clear half shows black";
    EXPECT_LT(screenPixel(250, 150).red(), 50);

    model.taps = 1;
    ASSERT_TRUE(spinUntil([&] { return screenPixel(250, 150).red() > 200; }));
    ASSERT_TRUE(spinUntil([&] { return screenPixel(150, 150).green() > 150; }));
}

namespace {

bool isRed(QColor c) { return c.red() > 200 && c.green() < 50 && c.blue() < 50; }
bool isBelow(QColor c) { return c.green() > 150 && c.red() < 50 && c.blue() < 50; }  // the green window below
bool isBlue(QColor c) { return c.blue() > 200 && c.red() < 50 && c.green() < 50; }
bool isYellow(QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() < 50; }

// The first column of screen row y across a panel at x = 100, `width` wide, where `shows(column, colour)` is false,
// or -1: every pixel, since where the cut joins or parts lies at no fixed column.
int rowShowsWrongAt(int y, int width, const std::function<bool(int, QColor)>& shows) {
    const QImage row = QGuiApplication::primaryScreen()->grabWindow(0, 100, y, width, 1).toImage();
    for (int x = 0; x < width; ++x)
        if (!shows(x, row.pixelColor(x, 0))) return x;
    return -1;
}

// A panel over a green window below, with no compositing manager: each cut test's scene, shown and painted once.
struct CutOverBelow {
    BelowWidget below;
    Model model;
    host::Panel panel;
    bool show(View root, ui::Rect frame) {
        if (!showBelow(below, 500, QColor(0, 200, 0))) return false;
        panel.setRoot(std::move(root));
        panel.setFrame(frame);
        panel.show();
        return spinUntil([&] { return panel.paintCount() > 0; });
    }
};

// Three 100 × 100 parts in a row: red, then the middle one clear, blue or yellow by the model, then red.
struct MiddleOfARow {
    Model* model;
    View body(Context& ctx) const {
        ctx.observe(*model);
        const int state = model->taps.get() % 3;
        View middle = state == 0   ? View(Color::clear())
                      : state == 1 ? View(Color::rgb(0, 0, 1))
                                   : View(Color::rgb(1, 1, 0));
        return HStack(0, {View(Color::rgb(1, 0, 0)).frame(100, 100), middle.frame(100, 100),
                          View(Color::rgb(1, 0, 0)).frame(100, 100)})
            .frame(300, 100);
    }
};

}  // namespace

// The cut follows a frame that repaints only the middle of the rows: the parts beside it keep theirs, a painted
// middle joins them and a clear one shows the window below again.
TEST(PanelHost, WithoutACompositorTheCutFollowsAChangeInTheMiddleOfARow) {
    if (rerunUnderXvfb()) return;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    CutOverBelow scene;
    ASSERT_TRUE(scene.show(View(MiddleOfARow{&scene.model}), {100, 100, 300, 100}));
    Model& model = scene.model;
    struct Case {
        int taps;
        const char* middle;
        bool (*shows)(QColor);
    };
    const Case cases[] = {{0, "clear", isBelow}, {1, "blue", isBlue}, {2, "yellow", isYellow}, {3, "clear again", isBelow}};
    const auto rowShows = [&](const Case& c, int y) {
        return rowShowsWrongAt(y, 300, [&](int x, QColor shown) { return x >= 100 && x < 200 ? c.shows(shown) : isRed(shown); });
    };
    for (const Case& c : cases) {
        model.taps = c.taps;
        EXPECT_TRUE(spinUntil([&] { return c.shows(screenPixel(250, 150)); })) << c.middle << ": the middle shows "
                                                                               << screenPixel(250, 150).name().toStdString();
        for (int y : {101, 150, 198}) EXPECT_EQ(rowShows(c, y), -1) << c.middle << ", row " << y << ": the column shown wrong";
    }
}

namespace {

// A red row 303 points wide with two 13-point parts far apart in it (a row of five), each clear or coloured by the model (one blue
// while the other is clear, then both yellow, then both clear), at columns that are no multiple of four.
struct TwoPartsApart {
    Model* model;
    static constexpr double left = 37, right = 251, width = 13;
    View body(Context& ctx) const {
        ctx.observe(*model);
        const int state = model->taps.get() % 3;
        const auto part = [state](bool first) {
            if (state == 0) return View(first ? Color::rgb(0, 0, 1) : Color::clear());
            if (state == 1) return View(Color::rgb(1, 1, 0));
            return View(Color::clear());
        };
        const auto red = [](double w) { return View(Color::rgb(1, 0, 0)).frame(w, 100); };
        return HStack(0, {red(left), part(true).frame(width, 100), red(right - left - width), part(false).frame(width, 100),
                          red(303 - right - width)})
            .frame(303, 100);
    }
};

}  // namespace

// Two parts far apart in the same rows change in one frame: the cut reads those parts again, not the rows between
// them, and still follows each (a clear part shows the window below, a painted one joins the red around it).
TEST(PanelHost, WithoutACompositorTheCutReadsOnlyThePartsAFrameRepainted) {
    if (rerunUnderXvfb()) return;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    CutOverBelow scene;
    ASSERT_TRUE(scene.show(View(TwoPartsApart{&scene.model}), {100, 100, 303, 100}));
    Model& model = scene.model;
    host::Panel& panel = scene.panel;
    struct Case {
        int taps;
        const char* parts;
        std::function<bool(QColor)> first, second;
    };
    const Case cases[] = {
        {0, "blue and clear", isBlue, isBelow},
        {1, "both yellow", isYellow, isYellow},
        {2, "both clear", isBelow, isBelow},
        {3, "blue and clear again", isBlue, isBelow},
    };
    const int first = 100 + int(TwoPartsApart::left), second = 100 + int(TwoPartsApart::right);
    const int width = int(TwoPartsApart::width);
    // The column of a row across the panel that shows wrong, or -1.
    const auto rowShows = [&](const Case& c, int y) {
        return rowShowsWrongAt(y, 303, [&](int x, QColor shown) {
            return x >= first - 100 && x < first - 100 + width     ? c.first(shown)
                   : x >= second - 100 && x < second - 100 + width ? c.second(shown)
                                                                  : isRed(shown);
        });
    };
    for (const Case& c : cases) {
        const uint64_t frames = panel.paintCount();
        model.taps = c.taps;
        EXPECT_TRUE(spinUntil([&] {
            return c.first(screenPixel(first + 6, 150)) && c.second(screenPixel(second + 6, 150));
        })) << c.parts;
        for (int y : {101, 150, 198}) EXPECT_EQ(rowShows(c, y), -1) << c.parts << ", row " << y << ": the column shown wrong";
        if (c.taps == 0) continue;  // the first frame paints the whole window
        ASSERT_GT(panel.paintCount(), frames);
        // The two parts with the frame's margins (a few points each side), far less than the 303 × 100 box around them.
        const host::HostWindow::PaintStats st = panel.paintStats();
        EXPECT_GT(st.lastShapeReadPixels, 0u) << c.parts;
        EXPECT_LE(st.lastShapeReadPixels, 2u * (width + 12) * 100) << c.parts << ": the cut read the rows between the parts";
    }
}

namespace {

// A whole-window colour that follows the model, and a hand turning at every display frame in the bottom-right
// 60 × 60 corner of a 300 × 200 panel.
struct CornerDial {
    Model* model;
    View body(Context& ctx) const {
        ctx.observe(*model);
        View dial = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
            double angle = t.date * 3;
            return Canvas([angle](GraphicsContext& g, Size s) {
                Path hand;
                hand.move({s.width / 2, s.height / 2});
                hand.addLine({s.width / 2 + std::cos(angle) * 25, s.height / 2 + std::sin(angle) * 25});
                g.stroke(hand, Color::white(), 4);
            });
        });
        return ZStack(Alignment::bottomTrailing(),
                      {View(model->taps.get() % 2 == 0 ? Color::rgb(1, 0, 0) : Color::rgb(0, 0, 1)),
                       dial.frame(60, 60)})
            .frame(300, 200);
    }
};

bool within(const Rect& inner, const Rect& outer) {
    return inner.minX() >= outer.minX() && inner.minY() >= outer.minY() && inner.maxX() <= outer.maxX() &&
           inner.maxY() <= outer.maxY();
}

}  // namespace

// A frame where only the timeline moved repaints the corner in the kept picture and sends the window only that
// corner; the rest of the window keeps what it showed, and a change of state still reaches all of it.
TEST(PanelHost, AFrameThatOnlyMovesACornerRepaintsAndSendsOnlyThatCorner) {
    if (rerunUnderXvfb()) return;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Model model;
    host::Panel panel;
    panel.setRoot(View(CornerDial{&model}));
    ASSERT_TRUE(showRed(panel, {100, 100, 300, 200}));

    // The corner with a little room for the stroke's antialiasing and the tracker's margin.
    const Rect corner{300 - 60 - 8, 200 - 60 - 8, 68, 68};
    for (int round = 0; round < 5; ++round) {
        const uint64_t frames = panel.paintCount(), copies = panel.paintStats().copies;
        ASSERT_TRUE(spinUntil([&] {
            return panel.paintCount() > frames + 1 && panel.paintStats().copies > copies + 1;
        })) << "the timeline stopped";
        auto st = panel.paintStats();
        EXPECT_TRUE(within(st.lastRepainted, corner)) << "round " << round << ": repainted " << st.lastRepainted.x
                                                      << "," << st.lastRepainted.y << " " << st.lastRepainted.width
                                                      << "×" << st.lastRepainted.height;
        EXPECT_GT(st.lastRepaintedArea, 0);
        EXPECT_LE(st.lastRepaintedArea, corner.width * corner.height);
        EXPECT_TRUE(within(st.lastCopied, corner)) << "round " << round << ": sent " << st.lastCopied.x << ","
                                                   << st.lastCopied.y << " " << st.lastCopied.width << "×"
                                                   << st.lastCopied.height;
        EXPECT_LE(st.lastCopiedArea, corner.width * corner.height);
    }
    // What was not repainted still shows on the screen.
    EXPECT_GT(screenPixel(150, 150).red(), 200);
    EXPECT_GT(screenPixel(330, 250).red(), 200);

    // A change of what is shown repaints everything, and the screen follows.
    model.taps = 1;
    ASSERT_TRUE(spinUntil([&] { return screenPixel(150, 150).blue() > 200; }));
    EXPECT_GT(screenPixel(330, 250).blue(), 200);
    EXPECT_LT(screenPixel(330, 250).red(), 50);
}

namespace {

// Four 10-point squares of their own colours on black, far apart, moved to other places by each tap.
struct ScatteredSquares {
    Model* model;
    static Point at(int square, int taps) { return {10.0 + 45 * square + 20 * (taps % 2), 15.0 + 50 * (taps % 2)}; }
    static QColor colour(int square) {
        static const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::white};
        return colours[square];
    }
    View body(Context& ctx) const {
        ctx.observe(*model);
        std::vector<View> squares{View(Color::black())};
        for (int i = 0; i < 4; ++i) {
            const QColor c = colour(i);
            const Point p = at(i, model->taps.get());
            squares.push_back(View(Color::rgb(c.redF(), c.greenF(), c.blueF())).frame(10, 10).offset(p.x, p.y));
        }
        return ZStack(Alignment::topLeading(), squares).frame(200, 100);
    }
};

}  // namespace

// Each frame that moves a few small views far apart sends the window several pieces: each shows at its place on the
// screen, at both scales (the picture's pixels are copied into the window's own).
TEST(PanelHost, PiecesOfAFrameShowWhereTheyLieAtEitherScale) {
    for (const char* scale : {"1", "2"}) {
        if (!std::getenv("LF_UNDER_XVFB")) {
            SCOPED_TRACE(std::string("scale ") + scale);
            rerunUnderXvfb(std::string("QT_SCALE_FACTOR=") + scale);
            continue;
        }
        if (std::string(std::getenv("QT_SCALE_FACTOR") ? std::getenv("QT_SCALE_FACTOR") : "1") != scale) continue;
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        const double dpr = QGuiApplication::primaryScreen()->devicePixelRatio();
        ASSERT_EQ(dpr, std::atof(scale));
        Model model;
        host::Panel panel;
        panel.setRoot(View(ScatteredSquares{&model}));
        const Point origin{20, 20};
        panel.setFrame({origin.x, origin.y, 200, 100});
        panel.show();
        // The screen's device pixel under a point of the panel.
        auto pixel = [&](Point p) {
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return screen.pixelColor(int(std::floor((origin.x + p.x) * dpr)), int(std::floor((origin.y + p.y) * dpr)));
        };
        auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 &&
                   std::abs(a.blue() - b.blue()) < 8;
        };
        for (int taps = 0; taps < 4; ++taps) {
            model.taps = taps;
            const uint64_t copies = panel.paintStats().copies;
            ASSERT_TRUE(spinUntil([&] {
                for (int i = 0; i < 4; ++i)
                    if (!near(pixel(ScatteredSquares::at(i, taps) + Point{5, 5}), ScatteredSquares::colour(i)))
                        return false;
                return taps == 0 || panel.paintStats().copies > copies;
            })) << "taps " << taps;
            for (int i = 0; i < 4; ++i) {
                // Each square's corners, and where it stood before, which shows the black again.
                const Point p = ScatteredSquares::at(i, taps);
                for (Point corner : {Point{0.5, 0.5}, Point{9.5, 0.5}, Point{0.5, 9.5}, Point{9.5, 9.5}})
                    EXPECT_TRUE(near(pixel(p + corner), ScatteredSquares::colour(i))) << "taps " << taps << " square " << i;
                for (Point outside : {Point{-0.5, 5}, Point{10.5, 5}, Point{5, -0.5}, Point{5, 10.5}})
                    EXPECT_TRUE(near(pixel(p + outside), Qt::black)) << "taps " << taps << " square " << i;
                if (taps > 0)
                    EXPECT_TRUE(near(pixel(ScatteredSquares::at(i, taps - 1) + Point{5, 5}), Qt::black))
                        << "taps " << taps << " square " << i << " still shows where it stood";
            }
        }
    }
}

namespace {

// Two 100-point squares on clear, one up left and one down right 45 points beside it, taking other colours at each
// tap: their box is nearly twice what they cover.
struct TwoSquaresApart {
    Model* model;
    static constexpr Rect first{0, 0, 100, 100}, second{145, 60, 100, 100};
    static QColor colour(int square, int taps) {
        static const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
        return colours[(square + taps) % 3];
    }
    View body(Context& ctx) const {
        ctx.observe(*model);
        auto square = [&](int i) {
            const QColor c = colour(i, model->taps.get());
            return View(Color::rgb(c.redF(), c.greenF(), c.blueF())).frame(100, 100);
        };
        return ZStack(Alignment::topLeading(), {View(Color::clear()).frame(300, 200), square(0).offset(first.x, first.y),
                                                square(1).offset(second.x, second.y)});
    }
};

}  // namespace

// What a panel's frame shows is sent to the display by the pixel, so at scale 2 two pieces apart are sent apart where
// their box would nearly double the pixels: each shows its colour, what is sent is about the two squares alone, and
// nothing is copied (the frames are painted into the window's own picture).
TEST(PanelHost, APanelAtScaleTwoAsksForPiecesApartWhereTheirBoxWouldDoubleTheCopy) {
    if (!std::getenv("LF_UNDER_XVFB")) {
        rerunUnderXvfb("QT_SCALE_FACTOR=2");
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2);
    Model model;
    host::Panel panel;
    panel.setRoot(View(TwoSquaresApart{&model}));
    const Point origin{10, 10};
    panel.setFrame({origin.x, origin.y, 300, 200});
    panel.show();
    ASSERT_TRUE(spinUntil([&] { return panel.paintCount() > 0; }));
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 && std::abs(a.blue() - b.blue()) < 8;
    };
    auto shown = [&](Rect r) {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return screen.pixelColor(int((origin.x + r.x + r.width / 2) * 2), int((origin.y + r.y + r.height / 2) * 2));
    };
    for (int taps = 1; taps < 4; ++taps) {
        const uint64_t copies = panel.paintStats().copies;
        model.taps = taps;
        ASSERT_TRUE(spinUntil([&] {
            return panel.paintStats().copies > copies && near(shown(TwoSquaresApart::first), TwoSquaresApart::colour(0, taps)) &&
                   near(shown(TwoSquaresApart::second), TwoSquaresApart::colour(1, taps));
        })) << "taps " << taps;
        const host::HostWindow::PaintStats st = panel.paintStats();
        // Each square with the frame's margins of a few points, against their box's 245 × 160.
        EXPECT_GT(st.lastShownArea, 2 * 100 * 100) << "taps " << taps;
        EXPECT_LE(st.lastShownArea, 2 * 110 * 110) << "taps " << taps << ": the squares' box was sent";
        EXPECT_EQ(st.lastCopiedArea, 0) << "taps " << taps;
    }
}

namespace {

// Four 10-point squares in a row on black, 35 points apart, each taking another colour at each tap: the window is
// asked for the row as one piece, while the frame repaints each square alone.
struct RowOfSquares {
    Model* models;  // one a square, each observed by its square alone
    static Rect at(int square) { return {10.0 + 45 * square, 15.0, 10, 10}; }
    static QColor colour(int square, int taps) {
        static const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::white};
        return colours[(square + taps) % 4];
    }
    struct Square {
        Model* model;
        int index;
        View body(Context& ctx) const {
            ctx.observe(*model);
            const QColor c = colour(index, model->taps.get());
            return View(Color::rgb(c.redF(), c.greenF(), c.blueF())).frame(10, 10);
        }
    };
    View body(Context&) const {
        std::vector<View> squares;
        for (int i = 0; i < 4; ++i) squares.push_back(View(Square{&models[i], i}));
        return ZStack(Alignment::topLeading(), {View(Color::black()), HStack(35, VAlign::top, squares).padding(EdgeInsets{15, 10, 0, 0})});
    }
};

}  // namespace

// A titled window keeps the pixels of its picture between paint events, so its frames paint straight into that
// picture: a paint event copies nothing into it, and everything still shows as the frame painted it, at both
// scales, after a resize (a new picture), after being hidden and shown again, and after a change of level (a window
// made again, with a picture of its own), and after another window covered part of it and went away. The picture
// lies in memory shared with the display (as under Xvfb), so the window sends a frame itself, with no paint event
// of Qt's (and no wait for the display in Qt's painting).
TEST(PanelHost, ATitledWindowPaintsIntoItsOwnPictureAndShowsEveryPixel) {
    for (const char* scale : {"1", "2"}) {
        if (!std::getenv("LF_UNDER_XVFB")) {
            SCOPED_TRACE(std::string("scale ") + scale);
            rerunUnderXvfb(std::string("QT_SCALE_FACTOR=") + scale);
            continue;
        }
        if (std::string(std::getenv("QT_SCALE_FACTOR") ? std::getenv("QT_SCALE_FACTOR") : "1") != scale) continue;
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        const double dpr = QGuiApplication::primaryScreen()->devicePixelRatio();
        Model models[4];
        host::Window window("squares");
        window.setRoot(View(RowOfSquares{models}));
        const Point origin{20, 20};
        Size size{220, 70};
        window.setFrame({origin.x, origin.y, size.width, size.height});
        window.show();
        auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 && std::abs(a.blue() - b.blue()) < 8;
        };
        // Every 2.5 points across the window (clear of the squares' edges, which lie on whole points), the colour the
        // frame paints there: black, or a square's.
        auto wrongPixels = [&](int taps) {
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            int wrong = 0;
            for (double y = 1.25; y < size.height; y += 2.5)
                for (double x = 1.25; x < size.width; x += 2.5) {
                    QColor want = Qt::black;
                    for (int i = 0; i < 4; ++i)
                        if (RowOfSquares::at(i).contains({x, y})) want = RowOfSquares::colour(i, taps);
                    const QColor got = screen.pixelColor(int(std::floor((origin.x + x) * dpr)), int(std::floor((origin.y + y) * dpr)));
                    wrong += !near(got, want);
                }
            return wrong;
        };
        auto showsTaps = [&](int taps) {
            for (Model& m : models) m.taps = taps;
            return spinUntil([&] { return wrongPixels(taps) == 0; });
        };
        ASSERT_TRUE(showsTaps(0)) << wrongPixels(0) << " pixels wrong";
        for (int taps = 1; taps < 9; ++taps) {
            if (taps == 4) {
                // A larger window: a new picture, shown whole.
                size = {240, 90};
                window.setFrame({origin.x, origin.y, size.width, size.height});
            }
            if (taps == 6) {
                window.hide();
                spinFor(100);
                window.show();
            }
            if (taps == 7) window.setLevel(host::WindowLevel::floating);
            if (taps == 5) {
                // A window of the display's own over the left half, gone again: what it covered shows as the last
                // frame painted it (Qt's paint event for the expose copies nothing, and sends the window's picture).
                ASSERT_TRUE(coverLeftHalfAWhile(origin, size, dpr));
                EXPECT_TRUE(spinUntil([&] { return wrongPixels(taps - 1) == 0; }))
                    << wrongPixels(taps - 1) << " pixels that the window above covered show wrong";
            }
            const uint64_t copies = window.paintStats().copies, paintEvents = window.paintStats().paintEvents;
            EXPECT_TRUE(showsTaps(taps)) << "taps " << taps << ": " << wrongPixels(taps) << " pixels wrong";
            ASSERT_GT(window.paintStats().copies, copies);
            // The window was asked to show the row (a new picture: all of it), and had nothing to copy.
            const auto st = window.paintStats();
            EXPECT_GT(st.lastCopied.width * st.lastCopied.height, 0) << "taps " << taps;
            EXPECT_EQ(st.lastCopiedArea, 0) << "taps " << taps;
            // A change alone (no new size, window or showing) is sent without a paint event.
            if (taps < 4 || taps == 8)
                EXPECT_EQ(st.paintEvents, paintEvents) << "taps " << taps << ": a frame went through a paint event";
        }
    }
}

namespace {

// Four 10-point squares in a row on grey, as RowOfSquares: a part Qt cleared and nobody painted again shows black.
struct RowOnGrey {
    Model* models;
    static constexpr double grey = 0.5;
    View body(Context&) const {
        std::vector<View> squares;
        for (int i = 0; i < 4; ++i) squares.push_back(View(RowOfSquares::Square{&models[i], i}));
        return ZStack(Alignment::topLeading(), {View(Color::rgb(grey, grey, grey)),
                                                HStack(35, VAlign::top, squares).padding(EdgeInsets{15, 10, 0, 0})});
    }
};

}  // namespace

// A panel's frames are painted into the window's own picture and sent by the window: every pixel shows as the frame
// painted it, at both scales, after changes, after another window covered part of it and went away (Qt clears what
// it asks to show again, which is then painted again), after being hidden and shown again, and after a resize.
TEST(PanelHost, APanelSendsTheFramesItPaintsIntoItsOwnPictureAndShowsEveryPixel) {
    for (const char* scale : {"1", "2"}) {
        if (!std::getenv("LF_UNDER_XVFB")) {
            SCOPED_TRACE(std::string("scale ") + scale);
            rerunUnderXvfb(std::string("QT_SCALE_FACTOR=") + scale);
            continue;
        }
        if (std::string(std::getenv("QT_SCALE_FACTOR") ? std::getenv("QT_SCALE_FACTOR") : "1") != scale) continue;
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        const double dpr = QGuiApplication::primaryScreen()->devicePixelRatio();
        Model models[4];
        host::Panel panel;
        panel.setRoot(View(RowOnGrey{models}));
        const Point origin{20, 20};
        Size size{220, 70};
        panel.setFrame({origin.x, origin.y, size.width, size.height});
        panel.show();
        auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 && std::abs(a.blue() - b.blue()) < 8;
        };
        const QColor grey = QColor::fromRgbF(RowOnGrey::grey, RowOnGrey::grey, RowOnGrey::grey);
        // Every 2.5 points across the panel (clear of the squares' edges), the colour the frame paints there.
        auto wrongPixels = [&](int taps) {
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            int wrong = 0;
            for (double y = 1.25; y < size.height; y += 2.5)
                for (double x = 1.25; x < size.width; x += 2.5) {
                    QColor want = grey;
                    for (int i = 0; i < 4; ++i)
                        if (RowOfSquares::at(i).contains({x, y})) want = RowOfSquares::colour(i, taps);
                    const QColor got = screen.pixelColor(int(std::floor((origin.x + x) * dpr)), int(std::floor((origin.y + y) * dpr)));
                    wrong += !near(got, want);
                }
            return wrong;
        };
        auto showsTaps = [&](int taps) {
            for (Model& m : models) m.taps = taps;
            return spinUntil([&] { return wrongPixels(taps) == 0; });
        };
        ASSERT_TRUE(showsTaps(0)) << wrongPixels(0) << " pixels wrong";
        for (int taps = 1; taps < 8; ++taps) {
            if (taps == 3) {
                // A window of the display's own over the panel's left half, gone again: the panel is asked to show
                // that part again and nothing else changed.
                ASSERT_TRUE(coverLeftHalfAWhile(origin, size, dpr));
                EXPECT_TRUE(spinUntil([&] { return wrongPixels(taps - 1) == 0; }))
                    << wrongPixels(taps - 1) << " pixels that the window above covered show wrong";
                // Where the display keeps what a window covered (its backing store), the panel is not asked; Qt asks
                // for the part again itself, as it does after an expose where the display keeps nothing.
                const uint64_t shown = panel.paintStats().copies;
                host::hostWidget(panel).update(QRect(0, 0, int(size.width / 2), int(size.height)));
                ASSERT_TRUE(spinUntil([&] { return panel.paintStats().copies > shown; })) << "Qt never asked";
                spinFor(50);
                EXPECT_EQ(wrongPixels(taps - 1), 0) << "the part Qt asked for shows wrong";
            }
            if (taps == 5) {
                panel.hide();
                spinFor(100);
                panel.show();
            }
            if (taps == 6) {
                // A larger panel: a new picture, shown whole.
                size = {240, 90};
                panel.setFrame({origin.x, origin.y, size.width, size.height});
            }
            EXPECT_TRUE(showsTaps(taps)) << "taps " << taps << ": " << wrongPixels(taps) << " pixels wrong";
            const auto st = panel.paintStats();
            EXPECT_GT(st.lastShownArea, 0) << "taps " << taps;
            EXPECT_EQ(st.lastCopiedArea, 0) << "taps " << taps << ": a frame was copied into the window's picture";
        }
    }
}

// Changes arriving one loop pass after another (hook events, say) share frames: after the first, at most one frame
// per frame interval, and the last change shows.
TEST(PanelHost, ABurstOfChangesCostsAFramePerInterval) {
    if (rerunUnderXvfb()) return;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Model model;
    host::Panel panel;
    const double interval = 0.25;
    panel.setFrameInterval(interval);
    panel.setRoot(View(Root{&model}));
    ASSERT_TRUE(showRed(panel, {100, 100, 200, 100}));
    spinFor(int(interval * 1000) + 50);

    const uint64_t before = panel.paintCount();
    QElapsedTimer clock;
    clock.start();
    constexpr int kChanges = 301;  // odd: the last one shows blue
    for (int i = 0; i < kChanges; ++i) {
        model.taps = model.taps.get() + 1;
        QCoreApplication::processEvents();
    }
    const double burst = clock.elapsed() / 1000.0;
    ASSERT_TRUE(spinUntil([&] { return screenPixel(150, 150).blue() > 200; })) << "the last change never showed";
    const double total = clock.elapsed() / 1000.0;
    const uint64_t frames = panel.paintCount() - before;
    // The first change paints at once; then one frame at most per interval, the last one after the burst.
    EXPECT_LE(double(frames), 2 + std::ceil(total / interval)) << "burst " << burst << " s, total " << total << " s";
    EXPECT_LT(frames, uint64_t(kChanges) / 10) << "burst " << burst << " s";
    EXPECT_GE(frames, 1u);
    // Idle again: no more frames.
    spinFor(int(interval * 1000) * 2);
    const uint64_t settled = panel.paintCount();
    spinFor(int(interval * 1000) * 2);
    EXPECT_EQ(panel.paintCount(), settled);
}

namespace {

struct TwoValues : ObservableObject {
    Published<int> shown{0, this};
    Published<int> unseen{0, this};  // announced with the object, but no view keys on it
};

struct KeyedRoot {
    TwoValues* values;
    View body(Context& ctx) const {
        ctx.observe(*values, [v = values] { return v->shown.get(); });
        return View(values->shown.get() == 0 ? Color::rgb(1, 0, 0) : Color::rgb(0, 0, 1));
    }
};

// Timer events delivered to any object of the program.
struct TimerEvents : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Timer) ++count;
        return false;
    }
};

}  // namespace

// A change of what a view observes but does not show (the island's views observe the whole state; an agent's step
// behind the hidden island shows nothing) draws no frame and wakes the loop for no timer of the window: it is told
// apart before the loop sleeps. The loop runs as the app's does, waiting for events.
TEST(PanelHost, AChangeNoViewShowsWakesNoFrameTimer) {
    if (rerunUnderXvfb()) return;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TwoValues values;
    host::Panel panel;
    panel.setRoot(View(KeyedRoot{&values}));
    ASSERT_TRUE(showRed(panel, {100, 100, 200, 100}));
    spinFor(300);
    TimerEvents timers;
    qApp->installEventFilter(&timers);
    // Ten ticks of a timer of the test, 30 ms apart, each changing the unseen value or nothing.
    auto ticks = [&](bool change) {
        timers.count = 0;
        QEventLoop loop;
        QTimer ticker;
        int n = 0;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (change) values.unseen = values.unseen.get() + 1;
            if (++n < 10) return;
            ticker.stop();
            loop.quit();
        });
        ticker.start(30);
        loop.exec();
        QTimer::singleShot(60, &loop, &QEventLoop::quit);  // what the last change asked for comes too
        loop.exec();
        return timers.count;
    };
    const int idle = ticks(false);
    const uint64_t frames = panel.paintCount();
    const int changing = ticks(true);
    qApp->removeEventFilter(&timers);
    EXPECT_EQ(values.unseen.get(), 10);
    EXPECT_EQ(panel.paintCount(), frames) << "a change no view shows drew a frame";
    EXPECT_LE(changing, idle + 2) << "the changes woke the loop for the window's frame timer";
    // A change a view shows still draws.
    values.shown = 1;
    EXPECT_TRUE(spinUntil([&] { return screenPixel(150, 150).blue() > 200; })) << "the shown change never showed";
}

// A window that is hidden lets go of its picture and of the blurs its frames kept; shown again, it paints all of it
// anew, as it showed before.
TEST(PanelHost, AHiddenWindowLetsGoOfItsPicturesAndPaintsThemAnewWhenShown) {
    if (rerunUnderXvfb()) return;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    host::Window window("pictures");
    window.setRoot(View(ZStack({View(Color::rgb(0, 0, 1)),
                                View(Rectangle().fill(Color::rgb(1, 0, 0))).frame(120, 60).blur(3)}))
                       .frame(200, 100));
    window.setFrame({100, 100, 200, 100});
    auto& blurs = window.graph().graph().blurCache();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "shown again" : "first shown");
        const uint64_t before = window.paintCount();
        window.show();
        ASSERT_TRUE(spinUntil([&] { return window.paintCount() > before; }));
        ASSERT_TRUE(spinUntil([&] { return screenPixel(200, 150).red() > 200; }));
        EXPECT_EQ(window.paintStats().lastRepaintedArea, 200.0 * 100.0);
        EXPECT_LT(screenPixel(200, 150).blue(), 50);
        EXPECT_GT(screenPixel(105, 105).blue(), 200);
        EXPECT_GT(blurs.bytes(), 0u);
        window.hide();
        ASSERT_TRUE(spinUntil([&] { return blurs.bytes() == 0; })) << "the blurs stayed with the window hidden";
    }
}

// A tap that changes a value nobody observes (a plain field behind a binding, as a control's action may) is still
// shown: the window draws a frame after input a view took, not only after announced changes.
TEST(PanelHost, ATapOnAnUnobservedValueIsShown) {
    if (rerunUnderXvfb()) return;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    int taps = 0;
    host::Panel panel;
    panel.setRoot([&taps] {
        return View(taps == 0 ? Color::rgb(1, 0, 0) : Color::rgb(0, 0, 1)).onTapGesture([&taps] { ++taps; });
    });
    ASSERT_TRUE(showRed(panel, {100, 100, 200, 100}));
    spinFor(100);  // the first frames are done; nothing else asks for one
    click(150, 150);
    ASSERT_TRUE(spinUntil([&] { return taps == 1; }));
    EXPECT_TRUE(spinUntil([&] { return screenPixel(150, 150).blue() > 200; })) << "the tap's change never showed";
}

TEST(PanelHost, LevelsStackAboveEachOtherInOrder) {
    if (rerunUnderXvfb()) return;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    using host::WindowLevel;
    // Three panels over the same spot at the main-menu level + 2, + 4 and + 3, shown in that order.
    struct Spec {
        int above;
        Color color;
    };
    std::vector<Spec> specs = {{2, Color::rgb(1, 0, 0)}, {4, Color::rgb(0, 1, 0)}, {3, Color::rgb(0, 0, 1)}};
    std::vector<std::unique_ptr<host::Panel>> panels;
    for (const auto& sp : specs) {
        auto p = std::make_unique<host::Panel>();
        p->setRoot(View(sp.color));
        p->setLevel(WindowLevel::mainMenu + sp.above);
        p->setFrame({50, 50, 100, 100});
        p->show();
        panels.push_back(std::move(p));
    }
    ASSERT_TRUE(spinUntil([&] {
        for (auto& p : panels)
            if (p->paintCount() == 0) return false;
        return true;
    }));
    // The highest level shows although the + 3 panel was shown after it.
    ASSERT_TRUE(spinUntil([&] { return screenPixel(100, 100).green() > 200; })) << "the + 4 panel is not on top";
    // A normal window shown later stays below the levelled panels.
    host::Window plain("plain");
    plain.setRoot(View(Color::white()));
    plain.setFrame({40, 40, 120, 120});
    plain.show();
    spinFor(200);
    EXPECT_GT(screenPixel(100, 100).green(), 200);
    EXPECT_LT(screenPixel(100, 100).red(), 50);
    // Lowering the top panel below the others hands the spot to the + 3 panel.
    panels[1]->setLevel(WindowLevel::mainMenu + 1);
    ASSERT_TRUE(spinUntil([&] { return screenPixel(100, 100).blue() > 200; })) << "the + 3 panel did not come up";
    EXPECT_LT(screenPixel(100, 100).green(), 50);
    EXPECT_EQ(panels[1]->level(), WindowLevel::mainMenu + 1);
}

namespace {
void typeKey(KeySym sym) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* d = x11->display();
    KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, 1, 0);
    XTestFakeKeyEvent(d, code, 0, 0);
    XFlush(d);
}
void rightClick(int x, int y) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* d = x11->display();
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 3, 1, 0);
    XTestFakeButtonEvent(d, 3, 0, 0);
    XFlush(d);
}
int visibleTopLevels() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) ++n;
    return n;
}
}  // namespace

TEST(PanelHost, DemoWindowShowsTheControlsTogether) {
    if (rerunUnderXvfb()) return;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    struct DemoModel : ObservableObject {
        Published<bool> on{false, this};
        Published<std::string> text{"", this};
        Published<int> mode{0, this};
        Published<double> level{0.4, this};
        Published<bool> popover{false, this};
        Published<int> removed{0, this};
    } m;
    struct Demo {
        DemoModel* m;
        View body(Context& ctx) const {
            ctx.observe(*m);
            DemoModel* mm = m;
            auto bind = [](auto& published) {
                using T = std::decay_t<decltype(published.get())>;
                return Binding<T>([&published] { return published.get(); }, [&published](T v) { published = v; });
            };
            std::vector<View> rows;
            for (int i = 0; i < 40; ++i)
                rows.push_back(Text::verbatim("Row " + std::to_string(i)).frame(std::nullopt, 18));
            return VStack(
                       10, HAlign::leading,
                       {HStack(8,
                               {Button([] {}, Text::verbatim("Bordered")).buttonStyle(ButtonStyle::bordered),
                                Button([] {}, Text::verbatim("Prominent")).buttonStyle(ButtonStyle::borderedProminent),
                                popoverModifier(
                                    Button([mm] { mm->popover = !mm->popover.get(); }, Text::verbatim("Model \u25BE")),
                                    bind(m->popover), Edges::top, [] { return Text::verbatim("A popover window"); },
                                    180)}),
                        Toggle(Text::verbatim("Respect Focus"), bind(m->on)).frame(220).testTag("toggle"),
                        TextField("Your answer\u2026", bind(m->text)).frame(240).testTag("field"),
                        PickerView(Text::verbatim("Gateway"), {"GOWA", "OpenWA"}, bind(m->mode),
                                   PickerStyle::segmented),
                        HStack(12, {Slider(bind(m->level)).frame(160), ProgressView(0.7).frame(120), ProgressView()}),
                        Text::verbatim("Right-click me")
                            .contextMenu({MenuItem::button("Open", [] {}), MenuItem::divider(),
                                          MenuItem::button("Remove", [mm] { mm->removed = mm->removed.get() + 1; })
                                              .destructiveRole()})
                            .testTag("menuRow"),
                        ScrollView(VStack(0, HAlign::leading, rows)).frame(240, 80)})
                .padding(16)
                .foregroundColor(Color::hex("#F1F2F4"))
                .font(ui::Font::system(12))
                .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
                .background(Color::hex("#141518"));
        }
    };
    host::Window window("Controls");
    window.setRoot(View(Demo{&m}));
    window.setFrame({20, 20, 520, 400});
    window.show();
    window.makeKey();
    ASSERT_TRUE(spinUntil([&] { return window.paintCount() > 0; }));
    spinFor(300);
    QRect g(int(window.frame().x), int(window.frame().y), 520, 400);
    auto tagged = [&](const std::string& tag) {
        auto f = frameOfTag(window.graph().inspect({520, 400}), tag);
        EXPECT_TRUE(f) << tag;
        return f ? QPoint(g.x() + int(f->midX()), g.y() + int(f->midY())) : QPoint();
    };
    QPoint toggle = tagged("toggle"), field = tagged("field"), menuRow = tagged("menuRow");
    QImage before = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    before.save(QString::fromStdString((test::artifactsDir() / "controls-demo.png").string()));

    click(toggle.x(), toggle.y());
    ASSERT_TRUE(spinUntil([&] { return m.on.get(); }));
    click(field.x(), field.y());
    spinFor(100);
    typeKey(XK_h);
    typeKey(XK_i);
    ASSERT_TRUE(spinUntil([&] { return m.text.get() == "hi"; })) << "typed: " << m.text.get();
    // The popover opens as a window of its own.
    int windows = visibleTopLevels();
    m.popover = true;
    ASSERT_TRUE(spinUntil([&] { return visibleTopLevels() == windows + 1; }));
    spinFor(200);
    QGuiApplication::primaryScreen()->grabWindow(0).toImage().save(
        QString::fromStdString((test::artifactsDir() / "controls-demo-popover.png").string()));
    m.popover = false;
    ASSERT_TRUE(spinUntil([&] { return visibleTopLevels() == windows; }));
    // A secondary click opens the context menu as a Qt menu.
    rightClick(menuRow.x(), menuRow.y());
    ASSERT_TRUE(spinUntil([&] { return QApplication::activePopupWidget() != nullptr; }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().size(), 3);  // two items and the divider
    typeKey(XK_Escape);
    ASSERT_TRUE(spinUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
}

// A popover asked to open above an anchor at the top of the screen opens below it, inside the screen; and however
// often the panel under it draws (an indeterminate progress bar animates), its views appear once per opening.
TEST(PanelHost, APopoverStaysOnTheScreenAndAppearsOncePerOpening) {
    if (rerunUnderXvfb()) return;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    struct Model : ObservableObject {
        Published<bool> open{false, this};
        int appeared = 0;
    } m;
    struct Root {
        Model* m;
        View body(Context& ctx) const {
            ctx.observe(*m);
            Model* mm = m;
            Binding<bool> open([mm] { return mm->open.get(); }, [mm](bool v) { mm->open = v; });
            View list = VStack(4, HAlign::leading,
                               {Text::verbatim("Provider"), Text::verbatim("Model one"), Text::verbatim("Model two")})
                            .frame(200, 240)
                            .onAppear([mm] { ++mm->appeared; });
            return HStack(8, {popoverModifier(Text::verbatim("Model \u25BE").testTag("anchor"), open, Edges::bottom,
                                              [list] { return list; }),
                              ProgressView().frame(80)})
                .padding(4)
                .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
                .background(Color::hex("#141518"));
        }
    };
    host::Panel panel;
    panel.setRoot(View(Root{&m}));
    panel.setFrame({100, 0, 300, 40});
    panel.show();
    ASSERT_TRUE(spinUntil([&] { return panel.paintCount() > 0; }));
    const int windows = visibleTopLevels();
    m.open = true;
    ASSERT_TRUE(spinUntil([&] { return visibleTopLevels() == windows + 1; }));
    spinFor(1000);
    QWidget* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w != &host::hostWidget(panel)) shown = w;
    ASSERT_NE(shown, nullptr);
    const QRect g = shown->geometry(), screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_GE(g.top(), screen.top()) << "the popover opened above the screen's top";
    EXPECT_GE(g.top(), 20) << "below its anchor";
    EXPECT_LE(g.bottom(), screen.bottom());
    EXPECT_EQ(m.appeared, 1) << "its views appeared again at each of the panel's frames";

    m.open = false;
    ASSERT_TRUE(spinUntil([&] { return visibleTopLevels() == windows; }));
    m.open = true;
    ASSERT_TRUE(spinUntil([&] { return visibleTopLevels() == windows + 1; }));
    spinFor(300);
    EXPECT_EQ(m.appeared, 2) << "a new opening appears once more";
}
