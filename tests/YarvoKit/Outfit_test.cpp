/*
 * Exercises how an outfit is chosen: a preview wins over the stored choice, and the automatic
 * choice asks a cache, which works out the season's outfit from the clock and the calendar and
 * keeps it until the next local midnight. The season rules combine fixed dates with a window
 * around Easter counted in whole days. Local dates depend on the time zone, so the tests that need
 * one set it before they use the calendar. The calendar is an interface, which lets a counting
 * wrapper with failure switches take its place.
 */
#include <gtest/gtest.h>

#include "YarvoKit/Outfit.h"
#include "support/ScopedTimeZone.h"
#include "support/TempHome.h"

using namespace lf;
using test::utcInstant;

namespace {
// The real local calendar, with counters and switches to make a question fail.
class ProbeCalendar final : public OutfitCalendar {
  public:
    // Counted like the other questions but without a failure switch, so the date rules keep
    // working while later steps are made to fail.
    std::optional<Day> dayOf(double t) const override {
        ++calls;
        return real.dayOf(t);
    }
    std::optional<double> startOfDay(const Day& d) const override {
        ++calls;
        return failStartOfDay ? std::nullopt : real.startOfDay(d);
    }
    std::optional<int64_t> wholeDays(double a, double b) const override {
        ++calls;
        return failWholeDays ? std::nullopt : real.wholeDays(a, b);
    }
    std::optional<double> startOfNextDay(double t) const override {
        ++calls;
        return failNextDay ? std::nullopt : real.startOfNextDay(t);
    }

    LocalOutfitCalendar real;
    bool failStartOfDay = false;
    bool failWholeDays = false;
    bool failNextDay = false;
    mutable int calls = 0;
};
}  // namespace

TEST(Outfit, StoredChoice) {
    test::TempDir dir;
    Defaults store(dir.path() / "defaults.json");
    EXPECT_EQ(storedOutfit(store), Outfit::automatic);
    // Names are matched exactly, so Crown falls back to automatic, as do an unknown name, an empty
    // text, a number and even an array that holds a valid name.
    const struct {
        nlohmann::json value;
        Outfit outfit;
    } rows[] = {
        {"crown", Outfit::crown},
        {"bunnyEars", Outfit::bunnyEars},
        {"none", Outfit::none},
        {"auto", Outfit::automatic},
        {"Crown", Outfit::automatic},
        {"hat", Outfit::automatic},
        {"", Outfit::automatic},
        {4, Outfit::automatic},
        {nlohmann::json::array({"crown"}), Outfit::automatic},
    };
    for (const auto& r : rows) {
        store.setObject(kOutfitStoreKey, r.value);
        EXPECT_EQ(storedOutfit(store), r.outfit) << r.value.dump();
    }
}

TEST(Outfit, DisplayNames) {
    EXPECT_EQ(displayName(Outfit::automatic), "Auto (seasons)");
    EXPECT_EQ(displayName(Outfit::roundGlasses), "Round glasses");
    EXPECT_EQ(displayName(Outfit::bunnyEars), "Bunny ears");
    // Covers outfits added later, which the three exact names above would miss.
    for (Outfit o : allCases<Outfit>()) EXPECT_FALSE(displayName(o).empty()) << rawValue(o);
}

TEST(Outfit, EasterDates) {
    // The rows reach both ends of the Gregorian range, 22 March in 1818 and 2285 and 25 April in
    // 1943 and 2038, where a slip in the month change or in the corrections would show.
    const struct {
        int64_t year, month, day;
    } rows[] = {
        {2024, 3, 31}, {2025, 4, 20}, {2026, 4, 5},  {2027, 3, 28}, {2038, 4, 25},
        {2285, 3, 22}, {2000, 4, 23}, {1943, 4, 25}, {1818, 3, 22}, {2019, 4, 21},
    };
    for (const auto& r : rows) EXPECT_EQ(easterDate(r.year), std::make_pair(r.month, r.day)) << r.year;
}

