// The icon lookup of an application's desktop entry, over any file bytes: it never climbs out of the icon folders
// it was given (a name with a slash or "..", or an absolute path that is not a file, finds nothing), and whatever it
// returns is a file that exists.
#include <fstream>

#include "FuzzSupport.h"
#include "Platform/Host/DesktopIcons.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputDir dir;
    const auto icons = dir.path() / "share";
    std::filesystem::create_directories(icons / "icons/hicolor/48x48/apps");
    std::ofstream(icons / "icons/hicolor/48x48/apps/app.png") << "x";
    const auto entry = dir.path() / "app.desktop";
    std::ofstream(entry, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    const auto found = host::desktopEntryIcon(entry, 48, {icons});
    if (!found) return 0;
    std::error_code ec;
    check(std::filesystem::is_regular_file(*found, ec), "an icon that is not a file: " + found->string());
    // Outside the icon folders only when the entry named that very path.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto text = found->string();
    check(text.rfind(icons.string() + "/", 0) == 0 || input.find("Icon=" + text) != std::string::npos,
          "an icon outside the icon folders: " + text);
    return 0;
}
