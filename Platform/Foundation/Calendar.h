#pragma once
#include <memory>
#include <optional>

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/TimeZone.h"

namespace lf {

enum class CalendarComponent {
    era,
    year,
    month,  // 1...12
    day,    // day of the month
    hour,   // 0...23
    minute,
    second,
    nanosecond,
    weekday,  // 1 = Sunday ... 7 = Saturday, whatever the first weekday
    weekdayOrdinal,
    weekOfMonth,
    weekOfYear,
    yearForWeekOfYear,
    dayOfYear,
};

// Fields of a date in a calendar; absent fields are not part of a request or an answer.
struct DateComponents {
    std::optional<int> era, year, month, day, hour, minute, second, nanosecond, weekday, weekdayOrdinal, weekOfMonth,
        weekOfYear, yearForWeekOfYear, dayOfYear;

    std::optional<int>& operator[](CalendarComponent c);
    const std::optional<int>& operator[](CalendarComponent c) const;
    bool operator==(const DateComponents&) const = default;
};

struct DateInterval {
    Date start;
    double duration = 0;

    Date end() const { return start.addingTimeInterval(duration); }
    // Start inclusive, end exclusive.
    bool contains(Date d) const { return d >= start && d < end(); }
    bool operator==(const DateInterval&) const = default;
};

// A Gregorian calendar in a time zone, with its week rules. Immutable operations, usable from any thread; copies
// are cheap and independent.
class Calendar {
  public:
    enum class Identifier { gregorian, iso8601 };

    // gregorian: weeks start on Sunday, week 1 holds 1 January (minimum 1 day); iso8601: weeks start on Monday
    // and week 1 holds the year's first Thursday (minimum 4 days).
    explicit Calendar(Identifier identifier, TimeZone timeZone = TimeZone::current(), Locale locale = Locale::posix());
    // The user's calendar: Gregorian, the local time zone, and the week rules of the current locale.
    static Calendar current();
    static Calendar iso8601(TimeZone timeZone = TimeZone::current()) {
        return Calendar(Identifier::iso8601, std::move(timeZone));
    }

    Identifier identifier() const;
    const TimeZone& timeZone() const;
    const Locale& locale() const;
    int firstWeekday() const;  // 1 = Sunday
    int minimumDaysInFirstWeek() const;
    void setTimeZone(TimeZone zone);
    void setFirstWeekday(int weekday);
    void setMinimumDaysInFirstWeek(int days);

    int component(CalendarComponent component, Date date) const;
    // Every component of the date.
    DateComponents components(Date date) const;
    // The first moment matching the components; fields out of range roll over (month 13 is January of the next
    // year). None when the components name no moment.
    std::optional<Date> date(const DateComponents& components) const;
    // Adds in wall-clock terms: one day later keeps the time of day across a DST change.
    std::optional<Date> dateByAdding(CalendarComponent component, int value, Date date) const;
    // The first moment of the date's day; where midnight is skipped by a DST change, the first moment after it.
    Date startOfDay(Date date) const;
    // The day, week, month or year holding the date; its duration follows DST (a day may last 23 or 25 hours).
    std::optional<DateInterval> dateInterval(CalendarComponent unit, Date date) const;
    bool isDateInSameDay(Date a, Date b) const;
    // The whole number of units from one date to the other, truncated toward zero (negative when to is earlier).
    std::optional<int> difference(CalendarComponent unit, Date from, Date to) const;

    struct Impl;

  private:
    void rebuild();
    std::shared_ptr<const Impl> impl_;
};

}  // namespace lf
