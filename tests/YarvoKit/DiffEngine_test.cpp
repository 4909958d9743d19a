/*
 * Checks how two texts become numbered diff lines, then hunks with context, then a FileDiff with
 * counts, and how buildFileDiff reaches that path from the JSON input of a tool call. Texts are
 * split into lines, walked back along a longest common subsequence and grouped around the changes.
 * Past the size limits the same calls return counts without hunks, taken by comparing lines
 * regardless of order. The last test covers toOneLine, a separate reduction of Markdown to a
 * single line of text.
 */
#include "YarvoKit/DiffEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Hooks/BuildFileDiff.h"

using namespace lf;
using Kind = DiffLine::Kind;
using nlohmann::json;

namespace {

DiffLine ctx(std::string t, int64_t o, int64_t n) {
    return {Kind::context, std::move(t), o, n};
}
// Line numbers are 1-based, and -1 marks the side on which the line does not exist.
DiffLine add(std::string t, int64_t n) {
    return {Kind::added, std::move(t), -1, n};
}
DiffLine del(std::string t, int64_t o) {
    return {Kind::removed, std::move(t), o, -1};
}

// "prefix1\nprefix2\n...": `count` distinct lines.
std::string numberedLines(const std::string& prefix, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + "\n";
    return text;
}

}  // namespace

TEST(DiffEngine, SplitsLinesFoldingCrLfAndDroppingOneFinalEmptyPart) {
    using V = std::vector<std::string>;
    // Empty text has no lines at all, whereas a lone LF is one empty line.
    EXPECT_EQ(DiffEngine::splitLines(""), V{});
    EXPECT_EQ(DiffEngine::splitLines("a\n"), V{"a"});
    // The raw parts are "a", "" and ""; just the last one goes, so a real blank line at the end
    // survives.
    EXPECT_EQ(DiffEngine::splitLines("a\n\n"), (V{"a", ""}));
    EXPECT_EQ(DiffEngine::splitLines("a\r\nb\r\n"), (V{"a", "b"}));
    EXPECT_EQ(DiffEngine::splitLines("a\rb\r"), (V{"a\rb\r"})) << "a lone CR stays in its line";
    EXPECT_EQ(DiffEngine::splitLines("\n"), (V{""}));
}

TEST(DiffEngine, ReplacedMiddleLineGivesOneHunkWithRemovalBeforeAddition) {
    const FileDiff diff = DiffEngine::fromEdit("a\nb\nc", "a\nB\nc", "/p/f.txt");
    EXPECT_EQ(diff.path, "/p/f.txt");
    EXPECT_EQ(diff.id, 0);
    EXPECT_EQ(diff.added, 1);
    EXPECT_EQ(diff.removed, 1);
    EXPECT_FALSE(diff.tooLarge);
    EXPECT_FALSE(diff.isNewFile);
    ASSERT_EQ(diff.hunks.size(), 1u);
    EXPECT_EQ(diff.hunks[0].origStart, 1);
    EXPECT_EQ(diff.hunks[0].newStart, 1);
    EXPECT_EQ(diff.hunks[0].lines, (std::vector<DiffLine>{ctx("a", 1, 1), del("b", 2), add("B", 2), ctx("c", 3, 3)}));

    EXPECT_EQ(DiffEngine::fromEdit("x", "y", "f").hunks.at(0).lines, (std::vector<DiffLine>{del("x", 1), add("y", 1)}));
}

TEST(DiffEngine, TiesDropAnOldLineFirstWhenWalkingBack) {
    // Two equally long common subsequences: the walk back keeps the one that matches the earlier old line.
    struct Case {
        std::string old, replacement;
        std::vector<DiffLine> lines;
    } cases[] = {
        {"a\nb", "b\na", {add("b", 1), ctx("a", 1, 2), del("b", 2)}},
        {"a\na", "a", {del("a", 1), ctx("a", 2, 1)}},
        {"a", "a\na", {add("a", 1), ctx("a", 1, 2)}},
        {"x\na\ny", "a\nz\nx", {add("a", 1), add("z", 2), ctx("x", 1, 3), del("a", 2), del("y", 3)}},
    };
    // First case traced from the ends: old "b" and new "a" differ, and dropping either leaves a
    // common subsequence of length 1. The old line goes first, so "b" is removed, then "a" matches
    // "a" as old 1 and new 2, and new "b" is left as an addition. Read forwards, that is add,
    // context, remove.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old + " -> " + c.replacement);
        EXPECT_EQ(DiffEngine::buildDiffLines(DiffEngine::splitLines(c.old), DiffEngine::splitLines(c.replacement)),
                  c.lines);
    }
}

