/*
 * Opens the hub window: show() builds it on the first request, reuses it later and brings it
 * forward each time. The root view and the visibility callback hold raw pointers to the
 * controller's router and windowState, so both must outlive the window. The remaining methods read
 * and store the Dock and launch preferences.
 */
#include "App/Hub/FlowHubController.h"

#include "App/Hub/HubPages.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Host/Panel.h"

namespace lf {

namespace {

class DesktopHubWindow final : public HubWindowHost {
  public:
    void create(std::function<ui::View()> root, ui::Size contentSize, ui::Size minimumSize,
                const std::string& frameName) override {
        window_.setRoot(std::move(root));
        // The hub's views read only what they observe: frames in between move time on and redraw the animations.
        window_.graph().setRebuildOnlyWhenInvalidated(true);
        window_.setMinimumSize(minimumSize);
        window_.setFrame({0, 0, contentSize.width, contentSize.height});
        // A false result leaves the window at the 0, 0 origin set just before, so it is centred
        // instead.
        if (!window_.setFrameAutosaveName(frameName)) window_.center();
        // Closing only hides the window: the same one, with its views' state, comes back on the next request.
    }
    void bringToFront() override {
        window_.show();
        window_.makeKey();
    }
    void watchVisibility(std::function<void(bool)> onChange) override { window_.setOnVisibilityChange(std::move(onChange)); }

  private:
    host::Window window_{Bundle::displayName};
};

}  // namespace

std::unique_ptr<HubWindowHost> makeDesktopHubWindow() {
    return std::make_unique<DesktopHubWindow>();
}

FlowHubController::FlowHubController(Services services) : s_(std::move(services)) {}
FlowHubController::~FlowHubController() = default;

Installed<FlowHubController>& FlowHubController::installed() {
    static Installed<FlowHubController> slot("FlowHubController");
    return slot;
}

FlowHubController& FlowHubController::shared() {
    return installed().get();
}

void FlowHubController::show(std::optional<HubPage> page) {
    // Set before the window is built, so a first opening already starts on the requested page.
    if (page) router.page = *page;
    if (s_.aboutToShow) s_.aboutToShow();
    if (!window_) {
        window_ = s_.makeWindow ? s_.makeWindow() : makeDesktopHubWindow();
        // Members are destroyed in reverse order: window_ is declared after router and windowState
        // and goes first, so these pointers stay valid for it.
        HubRouter* r = &router;
        HubWindowState* state = &windowState;
        window_->create([r, state] { return ui::View(FlowHubView{r, state}); }, {kWidth, kHeight},
                        {kMinWidth, kMinHeight}, kFrameName);
        window_->watchVisibility([state](bool seen) { state->update(seen); });
    }
    window_->bringToFront();
    if (s_.activate) s_.activate();
}

bool FlowHubController::showInDock() const {
    return s_.defaults->boolValue("vimbelShowInDock", true);
}

void FlowHubController::setShowInDock(bool on) {
    s_.defaults->setBool("vimbelShowInDock", on);
    // Turning the icon off stores the choice and changes the policy without activating the
    // application.
    if (s_.setActivationPolicy) s_.setActivationPolicy(on);
    if (on && s_.activate) s_.activate();
}

bool FlowHubController::openAtLaunch() const {
    return s_.defaults->boolValue("vimbelOpenAtLaunch", true);
}

}  // namespace lf
