/*
 * Pins down how dates convert between seconds since 1970, seconds since the 2001 reference date,
 * and ISO 8601 text. The text tests run tables through the formatter and the parser, including
 * round trips and inputs that must be refused. The clock test installs a manual clock as the
 * shared one and has to take it out again before it ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Date.h"

using namespace lf;

TEST(Date, ReferenceDateAndDistantDatesSitWhereFoundationPutsThem) {
    EXPECT_EQ(Date::fromTimeIntervalSinceReferenceDate(0), parseISO8601("2001-01-01T00:00:00Z"));
    const Date d(1'767'225'600.5);  // 2026-01-01T00:00:00.5Z
    // The two epochs lie 978,307,200 seconds apart: 1,767,225,600.5 - 978,307,200 = 788,918,400.5.
    EXPECT_DOUBLE_EQ(d.timeIntervalSinceReferenceDate(), 788'918'400.5);
    EXPECT_EQ(Date::fromTimeIntervalSinceReferenceDate(d.timeIntervalSinceReferenceDate()), d);
    EXPECT_EQ(formatISO8601(Date::distantFuture()), "4001-01-01T00:00:00Z");
    // Only an upper bound is checked here, unlike the exact text for the distant future.
    EXPECT_LT(Date::distantPast(), *parseISO8601("0001-01-03T00:00:00Z"));
    EXPECT_DOUBLE_EQ(d.addingTimeInterval(-0.5).timeIntervalSince(Date(1'767'225'500)), 100.0);
}

TEST(Date, NowReadsTheInstalledClock) {
    ManualClock clock(1'000'000.25);
    // The shared clock is set to the address of a local, so it must be reset before this test
    // returns. Quarter seconds are exact in binary, which lets the comparisons below use plain
    // equality.
    Clock::setShared(&clock);
    EXPECT_EQ(Date::now(), Date(1'000'000.25));
    clock.advance(10);
    EXPECT_EQ(Date::now(), Date(1'000'010.25));
    Clock::setShared(nullptr);
    // With the manual clock removed, the time must be far past its 1,000,010.25.
    EXPECT_GT(Date::now().secondsSince1970, 1'700'000'000.0);
}

TEST(ISO8601, FormatsWholeSecondsAndMillisecondsInUtc) {
    struct Case {
        double seconds;
        const char* plain;
        const char* fractional;
    };
    // Cutting goes towards the past, also before 1970: -0.5 lies in the second that starts at -1,
    // so it prints 23:59:59 with .500 and not 00:00:00.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
        {1'772'352'930.0, "2026-03-01T08:15:30Z", "2026-03-01T08:15:30.000Z"},
        {1'772'352'930.25, "2026-03-01T08:15:30Z", "2026-03-01T08:15:30.250Z"},
        // The fraction is cut, never rounded up into the next second.
        {1'772'352'930.9999, "2026-03-01T08:15:30Z", "2026-03-01T08:15:30.999Z"},
        {-0.5, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.500Z"},
        {951'868'799.0, "2000-02-29T23:59:59Z", "2000-02-29T23:59:59.000Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatISO8601(Date(c.seconds)), c.plain) << c.seconds;
        EXPECT_EQ(formatISO8601(Date(c.seconds), true), c.fractional) << c.seconds;
    }
}

TEST(ISO8601, RoundTripsThroughText) {
    for (const char* text : {"2026-03-01T08:15:30Z", "2024-02-29T23:59:59Z", "1969-07-20T20:17:40Z",
                             "2000-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
        const auto d = parseISO8601(text);
        ASSERT_TRUE(d) << text;
        EXPECT_EQ(formatISO8601(*d), text);
    }
    // A fraction such as .123 has no exact double. If it is stored slightly low, plain cutting
    // would print .122, so these texts check that milliseconds survive both directions.
    for (const char* text : {"2024-05-01T09:30:00.123Z", "2024-05-01T09:30:00.000Z", "1969-12-31T23:59:59.999Z",
                             "2026-12-31T23:59:59.001Z"}) {
        const auto d = parseISO8601(text, true);
        ASSERT_TRUE(d) << text;
        EXPECT_EQ(formatISO8601(*d, true), text);
    }
}

TEST(ISO8601, ReadsZoneOffsetsAndLongFractions) {
    const Date utc = *parseISO8601("2026-03-01T08:15:30Z");
    // The offset is subtracted to reach UTC: 09:15:30 minus one hour, and 02:45:30 plus five and a
    // half, both give 08:15:30. An offset of hours alone is accepted too.
    EXPECT_EQ(parseISO8601("2026-03-01T09:15:30+01:00"), utc);
    EXPECT_EQ(parseISO8601("2026-03-01T02:45:30-05:30"), utc);
    EXPECT_EQ(parseISO8601("2026-03-01T10:15:30+02"), utc);
    EXPECT_EQ(parseISO8601("2026-03-01T00:00:00+01:00"), parseISO8601("2026-02-28T23:00:00Z"));
    const auto micro = parseISO8601("2026-03-01T08:15:30.123456Z", true);
    ASSERT_TRUE(micro);
    // Digits past the third must count: a fraction cut to .123 would be off by 0.000456, far more
    // than the tolerance.
    EXPECT_NEAR(micro->timeIntervalSince(utc), 0.123456, 1e-6);
}

TEST(ISO8601, RefusesTextOutsideTheFormat) {
    struct Case {
        const char* text;
        bool fractional;
    };
    // For the last rows the offset decides: 9999-12-31T23:59:59-14:00 is 13:59:59 on the first day
    // of year 10000 in UTC, and 0000-01-01T00:00:00+00:01 is one minute before year 0.
    const Case cases[] = {
        {"2024-05-01T09:30:00.123Z", false},  // a fraction where none is expected
        {"2024-05-01T09:30:00Z", true},       // none where one is required
        {"2024-05-01T09:30:00.Z", true},
        {"2026-02-29T00:00:00Z", false},  // 2026 is no leap year
        {"2026-04-31T00:00:00Z", false},
        {"2026-13-01T00:00:00Z", false},
        {"2026-03-01T24:00:00Z", false},
        {"2026-03-01T23:60:00Z", false},
        {"2026-03-01 08:15:30Z", false},
        {"2026-03-01T08:15:30", false},  // no zone
        {"2026-03-01T08:15:30Z ", false},
        {"2026-03-01T08:15:30+0100", false},
        {"26-03-01T08:15:30Z", false},
        {"2026-3-1T08:15:30Z", false},
        {"", false},
        {"\xff\xfe", false},
        // In UTC these fall outside the four-digit years, so they could not be written back.
        {"9999-12-31T23:59:59-14:00", false},
        {"9999-12-31T23:59:59.590-00:01", true},
        {"0000-01-01T00:00:00+00:01", false},
    };
    // The first and last instants the format names in UTC still read.
    EXPECT_TRUE(parseISO8601("0000-01-01T00:00:00Z"));
    EXPECT_TRUE(parseISO8601("9999-12-31T23:59:59.999Z", true));
    // Adding 14 hours to 09:59:59 gives 23:59:59 on the same day, the last whole second allowed.
    EXPECT_TRUE(parseISO8601("9999-12-31T09:59:59-14:00"));
    for (const Case& c : cases) EXPECT_FALSE(parseISO8601(c.text, c.fractional)) << c.text;
}
