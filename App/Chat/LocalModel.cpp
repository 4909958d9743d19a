/*
 * Holds a conversation with a local model server, letting the model call tools between the parts
 * of its reply. A turn starts in send, which adds the prompt to the dialogue and asks ollamaRound
 * or openAIRound for one answer. Both post the whole dialogue through body and give back a Round,
 * so send can treat the two servers alike. Tool results are appended after the message that asked
 * for them, and the loop asks again until an answer needs no tools or the round limit is reached.
 * Failures travel up as nullopt, and send then cuts the dialogue back to where the turn began.
 */
#include "App/Chat/LocalModel.h"

#include "Platform/Foundation/Json.h"

#include "App/Chat/LocalChat.h"
#include "App/State/AppState.h"
#include "YarvoKit/ChatProvider.h"
#include "Platform/Foundation/JsonText.h"
#include "Platform/Foundation/Localization.h"

namespace lf {

using json = nlohmann::json;

namespace {

// The nesting limit is tested on the raw text, before a tree is built from it. Bad JSON gives a
// discarded value instead of an exception; that and a valid non-object such as [1] both end as
// nullopt.
std::optional<json> readJson(std::string_view text) {
    if (jsonNestsDeeperThan(text, 64)) return std::nullopt;
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// Invalid UTF-8 in a prompt or a tool result is replaced; the default handler would throw here.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A tool argument as text: strings as they are, anything else in its JSON form.
std::map<std::string, std::string> textArguments(const json& args) {
    // Anything but an object, including the discarded value of a failed parse, gives an empty map.
    // {"n":3,"q":"tea","x":null} becomes n "3", q "tea" and x "".
    std::map<std::string, std::string> out;
    if (!args.is_object()) return out;
    for (auto it = args.begin(); it != args.end(); ++it)
        out[it.key()] = it->is_string() ? it->get<std::string>() : it->is_null() ? std::string() : dump(*it);
    return out;
}

// The space goes in only between two non-empty parts, so a round without visible words leaves the
// text unchanged.
std::string joined(const std::string& before, const std::string& now) {
    if (before.empty()) return now;
    if (now.empty()) return before;
    return before + " " + now;
}

// What the transfer hands to the waiting round in one go. failed is set only together with
// finished.
struct Batch {
    std::vector<std::string> lines;
    bool finished = false;
    bool failed = false;
};

}  // namespace

std::optional<LocalModelServer> connectedLocalModel(const AppState& state) {
    auto pick = [&](LocalServerKind kind) -> std::optional<LocalModelServer> {
        const bool ollama = kind == LocalServerKind::ollama;
        const std::string& url = ollama ? state.ollamaServerURL.get() : state.lmstudioServerURL.get();
        // Connected means that an address is set; the model name is not checked and may be empty.
        if (url.empty()) return std::nullopt;
        return LocalModelServer{kind, url, ollama ? state.ollamaChatModel.get() : state.lmstudioChatModel.get()};
    };
    // Only LM Studio needs this early test, because Ollama comes first below anyway. With both
    // addresses set and the chat on a cloud service, Ollama is picked.
    if (state.chatProvider.get() == ChatProvider::lmstudio)
        if (auto own = pick(LocalServerKind::lmstudio)) return own;
    if (auto ollama = pick(LocalServerKind::ollama)) return ollama;
    return pick(LocalServerKind::lmstudio);
}

std::optional<LocalModelServer> connectedLocalModel() {
    const AppState* state = AppState::installed().find();
    return state ? connectedLocalModel(*state) : std::nullopt;
}

std::string localModelMissingText() { return L("local-model.missing"); }

// One answer in a form common to both servers. content is the raw text, with any reasoning still
// in it.
struct LocalModelConversation::Round {
    std::string content;
    struct Call {
        // id stays empty for Ollama, whose tool replies are matched by name.
        std::string id, name;
        std::map<std::string, std::string> arguments;
    };
    std::vector<Call> calls;
    json assistant;  // the model's message as the dialogue keeps it
};

struct LocalModelConversation::Dialogue {
    json messages = json::array();
};

LocalModelConversation::LocalModelConversation(Http& http, LocalModelServer server, std::string instructions,
                                               std::vector<LocalModelTool> tools, double timeoutSeconds)
    : http_(http), server_(std::move(server)), tools_(std::move(tools)), timeout_(timeoutSeconds),
      dialogue_(std::make_unique<Dialogue>()) {
    // The system message sits first for the whole conversation: send never cuts back past its own
    // starting point.
    if (!instructions.empty()) dialogue_->messages.push_back({{"role", "system"}, {"content", instructions}});
}

LocalModelConversation::~LocalModelConversation() { prewarm_.cancel(); }

void LocalModelConversation::prewarm() {
    if (server_.provider != LocalServerKind::ollama) return;
    // A chat request without messages only loads the model.
    HttpRequest request;
    request.method = "POST";
    request.url = server_.baseURL + "/api/chat";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = dump(json{{"model", server_.model}, {"messages", json::array()}});
    request.timeoutSeconds = timeout_;
    // The answer is ignored, so a failed warm-up shows only when a real turn fails. The handle is
    // kept for the destructor to cancel.
    prewarm_ = http_.send(std::move(request), [](HttpResponse) {});
}

// The server is sent the full dialogue each time. Each tool argument is declared as a required
// string, which fits the text map the tools take; "tools" is left out when there are none.
std::string LocalModelConversation::body(bool stream) const {
    json tools = json::array();
    for (const auto& t : tools_) {
        json properties = json::object();
        json required = json::array();
        for (const auto& [name, guide] : t.arguments) {
            properties[name] = {{"type", "string"}, {"description", guide}};
            required.push_back(name);
        }
        tools.push_back({{"type", "function"},
                         {"function",
                          {{"name", t.name},
                           {"description", t.description},
                           {"parameters", {{"type", "object"}, {"properties", properties}, {"required", required}}}}}});
    }
    json j = {{"model", server_.model}, {"messages", dialogue_->messages}, {"stream", stream}};
    if (!tools.empty()) j["tools"] = tools;
    return dump(j);
}

Task<std::optional<LocalModelConversation::Round>> LocalModelConversation::ollamaRound(
    std::function<Task<void>(std::string)> onText) {
    // Shared by the transfer's callbacks and the coroutine, whichever is ahead. wake hands over a
    // batch only when someone waits and there are lines or the end to report.
    struct Stream {
        int status = 0;
        std::string pending;
        Batch ready;
        std::function<void(Batch)> waiter;
        CancelHandle transfer;
        void wake() {
            if (!waiter || (ready.lines.empty() && !ready.finished)) return;
            // The waiter and the batch are moved out before the call, because w may resume the
            // round, which then registers its next waiter. The end flags are carried over; the
            // lines are not.
            auto w = std::move(waiter);
            waiter = nullptr;
            Batch b = std::move(ready);
            ready = Batch{{}, b.finished, b.failed};
            w(std::move(b));
        }
    };
    auto s = std::make_shared<Stream>();
    HttpRequest request;
    request.method = "POST";
    request.url = server_.baseURL + "/api/chat";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body(true);
    request.timeoutSeconds = timeout_;
    request.maxBodyBytes = 16 * 1024 * 1024;
    s->transfer = http_.stream(
        std::move(request), [s](int status, const HttpHeaders&) { s->status = status; },
        [s](std::string_view bytes) {
            if (s->status != 200) return;
            s->pending.append(bytes);
            size_t start = 0;
            // A chunk may end inside a line. From {"a":1}\n{"b" the first line is taken, start
            // becomes 8, and {"b" waits in pending for the next bytes.
            for (size_t nl; (nl = s->pending.find('\n', start)) != std::string::npos; start = nl + 1)
                s->ready.lines.push_back(s->pending.substr(start, nl - start));
            s->pending.erase(0, start);
            s->wake();
        },
        [s](std::optional<HttpError> error) {
            // A last line without a newline still counts. finished is set even when no lines are
            // left, or the waiter would never wake.
            if (!s->pending.empty()) s->ready.lines.push_back(std::move(s->pending));
            s->ready.finished = true;
            s->ready.failed = error.has_value() || s->status != 200;
            s->wake();
        });

    Round round;
    json toolCalls = json::array();
    bool done = false;
    // Built before the loop: GCC 12 destroys a lambda made inside a co_await operand twice.
    std::function<CancelHandle(std::function<void(Batch)>)> nextBatch = [s](std::function<void(Batch)> fn) {
        s->waiter = std::move(fn);
        // Lines that came in before anyone waited are delivered at once, without waiting for more
        // bytes.
        s->wake();
        return s->transfer;
    };
    while (true) {
        Batch batch = co_await awaitCallback<Batch>(nextBatch);
        if (batch.failed) co_return std::nullopt;
        const std::string before = round.content;
        for (const std::string& line : batch.lines) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            auto j = readJson(line);
            // One unreadable line or an "error" key fails the whole round, even after some text
            // has been reported.
            if (!j || j->contains("error")) co_return std::nullopt;
            auto message = j->find("message");
            if (message != j->end() && message->is_object()) {
                if (auto c = message->find("content"); c != message->end() && c->is_string())
                    round.content += c->get<std::string>();
                // Calls may be spread over several lines, so they are gathered and read only after
                // the stream ends.
                if (auto calls = message->find("tool_calls"); calls != message->end() && calls->is_array())
                    for (const auto& call : *calls) toolCalls.push_back(call);
            }
            if (j->value("done", false)) done = true;
        }
        // One report per batch, however many lines it held; the text is the round's whole content,
        // not the new piece.
        if (round.content != before && onText) co_await onText(round.content);
        if (batch.finished) break;
    }
    if (!done) co_return std::nullopt;  // the stream broke off before its last line
    for (const auto& call : toolCalls) {
        if (!call.is_object() || !call.contains("function") || !call["function"].is_object()) continue;
        const json& fn = call["function"];
        if (!fn.contains("name") || !fn["name"].is_string()) continue;
        round.calls.push_back({"", fn["name"].get<std::string>(), textArguments(fn.value("arguments", json::object()))});
    }
    round.assistant = {{"role", "assistant"}, {"content", round.content}};
    // The calls are kept as received, so the next request shows the tool replies after the calls
    // they answer.
    if (!toolCalls.empty()) round.assistant["tool_calls"] = toolCalls;
    co_return round;
}

Task<std::optional<LocalModelConversation::Round>> LocalModelConversation::openAIRound() {
    const ChatEndpoint endpoint = LocalChat::streamEndpoint(server_.baseURL, std::nullopt);
    HttpRequest request;
    request.method = "POST";
    request.url = endpoint.url;
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", endpoint.authorization}};
    request.body = body(false);
    request.timeoutSeconds = timeout_;
    request.maxBodyBytes = 16 * 1024 * 1024;
    HttpResponse response = co_await http_.fetch(std::move(request));
    if (response.error || response.status != 200) co_return std::nullopt;
    auto j = readJson(response.body);
    if (!j) co_return std::nullopt;
    auto choices = j->find("choices");
    if (choices == j->end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
        co_return std::nullopt;
    auto message = (*choices)[0].find("message");
    if (message == (*choices)[0].end() || !message->is_object()) co_return std::nullopt;
    Round round;
    // A null or absent content, as can come with tool calls, leaves an empty string and the round
    // still counts.
    if (auto c = message->find("content"); c != message->end() && c->is_string()) round.content = c->get<std::string>();
    json assistant = {{"role", "assistant"}, {"content", round.content}};
    if (auto calls = message->find("tool_calls"); calls != message->end() && calls->is_array()) {
        assistant["tool_calls"] = *calls;
        for (const auto& call : *calls) {
            if (!call.is_object() || !call.contains("function") || !call["function"].is_object()) continue;
            const json& fn = call["function"];
            if (!fn.contains("name") || !fn["name"].is_string()) continue;
            json args = fn.value("arguments", json());
            // This format carries the arguments as JSON text, so "{\"q\":\"tea\"}" is parsed into
            // an object first. Text that does not parse leads to a call with no arguments.
            if (args.is_string()) args = json::parse(args.get<std::string>(), nullptr, false);
            round.calls.push_back({call.value("id", std::string()), fn["name"].get<std::string>(), textArguments(args)});
        }
    }
    round.assistant = std::move(assistant);
    co_return round;
}

Task<std::optional<std::string>> LocalModelConversation::send(std::string prompt,
                                                              std::function<Task<void>(std::string)> onSnapshot) {
    json& messages = dialogue_->messages;
    // Taken before the prompt goes in. If the dialogue had 3 messages and the turn added a prompt,
    // an assistant message and a tool reply before failing, Keep cuts 6 back to 3.
    const size_t mark = messages.size();
    messages.push_back({{"role", "user"}, {"content", prompt}});
    // A turn that fails or is cancelled leaves no half of itself in the dialogue.
    struct Keep {
        json& messages;
        size_t mark;
        bool kept = false;
        ~Keep() {
            if (!kept && messages.size() > mark) messages.erase(messages.begin() + std::ptrdiff_t(mark), messages.end());
        }
    } keep{messages, mark};

    // The visible words of the finished rounds. onText refers to it directly, which holds because
    // send stays suspended while a round runs.
    std::string before;
    for (int round = 0;; ++round) {
        std::function<Task<void>(std::string)> onText = [&before, onSnapshot](std::string text) -> Task<void> {
            if (onSnapshot) co_await onSnapshot(joined(before, LocalChat::progressiveFilter(text)));
        };
        std::optional<Round> answer;
        if (server_.provider == LocalServerKind::ollama)
            answer = co_await ollamaRound(onText);
        else
            answer = co_await openAIRound();
        if (!answer) co_return std::nullopt;
        // The dialogue gets the unfiltered message; only the text shown to the user passes through
        // progressiveFilter.
        messages.push_back(answer->assistant);
        const std::string text = joined(before, LocalChat::progressiveFilter(answer->content));
        // Ollama's rounds have already reported through onText. A whole answer is reported here,
        // unless it added no visible words.
        if (server_.provider != LocalServerKind::ollama && text != before && onSnapshot) co_await onSnapshot(text);
        // With a limit of 4, rounds 0 to 2 can run tools, and round 3 returns its text whatever it
        // asks for.
        if (answer->calls.empty() || round + 1 >= kMaxToolRounds) {
            keep.kept = true;
            co_return text;
        }
        for (const auto& call : answer->calls) {
            // Stays as the result when no tool matches, so each call still gets a reply the model
            // can read.
            std::string result = "unknown tool: " + call.name;
            for (const auto& tool : tools_)
                if (tool.name == call.name && tool.call) {
                    result = co_await tool.call(call.arguments);
                    break;
                }
            json reply = {{"role", "tool"}, {"content", result}};
            if (server_.provider == LocalServerKind::ollama)
                reply["tool_name"] = call.name;
            else
                reply["tool_call_id"] = call.id;
            messages.push_back(std::move(reply));
        }
        before = text;
    }
}

}  // namespace lf
