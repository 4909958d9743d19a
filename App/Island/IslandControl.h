#pragma once
#include "App/Island/IslandStateMachine.h"
#include "Platform/UI/Geometry.h"
#include "YarvoKit/IslandConst.h"

namespace lf {

// What the island's helpers (pointer, keys, mascot drag) may ask of the controller that composes them: its state
// machine, its pages and its geometry. Nothing else of the controller is theirs to touch.
class IslandControl {
  public:
    virtual IslandStateMachine& machine() = 0;
    virtual void expand(IslandView page) = 0;
    virtual void collapse(bool allowPendingApproval) = 0;
    virtual IslandView defaultView() = 0;
    virtual void setPageAnimated(IslandView page) = 0;
    virtual void makePanelKey() = 0;

    // The island's rectangle in the panel for the current mode and page, and whether its screen has a notch.
    virtual ui::Rect islandFrame() const = 0;
    virtual bool notched() const = 0;
    // Whether a panel point is on the mascot.
    virtual bool isBotHit(ui::Point point) const = 0;
    virtual void followMouseIfNeeded(ui::Point mouse) = 0;

  protected:
    ~IslandControl() = default;
};

}  // namespace lf
