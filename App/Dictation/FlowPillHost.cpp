/*
 * Connects the pill controller to the real desktop: flowPillDesktop() fills a struct of callbacks,
 * and its makePanel builds a HostPillPanel around a host panel. The controller works in
 * bottom-left coordinates, which the panel class converts at each move or resize. The screens and
 * monitors are kept by reference and must outlive the use of the returned struct.
 */
#include "App/Dictation/FlowPillHost.h"

#include "Platform/Foundation/Clock.h"
#include "Platform/Host/EventMonitors.h"
#include "Platform/Host/Panel.h"
#include "Platform/Host/ScreenProvider.h"

namespace lf {

namespace {

class HostPillPanel final : public FlowPillPanel {
  public:
    // root() is called once; later changes reach the view through the model it observes. The panel
    // starts at the origin, ignoring the mouse, until the controller places it and reads the
    // pointer.
    HostPillPanel(ui::Size size, std::function<ui::View()> root) : frame_{0, 0, size.width, size.height} {
        panel_.setLevel(host::WindowLevel::statusBar);
        panel_.setRoot(root());
        panel_.setFrame(host::fromBottomLeft(frame_, host::firstScreenHeight()));
        panel_.setIgnoresMouseEvents(true);
    }
    ui::Rect frame() const override { return frame_; }
    void setFrameOrigin(ui::Point origin) override {
        frame_.x = origin.x;
        frame_.y = origin.y;
        // The first screen's height is read again each time, because the conversion depends on it.
        panel_.setFrame(host::fromBottomLeft(frame_, host::firstScreenHeight()));
    }
    void setContentSize(ui::Size size) override {
        // The bottom-left corner stays where it is, as a window's content resize does.
        frame_.width = size.width;
        frame_.height = size.height;
        panel_.setFrame(host::fromBottomLeft(frame_, host::firstScreenHeight()));
    }
    bool isVisible() const override { return panel_.isVisible(); }
    void orderFrontRegardless() override { panel_.show(); }
    void orderOut() override { panel_.hide(); }
    void setIgnoresMouseEvents(bool ignores) override { panel_.setIgnoresMouseEvents(ignores); }
    bool ignoresMouseEvents() const override { return panel_.ignoresMouseEvents(); }

  private:
    host::Panel panel_;
    // The bottom-left frame as last set; frame() answers from it without converting back.
    ui::Rect frame_;
};

}  // namespace

FlowPillDesktop flowPillDesktop(ScreenProvider& screens, host::EventMonitors& monitors) {
    FlowPillDesktop d;
    d.makePanel = [](ui::Size size, std::function<ui::View()> root) -> std::unique_ptr<FlowPillPanel> {
        return std::make_unique<HostPillPanel>(size, std::move(root));
    };
    d.screens = &screens;
    d.watchGlobalMouse = [&monitors](std::function<void()> fn) {
        return monitors.addGlobalPointerMotionMonitor(std::move(fn));
    };
    d.watchLocalMouse = [&monitors](std::function<void()> fn) {
        return monitors.addLocalPointerMotionMonitor(std::move(fn));
    };
    d.now = [] { return Clock::shared().now(); };
    return d;
}

}  // namespace lf
