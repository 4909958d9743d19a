#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lf::host {

// One program of the table of Linux applications (Resources/linux-apps.json). The desktop layer names running
// windows by it and the hook relay names an agent session's host by it, so the two always agree.
struct LinuxApp {
    std::string id;                                                // the identifier the whole app uses for the program
    std::string name;                                              // display name
    std::string kind;                                              // "terminal", "editor", "browser" or "player"
    std::vector<std::string> linuxIds;                             // desktop file ids and WM_CLASS names, lower case
    std::vector<std::string> processes;                            // /proc comm names
    std::vector<std::pair<std::string, std::string>> environment;  // variable, required value ("" for any)
};

// The table's JSON text, as built into the program.
extern const std::string_view linuxAppTableJson;

// The table's rows in order, read once.
const std::vector<LinuxApp>& linuxApps();

// The identifier of the program with this Linux application id (compared without case), when the table has it.
std::optional<std::string> appIdForLinuxId(std::string_view linuxId);

}  // namespace lf::host
