#pragma once
// The desktop mascot: DesktopDudadController flies Dudad out of the notch onto the desktop and home again, lands the
// island's drag ghost, retreats into the notch while an alert waits, runs the 30 Hz frame step (mouse only over the
// body, hover, eyes, dozing), pauses while the screens sleep or the session is locked, and handles drags, drops and
// clicks on the mascot. DesktopBotView draws the panel's mascot. Main thread only.
//
// Everything platform-bound comes in through the small interfaces below, so the whole controller runs on the virtual
// clock in tests; the composition root hands in the desktop ones (a host::Panel per stay, the application's mouse
// monitor; the island link and the sleep source are handed in by the application at launch).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Island/IslandHost.h"
#include "App/Mascot/MascotEnvironment.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Timer.h"
#include "Platform/UI/View.h"
#include "YarvoKit/BotEngine.h"
#include "YarvoKit/StateRecords.h"
#include "App/State/Installed.h"

namespace lf {

class AppState;
class Defaults;

// The desktop mascot's panel. Frames are global points with the origin at the bottom left.
class DesktopMascotPanel {
  public:
    enum class Curve { easeInEaseOut, landing };  // landing: cubic (0.17, 0.67), (0.38, 1.3)
    virtual ~DesktopMascotPanel() = default;
    virtual ui::Rect frame() const = 0;
    virtual void setFrame(ui::Rect frame) = 0;
    // Moves (and fades, when alpha is given) over `duration` seconds; the controller times the end itself.
    virtual void animate(ui::Rect to, std::optional<double> alpha, double duration, Curve curve) = 0;
    virtual void setAlpha(double alpha) = 0;
    virtual void orderFront() = 0;
    virtual bool isVisible() const = 0;
    // Clicks pass through to the windows below while ignored.
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    // Floating level, on every desktop, stationary, out of window cycling.
    virtual void setFloatingOnAllDesktops() = 0;
    virtual void setContent(ui::View root) = 0;
    virtual void close() = 0;
    // The native window the mouse events of this panel carry.
    virtual uint64_t windowId() const = 0;
};

using DesktopPanelFactory = std::function<std::unique_ptr<DesktopMascotPanel>(ui::Rect frame)>;

// One mouse event as the monitors report it: the native window it went to (0 for none) and its click count.
struct DesktopMouseEvent {
    uint64_t windowId = 0;
    int clickCount = 1;
};

// Event monitors of this application (local) and of the others (global). Local monitors pass events on.
class DesktopMouseMonitors {
  public:
    virtual ~DesktopMouseMonitors() = default;
    [[nodiscard]] virtual Subscription addLocal(IslandMouseEvent kind,
                                                std::function<void(const DesktopMouseEvent&)> fn) = 0;
    [[nodiscard]] virtual Subscription addGlobal(IslandMouseEvent kind, std::function<void()> fn) = 0;
};

// Screen sleep and session lock: screensDidSleep / screensDidWake and sessionLocked / sessionUnlocked.
class ScreenSleepSource {
  public:
    virtual ~ScreenSleepSource() = default;
    [[nodiscard]] virtual Subscription observe(DesktopEvent event, std::function<void()> fn) = 0;
};

// What a drop on the desktop asks of the island.
class DesktopIslandLink {
  public:
    virtual ~DesktopIslandLink() = default;
    virtual std::optional<ui::Rect> islandWindowFrame() = 0;
    // The prompt context of another application's window under a global point.
    virtual std::optional<PromptContext> windowContextAtPoint(ui::Point p) = 0;
    virtual void expandToPrompt() = 0;
};

// The observable values the controller shares with the panel's view.
class DesktopBotViewState final : public ObservableObject {
  public:
    Published<bool> isSleeping{false, this};
    Published<bool> paused{false, this};
    Published<bool> isHovered{false, this};
    ui::Point lookOrigin;  // the panel centre, flipped (y down from the first screen's top)
};

// The panel's content: the mascot redrawn every display frame, looking at the pointer, swelling under it.
struct DesktopBotView {
    AppState* appState = nullptr;
    std::shared_ptr<BotEngine> engine;
    std::shared_ptr<DesktopBotViewState> viewState;
    const MascotEnvironment* env = nullptr;

    ui::View body(ui::Context& ctx) const;
};

// The desktop view's per-frame steps up to the engine update (look, mood, outfit, dance, update).
void desktopBotStep(BotEngine& engine, AppState& state, const DesktopBotViewState& viewState,
                    const MascotEnvironment& env);

struct DesktopDudadEnvironment {
    AppState* state = nullptr;
    Defaults* defaults = nullptr;
    const MascotEnvironment* mascot = nullptr;
    DesktopPanelFactory makePanel;
    DesktopMouseMonitors* mouse = nullptr;
    ScreenSleepSource* sleep = nullptr;  // none: the mascot never learns of sleep or lock
    DesktopIslandLink* island = nullptr;
    double doubleClickInterval = 0.4;
};

class DesktopDudadController {
  public:
    explicit DesktopDudadController(DesktopDudadEnvironment environment);
    ~DesktopDudadController();
    DesktopDudadController(const DesktopDudadController&) = delete;
    DesktopDudadController& operator=(const DesktopDudadController&) = delete;