TEST(DiffEngine, HunksMergeWhenTheirWindowsTouchAndClipAtTheEnds) {
    // A change carries three unchanged lines on either side. With 6 lines between, the two windows
    // take 3 each and touch, so they form one hunk; with 7, one line belongs to neither window and
    // the hunks stay apart.
    struct Case {
        int between;  // unchanged lines between two changed ones
        size_t hunks;
    } cases[] = {{5, 1}, {6, 1}, {7, 2}, {12, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.between);
        std::string old = "first\n" + numberedLines("same", c.between) + "last\n";
        std::string replacement = "FIRST\n" + numberedLines("same", c.between) + "LAST\n";
        const FileDiff diff = DiffEngine::fromEdit(old, replacement, "f");
        ASSERT_EQ(diff.hunks.size(), c.hunks);
        // Clipped at 0 and at the last line.
        EXPECT_EQ(diff.hunks.front().lines.front(), del("first", 1));
        // The unchanged lines sit between one first and one last line, so the last is number
        // between + 2.
        EXPECT_EQ(diff.hunks.back().lines.back(), add("LAST", c.between + 2));
        if (c.hunks == 2) {
            // The removal and addition of the first line, plus three lines of context after them.
            EXPECT_EQ(diff.hunks[0].lines.size(), 2u + 3u);
            EXPECT_EQ(diff.hunks[1].origStart, c.between + 2 - 3);
            EXPECT_EQ(diff.hunks[1].newStart, c.between + 2 - 3);
        }
    }
}

TEST(DiffEngine, HunkStartsComeFromTheFirstLineThatHasThatSide) {
    // Lines added before the fragment: the first context line gives origStart.
    FileDiff before = DiffEngine::fromEdit("c1\nc2", "n1\nc1\nc2", "f");
    ASSERT_EQ(before.hunks.size(), 1u);
    EXPECT_EQ(before.hunks[0].origStart, 1);
    EXPECT_EQ(before.hunks[0].newStart, 1);

    // Far into a fragment.
    FileDiff deep = DiffEngine::fromEdit(numberedLines("l", 10), numberedLines("l", 9) + "changed\n", "f");
    ASSERT_EQ(deep.hunks.size(), 1u);
    EXPECT_EQ(deep.hunks[0].origStart, 7);
    EXPECT_EQ(deep.hunks[0].newStart, 7);

    // Only additions: no line has an old number, so origStart falls back to 1; a new file says 0.
    FileDiff fromEmpty = DiffEngine::fromEdit("", "a\nb", "f");
    EXPECT_EQ(fromEmpty.added, 2);
    EXPECT_EQ(fromEmpty.hunks.at(0).origStart, 1);
    EXPECT_EQ(fromEmpty.hunks.at(0).newStart, 1);
    FileDiff removedAll = DiffEngine::fromEdit("a\nb", "", "f");
    EXPECT_EQ(removedAll.removed, 2);
    EXPECT_EQ(removedAll.hunks.at(0).newStart, 1);
}

TEST(DiffEngine, LineLimitsSwitchToCountsOnly) {
    struct Case {
        int oldLines, newLines;
        bool tooLarge;
    } cases[] = {
        {1000, 1000, false},  // product exactly 1,000,000
        {1000, 1001, true},   // 1,001,000
        {3999, 1, false},     // 4,000 lines
        {4000, 1, true},      // 4,001 lines
        {2000, 2000, true},
    };
    // Two limits act independently: the product of the line counts may reach 1,000,000 and their
    // sum 4,000. 3999x1 has a tiny product and passes at the sum limit, while 2000x2000 also sums
    // to 4,000 but fails on its product of 4,000,000.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.oldLines) + "x" + std::to_string(c.newLines));
        // Every line differs, so a full diff and the counts agree on the numbers.
        const FileDiff diff =
            DiffEngine::fromEdit(numberedLines("old", c.oldLines), numberedLines("new", c.newLines), "f");
        EXPECT_EQ(diff.tooLarge, c.tooLarge);
        EXPECT_EQ(diff.removed, c.oldLines);
        EXPECT_EQ(diff.added, c.newLines);
        EXPECT_EQ(diff.hunks.empty(), c.tooLarge);
    }
}

