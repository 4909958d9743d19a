/*
 * Compiles a pattern once with ICU and then searches, counts and replaces in UTF-8 text.
 * Compilation stores the pattern, its group count and its group names in one shared block that
 * later calls only read, and each search makes its own matcher, which keeps the match position out
 * of the shared state. Most searches go through one loop that hands every find to a callback,
 * which decides whether to go on. Replacement collects the matches first, then splices expanded
 * templates between the untouched stretches of text.
 */
#include "Platform/Foundation/Regex.h"

#include <unicode/regex.h>

#include "Platform/Foundation/IcuSupport.h"

namespace lf {

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
    // Leaves out group 0, the whole match, so tables indexed by group number need groupCount + 1
    // entries.
    std::size_t groupCount = 0;
    std::vector<std::string> groupNames;  // by group number
};

namespace {

// The Options bits have their own numbering, so each is translated by hand; a new option has no
// effect until it gets a line here.
uint32_t icuFlags(unsigned options) {
    uint32_t f = 0;
    if (options & Regex::caseInsensitive) f |= UREGEX_CASE_INSENSITIVE;
    if (options & Regex::allowCommentsAndWhitespace) f |= UREGEX_COMMENTS;
    if (options & Regex::ignoreMetacharacters) f |= UREGEX_LITERAL;
    if (options & Regex::dotMatchesLineSeparators) f |= UREGEX_DOTALL;
    if (options & Regex::anchorsMatchLines) f |= UREGEX_MULTILINE;
    if (options & Regex::useUnixLineSeparators) f |= UREGEX_UNIX_LINES;
    if (options & Regex::useUnicodeWordBoundaries) f |= UREGEX_UWORD;
    return f;
}

// Group names from "(?<name>" in the pattern; ICU confirms each, so a look-alike inside a class or after an
// escape cannot give a wrong number.
std::vector<std::string> findGroupNames(std::string_view pattern, const icu::RegexPattern& compiled,
                                        std::size_t groupCount) {
    std::vector<std::string> names(groupCount + 1);
    // Lookbehinds such as "(?<=" start the same way; ICU knows no group by the text after them, so
    // they leave no entry.
    for (std::size_t at = pattern.find("(?<"); at != std::string_view::npos; at = pattern.find("(?<", at + 1)) {
        const std::size_t start = at + 3;
        const std::size_t end = pattern.find('>', start);
        if (end == std::string_view::npos || end == start) continue;
        const std::string_view name = pattern.substr(start, end - start);
        // A fresh status for each candidate, since ICU calls do nothing when handed one that
        // already holds a failure.
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = compiled.groupNumberFromName(icu_support::toUnicode(name), status);
        if (U_SUCCESS(status) && n > 0 && static_cast<std::size_t>(n) <= groupCount) names[n] = std::string(name);
    }
    return names;
}

RegexMatch readMatch(icu::RegexMatcher& m, std::string_view text, const Regex::Impl& impl) {
    RegexMatch match;
    match.groups.resize(impl.groupCount + 1);
    match.groupNames = impl.groupNames;
    for (std::size_t i = 0; i <= impl.groupCount; ++i) {
        UErrorCode status = U_ZERO_ERROR;
        // The 64-bit calls give indexes native to the text, here UTF-8 bytes, so they fit substr
        // without conversion. A group that took no part reports -1 and its entry stays empty.
        const int64_t start = m.start64(static_cast<int32_t>(i), status);
        const int64_t end = m.end64(static_cast<int32_t>(i), status);
        if (U_FAILURE(status) || start < 0 || end < start || static_cast<std::size_t>(end) > text.size()) continue;
        const auto offset = static_cast<std::size_t>(start);
        const auto length = static_cast<std::size_t>(end - start);
        match.groups[i] = RegexMatch::Group{offset, length, std::string(text.substr(offset, length))};
    }
    return match;
}

}  // namespace

std::optional<std::string> RegexMatch::group(std::size_t i) const {
    if (i >= groups.size() || !groups[i]) return std::nullopt;
    return groups[i]->text;
}

std::optional<std::string> RegexMatch::group(std::string_view name) const {
    for (std::size_t i = 1; i < groupNames.size(); ++i)
        if (!name.empty() && groupNames[i] == name) return group(i);
    return std::nullopt;
}

std::optional<Regex> Regex::make(std::string_view pattern, unsigned options, std::string* error) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    auto utext = icu_support::openUtf8(pattern, status);
    auto impl = std::make_shared<Impl>();
    if (U_SUCCESS(status))
        impl->pattern.reset(icu::RegexPattern::compile(utext.get(), icuFlags(options), parseError, status));
    // A failure to open the pattern text skips compilation and is reported here too. `error` is
    // left untouched on success.
    if (U_FAILURE(status) || !impl->pattern) {
        if (error) *error = u_errorName(status);
        return std::nullopt;
    }
    // The group count is read from a matcher, so one is made just for that. It has to be known
    // before the names are collected, because it sizes their table.
    std::unique_ptr<icu::RegexMatcher> m(impl->pattern->matcher(status));
    impl->groupCount = U_SUCCESS(status) ? static_cast<std::size_t>(m->groupCount()) : 0;
    impl->groupNames = findGroupNames(pattern, *impl->pattern, impl->groupCount);
    return Regex(std::move(impl));
}

