#include "App/Mascot/DesktopPanelHost.h"

#include "Platform/Host/MouseMonitor.h"
#include "Platform/Host/Panel.h"

namespace lf {

namespace {
ui::Rect toHost(const ui::Rect& r) {
    return host::fromBottomLeft(r, host::firstScreenHeight());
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
    setIgnoresMouseEvents(true);
}

HostDesktopPanel::~HostDesktopPanel() = default;

ui::Rect HostDesktopPanel::frame() const {
    return frame_;
}

void HostDesktopPanel::setFrame(ui::Rect frame) {
    frame_ = frame;
    panel_->setFrame(toHost(frame));
}

void HostDesktopPanel::animate(ui::Rect to, std::optional<double> alpha, double duration, Curve) {
    frame_ = to;
    panel_->animateFrame(toHost(to), duration);
    if (alpha) panel_->animateAlpha(*alpha, duration);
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
void HostDesktopPanel::close() {
    panel_->hide();
}
uint64_t HostDesktopPanel::windowId() const {
    return panel_->nativeId();
}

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
        default:
            return {};
    }
    return host::addLocalMouseMonitor([want, fn = std::move(fn)](const host::MouseEventInfo& e) {
        if (e.kind == want) fn({e.windowId, e.clickCount});
    });
}

Subscription HostMouseMonitors::addGlobal(IslandMouseEvent, std::function<void()>) {
    return {};
}

}  // namespace lf
