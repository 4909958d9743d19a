#pragma once
// Small word and character helpers shared by the voice readers.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lf::voicetext {

using Words = std::vector<std::string>;

// Split at the plain space only, empty parts dropped.
Words splitSpaces(std::string_view s);
// Split at blanks and tabs, empty parts dropped.
Words splitBlanks(std::string_view s);
std::string join(const Words& words, std::string_view separator = " ", std::size_t from = 0,
                 std::size_t to = std::string::npos);

bool contains(const Words& words, std::string_view word);
// Index of the first / last word equal to word, or npos.
std::size_t indexOf(const Words& words, std::string_view word, std::size_t from = 0);
std::size_t lastIndexOf(const Words& words, std::string_view word);
// Index of the first run of seq in words at or after from, or npos (also for an empty seq).
std::size_t indexOfSequence(const Words& seq, const Words& words, std::size_t from = 0);
bool startsWith(const Words& words, const Words& prefix);
bool endsWith(const Words& words, const Words& suffix);

// The code points of UTF-8 text (ill-formed bytes read as U+FFFD) and back.
std::u32string codePoints(std::string_view s);
std::string utf8(char32_t c);
std::string utf8(const std::u32string& s);
// Bytes that code point c (as codePoints() read it at byte offset `at` of s) takes in s: a U+FFFD that stands for
// one ill-formed byte takes one.
std::size_t encodedLength(char32_t c, std::string_view s, std::size_t at);

bool isLetter(char32_t c);
bool isDigitOrNumber(char32_t c);
bool isLetterOrDigit(char32_t c);
bool isPunctuation(char32_t c);
bool isUppercase(char32_t c);
bool hasLetterOrDigit(std::string_view s);

// Trim the characters of set (code points) from both ends.
std::string trimChars(std::string_view s, std::u32string_view set);
// Trim Unicode punctuation from both ends, plus the characters of extra.
std::string trimPunctuation(std::string_view s, std::u32string_view extra = U"");
// Blanks and tabs; blanks and line breaks (white space and newlines).
std::string trimBlanksTabs(std::string_view s);
std::string trimWhite(std::string_view s);

std::string lowercased(std::string_view s);
bool isBlankOrNewline(char32_t c);

}  // namespace lf::voicetext
