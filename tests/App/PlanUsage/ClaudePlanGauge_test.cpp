/*
 * Checks how the Claude gauge reads plan usage from status line messages and what it then does
 * with a reading. Two helpers build the JSON, the parser turns it into windows judged against a
 * fixed time, and those windows then go through the dominant percentage, the colour and the rule
 * for replacing a stored reading. The time is an argument or part of the reading, so the tests
 * share no clock and can run in any order.
 */
#include "App/PlanUsage/ClaudePlanGauge.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lf;
using nlohmann::json;

namespace {

constexpr double kNow = 1'767'225'600;  // 2026-01-01
constexpr double kDay = 86'400;

// A null window leaves its key out altogether instead of writing a JSON null, so the default gives
// a message without a weekly window.
json message(json fiveHour, json sevenDay = nullptr) {
    json limits = json::object();
    if (!fiveHour.is_null()) limits["five_hour"] = fiveHour;
    if (!sevenDay.is_null()) limits["seven_day"] = sevenDay;
    return {{"vimbel_kind", "statusline"}, {"session_id", ""}, {"rate_limits", limits}};
}

json window(json used, json resets) {
    return {{"used_percentage", used}, {"resets_at", resets}};
}

}  // namespace

TEST(ClaudePlanGauge, WindowsAreAcceptedWithinTheirRanges) {
    const double soon = kNow + 3600;
    // A percentage above 100 and up to 200 is accepted and held at 100, while 200.01 or -1 rejects
    // the whole window. A reset must be a number above 0 and at most 400 days ahead, so a time
    // given in milliseconds falls far beyond the limit and is refused.
    struct Case {
        const char* what;
        json value;
        std::optional<PlanWindow> window;
    } cases[] = {
        {"150 shows 100", window(150, soon), PlanWindow{100, soon}},
        {"200 passes", window(200, soon), PlanWindow{100, soon}},
        {"200.01 fails", window(200.01, soon), std::nullopt},
        {"-1 fails", window(-1, soon), std::nullopt},
        {"integer", window(42, soon), PlanWindow{42, soon}},
        {"fraction", window(42.0, soon), PlanWindow{42, soon}},
        {"fraction kept", window(12.5, soon), PlanWindow{12.5, soon}},
        {"string percentage", window("42", soon), std::nullopt},
        {"boolean", window(true, soon), std::nullopt},
        {"resets 0", window(10, 0), std::nullopt},
        {"resets negative", window(10, -5), std::nullopt},
        {"milliseconds", window(10, soon * 1000), std::nullopt},
        {"399 days ahead", window(10, kNow + 399 * kDay), PlanWindow{10, kNow + 399 * kDay}},
        {"exactly 400 days", window(10, kNow + 400 * kDay), PlanWindow{10, kNow + 400 * kDay}},
        {"401 days ahead", window(10, kNow + 401 * kDay), std::nullopt},
        {"ISO date", window(10, "2026-01-02T00:00:00Z"), std::nullopt},
        {"missing reset", {{"used_percentage", 10}}, std::nullopt},
        {"not an object", json::array({10, soon}), std::nullopt},
    };
    for (const Case& c : cases) {
        const json value = c.value;
        EXPECT_EQ(ClaudePlanGauge::parseWindow(&value, kNow), c.window) << c.what;
    }
    // A null pointer is a valid argument and gives no window.
    EXPECT_EQ(ClaudePlanGauge::parseWindow(nullptr, kNow), std::nullopt);
}

TEST(ClaudePlanGauge, MessagesNeedRateLimitsWithAValidWindow) {
    EXPECT_FALSE(ClaudePlanGauge::parse({{"rate_limits", json::object()}}, kNow));
    EXPECT_FALSE(ClaudePlanGauge::parse({{"vimbel_kind", "statusline"}}, kNow));
    EXPECT_FALSE(ClaudePlanGauge::parse({{"rate_limits", "x"}}, kNow));
    // Both windows are there but out of range, 300 above 200 and -2 below 0, so nothing is left to
    // report.
    EXPECT_FALSE(ClaudePlanGauge::parse(message(window(300, kNow + 10), window(-2, kNow + 10)), kNow));

    // One bad window does not sink the message: 300 drops the five-hour window and the weekly one
    // is kept.
    auto weekly = ClaudePlanGauge::parse(message(window(300, kNow + 10), window(30, kNow + kDay)), kNow);
    ASSERT_TRUE(weekly);
    EXPECT_FALSE(weekly->fiveHour);
    EXPECT_EQ(weekly->sevenDay, (PlanWindow{30, kNow + kDay}));
    EXPECT_EQ(weekly->updatedAt, kNow);
    EXPECT_EQ(ClaudePlanGauge::dominantPct(*weekly, kNow), 30);
}

