/*
 * Handles UTF-8 text by user-perceived characters, leaving the Unicode rules to ICU. Counting,
 * slicing and split() work from the table of byte offsets that characterBoundaries() builds, so
 * they cut between characters, while components() searches raw bytes. Comparison and search first
 * bring both sides to a normalized UTF-16 form through comparable(). ASCII text takes a shortcut
 * past ICU for boundaries and for casing without a locale. The break iterator and the
 * transliterator are costly to make and hold state, so each thread has its own.
 */
#include "Platform/Foundation/Text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "Platform/Foundation/IcuSupport.h"

namespace lf::Text {

namespace {

using icu_support::toUnicode;
using icu_support::toUtf8;

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Making a break iterator loads rules; each thread keeps one. Null without ICU data.
icu::BreakIterator* characterIterator() {
    // The initializer runs once per thread, so a failed creation stays null and is not tried
    // again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    return iterator.get();
}

// Byte offsets of the character boundaries of s, from 0 to s.size().
std::vector<std::size_t> characterBoundaries(std::string_view s) {
    icu::BreakIterator* iterator = characterIterator();
    // The leading 0 is there even for empty text, so the table has one entry more than there are
    // characters and callers can subtract 1 without underflow.
    std::vector<std::size_t> out{0};
    if (s.empty()) return out;
    if (isAscii(s)) {
        // In ASCII every byte is a character of its own but CR LF, which is one (the grapheme rules' only join
        // there); no need to hand the text to ICU.
        out.reserve(s.size() + 1);
        // For "a\r\nb" this gives 0, 1, 3, 4: offset 2 lies between CR and LF and is skipped.
        // Testing i == s.size() first keeps s[i] in range.
        for (std::size_t i = 1; i <= s.size(); ++i)
            if (i == s.size() || s[i - 1] != '\r' || s[i] != '\n') out.push_back(i);
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    auto text = icu_support::openUtf8(s, status);
    if (!iterator || U_FAILURE(status)) {
        // Without ICU data, code points are the best available units.
        for (std::size_t i = 0; i < s.size();) {
            UChar32 c;
            auto len = static_cast<int32_t>(s.size());
            auto pos = static_cast<int32_t>(i);
            // Moves pos on even over malformed bytes, so the loop ends.
            U8_NEXT(s.data(), pos, len, c);
            i = static_cast<std::size_t>(pos);
            out.push_back(i);
        }
        return out;
    }
    iterator->setText(text.get(), status);
    iterator->first();
    for (int32_t b = iterator->next(); b != icu::BreakIterator::DONE; b = iterator->next())
        out.push_back(static_cast<std::size_t>(b));
    // Leave no pointer to this text behind.
    iterator->setText(icu::UnicodeString());
    // Slicing relies on the last entry being the end of the text.
    if (out.back() != s.size()) out.push_back(s.size());
    return out;
}

// Negative both for empty text and for a malformed start, so the one test c >= 0 in the callers
// covers both.
UChar32 firstCodePoint(std::string_view s) {
    if (s.empty()) return -1;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
    return c;
}

// The form compared: canonical decomposition, case folded and without marks as asked.
icu::UnicodeString comparable(std::string_view s, unsigned options) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString u = toUnicode(s);
    if (U_FAILURE(status)) return u;
    u = nfd->normalize(u, status);
    if (options & caseInsensitive) {
        u.foldCase(U_FOLD_CASE_DEFAULT);
        // Case folding does not preserve the decomposed form, so the result is normalized again;
        // otherwise equal texts could differ in their code units.
        u = nfd->normalize(u, status);
    }
    if (options & diacriticInsensitive) {
        icu::UnicodeString stripped;
        // This needs the decomposition above: "é" is by now "e" followed by U+0301, a non-spacing
        // mark, and only the "e" is kept. The step is two units for a code point beyond U+FFFF.
        for (int32_t i = 0; i < u.length();) {
            const UChar32 c = u.char32At(i);
            if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
            i += U16_LENGTH(c);
        }
        u = stripped;
    }
    return u;
}

}  // namespace

bool isValidUtf8(std::string_view s) {
    const auto len = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(s.data(), i, len, c);
        if (c < 0) return false;
    }
    return true;
}

