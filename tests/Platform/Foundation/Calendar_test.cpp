/*
 * Checks calendar arithmetic against fixed instants: week numbers, local days across clock
 * changes, dates built from components, differences and time zone lookup. Inputs and expected
 * moments are written in UTC, so a local result such as midnight in Paris appears as 22:00Z or
 * 23:00Z of the day before. Tests that use a current zone, locale or calendar first set the
 * environment variables it is read from, through ScopedEnv, which holds them for the enclosing
 * scope. Weekdays are numbered from Sunday = 1 throughout, in the ISO calendar too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/Foundation/Calendar.h"
#include "support/ScopedEnv.h"

using namespace lf;
using lf::test::ScopedEnv;

namespace {

// Tries plain seconds first, then the form with a fraction, as in "22:05:09.25Z". Unreadable text
// marks the test as failed but still returns a Date, so the remaining checks run.
Date at(const char* iso) {
    auto d = parseISO8601(iso);
    if (!d) d = parseISO8601(iso, true);
    EXPECT_TRUE(d) << iso;
    return d.value_or(Date());
}

// Falls back to UTC after recording the failure, so a machine without the zone's data reports the
// missing name first.
TimeZone zone(const char* name) {
    const auto z = TimeZone::named(name);
    EXPECT_TRUE(z) << name;
    return z.value_or(TimeZone::utc());
}

}  // namespace

TEST(Calendar, IsoWeekNumbersAndTheirYears) {
    struct Case {
        const char* date;
        int week, yearForWeek, weekday;
    };
    // An ISO week belongs to the year that holds its Thursday. Friday 1 January 2027 follows
    // Thursday 31 December 2026 and so falls in week 53 of 2026, while Monday 30 December 2024
    // precedes Thursday 2 January 2025 and opens week 1 of 2025.
    const Case cases[] = {
        {"2027-01-04T12:00:00Z", 1, 2027, 2},   // first Monday of 2027
        {"2026-12-31T12:00:00Z", 53, 2026, 5},  // 2026 began on a Thursday: 53 weeks
        {"2027-01-01T12:00:00Z", 53, 2026, 6}, {"2027-01-03T12:00:00Z", 53, 2026, 1},  // Sunday ends the ISO week
        {"2026-01-01T12:00:00Z", 1, 2026, 5},  {"2024-12-30T12:00:00Z", 1, 2025, 2},
        {"2021-01-03T12:00:00Z", 53, 2020, 1}, {"2023-01-01T12:00:00Z", 52, 2022, 1},
        {"2026-06-15T12:00:00Z", 25, 2026, 2},
    };
    // Noon UTC falls on the same date in all three zones, so one table of answers serves them all.
    for (const auto& tzName : {"UTC", "Europe/Paris", "America/Los_Angeles"}) {
        const Calendar iso = Calendar::iso8601(zone(tzName));
        EXPECT_EQ(iso.firstWeekday(), 2);
        EXPECT_EQ(iso.minimumDaysInFirstWeek(), 4);
        for (const Case& c : cases) {
            const DateComponents dc = iso.components(at(c.date));
            EXPECT_EQ(dc.weekOfYear, c.week) << c.date << " " << tzName;
            EXPECT_EQ(dc.yearForWeekOfYear, c.yearForWeek) << c.date << " " << tzName;
            EXPECT_EQ(dc.weekday, c.weekday) << c.date << " " << tzName;
            // The single-field query has to agree with the full breakdown.
            EXPECT_EQ(iso.component(CalendarComponent::weekOfYear, at(c.date)), c.week);
        }
    }
}

TEST(Calendar, GregorianWeeksStartOnSundayWithWeekOneHoldingJanuaryFirst) {
    const Calendar greg(Calendar::Identifier::gregorian, TimeZone::utc());
    EXPECT_EQ(greg.firstWeekday(), 1);
    const DateComponents dc = greg.components(at("2026-12-31T12:00:00Z"));
    // The week runs from Sunday 27 December to Saturday 2 January and so holds 1 January 2027. It
    // is week 1 of 2027, although the day's own year is still 2026; the two year fields must not
    // be mixed.
    EXPECT_EQ(dc.weekOfYear, 1);
    EXPECT_EQ(dc.yearForWeekOfYear, 2027);
    EXPECT_EQ(dc.year, 2026);
}

TEST(Calendar, ComponentsOfAMomentFollowTheTimeZone) {
    // Paris is two hours ahead in July, so 22:05 becomes 00:05 on the 15th, day 181 + 15 = 196 of
    // the year. Los Angeles is seven hours behind and still has the 14th at 15:05. The quarter
    // second becomes 250,000,000 ns.
    const Date d = at("2026-07-14T22:05:09.25Z");
    const DateComponents paris = Calendar(Calendar::Identifier::gregorian, zone("Europe/Paris")).components(d);
    EXPECT_EQ(paris.year, 2026);
    EXPECT_EQ(paris.month, 7);
    EXPECT_EQ(paris.day, 15);
    EXPECT_EQ(paris.hour, 0);
    EXPECT_EQ(paris.minute, 5);
    EXPECT_EQ(paris.second, 9);
    EXPECT_EQ(paris.nanosecond, 250'000'000);
    EXPECT_EQ(paris.weekday, 4);  // Wednesday, with Sunday = 1
    EXPECT_EQ(paris.dayOfYear, 196);
    const DateComponents la = Calendar(Calendar::Identifier::gregorian, zone("America/Los_Angeles")).components(d);
    EXPECT_EQ(la.day, 14);
    EXPECT_EQ(la.hour, 15);
    EXPECT_EQ(la.weekday, 3);
}

TEST(Calendar, LocalDaysAroundDaylightSavingChangesInParis) {
    // Must come before Calendar::current(), which takes its zone from TZ.
    ScopedEnv tz("TZ", "Europe/Paris");
    const Calendar cal = Calendar::current();
    EXPECT_EQ(cal.timeZone().identifier(), "Europe/Paris");

    struct Case {
        const char* moment;
        const char* expectedStart;
        double hours;
    };
    // A local day runs from midnight to midnight, whatever its length. On 29 March it goes from
    // 23:00Z (midnight at +1) to 22:00Z (midnight at +2), which is 23 hours; on 25 October it goes
    // from 22:00Z to 23:00Z a day later, which is 25. The moments lie on both sides of the change,
    // and the last one is midnight itself, which belongs to the day it begins.
    const Case cases[] = {
        {"2026-03-29T10:00:00Z", "2026-03-28T23:00:00Z", 23},  // clocks go forward at 02:00
        {"2026-03-28T23:30:00Z", "2026-03-28T23:00:00Z", 23},  // 00:30 local, before the change
        {"2026-10-25T15:00:00Z", "2026-10-24T22:00:00Z", 25},  // clocks go back at 03:00
        {"2026-10-25T22:59:59Z", "2026-10-24T22:00:00Z", 25}, {"2026-07-01T12:00:00Z", "2026-06-30T22:00:00Z", 24},
        {"2026-01-15T23:00:00Z", "2026-01-15T23:00:00Z", 24},  // exactly midnight
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatISO8601(cal.startOfDay(at(c.moment))), c.expectedStart) << c.moment;
        const auto day = cal.dateInterval(CalendarComponent::day, at(c.moment));
        ASSERT_TRUE(day) << c.moment;
        EXPECT_EQ(formatISO8601(day->start), c.expectedStart);
        EXPECT_DOUBLE_EQ(day->duration, c.hours * 3600) << c.moment;
        EXPECT_TRUE(day->contains(at(c.moment)));
    }

    // One day later keeps the wall time across the change, so it is 23 or 25 hours later.
    const Date beforeSpring = at("2026-03-28T11:00:00Z");  // 12:00 CET
    // Adding 24 hours instead would give 11:00Z, which is 13:00 on the new summer clock.
    const auto afterSpring = cal.dateByAdding(CalendarComponent::day, 1, beforeSpring);
    ASSERT_TRUE(afterSpring);
    EXPECT_EQ(formatISO8601(*afterSpring), "2026-03-29T10:00:00Z");                                    // 12:00 CEST
    const auto afterAutumn = cal.dateByAdding(CalendarComponent::day, 1, at("2026-10-24T10:00:00Z"));  // 12:00 CEST
    EXPECT_EQ(formatISO8601(*afterAutumn), "2026-10-25T11:00:00Z");                                    // 12:00 CET
    const auto backInSpring = cal.dateByAdding(CalendarComponent::day, -1, at("2026-03-29T10:00:00Z"));
    EXPECT_EQ(formatISO8601(*backInSpring), "2026-03-28T11:00:00Z");
    // The first and last seconds of 29 March in Paris, though their UTC dates differ. The pair
    // below is one second apart but on either side of midnight.
    EXPECT_TRUE(cal.isDateInSameDay(at("2026-03-28T23:00:00Z"), at("2026-03-29T21:59:59Z")));
    EXPECT_FALSE(cal.isDateInSameDay(at("2026-03-28T22:59:59Z"), at("2026-03-28T23:00:00Z")));
}

TEST(Calendar, StartOfDayWhereMidnightIsSkipped) {
    // São Paulo moved its clocks from 00:00 to 01:00 on 4 November 2018: that day began at 01:00.
    const Calendar cal(Calendar::Identifier::gregorian, zone("America/Sao_Paulo"));
    // The skipped midnight would have been 03:00Z at -3, and that same instant reads 01:00 at -2.
    // The next midnight, at -2, is 02:00Z, hence the 23 hours below.
    EXPECT_EQ(formatISO8601(cal.startOfDay(at("2018-11-04T15:00:00Z"))), "2018-11-04T03:00:00Z");
    const auto day = cal.dateInterval(CalendarComponent::day, at("2018-11-04T15:00:00Z"));
    ASSERT_TRUE(day);
    EXPECT_DOUBLE_EQ(day->duration, 23 * 3600);
    // The day before ends where that day starts.
    const auto before = cal.dateInterval(CalendarComponent::day, at("2018-11-03T15:00:00Z"));
    ASSERT_TRUE(before);
    // Neighbouring days meet with no gap or overlap, even where midnight does not exist.
    EXPECT_EQ(before->end(), day->start);
}

TEST(Calendar, DatesFromComponentsAndWeekAndMonthIntervals) {
    const Calendar paris(Calendar::Identifier::gregorian, zone("Europe/Paris"));
    // The hour and smaller fields are left unset and count as zero, so this is midnight in Paris,
    // 22:00Z the day before in summer time.
    DateComponents easter;
    easter.year = 2026;
    easter.month = 4;
    easter.day = 5;
    EXPECT_EQ(formatISO8601(*paris.date(easter)), "2026-04-04T22:00:00Z");
    DateComponents rolled;  // month 13 rolls into the next year
    rolled.year = 2026;
    rolled.month = 13;
    rolled.day = 1;
    rolled.hour = 9;
    EXPECT_EQ(formatISO8601(*paris.date(rolled)), "2027-01-01T08:00:00Z");

    const Calendar iso = Calendar::iso8601(TimeZone::utc());
    // No year, month or day is set: the week year, week number and weekday alone fix the date.
    // Weekday 2 is Monday, the first day of ISO week 53.
    DateComponents week;
    week.yearForWeekOfYear = 2026;
    week.weekOfYear = 53;
    week.weekday = 2;
    EXPECT_EQ(formatISO8601(*iso.date(week)), "2026-12-28T00:00:00Z");

    // 3 January is the Sunday that closes this week, so the start lies six days back, in the
    // previous year.
    const auto isoWeek = iso.dateInterval(CalendarComponent::weekOfYear, at("2027-01-03T12:00:00Z"));
    ASSERT_TRUE(isoWeek);
    EXPECT_EQ(formatISO8601(isoWeek->start), "2026-12-28T00:00:00Z");
    EXPECT_DOUBLE_EQ(isoWeek->duration, 7 * 86400);
    // 2028 is a leap year, and no clock change falls in February, so the month is exactly 29 days
    // of 24 hours.
    const auto february = paris.dateInterval(CalendarComponent::month, at("2028-02-10T12:00:00Z"));
    ASSERT_TRUE(february);
    EXPECT_EQ(formatISO8601(february->start), "2028-01-31T23:00:00Z");
    EXPECT_DOUBLE_EQ(february->duration, 29 * 86400);
}

TEST(Calendar, DifferencesCountWholeUnitsTowardZero) {
    const Calendar cal(Calendar::Identifier::gregorian, zone("Europe/Paris"));
    const Date easter = at("2026-04-04T22:00:00Z");  // 00:00 on 5 April, Paris
    // 47 hours and 59 minutes hold one whole day; the next line adds the missing minute and
    // reaches two.
    EXPECT_EQ(cal.difference(CalendarComponent::day, easter, at("2026-04-06T21:59:00Z")), 1);  // 23:59 on 6 April
    EXPECT_EQ(cal.difference(CalendarComponent::day, easter, at("2026-04-06T22:00:00Z")), 2);
    // Two and a half days back gives -2, not -3: the part day is dropped towards zero. Likewise,
    // 23 hours back gives 0 and 25 hours back gives -1 below.
    EXPECT_EQ(cal.difference(CalendarComponent::day, easter, at("2026-04-02T10:00:00Z")), -2);
    EXPECT_EQ(cal.difference(CalendarComponent::day, easter, at("2026-04-03T23:00:00Z")), 0);  // 01:00 on 4 April
    EXPECT_EQ(cal.difference(CalendarComponent::day, easter, at("2026-04-03T21:00:00Z")), -1);
    // One month after 31 January, which has no matching day in February, is reached by 1 March;
    // two months are not.
    EXPECT_EQ(cal.difference(CalendarComponent::month, at("2026-01-31T12:00:00Z"), at("2026-03-01T12:00:00Z")), 1);
}

TEST(TimeZone, NamesOffsetsAndTheLocalZoneFromTZ) {
    EXPECT_FALSE(TimeZone::named("Mars/Olympus_Mons"));
    EXPECT_FALSE(TimeZone::named(""));
    const TimeZone paris = zone("Europe/Paris");
    EXPECT_EQ(paris.secondsFromGMT(at("2026-01-15T12:00:00Z")), 3600);
    EXPECT_EQ(paris.secondsFromGMT(at("2026-07-15T12:00:00Z")), 7200);
    EXPECT_TRUE(paris.isDaylightSavingTime(at("2026-07-15T12:00:00Z")));
    // Minus five and a half hours: -18000 - 1800 = -19800 seconds. The next line asks for 19
    // hours, which is outside the accepted range and yields no zone.
    EXPECT_EQ(TimeZone::fixed(-5 * 3600 - 1800)->secondsFromGMT(at("2026-07-15T12:00:00Z")), -19800);
    EXPECT_FALSE(TimeZone::fixed(19 * 3600));

    {
        // POSIX lets TZ begin with a colon; it is not part of the zone's name.
        ScopedEnv tz("TZ", ":Asia/Tokyo");
        EXPECT_EQ(TimeZone::current().identifier(), "Asia/Tokyo");
    }
    {
        // A full path into the zoneinfo folder is cut back to the zone's identifier.
        ScopedEnv tz("TZ", "/usr/share/zoneinfo/America/New_York");
        EXPECT_EQ(TimeZone::current().identifier(), "America/New_York");
    }
    {
        ScopedEnv tz("TZ", "");
        EXPECT_EQ(TimeZone::current().secondsFromGMT(at("2026-07-15T12:00:00Z")), 0);
    }
}

TEST(Calendar, CurrentCalendarTakesWeekRulesFromTheLocale) {
    // LC_ALL takes precedence over LANG, so a value inherited from the machine would hide the
    // settings made below.
    ScopedEnv lcAll("LC_ALL", nullptr);
    {
        // The encoding after the dot is not part of the identifier. France starts its week on
        // Monday and wants four days in week 1, while en_US below starts on Sunday.
        ScopedEnv lang("LANG", "fr_FR.UTF-8");
        EXPECT_EQ(Locale::current().identifier, "fr_FR");
        EXPECT_EQ(Calendar::current().firstWeekday(), 2);
        EXPECT_EQ(Calendar::current().minimumDaysInFirstWeek(), 4);
    }
    {
        ScopedEnv lang("LANG", "en_US.UTF-8");
        EXPECT_EQ(Calendar::current().firstWeekday(), 1);
    }
    {
        // The C locale names no region, so it gets the fixed identifier en_US_POSIX.
        ScopedEnv lang("LANG", "C.UTF-8");
        EXPECT_EQ(Locale::current().identifier, "en_US_POSIX");
    }
}
