#include "App/Island/CompactMiniGrid.h"

#include <algorithm>

#include "App/Island/IslandSlots.h"
#include "App/State/AppState.h"

namespace lf {

using namespace ui;

std::vector<AgentTask> CompactMiniGrid::others(const std::vector<AgentTask>& tasks,
                                               const std::optional<std::string>& focusId) {
    std::vector<AgentTask> out;
    for (const auto& t : tasks)
        if (!focusId || t.id != *focusId) out.push_back(t);
    if (out.size() >= 5) out.resize(4);
    return out;
}

double CompactMiniGrid::scale(double islandHeight) {
    return std::clamp((islandHeight - 4) / 28, 0.0, 1.0);
}

// About 16 levels of breathing for each of the four, 4 KB apiece at two pixels a point, and their eyes: each at
// the sizes and places it takes as it looks around, some 2,500 pictures of under 400 bytes at two pixels a point.
const std::shared_ptr<KeptDrawingStore>& CompactMiniGrid::pictures() {
    static const auto store = std::make_shared<KeptDrawingStore>(size_t(4) * 20 * 5 * 1024 + size_t(1) * 900 * 1024);
    return store;
}

View CompactMiniGrid::body(Context& ctx) const {
    // Its mascots show their tasks' state and looks, not their steps: a new step on a pill builds nothing here.
    ctx.observe(*state, [s = state] {
        std::vector<AgentTask> shown = others(s->tasks.get(), s->focusId.get());
        for (AgentTask& t : shown) {
            t.steps.clear();
            t.stepIndex = 0;
            t.finalLine.reset();
        }
        return shown;
    });
    std::vector<View> cells;
    for (const auto& task : others(state->tasks.get(), state->focusId.get()))
        cells.push_back(
            islandMiniBotSlot(task, false, pictures()).frame(20, 20).frame(12, 12).id(task.id).testTag("mini." + task.id));
    return LazyVGrid({GridItem::fixed(12, 4), GridItem::fixed(12)}, HAlign::center, 4, std::move(cells))
        .frame(28, 28)
        .testTag("miniGrid");
}

}  // namespace lf
