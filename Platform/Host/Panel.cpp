#include "Platform/Host/Panel.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QAccessible>
#include <QBackingStore>
#include <QGuiApplication>
#include <QInputMethod>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Platform/Foundation/FreeMemory.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Host/HostAccessibility.h"
#include "Platform/Host/HotKeyRegistrar.h"
#include "Platform/Host/WaylandSession.h"
#include "Platform/Host/X11/X11Support.h"
#include "Platform/UI/detail/Core.h"

// X11 after Qt: Xlib's macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <xcb/xcb.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#undef Bool
#undef Status

namespace lf::host {

namespace {

// Asked several times a frame; the application's platform and its display do not change while it lives.
Display* x11Display() {
    static const QGuiApplication* askedFor = nullptr;
    static Display* display = nullptr;
    if (!qGuiApp) return nullptr;
    if (askedFor != qGuiApp) {
        auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                        ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                        : nullptr;
        display = x11 ? x11->display() : nullptr;
        askedFor = qGuiApp;
        QObject::connect(qGuiApp, &QObject::destroyed, [] { askedFor = nullptr, display = nullptr; });
    }
    return display;
}

xcb_connection_t* x11Connection() {
    static const QGuiApplication* askedFor = nullptr;
    static xcb_connection_t* connection = nullptr;
    if (!qGuiApp) return nullptr;
    if (askedFor != qGuiApp) {
        auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                        ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                        : nullptr;
        connection = x11 ? x11->connection() : nullptr;
        askedFor = qGuiApp;
        QObject::connect(qGuiApp, &QObject::destroyed, [] { askedFor = nullptr, connection = nullptr; });
    }
    return connection;
}

// Whether an address lies in a mapping this process shares with another (/proc/self/maps: its permissions' last
// letter is "s").
bool inSharedMapping(const void* p) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) == 3 && at >= from && at < to)
            return perms[3] == 's';
    }
    return false;
}

class HostWidget;
std::vector<HostWidget*>& allHosts();
void installX11EventWatch();

class HostWidget : public QWidget {
  public:
    HostWindow::Kind kind;
    ui::ViewGraph graph;
    std::vector<ui::Rect> inputRegions;
    bool ignoresMouse = false;
    std::map<uint64_t, std::unique_ptr<HostWindow>> presented;
    std::map<uint64_t, ui::Edges> presentedEdges;  // the side each popover opened on, kept while it shows
    void present(const std::vector<ui::Presentation>& list);
    // The kept picture: frames paint into it only what changed, and paint events copy the asked part to the window.
    QImage buffer;
    double bufferScale = 0;
    uint64_t bufferFrame = 0;  // the graph's frame the picture holds
    bool bufferIsWindows = false;  // the kept picture is the window's own (paintsIntoWindow)
    HostWindow::PaintStats stats;
    // The frame clock: a change asks for a frame, and frames follow each other at most once per display interval,
    // so a burst of changes costs one frame.
    QTimer frameTimer;
    std::chrono::steady_clock::time_point lastFrameAt{};  // when the last frame was due (renderFrame)
    std::optional<double> frameIntervalOverride;
    WindowLevel level = WindowLevel::floating;
    uint64_t raisedAt = 0;  // orders windows of one level: the last raised on top

    explicit HostWidget(HostWindow::Kind k) : kind(k) {
        static const bool accessible = [] {
            QAccessible::installFactory(&HostWidget::accessibleFor);
            installX11EventWatch();
            return true;
        }();
        (void)accessible;
        if (kind == HostWindow::Kind::panel) {
            // Not focusable as far as Qt knows: Qt would otherwise ask the window manager to activate the panel on
            // every press into it, and a window manager may answer that late by handing the keyboard to a window of
            // its own, after the panel took it (takeKeyboard).
            setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint |
                           Qt::WindowDoesNotAcceptFocus);
            if (bypassesWaylandWindowManager()) setWindowFlag(Qt::X11BypassWindowManagerHint);
            setAttribute(Qt::WA_TranslucentBackground);
            setAttribute(Qt::WA_ShowWithoutActivating);
            setFocusPolicy(Qt::StrongFocus);
        }
        setAttribute(Qt::WA_NoSystemBackground);
        setMouseTracking(true);
        setAcceptDrops(true);  // XDND: the views' drop targets decide what they take
        frameTimer.setSingleShot(true);
        frameTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&frameTimer, &QTimer::timeout, this, [this] { tick(); });
        if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { settleBeforeSleep(); });
        graph.setOnInvalidate([this] { requestFrame(0); });
        graph.setMenuPresenter([this](const std::vector<ui::MenuItem>& items, ui::Point p) { presentMenu(items, p); });
        graph.setPresenter([this](const std::vector<ui::Presentation>& list) { present(list); });
        setAttribute(Qt::WA_InputMethodEnabled);
    }

    // A wlroots compositor (sway) floats an X11 window it manages in the middle of the screen and hands it the
    // keyboard as it maps; one it leaves alone stays where it asks, above the other windows, and a utility window
    // (Qt's tool window) is never given the keyboard by the compositor, so the keyboard stays where the user has it.
    bool bypassesWaylandWindowManager() const {
        return kind == HostWindow::Kind::panel && x11Display() && isWaylandSession() &&
               waylandDesktop([](const char* name) { return std::getenv(name); }) == WaylandDesktop::wlroots;
    }

    // Screen readers see the window's controls through the view tree.
    static QAccessibleInterface* accessibleFor(const QString&, QObject* object) {
        if (auto* w = dynamic_cast<HostWidget*>(object)) return makeHostAccessible(w, w->graph);
        return nullptr;
    }

    bool inInput(QPointF p) const {
        if (ignoresMouse) return false;
        if (inputRegions.empty()) return true;
        for (const auto& r : inputRegions)
            if (r.contains({p.x(), p.y()})) return true;
        return false;
    }

    void applyInputShape() {
        Display* d = x11Display();
        if (!d) applyWaylandInputRegion();
        if (!d || !winId()) return;
        std::vector<XRectangle> rects;
        if (ignoresMouse) {
            // An empty input shape: the window takes no clicks at all; through XWayland, where it drew.
            if (hoversWherePainted() && !paintedBox.isEmpty())
                rects.push_back({static_cast<short>(paintedBox.x()), static_cast<short>(paintedBox.y()),
                                 static_cast<unsigned short>(paintedBox.width()),
                                 static_cast<unsigned short>(paintedBox.height())});
        } else if (inputRegions.empty()) {
            rects.push_back({0, 0, static_cast<unsigned short>(std::max(1, width())),
                             static_cast<unsigned short>(std::max(1, height()))});
        }
        double dpr = devicePixelRatioF();
        for (const auto& r : ignoresMouse ? std::vector<ui::Rect>{} : inputRegions)
            rects.push_back({static_cast<short>(std::floor(r.x * dpr)), static_cast<short>(std::floor(r.y * dpr)),
                             static_cast<unsigned short>(std::ceil(r.width * dpr)),
                             static_cast<unsigned short>(std::ceil(r.height * dpr))});
        XShapeCombineRectangles(d, static_cast<::Window>(winId()), ShapeInput, 0, 0, rects.data(), int(rects.size()),
                                ShapeSet, Unsorted);
        // Waits until the server has it: a click right after must already go where the new shape sends it.
        XSync(d, False);
    }

    // On a Wayland session an application learns where the pointer is only while the compositor sends it to one of
    // its surfaces (through XWayland, to one of its X11 windows), which it does only within the input region: a panel
    // that ignores the mouse until its pointer poll sees the pointer over what it shows would never see it. Such a
    // panel keeps the box of what it drew as its input region; the clear rest still passes the pointer and clicks to
    // the windows below.
    QRect paintedBox;                               // pixels
    std::vector<std::pair<int, int>> paintedRows;  // each pixel row's first and last painted column, or (0, -1)
    bool hoversWherePainted() const {
        return kind == HostWindow::Kind::panel && inputRegions.empty() && isWaylandSession() &&
               (x11Display() || QGuiApplication::platformName() == QLatin1String("wayland"));
    }
    void trackPaintedBox(const QRect& changed) {
        if (!hoversWherePainted()) return;
        const int w = buffer.width(), h = buffer.height();
        int from = changed.top(), to = changed.bottom() + 1;
        if (int(paintedRows.size()) != h) {
            paintedRows.assign(size_t(h), {0, -1});
            from = 0, to = h;
        }
        for (int y = std::max(0, from); y < std::min(h, to); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(buffer.constScanLine(y));
            int first = 0, last = w - 1;
            while (first < w && qAlpha(row[first]) == 0) ++first;
            while (last >= first && qAlpha(row[last]) == 0) --last;
            paintedRows[size_t(y)] = first < w ? std::make_pair(first, last) : std::make_pair(0, -1);
        }
        QRect box;
        for (int y = 0; y < h; ++y)
            if (paintedRows[size_t(y)].second >= paintedRows[size_t(y)].first)
                box |= QRect(QPoint(paintedRows[size_t(y)].first, y), QPoint(paintedRows[size_t(y)].second, y));
        if (box == paintedBox) return;
        paintedBox = box;
        if (ignoresMouse) applyInputShape();
    }

    // A Wayland compositor sends a surface the clicks its input region covers, so the clear parts of a native panel
    // pass them to the windows below. Qt keeps the input region as the window's mask.
    void applyWaylandInputRegion() {
        if (kind != HostWindow::Kind::panel || !windowHandle() || QGuiApplication::platformName() != QLatin1String("wayland"))
            return;
        QRegion region;
        const double dpr = devicePixelRatioF();
        if (ignoresMouse && hoversWherePainted() && !paintedBox.isEmpty())
            region = QRectF(QPointF(paintedBox.topLeft()) / dpr, QSizeF(paintedBox.size()) / dpr).toAlignedRect();
        else if (ignoresMouse)
            region = QRegion(-1, -1, 1, 1);  // outside the surface: no input at all (an empty mask means the whole)
        else
            for (const auto& r : inputRegions)
                region += QRect(int(std::floor(r.x)), int(std::floor(r.y)), int(std::ceil(r.width)), int(std::ceil(r.height)));
        windowHandle()->setMask(region);
    }

    // Without a compositing manager a translucent window shows black where it is clear, so a panel is cut to what
    // it drew (its bounding shape follows the painted pixels); with one, the shape is left whole. Whether this frame
    // cuts the window: an X11 panel without a compositor (a cut left from before one started is taken back).
    bool cutsToContent() {
        Display* d = x11Display();
        if (!d || !winId() || kind != HostWindow::Kind::panel) return false;
        if (!compositorRunning(d)) return true;
        if (shapedToContent) {
            XShapeCombineMask(d, static_cast<::Window>(winId()), ShapeBounding, 0, 0, None, ShapeSet);
            shapedToContent = false;
            XFlush(d);
        }
        return false;
    }

    // The painted runs of the rows read again where a frame repainted (`changed`, in pixels), all of them for the
    // first cut or a new size; true when a row's runs changed. Only the pieces are read: the box around them holds
    // pixels no frame touched (an open island's mascots and ticker lie apart along the same rows). It touches only
    // the kept picture and the runs, so it runs on the thread that painted, while the pixels are in its cache (read
    // from another processor's cache they cost several times as much).
    bool readPaintedRuns(const std::vector<QRect>& changed) {
        const int w = buffer.width(), h = buffer.height();
        const bool whole = !shapedToContent || int(shapeRows.size()) != h || shapeWidth != w;
        if (whole) {
            shapeRows.assign(size_t(h), {});
            shapeWidth = w;
        }
        bool differs = !shapedToContent;
        // Only the changed columns are read again: the runs left and right of them stand, cut at their edges and
        // joined to what touches them, so that a row's runs stay the same list for the same pixels.
        std::vector<std::pair<int, int>>& runs = shapeScratch;
        const auto add = [&runs](int start, int length) {
            if (length <= 0) return;
            if (!runs.empty() && runs.back().first + runs.back().second == start)
                runs.back().second += length;
            else
                runs.emplace_back(start, length);
        };
        const auto readAgain = [&](QRect piece) {
            piece &= QRect(0, 0, w, h);
            if (piece.isEmpty()) return;
            stats.lastShapeReadPixels += uint64_t(piece.width()) * uint64_t(piece.height());
            const int left = piece.left(), right = piece.right() + 1;
            for (int y = piece.top(); y <= piece.bottom(); ++y) {
                runs.clear();
                const auto& before = shapeRows[size_t(y)];
                for (auto [x, n] : before) add(x, std::min(x + n, left) - x);
                const auto* row = reinterpret_cast<const QRgb*>(buffer.constScanLine(y));
                for (int x = left; x < right;) {
                    x = pastRun(row, x, right, false);
                    const int start = x;
                    x = pastRun(row, x, right, true);
                    add(start, x - start);
                }
                for (auto [x, n] : before) {
                    const int start = std::max(x, right);
                    add(start, x + n - start);
                }
                if (runs != before) {
                    shapeRows[size_t(y)] = runs;
                    differs = true;
                }
            }
        };
        if (whole)
            readAgain(QRect(0, 0, w, h));
        else
            for (const QRect& piece : changed) readAgain(piece);
        return differs;
    }

    // The window cut to the painted runs of every row.
    void applyBoundingShape() {
        Display* d = x11Display();
        std::vector<XRectangle> rects;
        for (int y = 0; y < int(shapeRows.size()); ++y)
            for (auto [x, n] : shapeRows[size_t(y)])
                rects.push_back({static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(n), 1});
        XShapeCombineRectangles(d, static_cast<::Window>(winId()), ShapeBounding, 0, 0, rects.data(), int(rects.size()),
                                ShapeSet, YXBanded);
        XFlush(d);
        shapedToContent = true;
    }

    // The first column from `x` on, before `end`, whose pixel is clear (`painted`) or painted (not `painted`):
    // sixteen then four pixels at a time where the processor has the instructions (an island's rows are long
    // opaque runs).
    static int pastRun(const QRgb* row, int x, int end, bool painted) {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const int allClear = painted ? 0 : 0xF;
        const auto clear = [&](int at) {
            return _mm_cmpeq_epi32(_mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at)), 24), zero);
        };
        for (; x + 16 <= end; x += 16) {
            const __m128i a = clear(x), b = clear(x + 4), c = clear(x + 8), d = clear(x + 12);
            // Painted: none of the sixteen clear; clear: all of them.
            const __m128i all = painted ? _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))
                                        : _mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d));
            if (_mm_movemask_ps(_mm_castsi128_ps(all)) != allClear) break;
        }
        for (; x + 4 <= end; x += 4)
            if (_mm_movemask_ps(_mm_castsi128_ps(clear(x))) != allClear) break;
