#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/Json.h"

namespace lf {

// One rate-limit window. Dates are seconds since 1970 in memory.
struct PlanWindow {
    double usedPct = 0;
    double resetsAt = 0;

    bool operator==(const PlanWindow&) const = default;
};

// The Claude plan's usage at one moment.
struct PlanUsage {
    std::optional<PlanWindow> fiveHour;
    std::optional<PlanWindow> sevenDay;
    double updatedAt = 0;
};

// The Codex plan's usage at one moment; kept in memory only.
struct CodexPlanUsage {
    std::optional<PlanWindow> fiveHour;
    std::optional<PlanWindow> sevenDay;
    std::optional<int64_t> resetCredits;
    std::optional<double> resetCreditExpiresAt;
    std::optional<std::string> planType;
    double updatedAt = 0;
};

// Stored form: {"fiveHour": {"usedPct", "resetsAt"}, "sevenDay": {...}, "updatedAt"}, windows left out when absent,
// dates as seconds since 2001-01-01. Reading requires "updatedAt" and both keys of a present window.
void to_json(nlohmann::json& j, const PlanWindow& w);
void from_json(const nlohmann::json& j, PlanWindow& w);
void to_json(nlohmann::json& j, const PlanUsage& u);
void from_json(const nlohmann::json& j, PlanUsage& u);

}  // namespace lf
