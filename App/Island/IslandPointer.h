#pragma once
#include <optional>
#include <vector>

#include "App/Island/IslandControl.h"
#include "App/Island/IslandGeometry.h"
#include "App/Island/Lifeline.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Timer.h"
#include "Platform/UI/Geometry.h"

namespace lf {

class AppState;
class IslandEvents;
class IslandMascotDrag;
class IslandNeighbours;
class IslandPanelHost;
class NotificationCenter;
class ScreenProvider;
class SoundEngine;

// The pointer over the island: a timer reads it (faster near the island, paused while the screens sleep), turns
// its entries and exits into the state machine's hover events, lets the panel take the mouse only over the island,
// runs the mascot's hover and love reaction, and turns presses into clicks, the wardrobe and the mascot drag's
// arming. Main thread only.
class IslandPointer {
  public:
    struct Parts {
        AppState& state;
        MainLoop& loop;
        NotificationCenter& center;
        ScreenProvider& screens;
        IslandEvents& events;
        IslandNeighbours& neighbours;
        SoundEngine& sound;
        IslandPanelHost& panel;
        IslandMascotDrag& drag;
        IslandControl& island;
    };
    explicit IslandPointer(Parts parts);
    ~IslandPointer();
    IslandPointer(const IslandPointer&) = delete;
    IslandPointer& operator=(const IslandPointer&) = delete;

    // Polls every interval seconds; while the screens are off the interval is only remembered.
    void start(double interval);
    bool active() const { return timer_.isRunning(); }
    double interval() const { return interval_; }
    // Pauses polling while the screens sleep or the session is locked.
    void observeScreens();
    // The mouse monitors: the eyes follow, presses and releases become clicks and the mascot drag.
    void monitorMouse();

    // One tick of the timer.
    void poll();
    // The shared pointer position between ticks.
    void trackMouseLook();

    // Resting: the slow poll of a resting pointer away from the island.
    bool resting() const { return interval_ == kRestingPoll; }

    // As of the last tick.
    bool inIsland() const { return wasInIsland_; }
    bool botHovering() const { return botHovering_; }
    // A press on the island waits for its release.
    bool clickPending() const { return pendingClick_; }

  private:
    void pauseForScreenOff();
    void adjustRate(ui::Point mouse, ui::Rect panelFrame, ui::Rect islandRect);
    // What a tick read, to tell a tick that could change nothing.
    struct Reading {
        std::optional<std::uint64_t> activity;
        ui::Point mouse;
        ui::Rect panel, island;
        int mode = 0, page = 0, machine = 0;
        bool dragging = false, overridden = false, onDesktop = false, draggingBot = false, botHovering = false;
        bool operator==(const Reading&) const = default;
    };
    Reading reading(std::optional<std::uint64_t> activity, ui::Point mouse, ui::Rect panel, ui::Rect island) const;
    // A resting poll runs a tick now: the pointer moved or the island changed.
    void wake();
    void botHoverIn(ui::Point mouse);
    void scheduleLoveTimer();
    void leftMouseDown();
    void leftMouseUp();
    void rightMouseDown();
    ui::Point mouseInPanel() const;

    Parts p_;
    Timer timer_;
    double interval_ = 0;
    bool screenOff_ = false;
    std::optional<Reading> lastReading_;
    int unchangedTicks_ = 0;
    bool wakePosted_ = false;
    bool panelTakesMouse_ = false;  // the panel starts ignoring the mouse
    bool wasInIsland_ = false;
    bool botHovering_ = false;
    std::optional<CancelHandle> botHoverTimer_;
    ui::Point botHoverStartPos_;
    double lastLoveTime_ = 0;
    bool pendingClick_ = false;
    std::vector<Subscription> subscriptions_;
    Lifeline life_;
};

}  // namespace lf
