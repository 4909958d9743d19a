// The on-device brain on the user's local model server: Ollama's chat API (streamed lines of JSON) and LM Studio's
// chat completions, each answering with a tool call first, against real loopback servers. What is spoken, which
// intents the tools record, what the server is sent, and what happens without a server or when it fails.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "App/State/AppState.h"
#include "App/Voice/VoiceBrain.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "support/LoopbackHttpServer.h"

using json = nlohmann::json;

namespace lf {
namespace {

// A local model server whose answers are queued: each answer is the list of messages it sends, one line each
// (Ollama) or the one message (LM Studio).
struct FakeModelServer {
    std::mutex mutex;
    std::vector<json> requests;
    std::vector<std::vector<json>> answers;
    int status = 200;
    test::LoopbackHttpServer http;  // after what its handlers touch, so it stops first

    FakeModelServer() {
        http.server().Post("/api/chat", [this](const httplib::Request& req, httplib::Response& res) {
            std::vector<json> lines = next(req);
            res.status = status;
            if (status != 200) return res.set_content(R"({"error":"model 'qwen3' not found"})", "application/json");
            std::string body;
            for (const json& m : lines) body += json{{"message", m}, {"done", false}}.dump() + "\n";
            body += json{{"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}}.dump() + "\n";
            res.set_content(body, "application/x-ndjson");
        });
        http.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            std::vector<json> lines = next(req);
            res.status = status;
            res.set_content(json{{"choices", {{{"index", 0}, {"message", lines.at(0)}}}}}.dump(), "application/json");
        });
        http.start();
    }
    std::atomic<int> prewarms{0};
    std::vector<json> next(const httplib::Request& req) {
        std::lock_guard lock(mutex);
        json body = json::parse(req.body);
        // A request without messages only loads the model.
        if (body.contains("messages") && body["messages"].empty()) {
            ++prewarms;
            return {};
        }
        requests.push_back(std::move(body));
        if (answers.empty()) return std::vector<json>{json{{"role", "assistant"}, {"content", "?"}}};
        auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::vector<json> sent() {
        std::lock_guard lock(mutex);
        return requests;
    }
};

struct BrainRig {
    ManualMainLoop loop;
    Http http{&loop};
    FakeModelServer server;
    std::optional<LocalModelServer> connected;
    LocalServerModel model{http, [this] { return connected; }};
    std::unique_ptr<VoiceBrain> brain;
    std::vector<std::pair<std::string, bool>> sentences;

    BrainRig() {
        VoiceBrainServices s;
        s.loop = &loop;
        s.model = &model;
        s.pills = []() -> const std::vector<PillDefinition>& { return PillCatalog::all(); };
        s.mainPillId = [] { return std::string(PillId::claude); };
        brain = std::make_unique<VoiceBrain>(std::move(s));
    }
    std::optional<BrainResult> resolve(const std::string& said) {
        std::optional<std::optional<BrainResult>> out;
        start(
            [&]() -> Task<void> {
                out = co_await brain->resolveWithStreaming(said, [this](std::string chunk, bool acted) {
                    sentences.emplace_back(std::move(chunk), acted);
                });
            },
            loop);
        EXPECT_TRUE(loop.runUntil([&] { return out.has_value(); }));
        return out ? *out : std::nullopt;
    }
};

json toolCall(const std::string& name, const json& args) { return {{"function", {{"name", name}, {"arguments", args}}}}; }
json says(const std::string& text) { return {{"role", "assistant"}, {"content", text}}; }
using Answer = std::vector<json>;

TEST(VoiceBrainLocal, OllamaAnswersWithAToolCallThenWordsThatAreSpokenAsTheyStream) {
    BrainRig r;
    r.connected = LocalModelServer{LocalServerKind::ollama, r.server.http.baseUrl(), "qwen3:4b"};
    json acts = {{"role", "assistant"},
                 {"content", ""},
                 {"tool_calls", json::array({toolCall("pill", {{"action", "add"}, {"pillName", "GitHub"}})})}};
    r.server.answers = {Answer{says("Sure."), acts}, Answer{says("GitHub is "), says("on. Anything else")}};
    auto result = r.resolve("could you maybe put the github thing up");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->intents, std::vector<VoiceIntent>{VoiceIntent::pillAdd(PillId::github)});
    EXPECT_EQ(result->text, "Sure. GitHub is on. Anything else");
    // Said before the tool acted, then after it; the words after the last full stop come at the end.
    EXPECT_EQ(r.sentences, (std::vector<std::pair<std::string, bool>>{
                               {"Sure.", false}, {"GitHub is on.", true}, {"Anything else", true}}));

