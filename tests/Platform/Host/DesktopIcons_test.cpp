/*
 * Checks which icon file a desktop entry leads to, using small icon trees built in a temporary
 * directory. touch() makes the files, then each case rewrites the same entry and asks
 * desktopEntryIcon() for a size within the user and system directories. Lookups that find nothing
 * are expected to give nullopt.
 */
#include "Platform/Host/DesktopIcons.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TempHome.h"

namespace lf::host {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(DesktopIcons, FindsTheEntrysIconByPathThemeSizeAndPixmaps) {
    test::TempDir dir;
    const fs::path user = dir.path() / "user", system = dir.path() / "system";
    touch(system / "icons/hicolor/32x32/apps/editor.png");
    touch(system / "icons/hicolor/128x128/apps/editor.png");
    touch(user / "icons/hicolor/scalable/apps/vector.svg");
    touch(system / "pixmaps/old.xpm");
    touch(dir.path() / "abs.png");
    struct Case {
        std::string iconLine;
        std::optional<fs::path> found;
    };
    const Case cases[] = {
        {"Icon=editor", system / "icons/hicolor/128x128/apps/editor.png"},  // 48 wanted: the larger one first
        {"Icon=vector", user / "icons/hicolor/scalable/apps/vector.svg"},
        {"Icon=old", system / "pixmaps/old.xpm"},
        {"Icon=" + (dir.path() / "abs.png").string(), dir.path() / "abs.png"},
        {"Icon=" + (dir.path() / "gone.png").string(), std::nullopt},
        {"Icon=../../abs", std::nullopt},
        {"Icon=missing", std::nullopt},
        {"Name=No icon", std::nullopt},
    };
    for (const Case& c : cases) {
        const fs::path entry = dir.path() / "app.desktop";
        // The stream truncates the file, so nothing is left of the case before. The action group's
        // Icon line comes last: if it replaced the entry's own, the found cases would miss, since
        // no file is called other.
        touch(entry, "[Desktop Entry]\nName=App\n" + c.iconLine + "\n[Desktop Action new]\nIcon=other\n");
        EXPECT_EQ(desktopEntryIcon(entry, 48, {user, system}), c.found) << c.iconLine;
    }
    EXPECT_EQ(desktopEntryIcon(dir.path() / "absent.desktop", 48, {user, system}), std::nullopt);
    // A smaller size wanted: the exact size first.
    touch(dir.path() / "app.desktop", "[Desktop Entry]\nIcon=editor\n");
    // Both editor sizes exist, so only the wanted size decides: 48 gave 128x128 above, 32 gives
    // 32x32.
    EXPECT_EQ(desktopEntryIcon(dir.path() / "app.desktop", 32, {user, system}), system / "icons/hicolor/32x32/apps/editor.png");
}

}  // namespace
}  // namespace lf::host
