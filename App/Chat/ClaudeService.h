#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Json.h"

#include "App/Chat/LocalChat.h"
#include "App/State/AppState.h"
#include "App/State/Installed.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace lf {

// What the chat client works with; the composition root hands in the process's own, tests theirs.
struct ClaudeServiceEnvironment {
    Http* http = nullptr;
    // A provider key by Keychain item name ("anthropic-api-key"); none or empty means no key.
    std::function<std::optional<std::string>(const std::string& item)> secret;
    // Receives the mascot's emotes.
    NotificationCenter* center = nullptr;
    // The user's first name for the system prompt, asked once.
    std::function<std::optional<std::string>()> firstName;
    // The user's computer in words ("a Linux computer (Debian GNU/Linux 12, GNOME desktop on X11)"), so answers about
    // the system are given for it; unset: "a Linux computer".
    std::function<std::string()> computer;
    // Demo mode: while it runs, its scripted answer stands in for every request; it appends and fills its own
    // message and then calls done. Unset: no demo.
    std::function<bool()> demoActive;
    std::function<void(AppState&, std::function<void()> done)> demoAnswer;
};

// The island chat's client: holds the running conversation and answers each question through Anthropic, an
// OpenAI-compatible service or a local server, publishing the answer (or one error line) into the state. Main
// thread only. Every question remembers the conversation it belongs to: an answer that comes back after the
// conversation was reset is dropped, and a failure takes back exactly the entry its own question added.
class ClaudeService {
  public:
    // Each service's base address; tests point them at loopback servers through Http's host overrides.
    static constexpr const char* kAnthropicBase = "https://api.anthropic.com";
    static constexpr const char* kGoogleBase = "https://generativelanguage.googleapis.com/v1beta/openai";
    static constexpr const char* kOpenAIBase = "https://api.openai.com/v1";
    static constexpr const char* kDeepSeekBase = "https://api.deepseek.com/v1";
    static constexpr const char* kQwenBase = "https://dashscope-intl.aliyuncs.com/compatible-mode/v1";
    static constexpr const char* kMoonshotBase = "https://api.moonshot.ai/v1";
    static constexpr const char* kAnthropicVersion = "2023-06-01";
    static constexpr const char* kWebSearchBeta = "web-search-2025-03-05";
    static constexpr const char* kDefaultClaudeModel = "claude-sonnet-4-6";

    explicit ClaudeService(ClaudeServiceEnvironment env);
    // Requests still under way are cancelled; none of their callbacks runs.
    ~ClaudeService();
    ClaudeService(const ClaudeService&) = delete;
    ClaudeService& operator=(const ClaudeService&) = delete;

    static ClaudeService& shared();
    static Installed<ClaudeService>& installed();

    // Answers `query` (trimmed, not empty; the caller has appended it to chatHistory and set the thinking look).
    // done runs once the answer or the error is published, or the answer was dropped.
    void chat(const std::string& query, const std::optional<PromptContext>& context, AppState& state,
              std::function<void()> done = {});

    // The conversation as sent to the providers.
    const std::vector<nlohmann::json>& conversationMessages() const { return conversation_; }
    // Empties the conversation; answers still under way for the old one will be dropped.
    void resetConversation();
    uint64_t generation() const { return generation_; }
    const std::string& systemPrompt() const { return systemPrompt_; }

    // The Anthropic model: the setting trimmed, or the default when blank.
    static std::string model(const AppState& state);
    static std::string makeSystemPrompt(const std::optional<std::string>& firstName,
                                        const std::string& computer = "a Linux computer");
    // The content block of an attached file, or nothing when it cannot be read (or is text that is too large
    // or not UTF-8).
    static std::optional<nlohmann::json> readFileAsBlock(const std::string& path);
    // The text blocks of an answer joined and trimmed; nothing when empty.
    static std::optional<std::string> claudeResponseText(const nlohmann::json& content);
    // The provider's base address for a chat request (the local servers' settings cleaned); empty when unset.
    static std::string baseAddress(ChatProvider provider, const AppState& state);
    static std::string providerName(ChatProvider provider);

    // Model lists of the cloud providers; any failure gives an empty list. done runs on the main thread.
    using ModelsCallback = std::function<void(std::vector<ProviderModel>)>;
    CancelHandle fetchModels(const std::string& apiKey, ModelsCallback done);
    CancelHandle fetchGoogleModels(const std::string& apiKey, ModelsCallback done);
    CancelHandle fetchOpenAIModels(const std::string& apiKey, ModelsCallback done);
    CancelHandle fetchOpenAICompatibleModels(const std::string& baseURL, const std::string& apiKey,
                                             ModelsCallback done);

    // The provider's model list into the state's three published fields, fetched at most once while loaded (a
    // missing key or server address is reported at once, without a request); an unlisted model setting is
    // replaced by one of the list.
    void fetchModelsIfNeeded(AppState& state, ChatProvider provider);

    void showError(const std::string& text, AppState& state);

  private:
    struct Request;
    void chatAnthropic(const std::string& query, const std::optional<PromptContext>& context, AppState& state,
                       std::shared_ptr<Request> r);
    void chatOpenAICompatible(const std::string& query, const std::optional<PromptContext>& context,
                              AppState& state, std::shared_ptr<Request> r);
    void singleRequest(ChatProvider provider, const std::string& address, const std::string& authorization,
                       nlohmann::json messages, AppState& state, std::shared_ptr<Request> r);
    void streamRequest(ChatProvider provider, const std::string& base, std::optional<std::string> key,
                       nlohmann::json messages, AppState& state, std::shared_ptr<Request> r);

    uint64_t appendEntry(nlohmann::json entry);
    void removeEntry(uint64_t id);
    // Whether the request's conversation is still the current one; a stale request is wound up here.
    bool current(const std::shared_ptr<Request>& r, AppState& state);
    void finish(const std::shared_ptr<Request>& r);
    void answered(const std::string& text, AppState& state);
    std::optional<std::string> key(const std::string& item) const;
    CancelHandle fetchList(const std::string& url, HttpHeaders headers,
                           std::function<std::vector<ProviderModel>(const nlohmann::json& data)> read,
                           ModelsCallback done);

    ClaudeServiceEnvironment env_;
    std::string systemPrompt_;
    std::vector<nlohmann::json> conversation_;
    std::vector<uint64_t> entryIds_;  // beside conversation_, one per entry
    uint64_t nextEntryId_ = 1;
    uint64_t generation_ = 0;
    uint64_t nextRequestId_ = 1;
    std::map<uint64_t, std::shared_ptr<Request>> requests_;
    std::vector<CancelHandle> listFetches_;
};

}  // namespace lf
