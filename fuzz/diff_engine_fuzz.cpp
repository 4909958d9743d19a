// The diff engine on any two texts (split at the first NUL byte): no crash, bounded work, and the hunks turn the
// old text into the new one — applying every hunk's removals and additions to the old lines gives the new lines,
// with the line numbers and counts the hunks state.
#include <cstring>

#include "FuzzSupport.h"
#include "YarvoKit/DiffEngine.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    const std::string_view oldText = in.part('\0');
    const std::string_view newText = in.rest();

    const FileDiff diff = DiffEngine::fromEdit(oldText, newText, "f");
    const auto oldLines = DiffEngine::splitLines(oldText);
    const auto newLines = DiffEngine::splitLines(newText);
    check(diff.added >= 0 && diff.removed >= 0, "negative counts");
    if (diff.tooLarge) {
        check(diff.hunks.empty(), "a diff past the limits has hunks");
        return 0;
    }

    // Replays the hunks over the old lines.
    std::vector<std::string> rebuilt;
    size_t next = 0;  // index of the next old line not yet copied
    int64_t added = 0, removed = 0;
    for (const DiffHunk& hunk : diff.hunks) {
        check(hunk.origStart >= 1 || oldLines.empty(), "a hunk starts before line 1");
        const size_t start = hunk.origStart > 0 ? static_cast<size_t>(hunk.origStart - 1) : 0;
        check(start >= next && start <= oldLines.size(), "hunks overlap or run past the old text");
        rebuilt.insert(rebuilt.end(), oldLines.begin() + static_cast<long>(next), oldLines.begin() + static_cast<long>(start));
        next = start;
        for (const DiffLine& line : hunk.lines) {
            switch (line.kind) {
                case DiffLine::Kind::context:
                case DiffLine::Kind::removed:
                    check(next < oldLines.size() && oldLines[next] == line.text, "a hunk's old line is not the old text's");
                    check(line.origLine == static_cast<int64_t>(next + 1), "a wrong old line number");
                    ++next;
                    if (line.kind == DiffLine::Kind::context) {
                        check(line.newLine == static_cast<int64_t>(rebuilt.size() + 1), "a wrong new line number");
                        rebuilt.push_back(line.text);
                    } else {
                        check(line.newLine == -1, "a removed line with a new line number");
                        ++removed;
                    }
                    break;
                case DiffLine::Kind::added:
                    check(line.origLine == -1, "an added line with an old line number");
                    check(line.newLine == static_cast<int64_t>(rebuilt.size() + 1), "a wrong new line number");
                    rebuilt.push_back(line.text);
                    ++added;
                    break;
            }
        }
    }
    rebuilt.insert(rebuilt.end(), oldLines.begin() + static_cast<long>(next), oldLines.end());
    check(rebuilt == newLines, "the hunks do not turn the old text into the new");
    check(added == diff.added && removed == diff.removed, "the counts are not the hunks'");

    const FileDiff created = DiffEngine::fromNew(newText, "f");
    check(created.tooLarge || created.added == static_cast<int64_t>(newLines.size()), "a new file's count is not its lines'");
    check(DiffEngine::toOneLine(newText, 80).find('\n') == std::string::npos, "the one line has a line break");
    return 0;
}
