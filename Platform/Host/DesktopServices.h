#pragma once
#include <filesystem>
#include <string>

namespace lf {

// Opens the folder in the desktop's file manager. Returns false when no file manager took it.
bool revealInFileViewer(const std::filesystem::path& folder);

// Opens a web address in the default browser. Returns false when nothing took it.
bool openURL(const std::string& url);

}  // namespace lf
