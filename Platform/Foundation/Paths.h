#pragma once
#include <filesystem>

namespace lf {

// Where the app keeps its files, from HOME and the XDG variables, read at each call so tests can move them.
namespace Paths {
std::filesystem::path home();
// $XDG_DATA_HOME (default ~/.local/share): the platform's Application Support.
std::filesystem::path applicationSupport();
// Application Support + "LedgeFinch": socket, relay scripts, Flow, Notes, Models, Sounds, inbox, recap.json.
std::filesystem::path appSupportDir();
// $XDG_STATE_HOME/LedgeFinch (default ~/.local/state): the app's Logs folder.
std::filesystem::path logsDir();
// $XDG_CONFIG_HOME/LedgeFinch (default ~/.config): preferences.
std::filesystem::path configDir();
std::filesystem::path cacheDir();
std::filesystem::path temporaryDir();
}  // namespace Paths

}  // namespace lf