// Noon keeps clear of the midnight edges, which have a test of their own. In 2025 Easter is 20
// April: noon on the 17th lies 2.5 days before its midnight and truncates to -2, inside the
// window, while noon on the 16th gives -3.5, so -3, outside.
TEST(Outfit, SeasonalRulesAtNoon) {
    test::ScopedTimeZone tz("UTC0");
    LocalOutfitCalendar calendar;
    const struct {
        int year, month, day;
        Outfit outfit;
    } rows[] = {
        {2025, 12, 31, Outfit::partyHat},
        {2026, 1, 1, Outfit::partyHat},
        {2026, 1, 2, Outfit::partyHat},
        {2026, 1, 3, Outfit::none},
        {2025, 12, 1, Outfit::santaHat},
        {2025, 12, 26, Outfit::santaHat},
        {2025, 12, 27, Outfit::none},
        {2025, 12, 30, Outfit::none},
        {2025, 10, 1, Outfit::witchHat},
        {2025, 10, 31, Outfit::witchHat},
        {2025, 11, 1, Outfit::witchHat},
        {2025, 11, 2, Outfit::none},
        {2026, 6, 20, Outfit::none},
        {2026, 6, 21, Outfit::sunglasses},
        {2026, 7, 15, Outfit::sunglasses},
        {2026, 8, 31, Outfit::sunglasses},
        {2026, 9, 1, Outfit::none},
        {2026, 5, 15, Outfit::none},
        {2026, 2, 14, Outfit::none},
        // Easter Sunday itself, and Maundy Thursday to Easter Monday around it, in several years.
        {2025, 4, 20, Outfit::bunnyEars},
        {2025, 4, 17, Outfit::bunnyEars},
        {2025, 4, 21, Outfit::bunnyEars},
        {2025, 4, 16, Outfit::none},
        {2025, 4, 22, Outfit::none},
        {2027, 3, 28, Outfit::bunnyEars},
        {2027, 3, 25, Outfit::bunnyEars},
        {2027, 3, 24, Outfit::none},
        {2027, 3, 30, Outfit::none},
        {2024, 3, 31, Outfit::bunnyEars},
        {2024, 3, 28, Outfit::bunnyEars},
        {2038, 4, 25, Outfit::bunnyEars},
    };
    for (const auto& r : rows)
        EXPECT_EQ(seasonalOutfit(utcInstant(r.year, r.month, r.day, 12), calendar), r.outfit)
            << r.year << "-" << r.month << "-" << r.day;
}

TEST(Outfit, EasterWindowCountsWholeDaysInTheLocalZone) {
    test::ScopedTimeZone tz("XYZ-2");  // two hours ahead of UTC; Easter Sunday 2026 is 5 April
    LocalOutfitCalendar calendar;
    // Gives the instant of a local wall time: two hours are taken off because the zone is ahead,
    // so noon local becomes 10:00 UTC. The fixed offset holds because this zone has no summer
    // time.
    const auto local = [](int month, int day, int hour, int minute = 0, int second = 0) {
        return utcInstant(2026, month, day, hour, minute, second) - 2 * 3600;
    };
    // The window runs from n = -2 to n = 1. Truncation makes its start lopsided: midnight on 2
    // April is exactly three days before Easter and still out, and one second later the distance
    // is under three days, so n becomes -2 and the ears appear.
    const struct {
        double instant;
        Outfit outfit;
        const char* what;
    } rows[] = {
        {local(4, 1, 12), Outfit::none, "1 April noon, n = -3"},
        {local(4, 2, 0), Outfit::none, "exactly 00:00 on 2 April, n = -3"},
        {local(4, 2, 0, 0, 1), Outfit::bunnyEars, "00:00:01 on 2 April, n = -2"},
        {local(4, 2, 12), Outfit::bunnyEars, "2 April noon"},
        {local(4, 3, 12), Outfit::bunnyEars, "3 April"},
        {local(4, 4, 23, 59), Outfit::bunnyEars, "4 April"},
        {local(4, 5, 0), Outfit::bunnyEars, "Easter midnight, n = 0"},
        {local(4, 6, 23, 59, 59), Outfit::bunnyEars, "end of Easter Monday, n = 1"},
        {local(4, 7, 0), Outfit::none, "7 April midnight, n = 2"},
        {local(4, 7, 12), Outfit::none, "7 April noon"},
        // 22:30 UTC on 1 April is already 00:30 on 2 April here.
        {utcInstant(2026, 4, 1, 22, 30), Outfit::bunnyEars, "local day, not UTC day"},
        {utcInstant(2026, 4, 6, 22, 0), Outfit::none, "00:00 on 7 April local, still 6 April in UTC"},
    };
    for (const auto& r : rows) EXPECT_EQ(seasonalOutfit(r.instant, calendar), r.outfit) << r.what;
}

TEST(Outfit, CalendarFailuresInTheEasterRule) {
    test::ScopedTimeZone tz("UTC0");
    ProbeCalendar calendar;
    calendar.failStartOfDay = true;  // the Easter instant cannot be formed: the rule is skipped
    EXPECT_EQ(seasonalOutfit(utcInstant(2026, 4, 5, 12), calendar), Outfit::none);
    // The December rule needs no Easter instant, so it still answers.
    EXPECT_EQ(seasonalOutfit(utcInstant(2026, 12, 5, 12), calendar), Outfit::santaHat);
    calendar.failStartOfDay = false;
    calendar.failWholeDays = true;  // no day count reads as 0: inside the window
    EXPECT_EQ(seasonalOutfit(utcInstant(2026, 3, 10, 12), calendar), Outfit::bunnyEars);
    // October takes precedence over the Easter rule, so the forced 0 can't turn the witch hat into
    // bunny ears.
    EXPECT_EQ(seasonalOutfit(utcInstant(2026, 10, 10, 12), calendar), Outfit::witchHat);
}

