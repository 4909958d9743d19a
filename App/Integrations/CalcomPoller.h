#pragma once
// The user's upcoming Cal.com bookings, from the start of today to 60 days later.
#include <memory>
#include <optional>

#include "App/Integrations/PollerFrame.h"
#include "Platform/Foundation/Calendar.h"
#include "YarvoKit/IntegrationRecords.h"

namespace lf {

class CalcomPoller {
  public:
    explicit CalcomPoller(PollerEnvironment env = {});
    CalcomPoller(const CalcomPoller&) = delete;
    CalcomPoller& operator=(const CalcomPoller&) = delete;

    // First tick after 8 s, then every 300 s; a second call does nothing.
    void start();
    // Also the card's "Refresh".
    void poll();
    bool started() const { return timer_.started(); }

    // The bookings address for the moment `now` in the calendar's time zone: local midnight of that day in UTC,
    // and 60 calendar days later.
    static std::string bookingsURL(double now, const Calendar& calendar = Calendar::current());
    // One element of "data"; none without a usable id or start time.
    static std::optional<CalcomBooking> parseBooking(const poller::Json& json);

  private:
    PollerEnvironment env_;
    PollerTimer timer_;
    std::shared_ptr<CalcomPoller*> alive_;
};

}  // namespace lf
