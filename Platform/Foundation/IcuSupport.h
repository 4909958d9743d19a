#pragma once
// Conversions between the project's UTF-8 strings and ICU, for the Foundation implementation files only.
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>
#include <string>
#include <string_view>

#include "Platform/Foundation/TimeZone.h"

namespace lf::icu_support {

// Ill-formed UTF-8 becomes U+FFFD, never an error.
inline icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

inline std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};
using UTextPtr = std::unique_ptr<UText, UTextCloser>;

// A read-only UText over UTF-8 whose native indices are byte offsets into s; s must outlive it.
inline UTextPtr openUtf8(std::string_view s, UErrorCode& status) {
    return UTextPtr(utext_openUTF8(nullptr, s.empty() ? "" : s.data(), static_cast<int64_t>(s.size()), &status));
}

}  // namespace lf::icu_support

namespace lf {

struct TimeZone::Impl {
    std::unique_ptr<const icu::TimeZone> zone;
    std::string identifier;
};

}  // namespace lf
