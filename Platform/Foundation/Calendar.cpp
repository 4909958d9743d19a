/*
 * Answers calendar questions about a Date through ICU's Gregorian calendar. A Calendar holds an
 * Impl with its settings and a configured prototype; each computation clones the prototype, sets a
 * time or fields on the clone and reads the result back. The setters never alter an Impl: they
 * build a new one and swap it in, so a holder of the old one sees no change. Date counts seconds
 * and ICU milliseconds, so nanoseconds bypass ICU and are worked out from the double.
 */
#include "Platform/Foundation/Calendar.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>

#include <cmath>

#include "Platform/Foundation/IcuSupport.h"

namespace lf {

// Weekdays count from 1 for Sunday to 7 for Saturday. Only build() fills this in, and make() needs
// the prototype it sets.
struct Calendar::Impl {
    Identifier identifier = Identifier::gregorian;
    TimeZone zone = TimeZone::utc();
    Locale locale;
    int firstWeekday = 1;
    int minimumDays = 1;
    std::unique_ptr<icu::Calendar> prototype;

    // ICU calendars change as they compute, so every operation works on its own copy.
    std::unique_ptr<icu::Calendar> make() const { return std::unique_ptr<icu::Calendar>(prototype->clone()); }
};

namespace {

// Every identifier gets a Gregorian calendar; the identifier itself is only stored, and the
// constructor turns it into week rules. The two week settings replace those the locale would
// bring.
std::shared_ptr<Calendar::Impl> build(Calendar::Identifier identifier, TimeZone zone, Locale locale, int firstWeekday,
                                      int minimumDays) {
    auto impl = std::make_shared<Calendar::Impl>();
    impl->identifier = identifier;
    impl->zone = std::move(zone);
    impl->locale = std::move(locale);
    impl->firstWeekday = firstWeekday;
    impl->minimumDays = minimumDays;
    UErrorCode status = U_ZERO_ERROR;
    auto* cal =
        new icu::GregorianCalendar(*impl->zone.impl().zone, icu::Locale(impl->locale.identifier.c_str()), status);
    // A locale ICU cannot use must not leave the calendar without a prototype, so the root locale
    // takes its place.
    if (U_FAILURE(status)) {
        delete cal;
        status = U_ZERO_ERROR;
        cal = new icu::GregorianCalendar(*impl->zone.impl().zone, icu::Locale::getRoot(), status);
    }
    cal->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(firstWeekday));
    cal->setMinimalDaysInFirstWeek(static_cast<uint8_t>(minimumDays));
    // Lets date() take fields out of range and roll them over: 30 February 2024 becomes 1 March
    // 2024.
    cal->setLenient(true);
    impl->prototype.reset(cal);
    return impl;
}

// Nanoseconds must be handled before coming here, as read(), date(), dateByAdding() and
// difference() do: the field returned for them counts milliseconds.
UCalendarDateFields fieldOf(CalendarComponent c) {
    switch (c) {
        case CalendarComponent::era:
            return UCAL_ERA;
        case CalendarComponent::year:
            return UCAL_YEAR;
        case CalendarComponent::month:
            return UCAL_MONTH;
        case CalendarComponent::day:
            return UCAL_DATE;
        case CalendarComponent::hour:
            return UCAL_HOUR_OF_DAY;
        case CalendarComponent::minute:
            return UCAL_MINUTE;
        case CalendarComponent::second:
            return UCAL_SECOND;
        case CalendarComponent::nanosecond:
            return UCAL_MILLISECOND;
        case CalendarComponent::weekday:
            return UCAL_DAY_OF_WEEK;
        case CalendarComponent::weekdayOrdinal:
            return UCAL_DAY_OF_WEEK_IN_MONTH;
        case CalendarComponent::weekOfMonth:
            return UCAL_WEEK_OF_MONTH;
        case CalendarComponent::weekOfYear:
            return UCAL_WEEK_OF_YEAR;
        case CalendarComponent::yearForWeekOfYear:
            return UCAL_YEAR_WOY;
        case CalendarComponent::dayOfYear:
            return UCAL_DAY_OF_YEAR;
    }
    return UCAL_DATE;
}

// The order matters in date(), which sets fields in this order: ICU lets the field set last win a
// conflict, so dayOfYear beats day when both are given.
constexpr CalendarComponent allComponents[] = {
    CalendarComponent::era,
    CalendarComponent::year,
    CalendarComponent::month,
    CalendarComponent::day,
    CalendarComponent::hour,
    CalendarComponent::minute,
    CalendarComponent::second,
    CalendarComponent::nanosecond,
    CalendarComponent::weekday,
    CalendarComponent::weekdayOrdinal,
    CalendarComponent::weekOfMonth,
    CalendarComponent::weekOfYear,
    CalendarComponent::yearForWeekOfYear,
    CalendarComponent::dayOfYear,
};

UDate toUDate(Date d) {
    return d.secondsSince1970 * 1000.0;
}
Date fromUDate(UDate u) {
    return Date(u / 1000.0);
}

// Nanoseconds within the second, kept from the double rather than ICU's whole milliseconds.
int nanosecondOf(Date d) {
    const double t = d.secondsSince1970;
    // floor() keeps the fraction positive before 1970 too: -0.25 gives 0.75, hence 750,000,000.
    const double frac = t - std::floor(t);
    const auto ns = static_cast<long long>(std::llround(frac * 1e9));
    // A fraction such as 0.9999999999 rounds up to 1,000,000,000, which would belong to the next
    // second, so it is capped.
    return static_cast<int>(std::min(ns, 999'999'999LL));
}

int read(icu::Calendar& cal, CalendarComponent c, Date d, UErrorCode& status) {
    if (c == CalendarComponent::nanosecond) return nanosecondOf(d);
    const int v = cal.get(fieldOf(c), status);
    // ICU counts months from 0, so January is read as 0 and returned as 1; date() takes the 1 off
    // again.
    return c == CalendarComponent::month ? v + 1 : v;
}

// Moves the calendar to the first moment of its current day.
void toStartOfDay(icu::Calendar& cal, UErrorCode& status) {
    // The extended year is a single signed number (1 BC is 0), so the era need not be restored
    // after clear().
    const int y = cal.get(UCAL_EXTENDED_YEAR, status);
    const int m = cal.get(UCAL_MONTH, status);
    const int d = cal.get(UCAL_DATE, status);
    // Drops the time of day along with everything else, so the three fields set below resolve to
    // midnight.
    cal.clear();
    // Where a clock change skips midnight, the day starts at the first time that exists, such as
    // 01:00. The option stays on this calendar after the call.
    cal.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    cal.set(UCAL_EXTENDED_YEAR, y);
    cal.set(UCAL_MONTH, m);
    cal.set(UCAL_DATE, d);
}

}  // namespace

