#pragma once
#include "Platform/Foundation/Json.h"
#include <optional>
#include <string>

#include "YarvoKit/FileDiff.h"

namespace lf {

// The file change of a finished "Edit", "Write" or "MultiEdit" call, from its tool input; nothing for other tools,
// for missing or mistyped fields, and for a change of no line. `pillId` is not used.
std::optional<FileDiff> buildFileDiff(const std::optional<std::string>& tool, const nlohmann::json& input,
                                      const std::string& pillId);

}  // namespace lf
