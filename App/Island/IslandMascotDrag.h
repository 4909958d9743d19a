#pragma once
#include <cstdint>
#include <optional>

#include "App/Island/IslandControl.h"
#include "App/Island/Lifeline.h"
#include "Platform/UI/Geometry.h"

namespace lf {

class AppState;
class IslandDragHost;
class IslandPanelHost;
class MainLoop;
class NotificationCenter;
class ScreenProvider;
class SoundEngine;

// The mascot dragged out of the island: armed by a press on it, started once the pointer moved more than 3 points,
// a ghost that follows the pointer with an outline over the window beneath, and the drop that attaches that window
// to the chat, returns the mascot to the island or leaves it on the desktop. Main thread only.
class IslandMascotDrag {
  public:
    struct Parts {
        AppState& state;
        MainLoop& loop;
        NotificationCenter& center;
        ScreenProvider& screens;
        SoundEngine& sound;
        IslandPanelHost& panel;
        IslandDragHost* host;  // without it the mascot is armed but never dragged
        IslandControl& island;
    };
    explicit IslandMascotDrag(Parts parts);
    IslandMascotDrag(const IslandMascotDrag&) = delete;
    IslandMascotDrag& operator=(const IslandMascotDrag&) = delete;

    // A press on the mascot at a global point.
    void arm(ui::Point at);
    // The button went down over the mascot and has not come up (armed), or the ghost is out (dragging).
    std::optional<ui::Point> armedAt() const { return start_; }
    bool dragging() const { return dragging_; }
    // Either: the island stays where it is and the panel keeps the mouse.
    bool active() const { return start_ || dragging_; }
    // The pid of the window under the outline; 0 for none.
    std::int32_t highlightedPid() const { return highlightPid_; }

    // The pointer moved with the button down.
    void pointerDragged();
    // A poll tick during the drag: the ghost and the outline follow the pointer.
    void follow(ui::Point mouse);
    // The button came up over the island: true when that drops a drag (later on the loop); otherwise it disarms.
    bool release();
    // The button came up anywhere: a drag in progress drops, later on the loop.
    void dropLater();

  private:
    void drop();
    void showGhost();
    void hideGhost();
    void giveKeyboardBackIfClosed();
    void updateHighlight();

    Parts p_;
    std::optional<ui::Point> start_;
    bool dragging_ = false;
    double ghostSize_ = 0;
    std::int32_t highlightPid_ = 0;
    ui::Point lastHighlightMouse_;
    double lastHighlightScan_ = 0;
    Lifeline life_;
};

}  // namespace lf
