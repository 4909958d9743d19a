/*
 * Runs the chat client against a loopback HTTP server and checks both ends: the requests the
 * server recorded and the application state left behind. The fixture points the cloud providers'
 * origins at that server, hands out keys from a map and delivers callbacks on a hand-driven loop,
 * so a test prepares an answer, sends a question and settles before it looks. Two records are
 * compared: the history shown to the user and the conversation kept for the provider. They part
 * ways on failures, where the question stays in the history while the conversation usually drops
 * it.
 */
#include "App/Chat/ClaudeService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Host/DesktopSettings.h"
#include "ChatServer.h"
#include "support/TempHome.h"

using namespace lf;
using json = nlohmann::json;
using Canned = test::ChatServer::Canned;

namespace {

// The blocks as a list of their own: a braced single block passed as json would be the block itself with clang
// (which takes `{block}` as a copy) but an array of it with gcc.
std::string anthropicAnswer(json::array_t content) {
    // Both inner lists are pairs that start with a string, so the library builds an object; the
    // moved array becomes the value of "content" without being wrapped in a second list.
    return json{{"id", "msg"}, {"content", std::move(content)}}.dump();
}
json textBlock(const std::string& t) { return {{"type", "text"}, {"text", t}}; }
// The empty list is spelled json::array() because empty braces would not give a JSON array.
json searchBlock() { return {{"type", "web_search_tool_result"}, {"tool_use_id", "s1"}, {"content", json::array()}}; }
std::string completion(const std::string& content) {
    // The brace depth matters: the "message" pair becomes an object and the braces around that a
    // one-element array, giving {"choices":[{"message":{"role":"assistant","content":"..."}}]}.
    return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

// GoogleTest builds the fixture anew for each test, so settings, keys and recorded requests do not
// carry over. The host overrides are the exception: they are set through a static call and outlive
// the object unless the destructor clears them.
class ClaudeServiceTest : public ::testing::Test {
  protected:
    ClaudeServiceTest() {
        // Six cloud origins lead to one local server, so the tests tell providers apart by path
        // and headers, not by host.
        for (const char* origin : {"https://api.anthropic.com", "https://api.openai.com",
                                   "https://generativelanguage.googleapis.com", "https://api.deepseek.com",
                                   "https://dashscope-intl.aliyuncs.com", "https://api.moonshot.ai"})
            Http::setHostOverride(origin, server.baseUrl());
        // The state works on the fixture's own defaults file, clock and loop through pointers, so
        // those members have to outlive it.
        AppStateEnvironment env;
        env.defaults = &defaults;
        env.clock = &loop.clock();
        env.loop = &loop;
        state = std::make_unique<AppState>(std::move(env));
        // Collects emotes in the order they are sent, which lets a test prove that exactly one
        // happy emote came, or that a failure sent none.
        emotes = center.observe<BotEmote>(IslandNotification::triggerEmote, [this](const BotEmote& e) { seenEmotes.push_back(e); });
        ClaudeServiceEnvironment s;
        s.http = &http;
        s.center = &center;
        // The map is read when the service asks, not when it is built, so a test can change, blank
        // or erase a key between two questions. An erased item gives no value and a blanked one an
        // empty string; the tests use both to stand for a missing key.
        s.secret = [this](const std::string& item) -> std::optional<std::string> {
            auto it = secrets.find(item);
            if (it == secrets.end()) return std::nullopt;
            return it->second;
        };
        // The name shows up in the system prompt as "Ada's personal AI assistant", which the first
        // test checks.
        s.firstName = [] { return std::optional<std::string>("Ada"); };
        // The desktop's description from an os-release file of its own.
        std::ofstream(home.path() / "os-release") << "NAME=Testix\nPRETTY_NAME=\"Testix 1\"\nID=testix\n";
        // Fixed inputs make the prompt the same on whatever machine runs the tests: the pretty
        // name, "KDE" and "x11" come out as "Testix 1, KDE desktop on X11". The path is captured
        // by value, so the callback does not depend on the constructor's locals.
        s.computer = [os = home.path() / "os-release"] { return host::computerDescription(os, "KDE", "x11"); };
        service = std::make_unique<ClaudeService>(std::move(s));
    }
    ~ClaudeServiceTest() override {
        // The service holds raw pointers to the HTTP client and the notification center, so it
        // goes while both still exist.
        service.reset();
        // Without this a later test in the same process could be sent to the port of a server that
        // is already gone.
        Http::clearHostOverrides();
    }

    // As the chat page sends: the question into the history, the thinking look, then the client.
    void send(const std::string& question, std::optional<PromptContext> context = std::nullopt) {
        state->chatHistory.mutate([&](auto& h) { h.push_back(ChatMessage{UUID(), ChatRole::user, question}); });
        state->stateOverride = BotState::thinking;
        // Counted before the call, so that a completion running inside chat() would still bring
        // the counter back to zero.
        ++pending;
        service->chat(question, context, *state, [this] { --pending; });
    }
    // Waits for the completions of all questions sent so far, not just the latest. The result is
    // false when the loop gave up first, so callers wrap it in ASSERT_TRUE before reading state.
    bool settle() { return loop.runUntil([&] { return pending == 0; }); }
    // Flattens the visible history to lines such as "user: First?", so that a single comparison
    // covers roles, texts, order and count.
    std::vector<std::string> history() const {
        std::vector<std::string> out;
        for (const auto& m : state->chatHistory.get())
            out.push_back(std::string(m.role == ChatRole::user ? "user: " : "assistant: ") + m.content);
        return out;
    }
    // The same flattening for what the service would send back to a provider. Entries come in two
    // shapes: a plain string, or a list of blocks.
    std::vector<std::string> conversationTexts() const {
        std::vector<std::string> out;
        for (const auto& e : service->conversationMessages()) {
            const json& c = e["content"];
            // A block list is represented by its last block: its text if it has one, otherwise its
            // type. A user entry made of a context and a question thus reads as the question, and
            // an answer holding only a search result reads as "assistant: web_search_tool_result".
            // The list must not be empty, since back() is taken.
            out.push_back(e["role"].get<std::string>() + ": " +
                          (c.is_string() ? c.get<std::string>() : c.back().value("text", c.back().value("type", ""))));
        }
        return out;
    }
    // A failure shows in three places: the note's text, the view switched to the note, and the
    // error look. Since send() sets the thinking look again, the last check proves that the latest
    // question failed and not an earlier one.
    void expectError(const std::string& text) {
        EXPECT_EQ(state->noteMessage.get(), std::optional<std::string>(text));
        EXPECT_EQ(state->view.get(), IslandView::note);
        EXPECT_EQ(state->stateOverride.get(), std::optional<BotState>(BotState::error));
    }
    std::filesystem::path writeFile(const std::string& name, const std::string& bytes) {
        auto path = home.path() / name;
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement and can be read as soon as the path is returned. Binary mode keeps the bytes
        // unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Declaration order is construction order: the home comes before the defaults file inside it,
    // and the loop before the HTTP client that takes its address. Destruction runs backwards, so
    // the subscription ends before the center it came from.
    test::TempHome home;
    Defaults defaults{home.path() / "defaults.json"};
    ManualMainLoop loop;
    NotificationCenter center;
    std::unique_ptr<AppState> state;
    Http http{&loop};
    test::ChatServer server;
    std::map<std::string, std::string> secrets{{"anthropic-api-key", "sk-ant"}};
    std::unique_ptr<ClaudeService> service;
    Subscription emotes;
    std::vector<BotEmote> seenEmotes;
    // Questions sent whose completion has not run yet; settle() waits for zero.
    int pending = 0;
};

TEST_F(ClaudeServiceTest, AnthropicQuestionCarriesHeadersBodyAndTheContextOfTheFirstQuestionOnly) {
    // The stored name has spaces and a newline around it, while the request must carry the bare
    // "claude-opus-x".
    state->claudeModel = "  claude-opus-x \n";
    // Three blocks make one visible answer: the search block adds no text, "Hi " and "**there**  "
    // are joined as they are, and the ends are trimmed, giving "Hi **there**". The space between
    // the words survives only because trimming comes after joining.
    server.can("POST /v1/messages", {200, anthropicAnswer({searchBlock(), textBlock("Hi "), textBlock("**there**  ")})});
    send("First?", prompt_context::Window{"Safari", "Docs", std::nullopt});
    ASSERT_TRUE(settle());

    auto seen = server.seen();
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/messages");
    EXPECT_EQ(seen[0].header("x-api-key"), "sk-ant");
    EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(seen[0].header("anthropic-beta"), "web-search-2025-03-05");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    json body = seen[0].json();
    EXPECT_EQ(body["model"], "claude-opus-x");
    EXPECT_EQ(body["max_tokens"], 4096);
    EXPECT_EQ(body["tools"], json::parse(R"([{"type":"web_search_20250305","name":"web_search","max_uses":5}])"));
    // rfind with position 0 can match only at the start, so this is a prefix check. The expected
    // text stops in mid-sentence and leaves the rest of the prompt free to change.
    EXPECT_EQ(body["system"].get<std::string>().rfind("You are Dudad, Ada's personal AI assistant embedded in the island "
                                                      "at the top of their screen. The user's computer is a Linux "
                                                      "computer (Testix 1, KDE desktop on X11): when a question",
                                                      0),
              0u);
    EXPECT_EQ(body["system"].get<std::string>().find("Mac"), std::string::npos);
    // The context travels as a block of its own ahead of the question, not merged into its text.
    EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":[
        {"type":"text","text":"Context — App: Safari, Window: Docs"},{"type":"text","text":"First?"}]}])"));

    EXPECT_EQ(history(), (std::vector<std::string>{"user: First?", "assistant: Hi **there**"}));
    // Success clears the thinking look set by send(), returns to the prompt view and sends one
    // happy emote.
    EXPECT_EQ(state->stateOverride.get(), std::nullopt);
    EXPECT_EQ(state->view.get(), IslandView::prompt);
    EXPECT_EQ(seenEmotes, std::vector<BotEmote>{BotEmote::happy});

    // The second question carries no context; the earlier answer goes back exactly as received.
    server.can("POST /v1/messages", {200, anthropicAnswer({textBlock("Sure.")})});
    // A context is passed again, this time with an address, yet the request below holds only the
    // question: what counts is that the conversation has already begun, not whether the context
    // differs.
    send("Second?", prompt_context::Window{"Safari", "Docs", std::string("https://a.b")});
    ASSERT_TRUE(settle());
    json messages = server.seen().at(1).json()["messages"];
    // The first question, its answer and the new question; the system prompt is a separate field
    // of the body and is not counted here.
    ASSERT_EQ(messages.size(), 3u);
    // The search block and the untrimmed pieces are still there. Only the history gets the joined,
    // trimmed text, so rebuilding the answer from the history would fail this check.
    EXPECT_EQ(messages[1]["content"], json::array({searchBlock(), textBlock("Hi "), textBlock("**there**  ")}));
    EXPECT_EQ(messages[2]["content"], json::array({textBlock("Second?")}));
    // The second answer has joined the conversation by now: two questions and two answers.
    EXPECT_EQ(service->conversationMessages().size(), 4u);
}

