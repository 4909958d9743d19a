#pragma once
// The rolling two-line status of an agent: the previous step above, small and grey, the current one below,
// shimmering while the agent works; a new step rolls the lines up.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/UI/View.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

// The ticker of a task, 44 points high and as wide as offered. For the overview's session card and the
// integration card: `TickerView{task, [](int64_t diffId) { ... }}`; a tap on a diff step in the upper or current
// line calls the action with the step's diff id.
struct TickerView {
    std::optional<AgentTask> task;
    std::function<void(int64_t diffId)> onDiffTap;

    static constexpr double completedScale = 23.0 / 26.0;
    static constexpr double height = 44;
    static constexpr double rollDuration = 0.5;

    // What the ticker keeps between redraws.
    struct Rows {
        std::string rowA = "\u2026";
        std::string rowB = "\u2026";
        std::string rowC;
        double rowAOffset = 0;
        double rowAOpacity = 1;
        double rowBOffset = 22;
        double rowBPhase = 0;
        double rowCOffset = 44;
        double rowCOpacity = 0;
        int64_t displayIndex = -1;
        int64_t displaySerial = 0;  // the task's step serial that row B shows
        bool isTransitioning = false;
        // Bumped when the ticker starts over for another task, so a roll of the previous one ends without effect.
        int64_t generation = 0;
    };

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
