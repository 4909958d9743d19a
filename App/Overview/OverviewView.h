#pragma once
// The island's overview page: the focused pill's card with its overlays and the "open" arrow, beside the grid of
// the other pills.
#include <optional>

#include "Platform/UI/View.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

class AppState;

struct OverviewView {
    AppState* state = nullptr;

    // Brings the pill's target to the front: its terminal or app, a web dashboard, or the chat page.
    static void openAgentTarget(AppState& state, const std::optional<AgentTask>& task);
    ui::View body(ui::Context&) const;
};

}  // namespace lf
