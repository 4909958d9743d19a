#include "Platform/Host/Panel.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <cmath>

#include "Platform/UI/detail/Core.h"

// X11 after Qt: Xlib's macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#undef Bool
#undef Status

namespace lf::host {

namespace {

Display* x11Display() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

class HostWidget : public QWidget {
  public:
    HostWindow::Kind kind;
    ui::ViewGraph graph;
    std::vector<ui::Rect> inputRegions;
    uint64_t paints = 0;
    QImage buffer;
    QTimer frameTimer;
    WindowLevel level = WindowLevel::floating;
    uint64_t raisedAt = 0;  // orders windows of one level: the last raised on top

    explicit HostWidget(HostWindow::Kind k) : kind(k) {
        if (kind == HostWindow::Kind::panel) {
            setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
            setAttribute(Qt::WA_TranslucentBackground);
            setAttribute(Qt::WA_ShowWithoutActivating);
            setFocusPolicy(Qt::StrongFocus);
        }
        setAttribute(Qt::WA_NoSystemBackground);
        setMouseTracking(true);
        frameTimer.setSingleShot(true);
        QObject::connect(&frameTimer, &QTimer::timeout, this, [this] { update(); });
        graph.setOnInvalidate([this] { update(); });
    }

    bool inInput(QPointF p) const {
        if (inputRegions.empty()) return true;
        for (const auto& r : inputRegions)
            if (r.contains({p.x(), p.y()})) return true;
        return false;
    }

    void applyInputShape() {
        Display* d = x11Display();
        if (!d || !winId()) return;
        std::vector<XRectangle> rects;
        if (inputRegions.empty()) {
            rects.push_back({0, 0, static_cast<unsigned short>(std::max(1, width())),
                             static_cast<unsigned short>(std::max(1, height()))});
        }
        double dpr = devicePixelRatioF();
        for (const auto& r : inputRegions)
            rects.push_back({static_cast<short>(std::floor(r.x * dpr)), static_cast<short>(std::floor(r.y * dpr)),
                             static_cast<unsigned short>(std::ceil(r.width * dpr)),
                             static_cast<unsigned short>(std::ceil(r.height * dpr))});
        XShapeCombineRectangles(d, static_cast<::Window>(winId()), ShapeInput, 0, 0, rects.data(), int(rects.size()),
                                ShapeSet, Unsorted);
        XFlush(d);
    }

    void onAllDesktops() {
        Display* d = x11Display();
        if (!d || kind != HostWindow::Kind::panel) return;
        Atom desktop = XInternAtom(d, "_NET_WM_DESKTOP", 0);
        unsigned long all = 0xFFFFFFFFul;
        XChangeProperty(d, static_cast<::Window>(winId()), desktop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&all), 1);
        XFlush(d);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        auto& g = graph.graph();
        ui::Size size{double(width()), double(height())};
        g.frame(size);
        double dpr = devicePixelRatioF();
        QSize px(std::max(1, int(std::ceil(size.width * dpr))), std::max(1, int(std::ceil(size.height * dpr))));
        if (buffer.size() != px) buffer = QImage(px, QImage::Format_ARGB32_Premultiplied);
        buffer.setDevicePixelRatio(dpr);
        // Painted off the widget on a pool thread (see runOnPaintThread), then copied in one blit.
        ui::detail::runOnPaintThread([&] {
            buffer.fill(Qt::transparent);
            QPainter bp(&buffer);
            bp.setRenderHint(QPainter::Antialiasing, true);
            bp.setRenderHint(QPainter::TextAntialiasing, true);
            bp.setRenderHint(QPainter::SmoothPixmapTransform, true);
            g.paint(bp, size, dpr);
        });
        QPainter p(this);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPointF(0, 0), buffer);
        p.end();
        scheduleNext();
    }

    void scheduleNext() {
        auto& g = graph.graph();
        if (g.dirty()) {
            update();
            return;
        }
        if (auto next = g.nextFrameTime()) {
            double wait = std::max(0.0, *next - g.now());
            frameTimer.start(std::max(1, int(std::lround(wait * 1000))));
        }
    }

    void mousePressEvent(QMouseEvent* e) override {
        if (!inInput(e->position())) {
            e->ignore();
            return;
        }
        graph.click({e->position().x(), e->position().y()}, 1);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (!inInput(e->position())) {
            e->ignore();
            return;
        }
        if (!graph.click({e->position().x(), e->position().y()}, 2))
            graph.click({e->position().x(), e->position().y()}, 1);
    }
    void mouseMoveEvent(QMouseEvent* e) override { graph.hover(ui::Point{e->position().x(), e->position().y()}); }
    void leaveEvent(QEvent*) override { graph.hover(std::nullopt); }
    void resizeEvent(QResizeEvent*) override {
        applyInputShape();
        update();
    }
    void showEvent(QShowEvent*) override {
        applyInputShape();
        onAllDesktops();
    }
};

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

void HostWindow::setFrame(const ui::Rect& f) {
    impl_->frameAnimation.stop();
    impl_->widget.setGeometry(
        QRect(int(std::lround(f.x)), int(std::lround(f.y)), int(std::lround(f.width)), int(std::lround(f.height))));
}
ui::Rect HostWindow::frame() const {
    QRect g = impl_->widget.geometry();
    return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}
void HostWindow::animateFrame(const ui::Rect& to, double duration) {
    auto& a = impl_->frameAnimation;
    a.stop();
    a.setStartValue(impl_->widget.geometry());
    a.setEndValue(
        QRect(int(std::lround(to.x)), int(std::lround(to.y)), int(std::lround(to.width)), int(std::lround(to.height))));
    a.setDuration(std::max(1, int(duration * 1000)));
    a.setEasingCurve(QEasingCurve::InOutQuad);
    a.start();
}
void HostWindow::setAlpha(double alpha) {
    impl_->alphaAnimation.stop();
    impl_->widget.setWindowOpacity(std::clamp(alpha, 0.0, 1.0));
}
double HostWindow::alpha() const {
    return impl_->widget.windowOpacity();
}
void HostWindow::animateAlpha(double to, double duration) {
    auto& a = impl_->alphaAnimation;
    a.stop();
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
void HostWindow::setInputRegions(std::vector<ui::Rect> regions) {
    impl_->widget.inputRegions = std::move(regions);
    impl_->widget.applyInputShape();
}
void HostWindow::setTitle(const std::string& title) {
    impl_->widget.setWindowTitle(QString::fromStdString(title));
}
void HostWindow::show() {
    impl_->widget.raisedAt = ++raiseCounter();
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
    impl_->widget.activateWindow();
    impl_->widget.setFocus();
}
uint64_t HostWindow::paintCount() const {
    return impl_->widget.paints;
}
uint64_t HostWindow::nativeId() const {
    return x11Display() ? uint64_t(impl_->widget.winId()) : 0;
}

}  // namespace lf::host
