/*
 * Decides which outfit applies: a preview first, then the user's selection, and for the automatic
 * setting the season's outfit. The season is worked out from the local calendar date, with Easter
 * computed for the year, and cached until the next local day begins. Calendar questions go through
 * local time rather than fixed 86400-second days, because a day can be shorter or longer when the
 * clocks change. Instants that can't be converted give nullopt, which the callers turn into a
 * default.
 */
#include "YarvoKit/Outfit.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "Platform/Foundation/Localization.h"

namespace lf {

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's civil-date algorithms).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Counts years from March, so January and February belong to the year before and the leap day
    // comes last. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero; subtracting 399 first makes it round down for negative
    // years, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

OutfitCalendar::Day civilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days gathered so far in the era, so that dividing by 365 gives the right
    // year.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March as 0, so 10 and 11 are January and February, which belong to the
    // following calendar year; the return adds that 1.
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {era * 400 + yoe + (m <= 2), static_cast<int>(m), static_cast<int>(d)};
}

// Local broken-down time of an instant, with the fraction of a second that time_t drops.
struct LocalTime {
    std::tm tm{};
    double fraction = 0;
};

std::optional<LocalTime> localTime(double instant) {
    if (!std::isfinite(instant)) return std::nullopt;
    // Floor keeps the fraction non-negative before 1970 too: -0.25 splits into -1 and 0.75.
    const double whole = std::floor(instant);
    // Far beyond any calendar year an int can hold; localtime_r would fail there anyway.
    if (whole < -6.7e16 || whole > 6.7e16) return std::nullopt;
    const auto t = static_cast<std::time_t>(whole);
    LocalTime out;
    if (localtime_r(&t, &out.tm) == nullptr) return std::nullopt;
    out.fraction = instant - whole;
    return out;
}

double secondsIntoDay(const LocalTime& lt) {
    return lt.tm.tm_hour * 3600.0 + lt.tm.tm_min * 60.0 + lt.tm.tm_sec + lt.fraction;
}

int64_t dayNumber(const std::tm& tm) {
    return daysFromCivil(static_cast<int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday);
}
}  // namespace

std::string displayName(Outfit outfit) {
    switch (outfit) {
        case Outfit::automatic:
            return L("Auto (seasons)");
        case Outfit::none:
            return L("None");
        case Outfit::partyHat:
            return L("Party hat");
        case Outfit::beanie:
            return L("Beanie");
        case Outfit::crown:
            return L("Crown");
        case Outfit::sunglasses:
            return L("Sunglasses");
        case Outfit::roundGlasses:
            return L("Round glasses");
        case Outfit::bow:
            return L("Bow");
        case Outfit::scarf:
            return L("Scarf");
        case Outfit::witchHat:
            return L("Witch hat");
        case Outfit::pumpkin:
            return L("Pumpkin");
        case Outfit::santaHat:
            return L("Santa hat");
        case Outfit::bunnyEars:
            return L("Bunny ears");
    }
    return {};
}

Outfit storedOutfit(const Defaults& defaults) {
    auto value = defaults.findString(kOutfitStoreKey);
    if (!value) return Outfit::automatic;
    // A stored name that matches no outfit reads as automatic, just like a missing one.
    return fromRaw<Outfit>(*value).value_or(Outfit::automatic);
}

std::optional<OutfitCalendar::Day> LocalOutfitCalendar::dayOf(double instant) const {
    auto lt = localTime(instant);
    if (!lt) return std::nullopt;
    return Day{static_cast<int64_t>(lt->tm.tm_year) + 1900, lt->tm.tm_mon + 1, lt->tm.tm_mday};
}

std::optional<double> LocalOutfitCalendar::startOfDay(const Day& day) const {
    const int64_t tmYear = day.year - 1900;
    if (tmYear < std::numeric_limits<int>::min() || tmYear > std::numeric_limits<int>::max()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = static_cast<int>(tmYear);
    tm.tm_mon = day.month - 1;
    tm.tm_mday = day.day;
    // Lets mktime find out whether daylight saving applies on that date; a fixed 0 or 1 could
    // shift the result by an hour.
    tm.tm_isdst = -1;
    tm.tm_wday = -1;  // mktime fills it in only on success; -1 is also a valid time_t
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && tm.tm_wday == -1) return std::nullopt;
    return static_cast<double>(t);
}

