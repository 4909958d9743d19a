#pragma once
// The compact island's 2 × 2 grid of small mascots of the pills other than the focused one.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/View.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

class AppState;

struct CompactMiniGrid {
    AppState* state = nullptr;

    // The pills shown: every task but the focused one, at most the first four.
    static std::vector<AgentTask> others(const std::vector<AgentTask>& tasks,
                                         const std::optional<std::string>& focusId);
    // The container's scale for the grid at an island height: clamp((h − 4) / 28, 0, 1).
    static double scale(double islandHeight);
    // Where its mascots, which stand in their cells, keep the pictures of their bodies and eyes at rest.
    static const std::shared_ptr<ui::KeptDrawingStore>& pictures();
    ui::View body(ui::Context&) const;
};

}  // namespace lf
