#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Island/IslandGeometry.h"
#include "App/Island/IslandHost.h"
#include "App/Island/CardClickGuard.h"
#include "App/Island/IslandControl.h"
#include "App/Island/IslandKeyRouter.h"
#include "App/Island/IslandMascotDrag.h"
#include "App/Island/IslandPointer.h"
#include "App/Island/IslandStateMachine.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Published.h"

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
// sounds, and opens and closes the island for everyone else. The pointer, the keys and the mascot drag are its
// helpers'. Main thread only; lives as long as the process.
class IslandWindowController final : public IslandControl {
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
    void followMouseIfNeeded(ui::Point mouse) override;
    ui::Point windowToIsland(ui::Point point) const;
    // The island's rectangle in the panel for the current mode and page.
    ui::Rect currentIslandFrame(double nw, double nh) const;
    ui::Rect islandFrame() const override { return currentIslandFrame(notchW, notchH); }
    bool notched() const override { return hasNotch; }
    bool isBotHit(ui::Point point) const override;
    IslandLook currentLook() const;

    // ---- State machine, modes and pages
    IslandStateMachine fsm;
    IslandStateMachine& machine() override { return fsm; }
    void wireFSM();
    void setMode(IslandMode mode);
    void expand(IslandView page) override;
    void collapse(bool allowPendingApproval) override;
    IslandView defaultView() override;
    void setPageAnimated(IslandView page) override;
    void makePanelKey() override;
    void handleDizzy();
    bool isHeldOpen();
    static bool isQuestion(const std::optional<VoiceActionResult>& result);

    std::optional<CancelHandle> confusedRecoveryTimer;
    bool silentNextReveal = false;

    // Fields of the voice turn, used by the voice subsystem's members.
    std::optional<CancelHandle> voiceResultWork;
    bool isInConversation = false;
    // Captures started so far (each voice wake): a capture's end handled after the next one started is stale.
    uint64_t voiceCaptures = 0;
    std::optional<CancelHandle> voiceContextExpiry;
    std::string conversationContext;
    int consecutiveFailures = 0;
    bool hasSpokenPasCompris = false;

    // ---- Its helpers: each owns its state and answers through its own interface.
    IslandPointer& pointer() { return pointer_; }
    IslandKeyRouter& keys() { return keys_; }
    IslandMascotDrag& mascotDrag() { return drag_; }
    CardClickGuard& cardClickGuard() { return cardGuard_; }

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
    void onVoiceWoke(const std::any& object);
    void onVoiceFinished(const std::any& object);
    void observe(const std::string& name, std::function<void(IslandWindowController&, const std::any&)> fn);
    // Runs fn later on the main loop, unless the controller is gone by then.
    void async(std::function<void(IslandWindowController&)> fn);
    CancelHandle after(double seconds, std::function<void(IslandWindowController&)> fn);
    // Other subsystems' requests to open, reveal or collapse the island.
    void observeRequests();
    // The last application in front other than this one, for attaching its window to the chat.
    void observeActivations();

    IslandEnvironment env_;
    AppState& state_;
    MainLoop& loop_;
    NotificationCenter& center_;
    ScreenProvider& screens_;
    IslandEvents& events_;
    IslandNeighbours& neighbours_;
    IslandVoiceTurn& voice_;
    SoundEngine& sound_;
    // Built in this order: the pointer feeds the drag.
    IslandMascotDrag drag_;
    IslandPointer pointer_;
    IslandKeyRouter keys_;
    CardClickGuard cardGuard_;

    std::vector<Subscription> subscriptions_;
    Subscription viewSubscription_, displaySubscription_, autoCloseSubscription_, openOnHoverSubscription_;
    std::shared_ptr<Alive> alive_;
};

}  // namespace lf
