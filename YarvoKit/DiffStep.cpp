/*
 * Packs one file change into a marked text step and unpacks it again. makeDiffStep and
 * parseDiffStep share the marker and the field order, so both must change together. Parsing gives
 * nothing as soon as one piece is missing or malformed, never partly filled fields.
 */
#include "YarvoKit/DiffStep.h"

#include <charconv>

namespace lf {

namespace {

// A decimal integer with an optional sign, the whole text and nothing else; nothing on overflow.
std::optional<int64_t> decimal(std::string_view text) {
    // from_chars takes a minus sign but no plus, so the plus is removed by hand. Without the
    // second test "+-5" would pass as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing text such as "12x".
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string makeDiffStep(std::string_view filename, int64_t added, int64_t removed, int64_t diffId) {
    std::string step(diffStepMarker);
    step += filename;
    step += '\t';
    step += std::to_string(added) + ":" + std::to_string(removed) + ":" + std::to_string(diffId);
    return step;
}

bool isDiffStep(std::string_view step) {
    return step.starts_with(diffStepMarker);
}

std::optional<DiffStepFields> parseDiffStep(std::string_view step) {
    if (!isDiffStep(step)) return std::nullopt;
    step.remove_prefix(diffStepMarker.size());
    // The first TAB ends the file name, so a name given to makeDiffStep must not contain one.
    const std::size_t tab = step.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    DiffStepFields fields;
    fields.filename = std::string(step.substr(0, tab));
    std::string_view rest = step.substr(tab + 1);
    // At most two splits: a third ":" stays inside the last part, which then is no integer.
    const std::size_t first = rest.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = rest.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // For "3:1:42" the colons are at 1 and 3, giving 3 added, 1 removed and diffId 42.
    const auto added = decimal(rest.substr(0, first));
    const auto removed = decimal(rest.substr(first + 1, second - first - 1));
    const auto diffId = decimal(rest.substr(second + 1));
    if (!added || !removed || !diffId) return std::nullopt;
    fields.added = *added;
    fields.removed = *removed;
    fields.diffId = *diffId;
    return fields;
}

}  // namespace lf
