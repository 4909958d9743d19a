#pragma once
// The Codex plan's detail card: plan name and age of the reading, its windows, and the reset credits.
#include <optional>
#include <string>

#include "App/PlanUsage/PlanUsage.h"
#include "Platform/UI/View.h"

namespace lf {

struct CodexPlanCardView {
    std::optional<CodexPlanUsage> usage;

    static std::string subtitleText(const std::optional<CodexPlanUsage>& usage, double now);
    static std::string resetsText(const std::optional<CodexPlanUsage>& usage);
    ui::View body(ui::Context&) const;
};

}  // namespace lf
