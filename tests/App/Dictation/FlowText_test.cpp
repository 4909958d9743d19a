/*
 * Checks the text functions behind dictation, largely through tables of inputs and expected
 * results. Preparing a text applies the dictionary and the replacements and swaps each snippet for
 * a numbered mark, with the snippet's text in a separate map; later steps test that the marks
 * survived and put the texts back. The rest covers word counts, number formats, speaking rate, day
 * keys, streaks and the JSON form of the records. Dates are passed in, so no result depends on the
 * current time.
 */
#include "App/Dictation/FlowText.h"

#include <gtest/gtest.h>

#include "support/ScopedTimeZone.h"

namespace lf {
namespace {

// The id is made anew on each call; the prepare cases depend only on the two texts.
FlowReplacement rep(std::string from, std::string to) {
    return {UUID(), std::move(from), std::move(to)};
}
FlowSnippet snip(std::string trigger, std::string text) {
    return {UUID(), std::move(trigger), std::move(text)};
}

// One row of the table: the four inputs of prepare, then the text and the marks it should return.
struct PrepareCase {
    const char* name;
    std::string in;
    std::vector<std::string> words;
    std::vector<FlowReplacement> replacements;
    std::vector<FlowSnippet> snippets;
    std::string text;
    std::map<std::string, std::string> marks;
};

TEST(FlowText, Prepare) {
    const auto sig = snip("my signature", "Best, Ada");
    const auto addr = snip("home address", "1 Main St");
    // Adjacent literals join, so a mark is one string: a number between two special brackets. The
    // number is the snippet's place in the list counted from 1, so "home address" gives 2 even
    // when the first snippet was not said.
    const PrepareCase cases[] = {
        {"whole words in any case", "ok, ok. okay book OK", {}, {rep("ok", "OK")}, {}, "OK, OK. okay book OK", {}},
        {"any separators between the heard words", "new york, New-York and new   york", {}, {rep("new york", "NYC")},
         {}, "NYC, NYC and NYC", {}},
        {"empty written form is ignored", "drop this", {}, {rep("drop", "")}, {}, "drop this", {}},
        {"template characters stay literal", "price and path", {}, {rep("price", "$1"), rep("path", "C:\\x")}, {},
         "$1 and C:\\x", {}},
        {"replacements chain in list order", "alpha", {}, {rep("alpha", "beta"), rep("beta", "gamma")}, {},
         "gamma", {}},
        {"dictionary fixes case and separators", "github and GITHUB and visual-studio and git hub",
         {"GitHub", "Visual Studio"}, {}, {}, "GitHub and GitHub and Visual Studio and git hub", {}},
        {"dictionary entries that are not plain words are ignored", "a b a+b", {"a", "a+b"}, {}, {}, "a b a+b", {}},
        {"snippet said twice gives its mark twice, listed once", "my signature then My Signature", {}, {},
         {sig, addr}, "\u27E6" "1\u27E7 then \u27E6" "1\u27E7", {{"\u27E6" "1\u27E7", "Best, Ada"}}},
        {"second snippet's mark carries its position", "send my home address", {}, {}, {sig, addr},
         "send my \u27E6" "2\u27E7", {{"\u27E6" "2\u27E7", "1 Main St"}}},
        {"snippet with empty text is ignored", "my signature", {}, {}, {snip("my signature", "")}, "my signature",
         {}},
        {"a replacement never touches a mark", "my signature", {}, {rep("1", "one")}, {sig},
         "\u27E6" "1\u27E7", {{"\u27E6" "1\u27E7", "Best, Ada"}}},
        {"a later trigger never matches an earlier mark", "my signature", {}, {}, {sig, snip("1", "one")},
         "\u27E6" "1\u27E7", {{"\u27E6" "1\u27E7", "Best, Ada"}}},
        {"a replacement never joins words across a mark", "new my signature york", {}, {rep("new york", "NYC")},
         {sig}, "new \u27E6" "1\u27E7 york", {{"\u27E6" "1\u27E7", "Best, Ada"}}},
    };
    for (const auto& c : cases) {
        const auto p = FlowText::prepare(c.in, c.words, c.replacements, c.snippets);
        EXPECT_EQ(p.text, c.text) << c.name;
        // The marks are checked along with the text, because a mark without its map entry could
        // not be expanded again.
        EXPECT_EQ(p.marks, c.marks) << c.name;
    }
}

TEST(FlowText, KeepsAndExpandsMarks) {
    const std::map<std::string, std::string> marks{{"\u27E6" "1\u27E7", "A"}, {"\u27E6" "2\u27E7", "B"}};
    // The order of the marks does not matter, only that each one is present; the next line shows
    // that a single missing mark is enough to fail.
    EXPECT_TRUE(FlowText::keepsMarks("x \u27E6" "2\u27E7 \u27E6" "1\u27E7", marks));
    EXPECT_FALSE(FlowText::keepsMarks("x \u27E6" "2\u27E7", marks));
    // With no marks there is nothing to lose, so any text passes.
    EXPECT_TRUE(FlowText::keepsMarks("anything", {}));
    // Each occurrence is expanded, so a mark that appears twice gives its text twice.
    EXPECT_EQ(FlowText::expandMarks("\u27E6" "1\u27E7-\u27E6" "2\u27E7-\u27E6" "1\u27E7", marks), "A-B-A");
}

TEST(FlowText, TokensAndPlainWords) {
    // Punctuation and hyphens separate tokens and are dropped, while a letter outside ASCII stays
    // inside its word.
    EXPECT_EQ(FlowText::tokens("  Hello, wörld-42! "), (std::vector<std::string>{"Hello", "wörld", "42"}));
    EXPECT_TRUE(FlowText::tokens(" ,;").empty());
    EXPECT_TRUE(FlowText::isPlainWord("Visual Studio"));
    // A typographic apostrophe is allowed inside a word. A single letter and a plus sign, tested
    // below, are not.
    EXPECT_TRUE(FlowText::isPlainWord("O’Neil"));
    EXPECT_FALSE(FlowText::isPlainWord("a"));
    EXPECT_FALSE(FlowText::isPlainWord("a+b"));
}

TEST(FlowText, WordCount) {
    // Punctuation standing alone is not a word, so the first text counts hello, world and 42. A
    // no-break space separates words like an ordinary one.
    const std::pair<const char*, int> cases[] = {
        {"\u2014 hello , world 42", 3}, {"", 0}, {" ,. !", 0}, {"one\ntwo\tthree", 3}, {"caf\u00e9\u00a0bar", 2},
    };
    for (const auto& [text, n] : cases) EXPECT_EQ(FlowText::wordCount(text), n) << text;
}

TEST(FlowText, ShortCountInEnglish) {
    const Locale en{"en_US"};
    // Numbers below 10,000 are written out. Above that come thousands with at most one decimal,
    // and none from 100 k: 12,345 gives 12.3 and 123,456 gives 123. 99,950 is 99.95 thousand and
    // rounds up to 100.
    const std::pair<long long, const char*> cases[] = {
        {9'999, "9,999"}, {10'000, "10 k"}, {12'345, "12.3 k"}, {123'456, "123 k"}, {99'950, "100 k"}, {0, "0"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(FlowText::shortCount(n, en), text) << n;
}

TEST(FlowText, WordsPerMinute) {
    // Half a second is too short for a meaningful rate: the plain formula would give 14,400, so
    // the result is 0.
    EXPECT_EQ(FlowText::wordsPerMinute(120, 0.5), 0);
    EXPECT_EQ(FlowText::wordsPerMinute(0, 60), 0);
    // 10 words in 4 seconds are 2.5 per second, or 150 per minute.
    EXPECT_EQ(FlowText::wordsPerMinute(10, 4), 150);
    EXPECT_EQ(FlowText::wordsPerMinute(1, 120), 1);  // 0.5 rounds away from zero
}

TEST(FlowText, DayKeyAndStreakInAFixedZone) {
    test::ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    // The calendar carries its own zone and is handed to each call that turns a date into a day.
    Calendar cal(Calendar::Identifier::gregorian, *TimeZone::named("Europe/Paris"));
    // 23:30 UTC on 1 March is already 2 March in Paris.
    const Date lateEvening(test::utcInstant(2026, 3, 1, 23, 30));
    EXPECT_EQ(FlowText::dayKey(lateEvening, cal), "2026-03-02");
    const Date today(test::utcInstant(2026, 3, 10, 12));
    // Today has no entry, so counting begins with yesterday. Two cases further on, the missing 8th
    // ends a streak at 2 although the 7th is present.
    EXPECT_EQ(FlowText::streak({"2026-03-09", "2026-03-08"}, today, cal), 2);
    EXPECT_EQ(FlowText::streak({"2026-03-10"}, today, cal), 1);
    EXPECT_EQ(FlowText::streak({"2026-03-08"}, today, cal), 0);
    EXPECT_EQ(FlowText::streak({"2026-03-10", "2026-03-09", "2026-03-07"}, today, cal), 2);
}

TEST(FlowText, RecordsCodeAsJson) {
    const auto r = rep("gh", "GitHub");
    const nlohmann::json j = r;
    EXPECT_EQ(j.at("from"), "gh");
    EXPECT_EQ(j.get<FlowReplacement>(), r);
    // A text that is not a valid id fails with the JSON library's own exception type, so one catch
    // covers this and a missing key alike. The extra parentheses keep the commas inside the braces
    // from splitting the macro's arguments.
    EXPECT_THROW((nlohmann::json{{"id", "nope"}, {"from", "a"}, {"to", "b"}}.get<FlowReplacement>()),
                 nlohmann::json::exception);
    EXPECT_THROW((nlohmann::json{{"id", r.id}, {"trigger", "a"}}.get<FlowSnippet>()), nlohmann::json::exception);
}

}  // namespace
}  // namespace lf
