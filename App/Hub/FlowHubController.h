#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "App/Hub/HubPage.h"
#include "App/Hub/HubRouter.h"
#include "App/State/Installed.h"
#include "Platform/UI/View.h"

namespace lf {

class Defaults;

// The hub window as the controller drives it: a titled, resizable window of the desktop, or a recorder in tests.
class HubWindowHost {
  public:
    virtual ~HubWindowHost() = default;
    // Builds the window around the root view; called once.
    virtual void create(std::function<ui::View()> root, ui::Size contentSize, ui::Size minimumSize,
                        const std::string& frameName) = 0;
    // Shows it (from hidden or minimised), raises it and gives it the keyboard.
    virtual void bringToFront() = 0;
    // Reports whether the window can be seen, on every change.
    virtual void watchVisibility(std::function<void(bool)> onChange) = 0;
};

// The one hub window, built on the first request and kept (closing only hides it), with its page router and its
// visibility. Every way into the hub goes through show(). Main thread only.
class FlowHubController {
  public:
    struct Services {
        Defaults* defaults = nullptr;
        // Makes the window's host; the desktop's titled window unless a test gives its own.
        std::function<std::unique_ptr<HubWindowHost>()> makeWindow;
        // The application with a Dock icon (regular) or without (accessory), and brought to the front.
        std::function<void(bool regular)> setActivationPolicy;
        std::function<void()> activate;
        // Told before the hub comes forward, while the window the user was in is still in front.
        std::function<void()> aboutToShow;
    };

    explicit FlowHubController(Services services);
    ~FlowHubController();

    static FlowHubController& shared();
    static Installed<FlowHubController>& installed();

    HubRouter router;
    HubWindowState windowState;

    // Opens the hub (building it the first time) and brings it forward, on `page` when one is given.
    void show(std::optional<HubPage> page = std::nullopt);
    bool hasWindow() const { return window_ != nullptr; }

    // "vimbelShowInDock" and "vimbelOpenAtLaunch", true unless a Boolean false is stored.
    bool showInDock() const;
    void setShowInDock(bool on);
    bool openAtLaunch() const;

    static constexpr double kWidth = 1100, kHeight = 720, kMinWidth = 940, kMinHeight = 600;
    static constexpr const char* kFrameName = "YarvoFlowWindow";

  private:
    Services s_;
    std::unique_ptr<HubWindowHost> window_;
};

// The desktop's titled window for the hub.
std::unique_ptr<HubWindowHost> makeDesktopHubWindow();

}  // namespace lf
