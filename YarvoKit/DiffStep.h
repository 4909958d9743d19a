#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lf {

// A step of a pill that stands for one recorded file change: the marker U+E001, the file name, a TAB, then
// "added:removed:diffId" in decimal. Any step that begins with the marker is a diff step and is never shown as text.
inline constexpr std::string_view diffStepMarker = "\xEE\x80\x81";

struct DiffStepFields {
    std::string filename;
    int64_t added = 0;
    int64_t removed = 0;
    int64_t diffId = 0;

    bool operator==(const DiffStepFields&) const = default;
};

std::string makeDiffStep(std::string_view filename, int64_t added, int64_t removed, int64_t diffId);
bool isDiffStep(std::string_view step);
// Nothing unless the step is the marker, a file name, a TAB and exactly three ":"-separated decimal integers.
std::optional<DiffStepFields> parseDiffStep(std::string_view step);

}  // namespace lf
