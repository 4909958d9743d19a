#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lf {

// One line of a hunk; -1 marks the side on which the line does not exist.
struct DiffLine {
    enum class Kind { context, added, removed };
    Kind kind = Kind::context;
    std::string text;
    int64_t origLine = -1;
    int64_t newLine = -1;

    bool operator==(const DiffLine&) const = default;
};

struct DiffHunk {
    int64_t origStart = 0;
    int64_t newStart = 0;
    std::vector<DiffLine> lines;

    bool operator==(const DiffHunk&) const = default;
};

// One file change of an agent session. `id` is 0 as produced by the diff engine; the central state gives each
// stored diff its own running number.
struct FileDiff {
    int64_t id = 0;
    std::string path;
    int64_t added = 0;
    int64_t removed = 0;
    std::vector<DiffHunk> hunks;
    bool tooLarge = false;  // only the counts are known
    bool isNewFile = false;

    bool operator==(const FileDiff&) const = default;
};

}  // namespace lf