// Failures fall into two groups. With no key or an error status the question leaves the
// conversation, so the expected list is empty. With status 200 but an unusable body the question
// stays, and so does an answer made only of search blocks.
TEST_F(ClaudeServiceTest, AnthropicFailuresTable) {
    struct Case {
        const char* name;
        std::optional<Canned> answer;  // none: no key, nothing sent
        std::string shown;
        std::vector<std::string> conversation;  // after the failure
    };
    // The shown text comes from the API's own message where there is one, then from the plain
    // body, then from "unknown error". The not-found case is worded by the client and has a gap
    // before the full stop, because the stored model name it prints is blank here.
    const std::vector<Case> cases = {
        {"no key", std::nullopt, "API key missing. Open settings.", {}},
        {"model not found", Canned{404, R"({"type":"error","error":{"type":"not_found_error","message":"model: x"}})"},
         "Model not found: . Pick another one in Settings.", {}},
        {"api message", Canned{400, R"({"type":"error","error":{"type":"invalid_request_error","message":"Too long"}})"},
         "Too long", {}},
        {"plain text page", Canned{502, "Bad Gateway", "text/plain"}, "Bad Gateway", {}},
        {"empty error body", Canned{500, ""}, "unknown error", {}},
        {"no content list", Canned{200, R"({"id":"x"})"}, "Unexpected API response.", {"user: Why?"}},
        {"only search blocks", Canned{200, anthropicAnswer({searchBlock()})}, "No response text.",
         {"user: Why?", "assistant: web_search_tool_result"}},
    };
    state->claudeModel = "";  // blank: the default is sent, the stored (empty) name is shown
    for (const auto& c : cases) {
        // The cases share one service, so the conversation, history and emotes are emptied first;
        // otherwise an entry kept by one case would show up in the next.
        service->resetConversation();
        state->chatHistory = std::vector<ChatMessage>{};
        seenEmotes.clear();
        if (c.answer) {
            secrets["anthropic-api-key"] = "sk-ant";
            server.can("POST /v1/messages", *c.answer);
        } else {
            // The item exists but is empty, which has to count as no key at all.
            secrets["anthropic-api-key"] = "";
        }
        // The server's log grows across the cases, so the count is compared with its value just
        // before the question: one more request with an answer prepared, none without a key.
        const size_t before = server.seen().size();
        send("Why?");
        ASSERT_TRUE(settle()) << c.name;
        expectError(c.shown);
        EXPECT_EQ(conversationTexts(), c.conversation) << c.name;
        // Whatever happens to the conversation, the user still sees the question, and no empty
        // answer is added beneath it.
        EXPECT_EQ(history(), std::vector<std::string>{"user: Why?"}) << c.name;
        EXPECT_TRUE(seenEmotes.empty()) << c.name;
        EXPECT_EQ(server.seen().size(), before + (c.answer ? 1 : 0)) << c.name;
        if (c.answer) {
            EXPECT_EQ(server.seen().back().json()["model"], "claude-sonnet-4-6") << c.name;
        }
    }
}

