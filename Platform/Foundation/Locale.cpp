/*
 * Turns POSIX locale names from the environment into ICU identifiers, and asks ICU for the
 * language part of a stored one.
 */
#include "Platform/Foundation/Locale.h"

#include <unicode/locid.h>

#include <cstdlib>
#include <string_view>

namespace lf {

namespace {

std::string fromPosixName(std::string_view name) {
    // "fr_FR.UTF-8@euro": drop the code set and the modifier.
    if (const auto at = name.find('@'); at != std::string_view::npos) name = name.substr(0, at);
    if (const auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    if (name.empty() || name == "C" || name == "POSIX") return "en_US_POSIX";
    icu::Locale loc(std::string(name).c_str());
    // Names that give ICU no language fall back to the POSIX locale, so the identifier is never
    // empty.
    if (loc.isBogus() || std::string_view(loc.getLanguage()).empty()) return "en_US_POSIX";
    return loc.getName();
}

}  // namespace

Locale Locale::current() {
    for (const char* var : {"LC_ALL", "LANG"}) {
        const char* value = std::getenv(var);
        // An empty variable counts as unset: LC_ALL="" with LANG="fr_FR.UTF-8" gives "fr_FR".
        if (value && *value) return Locale{fromPosixName(value)};
    }
    return posix();
}

std::string Locale::languageCode() const {
    return icu::Locale(identifier.c_str()).getLanguage();
}

}  // namespace lf
