#pragma once
// The pill grid of the overview page, one pill, its badge, and the who header of the cards.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/AgentCards/AgentCardEnvironment.h"
#include "Platform/UI/View.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

class AppState;

// The header of the approval, plan, question, finished and error cards: the task's colour dot and name, then the
// label (a localization key). Without a task, the label alone.
struct AgentWho {
    std::optional<AgentTask> task;
    std::string label;

    ui::View body(ui::Context&) const;
};

// The round badge in a pill's top-trailing corner.
struct PillBadgeView {
    PillBadge badge;

    static std::string symbol(PillBadge badge);
    static ui::Color color(PillBadge badge);
    ui::View body(ui::Context&) const;
};

// One pill of the grid: a capsule with the mini mascot and the name; hover lifts it, a badge shows what waits.
struct AgentPill {
    AgentTask task;
    AppState* state = nullptr;
    ui::Binding<bool> swapping;  // the grid's flag: hover is ignored while it is true
    std::function<void()> onTap;

    // The name shown: the task's, except the Claude Code pill, which reads "Claude Code" once a host app is known.
    static std::string displayName(const AgentTask& task);
    // Each of red, green and blue raised by the amount and capped at 1; opaque.
    static ui::Color lightened(const ui::Color& color, double amount);
    ui::View body(ui::Context&) const;
};

// The grid of the pills that are not in focus, at most four, two columns. For the island's overview page:
// `AgentPillsView{&AppState::shared()}`. A tap focuses the pill (clearing its badge) and plays "blip".
struct AgentPillsView {
    AppState* state = nullptr;
    const AgentCardEnvironment* env = nullptr;  // none: the shared one
    // The music subsystem's pills for "integration_music" and "integration_spotify"; those get an AgentPill until
    // it provides them.
    std::function<std::optional<ui::View>(const AgentTask& task, ui::Binding<bool> swapping,
                                          std::function<void()> onTap)>
        musicCell;

    // The state's tasks without the focused one, in task-list order.
    static std::vector<AgentTask> others(const AppState& state);
    // The first four of `others`.
    static std::vector<AgentTask> displayTasks(const AppState& state);
    ui::View body(ui::Context&) const;
};

}  // namespace lf
