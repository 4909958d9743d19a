/*
 * Formats and parses dates through an ICU format that is built lazily and cached. Setters record a
 * setting and drop the cached format; the next string(), date() or style-based dateFormat()
 * rebuilds it in Impl::get() from the settings then in force. The mutex in Impl covers both the
 * settings and the cached format, for reading as well as writing. A formatter that has been moved
 * from holds no Impl, so it may be destroyed or assigned to but not used.
 */
#include "Platform/Foundation/DateFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>

#include <mutex>

#include "Platform/Foundation/IcuSupport.h"

namespace lf {

struct DateFormatter::Impl {
    mutable std::mutex mutex;
    std::string pattern;
    // Selects what get() builds from: the two styles when true, the pattern when false.
    bool usesStyles = false;
    Style dateStyle = Style::none;
    Style timeStyle = Style::none;
    bool relative = false;
    Locale locale = Locale::current();
    TimeZone zone = TimeZone::current();
    // Built on first use after a change; ICU formats are not safe to share while parsing.
    mutable std::unique_ptr<icu::DateFormat> format;

    // The caller must hold the mutex. The pointer belongs to `format` and dies at the next reset,
    // so it must not outlive the lock.
    icu::DateFormat* get() const;
};

namespace {

icu::DateFormat::EStyle icuStyle(DateFormatter::Style s) {
    switch (s) {
        case DateFormatter::Style::none:
            return icu::DateFormat::kNone;
        case DateFormatter::Style::short_:
            return icu::DateFormat::kShort;
        case DateFormatter::Style::medium:
            return icu::DateFormat::kMedium;
        case DateFormatter::Style::long_:
            return icu::DateFormat::kLong;
        case DateFormatter::Style::full:
            return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

}  // namespace

icu::DateFormat* DateFormatter::Impl::get() const {
    if (format) return format.get();
    const icu::Locale loc(locale.identifier.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> made;
    if (usesStyles) {
        if (dateStyle == Style::none && timeStyle == Style::none) {
            made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(), loc, status);
        } else {
            // kRelative is a bit added to a date style, hence the int. Without a date style there
            // is no day to name.
            int ds = icuStyle(dateStyle);
            if (relative && dateStyle != Style::none) ds |= icu::DateFormat::kRelative;
            made.reset(icu::DateFormat::createDateTimeInstance(static_cast<icu::DateFormat::EStyle>(ds),
                                                               icuStyle(timeStyle), loc));
            if (made) made->setContext(UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
        }
    } else {
        made = std::make_unique<icu::SimpleDateFormat>(icu_support::toUnicode(pattern), loc, status);
    }
    // Failure shows in two ways: the factory returns null, the constructors set status. Status is
    // cleared before the retry because ICU calls do nothing when handed a failed one.
    if (!made || U_FAILURE(status)) {
        // A pattern ICU refuses formats to nothing and parses nothing, as an empty pattern would.
        status = U_ZERO_ERROR;
        made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(), loc, status);
    }
    made->setTimeZone(*zone.impl().zone);
    // Strict parsing refuses 2026-02-30 instead of rolling it over to 2 March.
    made->setLenient(false);
    format = std::move(made);
    return format.get();
}

DateFormatter::DateFormatter() : impl_(std::make_unique<Impl>()) {}

DateFormatter::DateFormatter(std::string dateFormat) : DateFormatter() {
    impl_->pattern = std::move(dateFormat);
}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

// The styles are ignored from here on but not cleared: long_ date style, then a pattern, then
// short_ time style gives a long date with a short time.
void DateFormatter::setDateFormat(std::string pattern) {
    std::lock_guard lock(impl_->mutex);
    impl_->pattern = std::move(pattern);
    impl_->usesStyles = false;
    impl_->format.reset();
}

// A pattern comes back as it was set, even one ICU refuses. For styles the built format is asked,
// and one that is not a SimpleDateFormat, such as a relative one, gives empty text.
std::string DateFormatter::dateFormat() const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->usesStyles) return impl_->pattern;
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(impl_->get());
    if (!simple) return {};
    icu::UnicodeString p;
    simple->toPattern(p);
    return icu_support::toUtf8(p);
}

void DateFormatter::setDateStyle(Style style) {
    std::lock_guard lock(impl_->mutex);
    impl_->dateStyle = style;
    impl_->usesStyles = true;
    impl_->format.reset();
}

void DateFormatter::setTimeStyle(Style style) {
    std::lock_guard lock(impl_->mutex);
    impl_->timeStyle = style;
    impl_->usesStyles = true;
    impl_->format.reset();
}

// Does not switch to styles: while a pattern is in force the flag is merely remembered.
void DateFormatter::setDoesRelativeDateFormatting(bool relative) {
    std::lock_guard lock(impl_->mutex);
    impl_->relative = relative;
    impl_->format.reset();
}

void DateFormatter::setLocale(Locale locale) {
    std::lock_guard lock(impl_->mutex);
    impl_->locale = std::move(locale);
    impl_->format.reset();
}

Locale DateFormatter::locale() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->locale;
}

void DateFormatter::setTimeZone(TimeZone zone) {
    std::lock_guard lock(impl_->mutex);
    impl_->zone = std::move(zone);
    impl_->format.reset();
}

TimeZone DateFormatter::timeZone() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->zone;
}

std::string DateFormatter::string(Date date) const {
    std::lock_guard lock(impl_->mutex);
    icu::UnicodeString out;
    // ICU counts milliseconds since 1970, so 1.5 seconds goes in as 1500.0.
    impl_->get()->format(date.secondsSince1970 * 1000.0, out);
    return icu_support::toUtf8(out);
}

std::optional<Date> DateFormatter::date(std::string_view text) const {
    const icu::UnicodeString input = icu_support::toUnicode(text);
    std::lock_guard lock(impl_->mutex);
    icu::ParsePosition pos(0);
    const UDate t = impl_->get()->parse(input, pos);
    // ICU stops where the pattern ends, so "2026-03-01x" under yyyy-MM-dd stops at index 10 of 11
    // and is refused. Empty input needs its own test, since an empty pattern would match it at
    // index 0.
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != input.length() || input.isEmpty()) return std::nullopt;
    return Date(t / 1000.0);
}

}  // namespace lf
