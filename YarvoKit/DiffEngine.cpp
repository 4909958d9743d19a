/*
 * Computes line diffs between two texts and, separately, condenses markdown to one line. fromEdit
 * checks the size limits, splits both texts into lines, aligns them with a
 * longest-common-subsequence table and groups the changes into hunks; past a limit it hands over
 * to countFallback, which only counts. fromNew needs no comparison, since every line is an
 * addition. toOneLine cuts its text into paragraphs and reduces them in order until one leaves
 * some text. No state is kept between calls.
 */
#include "YarvoKit/DiffEngine.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Platform/Foundation/Text.h"

namespace lf {

namespace {

// Split at every occurrence of `separator`, keeping empty parts (also a final one).
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    // The parts are views into the given text, so that text must outlive them. An empty text gives
    // one empty part, and "a\n" gives "a" and "".
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A markdown rule: at least three characters, all "-", all "*" or all "_".
bool isRule(std::string_view s) {
    if (s.size() < 3) return false;
    const char c = s.front();
    if (c != '-' && c != '*' && c != '_') return false;
    return std::all_of(s.begin(), s.end(), [c](char x) { return x == c; });
}

// One pass from left to right without overlaps: "***" without "**" leaves "*". The needle must not
// be empty, because start would then never advance.
std::string removingAll(std::string text, std::string_view needle) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(needle, start);
        if (at == std::string::npos) {
            out.append(text, start, std::string::npos);
            return out;
        }
        out.append(text, start, at - start);
        start = at + needle.size();
    }
}

// Decodes one code point at `i` (ill-formed bytes read as one U+FFFD each); advances `i`.
char32_t decodeAt(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The leading bits of the first byte give the sequence length: 0xE2 shifted right by 4 is 0xE,
    // so three bytes. A stray continuation byte gives 0 and takes the ill-formed path, as does a
    // sequence cut off by the end of the text.
    int length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            // Skips only the first byte, so the byte that broke the sequence is decoded again as a
            // possible start of its own.
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    return c;
}

// A leading ordered-list number: one or more digits, ".", one or more white space characters. The length of that
// prefix in bytes, or 0.
std::size_t orderedListPrefix(std::string_view line) {
    // "12. Buy" gives 4: two digits, the dot and one space. "3.14" gives 0, because no white space
    // follows the dot. White space is decoded by code point, so a space outside ASCII can count
    // too.
    std::size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == 0 || i >= line.size() || line[i] != '.') return 0;
    ++i;
    std::size_t end = i;
    while (end < line.size()) {
        std::size_t next = end;
        const char32_t c = decodeAt(line, next);
        if (!Text::isWhitespaceOrNewline(c)) break;
        end = next;
    }
    return end > i ? end : 0;
}

// Drops heading marks first and then at most one list marker: "## 1. Setup" becomes "Setup", while
// "- 1. Setup" keeps its "1.".
std::string reduceLine(std::string_view line) {
    while (!line.empty() && line.front() == '#') line.remove_prefix(1);
    line = trimBlanks(line);
    if (line.starts_with("- ") || line.starts_with("* ")) {
        line.remove_prefix(2);
    } else if (line.starts_with("\u2022 ")) {
        line.remove_prefix(std::string_view("\u2022 ").size());
    } else if (const std::size_t n = orderedListPrefix(line)) {
        line.remove_prefix(n);
    }
    return std::string(trimBlanks(line));
}

// Emphasis and code marks go before the lines are reduced, since they can hide a list marker:
// "**1. Setup**" becomes "1. Setup" and then "Setup". Single "*" and "_" characters stay.
std::string reduceParagraph(const std::vector<std::string_view>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) joined.push_back('\n');
        joined.append(lines[i]);
    }
    joined = removingAll(std::move(joined), "**");
    joined = removingAll(std::move(joined), "__");
    joined = removingAll(std::move(joined), "`");

    std::string spaced;
    for (std::string_view line : splitKeepingEmpty(joined, '\n')) {
        std::string reduced = reduceLine(line);
        // A line made only of marks, such as a "```" fence, is empty by now; skipping it avoids a
        // stray separator.
        if (reduced.empty()) continue;
        if (!spaced.empty()) spaced.push_back(' ');
        spaced += reduced;
    }
    // Runs of spaces and tabs become one space.
    std::string out;
    std::size_t i = 0;
    while (i < spaced.size()) {
        while (i < spaced.size() && isBlank(spaced[i])) ++i;
        std::size_t end = i;
        while (end < spaced.size() && !isBlank(spaced[end])) ++end;
        if (end > i) {
            if (!out.empty()) out.push_back(' ');
            out.append(spaced, i, end - i);
        }
        i = end;
    }
    return out;
}

int64_t countKind(const std::vector<DiffLine>& lines, DiffLine::Kind kind) {
    return std::count_if(lines.begin(), lines.end(), [kind](const DiffLine& l) { return l.kind == kind; });
}

}  // namespace