    // The process's controller on the desktop (host panels, the application's mouse monitor); the composition
    // root installs its maker and the island's first use makes it. The sleep source and the island link can be
    // attached later.
    static DesktopDudadController& shared();
    static Installed<DesktopDudadController>& installed();
    // The desktop's parts of the process's controller, besides the central state, defaults and mascot readings:
    // host panels, the application's and the desktop's mouse monitors, the desktop's double-click setting.
    static DesktopDudadEnvironment desktopEnvironment();
    void setSleepSource(ScreenSleepSource* source);
    void setIslandLink(DesktopIslandLink* link);

    // Called by the island and the application delegate.
    void launchFlyIfNeeded();
    void install(std::unique_ptr<DesktopMascotPanel> ghostPanel, ui::Point at);
    void flyHome();
    DesktopPhase phase() const { return phase_; }

    // Read by tests and by the view.
    DesktopMascotPanel* panel() const { return panel_.get(); }
    BotEngine* engine() const { return engine_.get(); }
    DesktopBotViewState* viewState() const { return viewState_.get(); }
    bool isDragging() const { return isDragging_; }
    bool isSleeping() const { return isSleeping_; }
    bool screenSleeping() const { return screenSleeping_; }
    bool polling() const { return frameTimer_.isRunning(); }
    bool monitorsInstalled() const { return !monitors_.empty(); }

    // Positions (bottom-left global points).
    ui::Point defaultPosition() const;
    ui::Point loadSavedPosition() const;
    ui::Point clampToVisibleFrame(ui::Point p) const;
    ui::Point lookOriginFor(const DesktopMascotPanel& panel) const;
    std::optional<ui::Rect> notchRect() const;

    // One frame step (the timer calls it 30 times a second).
    void pollFrame();
    // The mouse handlers behind the monitors.
    void mouseDown(const DesktopMouseEvent& e);
    void mouseDragged();
    void mouseUp(const DesktopMouseEvent& e);
    void globalMouseUp();
    void rightMouseDown(const DesktopMouseEvent& e);
    void handleDragRelease(ui::Point p);
    void handleClick(int clickCount);

  private:
    void dress(DesktopMascotPanel& panel);
    void arrive(std::unique_ptr<DesktopMascotPanel> flying, bool ghost);
    void surprise();
    void retractForAlert();
    void fullTearDown();
    void observeAlerts();
    void observeLifecycle();
    void beginStay();
    void observeSleep();
    void onSleep();
    void onWake();
    void startPolling();
    void stopPolling();
    void addEventMonitors();
    void removeEventMonitors();
    void happyBlush(double hold);
    void savePlace();
    bool alertWaits() const;
    double topLine() const;
    bool onPanel(const DesktopMouseEvent& e) const;
    void later(double seconds, std::function<void(DesktopDudadController&)> fn);
    void closeSoon(std::unique_ptr<DesktopMascotPanel> p);

    DesktopDudadEnvironment env_;
    AppState& state_;
    Defaults& defaults_;
    const MascotEnvironment& mascot_;
    MainLoop& loop_;

    std::unique_ptr<DesktopMascotPanel> panel_;
    std::shared_ptr<BotEngine> engine_;
    std::shared_ptr<DesktopBotViewState> viewState_;
    Timer frameTimer_;
    DesktopPhase phase_ = DesktopPhase::home;
    bool isDragging_ = false;
    // Both monitors see a release the panel's pointer grab delivers; whichever comes second must not act on it.
    bool releaseTakenByGlobal_ = false;
    ui::Point dragMouseStart_;
    ui::Point dragOriginAtStart_;
    std::optional<CancelHandle> pendingSlap_;
    double lastAgentActive_ = -1e300;  // the distant past
    bool isSleeping_ = false;
    bool screenSleeping_ = false;
    bool pollingWanted_ = false;
    bool ignoresMouse_ = true;
    bool lastAlert_ = false;
    std::optional<BotState> lastShown_;
    std::vector<Subscription> cancellables_;
    std::vector<Subscription> alertSubscription_;
    std::vector<Subscription> monitors_;
    std::vector<Subscription> sleepSubscriptions_;
    std::unique_ptr<DesktopMascotPanel> flying_;  // the panel of a flight out, until it arrives
    uint64_t flightToken_ = 0;
    std::shared_ptr<DesktopDudadController*> alive_;
};

}  // namespace lf
