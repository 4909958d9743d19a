/*
 * Checks the client for model servers that speak the OpenAI chat format, first its text helpers
 * and then whole requests. The tables cover address cleaning, endpoint building, reading one line
 * of a stream and hiding thinking sections. The fixture tests run model lists and streamed answers
 * over a loopback server, with a hand-driven clock that decides when the next update may be shown.
 * A streamed answer takes these steps in order: bytes are gathered into lines, a line gives a
 * fragment, fragments are joined, and the joined text is filtered before it is shown.
 */
#include "App/Chat/LocalChat.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/ManualMainLoop.h"
#include "ChatServer.h"

using namespace lf;
using namespace lf::local_chat_error;

namespace {

// Whitespace and final slashes go first, then one "/api", then one "/v1", and the order shows:
// "/v1/api" loses both parts, while "/api/v1" loses only "/v1" and keeps "/api". The match is
// case-sensitive, so "/V1" stays. Input with nothing left becomes an empty string.
TEST(LocalChat, NormaliseURLTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  http://localhost:11434/v1/  ", "http://localhost:11434"},
        {"http://h:1/api///", "http://h:1"},
        {"http://h:1/v1///", "http://h:1"},
        {"http://h:1/v1/api", "http://h:1"},
        {"http://h:1/api/v1", "http://h:1/api"},
        {"\n\thttp://h:1\n", "http://h:1"},
        {"   ", ""},
        {"/v1", ""},
        {"http://h:1/V1", "http://h:1/V1"},
    };
    for (const auto& [typed, clean] : cases) EXPECT_EQ(LocalChat::normaliseURL(typed), clean) << typed;
}

// Without a key the base is a cleaned local address and gets "/v1/chat/completions"; with a key it
// already ends in its version and gets only "/chat/completions". An empty key counts as none, so a
// bare "Bearer " is not sent.
TEST(LocalChat, StreamEndpointWithAndWithoutKey) {
    const std::string placeholder = std::string("Bearer ") + LocalChat::kPlaceholderToken;
    EXPECT_EQ(LocalChat::streamEndpoint("http://h:1", std::nullopt),
              (ChatEndpoint{"http://h:1/v1/chat/completions", placeholder}));
    EXPECT_EQ(LocalChat::streamEndpoint("http://h:1", std::string()),
              (ChatEndpoint{"http://h:1/v1/chat/completions", placeholder}));
    EXPECT_EQ(LocalChat::streamEndpoint("https://x/v1", std::string("sk-1")),
              (ChatEndpoint{"https://x/v1/chat/completions", "Bearer sk-1"}));
    EXPECT_EQ(std::string(LocalChat::kPlaceholderToken).size(), 6u);
}

// The prefix must be exactly "data: " at the start of the line, including the space. An empty
// content string is a fragment, while missing, null or numeric content is none, and malformed JSON
// is skipped without an exception.
TEST(LocalChat, ParseSSEDeltaTable) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"(data: {"choices":[{"delta":{"content":"Hi"}}]})", "Hi"},
        {R"(data: {"choices":[{"delta":{"content":""}}]})", ""},
        {"data: [DONE]", std::nullopt},
        {R"(data:{"choices":[{"delta":{"content":"Hi"}}]})", std::nullopt},
        {R"( data: {"choices":[{"delta":{"content":"Hi"}}]})", std::nullopt},
        {R"(data: {"choices":[]})", std::nullopt},
        {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", std::nullopt},
        {R"(data: {"choices":[{"delta":{"content":null}}]})", std::nullopt},
        {R"(data: {"choices":[{"delta":{"content":5}}]})", std::nullopt},
        {"data: {not json", std::nullopt},
        {": keep-alive", std::nullopt},
        {"event: message", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, fragment] : cases) EXPECT_EQ(LocalChat::parseSSEDelta(line), fragment) << line;
}

