/*
 * Converts between dates, held as seconds since 1970, and ISO 8601 text. Both directions go
 * through a day count: parsing checks the fields, turns them into days and subtracts the zone
 * offset, while formatting splits the seconds into days and time of day and always writes UTC. The
 * current time comes from the shared clock, so an installed clock governs it too.
 */
#include "Platform/Foundation/Date.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "Platform/Foundation/Clock.h"

namespace lf {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's civil calendar algorithms).
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Rounds down for negative years too: -1 gives era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0 for 1 March; months from March on repeat in runs of 153
    // days per five.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For
    // 2000-03-01 the era is 5 and doe is 0, giving 730485 - 719468 = 11017.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month;
    unsigned day;
};

constexpr Civil civilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of doe so that dividing by 365 gives the year within the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

bool isLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; the parser tests it first.
unsigned daysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Reads exactly n ASCII digits at pos.
bool readDigits(std::string_view s, size_t& pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    pos += n;
    return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

Date Date::now() {
    return Date(Clock::shared().now());
}

std::string formatISO8601(Date date, bool withFractionalSeconds) {
    const double t = date.secondsSince1970;
    // The bound keeps t * 1e6 within int64_t; infinities and NaN also give an empty string.
    if (!std::isfinite(t) || std::fabs(t) > 9e12) return {};
    // Whole milliseconds, truncated towards the past so the fraction never rounds up into the next second; going
    // through microseconds first absorbs the binary error of a parsed ".123".
    const auto totalUs = static_cast<int64_t>(std::llround(t * 1e6));
    // This division and the two like it round down, so the remainders are never negative. For
    // -0.0005 s, totalUs is -500, totalMs -1, secs -1 and ms 999, which prints as
    // 1969-12-31T23:59:59.999Z.
    const int64_t totalMs = totalUs >= 0 ? totalUs / 1000 : -((-totalUs + 999) / 1000);
    int64_t secs = totalMs >= 0 ? totalMs / 1000 : -((-totalMs + 999) / 1000);
    const auto ms = static_cast<int>(totalMs - secs * 1000);
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    const auto sod = static_cast<int>(secs - days * 86400);
    const Civil c = civilFromDays(days);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(c.year), c.month, c.day,
                  sod / 3600, sod / 60 % 60, sod % 60);
    std::string out = buf;
    if (withFractionalSeconds) {
        std::snprintf(buf, sizeof buf, ".%03d", ms);
        out += buf;
    }
    out += 'Z';
    return out;
}

std::optional<Date> parseISO8601(std::string_view s, bool withFractionalSeconds) {
    size_t p = 0;
    int year, month, day, hour, minute, second;
    if (!readDigits(s, p, 4, year) || !expect(s, p, '-') || !readDigits(s, p, 2, month) || !expect(s, p, '-') ||
        !readDigits(s, p, 2, day) || !expect(s, p, 'T') || !readDigits(s, p, 2, hour) || !expect(s, p, ':') ||
        !readDigits(s, p, 2, minute) || !expect(s, p, ':') || !readDigits(s, p, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;

    double fraction = 0;
    const bool hasFraction = p < s.size() && s[p] == '.';
    // The fraction must be present exactly when asked for; neither form is accepted in place of
    // the other.
    if (hasFraction != withFractionalSeconds) return std::nullopt;
    if (hasFraction) {
        ++p;
        double scale = 0.1;
        size_t digits = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            // Digits past the ninth are read but don't count.
            if (digits < 9) fraction += (s[p] - '0') * scale;
            scale /= 10;
            ++digits;
            ++p;
        }
        if (digits == 0) return std::nullopt;
    }

    int offsetSeconds = 0;
    if (p < s.size() && s[p] == 'Z') {
        ++p;
    } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        const int sign = s[p] == '-' ? -1 : 1;
        ++p;
        int oh = 0, om = 0;
        if (!readDigits(s, p, 2, oh)) return std::nullopt;
        if (p < s.size() && s[p] == ':') {
            ++p;
            if (!readDigits(s, p, 2, om)) return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        // Local time is ahead of UTC for "+", so the offset is subtracted below: 12:00 at +05:30
        // is 19800 seconds less, 06:30 UTC.
        offsetSeconds = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    // Refuses trailing text, including offset minutes written without a colon.
    if (p != s.size()) return std::nullopt;

    const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const double secs = static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds);
    // An offset can carry a date at either end of the four-digit years past them in UTC, where no text of this
    // format names it: such a date would be read, but written back as text nothing reads.
    static const double firstSecond = static_cast<double>(daysFromCivil(0, 1, 1)) * 86400;
    static const double pastLast = static_cast<double>(daysFromCivil(10000, 1, 1)) * 86400;
    // For example, 0000-01-01T00:00:00+01:00 falls an hour before firstSecond and gives none.
    if (secs + fraction < firstSecond || secs + fraction >= pastLast) return std::nullopt;
    return Date(secs + fraction);
}

}  // namespace lf
