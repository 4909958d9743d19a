/*
 * These tests cover searching, capture groups, template replacement, options, rejected patterns
 * and escaping for a regex wrapper that works on UTF-8 strings. Patterns expected to be valid go
 * through compile(), and the results are compared as text, byte offsets or counts. The last test
 * shares one const Regex between threads, so matching must not depend on per-call state kept in
 * the object.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/Regex.h"

using namespace lf;

namespace {
// The pattern must be valid, as the result is dereferenced; tests of bad patterns call Regex::make
// directly.
Regex compile(const char* pattern, unsigned options = 0) {
    auto r = Regex::make(pattern, options);
    EXPECT_TRUE(r) << pattern;
    return std::move(*r);
}

std::vector<std::string> texts(const std::vector<RegexMatch>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(m.whole().text);
    return out;
}
}  // namespace

TEST(Regex, FirstMatchWithCaptureGroupsAsByteRanges) {
    const Regex r = compile("(\\w+)@(\\w+)\\.com");
    const auto m = r.firstMatch("write to bob@example.com or amy@test.com");
    ASSERT_TRUE(m);
    EXPECT_EQ(r.numberOfCaptureGroups(), 2u);
    EXPECT_EQ(m->whole().text, "bob@example.com");
    // "write to " is 9 bytes, so the match starts at 9, and "bob@" puts group 2 at 13. Offsets
    // count from the start of the text, not of the match.
    EXPECT_EQ(m->whole().offset, 9u);
    EXPECT_EQ(m->whole().length, 15u);
    EXPECT_EQ(m->group(1), "bob");
    EXPECT_EQ(m->group(2), "example");
    EXPECT_EQ(m->groups[2]->offset, 13u);
    EXPECT_FALSE(m->group(3));

    // Offsets count UTF-8 bytes, and \w knows letters beyond ASCII.
    const auto accented = compile("(\\w+) (\\d+)").firstMatch("\u00E0 caf\u00E9 42");
    ASSERT_TRUE(accented);
    EXPECT_EQ(accented->group(1), "caf\u00E9");
    // The first letter takes 2 bytes and the space 1, giving offset 3. The match is 5 bytes of
    // word, a space and 2 digits, giving length 8.
    EXPECT_EQ(accented->whole().offset, 3u);
    EXPECT_EQ(accented->whole().length, 8u);

    EXPECT_FALSE(r.firstMatch("nobody here"));
}

TEST(Regex, GroupsThatTookNoPartAndNamedGroups) {
    const auto m = compile("(a)|(b)").firstMatch("xb");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->group(1));
    EXPECT_EQ(m->group(2), "b");

    // The "!" after the month makes the optional day part match nothing, so "day" is empty just
    // like "week", a name the pattern lacks.
    const auto date = compile("(?<year>\\d{4})-(?<month>\\d{2})(?:-(?<day>\\d{2}))?").firstMatch("on 2026-07!");
    ASSERT_TRUE(date);
    EXPECT_EQ(date->group("year"), "2026");
    EXPECT_EQ(date->group("month"), "07");
    EXPECT_FALSE(date->group("day"));
    EXPECT_FALSE(date->group("week"));
}

TEST(Regex, AllMatchesIncludingEmptyOnes) {
    EXPECT_EQ(texts(compile("\\d+").matches("a1b22c333")), (std::vector<std::string>{"1", "22", "333"}));
    EXPECT_EQ(compile("x*").numberOfMatches("abc"), 4u);  // an empty match before each character and at the end
    // The three accented capitals and the P of "Paris" count; the lower-case letters do not.
    EXPECT_EQ(compile("\\p{Lu}").numberOfMatches("\u00C9t\u00C9 \u00C0 Paris"), 4u);
    EXPECT_TRUE(compile("[0-9]").hasMatch("abc1"));
    EXPECT_FALSE(compile("[0-9]").hasMatch("abc"));
    EXPECT_TRUE(compile("\\d{3}").matchesEntirely("123"));
    EXPECT_FALSE(compile("\\d{3}").matchesEntirely("1234"));
}

TEST(Regex, ReplacesWithTemplates) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* templ;
        const char* expected;
    };
    // A reference takes as many digits as name an existing group: with twelve groups "$12" is the
    // twelfth, giving "l-a", while with one group it is "$1" and a literal 2. A backslash in the
    // template makes the next character literal.
    const Case cases[] = {
        {"(\\w+) (\\w+)", "hello world", "$2 $1", "world hello"},
        {"(\\d+)", "a1b22", "<$1>", "a<1>b<22>"},
        {"(\\d+)", "a1", "\\$1 costs $$1", "a$1 costs $1"},
        {"(\\d+)", "a1", "$12", "a12"},   // one group: "$1" then a literal "2"
        {"(\\d+)", "a1", "[$9]", "a[]"},  // a group that does not exist inserts nothing
        {"(x)?y", "y", "[$1]", "[]"},     // a group that took no part inserts nothing
        {"o", "foo", "0", "f00"},
        {"\u00E9", "caf\u00E9 \u00E9t\u00E9", "e", "cafe ete"},
        {"\\s+", "  a  b ", " ", " a b "},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "abcdefghijkl", "$12-$1", "l-a"},
        {"(?<first>\\w)", "ab", "\\\\$1", "\\a\\b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compile(c.pattern).replacingMatches(c.text, c.templ), c.expected) << c.pattern << " " << c.templ;
}

TEST(Regex, Options) {
    EXPECT_TRUE(compile("hello", Regex::caseInsensitive).hasMatch("Say HELLO"));
    EXPECT_FALSE(compile("hello").hasMatch("Say HELLO"));
    EXPECT_TRUE(compile("\u00E9t\u00E9", Regex::caseInsensitive).hasMatch("\u00C9T\u00C9"));
    EXPECT_FALSE(compile("a.b").hasMatch("a\nb"));
    EXPECT_TRUE(compile("a.b", Regex::dotMatchesLineSeparators).hasMatch("a\nb"));
    EXPECT_FALSE(compile("^b$").hasMatch("a\nb\nc"));
    EXPECT_TRUE(compile("^b$", Regex::anchorsMatchLines).hasMatch("a\nb\nc"));
    // Read as a regex this pattern would have an unclosed group; the option makes it compile as
    // plain text.
    EXPECT_TRUE(compile("a.b(", Regex::ignoreMetacharacters).hasMatch("xa.b(y"));
    EXPECT_TRUE(compile("a b  # comment", Regex::allowCommentsAndWhitespace).hasMatch("ab"));
}

TEST(Regex, BadPatternsAndBadTextFailCleanly) {
    std::string error;
    EXPECT_FALSE(Regex::make("(unclosed", 0, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(Regex::make("[z-a]"));
    EXPECT_FALSE(Regex::make("\xff("));

    const Regex r = compile("b+");
    // The literal is split because a hex escape takes every hex digit that follows, and "bb" would
    // be read as part of \xfe.
    const std::string bad =
        "a\xff\xfe"
        "bb\xC3";
    const auto m = r.firstMatch(bad);
    ASSERT_TRUE(m);
    // Each invalid byte still counts as one, so "a" and the two bad bytes put the match at 3, an
    // offset into the caller's own string.
    EXPECT_EQ(m->whole().offset, 3u);
    EXPECT_EQ(m->whole().text, "bb");
    EXPECT_NO_FATAL_FAILURE(r.replacingMatches(bad, "x"));
    EXPECT_EQ(r.matches("").size(), 0u);
}

TEST(Regex, EscapingMakesTextLiteral) {
    const std::string tricky = "a.b*c(d)[e]{2}^$|\\ +?#-";
    const Regex r = compile(Regex::escapedPattern(tricky).c_str());
    EXPECT_TRUE(r.matchesEntirely(tricky));
    // Only the dot was replaced by an x, so a match here would mean the dot had kept its wildcard
    // meaning.
    EXPECT_FALSE(r.matchesEntirely("axb*c(d)[e]{2}^$|\\ +?#-"));
    EXPECT_EQ(compile("x").replacingMatches("axb", Regex::escapedTemplate("$1\\")), "a$1\\b");
}

TEST(Regex, OneRegexUsedFromSeveralThreads) {
    const Regex r = compile("(\\d+)-(\\d+)");
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the vector is sized before any thread starts,
    // so the counters need no lock. They are read after the joins.
    std::vector<int> ok(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string text = "x " + std::to_string(t) + "-" + std::to_string(i) + " y";
                const auto m = r.firstMatch(text);
                if (m && m->group(1) == std::to_string(t) && m->group(2) == std::to_string(i)) ++ok[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int n : ok) EXPECT_EQ(n, 200);
}