TEST_F(ClaudeServiceTest, TransportFailureShowsItsDescriptionAndTakesTheQuestionBack) {
    // Replaces the fixture's override for this one origin with a port where nothing listens, so
    // the connection itself fails and there is no status or body to read a message from.
    Http::setHostOverride("https://api.anthropic.com",
                          "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()));
    send("Anyone?");
    ASSERT_TRUE(settle());
    expectError("Could not connect to the server.");
    EXPECT_TRUE(service->conversationMessages().empty());
}

TEST_F(ClaudeServiceTest, AttachedFileBlocks) {
    // The upper-case extension must still be recognised as JPEG. The four bytes encode to
    // "/9j/4A==", eight characters of which two are padding.
    const auto jpeg = writeFile("photo.JPEG", std::string("\xFF\xD8\xFF\xE0", 4));
    const auto pdf = writeFile("doc.pdf", "%PDF-1.4");
    const auto note = writeFile("note.md", "# Hello\n");
    // This file and the next one mark the size limit for text: 200,000 bytes still fit, one more
    // does not.
    const auto big = writeFile("big.md", std::string(200'001, 'a'));
    const auto fits = writeFile("fits.txt", std::string(200'000, 'a'));
    // A lone 0xE9 at the end is not valid UTF-8. Such a file yields no block, as JSON text has to
    // be valid UTF-8.
    const auto latin1 = writeFile("latin1.txt", "caf\xE9");
    EXPECT_EQ(ClaudeService::readFileAsBlock(jpeg.string()),
              json::parse(R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/9j/4A=="}})"));
    EXPECT_EQ(ClaudeService::readFileAsBlock("file://" + pdf.string()),
              json::parse(R"({"type":"document","source":{"type":"base64","media_type":"application/pdf",
                              "data":"JVBERi0xLjQ="}})"));
    // Text files are not encoded; they get a heading line and keep their own final newline.
    EXPECT_EQ(ClaudeService::readFileAsBlock(note.string()), json({{"type", "text"}, {"text", "File contents:\n# Hello\n"}}));
    EXPECT_EQ(ClaudeService::readFileAsBlock(big.string()), std::nullopt);
    EXPECT_TRUE(ClaudeService::readFileAsBlock(fits.string()).has_value());
    EXPECT_EQ(ClaudeService::readFileAsBlock(latin1.string()), std::nullopt);
    EXPECT_EQ(ClaudeService::readFileAsBlock((home.path() / "missing.txt").string()), std::nullopt);

    // A file that cannot be sent still names itself.
    server.can("POST /v1/messages", {200, anthropicAnswer({textBlock("ok")})});
    send("Summarise", prompt_context::File{"big.md", big.string()});
    ASSERT_TRUE(settle());
    // The block with the contents is left out and the question is still sent, so an oversized file
    // costs the attachment but not the answer.
    EXPECT_EQ(server.seen().back().json()["messages"][0]["content"],
              json::array({textBlock("File: big.md"), textBlock("Summarise")}));
}

TEST_F(ClaudeServiceTest, SingleRequestProvidersSendOneRequestAndReadTheWholeAnswer) {
    state->chatProvider = ChatProvider::openai;
    state->openAIChatModel = "gpt-test";
    secrets["openai-api-key"] = "sk-oai";
    const auto pdf = writeFile("spec.pdf", "%PDF");
    server.can("POST /v1/chat/completions", {200, completion("  Answer one  ")});
    // For this provider the message is plain text, so the PDF contributes only its name: "File:
    // spec.pdf", a blank line, then the question.
    send("Q1", prompt_context::File{"spec.pdf", pdf.string()});
    ASSERT_TRUE(settle());
    auto seen = server.seen().back();
    EXPECT_EQ(seen.path, "/v1/chat/completions");
    EXPECT_EQ(seen.header("Authorization"), "Bearer sk-oai");
    json body = seen.json();
    EXPECT_EQ(body["model"], "gpt-test");
    EXPECT_EQ(body["max_tokens"], 4096);
    // The key has to be absent, not merely false.
    EXPECT_FALSE(body.contains("stream"));
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][0]["content"], service->systemPrompt());
    EXPECT_EQ(body["messages"][1], json({{"role", "user"}, {"content", "File: spec.pdf\n\nQ1"}}));
    // The answer was sent with two spaces on either side and is stored trimmed.
    EXPECT_EQ(history(), (std::vector<std::string>{"user: Q1", "assistant: Answer one"}));
    EXPECT_EQ(state->view.get(), IslandView::prompt);

    // Google: blank answers are answers too.
    state->chatProvider = ChatProvider::google;
    secrets["google-api-key"] = "g-key";
    // Trimming " \n " leaves an empty string, which is kept as an answer. The Anthropic path
    // differs: there, a reply without text is the error "No response text."
    server.can("POST /v1beta/openai/chat/completions", {200, completion(" \n ")});
    send("Q2");
    ASSERT_TRUE(settle());
    EXPECT_EQ(server.seen().back().header("Authorization"), "Bearer g-key");
    // Changing the provider does not start a new conversation: the turns exchanged with OpenAI
    // stay in front of the ones with Google.
    EXPECT_EQ(conversationTexts(), (std::vector<std::string>{"user: File: spec.pdf\n\nQ1", "assistant: Answer one",
                                                              "user: Q2", "assistant: "}));

    struct Case {
        Canned answer;
        std::string shown;
    };
    // An HTML page is not shown to the user, only its status; a JSON error gives its message; a
    // 200 without choices gets a fixed text.
    const std::vector<Case> failures = {
        {{500, "<html>oops</html>", "text/html"}, "HTTP 500"},
        {{429, R"({"error":{"message":"Slow down"}})"}, "Slow down"},
        {{200, R"({"choices":[]})"}, "Unexpected response format"},
    };
    for (const auto& f : failures) {
        server.can("POST /v1beta/openai/chat/completions", f.answer);
        send("Again");
        ASSERT_TRUE(settle());
        expectError(f.shown);
        // The four entries from the two answered questions remain after each failure. Here even
        // the unusable 200 reply takes the question back, unlike the Anthropic case without a
        // content list.
        EXPECT_EQ(service->conversationMessages().size(), 4u) << f.shown;
    }
    secrets.erase("google-api-key");
    send("No key");
    ASSERT_TRUE(settle());
    // Now the item is missing altogether, and the text names the provider whose key is needed.
    expectError("Google API key missing. Configure it in Settings.");
}

TEST_F(ClaudeServiceTest, LocalServerStreamFillsThePlaceholderAndGetsTheFileText) {
    server.streamOn("POST /v1/chat/completions");
    state->chatProvider = ChatProvider::ollama;
    // The spaces, the final slash and "/v1" are all removed before the endpoint is built;
    // otherwise the path checked below would contain "/v1" twice.
    state->ollamaServerURL = " " + server.baseUrl() + "/v1/ ";
    state->ollamaChatModel = "llama-test";
    std::string text;
    // Ten characters 3,000 times make 30,000, which is over the 24,000 that are sent on.
    for (int i = 0; i < 3000; ++i) text += "0123456789";
    const auto file = writeFile("notes.txt", text);
    send("Summarise", prompt_context::File{"notes.txt", file.string()});
    // Checked before the loop has run: the empty assistant entry is added within chat() itself,
    // and the stream fills it later.
    EXPECT_EQ(history(), (std::vector<std::string>{"user: Summarise", "assistant: "}));

    server.feed(test::sseLine("<think>x</think>Short"));
    // The thinking section never reaches the history; only "Short" does.
    ASSERT_TRUE(loop.runUntil([&] { return history().back() == "assistant: Short"; }));
    EXPECT_EQ(state->stateOverride.get(), std::nullopt) << "the first text ends the thinking look";
    server.feed(test::sseLine(" answer."));
    server.end();
    ASSERT_TRUE(settle());
    // The fragments are joined before they are shown, so the entry is replaced by the longer text
    // and no second entry appears.
    EXPECT_EQ(history(), (std::vector<std::string>{"user: Summarise", "assistant: Short answer."}));
    EXPECT_EQ(state->view.get(), IslandView::prompt);
    EXPECT_EQ(seenEmotes, std::vector<BotEmote>{BotEmote::happy});

    auto seen = server.seen().back();
    EXPECT_EQ(seen.path, "/v1/chat/completions");
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + LocalChat::kPlaceholderToken);
    json body = seen.json();
    EXPECT_EQ(body["model"], "llama-test");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["max_tokens"], 4096);
    // Index 1, since the system prompt is message 0. The file text is cut after 24,000 characters,
    // so 6,000 are dropped, and the marker tells the model that something is missing.
    EXPECT_EQ(body["messages"][1]["content"], "File: notes.txt\n\n" + text.substr(0, 24'000) + "\n[truncated]\n\nSummarise");
    // The conversation gets the finished text without the thinking section, so that section is not
    // sent back with the next question.
    EXPECT_EQ(conversationTexts().back(), "assistant: Short answer.");
}

TEST_F(ClaudeServiceTest, StreamedCloudQuestionAfterAnAnthropicAnswerSendsItsFirstTextBlock) {
    server.can("POST /v1/messages", {200, anthropicAnswer({searchBlock(), textBlock("Paris.")})});
    // The context makes the first entry a list of two blocks, which is the shape the second
    // request has to convert.
    send("Capital?", prompt_context::Window{"Safari", "Maps", std::nullopt});
    ASSERT_TRUE(settle());

    // The conversation now holds Anthropic block lists, while this provider takes plain strings as
    // content.
    state->chatProvider = ChatProvider::deepseek;
    secrets["deepseek-api-key"] = "ds-key";
    server.streamOn("POST /v1/chat/completions");
    send("And Italy?");
    server.feed(test::sseLine("Rome."));
    server.end();
    ASSERT_TRUE(settle());
    auto seen = server.seen().back();
    EXPECT_EQ(seen.header("Authorization"), "Bearer ds-key");
    json messages = seen.json()["messages"];
    // System prompt, first question, answer, new question. A stored list is reduced to its first
    // text block: the search block is passed over in favour of "Paris.", and the first entry is
    // represented by its context line.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1], json({{"role", "user"}, {"content", "Context — App: Safari, Window: Maps"}}));
    EXPECT_EQ(messages[2], json({{"role", "assistant"}, {"content", "Paris."}}));
    EXPECT_EQ(messages[3], json({{"role", "user"}, {"content", "And Italy?"}}));
}

TEST_F(ClaudeServiceTest, StreamFailureTextsByProvider) {
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort());
    struct Case {
        ChatProvider provider;
        std::optional<Canned> answer;  // none: nothing listens
        std::string shown;
    };
    // With nothing listening, the advice depends on the provider: start the local program, or
    // check connection and key. Once a server replies, a 404 is read as a missing model and names
    // the one in the settings, while another error status shows the server's own message.
    const std::vector<Case> cases = {
        {ChatProvider::ollama, std::nullopt, "Ollama isn't running. Open it, then ask again."},
        {ChatProvider::lmstudio, std::nullopt, "Start the local server in LM Studio, then ask again."},
        {ChatProvider::moonshot, std::nullopt, "Moonshot is unreachable. Check your connection and API key."},
        {ChatProvider::ollama, Canned{404, "{}"}, "m1 isn't installed. Pick another model above the chat box."},
        {ChatProvider::lmstudio, Canned{500, R"({"error":{"message":"Model crashed"}})"}, "Model crashed"},
    };
    secrets["moonshot-api-key"] = "mk";
    for (const auto& c : cases) {
        state->chatProvider = c.provider;
        const std::string base = c.answer ? server.baseUrl() : nowhere;
        // Both local providers get the same address and model in each pass, so only the chosen
        // provider decides which setting is used.
        state->ollamaServerURL = base;
        state->lmstudioServerURL = base;
        state->ollamaChatModel = "m1";
        state->lmstudioChatModel = "m1";
        // Moonshot is a cloud provider without an address setting here, so its origin is
        // redirected to the dead port instead.
        Http::setHostOverride("https://api.moonshot.ai", nowhere);
        if (c.answer) server.can("POST /v1/chat/completions", *c.answer);
        state->chatHistory = std::vector<ChatMessage>{};
        send("Hello");
        ASSERT_TRUE(settle()) << c.shown;
        expectError(c.shown);
        EXPECT_EQ(history(), std::vector<std::string>{"user: Hello"}) << "the placeholder goes, the question stays";
        // The conversation is not reset between the cases, so this also shows that each failure
        // removed what it had added.
        EXPECT_TRUE(service->conversationMessages().empty()) << c.shown;
    }
    state->chatProvider = ChatProvider::lmstudio;
    // Cleaning removes the spaces and "/v1" and leaves nothing, which must count as not connected
    // and not as an address to try.
    state->lmstudioServerURL = "  /v1 ";
    send("Hello");
    ASSERT_TRUE(settle());
    expectError("Connect LM Studio in Settings → Chat first.");
}

TEST_F(ClaudeServiceTest, AFailedQuestionTakesBackItsOwnEntryNotTheLastOne) {
    // Set by the test and read by the server's handler, which has to run on another thread: it
    // sleeps while the test drives the loop.
    std::atomic<bool> firstFailed{false};
    server.respondWith("POST /v1/messages", [&](const test::SeenRequest& r) {
        // Both questions use the same route, so the handler tells them apart by the last block of
        // the last message. The second request may carry the first question too, which is why only
        // the end is compared.
        const std::string last = r.json()["messages"].back()["content"].back()["text"];
        if (last == "first") return Canned{500, R"({"error":{"type":"api_error","message":"Overloaded"}})"};
        // The second answer waits until the first question's failure was handled.
        for (int i = 0; i < 2000 && !firstFailed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Canned{200, anthropicAnswer({textBlock("second answer")})};
    });
    send("first");
    send("second");
    // settle() would be wrong here: the second answer is held back until the flag is set, so the
    // loop runs only until the first failure shows.
    ASSERT_TRUE(loop.runUntil([&] { return state->noteMessage.get().has_value(); }));
    EXPECT_EQ(state->noteMessage.get(), std::optional<std::string>("Overloaded"));
    // When the first question fails, the second is already the last entry. Removing the last entry
    // would drop the wrong question and leave "first" behind.
    EXPECT_EQ(conversationTexts(), std::vector<std::string>{"user: second"});
    firstFailed = true;
    ASSERT_TRUE(settle());
    EXPECT_EQ(conversationTexts(), (std::vector<std::string>{"user: second", "assistant: second answer"}));
    // The history keeps the failed question, and the answer follows the question it belongs to.
    EXPECT_EQ(history(), (std::vector<std::string>{"user: first", "user: second", "assistant: second answer"}));
}

TEST_F(ClaudeServiceTest, AnswersForAConversationThatWasResetAreDropped) {
    std::atomic<bool> release{false};
    server.respondWith("POST /v1/messages", [&](const test::SeenRequest&) {
        for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Canned{200, anthropicAnswer({textBlock("late answer")})};
    });
    send("old question");
    // Makes sure the request has reached the server, so the reset hits a question that is really
    // in flight.
    ASSERT_TRUE(loop.runUntil([&] { return server.seen().size() == 1; }));
    service->resetConversation();
    state->chatHistory = std::vector<ChatMessage>{};
    release = true;
    // The completion still runs for a dropped answer; without it the pending count would never
    // reach zero.
    ASSERT_TRUE(settle());
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(service->conversationMessages().empty());
    EXPECT_EQ(state->stateOverride.get(), std::nullopt) << "nothing is pending any more";
    EXPECT_TRUE(seenEmotes.empty());

    // A stream whose conversation is reset after its first text: the rest goes nowhere.
    state->chatProvider = ChatProvider::ollama;
    state->ollamaServerURL = server.baseUrl();
    server.streamOn("POST /v1/chat/completions");
    send("stream question");
    server.feed(test::sseLine("Part"));
    // The first fragment must be visible before the reset, so that the stream has already written
    // into an entry that is then cleared away.
    ASSERT_TRUE(loop.runUntil([&] { return history().back() == "assistant: Part"; }));
    service->resetConversation();
    state->chatHistory = std::vector<ChatMessage>{};
    server.feed(test::sseLine(" two"));
    server.end();
    ASSERT_TRUE(settle());
    // The late fragment and the end of the stream must neither recreate the entry nor write into
    // the emptied history.
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(service->conversationMessages().empty());
}

TEST_F(ClaudeServiceTest, CloudModelListsFilterAndOrder) {
    // Turns a callback-style fetch into a returned list by running the loop until the callback has
    // filled the optional. It uses EXPECT because ASSERT cannot be used in a function that returns
    // a value; after a timeout the result is an empty list.
    auto fetch = [&](auto start) {
        std::optional<std::vector<ProviderModel>> out;
        start([&](std::vector<ProviderModel> list) { out = std::move(list); });
        EXPECT_TRUE(loop.runUntil([&] { return out.has_value(); }));
        return out.value_or(std::vector<ProviderModel>{});
    };
    // The entry without a display name is left out, and the other two keep the server's order.
    server.can("GET /v1/models", {200, R"({"data":[{"id":"claude-a","display_name":"Claude A"},{"id":"claude-b"},
        {"id":"claude-c","display_name":"Claude C"}]})"});
    EXPECT_EQ(fetch([&](auto cb) { service->fetchModels("k", cb); }),
              (std::vector<ProviderModel>{{"claude-a", "Claude A"}, {"claude-c", "Claude C"}}));
    auto anthropicSeen = server.seen().back();
    EXPECT_EQ(anthropicSeen.path, "/v1/models?limit=100");
    EXPECT_EQ(anthropicSeen.header("x-api-key"), "k");
    EXPECT_EQ(anthropicSeen.header("anthropic-version"), "2023-06-01");

    // The "models/" prefix is removed from the ids. Embedding, live and image entries are dropped
    // whatever their letter case, as "text-EMBEDDING-4" and "gemini-LIVE-x" show.
    server.can("GET /v1beta/openai/models", {200, R"({"data":[{"id":"models/gemini-2.5-flash"},{"id":"models/text-EMBEDDING-4"},
        {"id":"gemini-LIVE-x"},{"id":"imagen-3"},{"id":"gemini-pro"}]})"});
    EXPECT_EQ(fetch([&](auto cb) { service->fetchGoogleModels("g", cb); }),
              (std::vector<ProviderModel>{{"gemini-2.5-flash", "gemini-2.5-flash"}, {"gemini-pro", "gemini-pro"}}));
    EXPECT_EQ(server.seen().back().header("Authorization"), "Bearer g");

    // Newest first: 300, then the two with 100 in the server's order, then the one without a date.
    // The speech and moderation ids have the highest dates but are filtered out.
    server.can("GET /v1/models", {200, R"({"data":[{"id":"gpt-old","created":100},{"id":"gpt-none"},
        {"id":"gpt-new","created":300},{"id":"tts-1","created":900},{"id":"omni-moderation","created":800},
        {"id":"gpt-same","created":100}]})"});
    EXPECT_EQ(fetch([&](auto cb) { service->fetchOpenAIModels("o", cb); }),
              (std::vector<ProviderModel>{{"gpt-new", "gpt-new"}, {"gpt-old", "gpt-old"}, {"gpt-same", "gpt-same"},
                                          {"gpt-none", "gpt-none"}}));

    // The 401 carries a well-formed list on purpose: the status alone must make the result empty.
    for (const Canned& failure : std::vector<Canned>{{401, R"({"data":[{"id":"x"}]})"}, {200, R"({"object":"list"})"},
                                                     {200, "not json"}}) {
        server.can("GET /v1/models", failure);
        EXPECT_TRUE(fetch([&](auto cb) { service->fetchOpenAICompatibleModels(server.baseUrl() + "/v1", "d", cb); }).empty());
    }
}

