#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/TimeZone.h"

namespace lf {

// Formats and reads dates with ICU date patterns ("yyyy-MM-dd HH:mm:ss", "EEEE d MMMM") or the locale's date and
// time styles. A new formatter takes the current locale and the local time zone. All members may be called from
// any thread; a formatter is meant to be made once and kept.
class DateFormatter {
  public:
    enum class Style { none, short_, medium, long_, full };

    DateFormatter();
    explicit DateFormatter(std::string dateFormat);
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;
    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter& operator=(DateFormatter&&) noexcept;

    // Setting a pattern replaces the styles, and setting a style replaces the pattern.
    void setDateFormat(std::string pattern);
    std::string dateFormat() const;
    void setDateStyle(Style style);
    void setTimeStyle(Style style);
    // With a date style, names today, yesterday and tomorrow in words.
    void setDoesRelativeDateFormatting(bool relative);
    void setLocale(Locale locale);
    Locale locale() const;
    void setTimeZone(TimeZone zone);
    TimeZone timeZone() const;

    std::string string(Date date) const;
    // The whole text must match the pattern; none otherwise.
    std::optional<Date> date(std::string_view text) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lf
