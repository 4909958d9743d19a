/*
 * Chooses a diff builder by the exact tool name and passes its result on only when it counts an
 * added or removed line. The builders read their fields through stringMember, where null means
 * missing or not a string, and leave the comparison to DiffEngine.
 */
#include "App/Hooks/BuildFileDiff.h"

#include "YarvoKit/DiffEngine.h"

namespace lf {

namespace {

using nlohmann::json;

// Points into `object` without copying, so the input must outlive the use of the result.
const std::string* stringMember(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<FileDiff> editDiff(const json& input) {
    const std::string* old = stringMember(input, "old_string");
    const std::string* replacement = stringMember(input, "new_string");
    const std::string* path = stringMember(input, "file_path");
    // One side may be empty, for a pure insertion or deletion, but not both.
    if (!old || !replacement || !path || (old->empty() && replacement->empty())) return std::nullopt;
    return DiffEngine::fromEdit(*old, *replacement, *path);
}

std::optional<FileDiff> writeDiff(const json& input) {
    const std::string* path = stringMember(input, "file_path");
    const std::string* content = stringMember(input, "content");
    if (!path || !content || content->empty()) return std::nullopt;
    return DiffEngine::fromNew(*content, *path);
}

std::optional<FileDiff> multiEditDiff(const json& input) {
    const std::string* path = stringMember(input, "file_path");
    if (!path || !input.contains("edits")) return std::nullopt;
    // The const operator[] needs an existing key, hence the contains() test before it.
    const json& edits = input["edits"];
    if (!edits.is_array() || edits.empty()) return std::nullopt;
    // Checked in a pass of its own: one element that is no object rejects the whole call, while an
    // object lacking a text is merely skipped below.
    for (const json& edit : edits)
        if (!edit.is_object()) return std::nullopt;
    FileDiff combined;
    combined.path = *path;
    for (const json& edit : edits) {
        const std::string* old = stringMember(edit, "old_string");
        const std::string* replacement = stringMember(edit, "new_string");
        if (!old || !replacement) continue;
        // Each edit is diffed alone and the counts are summed: +2 -1 and +1 -3 give +3 -4.
        FileDiff one = DiffEngine::fromEdit(*old, *replacement, *path);
        combined.added += one.added;
        combined.removed += one.removed;
        combined.tooLarge = combined.tooLarge || one.tooLarge;
        for (DiffHunk& hunk : one.hunks) combined.hunks.push_back(std::move(hunk));
    }
    return combined;
}

}  // namespace

std::optional<FileDiff> buildFileDiff(const std::optional<std::string>& tool, const json& input,
                                      const std::string& /*pillId*/) {
    if (!tool) return std::nullopt;
    std::optional<FileDiff> diff;
    if (*tool == "Edit")
        diff = editDiff(input);
    else if (*tool == "Write")
        diff = writeDiff(input);
    else if (*tool == "MultiEdit")
        diff = multiEditDiff(input);
    // The tooLarge flag alone does not keep a diff.
    if (!diff || (diff->added < 1 && diff->removed < 1)) return std::nullopt;
    return diff;
}

}  // namespace lf
