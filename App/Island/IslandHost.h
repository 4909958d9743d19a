#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/State/VoiceActionResult.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Host/RunningApplication.h"
#include "Platform/Host/ScreenProvider.h"
#include "Platform/Services/TerminalTabs.h"
#include "Platform/UI/Geometry.h"
#include "YarvoKit/StateRecords.h"

// What the island controller needs from its window, from the desktop's event sources and from the services of
// other subsystems. The controller's rules run against these; the desktop implementations live in Platform/Host and
// in the other subsystems, and tests hand in recorders.
namespace lf {

// The callbacks of the surface over the island panel that takes file drags: positions in window points, bottom-left
// origin; the drop gets the file URLs ("file://"), never an empty list.
struct IslandFileDrop {
    std::function<void(ui::Point)> entered;
    std::function<void(ui::Point)> moved;
    std::function<void()> exited;
    std::function<void(const std::vector<std::string>&)> dropped;
};

// The island's borderless panel.
class IslandPanelHost {
  public:
    virtual ~IslandPanelHost() = default;
    // Global points, bottom-left origin.
    virtual ui::Rect frame() const = 0;
    // Moves the panel and redraws it at once.
    virtual void setFrame(ui::Rect frame) = 0;
    // Clear, not opaque, no shadow, above the menu bar (main-menu level + 3), on every desktop, out of window
    // cycling, ignoring the mouse until polling lets it through.
    virtual void dress() = 0;
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    virtual void invalidateCursorRects() = 0;
    virtual void show() = 0;
    virtual void makeKey() = 0;
    virtual void resignKey() = 0;
    virtual bool isKeyWindow() const = 0;
    // Sends the cancel action along the responder chain; true when some control took it.
    virtual bool sendCancelOperation() = 0;
    // Lays the file-drop surface over the whole panel. It takes file drags only and answers no clicks.
    virtual void installFileDrop(IslandFileDrop callbacks) = 0;
};

// A key-down as the monitors report it: the virtual key code and the modifier flags in the stored encoding.
struct IslandKeyEvent {
    std::uint16_t keyCode = 0;
    std::uint64_t modifierFlags = 0;
};

enum class IslandMouseEvent { moved, leftDragged, leftDown, leftUp, rightDown };

enum class DesktopEvent { screensDidSleep, screensDidWake, sessionLocked, sessionUnlocked, systemDidWake };

// Event monitors and desktop notifications. Every handler runs on the main thread; subscriptions end on
// destruction.
class IslandEvents {
  public:
    virtual ~IslandEvents() = default;
    // Keys typed in other applications.
    [[nodiscard]] virtual Subscription addGlobalKeyMonitor(std::function<void(const IslandKeyEvent&)> fn) = 0;
    // Keys typed in this application; returning true swallows the key.
    [[nodiscard]] virtual Subscription addLocalKeyMonitor(std::function<bool(const IslandKeyEvent&)> fn) = 0;
    [[nodiscard]] virtual Subscription addGlobalMouseMonitor(IslandMouseEvent kind, std::function<void()> fn) = 0;
    // Local mouse monitors pass their events on unchanged.
    [[nodiscard]] virtual Subscription addLocalMouseMonitor(IslandMouseEvent kind, std::function<void()> fn) = 0;
    [[nodiscard]] virtual Subscription observeDesktop(DesktopEvent event, std::function<void()> fn) = 0;
    [[nodiscard]] virtual Subscription observeActivatedApplication(
        std::function<void(const RunningApplication&)> fn) = 0;
};

// The mascot drag's two floating windows and the desktop's windows under the pointer. Global points, bottom-left
// origin.
class IslandDragHost {
  public:
    virtual ~IslandDragHost() = default;
    // The frame and process of the top-most window of another ordinary application under a point.
    virtual std::optional<std::pair<ui::Rect, std::int32_t>> windowBoundsAtScreenPoint(ui::Point point) = 0;
    // That window's application as chat context.
    virtual std::optional<PromptContext> windowContextAtPoint(ui::Point point) = 0;