#endif
        while (x < end && (qAlpha(row[x]) != 0) == painted) ++x;
        return x;
    }

    // The compositing manager's selection, looked up at most every two seconds.
    bool compositorRunning(Display* d) {
        auto now = std::chrono::steady_clock::now();
        if (now - compositorCheckedAt > std::chrono::seconds(2) || !compositorChecked) {
            compositorChecked = true;
            compositorCheckedAt = now;
            char name[32];
            std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(d));
            compositor = XGetSelectionOwner(d, XInternAtom(d, name, False)) != None;
        }
        return compositor;
    }
    bool compositor = false;
    bool compositorChecked = false;
    std::chrono::steady_clock::time_point compositorCheckedAt;
    bool shapedToContent = false;
    std::vector<std::vector<std::pair<int, int>>> shapeRows;  // the painted runs (start, length) of each pixel row
    std::vector<std::pair<int, int>> shapeScratch;
    int shapeWidth = 0;

    // A panel never takes the keyboard by itself: the window manager is told it takes no input, so it neither
    // focuses the panel when it maps nor on a click; the panel takes the keyboard itself (takeKeyboard) when asked
    // or clicked, and gives it back to the window that had it.
    bool takesKeyboardOnClick = false;
    ::Window keyboardBefore = 0;
    // Set while the panel holds the keyboard it took: giving it back twice in a row (closing calls both the mode's
    // and the close path's) must not take it from the window it was just given back to, which Qt still sees as
    // ours until the focus-out arrives.
    bool holdsKeyboard = false;

    bool ownsWindow(::Window w) const {
        for (const HostWidget* h : allHosts())
            if (h->testAttribute(Qt::WA_WState_Created) && static_cast<::Window>(h->winId()) == w) return true;
        return false;
    }
    void rememberKeyboardOwner() {
        Display* d = x11Display();
        if (!d) return;
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        if (focus != 0 && focus != PointerRoot && !ownsWindow(focus)) keyboardBefore = focus;
    }
    // Whether the keyboard is this window's now. Qt learns of a focus change late (it waits a moment after a
    // focus-out for a focus-in that may follow), so on X11 the server is asked.
    bool holdsKeyboardNow() const {
        Display* d = x11Display();
        if (!d || !testAttribute(Qt::WA_WState_Created)) return isActiveWindow();
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        return focus == static_cast<::Window>(winId());
    }
    // `time`: the X server time of the click that asks for the keyboard; none when the app asks by itself.
    void takeKeyboard(unsigned long time = CurrentTime) {
        rememberKeyboardOwner();
        holdsKeyboard = true;
        Display* d = x11Display();
        // A panel is not activated through the window manager (see the panel's window flags).
        if (!d || kind != HostWindow::Kind::panel) activateWindow();
        setFocus();
        if (!d) return;
        // The window manager leaves a panel that takes no input alone; the panel sets the focus itself, as of the
        // click that asked for it, so that a click elsewhere since then keeps the keyboard where it went.
        const ::Window self = static_cast<::Window>(winId());
        x11::ErrorTrap trap(d);
        ::Window before = 0;
        int revert = 0;
        XGetInputFocus(d, &before, &revert);
        XSetInputFocus(d, self, RevertToParent, time);
        if (time != CurrentTime) {
            // A window manager that handles the click first may have set the focus (to the window that had it, or a
            // window of its own) with a later time than the click's, which makes the server drop the request above.
            // The keyboard still where it was: nothing else took it since, and the click's request is made now.
            ::Window now = 0;
            XGetInputFocus(d, &now, &revert);
            if (now != self && now == before) XSetInputFocus(d, self, RevertToParent, CurrentTime);
            // On a busy machine the window manager may handle the click only after this: look again shortly.
            for (int ms : {100, 300, 700})
                QTimer::singleShot(ms, this, [this] { keepKeyboardAfterClick(); });
        }
        trap.error();
    }
    // The keyboard taken back from the panel soon after a click on it, while it still holds it and the pointer is
    // still on it (a click elsewhere would have moved the pointer): the window manager's late handling of that
    // click, which the panel undoes.
    void keepKeyboardAfterClick() {
        Display* d = x11Display();
        if (!d || !holdsKeyboard || !isVisible()) return;
        const ::Window self = static_cast<::Window>(winId());
        x11::ErrorTrap trap(d);
        ::Window now = 0;
        int revert = 0;
        XGetInputFocus(d, &now, &revert);
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XWindowAttributes a{};
        if (now != self && XQueryPointer(d, self, &root, &child, &rootX, &rootY, &x, &y, &mask) &&
            XGetWindowAttributes(d, self, &a) && x >= 0 && y >= 0 && x < a.width && y < a.height)
            XSetInputFocus(d, self, RevertToParent, CurrentTime);
        trap.error();
    }
    void giveKeyboardBack() {
        const bool took = std::exchange(holdsKeyboard, false);
        // Qt hears of the focus it was given late on a busy machine: the server is asked too, or a panel closed
        // before that focus-in arrived would keep the keyboard the user types into.
        const bool had = (isActiveWindow() || holdsKeyboardNow()) && (took || kind != HostWindow::Kind::panel);
        clearFocus();
        Display* d = x11Display();
        const ::Window before = std::exchange(keyboardBefore, 0);
        if (had && isWaylandSession() && (!d || !before)) return releaseKeyboardToCompositor();
        if (!d || !had) return;
        x11::ErrorTrap trap(d);
        XWindowAttributes a{};
        if (before && XGetWindowAttributes(d, before, &a) && a.map_state == IsViewable) {
            // Through the window manager, so it marks the window active, and directly for a desktop without one.
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = before;
            e.xclient.message_type = x11::atom(d, "_NET_ACTIVE_WINDOW");
            e.xclient.format = 32;
            e.xclient.data.l[0] = 2;  // on the user's behalf
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
            XSetInputFocus(d, before, RevertToPointerRoot, CurrentTime);
        } else {
            XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
        }
        trap.error();
    }

    // On a Wayland session only the compositor moves the keyboard between clients, and the window that had it
    // before the panel took it is no X window the panel could hand it to. Unmapped, the panel loses it and the
    // compositor gives it to the window it falls to (the one that had it, as a rule); mapped again at once, the panel
    // takes nothing, as it never takes the keyboard when it maps.
    bool remapping = false;
    void releaseKeyboardToCompositor() {
        if (!isVisible()) return;
        remapping = true;
        hide();
        if (Display* d = x11Display()) XSync(d, False);
        show();
        raise();
        remapping = false;
    }

    void onAllDesktops() {
        Display* d = x11Display();
        if (!d || kind != HostWindow::Kind::panel) return;
        if (XWMHints* hints = XAllocWMHints()) {
            if (XWMHints* had = XGetWMHints(d, static_cast<::Window>(winId()))) {
                *hints = *had;
                XFree(had);
            }
            hints->flags |= InputHint;
            hints->input = False;
            XSetWMHints(d, static_cast<::Window>(winId()), hints);
            XFree(hints);
        }
        Atom desktop = XInternAtom(d, "_NET_WM_DESKTOP", 0);
        unsigned long all = 0xFFFFFFFFul;
        XChangeProperty(d, static_cast<::Window>(winId()), desktop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&all), 1);
        // Set before the window is mapped, where Qt merges its own states into these.
        Atom states[] = {XInternAtom(d, "_NET_WM_STATE_STICKY", 0), XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", 0),
                         XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", 0)};
        XChangeProperty(d, static_cast<::Window>(winId()), XInternAtom(d, "_NET_WM_STATE", 0), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(states), 3);
        XFlush(d);
    }

    double frameInterval() const {
        if (frameIntervalOverride) return *frameIntervalOverride;
        // The window's own screen once it has a window: the widget's answer walks up to it first, and every change
        // of what a view observes asks.
        const QWindow* w = windowHandle();
        QScreen* s = w ? w->screen() : screen();
        double hz = s ? s->refreshRate() : 60;
        return 1.0 / (hz >= 24 && hz <= 500 ? hz : 60);
    }

    // A frame no sooner than `after` seconds from now, nor sooner than one interval after the last frame was due.
    void requestFrame(double after) {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        const auto earliest = lastFrameAt + duration_cast<steady_clock::duration>(duration<double>(frameInterval()));
        const auto at = std::max(earliest, now + duration_cast<steady_clock::duration>(duration<double>(after)));
        const int ms = int(std::ceil(duration<double, std::milli>(at - now).count()));
        // An earlier frame already asked for serves this one too.
        if (frameTimer.isActive() && frameTimer.remainingTime() <= ms) return;
        frameTimer.start(std::max(0, ms));
    }

    QSize pixelSize() const {
        const double dpr = devicePixelRatioF();
        return {std::max(1, int(std::ceil(width() * dpr))), std::max(1, int(std::ceil(height() * dpr)))};
    }

    // Where a window's picture (its backing store) keeps its pixels between paint events, it is the kept picture
    // itself: frames paint straight into it, and a paint event has nothing to copy, only the asked part to show.
    // The picture must be an image of the kept picture's pixels and size (Qt's xcb store holds the same four-byte
    // pixels for an opaque window). The window's picture is written only after the display has read what it was last
    // shown from it (its shared memory): outside a paint event a mark (below) or beginPaint waits for that, as Qt
    // does before its own painting; inside one Qt waited only if that lay in the part asked, so the display is
    // waited for here. Returns the store whose painting the caller ends after the frame (null inside a paint event,
    // or with a picture of our own).
    //
    // A translucent window's picture keeps its pixels too, but Qt clears what a paint event asks for before the
    // event (and the copy into it then read every pixel again, from the painting thread's cache): its frames are
    // painted into it and sent to the display by the window itself, with no paint event, when the picture lies in
    // memory shared with the display (elsewhere Qt sends only what its own painting marked). A paint event Qt asks
    // for (an expose) then paints the frame whole again.
    //
    // An opaque window's picture in shared memory is sent by the window itself too, with the same mark, instead of
    // being asked for in a paint event: Qt's painting would wait for a round trip to the display at every frame (it
    // syncs before painting where the last sending may still be read) and pass the frame through its repaint
    // bookkeeping and a paint event that has nothing to copy. Such a frame begins Qt's painting on no part, so Qt
    // neither waits nor marks anything to upload (the display reads the shared picture itself).
    QBackingStore* paintIntoWindow(bool inPaintEvent) {
        const bool keeps = keepsPixelsBetweenPaints();
        QBackingStore* store = (keeps || translucentOnX11()) && x11Display() ? backingStore() : nullptr;
        const auto pictureOf = [](QPaintDevice* device) {
            return device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
        };
        // (Its bits, not the image, which Qt may replace as painting begins; a picture Qt makes anew then, for a new
        // size, is taken at the next frame.)
        const QImage* before = store ? pictureOf(store->paintDevice()) : nullptr;
        const uchar* beforeBits = before ? before->constBits() : nullptr;
        const bool shared = beforeBits && sharedWithDisplay(beforeBits);
        const bool begins = store && !inPaintEvent && keeps;
        if (begins) store->beginPaint(shared ? QRegion() : QRegion(rect()));
        QImage* picture = store ? pictureOf(store->paintDevice()) : nullptr;
        const bool sends = picture && (!keeps || (shared && picture->constBits() == beforeBits));
        if (!picture || picture->format() != QImage::Format_ARGB32_Premultiplied || picture->size() != pixelSize() ||
            (!keeps && !sharedWithDisplay(picture->constBits())) || (begins && shared && !sends)) {
            if (begins) store->endPaint();
            if (bufferIsWindows) {
                buffer = QImage();
                bufferIsWindows = false;
            }
            return nullptr;
        }
        sendsOwn = sends;
        if (!keeps)
            waitForDisplayRead();
        else if (inPaintEvent) {
            if (Display* d = x11Display()) XSync(d, False);
        } else if (sends) {
            waitForDisplayRead();
        }
        if (!bufferIsWindows || buffer.constBits() != picture->constBits() || buffer.size() != picture->size() ||
            buffer.bytesPerLine() != picture->bytesPerLine()) {
            // (Its pixels are whatever the window showed: the first frame in it paints it whole.)
            buffer = QImage(const_cast<uchar*>(picture->constBits()), picture->width(), picture->height(),
                            picture->bytesPerLine(), picture->format());
            bufferFrame = 0;
            bufferIsWindows = true;
        }
        return inPaintEvent || !keeps ? nullptr : store;
    }

    bool translucentOnX11() const {
        static const bool platform = QGuiApplication::platformName() == QLatin1String("xcb");
        return platform && testAttribute(Qt::WA_TranslucentBackground);
    }
    // Frames painted into the window's picture and sent by the window itself (see paintIntoWindow).
    bool sendsOwn = false;
    bool sendsOwnFrames() const { return bufferIsWindows && sendsOwn; }
    // Whether Qt clears what a paint event asks for in the window's picture (a translucent one's).
    bool paintEventsClear() const { return bufferIsWindows && !keepsPixelsBetweenPaints(); }

    // Whether the window's picture lies in memory shared with the display (MIT-SHM), where the display reads it
    // when sent; otherwise Qt keeps what to upload itself. Looked up once per picture.
    const void* sharedCheckedFor = nullptr;
    bool sharedChecked = false;
    bool sharedWithDisplay(const void* bits) {
        if (bits != sharedCheckedFor) {
            sharedCheckedFor = bits;
            sharedChecked = inSharedMapping(bits);
        }
        return sharedChecked;
    }

    // The display reads a picture sent in shared memory when it handles the request: the picture is painted again
    // only after that. A request whose answer follows that one is sent with each sending, and its answer, long
    // there at the next frame, is taken before painting (where Qt's own painting waits for a round trip).
    // Without a mark (nothing sent yet, or Qt sent what a paint event asked), a round trip.
    std::optional<unsigned> readMark;
    void waitForDisplayRead() {
        xcb_connection_t* c = x11Connection();
        if (!c) return;
        const xcb_get_input_focus_cookie_t mark = readMark ? xcb_get_input_focus_cookie_t{*readMark} : xcb_get_input_focus(c);
        readMark.reset();
        free(xcb_get_input_focus_reply(c, mark, nullptr));
    }
    void dropReadMark() {
        if (xcb_connection_t* c = x11Connection(); c && readMark) xcb_discard_reply(c, *readMark);
        readMark.reset();
    }
    void sendToDisplay(const QRegion& points) {
        if (points.isEmpty()) return;
        QBackingStore* store = backingStore();
        if (!store || !windowHandle()) return;
        store->flush(points, windowHandle());
        if (xcb_connection_t* c = x11Connection()) {
            dropReadMark();
            readMark = xcb_get_input_focus(c).sequence;
            xcb_flush(c);
        }
        const QRect bounds = points.boundingRect();
        double area = 0;
        for (const QRect& r : points) area += double(r.width()) * r.height();
        ++stats.copies;
        stats.lastCopied = {double(bounds.x()), double(bounds.y()), double(bounds.width()), double(bounds.height())};
        stats.lastCopiedArea = 0;
        stats.lastShownArea = area;
    }

    // Builds the frame and paints into the kept picture what differs from the one it holds. Returns the part
    // repainted, in window points.
    QRect renderFrame(bool inPaintEvent = false) {
        using namespace std::chrono;
        // Frames keep the display's cadence: the next is due an interval after this one was due, not after it ended,
        // so neither the time a frame takes nor the timer's lateness slows the rate (at 60 Hz a frame ending 2 ms
        // after it started, on a timer rounded up to the millisecond, came every 18.5 ms). After a pause, or a frame
        // late by a whole interval, the cadence starts again from now.
        const auto started = steady_clock::now();
        const auto interval = duration_cast<steady_clock::duration>(duration<double>(frameInterval()));
        const auto due = lastFrameAt + interval;
        lastFrameAt = started + interval / 2 >= due && started < due + interval ? due : started;
        auto& g = graph.graph();
        ui::Size size{double(width()), double(height())};
        g.takePictureOwnerBit();  // from its first frame's text on
        g.frame(size);
        const double dpr = devicePixelRatioF();
        const QSize px = pixelSize();
        QBackingStore* painting = paintIntoWindow(inPaintEvent);
        const bool kept = buffer.size() == px && bufferScale == dpr && bufferFrame + 1 == g.frames();
        if (buffer.size() != px) buffer = QImage(px, QImage::Format_ARGB32_Premultiplied);
        buffer.setDevicePixelRatio(dpr);
        bufferScale = dpr;
        double pixels = 0;
        std::vector<QRect>& painted = paintedPieces;
        QRegion repaintedPixels;
        bool cutChanged = false;
        const std::function<void(const std::vector<QRect>&)> readCut = [&](const std::vector<QRect>& pieces) {
            cutChanged = readPaintedRuns(pieces);
        };
        stats.lastShapeReadPixels = 0;
        const bool cuts = cutsToContent();
        ui::Rect r = ui::detail::paintFrame(g, buffer, size, dpr, kept, &pixels, &repaintedPixels, &painted,
                                            cuts ? &readCut : nullptr);
        if (painting) painting->endPaint();
        bufferFrame = g.frames();
        if (sendsOwnFrames()) {
            // (Nothing to copy: the frame is the window's picture.)
            uncopied = QRegion();
            askedSinceCopy = QRegion();
        } else if (!kept)
            uncopied = QRegion(buffer.rect());
        else if (uncopied.isEmpty())
            uncopied = std::move(repaintedPixels);
        else
            uncopied |= repaintedPixels;
        ++stats.frames;
        stats.lastRepainted = r;
        stats.lastRepaintedArea = pixels / (dpr * dpr);
        const QRect changed = QRectF(r.x, r.y, r.width, r.height).toAlignedRect().intersected(rect());
        // What the window is then asked to show again: the pieces repainted, not their bounds (dots scattered over
        // a header and two cards would otherwise copy most of the window at every frame). Pieces near each other go
        // as one: the picture holds the whole frame, so copying some unchanged pixels too changes nothing, while
        // each rectangle costs the window's repaint bookkeeping and the display a request. The copy costs by the
        // pixel (the window's picture is shared with the display), so only pieces close together merge.
        // A translucent panel's picture has what is asked cleared by Qt and then copied whole at each paint event,
        // or, sent by the window itself, read by the display by the pixel: what merging adds costs by the device
        // pixel, so at scale 2 a quarter as many square points merge (the open island's mascot, ticker and a pill's
        // mascot were asked as one box twice their size).
        constexpr double kMergeSlack = 20000;  // square points at scale 1
        constexpr int kMergeGap = 50;          // points
        const double slack = keepsPixelsBetweenPaints() ? kMergeSlack : kMergeSlack / std::max(1.0, dpr * dpr);
        std::vector<QRect> pieces;
        for (const QRect& px : painted)
            pieces.push_back(dpr == 1 ? px
                                      : QRectF(px.x() / dpr, px.y() / dpr, px.width() / dpr, px.height() / dpr)
                                            .toAlignedRect());
        changedRegion = QRegion();
        for (const QRect& r : ui::detail::mergedNear(std::move(pieces), slack, kMergeGap)) changedRegion += r;
        changedRegion &= rect();
        if (cutChanged) applyBoundingShape();
        trackPaintedBox(pixelsOf(changed));
        g.deliverPresentations();
        if (g.focusedId() != announcedFocus) {
            announcedFocus = g.focusedId();
            announceFocus(this);
        }
        followCaret();
        scheduleNext();
        return changed;
    }
    uint64_t announcedFocus = 0;  // the view whose focus assistive technology was last told of
    std::vector<QRect> paintedPieces;  // the pieces the last frame repainted (pixels), kept for their room
    QRegion changedRegion;        // what the last frame repainted (points)
    // The pieces of the picture frames repainted since a paint event copied them (pixels), and what those frames
    // asked the window to show again (points): a paint event that asks for no more than that copies only the pieces
    // (see paintEvent).
    QRegion uncopied;
    QRegion askedSinceCopy;

    // The window is asked to show what the last frame repainted.
    void showChanged() {
        if (changedRegion.isEmpty()) return;
        if (sendsOwnFrames()) return sendToDisplay(changedRegion);
        askedSinceCopy += changedRegion;
        update(changedRegion);
    }

    bool bufferCurrent() const { return buffer.size() == pixelSize() && bufferScale == devicePixelRatioF(); }

    void tick() {
        // A window out of sight paints when it can be seen again.
        if (!seenNow()) return;
        if (!bufferCurrent()) return update();
        // A change of something no view shows draws no frame.
        if (!graph.graph().settleKeyedChanges()) return scheduleNext();
        renderFrame();
        showChanged();
    }

    // A frame due now for a change that no view shows (a value a view keys on stayed the same) is called off
    // before the loop sleeps, so it costs no pass of the loop for the timer: each of an agent's steps behind the
    // hidden island changes the tasks that its views observe, and shows nothing.
    void settleBeforeSleep() {
        if (!frameTimer.isActive() || frameTimer.remainingTime() > 0 || !seenNow() || !bufferCurrent()) return;
        if (graph.graph().settleKeyedChanges()) return;  // the timer's frame draws it
        frameTimer.stop();
        scheduleNext();
    }

    void scheduleNext() {
        auto& g = graph.graph();
        if (g.dirty()) return requestFrame(0);
        const std::optional<double> next = g.nextFrameTime();
        if (!next) return;
        // An animation that moves at every frame (due a display interval after this frame's time) takes the next
        // frame of the cadence; a later time (a blink in a while) is counted from now, not from the frame's start.
        if (*next - g.now() <= frameInterval() + 1e-3) return requestFrame(0);
        requestFrame(std::max(0.0, *next - g.clock()));
    }

    QRect pixelsOf(const QRect& points) const { return pixelsOf(points, devicePixelRatioF()); }
    QRect pixelsOf(const QRect& points, double scale) const {
        return QRectF(points.x() * scale, points.y() * scale, points.width() * scale, points.height() * scale)
            .toAlignedRect()
            .intersected(buffer.rect());
    }

    // Input a view took may have changed what it shows through a binding nobody observes (a plain field): the
    // window redraws after it, on the frame clock like any change.
    void inputTaken() { graph.graph().invalidate(); }

  protected:
    void paintEvent(QPaintEvent* e) override {
        // A window's picture made anew (the window made again for a new level, say) leaves the kept picture
        // pointing at the old one's pixels, which are gone: the frame is painted whole into the new one.
        if (bufferIsWindows && !aliasesWindowPicture()) {
            buffer = QImage();
            bufferIsWindows = false;
        }
        // A new size or scale, or a change while hidden: the frame is built now. Otherwise the picture is current
        // or a frame is on its way, and this only copies what the window asks for (an expose, or what changed).
        // A picture the window sends itself was cleared where this asks: the frame is painted whole again.
        const bool cleared = paintEventsClear();
        if (cleared) bufferFrame = 0;
        if (cleared || !bufferCurrent() || (graph.graph().dirty() && !frameTimer.isActive())) {
            renderFrame(true);
            if (sendsOwnFrames())
                sendToDisplay(changedRegion - e->region());
            else if (!(changedRegion - e->region()).isEmpty())
                showChanged();
        }
        const QRegion& asked = e->region();
        QPainter p(this);
        double area = 0;
        if (QImage* window = windowPicture(p); window && window->constBits() == buffer.constBits()) {
            // Frames painted into the window's picture itself: nothing to copy.
        } else if (window) {
            // Straight into the window's picture, row by row: the same bytes as drawing the picture in the source
            // mode, without the painter's clip to the asked rectangles (a span list of each row against each of
            // them, made and freed at every frame) or its blend.
            const QTransform t = p.deviceTransform();
            const int dx = int(std::lround(t.dx())), dy = int(std::lround(t.dy()));
            const qsizetype from = buffer.bytesPerLine(), to = window->bytesPerLine();
            const uchar* source = buffer.constBits();
            uchar* target = window->bits();
            auto copy = [&](QRect src) {
                src &= window->rect().translated(-dx, -dy);
                if (src.isEmpty()) return;
                for (int y = src.top(); y <= src.bottom(); ++y)
                    std::memcpy(target + (y + dy) * to + (src.left() + dx) * 4, source + y * from + src.left() * 4,
                                size_t(src.width()) * 4);
                area += double(src.width()) * src.height() / (bufferScale * bufferScale);
            };
            // The window is asked for pieces near each other as one (each rectangle costs its bookkeeping and the
            // display a request), but only the pieces frames repainted differ from what the window's picture holds
            // since the last copy: a picture that keeps its pixels between paint events (an opaque window's: Qt
            // clears what is asked of a translucent one) takes only those. Anything else asked for (a new or resized
            // window, an expose) takes the whole asked part.
            if (keepsPixelsBetweenPaints() && (asked - askedSinceCopy).isEmpty()) {
                for (const QRect& r : asked)
                    for (const QRect& piece : uncopied & pixelsOf(r, bufferScale)) copy(piece);
            } else {
                for (const QRect& r : asked) copy(pixelsOf(r, bufferScale));
            }
        } else {
            p.setCompositionMode(QPainter::CompositionMode_Source);
            // In bands of fewer rows than Qt's raster engine hands to its thread pool in pieces (it splits a blend of
            // 96 rows or more): that pool's one thread paints the frames, and the copy would wait on it at every
            // frame.
            constexpr int kBandRows = 64;
            for (const QRect& r : e->region()) {
                const QRect src = pixelsOf(r, bufferScale);
                // (Each band's rows are whole pixels of the window as well as of the picture.)
                for (int y = src.top(); y <= src.bottom(); y += kBandRows) {
                    const QRect piece(src.x(), y, src.width(), std::min(kBandRows, src.bottom() + 1 - y));
                    p.drawImage(QRectF(piece.x() / bufferScale, piece.y() / bufferScale, piece.width() / bufferScale,
                                       piece.height() / bufferScale),
                                buffer, piece);
                }
                area += double(r.width()) * r.height();
            }
        }
        // Pieces a frame repainted outside what this paint event asked for (one built in it) wait for the next.
        if ((askedSinceCopy - asked).isEmpty()) {
            uncopied = QRegion();
            askedSinceCopy = QRegion();
        } else {
            askedSinceCopy -= asked;
        }
        const QRect bounds = asked.boundingRect();
        double shown = 0;
        for (const QRect& r : asked) shown += double(r.width()) * r.height();
        ++stats.copies;
        ++stats.paintEvents;
        stats.lastCopied = {double(bounds.x()), double(bounds.y()), double(bounds.width()), double(bounds.height())};
        stats.lastCopiedArea = area;
        stats.lastShownArea = shown;
        // Qt sends what it asked once the event ends, after the mark.
        dropReadMark();
    }

    // Whether the window's picture keeps what was painted into it from one paint event to the next, but for what Qt
    // asks to repaint whole: an opaque window's on X11 or offscreen (a translucent one's asked part is cleared
    // before its paint event; a Wayland window may paint into another of its buffers at each frame).
    bool keepsPixelsBetweenPaints() const {
        static const bool platform = QGuiApplication::platformName() == QLatin1String("xcb") ||
                                     QGuiApplication::platformName() == QLatin1String("offscreen");
        const QWindow* w = windowHandle();
        return platform && w && !testAttribute(Qt::WA_TranslucentBackground) && !w->format().hasAlpha();
    }

    // Whether the kept picture is still the window's picture (in a paint event, where Qt began painting on it).
    bool aliasesWindowPicture() const {
        QBackingStore* store = backingStore();
        QPaintDevice* device = store ? store->paintDevice() : nullptr;
        if (!device || device->devType() != QInternal::Image) return false;
        const auto* image = static_cast<const QImage*>(device);
        return image->constBits() == buffer.constBits() && image->size() == buffer.size() &&
               image->bytesPerLine() == buffer.bytesPerLine();
    }

    // The picture a paint event's painter draws into (the window's backing store) when the kept picture's pixels
    // can be copied into it as they are: an image of the same four-byte pixels, reached at the picture's scale by
    // whole pixels, and not shared (writing to a shared one would write to a copy). Null otherwise.
    QImage* windowPicture(QPainter& p) const {
        QPaintEngine* engine = p.paintEngine();
        QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
        if (!device || device->devType() != QInternal::Image) return nullptr;
        auto* image = static_cast<QImage*>(device);
        const auto same = [](QImage::Format f) {
            return f == QImage::Format_ARGB32_Premultiplied || f == QImage::Format_RGB32;
        };
        if (!same(image->format()) || !same(buffer.format()) || !image->isDetached()) return nullptr;
        // (One without an alpha channel takes the bytes as they are, alpha too, as drawing in the source mode does.)
        const QTransform t = p.deviceTransform();
        const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-9; };
        if (t.type() > QTransform::TxScale || std::abs(t.m11() - bufferScale) > 1e-9 ||
            std::abs(t.m22() - bufferScale) > 1e-9 || !whole(t.dx()) || !whole(t.dy()))
            return nullptr;
        return image;
    }

    static ui::Point at(QMouseEvent* e) { return {e->position().x(), e->position().y()}; }
    void mousePressEvent(QMouseEvent* e) override {
        if (!inInput(e->position())) {
            e->ignore();
            return;
        }
        if (takesKeyboardOnClick && !holdsKeyboardNow()) takeKeyboard(e->timestamp());
        if (e->button() == Qt::RightButton) {
            if (graph.secondaryClick(at(e))) inputTaken();
            return;
        }
        if (e->button() == Qt::LeftButton && graph.pointerDown(at(e), 1)) inputTaken();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        graph.pointerUp(at(e));
        updatePointer(at(e));
        inputTaken();
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (!inInput(e->position())) {
            e->ignore();
            return;
        }
        // A second click soon after one whose keyboard went elsewhere since comes as a double click.
        if (takesKeyboardOnClick && !holdsKeyboardNow()) takeKeyboard(e->timestamp());
        if (e->button() != Qt::LeftButton) return;
        if (graph.pointerDown(at(e), 2) || graph.pointerDown(at(e), 1)) inputTaken();
    }
    // The pointer takes the look of what lies under it (a hand over a link, a text cursor over text).
    void updatePointer(ui::Point p) {
        const ui::PointerStyle style = graph.pointerStyleAt(p);
        if (style == pointerStyle) return;
        pointerStyle = style;
        switch (style) {
            case ui::PointerStyle::arrow:
                unsetCursor();
                break;
            case ui::PointerStyle::pointingHand:
                setCursor(Qt::PointingHandCursor);
                break;
            case ui::PointerStyle::iBeam:
                setCursor(Qt::IBeamCursor);
                break;
            case ui::PointerStyle::resizeLeftRight:
                setCursor(Qt::SizeHorCursor);
                break;
        }
    }
    ui::PointerStyle pointerStyle = ui::PointerStyle::arrow;
    void mouseMoveEvent(QMouseEvent* e) override {
        graph.pointerMove(at(e));
        updatePointer(at(e));
        std::string tip = graph.tooltipAt(at(e));
        if (tip.empty())
            QToolTip::hideText();
        else
            QToolTip::showText(e->globalPosition().toPoint(), QString::fromStdString(tip), this);
    }
    void leaveEvent(QEvent*) override {
        graph.hover(std::nullopt);
        pointerStyle = ui::PointerStyle::arrow;
        unsetCursor();
    }
    void wheelEvent(QWheelEvent* e) override {
        // Pixel deltas from touchpads; a wheel notch (120 units) scrolls 40 points.
        QPointF d = !e->pixelDelta().isNull() ? QPointF(e->pixelDelta()) : QPointF(e->angleDelta()) / 3.0;
        if (!graph.scroll({e->position().x(), e->position().y()}, -d.x(), -d.y())) e->ignore();
    }
    // Tab and Shift+Tab move focus among the views, not among Qt widgets.
    bool focusNextPrevChild(bool) override { return false; }
    static ui::DropInfo dropInfo(const QMimeData* m, QPointF at) {
        ui::DropInfo info;
        info.location = {at.x(), at.y()};
        if (!m) return info;
        for (const QUrl& u : m->urls())
            if (u.isLocalFile()) info.fileURLs.push_back(u.toString(QUrl::FullyEncoded).toStdString());
        if (m->hasText()) info.text = m->text().toStdString();
        return info;
    }
    // The enter is taken for any files or text, so that the moves that follow it arrive; each move then says
    // whether a target lies under the pointer.
    void dragEnterEvent(QDragEnterEvent* e) override {
        ui::DropInfo info = dropInfo(e->mimeData(), e->position());
        if (info.fileURLs.empty() && !info.text) return e->ignore();
        graph.dragMoved(info.location, info);
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        ui::DropInfo info = dropInfo(e->mimeData(), e->position());
        if (graph.dragMoved(info.location, info)) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { graph.dragExited(); }
    void dropEvent(QDropEvent* e) override {
        ui::DropInfo info = dropInfo(e->mimeData(), e->position());
        if (graph.performDrop(info.location, info)) {
            inputTaken();
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
    }
    // A change waiting for its frame may move the focus (a field that asks for it as its page appears): keys typed
    // before that frame would find no field and be lost, so the frames due are built before the key goes in.
    void catchUpBeforeInput() {
        for (int i = 0; i < 3 && graph.graph().dirty() && isVisible() && bufferCurrent(); ++i) {
            renderFrame();
            showChanged();
        }
    }
    void keyPressEvent(QKeyEvent* e) override {
        catchUpBeforeInput();
        if (graph.key(toKeyEvent(e)))
            inputTaken();
        else
            QWidget::keyPressEvent(e);
    }
    void inputMethodEvent(QInputMethodEvent* e) override {
        catchUpBeforeInput();
        inputTaken();
        if (!e->commitString().isEmpty()) graph.insertText(e->commitString().toStdString());
        int caret = int(e->preeditString().size());
        for (const auto& a : e->attributes())
            if (a.type == QInputMethodEvent::Cursor) caret = a.start;
        graph.setPreedit(e->preeditString().toStdString(), caret);
        e->accept();
    }
    QVariant inputMethodQuery(Qt::InputMethodQuery q) const override {
        if (q == Qt::ImEnabled) return graph.hasFocusedView();
        // The candidate window opens at the caret of the focused field or editor.
        if (q == Qt::ImCursorRectangle || q == Qt::ImAnchorRectangle) {
            if (auto r = graph.caretRect()) return QRectF(r->x, r->y, r->width, r->height);
            return QRectF();
        }
        return QWidget::inputMethodQuery(q);
    }
    // Tells the input method where the caret went when a frame moved it.
    void followCaret() {
        const auto r = graph.caretRect();
        if (r == announcedCaret) return;
        announcedCaret = r;
        if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    }
    std::optional<ui::Rect> announcedCaret;

    static ui::KeyEvent toKeyEvent(QKeyEvent* e) {
        ui::KeyEvent k;
        auto m = e->modifiers();
        k.modifiers.shift = m & Qt::ShiftModifier;
        k.modifiers.control = m & Qt::ControlModifier;
        k.modifiers.option = m & Qt::AltModifier;
        k.modifiers.command = m & Qt::MetaModifier;
        k.keysym = e->nativeVirtualKey();
        switch (e->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                k.key = ui::Key::returnKey;
                break;
            case Qt::Key_Escape:
                k.key = ui::Key::escape;
                break;
            case Qt::Key_Tab:
            case Qt::Key_Backtab:  // Shift+Tab
                k.key = ui::Key::tab;
                break;
            case Qt::Key_Backspace:
                k.key = ui::Key::backspace;
                break;
            case Qt::Key_Delete:
                k.key = ui::Key::deleteForward;
                break;
            case Qt::Key_Left:
                k.key = ui::Key::left;
                break;
            case Qt::Key_Right:
                k.key = ui::Key::right;
                break;
            case Qt::Key_Up:
                k.key = ui::Key::up;
                break;
            case Qt::Key_Down:
                k.key = ui::Key::down;
                break;
            case Qt::Key_Home:
                k.key = ui::Key::home;
                break;
            case Qt::Key_End:
                k.key = ui::Key::end;
                break;
            case Qt::Key_Space:
                k.key = ui::Key::space;
                k.text = std::string(" ");
                break;
            default:
                k.key = ui::Key::character;
                k.text = e->text().toStdString();
                // With Ctrl the text is a control character: report the key's letter instead.
                if ((k.modifiers.control || k.modifiers.command) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z)
                    k.text = QString(QChar(u'a' + (e->key() - Qt::Key_A))).toStdString();
                break;
        }
        return k;
    }

    void presentMenu(const std::vector<ui::MenuItem>& items, ui::Point p) {
        // Shown without a nested event loop; it deletes itself when closed.
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        fillMenu(*menu, items);
        menu->popup(mapToGlobal(QPoint(int(p.x), int(p.y))));
    }
    static void fillMenu(QMenu& menu, const std::vector<ui::MenuItem>& items) {
        for (const auto& it : items) {
            if (it.kind == ui::MenuItem::Kind::divider) {
                menu.addSeparator();
                continue;
            }
            if (it.kind == ui::MenuItem::Kind::submenu) {
                QMenu* sub = menu.addMenu(QString::fromStdString(it.title));
                fillMenu(*sub, it.children);
                continue;
            }
            QAction* a = menu.addAction(QString::fromStdString(it.title));
            a->setEnabled(!it.disabled);
            if (it.checked) {
                a->setCheckable(true);
                a->setChecked(true);
            }
            if (it.destructive) a->setProperty("destructive", true);
            auto fn = it.action;
            QObject::connect(a, &QAction::triggered, [fn] {
                if (fn) fn();
            });
        }
    }
    void resizeEvent(QResizeEvent*) override {
        applyInputShape();
        update();  // the picture no longer fits: the paint event builds a frame at the new size
    }

  public:
    std::function<void()> onClose;
    std::function<void(bool)> onVisibility;
    bool reportedVisible = false;

    // What X11 tells of a titled window beyond Qt's shown and minimised: wholly covered (VisibilityNotify), hidden
    // by the window manager (_NET_WM_STATE_HIDDEN) or on a desktop other than the current one. A panel is cut to
    // what it drew, and with nothing drawn it counts as covered: panels are not told apart this way.
    bool fullyObscured = false, wmHidden = false, elsewhere = false;
    bool seenNow() const {
        return isVisible() && !isMinimized() && (kind != HostWindow::Kind::titled || (!fullyObscured && !wmHidden && !elsewhere));
    }
    // Seen: shown, not minimised and not out of sight as above.
    void reportVisibility(bool closing = false) {
        if (remapping) return;  // unmapped for a moment only
        const bool seen = !closing && seenNow();
        if (seen == reportedVisible) return;
        reportedVisible = seen;
        if (onVisibility) onVisibility(seen);
        // Frames asked for while out of sight were skipped; timelines and animations go on from here.
        if (seen && graph.needsFrame()) requestFrame(0);
    }
    // Asks the server for visibility changes on the window and desktop changes on the root, beside what Qt asks.
    void watchX11Visibility() {
        Display* d = x11Display();
        if (!d || kind != HostWindow::Kind::titled || !testAttribute(Qt::WA_WState_Created)) return;
        x11::ErrorTrap trap(d);
        const ::Window self = static_cast<::Window>(winId()), root = DefaultRootWindow(d);
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, self, &a) && !(a.your_event_mask & VisibilityChangeMask))
            XSelectInput(d, self, a.your_event_mask | VisibilityChangeMask);
        if (XGetWindowAttributes(d, root, &a) && !(a.your_event_mask & PropertyChangeMask))
            XSelectInput(d, root, a.your_event_mask | PropertyChangeMask);
        trap.error();
        readWindowManagerState(d);
    }
    void readWindowManagerState(Display* d) {
        const ::Window self = static_cast<::Window>(winId());
        x11::ErrorTrap trap(d);
        const auto states = x11::cardinals(d, self, x11::atom(d, "_NET_WM_STATE"), XA_ATOM);
        const unsigned long hidden = x11::atom(d, "_NET_WM_STATE_HIDDEN");
        wmHidden = states && std::find(states->begin(), states->end(), hidden) != states->end();
        const auto desktop = x11::cardinals(d, self, x11::atom(d, "_NET_WM_DESKTOP"), XA_CARDINAL);
        const auto current = x11::cardinals(d, DefaultRootWindow(d), x11::atom(d, "_NET_CURRENT_DESKTOP"), XA_CARDINAL);
        // 0xFFFFFFFF: on every desktop.
        elsewhere = desktop && current && !desktop->empty() && !current->empty() && (*desktop)[0] != 0xFFFFFFFFul &&
                    (*desktop)[0] != (*current)[0];
        trap.error();
    }
  public:
    // Every X event Qt reads passes here first (visibility notices are not handed to the widgets).
    static void x11Event(const xcb_generic_event_t* e) {
        const uint8_t type = e->response_type & 0x7f;
        if (type == XCB_VISIBILITY_NOTIFY) {
            const auto* v = reinterpret_cast<const xcb_visibility_notify_event_t*>(e);
            if (HostWidget* h = titledWithId(v->window)) {
                h->fullyObscured = v->state == XCB_VISIBILITY_FULLY_OBSCURED;
                h->reportVisibility();
            }
        } else if (type == XCB_MAP_NOTIFY) {
            // Mapped again: the server tells how covered it is as it becomes viewable.
            const auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(e);
            if (HostWidget* h = titledWithId(m->window)) h->fullyObscured = false;
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            Display* d = x11Display();
            if (!d) return;
            if (p->window == DefaultRootWindow(d)) {
                if (p->atom != x11::atom(d, "_NET_CURRENT_DESKTOP")) return;
                for (HostWidget* h : allHosts())
                    if (h->kind == HostWindow::Kind::titled && h->testAttribute(Qt::WA_WState_Created)) {
                        h->readWindowManagerState(d);
                        h->reportVisibility();
                    }
            } else if (p->atom == x11::atom(d, "_NET_WM_STATE") || p->atom == x11::atom(d, "_NET_WM_DESKTOP")) {
                if (HostWidget* h = titledWithId(p->window)) {
                    h->readWindowManagerState(d);
                    h->reportVisibility();
                }
            }
        }
    }
  private:
    static HostWidget* titledWithId(xcb_window_t w) {
        for (HostWidget* h : allHosts())
            if (h->kind == HostWindow::Kind::titled && h->testAttribute(Qt::WA_WState_Created) &&
                static_cast<xcb_window_t>(h->winId()) == w)
                return h;
        return nullptr;
    }

  public:

  protected:
    void closeEvent(QCloseEvent* e) override {
        // A panel is never closed by a close request (a window manager's Alt+F4): the island would be gone for
        // good. It only says so to its owner (a popover then dismisses itself) and stays.
        if (kind == HostWindow::Kind::panel) {
            e->ignore();
            if (onClose) onClose();
            return;
        }
        if (onClose) onClose();
        QWidget::closeEvent(e);
        reportVisibility(true);
    }
    void hideEvent(QHideEvent*) override {
        reportVisibility(true);
        // Checked once the hide is done: a window unmapped only to be mapped again at once (a new level, the
        // keyboard handed back on Wayland) keeps what it holds.
        QTimer::singleShot(0, this, [this] {
            if (!isVisible()) releasePictures();
        });
    }

  public:
    // Out of sight: its picture and what its frames keep for the next ones go, and the heap gives the pages back.
    // Shown again, it paints its whole picture anew.
    void releasePictures() {
        if (buffer.isNull()) return;
        buffer = QImage();
        bufferScale = 0;
        graph.releasePictures();
        returnFreeMemory();
    }

  protected:
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::WindowStateChange) reportVisibility();
        QWidget::changeEvent(e);
    }
    void showEvent(QShowEvent*) override {
        watchX11Visibility();
        reportVisibility();
        applyInputShape();
        onAllDesktops();
        // Frames asked for while hidden were skipped; timelines and animations go on from here.
        if (graph.needsFrame()) requestFrame(0);
    }
    // A window manager that declines to focus a window as it maps (a panel asks not to be) may mark it as asking for
    // attention, and then lists it in the task bar whatever it skips; a panel never asks for attention.
    bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override {
        if (kind == HostWindow::Kind::panel && type == "xcb_generic_event_t") {
            const auto* e = static_cast<const xcb_generic_event_t*>(message);
            if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                if (Display* d = x11Display(); d && p->atom == x11::atom(d, "_NET_WM_STATE")) dropAttention(d);
            }
        }
        return QWidget::nativeEvent(type, message, result);
    }

  private:
    void dropAttention(Display* d) {
        const ::Window w = static_cast<::Window>(winId());
        const Atom state = x11::atom(d, "_NET_WM_STATE"), attention = x11::atom(d, "_NET_WM_STATE_DEMANDS_ATTENTION");
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        x11::ErrorTrap trap(d);
        bool asks = false;
        if (XGetWindowProperty(d, w, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
            data) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            asks = std::find(atoms, atoms + count, attention) != atoms + count;
        }
        if (data) XFree(data);
        if (asks) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = state;
            e.xclient.format = 32;
            e.xclient.data.l[0] = 0;  // remove
            e.xclient.data.l[1] = static_cast<long>(attention);
            e.xclient.data.l[3] = 1;  // from an application
            XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
            XFlush(d);
        }
        trap.error();
    }
};