// Closed sections are cut out, an unclosed one hides everything after it, and the ends are trimmed
// last. Because the input is the whole text so far, an opening tag may arrive in pieces: "<thi" is
// shown as plain text until the tag is complete. Tags match in lower case only.
TEST(LocalChat, ProgressiveFilterTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<think>plan</think>\n\n\nAnswer", "Answer"},
        {"Before <think>still thinking", "Before"},
        {"<think>a</think> text <think>open", "text"},
        {"<thi", "<thi"},
        {"<think>a</think>B<think>c</think>C", "BC"},
        {"<THINK>shout</THINK> x", "<THINK>shout</THINK> x"},
        {"  plain  ", "plain"},
        {"<think>\nmulti\nline\n</think>ok", "ok"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(LocalChat::progressiveFilter(text), shown) << text;
}

class LocalChatServerTest : public ::testing::Test {
  protected:
    ManualMainLoop loop;
    Http http{&loop};
    test::ChatServer server;

    // Runs one fetch to its end. The callback writes to a local variable by reference, so the loop
    // must run before this function returns.
    LocalChat::ModelsResult models(const std::string& base) {
        std::optional<LocalChat::ModelsResult> out;
        LocalChat::fetchModelsResult(http, base, [&](LocalChat::ModelsResult r) { out.emplace(std::move(r)); });
        EXPECT_TRUE(loop.runUntil([&] { return out.has_value(); }));
        return std::move(*out);
    }

    std::vector<std::string> tokens;
    std::optional<LocalChat::StreamResult> result;
    // An empty base means the test server's own address. Tokens and the result pile up in the
    // members, so a test that starts several streams has to clear them. Callers drop the returned
    // handle and the stream still runs, so letting go of it does not cancel.
    CancelHandle startStream(std::optional<std::string> key = std::nullopt, std::string base = "") {
        LocalChatStream request;
        request.baseURL = base.empty() ? server.baseUrl() : base;
        request.encodedBody = R"({"model":"m","stream":true})";
        request.model = "llama9";
        request.apiKey = std::move(key);
        return LocalChat::streamChat(http, std::move(request), [&](const std::string& t) { tokens.push_back(t); },
                                     [&](LocalChat::StreamResult r) { result.emplace(std::move(r)); });
    }
    // A final result also ends the wait, so a stream that fails early is noticed at once instead
    // of after a timeout.
    bool waitTokens(size_t n) { return loop.runUntil([&] { return tokens.size() >= n || result; }); }
    bool waitResult() { return loop.runUntil([&] { return result.has_value(); }); }
};

TEST_F(LocalChatServerTest, ModelListKeepsChatModelsInServerOrder) {
    // Filtering ignores case, so "nomic-EMBED-text" and "BGE-RERANKER" both go. An entry with a
    // numeric or missing id is skipped and does not spoil the list.
    server.can("GET /v1/models", {200, R"({"data":[{"id":"Llama3:8B"},{"id":"nomic-EMBED-text"},{"id":"x-bge-small"},
        {"id":"all-minilm"},{"id":"clip-vit"},{"id":"BGE-RERANKER"},{"id":7},{"name":"no id"},{"id":"qwen2.5"}]})"});
    auto list = models(server.baseUrl());
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list.value(), (std::vector<ProviderModel>{{"Llama3:8B", "Llama3:8B"}, {"qwen2.5", "qwen2.5"}}));
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/models");
    EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + LocalChat::kPlaceholderToken);
}

TEST_F(LocalChatServerTest, ModelListFailuresAllReadAsUnreachable) {
    const std::vector<test::ChatServer::Canned> answers = {
        {200, R"({"data":[]})"},
        {200, R"({"object":"list"})"},
        {200, "<html>nope</html>", "text/html"},
        {401, R"({"data":[{"id":"a"}]})"},
        {200, R"({"data":["a"]})"},
    };
    // Answers queued for one route are served in order, one per request, so request i gets
    // answers[i].
    for (const auto& a : answers) server.can("GET /v1/models", a);
    // The first, an empty list, is a success with no models.
    auto empty = models(server.baseUrl());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().empty());
    // The last answer fails because its element is a string and not an object, while the 401 fails
    // on its status although its list is well formed.
    for (size_t i = 1; i < answers.size(); ++i) {
        auto r = models(server.baseUrl());
        ASSERT_FALSE(r.ok()) << i;
        EXPECT_EQ(r.error(), LocalChatError{ServerUnreachable{server.baseUrl()}}) << i;
    }
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort());
    auto down = models(nowhere);
    ASSERT_FALSE(down.ok());
    EXPECT_EQ(down.error(), LocalChatError{ServerUnreachable{nowhere}});
    // Text that cannot be parsed as an address gives the same error through the callback, carrying
    // the text as typed.
    auto bad = models("not an address");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), LocalChatError{ServerUnreachable{"not an address"}});
}