std::string sanitized(std::string_view s) {
    // Valid text comes back byte for byte; only malformed text goes through UTF-16.
    if (isValidUtf8(s)) return std::string(s);
    return toUtf8(toUnicode(s));
}

std::size_t characterCount(std::string_view s) {
    return characterBoundaries(s).size() - 1;
}

std::vector<std::string> characters(std::string_view s) {
    const auto b = characterBoundaries(s);
    std::vector<std::string> out;
    out.reserve(b.size() - 1);
    for (std::size_t i = 0; i + 1 < b.size(); ++i) out.emplace_back(s.substr(b[i], b[i + 1] - b[i]));
    return out;
}

std::string prefix(std::string_view s, std::size_t n) {
    return substring(s, 0, n);
}

std::string suffix(std::string_view s, std::size_t n) {
    const auto b = characterBoundaries(s);
    const std::size_t count = b.size() - 1;
    // Asking for more characters than there are gives the whole text, and count - n cannot wrap
    // below zero. For "abc" and n = 2 the slice starts at b[1], giving "bc".
    return std::string(s.substr(b[n >= count ? 0 : count - n]));
}

std::string substring(std::string_view s, std::size_t start, std::size_t length) {
    const auto b = characterBoundaries(s);
    const std::size_t count = b.size() - 1;
    if (start >= count) return {};
    // Compares length with what remains instead of adding first, as start + length could overflow
    // for a huge length. With 5 characters, start 2 and length 10, 10 >= 3 and the end is 5.
    const std::size_t end = length >= count - start ? count : start + length;
    return std::string(s.substr(b[start], b[end] - b[start]));
}

