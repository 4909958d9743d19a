#pragma once
#include "Platform/Foundation/Json.h"
#include <string>
#include <string_view>

#include "Platform/Services/TerminalTabs.h"

// The values every hook message is read for, with the rule that a value of the wrong JSON type counts as absent.
namespace lf::hook_context {

// The member's text, or empty when it is absent or not a string.
std::string stringValue(const nlohmann::json& payload, const char* key);
// The member when it is an object, else an empty object.
nlohmann::json jsonObject(const nlohmann::json& payload, const char* key);
// The same without a copy: the member itself, or one empty object shared by all.
const nlohmann::json& objectMember(const nlohmann::json& payload, const char* key);

struct Session {
    std::string sessionId;  // "session_id", else "conversation_id", else "unknown"
    std::string cwd;
    std::string rawAgent;  // "vimbel_agent" as sent
    std::string termProgram;
    std::string bundleId;
    TerminalTab terminalTab;  // "terminal_tab": the terminal's bus name and the tab's object paths
};

Session read(const nlohmann::json& payload);

// The Cursor editor, by its macOS bundle identifier or its Linux application id ("cursor", as the relay reports).
bool isCursor(std::string_view bundleId);
// Visual Studio Code's terminal: "vscode" in the terminal program or the bundle identifier, in any case.
bool isVSCode(std::string_view termProgram, std::string_view bundleId);

}  // namespace lf::hook_context