TEST(DiffEngine, ByteLimitCountsOldAndNewTogether) {
    // Two lines each; 204,800 bytes in all still get a full diff, one byte more gets counts only.
    auto text = [](char fill, size_t bytes) { return std::string(bytes - 2, fill) + "\nz"; };
    // The helper fills bytes - 2 characters and adds "\nz", so its result has exactly the
    // requested size, and 102,400 twice makes 204,800.
    const FileDiff atLimit = DiffEngine::fromEdit(text('a', 102'400), text('b', 102'400), "f");
    EXPECT_FALSE(atLimit.tooLarge);
    EXPECT_EQ(atLimit.removed, 1);
    EXPECT_EQ(atLimit.added, 1);
    ASSERT_EQ(atLimit.hunks.size(), 1u);
    EXPECT_EQ(atLimit.hunks[0].lines.back(), ctx("z", 2, 2));

    const FileDiff over = DiffEngine::fromEdit(text('a', 102'400), text('b', 102'401), "f");
    EXPECT_TRUE(over.tooLarge);
    EXPECT_TRUE(over.hunks.empty());
    // The shared "z" cancels out and the long first lines differ, so counting gives the same 1 and
    // 1 as the full diff at the limit.
    EXPECT_EQ(over.removed, 1);
    EXPECT_EQ(over.added, 1);
}