std::optional<int>& DateComponents::operator[](CalendarComponent c) {
    switch (c) {
        case CalendarComponent::era:
            return era;
        case CalendarComponent::year:
            return year;
        case CalendarComponent::month:
            return month;
        case CalendarComponent::day:
            return day;
        case CalendarComponent::hour:
            return hour;
        case CalendarComponent::minute:
            return minute;
        case CalendarComponent::second:
            return second;
        case CalendarComponent::nanosecond:
            return nanosecond;
        case CalendarComponent::weekday:
            return weekday;
        case CalendarComponent::weekdayOrdinal:
            return weekdayOrdinal;
        case CalendarComponent::weekOfMonth:
            return weekOfMonth;
        case CalendarComponent::weekOfYear:
            return weekOfYear;
        case CalendarComponent::yearForWeekOfYear:
            return yearForWeekOfYear;
        case CalendarComponent::dayOfYear:
            return dayOfYear;
    }
    return day;
}

// The cast is sound because the other overload only picks a reference and writes nothing.
const std::optional<int>& DateComponents::operator[](CalendarComponent c) const {
    return const_cast<DateComponents&>(*this)[c];
}

// ISO 8601 weeks start on Monday and the first needs 4 days in the year; otherwise weeks start on
// Sunday and 1 day is enough. So 1 January 2021, a Friday, falls in week 53 of 2020 by the first
// rule and in week 1 by the second.
Calendar::Calendar(Identifier identifier, TimeZone timeZone, Locale locale)
    : impl_(build(identifier, std::move(timeZone), std::move(locale), identifier == Identifier::iso8601 ? 2 : 1,
                  identifier == Identifier::iso8601 ? 4 : 1)) {}

