/*
 * Finds the icon file for a desktop entry by reading its Icon value and then probing the data
 * directories on disk. An absolute path is accepted or refused on its own; a plain name is tried
 * as a sized PNG, then as a scalable SVG, then in the pixmaps folders. The first regular file
 * found wins, so the order of the loops sets the preference.
 */
#include "Platform/Host/DesktopIcons.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace lf::host {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened yields no lines and so ends as no icon.
std::optional<std::string> iconKey(const fs::path& desktopFile) {
    std::ifstream in(desktopFile);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Any other group header, such as "[Desktop Action new]", turns this off, so an
            // action's own icon is not taken for the application's.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // Matches at position 0 only, so a localized "Icon[de]=" line is passed over.
        if (inEntry && line.rfind("Icon=", 0) == 0) {
            std::string v = line.substr(5);
            while (!v.empty() && v.back() == ' ') v.pop_back();
            if (!v.empty()) return v;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> defaultDataDirs() {
    std::vector<fs::path> dirs;
    // The user's directory goes first, so at equal size its icon beats a system one.
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
        dirs.emplace_back(home);
    else if (const char* h = std::getenv("HOME"); h && *h)
        dirs.emplace_back(fs::path(h) / ".local/share");
    std::string list = std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "";
    if (list.empty()) list = "/usr/local/share:/usr/share";
    size_t start = 0;
    // Empty parts are skipped: "/a::/b" gives "/a" and "/b". The last part ends at size(), which
    // moves start past it and ends the loop.
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        if (end > start) dirs.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return dirs;
}

bool isFile(const fs::path& p) {
    // With an error code, an unreadable path counts as no file instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<fs::path> desktopEntryIcon(const fs::path& desktopFile, int size, std::vector<fs::path> dataDirs) {
    const auto name = iconKey(desktopFile);
    if (!name) return std::nullopt;
    const fs::path named(*name);
    if (named.is_absolute()) return isFile(named) ? std::optional(named) : std::nullopt;
    // A name never climbs out of the icon folders.
    if (name->find('/') != std::string::npos) return std::nullopt;
    if (dataDirs.empty()) dataDirs = defaultDataDirs();
    std::vector<int> sizes{16, 22, 24, 32, 48, 64, 96, 128, 256, 512};
    // For size 48, 48 ranks 0, 64 ranks 16 and 32 ranks 10016, giving 48, 64, 96, 128, 256, 512,
    // 32, 24, 22, 16.
    std::stable_sort(sizes.begin(), sizes.end(), [size](int a, int b) {
        // The wanted size, then larger ones (they scale down well), then smaller ones.
        auto rank = [size](int s) { return s >= size ? s - size : 10'000 + size - s; };
        return rank(a) < rank(b);
    });
    // Size is the outer loop, so a better size in a later directory beats a worse one in an
    // earlier directory.
    for (int s : sizes)
        for (const fs::path& dir : dataDirs) {
            const fs::path p = dir / "icons/hicolor" / (std::to_string(s) + "x" + std::to_string(s)) / "apps" / (*name + ".png");
            if (isFile(p)) return p;
        }
    for (const fs::path& dir : dataDirs) {
        const fs::path p = dir / "icons/hicolor/scalable/apps" / (*name + ".svg");
        if (isFile(p)) return p;
    }
    // Here the directory comes first and the extension second.
    for (const fs::path& dir : dataDirs)
        for (const char* ext : {".png", ".svg", ".xpm"})
            if (const fs::path p = dir / "pixmaps" / (*name + ext); isFile(p)) return p;
    return std::nullopt;
}

}  // namespace lf::host
