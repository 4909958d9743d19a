#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Island/IslandGeometry.h"
#include "App/Island/IslandHost.h"
#include "App/Island/IslandKeys.h"
#include "App/Island/IslandStateMachine.h"
#include "App/State/ShortcutLogic.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Timer.h"

namespace lf {

class AppState;
class Defaults;
class HotKeyCenter;
class NotificationCenter;
class SoundEngine;

// The island's panel: its notch size and its frame on the desktop, behind a host window.
class IslandPanel {
  public:
    explicit IslandPanel(IslandPanelHost& host) : host_(host) {}
    IslandPanelHost& host() { return host_; }
    ui::Rect frame() const { return host_.frame(); }
    ui::Size size() const { return frame().size(); }

    double notchWidth = 184;
    double notchHeight = 32;

  private:
    IslandPanelHost& host_;
};

// What the controller is built from; every pointer must be set.
struct IslandEnvironment {
    AppState* state = nullptr;
    MainLoop* loop = nullptr;
    NotificationCenter* center = nullptr;
    ScreenProvider* screens = nullptr;
    IslandPanelHost* panel = nullptr;
    IslandEvents* events = nullptr;
    IslandNeighbours* neighbours = nullptr;
    IslandVoiceTurn* voice = nullptr;
    SoundEngine* sound = nullptr;
    HotKeyCenter* hotKeys = nullptr;
    Defaults* defaults = nullptr;
    // Optional: without it the mascot can still be armed (and slapped) but never dragged out of the island.
    IslandDragHost* drag = nullptr;
};

// The one object behind the island: it owns the panel and the state machine, turns states into modes, pages and
// sounds, opens and closes the island for everyone else, polls the mouse, and routes hot keys, island keys and
// clicks. Main thread only; lives as long as the process.
class IslandWindowController {
  public:
    explicit IslandWindowController(IslandEnvironment environment);
    ~IslandWindowController();
    IslandWindowController(const IslandWindowController&) = delete;
    IslandWindowController& operator=(const IslandWindowController&) = delete;

    // ---- Panel, geometry and screen choice
    std::unique_ptr<IslandPanel> islandPanel;
    double notchW = 184;
    double notchH = 32;
    bool hasNotch = true;
    // The screen the island sits on (process-wide).
    static std::optional<ScreenInfo> currentScreen;

    std::optional<ScreenInfo> notchScreen() const;
    std::optional<ScreenInfo> targetScreen(const IslandDisplayChoice& choice) const;
    IslandScreenGeometry screenGeometry(const ScreenInfo& screen) const;
    void relocate(const ScreenInfo& screen);
    void followMouseIfNeeded(ui::Point mouse);
    ui::Point windowToIsland(ui::Point point) const;
    // The island's rectangle in the panel for the current mode and page.
    ui::Rect currentIslandFrame(double nw, double nh) const;
    IslandLook currentLook() const;

    // ---- State machine, modes and pages
    IslandStateMachine fsm;
    void wireFSM();
    void setMode(IslandMode mode);
    void expand(IslandView page);
    void collapse(bool allowPendingApproval);
    IslandView defaultView();
    void handleDizzy();
    bool isHeldOpen();
    static bool isQuestion(const std::optional<VoiceActionResult>& result);

    std::optional<CancelHandle> confusedRecoveryTimer;
    bool silentNextReveal = false;

    // Fields of the voice turn, used by the voice subsystem's members.
    std::optional<CancelHandle> voiceResultWork;
    bool isInConversation = false;
    std::optional<CancelHandle> voiceContextExpiry;
    std::string conversationContext;
    int consecutiveFailures = 0;
    bool hasSpokenPasCompris = false;

    // ---- Mouse polling and hover
    void startPolling(double interval);
    void observeScreenForPolling();
    void pausePollingForScreenOff();
    void pollFrame();
    void adjustPollRate(ui::Point mouse, ui::Rect panelFrame, ui::Rect islandRect);
    bool isBotHit(ui::Point point) const;
    void botHoverIn(ui::Point mousePos);
    void scheduleLoveTimer();
    void trackMouseLook();

