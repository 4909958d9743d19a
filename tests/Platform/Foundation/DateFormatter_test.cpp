/*
 * Checks date formatting and parsing, largely against one fixed instant, so the expected texts can
 * be written out. A helper builds a formatter from a pattern, a locale and a zone; the tests then
 * format the instant, read texts back, or change settings between calls. The test of defaults
 * replaces environment variables for its own scope, and the last test shares one formatter between
 * threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/DateFormatter.h"
#include "support/ScopedEnv.h"

using namespace lf;
using lf::test::ScopedEnv;

namespace {

// The instant is in UTC. In July Paris is two hours ahead (12:05:09), New York four behind
// (06:05:09) and Tokyo nine ahead (19:05:09).
const Date bastilleDay = *parseISO8601("2026-07-14T10:05:09Z");  // a Tuesday

// The zone must be a name that TimeZone::named knows, because its result is dereferenced at once.
DateFormatter make(const char* pattern, const char* locale, const char* zone) {
    DateFormatter f(pattern);
    f.setLocale(Locale{locale});
    f.setTimeZone(*TimeZone::named(zone));
    return f;
}

}  // namespace

TEST(DateFormatter, PatternsInLocalesAndTimeZones) {
    struct Case {
        const char* pattern;
        const char* locale;
        const char* zone;
        const char* expected;
    };
    // Kiritimati is 14 hours ahead, so 10:05 UTC is already 00:05 on the 15th there, and the
    // weekday moves along with the day. Text between single quotes in a pattern is copied as it
    // is.
    const Case cases[] = {
        {"yyyy-MM-dd HH:mm:ss", "en_US_POSIX", "Europe/Paris", "2026-07-14 12:05:09"},
        {"yyyy-MM-dd HH:mm:ss", "en_US_POSIX", "America/New_York", "2026-07-14 06:05:09"},
        {"HH:mm", "fr_FR", "Europe/Paris", "12:05"},
        {"HH:mm", "en_US", "Asia/Tokyo", "19:05"},
        {"EEEE d MMMM", "fr_FR", "Europe/Paris", "mardi 14 juillet"},
        {"EEEE d MMMM", "en_US", "Europe/Paris", "Tuesday 14 July"},
        {"EEEE d MMMM", "de_DE", "Pacific/Kiritimati", "Mittwoch 15 Juli"},
        {"MMM d", "en_US", "UTC", "Jul 14"},
        {"yyyyMMdd-HHmmss", "en_US_POSIX", "UTC", "20260714-100509"},
        {"EEE H:mm", "en_US", "UTC", "Tue 10:05"},
        {"MMMM yyyy", "fr_FR", "UTC", "juillet 2026"},
        {"'at' h a", "en_US", "UTC", "at 10 AM"},
    };
    for (const Case& c : cases) {
        DateFormatter f = make(c.pattern, c.locale, c.zone);
        EXPECT_EQ(f.string(bastilleDay), c.expected) << c.pattern << " " << c.locale;
    }
}

TEST(DateFormatter, ReadsOnlyWholeValidTexts) {
    DateFormatter f = make("yyyy-MM-dd HH:mm:ss", "en_US_POSIX", "Europe/Paris");
    EXPECT_EQ(f.date("2026-07-14 12:05:09"), bastilleDay);
    EXPECT_EQ(f.date(f.string(bastilleDay)), bastilleDay);
    // In turn: a day that February lacks, missing seconds, trailing text, nothing at all, another
    // field order, and bytes that are not UTF-8.
    for (const char* bad : {"2026-02-30 10:00:00", "2026-07-14 12:05", "2026-07-14 12:05:09 tomorrow", "",
                            "14/07/2026 12:05:09", "\xff\xfe"})
        EXPECT_FALSE(f.date(bad)) << bad;

    // This pattern has no time of day, so the check compares the text written back and not an
    // instant.
    DateFormatter named = make("EEEE d MMMM yyyy", "fr_FR", "UTC");
    const auto d = named.date("mardi 14 juillet 2026");
    ASSERT_TRUE(d);
    EXPECT_EQ(named.string(*d), "mardi 14 juillet 2026");
}

TEST(DateFormatter, DefaultsToTheCurrentLocaleAndLocalTimeZone) {
    // LC_ALL outranks LANG, so it must be out of the way for LANG to decide. All three variables
    // are set before the formatter is built, since its defaults come from them.
    ScopedEnv lcAll("LC_ALL", nullptr);
    ScopedEnv lang("LANG", "fr_FR.UTF-8");
    ScopedEnv tz("TZ", "Asia/Tokyo");
    DateFormatter f("EEEE HH:mm");
    EXPECT_EQ(f.locale().identifier, "fr_FR");
    EXPECT_EQ(f.timeZone().identifier(), "Asia/Tokyo");
    EXPECT_EQ(f.string(bastilleDay), "mardi 19:05");
    // Settings changed later apply to the next call.
    f.setTimeZone(TimeZone::utc());
    f.setDateFormat("HH:mm EEEE");
    f.setLocale(Locale{"en_US"});
    EXPECT_EQ(f.string(bastilleDay), "10:05 Tuesday");
}

TEST(DateFormatter, StylesAndRelativeDays) {
    DateFormatter f;
    f.setLocale(Locale{"en_US"});
    f.setTimeZone(TimeZone::utc());
    f.setDateStyle(DateFormatter::Style::medium);
    EXPECT_EQ(f.string(bastilleDay), "Jul 14, 2026");
    f.setDateStyle(DateFormatter::Style::full);
    EXPECT_EQ(f.string(bastilleDay), "Tuesday, July 14, 2026");
    // A pattern set afterwards replaces the style.
    f.setDateFormat("yyyy");
    EXPECT_EQ(f.string(bastilleDay), "2026");

    DateFormatter relative;
    relative.setLocale(Locale{"en_US"});
    relative.setTimeZone(TimeZone::utc());
    relative.setDateStyle(DateFormatter::Style::medium);
    relative.setDoesRelativeDateFormatting(true);
    // Read once, so both relative checks start from the same instant. In UTC a day is 86400
    // seconds, with no daylight saving shift to upset "Yesterday".
    const Date now = Date::now();
    EXPECT_EQ(relative.string(now), "Today");
    EXPECT_EQ(relative.string(now.addingTimeInterval(-86400)), "Yesterday");
    // A day that is neither of those falls back to the chosen date style.
    EXPECT_EQ(relative.string(bastilleDay), "Jul 14, 2026");
}

TEST(DateFormatter, OneFormatterServesManyThreads) {
    DateFormatter f = make("yyyy-MM-dd HH:mm:ss", "en_US_POSIX", "UTC");
    // The threads only count mismatches; the one expectation runs after all of them have been
    // joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // A thread's instants span at most 299 * 37 = 11,063 seconds, well under the
                // 100,000 between threads, so no two threads share an instant and a result leaking
                // across shows up as wrong.
                const Date d(1'700'000'000.0 + t * 100'000 + i * 37);
                const std::string text = f.string(d);
                // Characters 0 to 9 of the ISO text are the date and 11 to 18 the time; joining
                // them with a space skips the "T" and the "Z".
                if (text != formatISO8601(d).substr(0, 10) + " " + formatISO8601(d).substr(11, 8)) ++wrong;
                if (f.date(text) != d) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}