void installX11EventWatch() {
    struct Watch final : QAbstractNativeEventFilter {
        bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
            if (type != "xcb_generic_event_t") return false;
            // What it tells (a window shown, hidden or covered) is an event of the main loop like any other.
            MainLoop::EventScope scope(MainLoop::current());
            HostWidget::x11Event(static_cast<const xcb_generic_event_t*>(message));
            return false;
        }
    };
    // One for the process (Qt keeps only a pointer to a filter); a new one was never freed.
    static Watch watch;
    if (x11Display()) qGuiApp->installNativeEventFilter(&watch);
}

// Every host window, for keeping the levelled ones in level order.
std::vector<HostWidget*>& allHosts() {
    static std::vector<HostWidget*> hosts;
    return hosts;
}
uint64_t& raiseCounter() {
    static uint64_t n = 0;
    return n;
}

// Restacks our windows above normal level so that higher levels lie above lower ones: raising them from the
// lowest level to the highest leaves them in that order on top of everything else.
void restackLevels() {
    std::vector<HostWidget*> shown;
    for (HostWidget* w : allHosts())
        if (w->isVisible() && w->level > WindowLevel::normal) shown.push_back(w);
    std::stable_sort(shown.begin(), shown.end(), [](HostWidget* a, HostWidget* b) {
        return a->level != b->level ? a->level < b->level : a->raisedAt < b->raisedAt;
    });
    for (HostWidget* w : shown) w->raise();
    if (Display* d = x11Display()) XFlush(d);
}

}  // namespace

