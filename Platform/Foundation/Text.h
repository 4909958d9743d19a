#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Locale.h"

namespace lf {

// Unicode helpers on UTF-8 strings. A "character" is a user-perceived character (an extended grapheme cluster):
// "é" written with a combining accent, a flag or a family emoji each count as one. Ill-formed UTF-8 never fails:
// each bad sequence reads as U+FFFD. All functions may be called from any thread.
namespace Text {

bool isValidUtf8(std::string_view s);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string sanitized(std::string_view s);

std::size_t characterCount(std::string_view s);
std::vector<std::string> characters(std::string_view s);
// The first / last n characters (all of them when there are fewer).
std::string prefix(std::string_view s, std::size_t n);
std::string suffix(std::string_view s, std::size_t n);
// length characters from the character at start, clipped to the text.
std::string substring(std::string_view s, std::size_t start, std::size_t length = std::string_view::npos);

// Without white space and newlines at both ends: the Unicode space separators (Zs, Zl, Zp), tab, line feed,
// vertical tab, form feed, carriage return and next line (U+0085).
std::string trimmed(std::string_view s);
bool isWhitespaceOrNewline(char32_t c);

// Full Unicode case mapping ("ß" upper-cases to "SS"), the same in every locale.
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);
// With the locale's rules (Turkish "I" lower-cases to dotless "ı").
std::string lowercased(std::string_view s, const Locale& locale);
std::string uppercased(std::string_view s, const Locale& locale);

// Properties of one character, decided by its first code point as Swift's Character properties are: a letter has
// the Alphabetic property (letters, letter numbers such as "Ⅻ", and vowel signs); a number has a numeric type
// (digits, "½", "²", and ideographs with a numeric value such as "三").
bool isLetter(std::string_view character);
bool isNumber(std::string_view character);
// Unicode punctuation (the general categories P*), and an upper-case letter (the Uppercase property).
bool isPunctuation(std::string_view character);
bool isUppercase(std::string_view character);

// Split at every character equal to separator (one character); runs of separators give no empty parts unless
// omittingEmpty is false.
std::vector<std::string> split(std::string_view s, std::string_view separator, bool omittingEmpty = true);
// Split at every occurrence of a separator text, keeping empty parts ("a,,b" gives "a", "", "b").
std::vector<std::string> components(std::string_view s, std::string_view separator);

enum CompareOptions : unsigned {
    caseInsensitive = 1,
    diacriticInsensitive = 2,  // "é" equals "e"; letters without a decomposition ("ø", "ß") stay themselves
};
// Canonically equivalent texts compare equal (precomposed and decomposed "é"). Returns -1, 0 or 1 by code point
// order of the compared forms.
int compare(std::string_view a, std::string_view b, unsigned options = 0);
bool equals(std::string_view a, std::string_view b, unsigned options = 0);
// Whether needle occurs in s as whole characters: "café" does not contain "cafe" unless diacritics are ignored.
// An empty needle is never found.
bool contains(std::string_view s, std::string_view needle, unsigned options = 0);

// Accents and other combining marks removed ("Crème brûlée" gives "Creme brulee"); other scripts stay.
std::string foldingDiacritics(std::string_view s);
// Transliterated to plain ASCII Latin ("Дмитрий" gives "Dmitrij", "Ærø" gives "AEro").
std::string latinAscii(std::string_view s);

}  // namespace Text

}  // namespace lf