std::vector<std::string> DiffEngine::splitLines(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped, so texts that differ just in these line
        // endings compare equal. A lone CR stays in its line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF follows
        folded.push_back(text[i]);
    }
    std::vector<std::string> lines;
    for (std::string_view part : splitKeepingEmpty(folded, '\n')) lines.emplace_back(part);
    // "a\nb\n" and "a\nb" both give two lines, so a final line break alone is no change. "a\n\n"
    // still keeps one empty line, and an empty text gives no lines.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::vector<DiffLine> DiffEngine::buildDiffLines(const std::vector<std::string>& oldLines,
                                                 const std::vector<std::string>& newLines) {
    const std::size_t m = oldLines.size();
    const std::size_t n = newLines.size();

    // Lines become small integers so the table compares numbers, not texts.
    std::unordered_map<std::string_view, uint32_t> ids;
    ids.reserve(m + n);
    // Equal lines get the same number whichever side they come from; a new line gets the map's
    // size before the insertion, so numbering starts at 0. The keys are views into the two input
    // vectors, which stay unchanged meanwhile.
    auto idOf = [&ids](const std::string& line) { return ids.emplace(line, static_cast<uint32_t>(ids.size())).first->second; };
    std::vector<uint32_t> a(m), b(n);
    for (std::size_t i = 0; i < m; ++i) a[i] = idOf(oldLines[i]);
    for (std::size_t j = 0; j < n; ++j) b[j] = idOf(newLines[j]);

    const std::size_t width = n + 1;
    // The cell for i and j holds the length of the longest common subsequence of the first i old
    // and first j new lines. Row 0 and column 0 stay 0 as the base case. Within fromEdit's limits
    // this is at most 1,000,000 + 4,000 + 1 cells; a direct caller has no such bound.
    std::vector<uint32_t> table((m + 1) * width, 0);
    for (std::size_t i = 1; i <= m; ++i) {
        uint32_t* row = &table[i * width];
        const uint32_t* above = &table[(i - 1) * width];
        const uint32_t ai = a[i - 1];
        for (std::size_t j = 1; j <= n; ++j)
            row[j] = ai == b[j - 1] ? above[j - 1] + 1 : std::max(above[j], row[j - 1]);
    }

    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // 1-based (old, new)
    std::size_t i = m, j = n;
    // Walks back from the last cell, so the pairs come out in reverse order. For old "a", "b" and
    // new "b", "a" both neighbours hold 1; the tie drops old "b", then "a" pairs with "a", and the
    // diff reads: add "b", keep "a", remove "b".
    while (i > 0 && j > 0) {
        if (a[i - 1] == b[j - 1]) {
            pairs.emplace_back(i, j);
            --i;
            --j;
        } else if (table[(i - 1) * width + j] >= table[i * width + j - 1]) {
            --i;  // ties drop an old line
        } else {
            --j;
        }
    }
    std::reverse(pairs.begin(), pairs.end());

    std::vector<DiffLine> lines;
    // Each pair merges two input lines into one output line, so this is the exact final size.
    lines.reserve(m + n - pairs.size());
    auto removed = [&](std::size_t k) {
        lines.push_back({DiffLine::Kind::removed, oldLines[k - 1], static_cast<int64_t>(k), -1});
    };
    auto added = [&](std::size_t k) {
        lines.push_back({DiffLine::Kind::added, newLines[k - 1], -1, static_cast<int64_t>(k)});
    };
    // oi and ni are the next old and new lines not yet written. Before each pair, the unpaired
    // lines of both sides are flushed, old ones first; the loops after the last pair write what
    // remains.
    std::size_t oi = 1, ni = 1;
    for (const auto& [po, pn] : pairs) {
        for (; oi < po; ++oi) removed(oi);
        for (; ni < pn; ++ni) added(ni);
        lines.push_back({DiffLine::Kind::context, oldLines[po - 1], static_cast<int64_t>(po), static_cast<int64_t>(pn)});
        oi = po + 1;
        ni = pn + 1;
    }
    for (; oi <= m; ++oi) removed(oi);
    for (; ni <= n; ++ni) added(ni);
    return lines;
}

std::vector<DiffHunk> DiffEngine::buildHunks(const std::vector<DiffLine>& lines, std::size_t context) {
    // Windows are inclusive index ranges, in ascending order. They merge when they overlap or
    // touch: with a context of 3, changes at 5 and 12 give 2...8 and 9...15, which become one
    // window, while a change at 13 would start at 10 and open a second.
    std::vector<std::pair<std::size_t, std::size_t>> windows;
    for (std::size_t p = 0; p < lines.size(); ++p) {
        if (lines[p].kind == DiffLine::Kind::context) continue;
        // The indexes are unsigned, so the subtraction is guarded near the start of the list.
        const std::size_t start = p >= context ? p - context : 0;
        const std::size_t end = std::min(p + context, lines.size() - 1);
        if (!windows.empty() && start <= windows.back().second + 1)
            windows.back().second = std::max(windows.back().second, end);
        else
            windows.emplace_back(start, end);
    }

    std::vector<DiffHunk> hunks;
    hunks.reserve(windows.size());
    for (const auto& [start, end] : windows) {
        DiffHunk hunk;
        hunk.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(start),
                          lines.begin() + static_cast<std::ptrdiff_t>(end) + 1);
        // Each side starts at its first numbered line, as a missing side is stored as -1. The 1
        // remains when the hunk has no line of that side, for example when everything was added to
        // an empty text.
        hunk.origStart = 1;
        hunk.newStart = 1;
        for (const DiffLine& l : hunk.lines)
            if (l.origLine > 0) {
                hunk.origStart = l.origLine;
                break;
            }
        for (const DiffLine& l : hunk.lines)
            if (l.newLine > 0) {
                hunk.newStart = l.newLine;
                break;
            }
        hunks.push_back(std::move(hunk));
    }
    return hunks;
}

