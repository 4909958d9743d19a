#pragma once
#include <optional>
#include <string>
#include <vector>

namespace lf::host {

struct OpenPanelOptions {
    bool canChooseFiles = true, canChooseDirectories = false, allowsMultipleSelection = false;
    std::string directory;                       // where it opens; empty: the home folder
    std::vector<std::string> allowedExtensions;  // "png", "json"; empty: any file
    std::string title;
};
// A modal open panel; the chosen paths, empty when cancelled.
std::vector<std::string> runOpenPanel(const OpenPanelOptions& options);

struct SavePanelOptions {
    std::string directory, fileName, title;
    std::vector<std::string> allowedExtensions;
};
// A modal save panel; the path to write, none when cancelled. Asks before replacing an existing file.
std::optional<std::string> runSavePanel(const SavePanelOptions& options);

}  // namespace lf::host
