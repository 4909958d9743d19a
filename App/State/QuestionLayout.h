#pragma once
#include <optional>

#include "App/State/AskQuestion.h"

namespace lf {

// The island height of the question page for the question now pending; nothing when none is pending.
struct QuestionLayout {
    QuestionLayout() = delete;
    static inline std::optional<double> height;
};

// The island height the question card needs: the tallest per-question estimate, clamped to 160...560 points.
double estimatedIslandHeight(const AskQuestion& question);

}  // namespace lf
