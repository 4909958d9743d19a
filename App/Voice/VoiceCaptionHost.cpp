/*
 * Supplies the desktop functions the caption manager works through: a panel built on host::Panel,
 * the pointer position and three mouse watches. The manager speaks bottom-left points, and the
 * panel class converts them as it passes a frame on. The screen provider and the event monitors
 * are captured by reference, so both must outlive the returned struct and its copies.
 */
#include "App/Voice/VoiceCaptionHost.h"

#include "Platform/Host/EventMonitors.h"
#include "Platform/Host/Panel.h"
#include "Platform/Host/ScreenProvider.h"

namespace lf {

namespace {

// Keeps the last frame in bottom-left points, so frame() returns exactly what was set and the
// manager's comparison with the wanted frame is not upset by a conversion.
class HostCaptionPanel final : public VoiceCaptionPanel {
  public:
    HostCaptionPanel(ui::Size size, std::function<ui::View()> root) : frame_{0, 0, size.width, size.height} {
        // Above the island, which sits at the main menu's level.
        panel_.setLevel(host::WindowLevel::mainMenu + 3);
        panel_.setRoot(std::move(root));
        panel_.setAlpha(0);
        panel_.setFrame(host::fromBottomLeft(frame_, host::firstScreenHeight()));
        panel_.setIgnoresMouseEvents(true);
    }
    ui::Rect frame() const override { return frame_; }
    void setFrame(const ui::Rect& frame) override {
        frame_ = frame;
        // The first screen's height is the base for flipping y and is read anew at each call.
        panel_.setFrame(host::fromBottomLeft(frame_, host::firstScreenHeight()));
    }
    bool isVisible() const override { return panel_.isVisible(); }
    void orderFrontRegardless() override { panel_.show(); }
    void orderOut() override { panel_.hide(); }
    double alpha() const override { return panel_.alpha(); }
    void setAlpha(double alpha) override { panel_.setAlpha(alpha); }
    void animateAlpha(double to, double duration) override { panel_.animateAlpha(to, duration); }
    void setIgnoresMouseEvents(bool ignores) override { panel_.setIgnoresMouseEvents(ignores); }
    bool ignoresMouseEvents() const override { return panel_.ignoresMouseEvents(); }

  private:
    host::Panel panel_;
    ui::Rect frame_;
};

}  // namespace

VoiceCaptionDesktop voiceCaptionDesktop(ScreenProvider& screens, host::EventMonitors& monitors) {
    VoiceCaptionDesktop d;
    d.makePanel = [](ui::Size size, std::function<ui::View()> root) -> std::unique_ptr<VoiceCaptionPanel> {
        return std::make_unique<HostCaptionPanel>(size, std::move(root));
    };
    d.mouseLocation = [&screens] { return screens.mouseLocation(); };
    // The returned subscription is the watch itself: the manager ends it by dropping the object.
    d.watchGlobalMouse = [&monitors](std::function<void()> fn) {
        return monitors.addGlobalPointerMotionMonitor(std::move(fn));
    };
    d.watchLocalMouse = [&monitors](std::function<void()> fn) {
        return monitors.addLocalMouseMonitor(host::MonitoredMouse::moved, std::move(fn));
    };
    d.watchOtherClicks = [&monitors](std::function<void()> fn) {
        return monitors.addGlobalMouseMonitor(host::MonitoredMouse::leftDown, std::move(fn));
    };
    return d;
}

}  // namespace lf
