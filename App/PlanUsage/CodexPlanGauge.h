#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "App/PlanUsage/PlanUsage.h"

namespace lf {

// The Codex plan's reader.
struct CodexPlanGauge {
    CodexPlanGauge() = delete;

    // The first executable Codex program among its usual install places under `home`, or nothing.
    static std::optional<std::string> codexExecutable(const std::filesystem::path& home);
    static std::optional<std::string> codexExecutable();

    // Asks the program's app server for the plan's rate limits; blocks until it answers or gives up. Nothing on
    // any failure.
    static std::optional<CodexPlanUsage> readRateLimits(const std::string& codex);

    // codexExecutable() then readRateLimits(); blocking, so callers run it off the main thread.
    static std::optional<CodexPlanUsage> fetchBlocking();
};

}  // namespace lf
