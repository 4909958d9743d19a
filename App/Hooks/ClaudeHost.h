#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lf {

class Workspace;

// A recognised terminal that hosts an agent session, from what the relay reports: the terminal's TERM_PROGRAM and
// the host application's bundle identifier (on Linux the application id, for the Linux terminals of the catalogue).
struct ClaudeHost {
    std::string bundleId;
    std::string name;

    bool operator==(const ClaudeHost&) const = default;

    // Bundle identifier (or Linux application id) -> display name. Built once, never changed.
    static const std::map<std::string, std::string, std::less<>>& terminals();
    // Lower-cased TERM_PROGRAM -> bundle identifier.
    static const std::map<std::string, std::string, std::less<>>& termPrograms();

    // The reported bundle identifier when it is catalogued (exact case), else the terminal of the lower-cased
    // TERM_PROGRAM; nothing otherwise.
    static std::optional<ClaudeHost> terminal(std::string_view termProgram, std::string_view bundleId);
    // The catalogue's display name of a terminal.
    static std::optional<std::string> displayName(std::string_view bundleId);
    // Brings a catalogued terminal to the front, or launches it; true whenever the identifier is catalogued.
    static bool activate(const std::optional<std::string>& bundleId);
    static bool activate(const std::optional<std::string>& bundleId, Workspace& workspace);
};

}  // namespace lf