FileDiff DiffEngine::countFallback(std::string_view old, std::string_view replacement, const std::string& path,
                                   bool tooLarge) {
    // Compares by set membership, not by position. Old "a", "b" against new "a", "c", "c" gives
    // two added and one removed; a line that merely moved counts as neither. Empty lines are
    // ignored, and no hunks are built.
    const auto oldLines = splitKeepingEmpty(old, '\n');
    const auto newLines = splitKeepingEmpty(replacement, '\n');
    const std::unordered_set<std::string_view> oldSet(oldLines.begin(), oldLines.end());
    const std::unordered_set<std::string_view> newSet(newLines.begin(), newLines.end());
    FileDiff diff;
    diff.path = path;
    for (std::string_view line : newLines)
        if (!line.empty() && !oldSet.count(line)) ++diff.added;
    for (std::string_view line : oldLines)
        if (!line.empty() && !newSet.count(line)) ++diff.removed;
    diff.tooLarge = tooLarge;
    return diff;
}

FileDiff DiffEngine::fromEdit(std::string_view old, std::string_view replacement, const std::string& path) {
    // The byte limit comes first, so an oversized text is never copied into lines or given a
    // table.
    if (old.size() + replacement.size() > maxBytes) return countFallback(old, replacement, path, true);
    const auto oldLines = splitLines(old);
    const auto newLines = splitLines(replacement);
    const std::size_t m = oldLines.size(), n = newLines.size();
    // Both limits matter: 3,000 and 900 lines pass the sum with 3,900, but their product of
    // 2,700,000 is too large for the table.
    if (m + n > maxLines || m * n > maxLineProduct) return countFallback(old, replacement, path, true);

    const auto lines = buildDiffLines(oldLines, newLines);
    FileDiff diff;
    diff.path = path;
    diff.added = countKind(lines, DiffLine::Kind::added);
    diff.removed = countKind(lines, DiffLine::Kind::removed);
    diff.hunks = buildHunks(lines, contextLines);
    return diff;
}

FileDiff DiffEngine::fromNew(std::string_view content, const std::string& path) {
    FileDiff diff;
    diff.path = path;
    diff.isNewFile = true;
    if (content.size() > maxBytes) {
        // Counts line feeds instead of splitting, which avoids copying a large text.
        diff.added = static_cast<int64_t>(std::count(content.begin(), content.end(), '\n')) + 1;
        diff.tooLarge = true;
        return diff;
    }
    auto lines = splitLines(content);
    diff.added = static_cast<int64_t>(lines.size());
    // Too many lines only suppress the hunk; the count above remains exact.
    if (lines.size() > maxLines) {
        diff.tooLarge = true;
        return diff;
    }
    if (!lines.empty()) {
        // Everything goes into a single hunk whose old side starts at 0, as there are no old
        // lines. Empty content gets no hunk. The texts are moved out of lines, which keeps its
        // size for the loop.
        DiffHunk hunk;
        hunk.origStart = 0;
        hunk.newStart = 1;
        hunk.lines.reserve(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
            hunk.lines.push_back({DiffLine::Kind::added, std::move(lines[i]), -1, static_cast<int64_t>(i + 1)});
        diff.hunks.push_back(std::move(hunk));
    }
    return diff;
}

std::string DiffEngine::toOneLine(std::string_view text, std::size_t maxChars) {
    std::vector<std::vector<std::string_view>> paragraphs;
    std::vector<std::string_view> current;
    for (std::string_view line : splitKeepingEmpty(text, '\n')) {
        const std::string_view trimmed = trimBlanks(line);
        // A blank line, a rule or a table row ends the current paragraph and is itself dropped.
        if (trimmed.empty() || isRule(trimmed) || trimmed.starts_with("|")) {
            if (!current.empty()) paragraphs.push_back(std::move(current));
            // The vector may have just been moved from; clearing gives it a known empty state
            // before reuse.
            current.clear();
            continue;
        }
        current.push_back(line);
    }
    if (!current.empty()) paragraphs.push_back(std::move(current));

    // A paragraph that reduces to nothing, such as a lone code fence, is passed over in favour of
    // the next one.
    for (const auto& paragraph : paragraphs) {
        std::string reduced = reduceParagraph(paragraph);
        if (!reduced.empty()) return Text::prefix(reduced, maxChars);
    }
    return {};
}

}  // namespace lf