TEST_F(ClaudeServiceTest, FetchModelsIfNeededPublishesOnceAndReconcilesTheSetting) {
    // Missing credentials: an error at once and nothing sent.
    service->fetchModelsIfNeeded(*state, ChatProvider::openai);
    service->fetchModelsIfNeeded(*state, ChatProvider::lmstudio);
    EXPECT_EQ(state->providerModelFetchError.get().at(ChatProvider::openai), "No API key — add it in Settings.");
    EXPECT_EQ(state->providerModelFetchError.get().at(ChatProvider::lmstudio), "Connect LM Studio in Settings → Chat first.");
    EXPECT_TRUE(state->loadingProviderModels.get().empty());
    EXPECT_TRUE(server.seen().empty());

    // Anthropic prefers a "sonnet" id when the setting is not listed; a second call while loading sends nothing.
    state->claudeModel = "claude-gone";
    server.can("GET /v1/models", {200, R"({"data":[{"id":"claude-haiku","display_name":"H"},
        {"id":"claude-sonnet-9","display_name":"S"},{"id":"claude-opus","display_name":"O"}]})"});
    service->fetchModelsIfNeeded(*state, ChatProvider::anthropic);
    service->fetchModelsIfNeeded(*state, ChatProvider::anthropic);
    // The provider is marked as loading before the call returns, which is what stops the second
    // call.
    EXPECT_EQ(state->loadingProviderModels.get(), std::set<ChatProvider>{ChatProvider::anthropic});
    ASSERT_TRUE(loop.runUntil([&] { return state->loadingProviderModels.get().empty(); }));
    // The first listed id is "claude-haiku", so taking "claude-sonnet-9" shows the preference at
    // work.
    EXPECT_EQ(state->claudeModel.get(), "claude-sonnet-9");
    EXPECT_EQ(state->fetchedProviderModels.get().at(ChatProvider::anthropic).size(), 3u);
    service->fetchModelsIfNeeded(*state, ChatProvider::anthropic);
    EXPECT_TRUE(state->loadingProviderModels.get().empty());
    // Three calls made one request: the second found a load running, the third a list already
    // stored.
    EXPECT_EQ(server.seen().size(), 1u);

    // Without a preferred fragment the first id is taken; a listed setting stays.
    secrets["deepseek-api-key"] = "d";
    state->deepseekChatModel = "unlisted";
    server.can("GET /v1/models", {200, R"({"data":[{"id":"deepseek-reasoner"},{"id":"deepseek-chat"}]})"});
    service->fetchModelsIfNeeded(*state, ChatProvider::deepseek);
    ASSERT_TRUE(loop.runUntil([&] { return state->loadingProviderModels.get().empty(); }));
    EXPECT_EQ(state->deepseekChatModel.get(), "deepseek-reasoner");

    secrets["google-api-key"] = "g";
    state->googleChatModel = "gemini-pro";
    server.can("GET /v1beta/openai/models", {200, R"({"data":[{"id":"gemini-flash"},{"id":"gemini-pro"}]})"});
    service->fetchModelsIfNeeded(*state, ChatProvider::google);
    ASSERT_TRUE(loop.runUntil([&] { return state->loadingProviderModels.get().empty(); }));
    // The setting is second in the list and stays, so the list's order matters only when the
    // setting is not in it.
    EXPECT_EQ(state->googleChatModel.get(), "gemini-pro");

    // A rejected key reads as a failed load, and the next call asks again.
    secrets["openai-api-key"] = "bad";
    server.can("GET /v1/models", {401, R"({"error":{"message":"bad key"}})"});
    service->fetchModelsIfNeeded(*state, ChatProvider::openai);
    ASSERT_TRUE(loop.runUntil([&] { return state->loadingProviderModels.get().empty(); }));
    EXPECT_EQ(state->providerModelFetchError.get().at(ChatProvider::openai), "Failed to load models. Check your API key.");
    EXPECT_FALSE(state->fetchedProviderModels.get().count(ChatProvider::openai));

    // Local servers: the cleaned address, an empty list asks again next time, an unreachable one says where.
    state->ollamaServerURL = "  " + server.baseUrl() + "/v1/ ";
    server.can("GET /v1/models", {200, R"({"data":[]})"});
    service->fetchModelsIfNeeded(*state, ChatProvider::ollama);
    ASSERT_TRUE(loop.runUntil([&] { return state->loadingProviderModels.get().empty(); }));
    // An empty list from a reachable server is reported as having no models, not as a connection
    // problem.
    EXPECT_EQ(state->providerModelFetchError.get().at(ChatProvider::ollama), "No models yet. Download one in Ollama first.");
    EXPECT_EQ(server.seen().back().path, "/v1/models");
    state->ollamaChatModel = "not-there";
    server.can("GET /v1/models", {200, R"({"data":[{"id":"qwen3:4b"},{"id":"nomic-embed-text"}]})"});
    service->fetchModelsIfNeeded(*state, ChatProvider::ollama);
    ASSERT_TRUE(loop.runUntil([&] { return state->loadingProviderModels.get().empty(); }));
    // The unlisted setting moves to the remaining chat model; the embedding model is not a
    // candidate. The check below shows that a successful load also clears the earlier error.
    EXPECT_EQ(state->ollamaChatModel.get(), "qwen3:4b");
    EXPECT_FALSE(state->providerModelFetchError.get().count(ChatProvider::ollama));

    const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort());
    state->lmstudioServerURL = nowhere + "/api";
    service->fetchModelsIfNeeded(*state, ChatProvider::lmstudio);
    ASSERT_TRUE(loop.runUntil([&] { return state->loadingProviderModels.get().empty(); }));
    // The message holds the cleaned address, without the "/api" that was typed.
    EXPECT_EQ(state->providerModelFetchError.get().at(ChatProvider::lmstudio),
              "Cannot reach " + nowhere + ". Is the server running?");
}

}  // namespace