Calendar Calendar::current() {
    Calendar cal(Identifier::gregorian, TimeZone::current(), Locale::current());
    // The week rules of the user's region.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> regional(
        icu::Calendar::createInstance(icu::Locale(cal.locale().identifier.c_str()), status));
    // If ICU has no calendar for the region, the Sunday and 1 day rules from the constructor stay.
    // Only the week rules are taken from the regional calendar, which need not be Gregorian.
    if (U_SUCCESS(status) && regional) {
        cal.impl_ = build(Identifier::gregorian, cal.timeZone(), cal.locale(), regional->getFirstDayOfWeek(),
                          regional->getMinimalDaysInFirstWeek());
    }
    return cal;
}

Calendar::Identifier Calendar::identifier() const {
    return impl_->identifier;
}
const TimeZone& Calendar::timeZone() const {
    return impl_->zone;
}
const Locale& Calendar::locale() const {
    return impl_->locale;
}
int Calendar::firstWeekday() const {
    return impl_->firstWeekday;
}
int Calendar::minimumDaysInFirstWeek() const {
    return impl_->minimumDays;
}

void Calendar::setTimeZone(TimeZone zone) {
    impl_ = build(impl_->identifier, std::move(zone), impl_->locale, impl_->firstWeekday, impl_->minimumDays);
}

void Calendar::setFirstWeekday(int weekday) {
    // A value outside 1 to 7 is ignored and the old setting stays.
    if (weekday < 1 || weekday > 7) return;
    impl_ = build(impl_->identifier, impl_->zone, impl_->locale, weekday, impl_->minimumDays);
}

void Calendar::setMinimumDaysInFirstWeek(int days) {
    if (days < 1 || days > 7) return;
    impl_ = build(impl_->identifier, impl_->zone, impl_->locale, impl_->firstWeekday, days);
}

int Calendar::component(CalendarComponent c, Date date) const {
    auto cal = impl_->make();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(date), status);
    const int v = read(*cal, c, date, status);
    // A failure gives 0, which is also a valid hour, minute, second or nanosecond.
    return U_SUCCESS(status) ? v : 0;
}

DateComponents Calendar::components(Date date) const {
    auto cal = impl_->make();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(date), status);
    DateComponents out;
    for (CalendarComponent c : allComponents) {
        const int v = read(*cal, c, date, status);
        // ICU's status stays failed once set, so after a failure the remaining components are left
        // empty.
        if (U_SUCCESS(status)) out[c] = v;
    }
    return out;
}

std::optional<Date> Calendar::date(const DateComponents& comps) const {
    auto cal = impl_->make();
    // Without this the clone's own time would fill the gaps. Fields not given now take ICU's
    // defaults: the year 2024 alone gives 1 January 2024 at midnight.
    cal->clear();
    UErrorCode status = U_ZERO_ERROR;
    for (CalendarComponent c : allComponents) {
        const auto& v = comps[c];
        if (!v || c == CalendarComponent::nanosecond) continue;
        cal->set(fieldOf(c), c == CalendarComponent::month ? *v - 1 : *v);
    }
    const UDate t = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(t).addingTimeInterval(comps.nanosecond ? *comps.nanosecond / 1e9 : 0.0);
}

