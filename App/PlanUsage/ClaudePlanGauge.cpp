/*
 * Checks the plan windows in a status payload and answers what the gauges need from them. parse
 * passes each window through parseWindow, which refuses implausible values, and keeps the reading
 * if at least one survives. dominantPct then reduces a reading to one percentage for color, and
 * replaces compares a new reading with the stored one. The overloads without `now` read the shared
 * clock once and pass that time on, so one call judges both windows at the same moment.
 */
#include "App/PlanUsage/ClaudePlanGauge.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Clock.h"

namespace lf {

namespace {

using nlohmann::json;

std::optional<double> number(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Equal when both are absent, or both present with equal fields (a NaN percentage never equals).
bool sameWindow(const std::optional<PlanWindow>& a, const std::optional<PlanWindow>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->usedPct == b->usedPct && a->resetsAt == b->resetsAt);
}

}  // namespace

std::optional<PlanWindow> ClaudePlanGauge::parseWindow(const json* value, double now) {
    if (!value || !value->is_object()) return std::nullopt;
    const auto used = number(*value, "used_percentage");
    // NaN needs its own test because it would pass both range comparisons. Values above 100 up to
    // the accepted limit are kept but capped below: 130 becomes 100, while 201 or -1 drops the
    // window.
    if (!used || std::isnan(*used) || *used < 0 || *used > maxAcceptedPct) return std::nullopt;
    const auto resets = number(*value, "resets_at");
    // The negated comparison also refuses NaN. A reset already in the past is accepted, since
    // dominantPct counts such a window as 0.
    if (!resets || !(*resets > 0) || *resets > now + maxResetAhead) return std::nullopt;
    return PlanWindow{std::min(*used, 100.0), *resets};
}

std::optional<PlanUsage> ClaudePlanGauge::parse(const json& payload) {
    return parse(payload, Clock::shared().now());
}

std::optional<PlanUsage> ClaudePlanGauge::parse(const json& payload, double now) {
    if (!payload.is_object()) return std::nullopt;
    auto limits = payload.find("rate_limits");
    if (limits == payload.end() || !limits->is_object()) return std::nullopt;
    auto member = [&](const char* key) -> const json* {
        auto it = limits->find(key);
        // A null pointer stands for a missing key, which parseWindow turns into no window.
        return it == limits->end() ? nullptr : &*it;
    };
    PlanUsage usage;
    usage.fiveHour = parseWindow(member("five_hour"), now);
    usage.sevenDay = parseWindow(member("seven_day"), now);
    if (!usage.fiveHour && !usage.sevenDay) return std::nullopt;
    usage.updatedAt = now;
    return usage;
}

std::optional<double> ClaudePlanGauge::dominantPct(const PlanUsage& usage) {
    return dominantPct(usage, Clock::shared().now());
}

std::optional<double> ClaudePlanGauge::dominantPct(const PlanUsage& usage, double now) {
    // A reset exactly at `now` counts as passed. With five-hour at 90 but reset and the week at
    // 40, the result is 40.
    auto effective = [now](const PlanWindow& w) { return w.resetsAt <= now ? 0.0 : w.usedPct; };
    if (usage.fiveHour && usage.sevenDay) return std::max(effective(*usage.fiveHour), effective(*usage.sevenDay));
    if (usage.fiveHour) return effective(*usage.fiveHour);
    if (usage.sevenDay) return effective(*usage.sevenDay);
    return std::nullopt;
}

std::string ClaudePlanGauge::color(std::optional<double> pct) {
    if (!pct) return "#6B7079";
    // The limits apply to the unrounded value, so 49.6 is still green.
    if (*pct < 50) return "#22C55E";
    if (*pct < 80) return "#F59E0B";
    return "#F4505E";
}

bool ClaudePlanGauge::replaces(const std::optional<PlanUsage>& stored, const PlanUsage& fresh) {
    if (!stored) return true;
    if (!sameWindow(stored->fiveHour, fresh.fiveHour) || !sameWindow(stored->sevenDay, fresh.sevenDay)) return true;
    // Unchanged windows replace the stored ones from an age of exactly 30 s on, which renews
    // `updatedAt` without storing every identical reading.
    return !(fresh.updatedAt - stored->updatedAt < refreshInterval);
}

}  // namespace lf
