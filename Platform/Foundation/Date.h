#pragma once
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace lf {

// A moment in time: seconds since 1970-01-01T00:00:00Z as a double, with the conversions to the 2001-01-01
// reference date that stored dates use where a Foundation-style encoder is implied.
struct Date {
    // Seconds between 1970-01-01 and 2001-01-01, both UTC.
    static constexpr double referenceDateOffset = 978'307'200.0;

    double secondsSince1970 = 0;

    constexpr Date() = default;
    constexpr explicit Date(double since1970) : secondsSince1970(since1970) {}

    // The wall time of Clock::shared(), so tests that install a clock see it here too.
    static Date now();
    static constexpr Date fromTimeIntervalSince1970(double seconds) { return Date(seconds); }
    static constexpr Date fromTimeIntervalSinceReferenceDate(double seconds) {
        return Date(seconds + referenceDateOffset);
    }
    // 0001-01-01T00:00:00Z and 4001-01-01T00:00:00Z.
    static constexpr Date distantPast() { return fromTimeIntervalSinceReferenceDate(-63'114'076'800.0); }
    static constexpr Date distantFuture() { return fromTimeIntervalSinceReferenceDate(63'113'904'000.0); }

    constexpr double timeIntervalSince1970() const { return secondsSince1970; }
    constexpr double timeIntervalSinceReferenceDate() const { return secondsSince1970 - referenceDateOffset; }
    constexpr double timeIntervalSince(Date other) const { return secondsSince1970 - other.secondsSince1970; }
    constexpr Date addingTimeInterval(double seconds) const { return Date(secondsSince1970 + seconds); }

    constexpr auto operator<=>(const Date&) const = default;
};

// ISO 8601 internet date-time text in UTC ("2026-03-01T08:15:30Z"), as an ISO 8601 formatter with its default
// options writes it; with fractional seconds, milliseconds are added ("2026-03-01T08:15:30.250Z").
std::string formatISO8601(Date date, bool withFractionalSeconds = false);

// Reads an internet date-time: full date, "T", full time, then "Z" or an offset such as "+02:00". Like the
// formatter it mirrors, the fraction of a second is required with withFractionalSeconds and refused without it.
std::optional<Date> parseISO8601(std::string_view text, bool withFractionalSeconds = false);

}  // namespace lf