struct HostWindow::Impl {
    HostWidget widget;
    QVariantAnimation frameAnimation, alphaAnimation;
    explicit Impl(Kind k) : widget(k) {}
};

namespace {

// The size a presented window's root asks for, measured in that window's own graph: a fresh graph would build its
// views anew, running their on-appear work (a model list's refresh) at every presentation pass.
ui::Size idealSize(ui::ViewGraph& graph) {
    auto r = ui::frameOfTag(graph.inspect({4000, 4000}), "lf.presented");
    return r ? ui::Size{std::ceil(r->width), std::ceil(r->height)} : ui::Size{200, 100};
}

ui::Edges opposite(ui::Edges e) {
    return e == ui::Edges::top      ? ui::Edges::bottom
           : e == ui::Edges::bottom ? ui::Edges::top
           : e == ui::Edges::leading ? ui::Edges::trailing
                                    : ui::Edges::leading;
}

// A popover's content on a rounded card with an arrow on `edge` pointing at its anchor.
ui::View popoverCard(const ui::View& content, ui::Edges edge) {
    using namespace ui;
    const double arrow = 8;
    Color fill = Color::hex("#1E1F23");
    Shape tip = CustomShape([edge](Rect r) {
        Path p;
        if (edge == Edges::bottom || edge == Edges::top) {
            double y0 = edge == Edges::bottom ? r.minY() : r.maxY(), y1 = edge == Edges::bottom ? r.maxY() : r.minY();
            p.move({r.midX() - r.height, y0});
            p.addLine({r.midX(), y1});
            p.addLine({r.midX() + r.height, y0});
        } else {
            double x0 = edge == Edges::trailing ? r.minX() : r.maxX(),
                   x1 = edge == Edges::trailing ? r.maxX() : r.minX();
            p.move({x0, r.midY() - r.width});
            p.addLine({x1, r.midY()});
            p.addLine({x0, r.midY() + r.width});
        }
        p.closeSubpath();
        return p;
    });
    View card = content.padding(10).background(RoundedRectangle(10).fill(fill));
    // The card keeps its place among the stack's children whichever side the arrow is on, so that a popover turned
    // to the other side keeps its views (and their state).
    auto tipOn = [&](Edges side) { return edge == side ? View(tip.fill(fill)) : View(EmptyView()); };
    if (edge == Edges::bottom || edge == Edges::top)
        return VStack(0, {tipOn(Edges::top).frame(std::nullopt, edge == Edges::top ? arrow : 0), card,
                          tipOn(Edges::bottom).frame(std::nullopt, edge == Edges::bottom ? arrow : 0)});
    return HStack(0, {tipOn(Edges::leading).frame(edge == Edges::leading ? arrow : 0), card,
                      tipOn(Edges::trailing).frame(edge == Edges::trailing ? arrow : 0)});
}

}  // namespace

