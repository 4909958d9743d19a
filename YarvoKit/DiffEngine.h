#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "YarvoKit/FileDiff.h"

namespace lf {

// Line diffs of an agent's file changes, with hunks of three context lines; texts too large for the line-by-line
// comparison get counts only. Stateless; every function may run on any thread.
struct DiffEngine {
    DiffEngine() = delete;

    // Inclusive bounds of what still gets a full diff.
    static constexpr std::size_t maxBytes = 204'800;
    static constexpr std::size_t maxLines = 4'000;
    static constexpr std::size_t maxLineProduct = 1'000'000;
    static constexpr std::size_t contextLines = 3;

    // One replacement: `old` replaced by `new` in the file at `path`.
    static FileDiff fromEdit(std::string_view old, std::string_view replacement, const std::string& path);
    // A newly written file: every line added.
    static FileDiff fromNew(std::string_view content, const std::string& path);
    // The first meaningful paragraph of a markdown text as one plain line of at most `maxChars` characters.
    static std::string toOneLine(std::string_view text, std::size_t maxChars);

    // The steps behind fromEdit, open to the diff card's tests.
    // CR LF folded to LF, split at LF, a final empty part dropped.
    static std::vector<std::string> splitLines(std::string_view text);
    // Longest common subsequence of whole lines; within each gap removals come before additions.
    static std::vector<DiffLine> buildDiffLines(const std::vector<std::string>& oldLines,
                                                const std::vector<std::string>& newLines);
    static std::vector<DiffHunk> buildHunks(const std::vector<DiffLine>& lines, std::size_t context);
    // Counts of lines that occur only on one side, for texts past the limits.
    static FileDiff countFallback(std::string_view old, std::string_view replacement, const std::string& path,
                                  bool tooLarge);
};

}  // namespace lf
