#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/UUID.h"

// The plain records the central state holds for the chat, prompts, drops, voice mail and the result page.
// Addresses (URL fields) are kept as their absolute URL text.
namespace lf {

enum class ChatRole { user, assistant };

void to_json(nlohmann::json& j, const ChatRole& r);
void from_json(const nlohmann::json& j, ChatRole& r);

// One line of the island chat; identified by id.
struct ChatMessage {
    UUID id;
    ChatRole role = ChatRole::user;
    std::string content;

    bool operator==(const ChatMessage&) const = default;
};

void to_json(nlohmann::json& j, const ChatMessage& m);
void from_json(const nlohmann::json& j, ChatMessage& m);

namespace prompt_context {
// A window of another application; url is the front tab's address of a supported browser.
struct Window {
    std::string appName;
    std::string title;
    std::optional<std::string> url;
    bool operator==(const Window&) const = default;
};
// A file by display name, with its location when known.
struct File {
    std::string name;
    std::optional<std::string> fileURL;
    bool operator==(const File&) const = default;
};
}  // namespace prompt_context

// What is attached to the next chat prompt.
using PromptContext = std::variant<prompt_context::Window, prompt_context::File>;

// Keyed by case name: {"window": {...}} or {"file": {...}}.
void promptContextToJson(nlohmann::json& j, const PromptContext& c);
PromptContext promptContextFromJson(const nlohmann::json& j);

struct DroppedFile {
    std::string url;
    std::string name;
    bool operator==(const DroppedFile&) const = default;
};

void to_json(nlohmann::json& j, const DroppedFile& f);
void from_json(const nlohmann::json& j, DroppedFile& f);

// A mail prepared by the voice assistant; an identical draft is no change for observers.
struct VoiceMailDraft {
    std::string to;
    std::string subject;
    std::string body;
    bool operator==(const VoiceMailDraft&) const = default;
};

void to_json(nlohmann::json& j, const VoiceMailDraft& d);
void from_json(const nlohmann::json& j, VoiceMailDraft& d);

struct ResultItem {
    std::string label;
    std::string detail;
    std::optional<std::string> url;
    bool operator==(const ResultItem&) const = default;
};

void to_json(nlohmann::json& j, const ResultItem& i);
void from_json(const nlohmann::json& j, ResultItem& i);

// The payload of the island's result page.
struct SearchResult {
    std::string title;
    std::vector<ResultItem> items;
    std::optional<std::string> note;
    bool operator==(const SearchResult&) const = default;
};

void to_json(nlohmann::json& j, const SearchResult& r);
void from_json(const nlohmann::json& j, SearchResult& r);

}  // namespace lf