    bool wasInIsland = false;
    double pollInterval = 0;
    bool screenOff = false;
    bool botHovering = false;
    std::optional<CancelHandle> botHoverTimer;
    ui::Point botHoverStartPos;
    double lastLoveTime = 0;
    bool pollingActive() const { return frameTimer_.isRunning(); }

    // ---- Keys, hot keys and clicks
    void startHotKeys();
    void handleHotKey(ShortcutAction action);
    void startKeyMonitor();
    void startLocalKeyMonitor();
    bool handleIslandKey(const IslandKeyEvent& event);
    void cyclePill(int delta);
    void switchToPill(int number);
    void navigateCard(int delta);
    void openCardSelection();
    void performJumpToTerminal();
    void performAttachFrontWindow();

    bool pendingIslandClick = false;
    // The mascot drag's arming and state, read by polling and the click rules.
    std::optional<ui::Point> attachDragStart;
    bool inAttachDrag = false;

    // ---- Mascot drag
    void showDragGhost();
    void hideDragGhost();
    void updateWindowHighlight();
    std::optional<std::pair<ui::Rect, std::int32_t>> windowBoundsAtScreenPoint(ui::Point point);
    std::optional<PromptContext> windowContextAtPoint(ui::Point point);

    double dragGhostSize = 0;
    ui::Point ghostCurrentOrigin;
    std::int32_t highlightWindowPid = 0;
    ui::Point lastHighlightMouse;
    double lastHighlightScan = 0;

    // What the controller was built from (its state, loop, notification centre, neighbours), for the views it
    // hosts.
    const IslandEnvironment& environment() const { return env_; }

    // ---- Set-up, in its fixed order
    void setupPanel();
    // The file-drop surface's four callbacks (each holds the controller weakly and runs later on the main loop).
    IslandFileDrop fileDropCallbacks();
    void fileDragEntered(ui::Point windowPoint);
    void fileDragMoved(ui::Point windowPoint);
    void fileDragExited();
    void filesDropped(const std::vector<std::string>& urls);

  private:
    // Deferred work and observers hold this weakly; it dies with the controller.
    struct Alive {
        IslandWindowController* controller;
    };

    void onTransition(IslandStateMachine::State oldState, IslandStateMachine::State newState);
    void pointerCheck();
    void play(const char* sound);
    void post(const std::string& name, std::any object = {});
    void makePanelKey();
    void setPageAnimated(IslandView page);
    void onVoiceWoke(const std::any& object);
    void onVoiceFinished(const std::any& object);
    void observe(const std::string& name, std::function<void(IslandWindowController&, const std::any&)> fn);
    // Runs fn later on the main loop, unless the controller is gone by then.
    void async(std::function<void(IslandWindowController&)> fn);
    CancelHandle after(double seconds, std::function<void(IslandWindowController&)> fn);
    void leftMouseDown();
    void leftMouseUp();
    void rightMouseDown();
    void leftMouseDragged();
    void dropMascot();
    ui::Point mouseInPanel() const;

    IslandEnvironment env_;
    AppState& state_;
    MainLoop& loop_;
    NotificationCenter& center_;
    ScreenProvider& screens_;
    IslandEvents& events_;
    IslandNeighbours& neighbours_;
    IslandVoiceTurn& voice_;
    SoundEngine& sound_;
    HotKeyCenter& hotKeys_;

    Timer frameTimer_;
    bool panelTakesMouse_ = false;  // the panel starts ignoring the mouse
    Subscription keyMonitor_, localKeyMonitor_;
    std::vector<Subscription> subscriptions_;
    Subscription viewSubscription_, displaySubscription_, autoCloseSubscription_, openOnHoverSubscription_;
    std::shared_ptr<Alive> alive_;
};

}  // namespace lf