TEST(DiffEngine, CountFallbackCountsLinesFoundOnlyOnOneSide) {
    // Reordering counts nothing; repeated lines count each time; empty lines never count; LF only (a CR stays).
    const std::string big(204'800, 'x');
    FileDiff reordered = DiffEngine::countFallback("a\nb\nc", "c\nb\na", "f", true);
    EXPECT_EQ(reordered.added, 0);
    EXPECT_EQ(reordered.removed, 0);
    EXPECT_TRUE(reordered.tooLarge);
    FileDiff repeated = DiffEngine::countFallback("a\n\nb\nb\n", "a\nc\nc\n\n\n", "f", true);
    // Old "b" occurs twice and new "c" twice; "a" is on both sides and the blank lines are
    // ignored.
    EXPECT_EQ(repeated.added, 2);
    EXPECT_EQ(repeated.removed, 2);
    // Called directly, the fallback does not fold CR LF, so "a\r" and "a" count as different
    // lines; fromEdit treats them as equal when it makes a full diff.
    FileDiff crlf = DiffEngine::countFallback("a\r\nb", "a\nb", "f", true);
    EXPECT_EQ(crlf.added, 1);
    EXPECT_EQ(crlf.removed, 1);

    // Through the engine: a reordering past the byte limit records nothing.
    const std::string lines = "one\ntwo\n" + big + "\n";
    // The old text alone exceeds 204,800 bytes, which forces counting. Both sides hold the same
    // three lines, so the counts are 0 and 0, and the result is no diff at all although the texts
    // differ.
    EXPECT_EQ(buildFileDiff("Edit",
                            json{{"file_path", "f"}, {"old_string", lines}, {"new_string", big + "\ntwo\none\n"}}, "p"),
              std::nullopt);
}

TEST(DiffEngine, CrLfTextEqualsTheSameTextWithLf) {
    const FileDiff same = DiffEngine::fromEdit("a\r\nb\r\nc\r\n", "a\nb\nc\n", "f");
    EXPECT_EQ(same.added, 0);
    EXPECT_EQ(same.removed, 0);
    EXPECT_TRUE(same.hunks.empty());
    const FileDiff changed = DiffEngine::fromEdit("a\r\nb\r\n", "a\nB\n", "f");
    EXPECT_EQ(changed.hunks.at(0).lines, (std::vector<DiffLine>{ctx("a", 1, 1), del("b", 2), add("B", 2)}));
    // This CR has no LF after it, so it stays part of the line and makes the two lines differ.
    const FileDiff loneCr = DiffEngine::fromEdit("a\r", "a", "f");
    EXPECT_EQ(loneCr.added, 1);
    EXPECT_EQ(loneCr.removed, 1);
}

TEST(DiffEngine, NewFilesAreAllAddedWithTheirOwnLimits) {
    const FileDiff small = DiffEngine::fromNew("a\r\nb\n", "/n.txt");
    EXPECT_TRUE(small.isNewFile);
    EXPECT_FALSE(small.tooLarge);
    EXPECT_EQ(small.added, 2);
    EXPECT_EQ(small.removed, 0);
    ASSERT_EQ(small.hunks.size(), 1u);
    EXPECT_EQ(small.hunks[0].origStart, 0);
    EXPECT_EQ(small.hunks[0].newStart, 1);
    EXPECT_EQ(small.hunks[0].lines, (std::vector<DiffLine>{add("a", 1), add("b", 2)}));

    // 300 KB of 10,000 lines ending in LF: counted by LF parts, the trailing one included.
    std::string large;
    // 29 characters and an LF make 30 bytes, times 10,000 lines.
    for (int i = 0; i < 10'000; ++i) large += std::string(29, 'a' + i % 26) + "\n";
    const FileDiff big = DiffEngine::fromNew(large, "f");
    EXPECT_TRUE(big.tooLarge);
    // 10,000 line feeds separate 10,001 parts, the last of them empty.
    EXPECT_EQ(big.added, 10'001);
    EXPECT_TRUE(big.hunks.empty());
    EXPECT_TRUE(big.isNewFile);

    // 100 KB of 5,000 lines: under the byte limit, over the line limit.
    std::string many;
    for (int i = 0; i < 5'000; ++i) many += std::string(19, 'x') + "\n";
    const FileDiff manyLines = DiffEngine::fromNew(many, "f");
    EXPECT_TRUE(manyLines.tooLarge);
    // Here the empty part after the last LF is not counted, unlike in the byte-limit case above,
    // so the number depends on which limit was passed.
    EXPECT_EQ(manyLines.added, 5'000);

    // 4,000 lines is the largest size that the line limit still lets through in full.
    const FileDiff atLines = DiffEngine::fromNew(numberedLines("l", 4'000), "f");
    EXPECT_FALSE(atLines.tooLarge);
    EXPECT_EQ(atLines.hunks.at(0).lines.size(), 4'000u);
}

TEST(DiffEngine, FileChangingToolsAndTheirFields) {
    const json edit = {{"file_path", "/a/b.c"}, {"old_string", "x"}, {"new_string", "y"}};
    auto diff = buildFileDiff("Edit", edit, "pill");
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->path, "/a/b.c");
    EXPECT_EQ(diff->added, 1);

    struct Case {
        const char* what;
        std::optional<std::string> tool;
        json input;
    } nothing[] = {
        {"no tool", std::nullopt, edit},
        {"other tool", "Read", edit},
        {"lower-case tool", "edit", edit},
        {"same text", "Edit", {{"file_path", "f"}, {"old_string", "a\n"}, {"new_string", "a\n"}}},
        {"both empty", "Edit", {{"file_path", "f"}, {"old_string", ""}, {"new_string", ""}}},
        {"number", "Edit", {{"file_path", "f"}, {"old_string", "a"}, {"new_string", 5}}},
        {"no path", "Edit", {{"old_string", "a"}, {"new_string", "b"}}},
        {"empty write", "Write", {{"file_path", "f"}, {"content", ""}}},
        {"write without path", "Write", {{"content", "x"}}},
        {"empty edits", "MultiEdit", {{"file_path", "f"}, {"edits", json::array()}}},
        {"edits not objects", "MultiEdit", {{"file_path", "f"}, {"edits", {1, 2}}}},
        {"no valid edit", "MultiEdit", {{"file_path", "f"}, {"edits", {{{"old_string", "a"}}}}}},
    };
    // Each row must yield no diff, rather than an empty one or an exception, including rows whose
    // fields are absent or of the wrong JSON type.
    for (const Case& c : nothing) EXPECT_EQ(buildFileDiff(c.tool, c.input, "p"), std::nullopt) << c.what;

    // The middle edit has a number for new_string and is skipped without spooling the others. The
    // first edit gives one removal and one addition, the third one addition, hence 2 added and 1
    // removed in two hunks.
    const json multi = {{"file_path", "/m.txt"},
                        {"edits",
                         {{{"old_string", "a\nb"}, {"new_string", "a\nB"}},
                          {{"old_string", "q"}, {"new_string", 7}},
                          {{"old_string", "k"}, {"new_string", "k\nl"}}}}};
    auto combined = buildFileDiff("MultiEdit", multi, "p");
    ASSERT_TRUE(combined);
    EXPECT_EQ(combined->added, 2);
    EXPECT_EQ(combined->removed, 1);
    ASSERT_EQ(combined->hunks.size(), 2u);
    EXPECT_EQ(combined->hunks[1].lines, (std::vector<DiffLine>{ctx("k", 1, 1), add("l", 2)}))
        << "numbers restart for every edit";
    EXPECT_FALSE(combined->tooLarge);

    const json tooBig = {{"file_path", "/m.txt"},
                         {"edits",
                          {{{"old_string", "a"}, {"new_string", "b"}},
                           {{"old_string", numberedLines("o", 1001)}, {"new_string", numberedLines("n", 1000)}}}}};
    // The limits apply to each edit by itself: 1001 x 1000 is 1,001,000, so the second edit is
    // reduced to counts. That marks the whole result as too large, yet the totals still include
    // both edits: 1 + 1,000 lines added.
    auto large = buildFileDiff("MultiEdit", tooBig, "p");
    ASSERT_TRUE(large);
    EXPECT_TRUE(large->tooLarge);
    EXPECT_EQ(large->hunks.size(), 1u) << "the small edit keeps its hunk";
    EXPECT_EQ(large->added, 1001);

    auto written = buildFileDiff("Write", {{"file_path", "/w"}, {"content", "a\nb\n"}}, "p");
    ASSERT_TRUE(written);
    // Write takes the new-file route, so its content is all additions whatever the path held
    // before.
    EXPECT_TRUE(written->isNewFile);
    EXPECT_EQ(written->added, 2);
}

// The result comes from the first paragraph that still has text once rules, table rows and markers
// are gone. Its lines are joined with single spaces, and a heading ends at the blank line after
// it, which is why "Summary" stands alone.
TEST(DiffEngine, OneLineReductionOfMarkdown) {
    const std::string longParagraph(300, 'w');
    struct Case {
        std::string text;
        // The limit counts characters, not bytes: "éèê" is six bytes in UTF-8 but fits a limit of
        // 3.
        size_t max;
        std::string expected;
    } cases[] = {
        {"## Summary\n\nAll **tests** pass.", 200, "Summary"},
        {"---\n| a | b |\n\n1.  Fixed `x`", 200, "Fixed x"},
        {"---\n***\n___\n| only | table |\n", 200, ""},
        {"", 200, ""},
        {longParagraph, 200, std::string(200, 'w')},
        {"   # Indented", 200, "# Indented"},
        {"- item one\n* item two\n\u2022 item three", 200, "item one item two item three"},
        {"first  line\twith   gaps\nsecond", 200, "first line with gaps second"},
        {"**\n\nreal __text__", 200, "real text"},
        {"#\n##  \n\nafter", 200, "after"},
        {"#\n1. \n\nafter", 200, "1."},
        {"--\nkept", 200, "-- kept"},
        {"éèê àç", 3, "éèê"},
        {"12. Twelve", 200, "Twelve"},
        {"12.Twelve", 200, "12.Twelve"},
    };
    // In the second case the rule and the table row are passed over, then "1." and the backticks
    // are stripped, leaving "Fixed x". Near misses keep their text: "--" is too short for a rule,
    // "12.Twelve" has no space after its dot, and an indented "#" is not taken as a heading.
    for (const Case& c : cases) EXPECT_EQ(DiffEngine::toOneLine(c.text, c.max), c.expected) << c.text;
}
