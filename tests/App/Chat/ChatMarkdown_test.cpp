/*
 * Pins down the chat's markdown in two tables, one for each parsing step. ChatMarkdown::parse
 * splits a text into blocks such as headings, list items, quotes and code, and leaves inline
 * markers in their text untouched. ChatInline::parse turns text into a flat list of styled runs.
 * The rows share no state, and each compares the complete result, so an extra, missing or
 * reordered element fails it.
 */
#include "App/Chat/ChatMarkdown.h"

#include <gtest/gtest.h>

using namespace lf;

namespace {

using namespace lf::md;

// One row of the block table: the name is printed when the comparison fails, and blocks lists the
// expected result in order.
struct GrammarCase {
    const char* name;
    std::string text;
    std::vector<MDBlock> blocks;
};

TEST(ChatMarkdown, GrammarTable) {
    // Some rows depend on small differences. Three dashes together are a rule, but with spaces
    // between them the first is a bullet and "- -" its text. Indents of 0, 2 and 4 spaces give
    // levels 0, 1 and 2, while a tab gives 0. A line starting with "#two" ends the paragraph
    // before it without being a heading, so it becomes a paragraph of its own.
    const std::vector<GrammarCase> cases = {
        {"empty", "", {}},
        {"blank lines only", "\n  \n\t\n", {}},
        {"fence with language", "```swift\nlet x = 1\n```", {CodeBlock{"swift", "let x = 1"}}},
        {"fence alone on the last line", "```", {CodeBlock{"", ""}}},
        {"unclosed fence takes the rest", "```\na\n\nb", {CodeBlock{"", "a\n\nb"}}},
        {"closing fence with a word", "```\na\n```py\nafter", {CodeBlock{"", "a"}, Paragraph{"after"}}},
        {"inline markup stays in code", "```\n**x** `y`\n```", {CodeBlock{"", "**x** `y`"}}},
        {"level 1 heading", "# Title", {Heading{1, "Title"}}},
        {"seven hashes give level 6", "####### Deep", {Heading{6, "Deep"}}},
        {"hashes alone give nothing", "###\n#   ", {}},
        {"hash glued to a word is a paragraph", "#tag", {Paragraph{"#tag"}}},
        {"indented heading is a paragraph", "  # Title", {Paragraph{"  # Title"}}},
        {"rules", "***\n---\n___", {Rule{}, Rule{}, Rule{}}},
        {"spaced stars are a bullet", "* * *", {ListItem{"•", "* *", 0}}},
        {"spaced dashes are a bullet", "- - -", {ListItem{"•", "- -", 0}}},
        {"quote alone", ">", {Quote{""}}},
        {"quote keeps further spaces", ">  word", {Quote{" word"}}},
        {"quote glued to a word is a paragraph", ">word", {Paragraph{">word"}}},
        {"consecutive quotes stay apart", "> a\n> b", {Quote{"a"}, Quote{"b"}}},
        {"bullet indents", "- a\n  - b\n    - c\n\t- d",
         {ListItem{"•", "a", 0}, ListItem{"•", "b", 1}, ListItem{"•", "c", 2}, ListItem{"•", "d", 0}}},
        {"plus bullet", "+ x", {ListItem{"•", "x", 0}}},
        {"numbered item keeps its digits", "007. Bond", {ListItem{"007.", "Bond", 0}}},
        {"tab after the full stop", "3.\tThree", {ListItem{"3.", "Three", 0}}},
        {"number alone is a paragraph", "1.\n\n2.   ", {Paragraph{"1."}, Paragraph{"2.   "}}},
        {"parenthesis is not a marker", "1) one", {Paragraph{"1) one"}}},
        {"dash alone is a paragraph", "- ", {Paragraph{"- "}}},
        {"two lines then a bullet", "one\ntwo\n- three", {Paragraph{"one\ntwo"}, ListItem{"•", "three", 0}}},
        {"hash line ends a paragraph", "one\n#two", {Paragraph{"one"}, Paragraph{"#two"}}},
        {"indented heading continues a paragraph", "one\n  # two", {Paragraph{"one\n  # two"}}},
        {"paragraph then rule", "text\n---", {Paragraph{"text"}, Rule{}}},
        {"paragraph keeps leading spaces", "   lead\nnext", {Paragraph{"   lead\nnext"}}},
        {"carriage returns stay", "a\r\nb\r", {Paragraph{"a\r\nb\r"}}},
        {"numbered line ends a paragraph", "intro\n1. first", {Paragraph{"intro"}, ListItem{"1.", "first", 0}}},
        {"blank line separates paragraphs", "a\n\nb", {Paragraph{"a"}, Paragraph{"b"}}},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the ones after it.
    for (const auto& c : cases) EXPECT_EQ(ChatMarkdown::parse(c.text), c.blocks) << c.name;
}

struct InlineCase {
    const char* name;
    std::string text;
    std::vector<InlineRun> runs;
};

// These helpers fill InlineRun by position: text, strong, emphasis, strikethrough, code, link
// target. The four flags are all bools, so swapping two of them in the struct would still compile
// and change what the helpers mean.
InlineRun plain(std::string t) { return {std::move(t)}; }
InlineRun strong(std::string t) { return {std::move(t), true}; }
InlineRun em(std::string t) { return {std::move(t), false, true}; }
InlineRun strike(std::string t) { return {std::move(t), false, false, true}; }
InlineRun code(std::string t) { return {std::move(t), false, false, false, true}; }
// The four flags have to be spelled out to reach the link target, which comes last.
InlineRun link(std::string t, std::string url) { return {std::move(t), false, false, false, false, std::move(url)}; }

TEST(ChatInline, RunsTable) {
    // Nesting is expressed by combined flags, not by runs inside runs: "**a *b* c**" gives strong
    // "a ", then "b" with both strong and emphasis, then strong " c". Markers without a partner
    // stay as characters in the surrounding plain run, so "2 * 3 and **open" must come back as one
    // run, not several.
    const std::vector<InlineCase> cases = {
        {"plain text", "just words", {plain("just words")}},
        {"strong", "a **b** c", {plain("a "), strong("b"), plain(" c")}},
        {"emphasis with stars and underscores", "*x* and _y_", {em("x"), plain(" and "), em("y")}},
        {"strikethrough", "~~gone~~", {strike("gone")}},
        {"code span hides markup", "`a **b**`", {code("a **b**")}},
        {"double backtick span", "``a ` b``", {code("a ` b")}},
        {"link", "see [docs](https://example.com/x) now",
         {plain("see "), link("docs", "https://example.com/x"), plain(" now")}},
        {"strong inside a link", "[**b**](http://h)", {InlineRun{"b", true, false, false, false, "http://h"}}},
        {"autolink", "<https://a.b/c>", {link("https://a.b/c", "https://a.b/c")}},
        {"unmatched markers stay", "2 * 3 and **open", {plain("2 * 3 and **open")}},
        {"intraword underscores stay", "snake_case_name", {plain("snake_case_name")}},
        {"escaped star", "\\*not\\*", {plain("*not*")}},
        {"line feed stays", "one\ntwo", {plain("one\ntwo")}},
        {"unclosed backtick", "a `b", {plain("a `b")}},
        {"bracket without target", "[x] done", {plain("[x] done")}},
        {"nested emphasis in strong", "**a *b* c**", {strong("a "), InlineRun{"b", true, true}, strong(" c")}},
    };
    for (const auto& c : cases) EXPECT_EQ(ChatInline::parse(c.text), c.runs) << c.name;
}

}  // namespace