void HostWidget::present(const std::vector<ui::Presentation>& list) {
    std::set<uint64_t> live;
    for (const auto& pr : list) {
        live.insert(pr.id);
        auto& slot = presented[pr.id];
        const bool popover = pr.kind == ui::Presentation::Kind::popover;
        auto rootFor = [&pr, popover](ui::Edges edge) {
            ui::View content = pr.content.foregroundColor(ui::Color::hex("#F1F2F4")).onExitCommand(pr.dismiss);
            if (popover) content = popoverCard(content, edge);
            if (pr.width) content = content.frame(*pr.width + (popover ? 20 : 0));
            return content.fixedSize().testTag("lf.presented");
        };
        bool fresh = !slot;
        if (fresh) {
            if (pr.kind == ui::Presentation::Kind::sheet)
                slot = std::make_unique<Window>();
            else
                slot = std::make_unique<Panel>();
            slot->setLevel(level > WindowLevel::normal ? level + 1 : WindowLevel::floating);
            presentedEdges[pr.id] = pr.arrowEdge;
        }
        ui::Edges edge = presentedEdges[pr.id];
        slot->setRoot(rootFor(edge));
        ui::Size sz = idealSize(slot->graph());
        QPoint origin = mapToGlobal(QPoint(0, 0));
        const ui::Rect& a = pr.anchor;
        auto placeAt = [&](ui::Edges e) -> QPointF {
            if (!popover)
                return {origin.x() + (width() - sz.width) / 2,
                        origin.y() + (pr.kind == ui::Presentation::Kind::sheet ? 0 : (height() - sz.height) / 3)};
            const double x = e == ui::Edges::leading    ? a.maxX()
                             : e == ui::Edges::trailing ? a.minX() - sz.width
                                                        : a.midX() - sz.width / 2;
            const double y = e == ui::Edges::top      ? a.maxY()
                             : e == ui::Edges::bottom ? a.minY() - sz.height
                                                      : a.midY() - sz.height / 2;
            return {origin.x() + x, origin.y() + y};
        };
        QPointF at = placeAt(edge);
        // On the anchor's screen: a popover that would leave it on its side opens on the other side when that
        // fits, and is then held inside the screen.
        QScreen* on = QGuiApplication::screenAt(QPoint(origin.x() + int(a.midX()), origin.y() + int(a.midY())));
        if (!on) on = screen();
        if (on) {
            const QRectF bounds = on->geometry();
            auto outside = [&](QPointF p) {
                return p.y() < bounds.top() || p.y() + sz.height > bounds.top() + bounds.height() ||
                       p.x() < bounds.left() || p.x() + sz.width > bounds.left() + bounds.width();
            };
            const bool vertical = edge == ui::Edges::top || edge == ui::Edges::bottom;
            auto offSide = [&](QPointF p) {
                return vertical ? p.y() < bounds.top() || p.y() + sz.height > bounds.top() + bounds.height()
                                : p.x() < bounds.left() || p.x() + sz.width > bounds.left() + bounds.width();
            };
            if (popover && offSide(at) && !offSide(placeAt(opposite(edge)))) {
                edge = opposite(edge);
                presentedEdges[pr.id] = edge;
                slot->setRoot(rootFor(edge));
                at = placeAt(edge);
            }
            if (outside(at))
                at = {std::clamp(at.x(), bounds.left(), std::max(bounds.left(), bounds.left() + bounds.width() - sz.width)),
                      std::clamp(at.y(), bounds.top(), std::max(bounds.top(), bounds.top() + bounds.height() - sz.height))};
        }
        slot->setFrame({at.x(), at.y(), sz.width, sz.height});
        if (fresh) {
            if (pr.kind == ui::Presentation::Kind::sheet) slot->setTitle(windowTitle().toStdString());
            auto dismiss = pr.dismiss;
            slot->setOnClose([dismiss] {
                if (dismiss) dismiss();
            });
            slot->show();
            slot->makeKey();
        }
    }
    std::erase_if(presented, [&](const auto& kv) { return !live.count(kv.first); });
    std::erase_if(presentedEdges, [&](const auto& kv) { return !live.count(kv.first); });
}

