/*
 * Splits, searches, trims and recodes text for code that handles spoken commands. The word helpers
 * work on lists of byte strings and compare them exactly, so callers that want case ignored must
 * lower both sides first. The character helpers go through codePoints, which decodes UTF-8
 * leniently, and utf8, which encodes it again. Classification answers ASCII mostly by direct range
 * checks and hands other characters to Text as UTF-8. No state is kept between calls.
 */
#include "App/Voice/VoiceText.h"

#include <algorithm>

#include "Platform/Foundation/Text.h"

namespace lf::voicetext {

// Each pass skips a run of spaces and then takes the run of other bytes. "a  b " gives "a" and
// "b". A tab is an ordinary byte here and stays inside its word.
Words splitSpaces(std::string_view s) {
    Words out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        // After trailing spaces i is already at the end and j equals i, so this test keeps an
        // empty last word out.
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

Words splitBlanks(std::string_view s) {
    Words out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string join(const Words& words, std::string_view separator, std::size_t from, std::size_t to) {
    std::string out;
    // Clamping lets the npos default mean "to the end". A from at or past the clamped end gives an
    // empty string.
    to = std::min(to, words.size());
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += separator;
        out += words[i];
    }
    return out;
}

bool contains(const Words& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::size_t indexOf(const Words& words, std::string_view word, std::size_t from) {
    for (std::size_t i = from; i < words.size(); ++i)
        if (words[i] == word) return i;
    return std::string::npos;
}

std::size_t lastIndexOf(const Words& words, std::string_view word) {
    // The test compares before it decrements, so the unsigned index visits 0 and then stops
    // without wrapping. An empty list never enters the body.
    for (std::size_t i = words.size(); i-- > 0;)
        if (words[i] == word) return i;
    return std::string::npos;
}

std::size_t indexOfSequence(const Words& seq, const Words& words, std::size_t from) {
    if (seq.empty() || seq.size() > words.size()) return std::string::npos;
    // Adding seq.size() on the left avoids an unsigned subtraction, and it keeps the
    // three-iterator std::equal from reading past the end of words.
    for (std::size_t i = from; i + seq.size() <= words.size(); ++i)
        if (std::equal(seq.begin(), seq.end(), words.begin() + static_cast<std::ptrdiff_t>(i))) return i;
    return std::string::npos;
}

bool startsWith(const Words& words, const Words& prefix) {
    // The size test has to come first, because std::equal reads as many elements of words as
    // prefix holds. An empty prefix matches every list.
    return prefix.size() <= words.size() && std::equal(prefix.begin(), prefix.end(), words.begin());
}

bool endsWith(const Words& words, const Words& suffix) {
    return suffix.size() <= words.size() &&
           std::equal(suffix.begin(), suffix.end(), words.end() - static_cast<std::ptrdiff_t>(suffix.size()));
}

std::u32string codePoints(std::string_view s) {
    std::u32string out;
    // Each code point uses at least one byte, so the byte count is an upper bound and the string
    // never has to grow.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char32_t>(b);
            ++i;
            continue;
        }
        int len = 0;
        char32_t c = 0;
        if ((b & 0xE0) == 0xC0) {
            len = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            c = b & 0x07;
        }
        // A stray continuation byte or an invalid lead byte leaves len at 0, and a sequence cut
        // off by the end of s fails the second test. Both are then treated as ill-formed.
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cb & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (cb & 0x3F);
        }
        // Rejects overlong forms, surrogates and values above U+10FFFF. C0 80 would decode to 0 in
        // two bytes, so it is refused and yields two U+FFFD, one for each byte.
        if (ok && ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                   (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out += U'\uFFFD';
            // Only one byte is skipped, so a valid character that starts right after a broken lead
            // byte is still read. encodedLength relies on this step being one.
            ++i;
        } else {
            out += c;
            i += static_cast<std::size_t>(len);
        }
    }
    return out;
}

// The range picks the length and nothing is validated, so c should be a real code point. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::size_t encodedLength(char32_t c, std::string_view s, std::size_t at) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    // A U+FFFD from codePoints is ambiguous: it was either written in the text as three bytes or
    // stands for one bad byte, so the bytes themselves decide. The offset at must not exceed
    // s.size(), or compare throws.
    if (c == U'\uFFFD') return s.compare(at, 3, "\xEF\xBF\xBD") == 0 ? 3 : 1;
    if (c < 0x10000) return 3;
    return 4;
}

std::string utf8(const std::u32string& s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) out += utf8(c);
    return out;
}

bool isLetter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return Text::isLetter(utf8(c));
}

bool isDigitOrNumber(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return Text::isNumber(utf8(c));
}

bool isLetterOrDigit(char32_t c) { return isLetter(c) || isDigitOrNumber(c); }

bool isPunctuation(char32_t c) {
    if (c < 0x80) return Text::isPunctuation(std::string(1, static_cast<char>(c)));
    return Text::isPunctuation(utf8(c));
}

bool isUppercase(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return Text::isUppercase(utf8(c));
}

bool hasLetterOrDigit(std::string_view s) {
    for (char32_t c : codePoints(s))
        if (isLetterOrDigit(c)) return true;
    return false;
}

// Works on code points so that a multi-byte character in set is matched whole. Since the rest is
// encoded again, an ill-formed byte inside it comes back as a three-byte U+FFFD.
std::string trimChars(std::string_view s, std::u32string_view set) {
    auto cps = codePoints(s);
    std::size_t b = 0, e = cps.size();
    while (b < e && set.find(cps[b]) != std::u32string_view::npos) ++b;
    while (e > b && set.find(cps[e - 1]) != std::u32string_view::npos) --e;
    return utf8(cps.substr(b, e - b));
}

std::string trimPunctuation(std::string_view s, std::u32string_view extra) {
    auto cps = codePoints(s);
    auto drop = [&](char32_t c) { return isPunctuation(c) || extra.find(c) != std::u32string_view::npos; };
    std::size_t b = 0, e = cps.size();
    while (b < e && drop(cps[b])) ++b;
    while (e > b && drop(cps[e - 1])) --e;
    return utf8(cps.substr(b, e - b));
}

// Comparing bytes is enough here, because space and tab cannot occur inside a multi-byte UTF-8
// sequence. Ill-formed bytes pass through unchanged, unlike in trimChars.
std::string trimBlanksTabs(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

std::string trimWhite(std::string_view s) { return Text::trimmed(s); }

bool isBlankOrNewline(char32_t c) { return Text::isWhitespaceOrNewline(c); }

std::string lowercased(std::string_view s) {
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // One non-ASCII byte sends the whole string to Text. The loop below handles pure ASCII only.
    if (!ascii) return Text::lowercased(s);
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace lf::voicetext
