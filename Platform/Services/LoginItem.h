#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lf {

// Launch at login through the desktop's autostart folder: an entry "<bundle id>.desktop" in
// $XDG_CONFIG_HOME/autostart that starts the executable with the login argument, by which a launch at login is
// told from a launch by the user.
namespace LoginItem {

inline constexpr const char* launchArgument = "--login-item";

std::filesystem::path entryPath();

// True when the entry exists and the desktop would start it (not hidden, not switched off).
bool isEnabled();

// Writes (atomically) or removes the entry; the error's description on failure. The executable must be an absolute
// path without control characters.
std::optional<std::string> setEnabled(bool enabled, const std::filesystem::path& executable);

// The Exec value that starts the executable with the login argument, quoted and escaped for a desktop entry.
std::optional<std::string> execLine(const std::filesystem::path& executable);

// Launched by the autostart entry (the login argument is among the arguments), or the system has been up for less
// than 180 s. `uptimeSeconds` none: read from /proc/uptime.
bool launchedAtLogin(const std::vector<std::string>& arguments, std::optional<double> uptimeSeconds = std::nullopt);

}  // namespace LoginItem

}  // namespace lf