std::size_t Regex::numberOfCaptureGroups() const {
    return impl_->groupCount;
}

namespace {

// Runs fn(matcher) over text; fn returns false to stop.
template <typename Fn>
void eachMatch(const Regex::Impl& impl, std::string_view text, Fn&& fn) {
    // An ICU error, before or during the search, ends the loop without a report: callers keep what
    // they gathered until then, and a failed start looks like no match.
    UErrorCode status = U_ZERO_ERROR;
    // Declared before the matcher so that it is destroyed after it; the matcher reads from it
    // during the whole loop.
    auto utext = icu_support::openUtf8(text, status);
    if (U_FAILURE(status)) return;
    std::unique_ptr<icu::RegexMatcher> m(impl.pattern->matcher(status));
    if (U_FAILURE(status)) return;
    m->reset(utext.get());
    while (m->find(status) && U_SUCCESS(status)) {
        if (!fn(*m)) break;
    }
}

}  // namespace

bool Regex::hasMatch(std::string_view text) const {
    bool found = false;
    // The assignment yields true and its negation stops the loop at the first match.
    eachMatch(*impl_, text, [&](icu::RegexMatcher&) { return !(found = true); });
    return found;
}

bool Regex::matchesEntirely(std::string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    auto utext = icu_support::openUtf8(text, status);
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(status));
    if (U_FAILURE(status)) return false;
    m->reset(utext.get());
    // Not the same as testing whether the first find spans the text: "a|ab" on "ab" finds "a",
    // while matches() goes on to the second alternative and succeeds.
    const bool ok = m->matches(status);
    return U_SUCCESS(status) && ok;
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    std::optional<RegexMatch> out;
    eachMatch(*impl_, text, [&](icu::RegexMatcher& m) {
        out = readMatch(m, text, *impl_);
        return false;
    });
    return out;
}

std::vector<RegexMatch> Regex::matches(std::string_view text) const {
    std::vector<RegexMatch> out;
    eachMatch(*impl_, text, [&](icu::RegexMatcher& m) {
        out.push_back(readMatch(m, text, *impl_));
        return true;
    });
    return out;
}

std::size_t Regex::numberOfMatches(std::string_view text) const {
    std::size_t n = 0;
    eachMatch(*impl_, text, [&](icu::RegexMatcher&) { return ++n, true; });
    return n;
}

std::string Regex::expandTemplate(const RegexMatch& match, std::string_view templ) {
    // Read as many digits after "$" as the largest group number has.
    std::size_t maxDigits = 1;
    // The limit lets digits follow a group reference. With 3 groups the size is 4 and one digit is
    // read, so "$12" is group 1 followed by "2"; with 12 groups the size is 13, two digits are
    // read and "$12" is group 12.
    for (std::size_t n = match.groups.size(); n >= 10; n /= 10) ++maxDigits;
    std::string out;
    for (std::size_t i = 0; i < templ.size();) {
        const char c = templ[i];
        if (c == '\\' && i + 1 < templ.size()) {
            out += templ[i + 1];
            i += 2;
            continue;
        }
        if (c == '$') {
            std::size_t j = i + 1;
            std::size_t number = 0;
            while (j < templ.size() && j - (i + 1) < maxDigits && templ[j] >= '0' && templ[j] <= '9')
                number = number * 10 + static_cast<std::size_t>(templ[j++] - '0');
            // With no digit after it, the "$" falls through and is copied as an ordinary
            // character.
            if (j > i + 1) {
                if (auto text = match.group(number)) out += *text;
                i = j;
                continue;
            }
        }
        // A backslash gets here only as the last character of the template, with nothing to
        // escape, and is dropped.
        if (c != '\\') out += c;
        ++i;
    }
    return out;
}

std::string Regex::replacingMatches(std::string_view text, std::string_view templ) const {
    std::string out;
    // End of the last match in `text`; everything before it is already in `out`. For "b" in "abcb"
    // with "[$0]", it goes 0, 2, 4 and the result is "a[b]c[b]".
    std::size_t copied = 0;
    for (const RegexMatch& m : matches(text)) {
        const auto& whole = m.whole();
        out.append(text.substr(copied, whole.offset - copied));
        out += expandTemplate(m, templ);
        copied = whole.offset + whole.length;
    }
    out.append(text.substr(copied));
    return out;
}

std::string Regex::escapedPattern(std::string_view text) {
    // Space and "#" are listed so that the result stays literal under allowCommentsAndWhitespace.
    // All entries are ASCII, so the bytes of multi-byte UTF-8 characters pass through unchanged.
    static constexpr std::string_view special = "\\^$.|?*+()[]{}-/#&~ \t\n\r";
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string_view::npos) {
            // Tab, newline and carriage return become a backslash and a letter, instead of a
            // backslash before the raw character.
            if (c == '\t') {
                out += "\\t";
                continue;
            }
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            if (c == '\r') {
                out += "\\r";
                continue;
            }
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string Regex::escapedTemplate(std::string_view text) {
    std::string out;
    for (char c : text) {
        // These are the two characters expandTemplate treats specially: "$5" becomes "\$5", which
        // expands back to "$5" instead of inserting group 5.
        if (c == '\\' || c == '$') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace lf
