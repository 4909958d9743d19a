#include "App/Hooks/HookContext.h"

#include "YarvoKit/TextTrim.h"

namespace lf::hook_context {

using nlohmann::json;

std::string stringValue(const json& payload, const char* key) {
    if (!payload.is_object()) return {};
    auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json jsonObject(const json& payload, const char* key) {
    if (payload.is_object()) {
        auto it = payload.find(key);
        if (it != payload.end() && it->is_object()) return *it;
    }
    return json::object();
}

Session read(const json& payload) {
    Session s;
    auto has = [&](const char* key) { return payload.contains(key) && payload[key].is_string(); };
    s.sessionId = has("session_id")        ? stringValue(payload, "session_id")
                  : has("conversation_id") ? stringValue(payload, "conversation_id")
                                           : "unknown";
    s.cwd = stringValue(payload, "cwd");
    s.rawAgent = stringValue(payload, "vimbel_agent");
    s.termProgram = stringValue(payload, "term_program");
    s.bundleId = stringValue(payload, "bundle_id");
    const json tab = jsonObject(payload, "terminal_tab");
    s.terminalTab = {stringValue(tab, "service"), stringValue(tab, "window"), stringValue(tab, "session")};
    return s;
}

bool isCursor(std::string_view bundleId) {
    const std::string lower = asciiLowercased(bundleId);
    return lower == "com.todesktop.230313mzl4w4u92" || lower == "cursor";
}

bool isVSCode(std::string_view termProgram, std::string_view bundleId) {
    return asciiLowercased(termProgram).find("vscode") != std::string::npos ||
           asciiLowercased(bundleId).find("vscode") != std::string::npos;
}

}  // namespace lf::hook_context