TEST(ClaudePlanGauge, DominantPercentageAndColours) {
    // The five-hour reset is one second past, so its 90 counts as 0 and the weekly 30 is the
    // larger.
    const PlanUsage expiredFive{PlanWindow{90, kNow - 1}, PlanWindow{30, kNow + kDay}, kNow};
    EXPECT_EQ(ClaudePlanGauge::dominantPct(expiredFive, kNow), 30);
    EXPECT_EQ(ClaudePlanGauge::color(ClaudePlanGauge::dominantPct(expiredFive, kNow)), "#22C55E");
    const PlanUsage bothExpired{PlanWindow{90, kNow}, PlanWindow{70, kNow - 5}, kNow};
    EXPECT_EQ(ClaudePlanGauge::dominantPct(bothExpired, kNow), 0) << "reset at now counts 0";
    EXPECT_EQ(ClaudePlanGauge::color(ClaudePlanGauge::dominantPct(bothExpired, kNow)), "#22C55E");
    const PlanUsage both{PlanWindow{55, kNow + 1}, PlanWindow{81, kNow + 1}, kNow};
    EXPECT_EQ(ClaudePlanGauge::dominantPct(both, kNow), 81);
    // Expired windows give 0, but a reading without windows gives no value, which has a colour of
    // its own.
    EXPECT_EQ(ClaudePlanGauge::dominantPct(PlanUsage{}, kNow), std::nullopt);

    EXPECT_EQ(ClaudePlanGauge::color(std::nullopt), "#6B7079");
    // The bounds 50 and 80 belong to the upper band, and the value is not rounded first: 49.99
    // keeps the lowest band's colour.
    EXPECT_EQ(ClaudePlanGauge::color(49.99), "#22C55E");
    EXPECT_EQ(ClaudePlanGauge::color(50), "#F59E0B");
    EXPECT_EQ(ClaudePlanGauge::color(79.99), "#F59E0B");
    EXPECT_EQ(ClaudePlanGauge::color(80), "#F4505E");
    // NaN is below neither 50 nor 80, and it gets the top band's colour.
    EXPECT_EQ(ClaudePlanGauge::color(std::nan("")), "#F4505E");
}

TEST(ClaudePlanGauge, SameWindowsReplaceTheStoredReadingOnlyAfterThirtySeconds) {
    const PlanWindow five{40, kNow + 3600}, seven{20, kNow + kDay};
    const PlanUsage stored{five, seven, kNow};
    auto at = [&](double seconds, std::optional<PlanWindow> f, std::optional<PlanWindow> s) {
        return PlanUsage{f, s, kNow + seconds};
    };
    EXPECT_TRUE(ClaudePlanGauge::replaces(std::nullopt, stored));
    EXPECT_FALSE(ClaudePlanGauge::replaces(stored, at(10, five, seven)));
    EXPECT_FALSE(ClaudePlanGauge::replaces(stored, at(29, five, seven)));
    // Thirty seconds is inclusive: equal windows are refused at 29 and taken at 30.
    EXPECT_TRUE(ClaudePlanGauge::replaces(stored, at(30, five, seven)));
    // Any change in a window replaces the reading at once, here after one second, be it the
    // percentage or the reset time.
    EXPECT_TRUE(ClaudePlanGauge::replaces(stored, at(1, PlanWindow{41, five.resetsAt}, seven)));
    EXPECT_TRUE(ClaudePlanGauge::replaces(stored, at(1, PlanWindow{40, five.resetsAt + 1}, seven)));
    EXPECT_TRUE(ClaudePlanGauge::replaces(stored, at(1, five, std::nullopt))) << "a window went missing";
    const PlanUsage nan{PlanWindow{std::nan(""), five.resetsAt}, seven, kNow};
    EXPECT_TRUE(ClaudePlanGauge::replaces(nan, PlanUsage{nan.fiveHour, seven, kNow + 1})) << "NaN never equals";
}