bool isWhitespaceOrNewline(char32_t c) {
    // Tab to carriage return and U+0085 are control characters by category, so the separator test
    // below would miss them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string trimmed(std::string_view s) {
    const auto len = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    while (begin < len) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s.data(), next, len, c);
        // A malformed sequence counts as content: it stops the trimming and is kept.
        if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
        begin = next;
    }
    int32_t end = len;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        // Bounded by begin, so the backward scan never reads into what was trimmed at the front.
        U8_PREV(s.data(), begin, prev, c);
        if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
        end = prev;
    }
    return std::string(s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

namespace {

// Plain ASCII maps letter by letter in the root locale; most text the app cases (names, keys, paths) is, and ICU's
// round trip through UTF-16 costs a microsecond or more each time.
std::string asciiCased(std::string_view s, char from, char to) {
    std::string out(s);
    // The two cases of an ASCII letter differ only in bit 0x20: 'A' is 0x41 and 'a' is 0x61.
    for (char& c : out)
        if (c >= from && c <= to) c = static_cast<char>(c ^ 0x20);
    return out;
}

}  // namespace

std::string lowercased(std::string_view s) {
    if (isAscii(s)) return asciiCased(s, 'A', 'Z');
    return toUtf8(toUnicode(s).toLower(icu::Locale::getRoot()));
}
std::string uppercased(std::string_view s) {
    if (isAscii(s)) return asciiCased(s, 'a', 'z');
    return toUtf8(toUnicode(s).toUpper(icu::Locale::getRoot()));
}

std::string lowercased(std::string_view s, const Locale& locale) {
    // No ASCII shortcut here, since a locale can change even ASCII letters: in Turkish "I" becomes
    // "ı".
    return toUtf8(toUnicode(s).toLower(icu::Locale(locale.identifier.c_str())));
}

std::string uppercased(std::string_view s, const Locale& locale) {
    return toUtf8(toUnicode(s).toUpper(icu::Locale(locale.identifier.c_str())));
}

// This test and the ones below look at the first code point only, so a base letter decides for the
// marks that follow it.
bool isLetter(std::string_view character) {
    const UChar32 c = firstCodePoint(character);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool isNumber(std::string_view character) {
    const UChar32 c = firstCodePoint(character);
    // Wider than the decimal digits: "½" has a numeric type too.
    return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isPunctuation(std::string_view character) {
    const UChar32 c = firstCodePoint(character);
    // Covers the punctuation categories but not symbols, so "+" and "$" give false.
    return c >= 0 && u_ispunct(c);
}

bool isUppercase(std::string_view character) {
    const UChar32 c = firstCodePoint(character);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_UPPERCASE);
}

std::vector<std::string> split(std::string_view s, std::string_view separator, bool omittingEmpty) {
    const auto b = characterBoundaries(s);
    std::vector<std::string> out;
    std::size_t partStart = 0;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        // The separator must equal one whole character byte for byte. "\n" therefore does not
        // split at a CR LF, and an empty or longer separator matches nothing.
        if (s.substr(b[i], b[i + 1] - b[i]) != separator) continue;
        // "a,,b" gives "a", "", "b", or just "a", "b" when omittingEmpty is set.
        if (!omittingEmpty || b[i] > partStart) out.emplace_back(s.substr(partStart, b[i] - partStart));
        partStart = b[i + 1];
    }
    if (!omittingEmpty || s.size() > partStart) out.emplace_back(s.substr(partStart));
    return out;
}

std::vector<std::string> components(std::string_view s, std::string_view separator) {
    std::vector<std::string> out;
    // An empty separator would be found at start again and again without moving on, so the loop
    // below would not end.
    if (separator.empty()) {
        out.emplace_back(s);
        return out;
    }
    std::size_t start = 0;
    for (std::size_t at = s.find(separator); at != std::string_view::npos; at = s.find(separator, start)) {
        out.emplace_back(s.substr(start, at - start));
        start = at + separator.size();
    }
    // The rest is added even when empty, so n separators give n + 1 parts: "a--b--" split at "--"
    // gives "a", "b", "".
    out.emplace_back(s.substr(start));
    return out;
}

int compare(std::string_view a, std::string_view b, unsigned options) {
    // Code point order differs from plain UTF-16 order: U+1F600 sorts after U+FF5E, although its
    // first surrogate is the smaller unit.
    const int r = comparable(a, options).compareCodePointOrder(comparable(b, options));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool equals(std::string_view a, std::string_view b, unsigned options) {
    return compare(a, b, options) == 0;
}

bool contains(std::string_view s, std::string_view needle, unsigned options) {
    if (needle.empty()) return false;
    const icu::UnicodeString hay = comparable(s, options);
    const icu::UnicodeString pin = comparable(needle, options);
    // The needle can become empty here, as a lone combining mark does under diacriticInsensitive.
    if (pin.isEmpty()) return false;
    icu::BreakIterator* it = characterIterator();
    if (!it) return hay.indexOf(pin) >= 0;
    it->setText(hay);
    bool found = false;
    // A hit counts only if it begins and ends on character boundaries: "e" is not found in a
    // decomposed "é" unless marks are ignored. After a rejected hit the search resumes one unit
    // further, so overlapping candidates are tried.
    for (int32_t at = hay.indexOf(pin); at >= 0 && !found; at = hay.indexOf(pin, at + 1))
        found = it->isBoundary(at) && it->isBoundary(at + pin.length());
    it->setText(icu::UnicodeString());
    return found;
}

std::string foldingDiacritics(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::UnicodeString folded = comparable(s, diacriticInsensitive);
    if (U_FAILURE(status)) return toUtf8(folded);
    // Recomposes what comparable() took apart and did not strip, such as Hangul syllables split
    // into jamo.
    return toUtf8(nfc->normalize(folded, status));
}

std::string latinAscii(std::string_view s) {
    // Building the transliterator compiles its rules (milliseconds); each thread keeps one.
    thread_local std::unique_ptr<icu::Transliterator> translit = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(t) : nullptr;
    }();
    icu::UnicodeString u = toUnicode(s);
    // Other scripts are first romanized, then reduced to ASCII where a rule exists, as in "ß" to
    // "ss". Without a transliterator the text is not transliterated.
    if (translit) translit->transliterate(u);
    return toUtf8(u);
}

}  // namespace lf::Text