    // The ghost: the mascot in a small window above the island that ignores the mouse, faded in over 0.18 s.
    virtual bool hasGhost() const = 0;
    virtual void showGhost(ui::Rect frame) = 0;
    virtual void moveGhost(ui::Point origin) = 0;
    virtual void closeGhost() = 0;
    // Hands the ghost's window over to the desktop mascot at a point; afterwards there is no ghost.
    virtual void installGhostOnDesktop(ui::Point at) = 0;

    // The outline over the window under the pointer, below the island: shown fading in over 0.14 s, moved, faded
    // out over 0.12 s and then closed, or closed at once.
    virtual bool hasHighlight() const = 0;
    virtual void showHighlight(ui::Rect frame) = 0;
    virtual void moveHighlight(ui::Rect frame) = 0;
    virtual void fadeOutHighlight() = 0;
    virtual void closeHighlight() = 0;
};

// Where the desktop mascot is.
enum class DesktopPhase { home, flyingOut, onDesktop, retracting, alertResolvedDuringRetract, atNotchForAlert };

// The services of other subsystems that the island calls.
class IslandNeighbours {
  public:
    virtual ~IslandNeighbours() = default;

    // Hook server: the focused pill back where it was before an alert; an agent's terminal to the front.
    virtual void restoreAlertFocus() = 0;
    virtual bool activateTerminal(const std::optional<std::string>& sessionBundleId, const TerminalTab& tab) = 0;
    virtual void openSystemTerminal() = 0;

    // Voice pipeline.
    virtual void stopSpeaking() = 0;
    virtual void endVoiceConversation() = 0;
    virtual void endVoiceCommand(bool postFinished) = 0;
    virtual void startListeningDirectly(double firstWordTimeout) = 0;
    virtual void showCaptions(const ScreenInfo& screen, double notchHeight) = 0;
    virtual void hideCaptions(double after) = 0;
    virtual void appendCaptionResponse(const std::string& text) = 0;

    // Voice actions: the pending question of a voice dialogue (none, or whether it is a mail step).
    virtual std::optional<bool> pendingVoiceQuestionIsMailStep() = 0;
    virtual void clearPendingVoiceQuestion() = 0;
    // Answers the pending question with the whole pill catalogue as the available pills; done runs on the main
    // thread.
    virtual void answerPendingVoiceQuestion(const std::string& answer, std::function<void(VoiceActionResult)> done) = 0;
    virtual void configureVoiceActionsLive() = 0;

    // WhatsApp: the reply field holds text.
    virtual bool whatsAppComposing() = 0;
    // Updater.
    virtual bool updateHintActive() = 0;
    virtual void prepareUpdateCard() = 0;
    // Desktop mascot.
    virtual DesktopPhase desktopMascotPhase() = 0;
    virtual void desktopMascotFlyHome() = 0;
    virtual void desktopMascotLaunchFlyIfNeeded() = 0;
    // The front window of an application as chat context.
    virtual std::optional<PromptContext> captureFrontWindow(const RunningApplication& app) = 0;
    virtual void beginScreenCapture() = 0;
    // The file-drop handler: the first file becomes the dropped file and the prompt's context, the mascot swallows
    // it and it is copied into the inbox.
    virtual void handleFileDrop(const std::vector<std::string>& urls) = 0;
    // Machine vitals' hover flag.
    virtual bool vitalsHovered() = 0;
    virtual void setVitalsHovered(bool hovered) = 0;
};

// The voice turn's members of the controller, built by the voice subsystem.
class IslandVoiceTurn {
  public:
    virtual ~IslandVoiceTurn() = default;
    virtual void handleVoiceCommand(const std::string& text) = 0;
    virtual void closeVoiceTurn() = 0;
    virtual void speakAndContinueConversation(const VoiceActionResult& result) = 0;
    virtual void scheduleVoiceDismiss(double delay) = 0;
    // A file dropped while the voice mail dialogue waits for its attachment, or while its mail card shows.
    virtual void attachVoiceMailFile(const std::string& url) = 0;
    virtual void attachToVoiceMailCard(const std::string& url) = 0;
};

}  // namespace lf
