/*
 * Manages the autostart entry that launches the application at login, and tells whether this
 * launch came from it. The entry file is the only state: setEnabled writes or unlinks it, and
 * isEnabled reads it afresh on each call. The launch argument ties the two halves together, since
 * execLine puts it into the entry and launchedAtLogin looks for it.
 */
#include "Platform/Services/LoginItem.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Text.h"

namespace lf::LoginItem {

namespace fs = std::filesystem;

namespace {

constexpr double kBootWindowSeconds = 180;

fs::path autostartDir() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative XDG_CONFIG_HOME falls back to ~/.config.
    fs::path base = config && *config && fs::path(config).is_absolute() ? fs::path(config) : Paths::home() / ".config";
    return base / "autostart";
}

std::optional<double> readUptime() {
    std::ifstream in("/proc/uptime");
    double seconds = 0;
    if (!(in >> seconds)) return std::nullopt;
    return seconds;
}

}  // namespace

fs::path entryPath() {
    return autostartDir() / (std::string(Bundle::identifier) + ".desktop");
}

std::optional<std::string> execLine(const fs::path& executable) {
    const std::string path = executable.string();
    // A relative path or one with control characters, such as a newline that would end the Exec
    // line early, yields nothing.
    if (!executable.is_absolute()) return std::nullopt;
    if (std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
        return std::nullopt;
    // Quoting rule of the Exec key, then "%" doubled, then the string escape that turns each backslash into two.
    std::string quoted = "\"";
    // A directory named a$b is written a\$b here and a\\$b after the second pass; 50% becomes
    // 50%%.
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    quoted += "\" ";
    quoted += launchArgument;
    std::string escaped;
    for (char c : quoted) {
        escaped += c;
        if (c == '\\') escaped += '\\';
    }
    return escaped;
}

bool isEnabled() {
    auto text = readFile(entryPath());
    if (!text) return false;
    bool inEntry = false;
    for (const std::string& raw : Text::split(*text, "\n")) {
        const std::string line = Text::trimmed(raw);
        if (!line.empty() && line.front() == '[') {
            // Keys count only inside this group; those of other groups in the file are skipped.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

std::optional<std::string> setEnabled(bool enabled, const fs::path& executable) {
    const fs::path entry = entryPath();
    if (!enabled) {
        // An entry that is already gone counts as switched off, not as an error.
        if (::unlink(entry.c_str()) != 0 && errno != ENOENT) return std::string(std::strerror(errno));
        return std::nullopt;
    }
    auto exec = execLine(executable);
    if (!exec) return "the application's path cannot be written into an autostart entry: " + executable.string();
    std::error_code ec;
    // The autostart folder may not exist yet; one that is already there is no error.
    fs::create_directories(entry.parent_path(), ec);
    if (ec) return ec.message();
    const std::string text = std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + Bundle::displayName +
                             "\n" + "Exec=" + *exec + "\n" + "NoDisplay=true\n" + "X-GNOME-Autostart-enabled=true\n";
    AtomicWriteOptions options;
    options.newFileMode = 0644;
    if (auto error = writeFileAtomically(entry, text, options)) return error->message;
    return std::nullopt;
}

bool launchedAtLogin(const std::vector<std::string>& arguments, std::optional<double> uptimeSeconds) {
    if (std::find(arguments.begin(), arguments.end(), launchArgument) != arguments.end()) return true;
    // Without the argument, uptime decides: 179 s counts as a login launch, 180 s does not, and
    // neither does an unreadable uptime.
    if (!uptimeSeconds) uptimeSeconds = readUptime();
    return uptimeSeconds && *uptimeSeconds < kBootWindowSeconds;
}

}  // namespace lf::LoginItem