// Truncation, not flooring: half a second before midnight is 0 days, where flooring would give -1.
// The count is of full days elapsed rather than of dates crossed, so 01:00 to the next midnight,
// 23 hours, is 0 as well.
TEST(Outfit, WholeDaysTruncateTowardZero) {
    test::ScopedTimeZone tz("UTC0");
    LocalOutfitCalendar c;
    const double sun = utcInstant(2026, 4, 5);
    EXPECT_EQ(c.wholeDays(sun, sun + 86400 - 0.5), 0);
    EXPECT_EQ(c.wholeDays(sun, sun + 86400), 1);
    EXPECT_EQ(c.wholeDays(sun, sun - 0.5), 0);
    EXPECT_EQ(c.wholeDays(sun, sun - 86400), -1);
    EXPECT_EQ(c.wholeDays(sun + 3600, sun + 86400), 0);  // 23 hours
    EXPECT_EQ(c.wholeDays(sun + 3600, sun - 86400 + 7200), 0);
    EXPECT_EQ(c.wholeDays(sun + 3600, sun - 86400 + 3600), -1);
}

TEST(SeasonalOutfitCache, ComputesOncePerLocalDay) {
    test::ScopedTimeZone tz("XYZ-2");
    ProbeCalendar calendar;
    const double lateOn26 = utcInstant(2025, 12, 26, 21, 0);  // 23:00 local on 26 December
    ManualClock clock(lateOn26);
    SeasonalOutfitCache cache(clock, calendar);
    // Building the cache computes nothing; the entry appears with the first request.
    EXPECT_FALSE(cache.entry());

    EXPECT_EQ(cache.outfit(), Outfit::santaHat);
    ASSERT_TRUE(cache.entry());
    EXPECT_EQ(cache.entry()->validUntil, utcInstant(2025, 12, 26, 22, 0));  // local midnight
    // If the count is unchanged later, the answer came from the cache, since a new computation has
    // to ask the calendar.
    const int callsAfterFirst = calendar.calls;

    clock.advance(3599.5);  // 23:59:59.5 local: same day, answered from the cache
    EXPECT_EQ(cache.outfit(), Outfit::santaHat);
    EXPECT_EQ(calendar.calls, callsAfterFirst);

    // The expiry is exclusive: 3599.5 + 0.5 seconds bring the clock to 22:00:00 UTC exactly, and
    // the entry is already stale.
    clock.advance(0.5);  // local midnight: 27 December
    EXPECT_EQ(cache.outfit(), Outfit::none);
    EXPECT_GT(calendar.calls, callsAfterFirst);
    EXPECT_EQ(cache.entry()->validUntil, utcInstant(2025, 12, 27, 22, 0));
}

TEST(SeasonalOutfitCache, ValidUntilFollowsShortDaysAndFallsBackToAnHour) {
    test::ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    ProbeCalendar calendar;
    // 29 March 2026 has 23 hours here: noon local is 10:00 UTC, the next midnight 22:00 UTC.
    ManualClock clock(utcInstant(2026, 3, 29, 10, 0));
    // Adding 24 hours to the start of this day, 23:00 UTC on the 28th, would give 23:00 on the
    // 29th, an hour late. The expiry has to come from the calendar's next midnight.
    SeasonalOutfitCache cache(clock, calendar);
    cache.outfit();
    EXPECT_EQ(cache.entry()->validUntil, utcInstant(2026, 3, 29, 22, 0));

    // The clock moves past the old expiry so that the entry is computed again. With no next
    // midnight to be had, the new entry lasts 3600 seconds, from 12:00 to 13:00 UTC, and the
    // season is then asked for again.
    calendar.failNextDay = true;
    clock.setNow(utcInstant(2026, 3, 30, 12, 0));
    EXPECT_EQ(cache.outfit(), Outfit::none);
    EXPECT_EQ(cache.entry()->validUntil, utcInstant(2026, 3, 30, 13, 0));
}

TEST(SeasonalOutfitCache, ResolveOutfitPrefersPreviewThenChoice) {
    test::ScopedTimeZone tz("UTC0");
    ProbeCalendar calendar;
    ManualClock clock(utcInstant(2026, 10, 31, 12));
    SeasonalOutfitCache cache(clock, calendar);
    // A preview of none is a real value and beats the crown; an absent preview is what lets the
    // stored choice through.
    EXPECT_EQ(resolveOutfit(Outfit::none, Outfit::crown, cache), Outfit::none);
    EXPECT_EQ(resolveOutfit(Outfit::scarf, Outfit::automatic, cache), Outfit::scarf);
    EXPECT_EQ(resolveOutfit(std::nullopt, Outfit::crown, cache), Outfit::crown);
    EXPECT_EQ(calendar.calls, 0);  // the season is not consulted for a fixed choice
    EXPECT_EQ(resolveOutfit(std::nullopt, Outfit::automatic, cache), Outfit::witchHat);
    // The witch hat is the season's outfit at this point, and a stored none still means no outfit.
    EXPECT_EQ(resolveOutfit(std::nullopt, Outfit::none, cache), Outfit::none);
}
