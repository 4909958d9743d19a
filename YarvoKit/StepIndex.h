#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "YarvoKit/AgentTask.h"

namespace lf {

// The task's step index brought into its step list: 0 without steps, else 0...count-1.
inline int64_t clampedStepIndex(const AgentTask& task) {
    const auto count = static_cast<int64_t>(task.steps.size());
    if (count == 0 || task.stepIndex < 0) return 0;
    return task.stepIndex >= count ? count - 1 : task.stepIndex;
}

// The current step, the index clamped; nothing without steps.
inline std::optional<std::string> currentStep(const AgentTask& task) {
    if (task.steps.empty()) return std::nullopt;
    return task.steps[static_cast<std::size_t>(clampedStepIndex(task))];
}

}  // namespace lf
