#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Locale.h"

namespace lf {

// Locale-dependent names, comparison and number text (ICU).
namespace LocaleText {

// The name of a locale identifier ("fr-CA", "es-419", "zh-Hans", "nb") as written in `in`; none when the locale
// data holds no name for its language.
std::optional<std::string> displayName(std::string_view identifier, const Locale& in);

// Locale-aware comparison ignoring letter case: -1, 0 or 1.
int compareCaseInsensitive(std::string_view a, std::string_view b, const Locale& in);

// The number with the locale's grouping and decimal separator, with minFraction to maxFraction fraction digits
// (rounded half away from zero).
std::string formatNumber(double value, const Locale& in, int minFraction = 0, int maxFraction = 0);

// The amount in the locale's currency style for an ISO 4217 code ("EUR", "USD"), with minFraction to maxFraction
// fraction digits (the formatter's default rounding); none when the locale data cannot format it.
std::optional<std::string> formatCurrency(double value, std::string_view currencyCode, const Locale& in,
                                          int minFraction, int maxFraction);

}  // namespace LocaleText

}  // namespace lf
