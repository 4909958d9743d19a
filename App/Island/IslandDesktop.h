#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Island/IslandHost.h"
#include "Platform/Host/DesktopSession.h"
#include "Platform/Host/EventMonitors.h"
#include "Platform/Host/Panel.h"
#include "Platform/Host/WindowList.h"
#include "Platform/Host/Workspace.h"

// The island on the real desktop: its panel, the desktop's event sources and the mascot drag's windows, on the
// Platform/Host facilities. The app builds one of each and hands them to the island controller:
//
//     IslandDesktopPanel panel([] { return IslandRootView{...}.body(...); });
//     IslandDesktopEvents events(host::EventMonitors::shared(), host::DesktopSession::shared(), Workspace::shared());
//     IslandDesktopDrag drag(host::WindowList::shared(), [](const host::WindowInfo& w) { return
//                            host::X11Workspace::shared().applicationOf(w); }, ghostView, installOnDesktop);
//     env.panel = &panel; env.events = &events; env.drag = &drag;
//
// Without an X11 display (offscreen, Wayland) each part reports its facility unavailable once and keeps working
// where it can: the panel still draws, local monitors still see the app's own input, nothing global fires.
namespace lf {

// The island's panel: a borderless host::Panel, 720 × 560 until the controller places it, above normal windows and
// the desktop's top bar (main-menu level + 3), sticky on every desktop, out of the task bar and the pager. It shows
// the view the builder returns, rebuilt for every frame; clicks pass through it while it ignores the mouse.
class IslandDesktopPanel final : public IslandPanelHost {
  public:
    explicit IslandDesktopPanel(std::function<ui::View()> rootView);

    // Global points, bottom-left origin (the first screen's height is the reference).
    ui::Rect frame() const override;
    void setFrame(ui::Rect frame) override;
    void dress() override;
    void setIgnoresMouseEvents(bool ignores) override;
    void invalidateCursorRects() override;
    void show() override;
    void makeKey() override;
    void resignKey() override;
    bool isKeyWindow() const override;
    // Escape to the focused view: a text field ends its editing, an exit-command handler runs.
    bool sendCancelOperation() override;
    void installFileDrop(IslandFileDrop callbacks) override;

    host::Panel& window() { return panel_; }

  private:
    host::Panel panel_;
    std::shared_ptr<IslandFileDrop> fileDrop_ = std::make_shared<IslandFileDrop>();
};

// The desktop's mouse event of a kind the island and the mascot watch.
host::MonitoredMouse monitoredMouse(IslandMouseEvent kind);

// The desktop's event sources for the island: key and mouse monitors, session sleep, wake, lock and unlock, and
// the application that became active.
class IslandDesktopEvents final : public IslandEvents {
  public:
    IslandDesktopEvents(host::EventMonitors& monitors, host::DesktopSession& session, Workspace& workspace);

    Subscription addGlobalKeyMonitor(std::function<void(const IslandKeyEvent&)> fn) override;
    Subscription addLocalKeyMonitor(std::function<bool(const IslandKeyEvent&)> fn) override;
    Subscription addGlobalMouseMonitor(IslandMouseEvent kind, std::function<void()> fn) override;
    Subscription addLocalMouseMonitor(IslandMouseEvent kind, std::function<void()> fn) override;
    Subscription observeDesktop(DesktopEvent event, std::function<void()> fn) override;
    // The front application each time the desktop's active window changes.
    Subscription observeActivatedApplication(std::function<void(const RunningApplication&)> fn) override;

  private:
    host::EventMonitors& monitors_;
    host::DesktopSession& session_;
    Workspace& workspace_;
};

// The window context of an application: its name, the title of its front window and, for the browsers of the
// table, the front tab's address (unavailable here: no browser answers scripts on this platform).
struct WindowContextCapture {
    WindowContextCapture() = delete;
    // Bundle identifier → script that returns the front tab's URL.
    static const std::vector<std::pair<std::string, std::string>>& browserScripts();
    // The window's title is that of `window` where the caller knows it, else the application's front-most window
    // (for an application without a process, the active window).
    static std::optional<PromptContext> captureActive(const std::optional<RunningApplication>& app,
                                                      host::WindowList& windows,
                                                      const host::WindowInfo* window = nullptr);
    static std::optional<std::string> browserURL(const RunningApplication& app);
};

// The mascot drag on the desktop: windows under the pointer from the window list (other processes' ordinary
// windows, front to back), the ghost and the outline as floating panels.
class IslandDesktopDrag final : public IslandDragHost {
  public:
    // The application a window belongs to (X11Workspace::applicationOf on the desktop).
    using ApplicationOf = std::function<RunningApplication(const host::WindowInfo&)>;
    // The ghost's content for a canvas of that side (the island mascot, popping from a third of its size).
    using GhostView = std::function<ui::View(double canvasSize)>;
    // Takes the ghost's window over as the desktop mascot at a global point; none: the ghost just closes.
    using DesktopInstall = std::function<void(std::unique_ptr<host::Panel> ghost, ui::Point at)>;

    IslandDesktopDrag(host::WindowList& windows, ApplicationOf applicationOf, GhostView ghostView,
                      DesktopInstall install = {});
    ~IslandDesktopDrag() override;

    std::optional<std::pair<ui::Rect, std::int32_t>> windowBoundsAtScreenPoint(ui::Point point) override;
    std::optional<PromptContext> windowContextAtPoint(ui::Point point) override;

    bool hasGhost() const override { return ghost_ != nullptr; }
    void showGhost(ui::Rect frame) override;
    void moveGhost(ui::Point origin) override;
    void closeGhost() override;
    void installGhostOnDesktop(ui::Point at) override;

    bool hasHighlight() const override { return highlight_ != nullptr; }
    void showHighlight(ui::Rect frame) override;
    void moveHighlight(ui::Rect frame) override;
    void fadeOutHighlight() override;
    void closeHighlight() override;

    host::Panel* ghost() { return ghost_.get(); }
    host::Panel* highlight() { return highlight_.get(); }

  private:
    // The top-most qualifying window under a global point, with its application.
    std::optional<std::pair<host::WindowInfo, RunningApplication>> windowAt(ui::Point point);

    host::WindowList& windows_;
    ApplicationOf applicationOf_;
    GhostView ghostView_;
    DesktopInstall install_;
    std::unique_ptr<host::Panel> ghost_, highlight_;
    // Outlines fading out, closed when their fade ends.
    std::vector<std::unique_ptr<host::Panel>> fading_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lf
