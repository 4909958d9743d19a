/*
 * Fetches the upcoming bookings on a timer and publishes them to the central state. Each poll
 * derives the date window from the clock, sends one request and parses the reply element by
 * element; refused elements are dropped and the rest replace the stored list whole. A 200 reply
 * without a "data" array changes nothing, and an unsuccessful reply sets only the error text, so
 * bookings fetched earlier stay in the state.
 */
#include "App/Integrations/CalcomPoller.h"

#include <charconv>

#include "App/State/AppState.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Date.h"

namespace lf {

CalcomPoller::CalcomPoller(PollerEnvironment env)
    : env_(env), timer_(env.mainLoop()), alive_(std::make_shared<CalcomPoller*>(this)) {}

void CalcomPoller::start() {
    timer_.start(8, 300, [this] { poll(); });
}

std::string CalcomPoller::bookingsURL(double now, const Calendar& calendar) {
    const Date start = calendar.startOfDay(Date(now));
    // Adding calendar days keeps the end at local midnight even when the clocks change in between;
    // the fallback of 60 times 86400 seconds can then be an hour off.
    const Date end = calendar.dateByAdding(CalendarComponent::day, 60, start).value_or(start.addingTimeInterval(60 * 86400.0));
    // The formatted dates hold only digits, dashes, colons and letters, all allowed in a query.
    return std::string(integration_api::calcom) + "/v2/bookings?status=upcoming&afterStart=" + formatISO8601(start) +
           "&beforeEnd=" + formatISO8601(end) + "&take=50";
}

std::optional<CalcomBooking> CalcomPoller::parseBooking(const poller::Json& json) {
    CalcomBooking b;
    if (auto id = poller::integer(json, "id")) {
        b.id = *id;
    } else if (auto text = poller::string(json, "id")) {
        const char* first = text->data();
        const char* last = first + text->size();
        // The whole text must be one number in range: "42" gives 42, while "42a" stops before the
        // end and is refused.
        auto [end, ec] = std::from_chars(first, last, b.id);
        if (text->empty() || ec != std::errc() || end != last) return std::nullopt;
    } else {
        return std::nullopt;
    }
    b.title = poller::string(json, "title").value_or("Meeting");
    b.status = poller::string(json, "status").value_or("accepted");
    auto startText = poller::string(json, "start");
    if (!startText) startText = poller::string(json, "startTime");
    if (!startText) return std::nullopt;
    auto start = poller::internetDate(*startText);
    if (!start) return std::nullopt;
    b.startTime = *start;
    auto endText = poller::string(json, "end");
    if (!endText) endText = poller::string(json, "endTime");
    // The end is read only in the fractional form the service writes.
    auto end = parseISO8601(endText.value_or(""), true);
    // A missing or unreadable end does not drop the booking; it gets the start as its end and so
    // lasts zero seconds.
    b.endTime = end ? end->timeIntervalSince1970() : b.startTime;
    if (const poller::Json* attendees = poller::objectArray(json, "attendees"); attendees && !attendees->empty()) {
        b.attendeeName = poller::string(attendees->front(), "name");
        b.attendeeEmail = poller::string(attendees->front(), "email");
    }
    std::optional<std::string> notes;
    if (const poller::Json* responses = poller::objectMember(json, "responses"))
        if (const poller::Json* n = poller::objectMember(*responses, "notes")) notes = poller::string(*n, "value");
    // Non-empty notes win over a non-empty description. With neither, the notes are kept as read,
    // either empty or none.
    if (notes && !notes->empty()) {
        b.attendeeNotes = notes;
    } else if (auto description = poller::string(json, "description"); description && !description->empty()) {
        b.attendeeNotes = description;
    } else {
        b.attendeeNotes = notes;
    }
    return b;
}

void CalcomPoller::poll() {
    if (isPollerPaused()) return;
    auto key = env_.key("calcom-api-key");
    if (!key) return;
    // The reply can arrive after the poller is destroyed. The callback therefore holds only a weak
    // pointer, and does nothing once the poller's own alive_ is gone.
    std::weak_ptr<CalcomPoller*> weak = alive_;
    env_.client().send(poller::request("GET", bookingsURL(env_.mainLoop().clock().now()),
                                       {{"Authorization", "Bearer " + *key}, {"cal-api-version", "2024-08-13"}}),
                       [weak](HttpResponse r) {
                           auto alive = weak.lock();
                           if (!alive) return;
                           AppState& state = (*alive)->env_.appState();
                           if (answered(r) && r.status == 200) {
                               auto body = poller::object(r.body);
                               const poller::Json* data = body ? poller::objectArray(*body, "data") : nullptr;
                               if (!data) return;
                               std::vector<CalcomBooking> bookings;
                               for (const auto& element : *data)
                                   if (auto b = parseBooking(element)) bookings.push_back(std::move(*b));
                               // Each field is written only if its value changes, so a reply equal
                               // to the last one writes nothing. The loaded flag follows the
                               // bookings, so it never turns true ahead of the first list.
                               if (state.calcomError.get()) state.calcomError = std::nullopt;
                               if (state.calcomBookings.get() != bookings) state.calcomBookings = std::move(bookings);
                               if (!state.calcomLoaded.get()) state.calcomLoaded = true;
                               return;
                           }
                           poller::setErrorIfChanged(state.calcomError, poller::errorText(r));
                       });
}

}  // namespace lf
