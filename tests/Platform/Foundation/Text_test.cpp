/*
 * Checks the `Text` functions on UTF-8 strings, where counting, cutting, splitting and searching
 * go by whole user-perceived characters and not by bytes or scalars. The constants in the
 * anonymous namespace are strings whose bytes, scalars and characters differ in number; tests join
 * them to ASCII neighbours so that a cut in the wrong place changes the result. The tests share
 * only these constants and do not depend on one another's order. Some expectations compare two
 * `Text` results with each other, which ties plain ASCII handling to the handling of mixed text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Foundation/Text.h"

using namespace lf;

namespace {
// Four emoji of 4 bytes and three zero width joiners of 3 bytes, so 25 bytes must count as one
// character.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // one emoji, 7 scalars
// Regional indicators pair up from the left, so these four scalars are two characters and a cut is
// allowed only after the second.
const std::string flags = "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA";                     // FR DE
const std::string thumbTone = "\U0001F44D\U0001F3FD";
// Canonically equivalent to `eAcute` but with other bytes (3 against 2), so a comparison that
// treats the two as equal cannot work on raw bytes.
const std::string eAcuteDecomposed = "e\u0301";
const std::string eAcute = "\u00E9";
}  // namespace

TEST(Text, CountsUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {eAcuteDecomposed, 1},
        {"caf" + eAcute, 4},
        {"caf" + eAcuteDecomposed, 4},
        {"a\u0301\u0302\u0323b", 2},  // several marks on one base
        {family, 1},
        {flags, 2},
        {thumbTone, 1},
        {"\r\n", 1},
        {"\u1112\u1161\u11AB", 1},                    // one Hangul syllable from jamo
        {"\u0928\u092E\u0938\u094D\u0924\u0947", 3},  // Devanagari "namaste"
        {"\xff\xfe", 2},                              // each ill-formed byte stands alone
        {"a\xC3", 2},                                 // truncated sequence at the end
    };
    for (const Case& c : cases) EXPECT_EQ(Text::characterCount(c.text), c.count) << c.text;
    EXPECT_EQ(Text::characters("a" + family + eAcuteDecomposed),
              (std::vector<std::string>{"a", family, eAcuteDecomposed}));
}

TEST(Text, PrefixSuffixAndSubstringNeverCutACharacter) {
    // By index: 0 family, 1 "a", 2 "b", 3 decomposed é, 4 the FR flag, 5 the DE flag. The
    // expectations below follow from this table; for instance, prefix 4 ends after index 3 and
    // suffix 3 starts there.
    const std::string s = family + "ab" + eAcuteDecomposed + flags;  // 6 characters
    EXPECT_EQ(Text::prefix(s, 0), "");
    EXPECT_EQ(Text::prefix(s, 1), family);
    EXPECT_EQ(Text::prefix(s, 4), family + "ab" + eAcuteDecomposed);
    // A count beyond the end is clamped and returns the whole text; it is not an error.
    EXPECT_EQ(Text::prefix(s, 99), s);
    EXPECT_EQ(Text::suffix(s, 2), flags);
    EXPECT_EQ(Text::suffix(s, 3), eAcuteDecomposed + flags);
    EXPECT_EQ(Text::suffix(s, 99), s);
    EXPECT_EQ(Text::substring(s, 2, 2), "b" + eAcuteDecomposed);
    // Without a length the substring runs to the end. Starting at 5 gives the DE flag whole, and
    // starting at 6, just past the last character, gives an empty string.
    EXPECT_EQ(Text::substring(s, 5), "\U0001F1E9\U0001F1EA");
    EXPECT_EQ(Text::substring(s, 6), "");
    EXPECT_EQ(Text::substring(s, 3, 100), eAcuteDecomposed + flags);
}

TEST(Text, TrimsUnicodeWhitespaceAndNewlinesOnly) {
    // No-break space, line and paragraph separators, ideographic space and U+0085 go as well as
    // the ASCII ones, while the space between the words stays.
    EXPECT_EQ(Text::trimmed(" \t\n\r\v\f hello world \u00A0\u2028\u2029\u3000\u0085"), "hello world");
    EXPECT_EQ(Text::trimmed("\u200Bx\u200B"), "\u200Bx\u200B");  // zero width space is no white space
    EXPECT_EQ(Text::trimmed("   "), "");
    EXPECT_EQ(Text::trimmed(""), "");
    // An ill-formed byte is not white space and is kept as it is; trimming does not replace it,
    // unlike the case mapping below.
    EXPECT_EQ(Text::trimmed(" a\xff "), "a\xff");
    EXPECT_EQ(Text::trimmed(" \xC3"), "\xC3");
}

// Plain ASCII is split into characters exactly as the grapheme rules split it when the text also holds other
// characters: every pair of ASCII characters, with and without a character that is not ASCII after it.
TEST(Text, AsciiCharactersSplitAsTheGraphemeRulesSplitThem) {
    // Only "\r\n" in this order forms one character; "\n\r" stays two.
    EXPECT_EQ(Text::characters("a\r\nb\n\rc"), (std::vector<std::string>{"a", "\r\n", "b", "\n", "\r", "c"}));
    EXPECT_EQ(Text::characterCount("\r\n\r\n"), 2u);
    EXPECT_EQ(Text::prefix("ab\r\ncd", 3), "ab\r\n");
    for (int first = 0; first < 0x80; ++first)
        for (int second = 0; second < 0x80; ++second) {
            // The braces choose the initializer-list constructor, so the string holds exactly two
            // bytes even when one of them is zero.
            const std::string pair{static_cast<char>(first), static_cast<char>(second)};
            std::vector<std::string> expected = Text::characters(pair);
            expected.push_back("\u00E9");
            // "é" is a base letter that never joins the ASCII character before it, so the longer
            // text must give the same pieces plus one. ASSERT stops at the first of the 16384
            // pairs that differs.
            ASSERT_EQ(Text::characters(pair + "\u00E9"), expected) << first << " " << second;
        }
}

TEST(Text, CaseMappingWithAndWithoutLocale) {
    EXPECT_EQ(Text::lowercased("\u00C9COLE Ma\u00CEtre"), "\u00E9cole ma\u00EEtre");
    // The result can have more letters than the input: one ß becomes "SS".
    EXPECT_EQ(Text::uppercased("stra\u00DFe"), "STRASSE");
    EXPECT_EQ(Text::lowercased("I"), "i");
    // Turkish pairs "I" with dotless "ı" and "i" with dotted "İ", so the same input maps
    // differently once this locale is given.
    EXPECT_EQ(Text::lowercased("I", Locale{"tr_TR"}), "\u0131");
    EXPECT_EQ(Text::uppercased("i", Locale{"tr_TR"}), "\u0130");
    EXPECT_EQ(Text::uppercased("i", Locale{"en_US"}), "I");
    EXPECT_EQ(Text::lowercased("\u0391\u0392\u0393"), "\u03B1\u03B2\u03B3");
    // Case mapping puts U+FFFD in place of an ill-formed byte, so its output is valid UTF-8 even
    // when its input is not.
    EXPECT_EQ(Text::lowercased("A\xffZ"), "a\uFFFDz");
    EXPECT_EQ(Text::lowercased("Ledge-Finch_2 \tX"), "ledge-finch_2 \tx");
    // The signs @ [ ` { sit directly beside the ASCII letter ranges, so a range check that is off
    // by one would alter them.
    EXPECT_EQ(Text::uppercased("ledge-finch_2 @[`{x"), "LEDGE-FINCH_2 @[`{X");
    // Plain ASCII cases exactly as the full mapping does: each character, alone and beside one that is not ASCII.
    for (int c = 0; c < 0x80; ++c) {
        const std::string one(1, static_cast<char>(c));
        EXPECT_EQ(Text::lowercased(one) + "\u00E9", Text::lowercased(one + "\u00C9")) << c;
        EXPECT_EQ(Text::uppercased(one) + "\u00C9", Text::uppercased(one + "\u00E9")) << c;
    }
}

TEST(Text, LetterAndNumberLikeCharacterProperties) {
    struct Case {
        std::string c;
        // The two properties are independent: a character can have both, as Roman numeral twelve
        // does, or neither.
        bool letter, number;
    };
    const Case cases[] = {
        {"A", true, false},       {eAcuteDecomposed, true, false},
        {"\u00DF", true, false},  {"\u65E5", true, false},  // 日
        {"\u0416", true, false},                            // Ж
        {"\u02BC", true, false},                            // modifier letter apostrophe (Lm)
        {"\u216B", true, true},                             // Roman numeral twelve: alphabetic and numeric
        {"\u4E09", true, true},                             // 三 has a numeric value
        {"7", false, true},       {"\u00BD", false, true},  // ½
        {"\u00B2", false, true},                            // ²
        {"\u0663", false, true},                            // Arabic-Indic three
        {"'", false, false},      {"\u2019", false, false},
        {"-", false, false},      {" ", false, false},
        {"_", false, false},      {thumbTone, false, false},
        {"\u0301", false, false}, {"", false, false},
        {"\xff", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text::isLetter(c.c), c.letter) << c.c;
        EXPECT_EQ(Text::isNumber(c.c), c.number) << c.c;
    }
}

TEST(Text, SplitsAtWholeCharacters) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Text::split("  Jean   Dupont ", " "), (V{"Jean", "Dupont"}));
    // The third argument set to false keeps empty pieces; by default, runs of separators and
    // separators at the edges yield none.
    EXPECT_EQ(Text::split("a  b", " ", false), (V{"a", "", "b"}));
    EXPECT_EQ(Text::split("", " "), V{});
    // When empty pieces are kept, empty text gives one empty piece, not an empty list as above.
    EXPECT_EQ(Text::split("", " ", false), V{""});
    // A combining mark after the space makes one character that is not a space.
    EXPECT_EQ(Text::split("a \u0301b c", " "), (V{"a \u0301b", "c"}));
    EXPECT_EQ(Text::split("x" + family + "y", family), (V{"x", "y"}));
    // `components` keeps empty pieces, including the one after a trailing separator, so three
    // commas give four pieces.
    EXPECT_EQ(Text::components("a,,b,", ","), (V{"a", "", "b", ""}));
    EXPECT_EQ(Text::components("a::b", "::"), (V{"a", "b"}));
    // An empty separator splits nothing, and the text comes back as the single piece.
    EXPECT_EQ(Text::components("abc", ""), V{"abc"});
}

TEST(Text, ComparesCaseAndDiacriticInsensitively) {
    EXPECT_TRUE(Text::equals("caf" + eAcute, "caf" + eAcuteDecomposed));
    EXPECT_FALSE(Text::equals("Caf\u00E9", "cafe"));
    EXPECT_FALSE(Text::equals("Caf\u00E9", "cafe", Text::caseInsensitive));
    EXPECT_TRUE(Text::equals("Caf\u00E9", "CAF\u00C9", Text::caseInsensitive));
    EXPECT_TRUE(Text::equals("Caf\u00E9", "cafe", Text::caseInsensitive | Text::diacriticInsensitive));
    // Case folding turns ß into "ss", so strings of different length can be equal.
    EXPECT_TRUE(Text::equals("Stra\u00DFe", "STRASSE", Text::caseInsensitive));
    EXPECT_FALSE(Text::equals("\u00F8", "o", Text::diacriticInsensitive));  // ø is a letter of its own
    // With case significant, "B" sorts before "a"; ignoring case reverses the order.
    EXPECT_EQ(Text::compare("a", "B"), 1);
    EXPECT_EQ(Text::compare("a", "B", Text::caseInsensitive), -1);
    EXPECT_EQ(Text::compare("abc", "abd"), -1);
    EXPECT_EQ(Text::compare("abc", "abc"), 0);

    EXPECT_TRUE(
        Text::contains("Cr\u00E8me Br\u00FBl\u00E9e", "brulee", Text::caseInsensitive | Text::diacriticInsensitive));
    // Ignoring case alone leaves the accents significant, so "brulee" is not found.
    EXPECT_FALSE(Text::contains("Cr\u00E8me Br\u00FBl\u00E9e", "brulee", Text::caseInsensitive));
    EXPECT_TRUE(Text::contains("Cr\u00E8me Br\u00FBl\u00E9e", "BR\u00DBL", Text::caseInsensitive));
    EXPECT_FALSE(Text::contains("caf" + eAcuteDecomposed, "cafe"));  // the "e" is part of "é"
    EXPECT_TRUE(Text::contains("caf" + eAcuteDecomposed, "caf"));
    EXPECT_TRUE(Text::contains("caf" + eAcuteDecomposed, "f" + eAcute));
    // An empty needle counts as not contained, unlike `std::string::find`, which finds it at 0.
    EXPECT_FALSE(Text::contains("abc", ""));
    EXPECT_TRUE(Text::contains("GROSSE Stra\u00DFe", "strasse", Text::caseInsensitive));
}

TEST(Text, FoldsDiacriticsAndTransliteratesToAscii) {
    EXPECT_EQ(Text::foldingDiacritics("Cr\u00E8me br\u00FBl\u00E9e, \u0136\u0101rlis"), "Creme brulee, Karlis");
    // Æ and ø do not decompose into a base letter and a mark, so folding leaves them alone;
    // `latinAscii` below spells them out.
    EXPECT_EQ(Text::foldingDiacritics("\u00C6r\u00F8 \u65E5\u672C"), "\u00C6r\u00F8 \u65E5\u672C");
    EXPECT_EQ(Text::latinAscii("\u00C6r\u00F8 Stra\u00DFe"), "AEro Strasse");
    EXPECT_EQ(Text::latinAscii("\u0414\u043C\u0438\u0442\u0440\u0438\u0439"), "Dmitrij");
    EXPECT_EQ(Text::latinAscii("\u0391\u03B8\u03AE\u03BD\u03B1"), "Athena");
    EXPECT_EQ(Text::latinAscii("plain ascii"), "plain ascii");
}

TEST(Text, IllFormedInputNeverFails) {
    // Holds a lead byte followed by "(", a four-byte sequence cut short, an encoded surrogate, and
    // bytes that never occur in UTF-8.
    const std::string bad = "\xC3\x28 \xF0\x9F\x98 \xED\xA0\x80 \xff\xfe\xfd a";
    EXPECT_FALSE(Text::isValidUtf8(bad));
    EXPECT_TRUE(Text::isValidUtf8("caf\u00E9 " + family));
    EXPECT_TRUE(Text::isValidUtf8(Text::sanitized(bad)));
    EXPECT_EQ(Text::sanitized("ok"), "ok");
    EXPECT_GT(Text::characterCount(bad), 0u);
    // Cutting copies the ill-formed bytes unchanged, whereas the mappings below must return valid
    // UTF-8.
    EXPECT_EQ(Text::prefix(bad, 1000), bad);
    EXPECT_TRUE(Text::isValidUtf8(Text::lowercased(bad)));
    EXPECT_TRUE(Text::isValidUtf8(Text::latinAscii(bad)));
    EXPECT_TRUE(Text::isValidUtf8(Text::foldingDiacritics(bad)));
    EXPECT_TRUE(Text::contains(bad, "a"));
    // The four spaces give five pieces; no broken sequence swallows the space after it.
    EXPECT_EQ(Text::split(bad, " ").size(), 5u);
    EXPECT_EQ(Text::trimmed(bad), bad);
}
