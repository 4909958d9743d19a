/*
 * Talks to a chat server over an OpenAI-style HTTP interface: it cleans a typed address, lists the
 * server's models and streams one answer. Both requests first check that their address has a host;
 * if not, ServerUnreachable is posted to the main loop instead of being delivered inside the call.
 * A streamed answer goes from bytes to whole lines, from a line to a text fragment, and from the
 * accumulated fragments through the reasoning filter to onToken. The callbacks of a stream share
 * one heap object, whose finished flag and transfer handle decide whether a later event still
 * counts.
 */
#include "App/Chat/LocalChat.h"

#include <limits>
#include <memory>

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/JsonText.h"
#include "Platform/Foundation/Url.h"

namespace lf {

namespace {

using namespace local_chat_error;

bool isTrimmed(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimWhite(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isTrimmed(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isTrimmed(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// The length test comes first because the subtraction would wrap around for a text shorter than
// the suffix.
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Parsing is not enough: a text that parses without a host, or with an empty one, is refused as
// well.
bool formsURL(const std::string& text) {
    auto url = Url::parse(text);
    return url.has_value() && url->host() && !url->host()->empty();
}

std::optional<nlohmann::json> readJson(std::string_view body) {
    // Nesting is measured before parsing, so a deeply nested body from the server is rejected
    // before the parser builds it.
    if (jsonNestsDeeperThan(body, 128)) return std::nullopt;
    // With exceptions switched off, malformed text comes back as a discarded value, which the next
    // line turns into nothing.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Removes every complete "<think>…</think>" span, shortest first.
std::string withoutReasoning(std::string_view text) {
    static constexpr std::string_view open = "<think>", close = "</think>";
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t o = text.find(open, from);
        if (o == std::string_view::npos) break;
        size_t c = text.find(close, o + open.size());
        // An opening tag without its closing one stays in the output: "a<think>x</think>b<think>c"
        // becomes "ab<think>c". progressiveFilter relies on this to find the unclosed block.
        if (c == std::string_view::npos) break;
        out.append(text.substr(from, o - from));
        from = c + close.size();
    }
    out.append(text.substr(from));
    return out;
}

std::optional<std::string> errorMessage(std::string_view body) {
    auto json = readJson(body);
    if (!json || !json->is_object()) return std::nullopt;
    auto error = json->find("error");
    if (error == json->end() || !error->is_object()) return std::nullopt;
    auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return std::nullopt;
    return message->get<std::string>();
}

}  // namespace

// White space and closing slashes go first, since the suffix tests look at the very end: "
// host/v1/ " becomes "host/v1" and then "host". "/api" is tested before "/v1", so "host/v1/api"
// loses both.
std::string LocalChat::normaliseURL(std::string_view typed) {
    std::string s = trimWhite(typed);
    while (!s.empty() && s.back() == '/') s.pop_back();
    if (endsWith(s, "/api")) s.resize(s.size() - 4);
    if (endsWith(s, "/v1")) s.resize(s.size() - 3);
    return s;
}

CancelHandle LocalChat::fetchModelsResult(Http& http, const std::string& baseURL,
                                          std::function<void(ModelsResult)> done) {
    const std::string address = baseURL + "/v1/models";
    if (!formsURL(address)) {
        // Nothing to send; answered on a later turn of the loop, like any request.
        auto handle = CancelHandle::make();
        // The task holds its own copy of the handle, so a caller that cancels before the loop
        // reaches it gets no callback.
        MainLoop::shared().post([done, baseURL, handle] {
            if (!handle.isCancelled()) done(Err{LocalChatError{ServerUnreachable{baseURL}}});
        });
        return handle;
    }
    HttpRequest request;
    request.url = address;
    request.timeoutSeconds = 5;
    request.maxBodyBytes = 8 * 1024 * 1024;
    request.headers = {{"Authorization", std::string("Bearer ") + kPlaceholderToken}};
    return http.send(std::move(request), [done = std::move(done), baseURL](HttpResponse response) {
        const LocalChatError unreachable = ServerUnreachable{baseURL};
        // A transport error, another status and a body of the wrong shape are all reported as the
        // same ServerUnreachable, carrying the base address.
        if (response.error || response.status != 200) return done(Err{unreachable});
        auto json = readJson(response.body);
        if (!json || !json->is_object()) return done(Err{unreachable});
        auto data = json->find("data");
        if (data == json->end() || !data->is_array()) return done(Err{unreachable});
        std::vector<ProviderModel> models;
        for (const auto& entry : *data) {
            // An entry that is not an object fails the whole list, while an object without a text
            // id is merely passed over.
            if (!entry.is_object()) return done(Err{unreachable});
            auto id = entry.find("id");
            if (id == entry.end() || !id->is_string()) continue;
            const std::string name = id->get<std::string>();
            const std::string low = lower(name);
            bool skip = false;
            // Matched anywhere in the lower-cased name, so "nomic-embed-text" and "BGE-M3" are
            // both left out; the names that stay keep their original case.
            for (const char* word : {"embed", "bge-", "all-minilm", "clip", "rerank"})
                skip = skip || low.find(word) != std::string::npos;
            if (!skip) models.push_back({name, name});
        }
        // A list that ends up empty is still a success, not an error.
        done(std::move(models));
    });
}

// With a key, the base must already contain its version path: "host/v1" gives
// "host/v1/chat/completions". Without one, or with an empty one, the base is a normalised local
// address and "/v1" is added here.
ChatEndpoint LocalChat::streamEndpoint(const std::string& baseURL, const std::optional<std::string>& apiKey) {
    if (apiKey && !apiKey->empty()) return {baseURL + "/chat/completions", "Bearer " + *apiKey};
    return {baseURL + "/v1/chat/completions", std::string("Bearer ") + kPlaceholderToken};
}

std::optional<std::string> LocalChat::parseSSEDelta(std::string_view line) {
    static constexpr std::string_view prefix = "data: ";
    if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view payload = line.substr(prefix.size());
    // The end marker yields nothing, like a line without text; the stream's end is taken from the
    // transfer's closing callback instead.
    if (payload == "[DONE]") return std::nullopt;
    auto json = readJson(payload);
    if (!json || !json->is_object()) return std::nullopt;
    auto choices = json->find("choices");
    if (choices == json->end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const auto& first = (*choices)[0];
    if (!first.is_object()) return std::nullopt;
    auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object()) return std::nullopt;
    auto content = delta->find("content");
    if (content == delta->end() || !content->is_string()) return std::nullopt;
    return content->get<std::string>();
}

// Works on the whole text so far, because a tag may be split across fragments. "<think>a</think>Hi
// <think>b" first loses the closed span, then is cut at the tag that remains, giving "Hi".
std::string LocalChat::progressiveFilter(std::string_view accumulated) {
    std::string shown = trimWhite(withoutReasoning(accumulated));
    if (size_t open = shown.find("<think>"); open != std::string::npos) shown = trimWhite(shown.substr(0, open));
    return shown;
}

// onToken receives the full filtered text so far, not the newest piece, so the caller replaces
// what it shows. done runs at most once, and not after the caller has cancelled.
CancelHandle LocalChat::streamChat(Http& http, LocalChatStream request, std::function<void(const std::string&)> onToken,
                                   std::function<void(StreamResult)> done) {
    const ChatEndpoint endpoint = streamEndpoint(request.baseURL, request.apiKey);
    const std::string baseURL = request.baseURL;
    if (!formsURL(endpoint.url)) {
        auto handle = CancelHandle::make();
        MainLoop::shared().post([done, baseURL, handle] {
            if (!handle.isCancelled()) done(Err{LocalChatError{ServerUnreachable{baseURL}}});
        });
        return handle;
    }

    struct Stream {
        std::string baseURL, model;
        std::function<void(const std::string&)> onToken;
        std::function<void(StreamResult)> done;
        Clock* clock = nullptr;
        CancelHandle transfer;
        int status = 0;
        bool finished = false;
        std::string pending;      // the part of a line still waiting for its line feed
        std::string accumulated;  // every fragment so far
        std::string errorBody;
        // Minus infinity lets the first fragment through at once, whatever the clock reads.
        double lastUpdate = -std::numeric_limits<double>::infinity();

        void finish(StreamResult result) {
            if (finished) return;
            // Set before the cancel and the callback, so a second call made from within either
            // does nothing.
            finished = true;
            transfer.cancel();
            done(std::move(result));
        }
        void line(std::string_view text) {
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            auto fragment = LocalChat::parseSSEDelta(text);
            if (!fragment) return;
            accumulated += *fragment;
            const double now = clock->monotonic();
            // Fragments inside the interval are not lost: they are already accumulated and appear
            // with the next update or the final one.
            if (now - lastUpdate >= kUpdateInterval) {
                lastUpdate = now;
                onToken(LocalChat::progressiveFilter(accumulated));
            }
        }
    };
    auto s = std::make_shared<Stream>();
    s->baseURL = baseURL;
    s->model = request.model;
    s->onToken = std::move(onToken);
    s->done = std::move(done);
    s->clock = &Clock::shared();

    HttpRequest post;
    post.method = "POST";
    post.url = endpoint.url;
    post.timeoutSeconds = 300;
    post.headers = {{"Content-Type", "application/json"}, {"Authorization", endpoint.authorization}};
    post.body = std::move(request.encodedBody);

    s->transfer = http.stream(
        std::move(post),
        [s](int status, const HttpHeaders&) {
            s->status = status;
            // A 404 ends the stream without waiting for its body; other failing statuses wait for
            // the server's own message.
            if (status == 404) s->finish(Err{LocalChatError{ModelNotFound{s->model}}});
        },
        [s](std::string_view bytes) {
            if (s->finished || s->transfer.isCancelled()) return;
            if (s->status != 200) {
                s->errorBody.append(bytes);
                // An oversized error body ends the request early. If the cut text no longer
                // parses, the message falls back to the status, such as "HTTP 500".
                if (s->errorBody.size() > kErrorBodyCap) {
                    s->errorBody.resize(kErrorBodyCap + 1);
                    auto message = errorMessage(s->errorBody);
                    s->finish(Err{LocalChatError{ServerError{message ? *message : "HTTP " + std::to_string(s->status)}}});
                }
                return;
            }
            // A chunk may end in the middle of a line, so bytes are collected and only text up to
            // a line feed is handed on.
            s->pending.append(bytes);
            size_t start = 0;
            for (size_t nl; (nl = s->pending.find('\n', start)) != std::string::npos; start = nl + 1) {
                s->line(std::string_view(s->pending).substr(start, nl - start));
                // onToken may cancel the transfer while a line is handled; the remaining lines are
                // then dropped.
                if (s->finished || s->transfer.isCancelled()) return;
            }
            // Erased once after the loop, since the offsets and views above point into this
            // string; the unfinished tail stays for the next chunk.
            s->pending.erase(0, start);
        },
        [s](std::optional<HttpError> error) {
            if (s->finished || s->transfer.isCancelled()) return;
            if (s->status == 0 || (error && s->status == 200)) {
                // No answer at all, or one that broke off: what onToken showed stays with the caller.
                return s->finish(Err{LocalChatError{ServerUnreachable{s->baseURL}}});
            }
            // A transport error after a failing status also lands here, so what the server said
            // takes precedence over the broken connection.
            if (s->status != 200) {
                auto message = errorMessage(s->errorBody);
                return s->finish(
                    Err{LocalChatError{ServerError{message ? *message : "HTTP " + std::to_string(s->status)}}});
            }
            // The last line may arrive without a line feed and would otherwise be missing from the
            // answer.
            if (!s->pending.empty()) {
                std::string last = std::move(s->pending);
                s->pending.clear();
                s->line(last);
            }
            if (s->transfer.isCancelled()) return;
            // The final text also hides a reasoning block the model never closed.
            const std::string shown = progressiveFilter(s->accumulated);
            // Sent regardless of the update interval, so the caller's last shown text equals the
            // result given to done.
            s->onToken(shown);
            s->finish(shown);
        });
    return s->transfer;
}

}  // namespace lf
