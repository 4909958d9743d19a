#pragma once
// The rolling two-line status of an agent: the previous step above, small and grey, the current one below,
// shimmering while the agent works; a new step rolls the lines up, in the build that shows the step (its lines keep
// their identities as they move, so the roll's end looks as the roll left it and builds nothing).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/UI/View.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

class AppState;

// The ticker of a task, 44 points high and as wide as offered. For the overview's session card and the
// integration card: `TickerView{task, [](int64_t diffId) { ... }}`; a tap on a diff step in the upper or current
// line calls the action with the step's diff id.
struct TickerView {
    std::optional<AgentTask> task;
    std::function<void(int64_t diffId)> onDiffTap;
    // When given, the ticker follows the task of `task`'s id in this state itself, and is built again alone when
    // what it shows of it changes: its host need not be built for a new step (a step during a roll, which the
    // ticker drops, builds nothing).
    AppState* live = nullptr;

    static constexpr double completedScale = 23.0 / 26.0;
    static constexpr double height = 44;
    static constexpr double rollDuration = 0.5;

    // The task's steps, or the single "…" without a task or steps.
    static std::vector<std::string> steps(const std::optional<AgentTask>& task);
    static bool isActive(const std::optional<AgentTask>& task);
    ui::View body(ui::Context&) const;
};

// One line of the ticker; phase 0 is the current look, 1 the done look.
struct TickerRowView {
    std::string text;
    double phase = 0;
    bool isActive = false;
    bool shimmerPaused = false;
    std::function<void()> onDiffTap;

    struct Look {
        double chevron, shimmer, checkmark, plainText;
        ui::Color plainColor;
    };
    static Look look(double phase, bool isActive);
    ui::View body(ui::Context&) const;
};

// The current step's text with a bright band sweeping across it every 2.2 s; frames stop while paused or while the
// island's views are not active.
struct TickerShimmerText {
    std::string text;
    bool paused = false;

    // The sweep position at a time in seconds since 2001-01-01.
    static double sweep(double secondsSinceReferenceDate);
    ui::View body(ui::Context&) const;
};

}  // namespace lf
