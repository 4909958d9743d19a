/*
 * Holds one running conversation, sends each question to the chosen provider and loads the
 * providers' model lists. A question is registered as a Request, appended to conversation_ and
 * sent; its callback first checks that the conversation was not reset meanwhile, then records the
 * answer or shows an error, and ends in finish. Anthropic has its own request format, while the
 * other providers share an OpenAI-style one, answered whole or streamed. Model lists run
 * separately, from fetchModelsIfNeeded through a fetch to reconcile, which keeps the model setting
 * valid. Callbacks hold the AppState by reference, so it must outlive the transfers.
 */
#include "App/Chat/ClaudeService.h"

#include <algorithm>
#include <filesystem>

#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/JsonText.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Url.h"

namespace lf {

namespace {

using json = nlohmann::json;
using namespace local_chat_error;

// Counted in bytes, for files attached to an Anthropic question; a larger text file is refused
// whole.
constexpr size_t kMaxTextFileBytes = 200'000;
// Counted in characters, for files pasted into a local model's question; a longer file is cut, not
// refused.
constexpr size_t kMaxLocalFileCharacters = 24'000;

// Measures the nesting before parsing, so a body deeper than 128 levels is never built into a tree
// that later code would have to walk. The false argument turns parse exceptions off: malformed
// text comes back as a discarded value and leaves here as nullopt.
std::optional<json> readJson(std::string_view body) {
    if (jsonNestsDeeperThan(body, 128)) return std::nullopt;
    auto parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// Compact output. The replace handler swaps invalid UTF-8 for the replacement character; the
// default handler would throw on a question or window title with a stray byte.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string lower(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Matches anywhere inside the text and is case-sensitive, so callers pass lowered text and
// lower-case words: "gpt-4o-audio-preview" is caught by "audio".
bool containsAny(const std::string& lowered, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (lowered.find(w) != std::string::npos) return true;
    return false;
}

// Text that parses but names no host is refused too, since there would be no server to send to.
bool formsURL(const std::string& text) {
    auto url = Url::parse(text);
    return url.has_value() && url->host() && !url->host()->empty();
}

// A dropped file's location as a path: a file URL or a plain path.
std::filesystem::path filePathOf(const std::string& location) {
    // A file URL that does not parse falls through and is taken as a plain path, letter for
    // letter.
    if (location.rfind("file://", 0) == 0)
        if (auto url = Url::parse(location)) return url->filePath();
    return location;
}

// Lower case and without the dot, so callers compare against plain words: "Photo.JPG" gives "jpg",
// and a name without an extension gives an empty string.
std::string extensionOf(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return lower(ext);
}

// How a failed transfer reads to the user.
std::string describe(const HttpError& error) {
    switch (error.kind) {
        case HttpError::Kind::timeout:
            return "The request timed out.";
        case HttpError::Kind::connectionFailed:
            return "Could not connect to the server.";
        case HttpError::Kind::cancelled:
            return "cancelled";
        case HttpError::Kind::responseTooLarge:
            return "The answer was too large.";
        case HttpError::Kind::invalidRequest:
            // Leaves the switch to use the transfer's own message, or a fixed text when that is
            // empty.
            break;
    }
    return error.message.empty() ? "unsupported URL" : error.message;
}

// Reads error.message from a JSON error body. Every level is checked for presence and type, so a
// body of another shape gives nullopt and the caller falls back to the HTTP status.
std::optional<std::string> apiErrorMessage(const std::string& body) {
    auto j = readJson(body);
    if (!j || !j->is_object()) return std::nullopt;
    auto error = j->find("error");
    if (error == j->end() || !error->is_object()) return std::nullopt;
    auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return std::nullopt;
    return message->get<std::string>();
}

}  // namespace

// One question on its way. It is shared between requests_ and the transfer's callbacks, so it
// stays alive after finish has taken it out of the map.
struct ClaudeService::Request {
    uint64_t id = 0;
    // The conversation's generation when the question was asked; once it differs from generation_,
    // the answer belongs to a conversation that has been reset.
    uint64_t generation = 0;
    uint64_t entryId = 0;  // the conversation entry its question added
    std::optional<UUID> placeholder;
    // Kept so that the destructor can cancel a transfer that is still running.
    CancelHandle transfer;
    // The caller's completion, run by finish whether the question was answered, failed or went
    // stale; may be empty.
    std::function<void()> done;
};

// The prompt is made once, so a later change of name or computer does not reach it. It reads env_
// because env has already been moved from, which requires env_ to be declared before systemPrompt_
// in the class.
ClaudeService::ClaudeService(ClaudeServiceEnvironment env)
    : env_(std::move(env)), systemPrompt_(makeSystemPrompt(env_.firstName ? env_.firstName() : std::nullopt,
                                     env_.computer ? env_.computer() : std::string("a Linux computer"))) {}

// Question callbacks capture a bare this and list callbacks refer to the app state, so whatever
// still runs is cancelled before the service goes away.
ClaudeService::~ClaudeService() {
    for (auto& [id, r] : requests_) r->transfer.cancel();
    for (auto& h : listFetches_) h.cancel();
}

// A function-local static, so the slot is built at first use and does not depend on the order in
// which global objects are initialised.
Installed<ClaudeService>& ClaudeService::installed() {
    static Installed<ClaudeService> slot("ClaudeService");
    return slot;
}

ClaudeService& ClaudeService::shared() { return installed().get(); }

// Anthropic receives this text in the request's "system" field, the other providers as the first
// message. It is not stored in conversation_, so a reset leaves it intact.
std::string ClaudeService::makeSystemPrompt(const std::optional<std::string>& firstName, const std::string& computer) {
    std::string prompt = firstName ? "You are Dudad, " + *firstName +
                                         "'s personal AI assistant embedded in the island at the top of their screen."
                                   : "You are Dudad, a personal AI assistant embedded in the island at the top of the "
                                     "user's screen.";
    prompt += " The user's computer is " + computer +
              ": when a question is about their system, answer for that system.";
    prompt +=
        " You have web search access and can help with absolutely anything — research, coding, finding places, "
        "recommendations, tasks, questions. Respond in the user's language. Be thorough and complete — use as much "
        "detail as the task requires. Use light Markdown when it helps: short paragraphs, bullet lists, **bold**, "
        "`inline code` and fenced code blocks. Avoid tables and big headings: the chat window is small.";
    return prompt;
}

// A setting that is empty or only spaces falls back to the default model, so the Anthropic request
// does not carry a blank name.
std::string ClaudeService::model(const AppState& state) {
    std::string m = Text::trimmed(state.claudeModel.get());
    return m.empty() ? kDefaultClaudeModel : m;
}

// Builds an Anthropic content block from a dropped file. The extension alone picks the media type;
// anything not listed is tried as text. A file that can't be read, or that fails the text checks,
// gives nullopt, and the caller then sends just its name.
std::optional<json> ClaudeService::readFileAsBlock(const std::string& location) {
    const std::filesystem::path path = filePathOf(location);
    auto bytes = readFile(path);
    if (!bytes) return std::nullopt;
    const std::string ext = extensionOf(path);
    // Encodes only when called, so a text file is never turned into base64.
    auto media = [&](const char* type, const char* mediaType) {
        return json{{"type", type},
                    {"source", {{"type", "base64"}, {"media_type", mediaType}, {"data", Crypto::base64Encode(*bytes)}}}};
    };
    if (ext == "pdf") return media("document", "application/pdf");
    if (ext == "jpg" || ext == "jpeg") return media("image", "image/jpeg");
    if (ext == "png") return media("image", "image/png");
    if (ext == "gif") return media("image", "image/gif");
    if (ext == "webp") return media("image", "image/webp");
    // Reached only by files that are not listed media: 200,000 bytes of valid UTF-8 pass, 200,001
    // do not, and neither does binary data with an unknown extension.
    if (bytes->size() > kMaxTextFileBytes || !Text::isValidUtf8(*bytes)) return std::nullopt;
    return json{{"type", "text"}, {"text", "File contents:\n" + *bytes}};
}

// Joins the text blocks with nothing between them and skips the others, such as web search
// results: "Hel", a search block and "lo " give "Hello". An answer of nothing but white space
// counts as no text.
std::optional<std::string> ClaudeService::claudeResponseText(const json& content) {
    if (!content.is_array()) return std::nullopt;
    std::string text;
    for (const auto& block : content) {
        if (!block.is_object()) continue;
        auto type = block.find("type");
        auto t = block.find("text");
        if (type != block.end() && type->is_string() && *type == "text" && t != block.end() && t->is_string())
            text += t->get<std::string>();
    }
    text = Text::trimmed(text);
    if (text.empty()) return std::nullopt;
    return text;
}

// For the two local servers the address comes from the user's settings and may be empty, which
// callers treat as not connected. The hosted providers have fixed addresses.
std::string ClaudeService::baseAddress(ChatProvider provider, const AppState& state) {
    switch (provider) {
        case ChatProvider::anthropic:
            return kAnthropicBase;
        case ChatProvider::google:
            return kGoogleBase;
        case ChatProvider::openai:
            return kOpenAIBase;
        case ChatProvider::ollama:
            return LocalChat::normaliseURL(state.ollamaServerURL.get());
        case ChatProvider::lmstudio:
            return LocalChat::normaliseURL(state.lmstudioServerURL.get());
        case ChatProvider::deepseek:
            return kDeepSeekBase;
        case ChatProvider::qwen:
            return kQwenBase;
        case ChatProvider::moonshot:
            return kMoonshotBase;
    }
    // Reached only by a value outside the enum; callers then see an empty address, the same as an
    // unconnected server.
    return "";
}

std::string ClaudeService::providerName(ChatProvider provider) {
    switch (provider) {
        case ChatProvider::anthropic:
            return "Anthropic";
        case ChatProvider::google:
            return "Google";
        case ChatProvider::openai:
            return "OpenAI";
        case ChatProvider::ollama:
            return "Ollama";
        case ChatProvider::lmstudio:
            return "LM Studio";
        case ChatProvider::deepseek:
            return "DeepSeek";
        case ChatProvider::qwen:
            return "Qwen";
        case ChatProvider::moonshot:
            return "Moonshot";
    }
    return "";
}

// A stored but empty secret counts as missing, as does an environment without a secret hook, so
// callers need only one test before building a header.
std::optional<std::string> ClaudeService::key(const std::string& item) const {
    auto value = env_.secret ? env_.secret(item) : std::nullopt;
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Adds the entry and its id together, because conversation_ and entryIds_ are matched by position.
// Ids keep counting up even across a reset, so an old id can't hit a newer entry.
uint64_t ClaudeService::appendEntry(json entry) {
    conversation_.push_back(std::move(entry));
    entryIds_.push_back(nextEntryId_);
    return nextEntryId_++;
}

// Finds the id's position and removes that position from both lists: with ids 4, 5, 7, removing 7
// drops the third entry of each. An id that is already gone, for instance after a reset, changes
// nothing.
void ClaudeService::removeEntry(uint64_t id) {
    auto it = std::find(entryIds_.begin(), entryIds_.end(), id);
    if (it == entryIds_.end()) return;
    conversation_.erase(conversation_.begin() + (it - entryIds_.begin()));
    entryIds_.erase(it);
}

// Running transfers are not cancelled here. Raising the generation makes their requests stale, so
// their callbacks drop the answers when they arrive. The visible chat history is not touched.
void ClaudeService::resetConversation() {
    conversation_.clear();
    entryIds_.clear();
    ++generation_;
}

// Not a plain test: when it returns false it may also have cleared the thinking look. Callbacks
// call it before they change any state, and on false go straight to finish.
bool ClaudeService::current(const std::shared_ptr<Request>& r, AppState& state) {
    if (r->generation == generation_) return true;
    // The conversation was reset while this answer was on its way: it belongs nowhere now. The thinking look
    // stays only while a question of the new conversation still waits.
    bool othersWaiting = false;
    // The request itself is skipped because it stays in requests_ until finish, and requests of
    // older generations don't count. If A was asked before the reset and B after it, A's late
    // answer leaves the thinking look in place for B.
    for (const auto& [id, other] : requests_)
        othersWaiting = othersWaiting || (other != r && other->generation == generation_);
    if (!othersWaiting && state.stateOverride.get() == BotState::thinking) state.stateOverride = std::nullopt;
    return false;
}

// Takes the request out of requests_ before running done, so a done that asks the next question
// does not find this one still waiting. The function is moved to a local first, which keeps it
// alive for the length of the call.
void ClaudeService::finish(const std::shared_ptr<Request>& r) {
    requests_.erase(r->id);
    if (r->done) {
        auto done = std::move(r->done);
        done();
    }
}

void ClaudeService::showError(const std::string& text, AppState& state) {
    state.stateOverride = BotState::error;
    state.noteMessage = text;
    state.view = IslandView::note;
}

// For answers that arrive whole, since it adds a new message to the history. A streamed answer
// already has its message there and must not come through here.
void ClaudeService::answered(const std::string& text, AppState& state) {
    state.chatHistory.mutate([&](auto& h) { h.push_back(ChatMessage{UUID(), ChatRole::assistant, text}); });
    state.stateOverride = std::nullopt;
    state.view = IslandView::prompt;
    if (env_.center) env_.center->post(IslandNotification::triggerEmote, BotEmote::happy);
}

void ClaudeService::chat(const std::string& query, const std::optional<PromptContext>& context, AppState& state,
                         std::function<void()> done) {
    // Demo answers need both hooks. This branch creates no Request, so finish plays no part and
    // done is called from the demo's own callback.
    if (env_.demoActive && env_.demoActive() && env_.demoAnswer) {
        state.stateOverride = BotState::thinking;
        env_.demoAnswer(state, [&state, done = std::move(done)] {
            state.stateOverride = std::nullopt;
            if (done) done();
        });
        return;
    }
    auto r = std::make_shared<Request>();
    r->id = nextRequestId_++;
    r->generation = generation_;
    r->done = std::move(done);
    // Registered before the request is dispatched, because a missing key or a bad address calls
    // finish right away, and finish removes it by id.
    requests_[r->id] = r;
    if (state.chatProvider.get() != ChatProvider::anthropic)
        chatOpenAICompatible(query, context, state, r);
    else
        chatAnthropic(query, context, state, r);
}

// Sends the question with all earlier entries in Anthropic's block format and takes the answer in
// one piece. The key is checked before anything is added to conversation_, so that failure has
// nothing to undo.
void ClaudeService::chatAnthropic(const std::string& query, const std::optional<PromptContext>& context,
                                  AppState& state, std::shared_ptr<Request> r) {
    auto apiKey = key("anthropic-api-key");
    if (!apiKey) {
        showError("API key missing. Open settings.", state);
        return finish(r);
    }
    json content = json::array();
    // Context goes with the first question only; later ones carry it along because the whole
    // conversation is sent again each time.
    if (conversation_.empty() && context) {
        if (auto* file = std::get_if<prompt_context::File>(&*context)) {
            if (file->fileURL)
                if (auto block = readFileAsBlock(*file->fileURL)) content.push_back(*block);
            // Added whether or not the contents could be read, so the model at least learns which
            // file is meant.
            content.push_back({{"type", "text"}, {"text", "File: " + file->name}});
        } else if (auto* window = std::get_if<prompt_context::Window>(&*context)) {
            std::string line = "Context — App: " + window->appName + ", Window: " + window->title;
            if (window->url) line += ", URL: " + *window->url;
            content.push_back({{"type", "text"}, {"text", line}});
        }
    }
    content.push_back({{"type", "text"}, {"text", query}});
    // Must come before the body is built, since "messages" is a copy of conversation_ and has to
    // include this question. The id is kept so a failure can take the entry out again.
    r->entryId = appendEntry({{"role", "user"}, {"content", std::move(content)}});

    json body = {{"model", model(state)},
                 {"max_tokens", 4096},
                 {"tools", json::array({{{"type", "web_search_20250305"}, {"name", "web_search"}, {"max_uses", 5}}})},
                 {"system", systemPrompt_},
                 {"messages", conversation_}};
    HttpRequest request;
    request.method = "POST";
    request.url = std::string(kAnthropicBase) + "/v1/messages";
    request.timeoutSeconds = 45;
    // 16 MiB, that is 16,777,216 bytes; a larger answer is reported as a transfer error.
    request.maxBodyBytes = 16 * 1024 * 1024;
    request.headers = {{"x-api-key", *apiKey},
                       {"anthropic-version", kAnthropicVersion},
                       {"content-type", "application/json"},
                       {"anthropic-beta", kWebSearchBeta}};
    request.body = dump(body);
    // Holds its own reference to r, so the request lives until the callback is gone even though
    // finish removes it from the map.
    r->transfer = env_.http->send(std::move(request), [this, r, &state](HttpResponse response) {
        if (!current(r, state)) return finish(r);
        if (response.error || response.status != 200) {
            std::string text;
            if (response.error) {
                text = describe(*response.error);
            } else {
                // The raw body is only a fallback, and only if it is readable text. A well-formed
                // error object below replaces it with its message.
                text = response.body.empty() || !Text::isValidUtf8(response.body) ? "unknown error" : response.body;
                if (auto j = readJson(response.body); j && j->is_object()) {
                    auto error = j->find("error");
                    if (error != j->end() && error->is_object()) {
                        auto type = error->find("type");
                        auto message = error->find("message");
                        if (type != error->end() && type->is_string() && message != error->end() &&
                            message->is_string()) {
                            text = *type == "not_found_error"
                                       ? "Model not found: " + state.claudeModel.get() + ". Pick another one in Settings."
                                       : message->get<std::string>();
                        }
                    }
                }
            }
            // Takes the failed question back, so the next request does not carry a turn without an
            // answer. If it was the first question, conversation_ is empty again and a retry can
            // attach the context anew.
            removeEntry(r->entryId);
            showError(text, state);
            return finish(r);
        }
        auto j = readJson(response.body);
        // Points into j, so j has to stay in scope for as long as content is used. It stays null
        // unless "content" is an array made up of objects.
        const json* content = nullptr;
        if (j && j->is_object())
            if (auto c = j->find("content"); c != j->end() && c->is_array() &&
                                             std::all_of(c->begin(), c->end(), [](const json& b) { return b.is_object(); }))
                content = &*c;
        if (!content) {
            showError("Unexpected API response.", state);
            return finish(r);
        }
        // Keeps the blocks as received, search blocks included, rather than the text alone, so the
        // next question sends the model its own full answer.
        appendEntry({{"role", "assistant"}, {"content", *content}});
        auto text = claudeResponseText(*content);
        if (!text) {
            showError("No response text.", state);
            return finish(r);
        }
        answered(*text, state);
        finish(r);
    });
}

// Builds the message list for the OpenAI-style providers. Address and key are checked first, and
// each failure shows its own note and finishes before conversation_ changes.
void ClaudeService::chatOpenAICompatible(const std::string& query, const std::optional<PromptContext>& context,
                                         AppState& state, std::shared_ptr<Request> r) {
    const ChatProvider provider = state.chatProvider.get();
    // chat sends Anthropic elsewhere; this guard ends the request cleanly if the setting reads
    // differently here.
    if (provider == ChatProvider::anthropic) return finish(r);
    const bool local = isLocal(provider);
    const std::string base = baseAddress(provider, state);
    // An unset server address gets a hint to connect it, apart from the message for an address
    // that was typed but is not valid.
    if (base.empty()) {
        showError("Connect " + providerName(provider) + " in Settings → Chat first.", state);
        return finish(r);
    }
    const std::string address = base + "/chat/completions";
    if (!formsURL(address)) {
        // A typed server address that is no address: say so rather than leave the thinking look behind.
        showError(providerName(provider) + " server address is not valid. Check it in Settings → Chat.", state);
        return finish(r);
    }
    std::optional<std::string> apiKey;
    std::string authorization = std::string("Bearer ") + LocalChat::kPlaceholderToken;
    if (!local) {
        // The result of keychainItem is dereferenced unchecked, so a new provider that isn't local
        // must have a key item before it can get here.
        apiKey = key(std::string(*keychainItem(provider)));
        if (!apiKey) {
            showError(providerName(provider) + " API key missing. Configure it in Settings.", state);
            return finish(r);
        }
        authorization = "Bearer " + *apiKey;
    }

    // Here a message is one string, so the context is written in front of the question instead of
    // becoming a block of its own.
    std::string text = query;
    if (conversation_.empty() && context) {
        if (auto* window = std::get_if<prompt_context::Window>(&*context)) {
            text = "Context — App: " + window->appName + ", Window: " + window->title;
            if (window->url) text += ", URL: " + *window->url;
            text += "\n\n" + query;
        } else if (auto* file = std::get_if<prompt_context::File>(&*context)) {
            std::optional<std::string> contents;
            // Contents are read for local servers only; a hosted provider on this path is told the
            // file's name and nothing more.
            if (local && file->fileURL) {
                const auto path = filePathOf(*file->fileURL);
                const std::string ext = extensionOf(path);
                // The types that go to Anthropic as media blocks. This path sends text only, so
                // for these just the name is given.
                const bool binary =
                    ext == "pdf" || ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif" || ext == "webp";
                if (!binary)
                    if (auto bytes = readFile(path); bytes && !bytes->empty() && Text::isValidUtf8(*bytes)) {
                        contents = std::move(*bytes);
                        // Counts characters rather than bytes, so the cut does not fall inside a
                        // multi-byte character: 24,000 pass whole, 24,001 become the first 24,000
                        // followed by "[truncated]".
                        if (Text::characterCount(*contents) > kMaxLocalFileCharacters)
                            contents = Text::prefix(*contents, kMaxLocalFileCharacters) + "\n[truncated]";
                    }
            }
            // File a.txt holding "hi" with the question "Why?" gives "File: a.txt", "hi" and
            // "Why?", separated by blank lines; without contents the middle part is left out.
            text = contents ? "File: " + file->name + "\n\n" + *contents + "\n\n" + query
                            : "File: " + file->name + "\n\n" + query;
        }
    }

    json messages = json::array();
    messages.push_back({{"role", "system"}, {"content", systemPrompt_}});
    for (const auto& entry : conversation_) {
        // Works on a copy, because a conversation begun with Anthropic holds block arrays and must
        // keep them in case the user switches back. Entries whose content is already a string pass
        // unchanged.
        json sent = entry;
        if (auto c = entry.find("content"); c != entry.end() && c->is_array()) {
            for (const auto& block : *c) {
                if (!block.is_object()) continue;
                auto type = block.find("type");
                if (type == block.end() || !type->is_string() || *type != "text") continue;
                auto t = block.find("text");
                if (t != block.end() && t->is_string()) sent["content"] = *t;
                break;
            }
        }
        messages.push_back(std::move(sent));
    }
    // The question is added twice on purpose: messages was filled from conversation_ before this
    // entry existed, and conversation_ needs it for the questions that follow.
    messages.push_back({{"role", "user"}, {"content", text}});
    r->entryId = appendEntry({{"role", "user"}, {"content", text}});

    // Google and OpenAI answer in one piece; the others stream, so their text grows in the chat as
    // it arrives. Local servers are given no key.
    if (provider == ChatProvider::google || provider == ChatProvider::openai)
        singleRequest(provider, address, authorization, std::move(messages), state, r);
    else
        streamRequest(provider, base, local ? std::nullopt : apiKey, std::move(messages), state, r);
}

// Sends one request and waits for the complete answer, which is added to the history only on
// success.
void ClaudeService::singleRequest(ChatProvider, const std::string& address, const std::string& authorization,
                                  json messages, AppState& state, std::shared_ptr<Request> r) {
    HttpRequest request;
    request.method = "POST";
    request.url = address;
    request.timeoutSeconds = 30;
    request.maxBodyBytes = 16 * 1024 * 1024;
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", authorization}};
    request.body = dump(json{{"model", state.activeChatModel()}, {"max_tokens", 4096}, {"messages", std::move(messages)}});
    r->transfer = env_.http->send(std::move(request), [this, r, &state](HttpResponse response) {
        if (!current(r, state)) return finish(r);
        // After the branches below exactly one of the two is set, which is why answer can be
        // dereferenced once error has been ruled out.
        std::optional<std::string> error;
        std::optional<std::string> answer;
        if (response.error) {
            error = describe(*response.error);
        } else if (response.status == 200) {
            auto j = readJson(response.body);
            // Follows choices[0].message.content and checks each step's type. Any gap leaves
            // answer unset and turns into the format error.
            if (j && j->is_object())
                if (auto choices = j->find("choices"); choices != j->end() && choices->is_array() && !choices->empty())
                    if (const json& first = (*choices)[0]; first.is_object())
                        if (auto message = first.find("message"); message != first.end() && message->is_object())
                            if (auto c = message->find("content"); c != message->end() && c->is_string())
                                answer = Text::trimmed(c->get<std::string>());
            if (!answer) error = "Unexpected response format";
        } else {
            auto message = apiErrorMessage(response.body);
            // A status such as 503 whose body has no error message reads "HTTP 503".
            error = message ? *message : "HTTP " + std::to_string(response.status);
        }
        if (error) {
            // The question leaves conversation_ so that it isn't sent again, unanswered, with the
            // next one.
            removeEntry(r->entryId);
            showError(*error, state);
            return finish(r);
        }
        appendEntry({{"role", "assistant"}, {"content", *answer}});
        answered(*answer, state);
        finish(r);
    });
}

// Puts an empty assistant message into the history and fills it as text arrives. On success the
// message stays and the answer joins conversation_; on failure both the message and the question
// are taken out.
void ClaudeService::streamRequest(ChatProvider provider, const std::string& base, std::optional<std::string> apiKey,
                                  json messages, AppState& state, std::shared_ptr<Request> r) {
    const UUID placeholder;
    r->placeholder = placeholder;
    // Added before the transfer starts, so that the first piece of text already finds its message.
    state.chatHistory.mutate([&](auto& h) { h.push_back(ChatMessage{placeholder, ChatRole::assistant, ""}); });
    state.stateOverride = BotState::thinking;

    LocalChatStream request;
    request.baseURL = base;
    request.model = state.activeChatModel();
    request.apiKey = std::move(apiKey);
    request.encodedBody =
        dump(json{{"model", request.model}, {"messages", std::move(messages)}, {"stream", true}, {"max_tokens", 4096}});
    // Looks the message up by id every time, because the history can change between two pieces of
    // text. If the message is gone, the update is dropped.
    auto setPlaceholder = [&state, placeholder](const std::string& text) {
        auto& history = state.chatHistory.get();
        auto it = std::find_if(history.begin(), history.end(), [&](const ChatMessage& m) { return m.id == placeholder; });
        if (it == history.end()) return;
        const size_t index = size_t(it - history.begin());
        state.chatHistory.mutate([&](auto& h) { h[index].content = text; });
    };
    r->transfer = LocalChat::streamChat(
        *env_.http, std::move(request),
        [this, r, &state, setPlaceholder](const std::string& shown) {
            // Compares generations directly instead of calling current, which could also clear the
            // thinking look; that clean-up is left to the final callback. The text passed in
            // replaces the message's content, so it is the answer so far and not just the newest
            // piece.
            if (r->generation != generation_) return;
            // The thinking look ends with the first visible text; an empty update leaves it on.
            if (!shown.empty() && state.stateOverride.get() == BotState::thinking) state.stateOverride = std::nullopt;
            setPlaceholder(shown);
        },
        [this, r, &state, setPlaceholder, provider, placeholder](LocalChat::StreamResult result) {
            if (!current(r, state)) return finish(r);
            if (result.ok()) {
                appendEntry({{"role", "assistant"}, {"content", result.value()}});
                // Sets the final text over the last partial one. The steps after it match those of
                // answered, without adding a second message.
                setPlaceholder(result.value());
                state.stateOverride = std::nullopt;
                state.view = IslandView::prompt;
                if (env_.center) env_.center->post(IslandNotification::triggerEmote, BotEmote::happy);
                return finish(r);
            }
            // Undoes both traces of the question, its conversation entry and the message with
            // whatever text had arrived, before the error is shown.
            removeEntry(r->entryId);
            state.chatHistory.mutate([&](auto& h) {
                std::erase_if(h, [&](const ChatMessage& m) { return m.id == placeholder; });
            });
            state.stateOverride = std::nullopt;
            std::string text;
            std::visit(
                [&](const auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, ServerUnreachable>) {
                        if (provider == ChatProvider::lmstudio)
                            text = "Start the local server in LM Studio, then ask again.";
                        else if (provider == ChatProvider::ollama)
                            text = "Ollama isn't running. Open it, then ask again.";
                        else
                            text = providerName(provider) + " is unreachable. Check your connection and API key.";
                    } else if constexpr (std::is_same_v<E, ModelNotFound>) {
                        text = e.model + " isn't installed. Pick another model above the chat box.";
                    } else {
                        // Takes every remaining error type, so a new one must have a message
                        // member or this won't compile.
                        text = e.message;
                    }
                },
                result.error());
            showError(text, state);
            finish(r);
        });
}

// Common path for the hosted model lists: it checks the envelope and passes only the "data" array
// to read. Each failure arrives as an empty list, so done can't tell a refused key from a provider
// without models.
CancelHandle ClaudeService::fetchList(const std::string& url, HttpHeaders headers,
                                      std::function<std::vector<ProviderModel>(const json& data)> read,
                                      ModelsCallback done) {
    if (!formsURL(url)) {
        auto handle = CancelHandle::make();
        // Answers from the main loop even though the outcome is known, so the caller holds the
        // handle before done runs and can still cancel it.
        MainLoop::shared().post([done, handle] {
            if (!handle.isCancelled()) done({});
        });
        return handle;
    }
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = 10;
    request.maxBodyBytes = 16 * 1024 * 1024;
    request.headers = std::move(headers);
    auto handle = env_.http->send(std::move(request), [read = std::move(read), done](HttpResponse response) {
        if (response.error || response.status != 200) return done({});
        auto j = readJson(response.body);
        if (!j || !j->is_object()) return done({});
        auto data = j->find("data");
        if (data == j->end() || !data->is_array()) return done({});
        done(read(*data));
    });
    // Cancelled handles are dropped whenever a new one comes in, and the destructor cancels those
    // that remain.
    std::erase_if(listFetches_, [](const CancelHandle& h) { return h.isCancelled(); });
    listFetches_.push_back(handle);
    return handle;
}

// Entries need both an id and a display name; one without either is left out. The address asks for
// at most 100 models.
CancelHandle ClaudeService::fetchModels(const std::string& apiKey, ModelsCallback done) {
    return fetchList(
        std::string(kAnthropicBase) + "/v1/models?limit=100", {{"x-api-key", apiKey}, {"anthropic-version", kAnthropicVersion}},
        [](const json& data) {
            std::vector<ProviderModel> out;
            for (const auto& e : data) {
                auto id = e.find("id");
                auto name = e.find("display_name");
                if (id != e.end() && id->is_string() && name != e.end() && name->is_string())
                    out.push_back({id->get<std::string>(), name->get<std::string>()});
            }
            return out;
        },
        std::move(done));
}

CancelHandle ClaudeService::fetchGoogleModels(const std::string& apiKey, ModelsCallback done) {
    return fetchList(
        std::string(kGoogleBase) + "/models", {{"Authorization", "Bearer " + apiKey}},
        [](const json& data) {
            std::vector<ProviderModel> out;
            for (const auto& e : data) {
                auto idField = e.find("id");
                if (idField == e.end() || !idField->is_string()) continue;
                std::string id = idField->get<std::string>();
                // Drops the seven characters of "models/", so "models/gemini-2.5-flash" is stored
                // as "gemini-2.5-flash".
                if (id.rfind("models/", 0) == 0) id.erase(0, 7);
                // Compared as parts of the name, so any id containing one of these words is left
                // out of the list, wherever the word stands.
                if (containsAny(lower(id), {"embed", "imagen", "veo", "aqa", "tts", "audio", "live"})) continue;
                out.push_back({id, id});
            }
            return out;
        },
        std::move(done));
}

// Filters the ids by name fragments and sorts newest first. The order matters beyond display,
// because reconcile takes the first match.
CancelHandle ClaudeService::fetchOpenAIModels(const std::string& apiKey, ModelsCallback done) {
    return fetchList(
        std::string(kOpenAIBase) + "/models", {{"Authorization", "Bearer " + apiKey}},
        [](const json& data) {
            std::vector<std::pair<int64_t, std::string>> kept;
            for (const auto& e : data) {
                auto idField = e.find("id");
                if (idField == e.end() || !idField->is_string()) continue;
                std::string id = idField->get<std::string>();
                if (containsAny(lower(id), {"embed", "tts", "whisper", "dall-e", "audio", "realtime", "moderat", "codex",
                                            "computer-use", "transcribe", "image", "sora", "babbage", "davinci",
                                            "instruct"}))
                    continue;
                auto created = e.find("created");
                // A model without an integer creation time counts as 0 and so sorts behind the
                // dated ones.
                int64_t when = 0;
                if (created != e.end() && created->is_number_integer()) when = created->get<int64_t>();
                kept.emplace_back(when, std::move(id));
            }
            // Stable, so models with equal times keep the server's order: times 10, 30, 10 come
            // out as 30 and then the two 10s as they were.
            std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            std::vector<ProviderModel> out;
            for (auto& [when, id] : kept) out.push_back({id, id});
            return out;
        },
        std::move(done));
}

// Applies no filter and uses the id as the display name too; fetchModelsIfNeeded comes here for
// hosted providers without a fetch of their own.
CancelHandle ClaudeService::fetchOpenAICompatibleModels(const std::string& baseURL, const std::string& apiKey,
                                                        ModelsCallback done) {
    return fetchList(
        baseURL + "/models", {{"Authorization", "Bearer " + apiKey}},
        [](const json& data) {
            std::vector<ProviderModel> out;
            for (const auto& e : data) {
                auto id = e.find("id");
                if (id != e.end() && id->is_string()) out.push_back({id->get<std::string>(), id->get<std::string>()});
            }
            return out;
        },
        std::move(done));
}

namespace {

// Returns the setting itself rather than its value, so reconcile can read and assign through one
// reference.
Published<std::string>& modelSetting(AppState& state, ChatProvider provider) {
    switch (provider) {
        case ChatProvider::anthropic:
            return state.claudeModel;
        case ChatProvider::google:
            return state.googleChatModel;
        case ChatProvider::openai:
            return state.openAIChatModel;
        case ChatProvider::ollama:
            return state.ollamaChatModel;
        case ChatProvider::lmstudio:
            return state.lmstudioChatModel;
        case ChatProvider::deepseek:
            return state.deepseekChatModel;
        case ChatProvider::qwen:
            return state.qwenChatModel;
        case ChatProvider::moonshot:
            return state.moonshotChatModel;
    }
    return state.claudeModel;
}

// Keeps the chosen model if the list still has it; otherwise takes the first id containing the
// preferred fragment, or the first entry if none does. The list must not be empty, because front()
// is read without a check; both callers rule that out.
void reconcile(AppState& state, ChatProvider provider, const std::vector<ProviderModel>& list,
               std::optional<std::string_view> preferred) {
    auto& setting = modelSetting(state, provider);
    for (const auto& m : list)
        if (m.id == setting.get()) return;
    const ProviderModel* pick = &list.front();
    // With "mini" and the newest-first ids "gpt-5", "gpt-5-mini", "gpt-4o-mini", the pick is
    // "gpt-5-mini".
    if (preferred)
        for (const auto& m : list)
            if (m.id.find(*preferred) != std::string::npos) {
                pick = &m;
                break;
            }
    setting = pick->id;
}

// Lower case, because reconcile searches the ids as they are. Providers without a fragment get the
// first model in their list.
std::optional<std::string_view> preferredFragment(ChatProvider provider) {
    switch (provider) {
        case ChatProvider::anthropic:
            return "sonnet";
        case ChatProvider::google:
            return "flash";
        case ChatProvider::openai:
            return "mini";
        default:
            return std::nullopt;
    }
}

}  // namespace

// Loads a provider's list unless it is already loading or loaded. A failure stores only an error
// text, so the next call tries again, while a list that was fetched stays until its entry is
// removed elsewhere.
void ClaudeService::fetchModelsIfNeeded(AppState& state, ChatProvider provider) {
    if (state.loadingProviderModels.get().count(provider)) return;
    if (state.fetchedProviderModels.get().count(provider)) return;
    // Captures by reference because it is called only within this function; the two helpers below
    // go into callbacks that run later and so copy the provider. Starting also clears the error of
    // an earlier attempt.
    auto startLoading = [&] {
        state.loadingProviderModels.mutate([&](auto& s) { s.insert(provider); });
        state.providerModelFetchError.mutate([&](auto& m) { m.erase(provider); });
    };
    auto stopLoading = [&state, provider] {
        state.loadingProviderModels.mutate([&](auto& s) { s.erase(provider); });
    };
    auto fail = [&state, provider](std::string text) {
        state.providerModelFetchError.mutate([&](auto& m) { m[provider] = std::move(text); });
    };
    if (isLocal(provider)) {
        const std::string base = baseAddress(provider, state);
        if (base.empty()) return fail("Connect " + providerName(provider) + " in Settings → Chat first.");
        startLoading();
        auto handle = LocalChat::fetchModelsResult(
            *env_.http, base, [&state, provider, base, stopLoading, fail](LocalChat::ModelsResult result) {
                // Comes first so that every outcome, good or bad, ends the loading mark; left set,
                // it would block all later attempts at the check on top.
                stopLoading();
                if (!result.ok()) return fail("Cannot reach " + base + ". Is the server running?");
                // The server answered but has nothing installed, which needs a different hint from
                // a server that can't be reached.
                if (result.value().empty())
                    return fail("No models yet. Download one in " + providerName(provider) + " first.");
                state.fetchedProviderModels.mutate([&](auto& m) { m[provider] = result.value(); });
                reconcile(state, provider, result.value(), std::nullopt);
            });
        // This fetch does not go through fetchList, so its handle is stored here for the
        // destructor to cancel.
        listFetches_.push_back(handle);
        return;
    }
    auto apiKey = key(std::string(*keychainItem(provider)));
    // Fails before startLoading, so the provider is not marked as loading when no request goes
    // out.
    if (!apiKey) return fail("No API key — add it in Settings.");
    startLoading();
    auto done = [&state, provider, stopLoading, fail](std::vector<ProviderModel> list) {
        stopLoading();
        // An empty list stands for a failed request as well as for one whose models were all
        // filtered out. Returning here also protects reconcile, which needs at least one entry.
        if (list.empty()) return fail("Failed to load models. Check your API key.");
        state.fetchedProviderModels.mutate([&](auto& m) { m[provider] = list; });
        reconcile(state, provider, list, preferredFragment(provider));
    };
    // The returned handles can be ignored, because fetchList keeps its own copy of each transfer
    // it starts.
    switch (provider) {
        case ChatProvider::anthropic:
            fetchModels(*apiKey, done);
            break;
        case ChatProvider::google:
            fetchGoogleModels(*apiKey, done);
            break;
        case ChatProvider::openai:
            fetchOpenAIModels(*apiKey, done);
            break;
        default:
            fetchOpenAICompatibleModels(baseAddress(provider, state), *apiKey, done);
            break;
    }
}

}  // namespace lf
