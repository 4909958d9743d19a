#pragma once
// The top of the island's view tree: the root view the island panel hosts, the container that turns mode and page
// into the island's animated shape, and the shape itself.
#include <optional>

#include "App/Island/IslandViewServices.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/View.h"
#include "YarvoKit/IslandConst.h"

namespace lf {

class AppState;
class IslandWindowController;
class MachineVitals;

// The island's outline: straight top edge (rounded by topRadius), bottom corners of cornerRadius, always drawn from
// (0, 0) to (width, height) whatever rectangle it is given. All four values animate.
ui::Shape IslandShape(double width, double height, double cornerRadius, double topRadius);
ui::Path islandShapePath(double width, double height, double cornerRadius, double topRadius);

// Width, height and bottom corner radius the island aims at.
struct IslandTarget {
    double width = 0, height = 0, cornerRadius = 0;
    bool operator==(const IslandTarget&) const = default;
};
IslandTarget islandTarget(IslandMode mode, IslandView page, double notchWidth, double notchHeight,
                          std::optional<double> questionHeight, std::size_t chatMessages);
// The island grows with the spring and shrinks with the timing curve.
ui::Animation islandOpenSpring();
ui::Animation islandCloseEase();
ui::Animation islandResizeAnimation(IslandMode from, IslandMode to);

struct IslandContainer {
    IslandServicesRef services;

    ui::View body(ui::Context&) const;
};

// The view the island panel hosts: the island pinned to the top centre of the panel.
//
//   ui::View IslandRootView(IslandWindowController& controller, AppState& state, MachineVitals* vitals);
//
// Built from the app's own controller (its main loop, notification centre, defaults and its neighbours' window
// capture for the chat tab) and central state; `vitals`, when given, feeds the hover line under the island. The
// panel installs it as its root; everything it needs lives as long as the controller and the state.
ui::View IslandRootView(IslandWindowController& controller, AppState& state, MachineVitals* vitals = nullptr);
// The same from explicit services (tests, and hosts without a controller).
ui::View IslandRootView(IslandServicesRef services);

}  // namespace lf
