/*
 * Tells whether the user's Claude settings point at the relay by reading and parsing the JSON file
 * afresh on each call; the overload without arguments only supplies the home folder.
 */
#include "App/Installers/StatusLineCheck.h"

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Paths.h"

namespace lf {

bool statusLineInstalled(const std::filesystem::path& home) {
    auto text = readFile(home / ".claude" / "settings.json");
    if (!text) return false;
    // With exceptions off, malformed text gives a discarded value, which then fails the is_object
    // test.
    auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return false;
    auto line = doc.find("statusLine");
    if (line == doc.end() || !line->is_object()) return false;
    auto command = line->find("command");
    return command != line->end() && command->is_string() &&
           command->get_ref<const std::string&>().find("lf-hook") != std::string::npos;
}

bool statusLineInstalled() {
    return statusLineInstalled(Paths::home());
}

}  // namespace lf