std::optional<int64_t> LocalOutfitCalendar::wholeDays(double from, double to) const {
    auto a = localTime(from);
    auto b = localTime(to);
    if (!a || !b) return std::nullopt;
    // Calendar days between the two dates, less one when the later instant has not yet reached the earlier one's
    // time of day.
    int64_t n = dayNumber(b->tm) - dayNumber(a->tm);
    const double todA = secondsIntoDay(*a);
    const double todB = secondsIntoDay(*b);
    if (to >= from) {
        // From noon to 9:00 the next day is one date apart but not a full day, so n drops to 0.
        // The branch below mirrors this, so backward spans also shrink toward zero.
        if (n > 0 && todB < todA) --n;
    } else {
        if (n < 0 && todB > todA) ++n;
    }
    return n;
}

std::optional<double> LocalOutfitCalendar::startOfNextDay(double instant) const {
    auto today = dayOf(instant);
    if (!today) return std::nullopt;
    // Going through the day number carries over month and year ends, so 31 December leads to 1
    // January.
    return startOfDay(civilFromDays(daysFromCivil(today->year, today->month, today->day) + 1));
}

std::pair<int64_t, int64_t> easterDate(int64_t y) {
    const int64_t a = y % 19;
    const int64_t b = y / 100;
    const int64_t c = y % 100;
    const int64_t d = b / 4;
    const int64_t e = b % 4;
    const int64_t f = (b + 8) / 25;
    const int64_t g = (b - f + 1) / 3;
    const int64_t h = (19 * a + b - d - g + 15) % 30;
    const int64_t i = c / 4;
    const int64_t k = c % 4;
    const int64_t l = (32 + 2 * e + 2 * i - h - k) % 7;
    const int64_t m = (a + 11 * h + 22 * l) / 451;
    // t packs month and day. For 2024, h is 4, l is 5 and m is 0, so t is 123: 123 / 31 gives
    // month 3 and 123 % 31 + 1 gives day 31, Easter on 31 March.
    const int64_t t = h + l - 7 * m + 114;
    return {t / 31, t % 31 + 1};
}

Outfit seasonalOutfit(double instant, const OutfitCalendar& calendar) {
    auto date = calendar.dayOf(instant);
    if (!date) return Outfit::none;
    const int m = date->month;
    const int d = date->day;
    // The first match wins. 27 to 30 December match none of the seasons and end at none.
    if (m == 12 && d == 31) return Outfit::partyHat;
    if (m == 1 && d < 3) return Outfit::partyHat;
    if (m == 12 && d < 27) return Outfit::santaHat;
    if (m == 10 || (m == 11 && d == 1)) return Outfit::witchHat;

    const auto [easterMonth, easterDay] = easterDate(date->year);
    const OutfitCalendar::Day easter{date->year, static_cast<int>(easterMonth), static_cast<int>(easterDay)};
    if (auto sunday = calendar.startOfDay(easter)) {
        const int64_t n = calendar.wholeDays(*sunday, instant).value_or(0);
        // Days before Easter are cut toward zero, so Thursday at 10:00 lies three dates back but
        // counts as -2. With Sunday starting at midnight, the ears stay on from Thursday, just
        // after midnight, to the end of Monday.
        if (n >= -2 && n <= 1) return Outfit::bunnyEars;
    }

    if (m == 7 || m == 8 || (m == 6 && d >= 21)) return Outfit::sunglasses;
    return Outfit::none;
}

Outfit SeasonalOutfitCache::outfit() {
    const double now = clock_.now();
    if (entry_ && now < entry_->validUntil) return entry_->outfit;
    const Outfit outfit = seasonalOutfit(now, calendar_);
    // Uses the same now as the outfit, so both describe one day even if midnight passes in
    // between. If the next day can't be found, the entry lasts an hour.
    entry_ = Entry{calendar_.startOfNextDay(now).value_or(now + 3600), outfit};
    return outfit;
}

Outfit resolveOutfit(std::optional<Outfit> preview, Outfit selection, SeasonalOutfitCache& seasonal) {
    if (preview) return *preview;
    // A selection of none is an explicit choice and is returned as such; the season is consulted
    // only for automatic.
    if (selection != Outfit::automatic) return selection;
    return seasonal.outfit();
}

}  // namespace lf
