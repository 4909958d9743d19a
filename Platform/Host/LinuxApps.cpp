/*
 * Parses the built-in JSON table into LinuxApp rows on first use and finds a program's identifier
 * by scanning those rows.
 */
#include "Platform/Host/LinuxApps.h"

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/Text.h"

namespace lf::host {

namespace {

// A missing key or an entry that is not a string throws, which ends the parse in linuxApps().
std::vector<std::string> texts(const nlohmann::json& row, const char* key) {
    std::vector<std::string> list;
    for (const auto& value : row.at(key)) list.push_back(value.get<std::string>());
    return list;
}

}  // namespace

// The local static is filled once, even with several threads calling, and references to its rows
// stay valid until the program exits.
const std::vector<LinuxApp>& linuxApps() {
    // The table is built in; a malformed one fails the build's tests, not a user's start.
    static const std::vector<LinuxApp> rows = [] {
        std::vector<LinuxApp> list;
        const auto table = nlohmann::json::parse(linuxAppTableJson);
        for (const auto& row : table.at("apps")) {
            LinuxApp app;
            app.id = row.at("id").get<std::string>();
            app.name = row.at("name").get<std::string>();
            app.kind = row.at("kind").get<std::string>();
            app.linuxIds = texts(row, "linuxIds");
            app.processes = texts(row, "processes");
            for (const auto& pair : row.at("environment"))
                app.environment.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
            list.push_back(std::move(app));
        }
        return list;
    }();
    return rows;
}

// Only the argument is lowercased, so the table's ids must already be lower case to match. If two
// rows list the same id, the earlier one wins.
std::optional<std::string> appIdForLinuxId(std::string_view linuxId) {
    const std::string id = Text::lowercased(linuxId);
    for (const LinuxApp& app : linuxApps())
        for (const std::string& known : app.linuxIds)
            if (known == id) return app.id;
    return std::nullopt;
}

}  // namespace lf::host
