#pragma once
#include <filesystem>

namespace lf {

// Opens the folder in the desktop's file manager. Returns false when no file manager took it.
bool revealInFileViewer(const std::filesystem::path& folder);

}  // namespace lf
