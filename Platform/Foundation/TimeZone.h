#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Date.h"

namespace lf {

// A time zone of the tz database ("Europe/Paris"), immutable and cheap to copy; usable from any thread.
class TimeZone {
  public:
    // The local zone: TZ when set (a zone name, ":Europe/Paris" or a zoneinfo path; empty means UTC), else the
    // zone /etc/localtime points at, else UTC. Read at each call, so a changed TZ is seen.
    static TimeZone current();
    static TimeZone utc();
    // None for an identifier the database does not know.
    static std::optional<TimeZone> named(std::string_view identifier);
    // A zone without daylight saving time at a fixed offset; none beyond ±18 hours.
    static std::optional<TimeZone> fixed(int secondsFromGMT);

    const std::string& identifier() const;
    int secondsFromGMT(Date at) const;
    bool isDaylightSavingTime(Date at) const;

    bool operator==(const TimeZone& other) const { return identifier() == other.identifier(); }

    struct Impl;
    const Impl& impl() const { return *impl_; }

  private:
    explicit TimeZone(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

}  // namespace lf
