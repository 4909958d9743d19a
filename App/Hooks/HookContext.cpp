/*
 * Turns a hook's JSON payload into a Session of plain strings and a terminal tab, and recognises
 * two editors by their identifiers. Reads go through stringMember or objectMember, which test the
 * JSON type before touching a value, so a payload that isn't even an object gives defaults instead
 * of an exception.
 */
#include "App/Hooks/HookContext.h"

#include "YarvoKit/TextTrim.h"

namespace lf::hook_context {

using nlohmann::json;

namespace {

// The member's text, when it is one.
const std::string* stringMember(const json& payload, const char* key) {
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    // The pointer leads into payload itself, so it holds only while payload lives unchanged.
    return it != payload.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::string stringValue(const json& payload, const char* key) {
    const std::string* text = stringMember(payload, key);
    return text ? *text : std::string();
}

json jsonObject(const json& payload, const char* key) {
    return objectMember(payload, key);
}

const json& objectMember(const json& payload, const char* key) {
    if (payload.is_object()) {
        auto it = payload.find(key);
        if (it != payload.end() && it->is_object()) return *it;
    }
    // Static because the caller gets a reference, which must outlive this call.
    static const json empty = json::object();
    return empty;
}

Session read(const json& payload) {
    Session s;
    // Testing the pointer, not the text, means an empty "session_id" is kept as it is, while a
    // numeric one falls through to "conversation_id".
    if (const std::string* id = stringMember(payload, "session_id"))
        s.sessionId = *id;
    else if (const std::string* conversation = stringMember(payload, "conversation_id"))
        s.sessionId = *conversation;
    else
        s.sessionId = "unknown";
    s.cwd = stringValue(payload, "cwd");
    s.rawAgent = stringValue(payload, "vimbel_agent");
    s.termProgram = stringValue(payload, "term_program");
    s.bundleId = stringValue(payload, "bundle_id");
    const json& tab = objectMember(payload, "terminal_tab");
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