TEST_F(LocalChatServerTest, StreamShowsFirstFragmentAtOnceThenAtMostFifteenUpdatesASecondAndAlwaysTheEnd) {
    server.streamOn("POST /v1/chat/completions");
    startStream();
    // The line starting with a colon is a comment in the event stream format and adds nothing.
    server.feed(": hello\n" + test::sseLine("<think>hm</think>Hel"));
    ASSERT_TRUE(waitTokens(1));
    EXPECT_EQ(tokens, std::vector<std::string>{"Hel"});

    // A line split across two writes, after the throttle's interval: shown whole.
    loop.advance(0.07);
    const std::string line = test::sseLine("lo");
    // The first write ends in the middle of a line and must be held back; parsing it alone would
    // lose the fragment.
    server.feed(line.substr(0, 20));
    server.feed(line.substr(20) + "\r\n");
    ASSERT_TRUE(waitTokens(2));
    EXPECT_EQ(tokens.back(), "Hello");

    // Within the interval: only appended; "[DONE]" does not end the stream, the server closing it does.
    server.feed(test::sseLine(" wor") + "data: [DONE]\n" + test::sseLine("ld"));
    server.feed(test::sseLine(" <think>never closed"));
    server.end();
    ASSERT_TRUE(waitResult());
    ASSERT_TRUE(result->ok());
    // The unclosed section is hidden and the space before it trimmed. The last update equals the
    // result, so what is on screen matches what is stored.
    EXPECT_EQ(result->value(), "Hello world");
    EXPECT_EQ(tokens, (std::vector<std::string>{"Hel", "Hello", "Hello world"}));

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/chat/completions");
    EXPECT_EQ(seen[0].body, R"({"model":"m","stream":true})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + LocalChat::kPlaceholderToken);
}

TEST_F(LocalChatServerTest, StreamWithAKeyGoesToTheVersionedAddress) {
    server.streamOn("POST /v1/chat/completions");
    // The base includes "/v1" and the route has it once, which proves that it is not added again
    // when there is a key.
    startStream(std::string("sk-test"), server.baseUrl() + "/v1");
    server.feed(test::sseLine("ok"));
    server.end();
    ASSERT_TRUE(waitResult());
    ASSERT_TRUE(result->ok());
    EXPECT_EQ(result->value(), "ok");
    EXPECT_EQ(server.seen().at(0).header("Authorization"), "Bearer sk-test");
}

TEST_F(LocalChatServerTest, BrokenStreamIsUnreachableAndKeepsWhatWasShown) {
    server.streamOn("POST /v1/chat/completions");
    startStream();
    server.feed(test::sseLine("partial"));
    // The fragment has to arrive before the connection breaks; otherwise the test would not show
    // that a failure leaves earlier updates alone.
    ASSERT_TRUE(waitTokens(1));
    server.abort();
    ASSERT_TRUE(waitResult());
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error(), LocalChatError{ServerUnreachable{server.baseUrl()}});
    EXPECT_EQ(tokens, std::vector<std::string>{"partial"});
}

TEST_F(LocalChatServerTest, ErrorStatusesTable) {
    // A message placed before the cap but closed after it cannot be read: only 4,097 bytes are.
    const std::string padded = R"({"error":{"message":"too far"},"pad":")" + std::string(5000, 'x') + "\"}";
    struct Case {
        test::ChatServer::Canned answer;
        LocalChatError error;
    };
    // A 404 names the requested model and ignores the body. Other statuses use error.message when
    // the body is JSON of that shape, and fall back to "HTTP" with the number for HTML, for an
    // error that is a plain string, and for a body cut off before its end.
    const std::vector<Case> cases = {
        {{404, R"({"error":{"message":"ignored"}})"}, ModelNotFound{"llama9"}},
        {{500, R"({"error":{"message":"out of memory"}})"}, ServerError{"out of memory"}},
        {{502, "<html><body>Bad gateway</body></html>", "text/html"}, ServerError{"HTTP 502"}},
        {{400, R"({"error":"plain"})"}, ServerError{"HTTP 400"}},
        {{500, padded}, ServerError{"HTTP 500"}},
    };
    for (const auto& c : cases) {
        server.can("POST /v1/chat/completions", c.answer);
        // Must come before the next start: waitResult() would otherwise return at once with the
        // previous case's result.
        result.reset();
        tokens.clear();
        startStream();
        ASSERT_TRUE(waitResult());
        ASSERT_FALSE(result->ok()) << c.answer.status;
        EXPECT_EQ(result->error(), c.error) << c.answer.status;
        EXPECT_TRUE(tokens.empty());
    }
    // A server that is not there, and an address that is none.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort());
    result.reset();
    startStream(std::nullopt, nowhere);
    ASSERT_TRUE(waitResult());
    EXPECT_EQ(result->error(), LocalChatError{ServerUnreachable{nowhere}});
    result.reset();
    startStream(std::nullopt, "::");
    ASSERT_TRUE(waitResult());
    EXPECT_EQ(result->error(), LocalChatError{ServerUnreachable{"::"}});
}

}  // namespace
