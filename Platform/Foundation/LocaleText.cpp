/*
 * Answers each request by building ICU locales from identifiers, creating a collator or number
 * format for that one call, and converting between UTF-8 and ICU's UTF-16 strings. No formatter is
 * cached and no state is shared between calls. When ICU cannot supply the object, comparison and
 * plain numbers fall back to a cruder result, while display names and currency return nothing.
 */
#include "Platform/Foundation/LocaleText.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>

#include <memory>

#include "Platform/Foundation/IcuSupport.h"

namespace lf::LocaleText {

namespace {

// Tries the text as a language tag first and accepts the result only if it names a language;
// otherwise ICU's own name parser takes it. The copy into a string supplies the terminating zero
// that a string_view need not have.
icu::Locale icuLocale(std::string_view identifier) {
    std::string id(identifier);
    // BCP 47 tags ("es-419", "zh-Hans") and ICU names ("fr_FR") alike.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale tagged = icu::Locale::forLanguageTag(id, status);
    if (U_SUCCESS(status) && !tagged.isBogus() && *tagged.getLanguage()) return tagged;
    return icu::Locale(id.c_str());
}

}  // namespace

std::optional<std::string> displayName(std::string_view identifier, const Locale& in) {
    const icu::Locale subject = icuLocale(identifier);
    if (subject.isBogus() || !*subject.getLanguage()) return std::nullopt;
    const icu::Locale display = icuLocale(in.identifier);
    icu::UnicodeString language;
    subject.getDisplayLanguage(display, language);
    // ICU answers with the code itself when it has no name for the language.
    if (language.isEmpty() || icu_support::toUtf8(language) == subject.getLanguage()) return std::nullopt;
    icu::UnicodeString name;
    subject.getDisplayName(display, name);
    return icu_support::toUtf8(name);
}

int compareCaseInsensitive(std::string_view a, std::string_view b, const Locale& in) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icuLocale(in.identifier), status));
    // Without a collator the order is that of the case-folded text, with no locale rules; the
    // result is still reduced to -1, 0 or 1.
    if (U_FAILURE(status) || !collator) {
        const auto la = icu_support::toUnicode(a).foldCase();
        const auto lb = icu_support::toUnicode(b).foldCase();
        return la.compare(lb) < 0 ? -1 : (la == lb ? 0 : 1);
    }
    // Secondary strength leaves out the case level but keeps accents: "a" and "A" compare equal,
    // "a" and "á" do not.
    collator->setStrength(icu::Collator::SECONDARY);
    status = U_ZERO_ERROR;
    const auto r = collator->compare(icu_support::toUnicode(a), icu_support::toUnicode(b), status);
    return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

std::string formatNumber(double value, const Locale& in, int minFraction, int maxFraction) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icuLocale(in.identifier), status));
    // This fallback has six decimals and ignores the locale and the digit limits: 2.5 gives
    // "2.500000".
    if (U_FAILURE(status) || !format) return std::to_string(value);
    format->setGroupingUsed(true);
    format->setMinimumFractionDigits(minFraction);
    format->setMaximumFractionDigits(maxFraction);
    // ICU rounds half to even by default, which would turn 2.5 into "2" at zero fraction digits;
    // this mode gives "3", and "-3" for -2.5.
    format->setRoundingMode(icu::NumberFormat::kRoundHalfUp);
    icu::UnicodeString out;
    format->format(value, out);
    return icu_support::toUtf8(out);
}

std::optional<std::string> formatCurrency(double value, std::string_view currencyCode, const Locale& in,
                                          int minFraction, int maxFraction) {
    // The array below reads exactly three characters, so the length has to be checked first.
    if (currencyCode.size() != 3) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(icuLocale(in.identifier), UNUM_CURRENCY, status));
    if (U_FAILURE(status) || !format) return std::nullopt;
    char16_t code[4] = {char16_t(currencyCode[0]), char16_t(currencyCode[1]), char16_t(currencyCode[2]), 0};
    format->setCurrency(code, status);
    if (U_FAILURE(status)) return std::nullopt;
    // Setting the currency resets the digits to the currency's own, so the caller's come after it.
    format->setMinimumFractionDigits(minFraction);
    // ICU lowers the minimum when the maximum is set below it, so the maximum wins if the two
    // conflict.
    format->setMaximumFractionDigits(maxFraction);
    icu::UnicodeString out;
    format->format(value, out);
    if (out.isEmpty()) return std::nullopt;
    return icu_support::toUtf8(out);
}

}  // namespace lf::LocaleText