    EXPECT_EQ(r.server.prewarms, 1) << "the new session loads the model first";
    const auto sent = r.server.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["model"], "qwen3:4b");
    EXPECT_EQ(sent[0]["stream"], true);
    std::vector<std::string> tools;
    for (const auto& t : sent[0]["tools"]) tools.push_back(t["function"]["name"]);
    EXPECT_EQ(tools, (std::vector<std::string>{"pill", "music", "status", "service", "mail"}));
    EXPECT_EQ(sent[0]["tools"][0]["function"]["parameters"]["properties"]["pillName"]["type"], "string");
    EXPECT_EQ(sent[0]["messages"][0]["role"], "system");
    EXPECT_EQ(sent[0]["messages"][0]["content"], r.brain->instructions());
    EXPECT_EQ(sent[0]["messages"][1]["content"].get<std::string>().rfind("User said: \"could you maybe put", 0), 0u);
    // The second request carries the model's tool call and the tool's answer.
    const json& followUp = sent[1]["messages"];
    ASSERT_EQ(followUp.size(), 4u);
    EXPECT_EQ(followUp[2]["role"], "assistant");
    EXPECT_EQ(followUp[2]["tool_calls"][0]["function"]["name"], "pill");
    EXPECT_EQ(followUp[3], (json{{"role", "tool"}, {"content", "add integration_github"}, {"tool_name", "pill"}}));

    // The session keeps the dialogue for the next turn of the conversation.
    r.server.answers = {Answer{says("No.")}};
    ASSERT_TRUE(r.resolve("is that all"));
    EXPECT_EQ(r.server.sent().back()["messages"].size(), 6u);

    // A server that refuses (its model gone): no result, and the failed turn leaves nothing in the dialogue.
    r.server.status = 404;
    EXPECT_FALSE(r.resolve("and now"));
    r.server.status = 200;
    r.server.answers = {Answer{says("Yes.")}};
    ASSERT_TRUE(r.resolve("again"));
    EXPECT_EQ(r.server.sent().back()["messages"].size(), 8u);

    // A mail drafted by the same server, in a conversation of its own.
    r.server.answers = {Answer{says("Hi Jean, I'm running late.")}};
    std::optional<std::optional<std::string>> draft;
    start([&]() -> Task<void> { draft = co_await r.brain->draftMail("Jean", "I'm late"); }, r.loop);
    ASSERT_TRUE(r.loop.runUntil([&] { return draft.has_value(); }));
    EXPECT_EQ(*draft, "Hi Jean, I'm running late.");
    EXPECT_EQ(r.server.sent().back()["messages"][1]["content"], "Email to Jean. What I want to say: I'm late");
}

TEST(VoiceBrainLocal, LMStudioToolCallsAndNoServer) {
    BrainRig r;
    EXPECT_EQ(r.model.status(), OnDeviceModel::Status::noLocalServer);
    EXPECT_FALSE(r.resolve("could you maybe put the github thing up")) << "no server: no answer";
    EXPECT_FALSE(r.brain->hasSession());
    EXPECT_TRUE(r.server.sent().empty());

    r.connected = LocalModelServer{LocalServerKind::lmstudio, r.server.http.baseUrl(), "local-model"};
    json call = {{"id", "call_7"},
                 {"type", "function"},
                 {"function", {{"name", "music"}, {"arguments", R"({"action":"pause","query":""})"}}}};
    json asks = {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::array({call})}};
    r.server.answers = {Answer{asks}, Answer{says("Paused.")}};
    auto result = r.resolve("hush the tunes please");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->intents, std::vector<VoiceIntent>{VoiceIntent::of(VoiceIntent::Kind::musicPause)});
    EXPECT_EQ(result->text, "Paused.");
    const auto sent = r.server.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["stream"], false);
    EXPECT_EQ(sent[1]["messages"].back(), (json{{"role", "tool"}, {"content", "music pause"}, {"tool_call_id", "call_7"}}));
}

}  // namespace
}  // namespace lf
