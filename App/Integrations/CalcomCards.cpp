/*
 * Draws a small Cal.com schedule with three screens: a half-month grid, the bookings of one day
 * and the details of one booking. CalcomCardView picks the screen from its CalcomPage state, where
 * a chosen booking wins over a chosen date and the grid shows when neither is set. The two inner
 * views report taps through callbacks, which change that state. Dates travel as seconds since 1970
 * and are split into days by a Calendar. Days and bookings are matched by a text day key, so the
 * grid's dots and the day list agree.
 */
#include "App/Integrations/CalcomCards.h"

#include <algorithm>
#include <cstdio>

#include "App/State/AppState.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Path.h"

namespace lf {

using ui::Alignment;
using ui::Button;
using ui::ButtonStyle;
using ui::Circle;
using ui::Context;
using ui::EdgeInsets;
using ui::Edges;
using ui::Font;
using ui::FontDesign;
using ui::FrameLimits;
using ui::HAlign;
using ui::HStack;
using ui::Image;
using ui::infinity;
using ui::Rectangle;
using ui::RoundedRectangle;
using ui::Spacer;
using ui::TruncationMode;
using ui::VAlign;
using ui::View;
using ui::VStack;
using ui::Weight;
using UColor = ui::Color;
using UText = ui::Text;

namespace {

UColor hex(const char* h) {
    return UColor::hex(h);
}

FrameLimits fillWidth(Alignment a = Alignment::topLeading()) {
    return FrameLimits{.maxWidth = infinity, .alignment = a};
}

// Passes only year, month and day 1 back to the calendar, so a moment on 17 March 2025 leads to 1
// March 2025. This is why displayMonth may hold any moment of its month. The result is empty when
// the calendar cannot build the date.
std::optional<Date> firstOfMonth(double displayMonth, const Calendar& cal) {
    DateComponents c = cal.components(Date(displayMonth));
    DateComponents first;
    first.year = c.year;
    first.month = c.month;
    first.day = 1;
    return cal.date(first);
}

// Takes seconds since 1970, the unit used by both the page state and the booking start times.
std::string formatted(double date, const char* pattern) {
    DateFormatter f(pattern);
    return f.string(Date(date));
}

// Carries its own leading padding of 108, so the header rows that hold it start from an inset of
// 0, while the content below them sets its leading inset itself.
View backChevron(std::function<void()> onBack, const std::string& tag) {
    return Button(std::move(onBack), Image::systemName("chevron.left")
                                          .font(Font::system(9, Weight::semibold))
                                          .foregroundColor(hex("#6B7079"))
                                          .frame(22, 22)
                                          .contentShape(Rectangle()))
        .buttonStyle(ButtonStyle::plain)
        .testTag(tag)
        .padding(Edges::leading, 108);
}

}  // namespace

// Cuts the month into rows of seven counted from the 1st, not from a weekday, so the first row is
// days 1 to 7 whatever day the month starts on. An empty result means the calendar arithmetic
// failed.
std::vector<std::vector<std::optional<double>>> calcomMonthWeeks(double displayMonth, const Calendar& cal) {
    std::vector<std::vector<std::optional<double>>> rows;
    auto first = firstOfMonth(displayMonth, cal);
    if (!first) return rows;
    // The day count comes from the distance between two firsts of the month, which leaves month
    // lengths and leap years to the calendar: 1 February 2024 to 1 March 2024 gives 29.
    auto next = cal.dateByAdding(CalendarComponent::month, 1, *first);
    auto count = next ? cal.difference(CalendarComponent::day, *first, *next) : std::nullopt;
    if (!count) return rows;
    std::vector<std::optional<double>> row;
    for (int i = 0; i < *count; ++i) {
        // Each day is stepped from the 1st by calendar days rather than by adding 86400 seconds,
        // because a day with a clock change is not that long.
        auto day = cal.dateByAdding(CalendarComponent::day, i, *first);
        // A day that cannot be computed still takes a slot, so the days after it keep their
        // columns.
        row.push_back(day ? std::optional<double>(day->timeIntervalSince1970()) : std::nullopt);
        // The exchange hands over the full row and leaves an empty one to go on filling.
        if (row.size() == 7) rows.push_back(std::exchange(row, {}));
    }
    // Pads the last row with empty slots so that every row has seven: a 31-day month ends with
    // days 29 to 31 and four blanks. A 28-day month fills four rows exactly and skips this step.
    if (!row.empty()) {
        row.resize(7);
        rows.push_back(row);
    }
    return rows;
}

// Half 1 is the first two rows, days 1 to 14, and any other value gives the rest. In a 31-day
// month the second half is three rows: 15 to 21, 22 to 28, and 29 to 31 with padding.
std::vector<std::vector<std::optional<double>>> calcomVisibleWeeks(double displayMonth, int displayHalf,
                                                                   const Calendar& cal) {
    auto all = calcomMonthWeeks(displayMonth, cal);
    if (displayHalf == 1) {
        if (all.size() > 2) all.resize(2);
        return all;
    }
    // Guards the iterator arithmetic below, which would step past the end if calcomMonthWeeks
    // returned no rows.
    if (all.size() <= 2) return {};
    return {all.begin() + 2, all.end()};
}

// The number after Q is the half of the month, not a quarter of the year: the second half of March
// 2025 reads "March 2025 Q2" with English month names.
std::string calcomNavLabel(double displayMonth, int displayHalf) {
    return formatted(displayMonth, "MMMM yyyy") + " Q" + std::to_string(displayHalf);
}

// Labels a row by its first filled slot, so the row that begins on 15 March reads "15/03". A row
// with no dates gives an empty label.
std::string calcomWeekLabel(const std::vector<std::optional<double>>& week) {
    for (const auto& d : week)
        if (d) return formatted(*d, "dd/MM");
    return "";
}

// Builds the key that is compared as text with CalcomBooking::dayKey(), so both must keep the same
// layout. 5 March 2025 becomes "2025-03-05"; a component the calendar leaves out is written as
// zero.
std::string calcomDayKey(double date, const Calendar& cal) {
    DateComponents c = cal.components(Date(date));
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d", c.year.value_or(0), c.month.value_or(0), c.day.value_or(0));
    return buf;
}

// Compares day keys rather than time ranges, so no start and end of day need to be worked out. It
// returns copies, and an empty list when nothing falls on that day.
std::vector<CalcomBooking> calcomBookingsFor(double date, const std::vector<CalcomBooking>& all, const Calendar& cal) {
    const std::string key = calcomDayKey(date, cal);
    std::vector<CalcomBooking> out;
    for (const auto& b : all)
        if (b.dayKey() == key) out.push_back(b);
    // The stable sort keeps bookings with equal start times in the order they had in the input.
    std::stable_sort(out.begin(), out.end(),
                     [](const CalcomBooking& a, const CalcomBooking& b) { return a.startTime < b.startTime; });
    return out;
}

// Steps back half a month. From the first half of March it goes to the second half of February,
// and from the second half of March to the first, where the month stays put.
void calcomGoBack(CalcomPage& page, const Calendar& cal) {
    if (page.displayHalf == 1) {
        if (auto d = cal.dateByAdding(CalendarComponent::month, -1, Date(page.displayMonth)))
            page.displayMonth = d->timeIntervalSince1970();
        page.displayHalf = 2;
    } else {
        page.displayHalf = 1;
    }
}

// Mirror of calcomGoBack: the month moves only when leaving the second half, so December's second
// half leads to January's first half of the next year.
void calcomGoForward(CalcomPage& page, const Calendar& cal) {
    if (page.displayHalf == 1) {
        page.displayHalf = 2;
    } else {
        if (auto d = cal.dateByAdding(CalendarComponent::month, 1, Date(page.displayMonth)))
            page.displayMonth = d->timeIntervalSince1970();
        page.displayHalf = 1;
    }
}

View CalcomCardView::body(Context& ctx) const {
    ctx.observe(*appState);
    const Calendar cal = Calendar::current();
    // The grid opens on the month of `now`, or of the shared clock when `now` is not set, and on
    // half 1. The callbacks below capture this handle by value because they run after body has
    // returned.
    ui::State<CalcomPage> page = ctx.state(CalcomPage{std::nullopt, std::nullopt, now.value_or(Clock::shared().now()), 1});
    const auto ease = ui::Animation::easeOut(0.2);
    View content = ui::EmptyView();
    // The booking must be tested before the date, since opening a booking leaves selectedDate set.
    // Closing the details clears just the booking, and the next pass falls through to the day the
    // user came from.
    if (page->selectedBooking) {
        content = CalcomBookingDetailView{*page->selectedBooking, [page, ease] {
                                              ui::withAnimation(ease, [&] {
                                                  page.mutate([](CalcomPage& p) { p.selectedBooking.reset(); });
                                              });
                                          }};
    } else if (page->selectedDate) {
        // The day's list is filtered again from appState on each pass, so it follows changes to
        // the bookings while the day is open.
        content = CalcomDayView{*page->selectedDate, calcomBookingsFor(*page->selectedDate, appState->calcomBookings.get(), cal),
                                [page, ease](const CalcomBooking& b) {
                                    // The page stores the booking itself rather than an id, so the
                                    // details screen needs no lookup in the list.
                                    ui::withAnimation(ease, [&] { page.mutate([&](CalcomPage& p) { p.selectedBooking = b; }); });
                                },
                                [page, ease] {
                                    ui::withAnimation(ease, [&] { page.mutate([](CalcomPage& p) { p.selectedDate.reset(); }); });
                                }};
    } else {
        const auto& bookings = appState->calcomBookings.get();
        // The highlight for today reads the shared clock directly; `now` affects only the month
        // shown at first.
        const Date today = Date(Clock::shared().now());
        std::vector<View> rows;
        for (const auto& week : calcomVisibleWeeks(page->displayMonth, page->displayHalf, cal)) {
            // The label has a fixed width of 26, so the day columns start at the same place in
            // each row.
            std::vector<View> cells = {UText::verbatim(calcomWeekLabel(week))
                                           .font(Font::system(7))
                                           .foregroundColor(hex("#4B5563"))
                                           .frame(FrameLimits{.minWidth = 26, .maxWidth = 26, .alignment = Alignment::leading()})};
            for (const auto& day : week) {
                if (!day) {
                    // A blank slot still takes an equal share of the width and the same height of
                    // 18, which keeps the days of a short last row under the columns above.
                    cells.push_back(View(UColor::clear()).frame(FrameLimits{.maxWidth = infinity, .minHeight = 18, .maxHeight = 18}));
                    continue;
                }
                const std::string key = calcomDayKey(*day, cal);
                // Uses the same key comparison as calcomBookingsFor, so a day gets a dot exactly
                // when its day screen would have something to list. The scan runs over the
                // bookings once per visible day, at most 17 times in a pass.
                const bool events = std::any_of(bookings.begin(), bookings.end(),
                                                [&](const CalcomBooking& b) { return b.dayKey() == key; });
                const bool isToday = cal.isDateInSameDay(Date(*day), today);
                const int dayNumber = cal.component(CalendarComponent::day, Date(*day));
                // A plain copy for the tap handler, which outlives the temporary rows this loop
                // walks over.
                const double date = *day;
                // The event dot is drawn clear rather than left out, so numbers sit at the same
                // height with or without events. The 13 high number, the gap of 1 and the 3 high
                // dot make 17, which fits the cell's 18.
                View cell = VStack(1, HAlign::center,
                                   {
                                       UText::verbatim(L("%lld", (long long)dayNumber))
                                           .font(Font::system(9, isToday ? Weight::bold : Weight::regular))
                                           .foregroundColor(isToday ? UColor::white() : hex("#9398A1"))
                                           .frame(13, 13)
                                           .background(isToday ? hex("#C9956A").opacity(0.55) : UColor::clear(), Circle()),
                                       Circle().fill(events ? hex("#C9956A") : UColor::clear()).frame(3, 3),
                                   })
                                .frame(FrameLimits{.maxWidth = infinity, .minHeight = 18, .maxHeight = 18})
                                .contentShape(Rectangle())
                                .onTapGesture([page, date, ease] {
                                    ui::withAnimation(ease, [&] { page.mutate([&](CalcomPage& p) { p.selectedDate = date; }); });
                                })
                                .testTag(std::string("calcom.day.") + key + (events ? ".events" : "") + (isToday ? ".today" : ""));
                cells.push_back(cell);
            }
            rows.push_back(HStack(0, VAlign::center, std::move(cells)));
        }
        // Builds both arrow buttons. Their actions change the page without withAnimation, unlike
        // the taps that open or close a day or booking.
        auto nav = [](const char* symbol, std::function<void()> action, const char* tag) {
            return Button(std::move(action), Image::systemName(symbol)
                                                 .font(Font::system(8, Weight::semibold))
                                                 .foregroundColor(hex("#6B7079"))
                                                 .frame(18, 16)
                                                 .contentShape(Rectangle()))
                .buttonStyle(ButtonStyle::plain)
                .testTag(tag);
        };
        content = VStack(0, HAlign::leading,
                         {
                             HStack(6, VAlign::center,
                                    {
                                        Circle().fill(hex("#C9956A")).frame(7, 7),
                                        UText::key("Cal.com").font(Font::system(12, Weight::semibold)).foregroundColor(hex("#F5F6F8")),
                                        UText::key("Schedule").font(Font::system(11)).foregroundColor(hex("#8E939C")),
                                    })
                                 .padding(EdgeInsets{6, 108, 0, 36}),
                             HStack(0, VAlign::center,
                                    {
                                        nav("chevron.left", [page, cal] { page.mutate([&](CalcomPage& p) { calcomGoBack(p, cal); }); },
                                            "calcom.back"),
                                        UText::verbatim(calcomNavLabel(page->displayMonth, page->displayHalf))
                                            .font(Font::system(10, Weight::semibold))
                                            .foregroundColor(hex("#C5C8CD"))
                                            .frame(FrameLimits{.maxWidth = infinity})
                                            .testTag("calcom.month"),
                                        nav("chevron.right",
                                            [page, cal] { page.mutate([&](CalcomPage& p) { calcomGoForward(p, cal); }); },
                                            "calcom.forward"),
                                    })
                                 .padding(EdgeInsets{2, 108, 0, 12}),
                             VStack(1, HAlign::center, std::move(rows)).padding(EdgeInsets{2, 108, 0, 12}),
                         })
                      .frame(fillWidth())
                      .padding(Edges::top, 4)
                      .transition(ui::Transition::opacity());
    }
    // The handler is attached after the branches, so it covers whichever of the three screens is
    // showing. A change of focus drops both selections and returns to the first half, but leaves
    // displayMonth alone, so a month the user has browsed to stays.
    const std::optional<std::string> focus = appState->focusId.get();
    return content.onChange<std::optional<std::string>>(focus, [page](const std::optional<std::string>&, const std::optional<std::string>&) {
        page.mutate([](CalcomPage& p) {
            p.selectedDate.reset();
            p.selectedBooking.reset();
            p.displayHalf = 1;
        });
    });
}

// Shows the bookings in the order given, so the caller must filter and sort them first, as
// CalcomCardView does through calcomBookingsFor. An empty list gives a short message instead of
// rows.
View CalcomDayView::body(Context&) const {
    View list = ui::EmptyView();
    if (bookings.empty()) {
        list = UText::key("No calls scheduled")
                   .font(Font::system(11))
                   .foregroundColor(hex("#6B7079"))
                   .padding(EdgeInsets{8, 116, 0, 0})
                   .testTag("calcom.empty");
    } else {
        // A local copy lets each row's button own the callback instead of reaching back into this
        // view.
        auto select = onSelect;
        list = VStack(3, HAlign::leading,
                      {ui::ForEach(bookings, &CalcomBooking::id,
                                   [select](const CalcomBooking& b) {
                                       // The button keeps its own copy of the booking, and a tap
                                       // does nothing when no onSelect was given.
                                       return Button([select, b] { if (select) select(b); },
                                                     HStack(6, VAlign::center,
                                                            {
                                                                Circle().fill(hex("#C9956A")).frame(4, 4),
                                                                UText::verbatim(formatted(b.startTime, "HH:mm"))
                                                                    .font(Font::system(10, Weight::medium, FontDesign::monospaced))
                                                                    .foregroundColor(hex("#C9956A"))
                                                                    .fixedSize(),
                                                                UText::verbatim(b.title)
                                                                    .font(Font::system(11))
                                                                    .foregroundColor(hex("#C5C8CD"))
                                                                    .lineLimit(1)
                                                                    .truncationMode(TruncationMode::tail)
                                                                    .layoutPriority(1),
                                                                Spacer(2),
                                                                Image::systemName("chevron.right")
                                                                    .font(Font::system(8))
                                                                    .foregroundColor(hex("#4B5563")),
                                                            })
                                                         .padding(Edges::horizontal, 6)
                                                         .padding(Edges::vertical, 3)
                                                         .background(hex("#C9956A").opacity(0.06), RoundedRectangle(4)))
                                           .buttonStyle(ButtonStyle::plain)
                                           .testTag("calcom.booking");
                                   })})
                   .padding(EdgeInsets{5, 108, 0, 12});
    }
    return VStack(0, HAlign::leading,
                  {
                      HStack(4, VAlign::center,
                             {
                                 backChevron(onBack, "calcom.dayBack"),
                                 UText::verbatim(formatted(date, "EEEE d MMMM"))
                                     .font(Font::system(11, Weight::semibold))
                                     .foregroundColor(hex("#C5C8CD"))
                                     .testTag("calcom.dayTitle"),
                                 Spacer(),
                             })
                          .padding(EdgeInsets{6, 0, 0, 12}),
                      list,
                  })
        .frame(fillWidth())
        .padding(Edges::top, 4)
        .transition(ui::Transition::opacity());
}

// Shows one booking from the copy it was given. The title and start time are always drawn, while
// each attendee field gets a row only if it has text.
View CalcomBookingDetailView::body(Context&) const {
    // Builds an icon and text row; `middle` and `lines` control how long text is cut.
    auto row = [](const char* icon, const std::string& text, double size, bool middle, int lines, const char* tag) {
        return HStack(4, VAlign::top,
                      {
                          Image::systemName(icon).font(Font::system(9)).foregroundColor(hex("#6B7079")).frame(10, std::nullopt),
                          UText::verbatim(text)
                              .font(Font::system(size))
                              .foregroundColor(hex("#9398A1"))
                              .lineLimit(lines)
                              .truncationMode(middle ? TruncationMode::middle : TruncationMode::tail),
                      })
            .testTag(tag);
    };
    std::vector<View> body = {UText::verbatim(booking.title)
                                  .font(Font::system(12, Weight::semibold))
                                  .foregroundColor(hex("#F5F6F8"))
                                  .lineLimit(1)
                                  .testTag("calcom.title")};
    // Checks for both a missing and an empty value, since either would leave an icon with no text
    // beside it.
    if (booking.attendeeName && !booking.attendeeName->empty())
        body.push_back(row("person.fill", *booking.attendeeName, 11, false, 1, "calcom.name"));
    // The address is cut in the middle, so its beginning and its domain end stay visible when it
    // is too long.
    if (booking.attendeeEmail && !booking.attendeeEmail->empty())
        body.push_back(row("envelope.fill", *booking.attendeeEmail, 10, true, 1, "calcom.email"));
    // Notes may run to two lines, where the title and the other rows get one.
    if (booking.attendeeNotes && !booking.attendeeNotes->empty())
        body.push_back(row("note.text", *booking.attendeeNotes, 10, false, 2, "calcom.notes"));
    return VStack(0, HAlign::leading,
                  {
                      HStack(4, VAlign::center,
                             {
                                 backChevron(onBack, "calcom.detailBack"),
                                 UText::verbatim(formatted(booking.startTime, "HH:mm"))
                                     .font(Font::system(10, Weight::medium, FontDesign::monospaced))
                                     .foregroundColor(hex("#C9956A"))
                                     .testTag("calcom.time"),
                                 Spacer(),
                             })
                          .padding(EdgeInsets{6, 0, 0, 12}),
                      VStack(4, HAlign::leading, std::move(body)).padding(EdgeInsets{5, 114, 0, 12}),
                  })
        .frame(fillWidth())
        .padding(Edges::top, 4)
        .transition(ui::Transition::opacity());
}

}  // namespace lf
