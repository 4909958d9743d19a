#pragma once
#include <string>

namespace lf {

// A locale by its identifier in the ICU form ("fr_FR", "en_US_POSIX").
struct Locale {
    std::string identifier;

    // The user's locale from LC_ALL, else LANG ("fr_FR.UTF-8" gives "fr_FR"); "C", "POSIX" or none give
    // "en_US_POSIX". Read at each call.
    static Locale current();
    // The fixed locale for machine-readable dates and numbers.
    static Locale posix() { return Locale{"en_US_POSIX"}; }

    // "fr" for "fr_FR".
    std::string languageCode() const;

    bool operator==(const Locale&) const = default;
};

}  // namespace lf
