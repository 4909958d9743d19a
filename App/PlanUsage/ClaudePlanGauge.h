#pragma once
#include "Platform/Foundation/Json.h"
#include <optional>
#include <string>

#include "App/PlanUsage/PlanUsage.h"

namespace lf {

// The Claude plan's usage from the status-line relay's "rate_limits", the percentage a gauge shows, and the plan
// colour scale. Stateless apart from reading the clock; any thread.
struct ClaudePlanGauge {
    ClaudePlanGauge() = delete;

    static constexpr double maxAcceptedPct = 200;
    static constexpr double maxResetAhead = 34'560'000;  // 400 days
    // Windows that stay the same are stored again only this long after the stored reading.
    static constexpr double refreshInterval = 30;

    // A usage with at least one window, `updatedAt` = now; nothing without "rate_limits" or without a valid window.
    static std::optional<PlanUsage> parse(const nlohmann::json& payload);
    static std::optional<PlanUsage> parse(const nlohmann::json& payload, double now);
    static std::optional<PlanWindow> parseWindow(const nlohmann::json* value, double now);

    // The larger effective percentage of the windows; a window whose reset has passed counts 0.
    static std::optional<double> dominantPct(const PlanUsage& usage);
    static std::optional<double> dominantPct(const PlanUsage& usage, double now);

    // "#6B7079" without a percentage, green below 50, amber below 80, red from 80 (and for NaN).
    static std::string color(std::optional<double> pct);

    // Whether a new reading replaces the stored one: no stored one, a window that differs, or 30 s passed.
    static bool replaces(const std::optional<PlanUsage>& stored, const PlanUsage& fresh);
};

}  // namespace lf
