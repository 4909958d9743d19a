/*
 * Converts the state records to and from JSON. The library finds the to_json and from_json
 * overloads by argument type, so nested values such as a message's role or a result's items pass
 * through the functions here. Decoders build a complete record before assigning it, so an
 * exception on the way leaves the target as it was.
 */
#include "YarvoKit/StateRecords.h"

#include "YarvoKit/JsonCoding.h"

namespace lf {

using namespace json_coding;

namespace {
// Shared by encoder and decoder so the two cannot disagree; changing a text here makes JSON
// written with the old one unreadable as that role.
constexpr std::array<std::pair<ChatRole, std::string_view>, 2> kRoleNames{{
    {ChatRole::user, "user"},
    {ChatRole::assistant, "assistant"},
}};
}  // namespace

void to_json(nlohmann::json& j, const ChatRole& r) {
    caseToJson(j, r, kRoleNames);
}
void from_json(const nlohmann::json& j, ChatRole& r) {
    caseFromJson(j, r, kRoleNames);
}

void to_json(nlohmann::json& j, const ChatMessage& m) {
    // Each element of the brace list is a pair that starts with a string, which makes the library
    // build an object rather than an array.
    j = {{"id", m.id}, {"role", m.role}, {"content", m.content}};
}
void from_json(const nlohmann::json& j, ChatMessage& m) {
    m = ChatMessage{field<UUID>(j, "id"), field<ChatRole>(j, "role"), field<std::string>(j, "content")};
}

// Has a name of its own because the context is an alias of std::variant: argument-dependent lookup
// would search std and prompt_context, not lf, and miss a to_json overload declared here.
void promptContextToJson(nlohmann::json& j, const PromptContext& c) {
    j = nlohmann::json::object();
    if (const auto* w = std::get_if<prompt_context::Window>(&c)) {
        nlohmann::json body{{"appName", w->appName}, {"title", w->title}};
        putOptional(body, "url", w->url);
        j["window"] = std::move(body);
    } else {
        const auto& f = std::get<prompt_context::File>(c);
        nlohmann::json body{{"name", f.name}};
        putOptional(body, "fileURL", f.fileURL);
        j["file"] = std::move(body);
    }
}

PromptContext promptContextFromJson(const nlohmann::json& j) {
    // The size check comes first so that an object holding both "window" and "file" is refused
    // instead of being read as a window; an empty object fails here too.
    if (!j.is_object() || j.size() != 1) throw nlohmann::json::type_error::create(302, "expected one case key", &j);
    if (auto it = j.find("window"); it != j.end())
        return prompt_context::Window{field<std::string>(*it, "appName"), field<std::string>(*it, "title"),
                                      optionalField<std::string>(*it, "url")};
    if (auto it = j.find("file"); it != j.end())
        return prompt_context::File{field<std::string>(*it, "name"), optionalField<std::string>(*it, "fileURL")};
    throw nlohmann::json::other_error::create(501, "unknown prompt context case", &j);
}

void to_json(nlohmann::json& j, const DroppedFile& f) {
    j = {{"url", f.url}, {"name", f.name}};
}
void from_json(const nlohmann::json& j, DroppedFile& f) {
    f = DroppedFile{field<std::string>(j, "url"), field<std::string>(j, "name")};
}

void to_json(nlohmann::json& j, const VoiceMailDraft& d) {
    j = {{"to", d.to}, {"subject", d.subject}, {"body", d.body}};
}
void from_json(const nlohmann::json& j, VoiceMailDraft& d) {
    d = VoiceMailDraft{field<std::string>(j, "to"), field<std::string>(j, "subject"), field<std::string>(j, "body")};
}

void to_json(nlohmann::json& j, const ResultItem& i) {
    j = {{"label", i.label}, {"detail", i.detail}};
    putOptional(j, "url", i.url);
}
void from_json(const nlohmann::json& j, ResultItem& i) {
    i = ResultItem{field<std::string>(j, "label"), field<std::string>(j, "detail"),
                   optionalField<std::string>(j, "url")};
}

void to_json(nlohmann::json& j, const SearchResult& r) {
    j = {{"title", r.title}, {"items", r.items}};
    putOptional(j, "note", r.note);
}
void from_json(const nlohmann::json& j, SearchResult& r) {
    const auto& items = requireKey(j, "items");
    // Without this check the loop below would accept other kinds: iterating a JSON null yields
    // nothing, so it would pass as an empty list, and an object would yield its values.
    if (!items.is_array()) throw nlohmann::json::type_error::create(302, "expected an array", &items);
    SearchResult out{field<std::string>(j, "title"), {}, optionalField<std::string>(j, "note")};
    for (const auto& item : items) out.items.push_back(item.get<ResultItem>());
    r = std::move(out);
}

}  // namespace lf
