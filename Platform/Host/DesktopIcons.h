#pragma once
#include <filesystem>
#include <optional>
#include <vector>

namespace lf::host {

// The icon file of an application's desktop entry: its Icon key as an absolute path, or the name looked up in the
// hicolor icon theme (bitmaps of the sizes nearest `size` first, then scalable ones) and the pixmaps folder of each
// data folder. `dataDirs` empty: $XDG_DATA_HOME and $XDG_DATA_DIRS. None when the entry names no icon that exists.
std::optional<std::filesystem::path> desktopEntryIcon(const std::filesystem::path& desktopFile, int size = 48,
                                                      std::vector<std::filesystem::path> dataDirs = {});

}  // namespace lf::host
