/*
 * Finds, builds and queries time zones on top of ICU. The factories hand an owned ICU zone to one
 * helper that wraps it, with its identifier as UTF-8, in a shared immutable Impl. The local zone
 * is looked up through TZ or the system files, then ICU's own host detection, then UTC, and is
 * cached under a key made from those inputs. Offset queries pass a Date to ICU in milliseconds and
 * answer in seconds.
 */
#include "Platform/Foundation/TimeZone.h"

#include <unicode/simpletz.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "Platform/Foundation/IcuSupport.h"

namespace lf {

namespace {

// Takes ownership of zone, which must not be null. The identifier is converted once here so that
// identifier() can return a reference.
std::shared_ptr<const TimeZone::Impl> makeImpl(icu::TimeZone* zone) {
    auto impl = std::make_shared<TimeZone::Impl>();
    impl->zone.reset(zone);
    icu::UnicodeString id;
    zone->getID(id);
    impl->identifier = icu_support::toUtf8(id);
    return impl;
}

// "/usr/share/zoneinfo/Europe/Paris" -> "Europe/Paris".
std::string zoneNameFromPath(std::string_view path) {
    constexpr std::string_view marker = "zoneinfo/";
    // The last marker wins, and text without one comes back whole, so a plain "Europe/Paris"
    // passes through unchanged.
    const auto pos = path.rfind(marker);
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + marker.size()));
}

// A null tz means the variable is unset. When TZ is set but names no known zone, the system files
// are not consulted and the caller falls back.
std::optional<TimeZone> detectLocalZone(const char* tz) {
    if (tz) {
        std::string_view name = tz;
        if (name.empty()) return TimeZone::utc();
        if (name.front() == ':') name.remove_prefix(1);
        if (auto zone = TimeZone::named(zoneNameFromPath(name))) return zone;
    } else {
        char buf[4096];
        // readlink() writes no terminator, so the view is built from n. It fails when the file is
        // a copy rather than a link, which leads on to /etc/timezone.
        const ssize_t n = ::readlink("/etc/localtime", buf, sizeof buf - 1);
        if (n > 0) {
            if (auto zone = TimeZone::named(zoneNameFromPath(std::string_view(buf, static_cast<size_t>(n)))))
                return zone;
        }
        std::ifstream file("/etc/timezone");
        std::string line;
        if (std::getline(file, line)) {
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
            if (auto zone = TimeZone::named(line)) return zone;
        }
    }
    return std::nullopt;
}

}  // namespace

TimeZone TimeZone::utc() {
    // ICU keeps ownership of the zone getGMT() returns, so a clone is wrapped.
    static const TimeZone zone(makeImpl(icu::TimeZone::getGMT()->clone()));
    return zone;
}

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
    if (identifier.empty()) return std::nullopt;
    const icu::UnicodeString id = icu_support::toUnicode(identifier);
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
    // ICU answers an unrecognised identifier with its "unknown" zone rather than null, so both are
    // tested.
    if (!zone || *zone == icu::TimeZone::getUnknown()) return std::nullopt;
    return TimeZone(makeImpl(zone.release()));
}

std::optional<TimeZone> TimeZone::fixed(int secondsFromGMT) {
    if (std::abs(secondsFromGMT) > 18 * 3600) return std::nullopt;
    const int minutes = std::abs(secondsFromGMT) / 60;
    char name[32];
    // The sign is printed apart from the absolute value: -19800 seconds is 330 minutes, giving
    // "GMT-05:30".
    std::snprintf(name, sizeof name, "GMT%c%02d:%02d", secondsFromGMT < 0 ? '-' : '+', minutes / 60, minutes % 60);
    auto* zone = new icu::SimpleTimeZone(secondsFromGMT * 1000, icu::UnicodeString(name, -1, US_INV));
    return TimeZone(makeImpl(zone));
}

TimeZone TimeZone::current() {
    // Creating an ICU zone reads the database; remember the answer for the TZ value it was made from.
    static std::mutex mutex;
    static std::optional<std::string> cachedKey;
    static std::optional<TimeZone> cached;
    const char* tz = std::getenv("TZ");
    // The prefix keeps a set TZ apart from an unset one: "=" is an empty TZ, "-" an unset one
    // without a readable link.
    std::string key = tz ? std::string("=") + tz : std::string("-");
    if (!tz) {
        char buf[4096];
        const ssize_t n = ::readlink("/etc/localtime", buf, sizeof buf - 1);
        if (n > 0) key.append(buf, static_cast<size_t>(n));
    }
    std::lock_guard lock(mutex);
    // The lock is held through detection, so concurrent callers don't repeat the work.
    if (cached && cachedKey == key) return *cached;
    std::optional<TimeZone> zone = detectLocalZone(tz);
    if (!zone) {
        std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
        if (host && *host != icu::TimeZone::getUnknown()) zone = TimeZone(makeImpl(host.release()));
    }
    if (!zone) zone = utc();
    cachedKey = key;
    cached = zone;
    return *zone;
}

const std::string& TimeZone::identifier() const {
    return impl_->identifier;
}

int TimeZone::secondsFromGMT(Date at) const {
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // False says the time is UTC, not local wall time. ICU reports both parts in milliseconds.
    impl_->zone->getOffset(at.secondsSince1970 * 1000.0, false, raw, dst, status);
    return U_SUCCESS(status) ? (raw + dst) / 1000 : 0;
}

bool TimeZone::isDaylightSavingTime(Date at) const {
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    impl_->zone->getOffset(at.secondsSince1970 * 1000.0, false, raw, dst, status);
    return U_SUCCESS(status) && dst != 0;
}

}  // namespace lf
