#pragma once
// The desktop mascot's platform side: its panel on a host::Panel, the application's mouse monitor, and the island's
// desktop events as the sleep and lock source.
#include <memory>

#include "App/Mascot/DesktopDudad.h"

namespace lf {

namespace host {
class EventMonitors;
class Panel;
}

class HostDesktopPanel final : public DesktopMascotPanel {
  public:
    explicit HostDesktopPanel(ui::Rect frame);
    // Takes over a panel already on screen (the mascot drag's ghost), where it stands.
    explicit HostDesktopPanel(std::unique_ptr<host::Panel> panel);
    ~HostDesktopPanel() override;
    ui::Rect frame() const override;
    void setFrame(ui::Rect frame) override;
    void animate(ui::Rect to, std::optional<double> alpha, double duration, Curve curve) override;
    void setAlpha(double alpha) override;
    void orderFront() override;
    bool isVisible() const override;
    void setIgnoresMouseEvents(bool ignores) override;
    void setFloatingOnAllDesktops() override;
    void setContent(ui::View root) override;
    void close() override;
    uint64_t windowId() const override;
    host::Panel& panel() { return *panel_; }

  private:
    std::unique_ptr<host::Panel> panel_;
    ui::Rect frame_;  // bottom-left, as last set
};

// The application's own mouse events (local) and the desktop's raw pointer events (global). A release over another
// window normally still reaches the panel that took the press (X11 keeps the pointer grabbed by it), so both see it;
// the global one alone sees it once that grab is gone.
class HostMouseMonitors final : public DesktopMouseMonitors {
  public:
    explicit HostMouseMonitors(host::EventMonitors& monitors);
    Subscription addLocal(IslandMouseEvent kind, std::function<void(const DesktopMouseEvent&)> fn) override;
    Subscription addGlobal(IslandMouseEvent kind, std::function<void()> fn) override;

  private:
    host::EventMonitors& monitors_;
};

// Screen sleep and lock as the island's desktop event source reports them.
class IslandEventsSleepSource final : public ScreenSleepSource {
  public:
    explicit IslandEventsSleepSource(IslandEvents& events) : events_(events) {}
    Subscription observe(DesktopEvent event, std::function<void()> fn) override {
        return events_.observeDesktop(event, std::move(fn));
    }

  private:
    IslandEvents& events_;
};

}  // namespace lf