std::optional<Date> Calendar::dateByAdding(CalendarComponent c, int value, Date date) const {
    auto cal = impl_->make();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(date), status);
    if (c == CalendarComponent::nanosecond) return date.addingTimeInterval(value / 1e9);
    // Adding to a weekday or a day of the year means moving by whole days.
    const UCalendarDateFields field = c == CalendarComponent::weekday || c == CalendarComponent::dayOfYear ? UCAL_DATE
                                      : c == CalendarComponent::yearForWeekOfYear ? UCAL_YEAR_WOY
                                                                                  : fieldOf(c);
    // Days and larger units keep the wall-clock time across a clock change, while hours count
    // elapsed time. A day the target month lacks is pulled back: 31 January 2023 plus one month is
    // 28 February.
    cal->add(field, value, status);
    const UDate t = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    // ICU keeps whole milliseconds; carry the rest of the fraction over unchanged.
    const double subMs = date.secondsSince1970 * 1000.0 - std::floor(date.secondsSince1970 * 1000.0);
    return fromUDate(t + subMs);
}

Date Calendar::startOfDay(Date date) const {
    auto cal = impl_->make();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(date), status);
    toStartOfDay(*cal, status);
    const UDate t = cal->getTime(status);
    // On failure the date comes back unchanged.
    return U_SUCCESS(status) ? fromUDate(t) : date;
}

// Gives the day, week, month or year around the date as its start and length; other units give
// nothing. Both week units mean the same seven-day week, even where it crosses a month's end.
std::optional<DateInterval> Calendar::dateInterval(CalendarComponent unit, Date date) const {
    auto cal = impl_->make();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(date), status);
    UCalendarDateFields step;
    switch (unit) {
        case CalendarComponent::day:
            step = UCAL_DATE;
            break;
        case CalendarComponent::weekOfYear:
        case CalendarComponent::weekOfMonth: {
            // Back to the first weekday of this week, then to its midnight.
            const int back = (cal->get(UCAL_DAY_OF_WEEK, status) - impl_->firstWeekday + 7) % 7;
            // With Monday (2) as first day, a Wednesday (4) goes back (4 - 2 + 7) % 7 = 2 days and
            // a Sunday (1) goes back 6.
            cal->add(UCAL_DATE, -back, status);
            step = UCAL_WEEK_OF_YEAR;
            break;
        }
        case CalendarComponent::month:
            cal->set(UCAL_DATE, 1);
            step = UCAL_MONTH;
            break;
        case CalendarComponent::year:
            cal->set(UCAL_DAY_OF_YEAR, 1);
            step = UCAL_YEAR;
            break;
        default:
            return std::nullopt;
    }
    toStartOfDay(*cal, status);
    const UDate start = cal->getTime(status);
    // The next unit's start, found from its own midnight so a skipped midnight at either end is handled.
    cal->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    // After a day that began at 01:00, this lands on 01:00 of the next day, so the second
    // toStartOfDay() is needed to reach its midnight.
    cal->add(step, 1, status);
    toStartOfDay(*cal, status);
    const UDate end = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    // The length is real elapsed time: a day that loses an hour to a clock change lasts 82,800
    // seconds, not 86,400.
    return DateInterval{fromUDate(start), (end - start) / 1000.0};
}

bool Calendar::isDateInSameDay(Date a, Date b) const {
    return startOfDay(a) == startOfDay(b);
}

std::optional<int> Calendar::difference(CalendarComponent unit, Date from, Date to) const {
    if (unit == CalendarComponent::nanosecond) {
        const double ns = std::trunc((to.secondsSince1970 - from.secondsSince1970) * 1e9);
        // An int holds only about 2.1 seconds' worth of nanoseconds either way; a longer gap gives
        // no value.
        if (std::fabs(ns) > 2147483647.0) return std::nullopt;
        return static_cast<int>(ns);
    }
    auto cal = impl_->make();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(from), status);
    // Weeks of the month are counted as plain weeks, and weekdays and days of the year as days.
    const UCalendarDateFields field = unit == CalendarComponent::weekday || unit == CalendarComponent::dayOfYear
                                          ? UCAL_DATE
                                      : unit == CalendarComponent::weekOfMonth ? UCAL_WEEK_OF_YEAR
                                                                               : fieldOf(unit);
    // Counts whole units only, negative when `to` is earlier: 15 January to 14 March at the same
    // hour is 1 month. ICU moves the calendar forward as it counts, which the private copy allows.
    const int n = cal->fieldDifference(toUDate(to), field, status);
    if (U_FAILURE(status)) return std::nullopt;
    return n;
}

}  // namespace lf
