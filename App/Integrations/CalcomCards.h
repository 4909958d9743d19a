#pragma once
// The Cal.com pill's card: a half-month calendar of the upcoming bookings, one day's bookings and one booking's
// detail. The card keeps which page it shows; the bookings come from the central state.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Calendar.h"
#include "Platform/UI/View.h"
#include "YarvoKit/IntegrationRecords.h"

namespace lf {

class AppState;

// The calendar's month: rows of seven days from the 1st, the last padded with blanks (none).
std::vector<std::vector<std::optional<double>>> calcomMonthWeeks(double displayMonth, const Calendar& cal);
// Rows 1-2 for the first half, 3 onwards for the second.
std::vector<std::vector<std::optional<double>>> calcomVisibleWeeks(double displayMonth, int displayHalf,
                                                                   const Calendar& cal);
// "March 2026 Q1".
std::string calcomNavLabel(double displayMonth, int displayHalf);
// The first day of a row as "dd/MM"; "" for a row without days.
std::string calcomWeekLabel(const std::vector<std::optional<double>>& week);
// The day key of a date, as CalcomBooking::dayKey writes it.
std::string calcomDayKey(double date, const Calendar& cal);
// A day's bookings, earliest first; equal starts keep the list's order.
std::vector<CalcomBooking> calcomBookingsFor(double date, const std::vector<CalcomBooking>& all, const Calendar& cal);

struct CalcomPage {
    std::optional<double> selectedDate;
    std::optional<CalcomBooking> selectedBooking;
    double displayMonth = 0;
    int displayHalf = 1;
    bool operator==(const CalcomPage&) const = default;
};

// Moves the calendar by half a month.
void calcomGoBack(CalcomPage& page, const Calendar& cal);
void calcomGoForward(CalcomPage& page, const Calendar& cal);

struct CalcomCardView {
    AppState* appState = nullptr;
    std::optional<double> now;  // the opening month; the clock's time when none
    ui::View body(ui::Context&) const;
};

struct CalcomDayView {
    double date = 0;
    std::vector<CalcomBooking> bookings;
    std::function<void(const CalcomBooking&)> onSelect;
    std::function<void()> onBack;
    ui::View body(ui::Context&) const;
};

struct CalcomBookingDetailView {
    CalcomBooking booking;
    std::function<void()> onBack;
    ui::View body(ui::Context&) const;
};

}  // namespace lf
