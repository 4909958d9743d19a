/*
 * Puts the desktop mascot's panel interface on a host::Panel and its mouse callbacks on the host's
 * local and global monitors. Callers speak in bottom-left coordinates; frame_ keeps that form, and
 * toHost flips a copy on its way to the panel. Click-through goes through the panel's input region
 * rather than its ignore flag, so it can be switched at any time.
 */
#include "App/Mascot/DesktopPanelHost.h"

#include "App/Island/IslandDesktop.h"
#include "Platform/Host/EventMonitors.h"
#include "Platform/Host/MouseMonitor.h"
#include "Platform/Host/Panel.h"

namespace lf {

namespace {
// Reads the screen height on each call, so nothing cached goes stale. With a height of 1080, a
// rect at y 100 and 50 high lands at 1080 - 100 - 50 = 930.
ui::Rect toHost(const ui::Rect& r) {
    return host::fromBottomLeft(r, host::firstScreenHeight());
}

ui::UnitCurve unitCurve(DesktopMascotPanel::Curve curve) {
    switch (curve) {
        case DesktopMascotPanel::Curve::landing:
            // Given in single precision; the y above 1 makes the landing overshoot and settle.
            return {double(0.17f), double(0.67f), double(0.38f), double(1.3f)};
        case DesktopMascotPanel::Curve::easeInEaseOut:
            break;
    }
    return ui::UnitCurve::easeInOut();
}
}  // namespace

HostDesktopPanel::HostDesktopPanel(ui::Rect frame) : panel_(std::make_unique<host::Panel>()), frame_(frame) {
    panel_->setFrame(toHost(frame));
}

// The flip between top-left and bottom-left origins is its own inverse.
HostDesktopPanel::HostDesktopPanel(std::unique_ptr<host::Panel> panel)
    : panel_(std::move(panel)), frame_(toHost(panel_->frame())) {
    // The ghost ignored the mouse as a whole; here the input region decides, frame by frame.
    panel_->setIgnoresMouseEvents(false);
    // Starts click-through; the owner has to turn input on.
    setIgnoresMouseEvents(true);
}

// Defined here because the header only forward-declares host::Panel, and unique_ptr needs the
// complete type to delete it.
HostDesktopPanel::~HostDesktopPanel() = default;

ui::Rect HostDesktopPanel::frame() const {
    return frame_;
}

void HostDesktopPanel::setFrame(ui::Rect frame) {
    frame_ = frame;
    panel_->setFrame(toHost(frame));
}

// frame_ takes the target at once, so frame() reports the destination while the panel is still
// moving. Without an alpha the opacity is left as it is.
void HostDesktopPanel::animate(ui::Rect to, std::optional<double> alpha, double duration, Curve curve) {
    frame_ = to;
    panel_->animateFrame(toHost(to), duration, unitCurve(curve));
    if (alpha) panel_->animateAlpha(*alpha, duration, unitCurve(curve));
}

void HostDesktopPanel::setAlpha(double alpha) {
    panel_->setAlpha(alpha);
}
void HostDesktopPanel::orderFront() {
    panel_->show();
}
bool HostDesktopPanel::isVisible() const {
    return panel_->isVisible();
}

void HostDesktopPanel::setIgnoresMouseEvents(bool ignores) {
    // An empty input region lets every click through; no region takes them all.
    panel_->setInputRegions(ignores ? std::vector<ui::Rect>{ui::Rect{0, 0, 0, 0}} : std::vector<ui::Rect>{});
}

void HostDesktopPanel::setFloatingOnAllDesktops() {
    panel_->setLevel(host::WindowLevel::floating);
}
void HostDesktopPanel::setContent(ui::View root) {
    panel_->setRoot(std::move(root));
}
// Hides the panel but keeps it; the host::Panel lives until this object is destroyed.
void HostDesktopPanel::close() {
    panel_->hide();
}
uint64_t HostDesktopPanel::windowId() const {
    return panel_->nativeId();
}

HostMouseMonitors::HostMouseMonitors(host::EventMonitors& monitors) : monitors_(monitors) {}

Subscription HostMouseMonitors::addLocal(IslandMouseEvent kind, std::function<void(const DesktopMouseEvent&)> fn) {
    host::MouseEventKind want;
    switch (kind) {
        case IslandMouseEvent::leftDown:
            want = host::MouseEventKind::leftDown;
            break;
        case IslandMouseEvent::leftDragged:
            want = host::MouseEventKind::leftDragged;
            break;
        case IslandMouseEvent::leftUp:
            want = host::MouseEventKind::leftUp;
            break;
        case IslandMouseEvent::rightDown:
            want = host::MouseEventKind::rightDown;
            break;
        // Other kinds get an empty subscription, and fn never runs.
        default:
            return {};
    }
    // The monitor is not told which kind is wanted, so the filter sits in the callback.
    return host::addLocalMouseMonitor([want, fn = std::move(fn)](const host::MouseEventInfo& e) {
        if (e.kind == want) fn({e.windowId, e.clickCount});
    });
}

Subscription HostMouseMonitors::addGlobal(IslandMouseEvent kind, std::function<void()> fn) {
    return monitors_.addGlobalMouseMonitor(monitoredMouse(kind), std::move(fn));
}

}  // namespace lf