ui::Rect fromBottomLeft(const ui::Rect& r, double screenHeight) {
    return {r.x, screenHeight - r.y - r.height, r.width, r.height};
}

double firstScreenHeight() {
    auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? 0 : screens.front()->geometry().height();
}

HostWindow::HostWindow(Kind kind) : impl_(std::make_unique<Impl>(kind)) {
    if (kind == Kind::titled) impl_->widget.level = WindowLevel::normal;
    allHosts().push_back(&impl_->widget);
    QObject::connect(&impl_->frameAnimation, &QVariantAnimation::valueChanged, &impl_->widget,
                     [this](const QVariant& v) { impl_->widget.setGeometry(v.toRect()); });
    QObject::connect(&impl_->alphaAnimation, &QVariantAnimation::valueChanged, &impl_->widget,
                     [this](const QVariant& v) { impl_->widget.setWindowOpacity(v.toDouble()); });
}
HostWindow::~HostWindow() {
    std::erase(allHosts(), &impl_->widget);
    if (QCoreApplication::instance()) impl_->widget.releasePictures();
}

void HostWindow::setRoot(ui::View root) {
    impl_->widget.graph.setRoot(std::move(root));
}
void HostWindow::setRoot(std::function<ui::View()> root) {
    impl_->widget.graph.setRoot(std::move(root));
}
ui::ViewGraph& HostWindow::graph() {
    return impl_->widget.graph;
}

