#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Task.h"

namespace lf {

// One earlier spoken web question with its answer.
struct VoiceWebTurn {
    std::string question;
    std::string answer;
};

// What one voice request to the Messages service gave back.
struct VoiceTurnResponse {
    std::vector<nlohmann::json> content;  // the content blocks, unchanged
    std::string stopReason;
};

// Reads a Messages answer: nothing unless it is a JSON object whose "content" is an array of objects; a missing or
// non-text "stop_reason" reads as "end_turn". Never throws, whatever the bytes.
std::optional<VoiceTurnResponse> parseVoiceTurnResponse(std::string_view body);
// The "text" of every text block, joined and trimmed; nothing when empty.
std::optional<std::string> claudeResponseText(const std::vector<nlohmann::json>& content);

// The voice requests to the Anthropic Messages service: a first attempt with the fast model, then one more with
// the user's chat model. Failures are an absent result and at most one log line; they never throw.
class ClaudeVoiceClient {
  public:
    static constexpr const char* kEndpoint = "https://api.anthropic.com/v1/messages";
    static constexpr const char* kFirstModel = "claude-haiku-4-5";
    static constexpr const char* kBeta = "web-search-2025-03-05";

    struct Environment {
        std::function<std::optional<std::string>()> apiKey;  // the "anthropic-api-key" item
        std::function<std::string()> chatModel;             // the chat model setting, untrimmed
        std::function<std::string()> timeZoneId;            // IANA id of the system's zone
        std::function<std::optional<std::string>()> regionCode;  // the user's locale's region
        std::function<double()> now;                        // seconds since 1970
    };

    ClaudeVoiceClient(Http& http, Environment env);

    // The fallback model: the chat model setting trimmed, or "claude-sonnet-4-6" when that is blank.
    std::string fallbackModel() const;

    Task<std::optional<VoiceTurnResponse>> voiceTurn(std::string system, std::vector<nlohmann::json> messages,
                                                     std::vector<nlohmann::json> tools);
    Task<std::optional<std::string>> voiceAnswer(std::string question, std::vector<VoiceWebTurn> history, bool french);

    // The service's web search, located approximately (time zone, and the country when known).
    nlohmann::json webSearchTool() const;

  private:
    struct Sent {
        std::optional<std::string> body;  // the answer on status 200
        std::string error;                // otherwise, its description
    };
    // Both arguments are the awaiting caller's locals.
    Task<Sent> callAPI(const nlohmann::json& body, const std::string& key);
    Task<Sent> sendTwice(const nlohmann::json& body, const std::string& key);

    Http& http_;
    Environment env_;
};

}  // namespace lf
