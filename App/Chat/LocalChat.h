#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "App/State/AppState.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Result.h"

namespace lf {

// Why a request to a local model server (or a streamed cloud answer) failed; each caller words it itself.
namespace local_chat_error {
struct ServerUnreachable {
    std::string baseURL;  // as the caller passed it
    bool operator==(const ServerUnreachable&) const = default;
};
struct ModelNotFound {
    std::string model;
    bool operator==(const ModelNotFound&) const = default;
};
struct ServerError {
    std::string message;  // the server's own message, or "HTTP <status>"
    bool operator==(const ServerError&) const = default;
};
}  // namespace local_chat_error
using LocalChatError =
    std::variant<local_chat_error::ServerUnreachable, local_chat_error::ModelNotFound, local_chat_error::ServerError>;

// The chat-completions resource and the Authorization value a streamed request goes out with.
struct ChatEndpoint {
    std::string url;
    std::string authorization;
    bool operator==(const ChatEndpoint&) const = default;
};

// What a streamed chat request carries; the body is sent as given.
struct LocalChatStream {
    std::string baseURL;
    std::string encodedBody;
    std::string model;                  // named by the not-found error only
    std::optional<std::string> apiKey;  // cloud services; none for a local server
};

// Local Ollama and LM Studio servers, and the streamed answers of the OpenAI-compatible services: address
// cleaning, model lists and server-sent-event streaming with the model's reasoning kept out of sight.
class LocalChat {
  public:
    // Sent whenever no key is: the servers want an Authorization header but do not check it.
    static constexpr const char* kPlaceholderToken = "ledger";
    // A streamed chunk reaches the page at most this often, plus once at the end.
    static constexpr double kUpdateInterval = 1.0 / 15.0;
    // An error answer's body is read this far and no further.
    static constexpr size_t kErrorBodyCap = 4096;

    // Trims the typed address, drops trailing slashes, then a trailing "/api", then a trailing "/v1".
    static std::string normaliseURL(std::string_view typed);

    // GET <base>/v1/models: the chat models in the server's order (embedding, reranking and vision encoders left
    // out), or ServerUnreachable for any failure. Calls back once on the main thread, unless cancelled.
    using ModelsResult = Result<std::vector<ProviderModel>, LocalChatError>;
    static CancelHandle fetchModelsResult(Http& http, const std::string& baseURL,
                                          std::function<void(ModelsResult)> done);

    // With a key: <base>/chat/completions and the key; without: <base>/v1/chat/completions and the placeholder.
    static ChatEndpoint streamEndpoint(const std::string& baseURL, const std::optional<std::string>& apiKey);
    // The text fragment of one "data: " line, or nothing.
    static std::optional<std::string> parseSSEDelta(std::string_view line);
    // The answer so far as shown: complete reasoning blocks removed, an open one cut off, trimmed.
    static std::string progressiveFilter(std::string_view accumulated);

    // POSTs the body and streams the answer. onToken gets the whole visible answer so far, at most every
    // kUpdateInterval and once more at the end; done gets the final visible answer or the error. Both run on the
    // main thread; nothing runs after the handle is cancelled.
    using StreamResult = Result<std::string, LocalChatError>;
    static CancelHandle streamChat(Http& http, LocalChatStream request, std::function<void(const std::string&)> onToken,
                                   std::function<void(StreamResult)> done);
};

}  // namespace lf