QWidget& hostWidget(HostWindow& window) {
    return window.impl_->widget;
}

void HostWindow::setFrame(const ui::Rect& f) {
    impl_->frameAnimation.stop();
    // A window that is not resizable is held at one size: the frame gives it its new one.
    if (!isResizable()) impl_->widget.setFixedSize(int(std::lround(f.width)), int(std::lround(f.height)));
    impl_->widget.setGeometry(
        QRect(int(std::lround(f.x)), int(std::lround(f.y)), int(std::lround(f.width)), int(std::lround(f.height))));
}
ui::Rect HostWindow::frame() const {
    QRect g = impl_->widget.geometry();
    return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}
namespace {
QEasingCurve easing(const ui::UnitCurve& c) {
    QEasingCurve e(QEasingCurve::BezierSpline);
    e.addCubicBezierSegment(QPointF(c.c1x, c.c1y), QPointF(c.c2x, c.c2y), QPointF(1, 1));
    return e;
}
}  // namespace

void HostWindow::animateFrame(const ui::Rect& to, double duration, ui::UnitCurve curve) {
    auto& a = impl_->frameAnimation;
    a.stop();
    a.setStartValue(impl_->widget.geometry());
    a.setEndValue(
        QRect(int(std::lround(to.x)), int(std::lround(to.y)), int(std::lround(to.width)), int(std::lround(to.height))));
    a.setDuration(std::max(1, int(duration * 1000)));
    a.setEasingCurve(easing(curve));
    a.start();
}
void HostWindow::setAlpha(double alpha) {
    impl_->alphaAnimation.stop();
    impl_->widget.setWindowOpacity(std::clamp(alpha, 0.0, 1.0));
}
double HostWindow::alpha() const {
    return impl_->widget.windowOpacity();
}
void HostWindow::animateAlpha(double to, double duration, ui::UnitCurve curve) {
    auto& a = impl_->alphaAnimation;
    a.stop();
    a.setEasingCurve(easing(curve));
    a.setStartValue(impl_->widget.windowOpacity());
    a.setEndValue(std::clamp(to, 0.0, 1.0));
    a.setDuration(std::max(1, int(duration * 1000)));
    a.start();
}
void HostWindow::setLevel(WindowLevel level) {
    auto& w = impl_->widget;
    bool onTop = level > WindowLevel::normal;
    bool wasOnTop = w.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    w.level = level;
    if (onTop != wasOnTop) {
        bool visible = w.isVisible();
        w.setWindowFlag(Qt::WindowStaysOnTopHint, onTop);  // hides the window
        if (visible) w.show();
    }
    if (w.isVisible()) restackLevels();
}
WindowLevel HostWindow::level() const {
    return impl_->widget.level;
}
void HostWindow::setCoversScreen(bool covers) {
    impl_->widget.setWindowFlag(Qt::X11BypassWindowManagerHint, covers || impl_->widget.bypassesWaylandWindowManager());
}
void HostWindow::setInputRegions(std::vector<ui::Rect> regions) {
    impl_->widget.inputRegions = std::move(regions);
    impl_->widget.applyInputShape();
}
void HostWindow::setIgnoresMouseEvents(bool ignores) {
    if (impl_->widget.ignoresMouse == ignores) return;
    impl_->widget.ignoresMouse = ignores;
    impl_->widget.applyInputShape();
}
bool HostWindow::ignoresMouseEvents() const {
    return impl_->widget.ignoresMouse;
}
void HostWindow::setOnClose(std::function<void()> fn) {
    impl_->widget.onClose = std::move(fn);
}
void HostWindow::setOnVisibilityChange(std::function<void(bool)> fn) {
    impl_->widget.onVisibility = std::move(fn);
}
void HostWindow::setTitle(const std::string& title) {
    impl_->widget.setWindowTitle(QString::fromStdString(title));
}
void HostWindow::show() {
    impl_->widget.raisedAt = ++raiseCounter();
    // A minimised window comes back to the front, as asked, rather than staying in the task bar.
    if (impl_->widget.isMinimized()) impl_->widget.setWindowState(impl_->widget.windowState() & ~Qt::WindowMinimized);
    impl_->widget.show();
    impl_->widget.raise();
    restackLevels();
}
void HostWindow::hide() {
    impl_->widget.hide();
}
bool HostWindow::isVisible() const {
    return impl_->widget.isVisible();
}
void HostWindow::makeKey() {
    impl_->widget.takeKeyboard();
}
void HostWindow::resignKey() {
    impl_->widget.giveKeyboardBack();
}
void HostWindow::setTakesKeyboardOnClick(bool takes) {
    impl_->widget.takesKeyboardOnClick = takes;
}
bool HostWindow::isKey() const {
    return impl_->widget.isActiveWindow() && impl_->widget.hasFocus();
}
uint64_t HostWindow::paintCount() const {
    return impl_->widget.stats.frames;
}
HostWindow::PaintStats HostWindow::paintStats() const {
    return impl_->widget.stats;
}
void HostWindow::setFrameInterval(std::optional<double> seconds) {
    impl_->widget.frameIntervalOverride = seconds;
}
uint64_t HostWindow::nativeId() const {
    return x11Display() ? uint64_t(impl_->widget.winId()) : 0;
}

}  // namespace lf::host
