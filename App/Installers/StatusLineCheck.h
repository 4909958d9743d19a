#pragma once
#include <filesystem>

namespace lf {

// True when the Claude settings file ".claude/settings.json" under `home` has a "statusLine" object whose
// "command" text contains the relay script's name "lf-hook"; false when the file is missing, unreadable or not
// such a document.
bool statusLineInstalled(const std::filesystem::path& home);
bool statusLineInstalled();

}  // namespace lf
