/*
 * Tests the voice brain and its client end to end without the real service: their HTTP calls are
 * routed to a loopback server that plays back scripted replies. A test queues replies, sets
 * fixture fields, runs a coroutine on a manually driven main loop, then checks the spoken reply,
 * the recorded request bodies, the brain's `messages` history and the intents the fake services
 * collected. Replies must be queued before the turn that uses them, since an empty script answers
 * 500. The HTTP handler does not run on the test's thread, so the script and the recorded requests
 * are shared under a mutex and the counters are atomics.
 */
#include "App/Voice/ClaudeVoiceBrain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Paths.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempHome.h"

using namespace lf;
using json = nlohmann::json;
using Reply = ClaudeVoiceBrain::Reply;

namespace {

// One request as the server received it; a body that is not JSON is kept as nlohmann's discarded
// value.
struct Seen {
    httplib::Headers headers;
    json body;
};

json textBlock(const std::string& text) { return {{"type", "text"}, {"text", text}}; }
json toolUse(const std::string& id, const std::string& name, json input) {
    return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}
// The blocks as a list of their own: a braced single block passed as json would be the block itself with clang
// (which takes `{block}` as a copy) but an array of it with gcc.
std::string answer(json::array_t content, const char* stop = "end_turn") {
    json body = {{"id", "msg"}, {"content", std::move(content)}};
    // A null `stop` leaves the field out altogether, which the response reader takes as
    // "end_turn".
    if (stop) body["stop_reason"] = stop;
    return body.dump();
}

// The Messages service on a loopback port: answers each request with the next scripted reply (a 500 when the
// script is empty) and keeps what it was sent.
class ClaudeVoiceBrainTest : public ::testing::Test {
  protected:
    // Most service callbacks read or write fixture fields through `this` when they are called, so
    // a test can change an answer between two calls and see at once what the brain asked for.
    ClaudeVoiceBrainTest() {
        server.server().Post("/v1/messages", [this](const httplib::Request& req, httplib::Response& res) {
            // The "boom" message is looked for in the log by the test of a failed first request,
            // so the two must change together.
            std::pair<int, std::string> reply{500, R"({"type":"error","error":{"type":"api_error","message":"boom"}})"};
            {
                std::lock_guard lock(mutex);
                // Parsing with exceptions off keeps a malformed body from throwing inside the
                // handler. The request is stored under the same lock that pops its reply, so the
                // n-th entry of `seen` belongs to the n-th scripted reply.
                seen.push_back({req.headers, json::parse(req.body, nullptr, false)});
                if (!script.empty()) {
                    reply = script.front();
                    script.pop_front();
                }
            }
            // Counted after the request is stored and before the wait on `hold`: a test that sees
            // the count rise knows the request can be read while its answer is still held back.
            ++requests;
            while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            res.status = reply.first;
            res.set_content(reply.second, "application/json");
        });
        server.start();
        // The override is set through a static call and so is not tied to this fixture's `http`;
        // the destructor has to clear it or it would reach later tests.
        Http::setHostOverride("https://api.anthropic.com", server.baseUrl());

        ClaudeVoiceServices s;
        s.voiceLanguage = [this] { return language; };
        s.pills = []() -> const std::vector<PillDefinition>& { return PillCatalog::all(); };
        s.mainPillId = [] { return std::string("integration_claude"); };
        // "nope" matches no pill in the catalogue. The first test expects "Active: VS Code,
        // Stripe.", so an unknown id is left out of the prompt and the main pill is listed first.
        s.activePillIds = [] { return std::vector<std::string>{"integration_stripe", "nope"}; };
        // A fixed clock keeps the dates written into prompts the same on every run.
        s.now = [] { return 1'781'000'000.0; };
        // Records the intent, then returns whatever `runnerResult` holds at that moment. This
        // lambda is a coroutine, so its captured `this` lives in the closure and not in the
        // coroutine frame: the closure must outlive the task it returns.
        s.runIntent = [this](VoiceIntent intent) -> Task<VoiceActionResult> {
            ran.push_back(intent);
            co_return runnerResult;
        };
        s.clearPendingQuestion = [this] { ++cleared; };
        s.setCommandLocale = [this](std::string locale) { locales.push_back(locale); };
        // Fills in the main pill and nothing else, so questions about other topics, such as the
        // weather, take the path for missing data.
        s.snapshot = [this](VoiceTopic topic, bool french) -> Task<VoiceSnapshot> {
            snapshots.emplace_back(topic, french);
            VoiceSnapshot snapshot;
            snapshot.mainPill = "VS Code";
            co_return snapshot;
        };
        s.openApp = [](std::string name, std::string) {
            return VoiceActionResult{voice_outcome::Success{}, "Opening " + name};
        };
        // Paul is the one known contact; any other name gives null, which makes `prepare_email`
        // ask for the address instead of showing a card.
        s.contactEmail = [](std::string name) -> Task<std::optional<std::string>> {
            if (name == "Paul") co_return std::string("paul@example.com");
            co_return std::nullopt;
        };
        s.findFile = [this](std::string name) {
            auto found = files.find(name);
            return found == files.end() ? std::optional<std::string>() : std::optional<std::string>(found->second);
        };
        // `mailDraftShown` and `droppedFile` read the same fields that `showMailCard` writes, so a
        // second `prepare_email` call in one test sees the card and attachment left by the first.
        s.mailDraftShown = [this] { return draft.has_value(); };
        s.droppedFile = [this] { return dropped; };
        s.showMailCard = [this](VoiceMailDraft d, std::optional<DroppedFile> f) {
            draft = d;
            dropped = f;
            ++cardsShown;
        };
        brain = std::make_unique<ClaudeVoiceBrain>(client, std::move(s));
    }
    // Releasing `hold` lets a handler that is still waiting return, for instance when an ASSERT
    // has left the busy test early. This body runs before the `server` member is destroyed.
    ~ClaudeVoiceBrainTest() override {
        hold = false;
        Http::clearHostOverrides();
    }

    void queue(int status, std::string body) {
        std::lock_guard lock(mutex);
        script.emplace_back(status, std::move(body));
    }
    // Returns a copy made under the lock, so the caller can index it freely while the handler may
    // still be appending.
    std::vector<Seen> sent() {
        std::lock_guard lock(mutex);
        return seen;
    }

    // Runs a coroutine to its end from ordinary test code. `make` is a factory so that the task is
    // created inside the started coroutine, with the loop already driving it; the result is parked
    // in an optional because `T` need not have a default value. The locals captured by reference
    // stay valid because the loop is pumped here until the handle is done.
    template <class T>
    T runTask(std::function<Task<T>()> make) {
        std::optional<T> out;
        auto handle = start([&]() -> Task<void> {
            Task<T> task = make();
            out = co_await std::move(task);
        }, loop);
        EXPECT_TRUE(loop.runUntil([&] { return handle.isDone(); }, 30));
        return *out;
    }
    // Null means that the brain declined or failed and the caller should fall back; a `Reply` with
    // no text is a different outcome.
    std::optional<Reply> respond(const std::string& text) {
        return runTask<std::optional<Reply>>([&] { return brain->respond(text); });
    }
    // Calls one tool directly, without a request. The string is what the model would read as the
    // tool's result, and the flag says whether something was actually done.
    std::pair<std::string, bool> tool(const std::string& name, json input) {
        return runTask<std::pair<std::string, bool>>([&] { return brain->run(name, input); });
    }

    test::TempHome home;  // the log lines land here
    ManualMainLoop loop;
    Http http{&loop};
    std::mutex mutex;
    std::vector<Seen> seen;
    std::deque<std::pair<int, std::string>> script;
    std::atomic<int> requests{0};
    std::atomic<bool> hold{false};
    test::LoopbackHttpServer server;  // after what its handlers touch, so it stops first

    std::optional<std::string> key = std::string("sk-test");
    // The padding makes the trimming visible: the retry is expected to send exactly
    // "claude-opus-4".
    std::string chatModel = "  claude-opus-4  \n";
    // The client gets functions for the key and the model, not values, so a test can still change
    // `key` or `chatModel` after the constructor has run. The fields they read are declared above
    // the client and outlive it.
    ClaudeVoiceClient client{http,
                             {[this] { return key; }, [this] { return chatModel; }, [] { return std::string("Europe/Paris"); },
                              [] { return std::optional<std::string>("FR"); }, [] { return 1'781'000'000.0; }}};
    std::string language;
    std::vector<VoiceIntent> ran;
    VoiceActionResult runnerResult{voice_outcome::Success{}, "done"};
    // Goes up once per tool call in the first test: two calls, so 2.
    int cleared = 0;
    std::vector<std::string> locales;
    std::vector<std::pair<VoiceTopic, bool>> snapshots;
    // Holding a value stands for a mail card on display; resetting it closes the card as far as
    // the brain can tell.
    std::optional<VoiceMailDraft> draft;
    std::optional<DroppedFile> dropped;
    int cardsShown = 0;
    std::map<std::string, std::string> files{{"rapport", "/home/u/Documents/rapport.pdf"}};
    // Declared last and so destroyed first, while the client, the loop and the fields its
    // callbacks touch still exist.
    std::unique_ptr<ClaudeVoiceBrain> brain;
};

}  // namespace

// A full turn: the first answer asks for two tools, their results go back in a second request, and
// the second answer ends the turn.
TEST_F(ClaudeVoiceBrainTest, ToolCallsRunInOrderAndTheLastTextIsSpoken) {
    queue(200, answer({textBlock("On it."), toolUse("t1", "pills", {{"action", "add"}, {"names", {"Stripe"}}}),
                       toolUse("t2", "music", {{"action", "pause"}})},
                      "tool_use"));
    queue(200, answer({textBlock("**Done**, Stripe is in [1].")}));

    // The text of the final answer replaces "On it.", and the bold marks and the "[1]" citation,
    // with the space before it, are removed before speaking. In these tests the first flag is true
    // once a tool has succeeded, and the second is true when there is neither text to speak nor a
    // successful action.
    EXPECT_EQ(respond("ajoute Stripe et mets pause"), (Reply{"Done, Stripe is in.", true, false}));
    EXPECT_EQ(ran, (std::vector<VoiceIntent>{VoiceIntent::pillAdd("integration_stripe"),
                                             VoiceIntent::of(VoiceIntent::Kind::musicPause)}));
    EXPECT_EQ(cleared, 2);
    EXPECT_EQ(locales, (std::vector<std::string>{"en-US", "en-US"}));

    const auto requestsSent = sent();
    ASSERT_EQ(requestsSent.size(), 2u);
    const auto& first = requestsSent[0];
    EXPECT_EQ(first.headers.find("x-api-key")->second, "sk-test");
    EXPECT_EQ(first.headers.find("anthropic-version")->second, "2023-06-01");
    // The beta header goes with the web search tool, the sixth in the list, whose `user_location`
    // is checked below.
    EXPECT_EQ(first.headers.find("anthropic-beta")->second, "web-search-2025-03-05");
    EXPECT_EQ(first.body["model"], "claude-haiku-4-5");
    EXPECT_EQ(first.body["max_tokens"], 2048);
    ASSERT_EQ(first.body["tools"].size(), 6u);
    EXPECT_EQ(first.body["tools"][2]["input_schema"]["properties"]["topic"]["enum"].size(), 12u);
    EXPECT_EQ(first.body["tools"][5]["user_location"],
              (json{{"type", "approximate"}, {"timezone", "Europe/Paris"}, {"country", "FR"}}));
    const std::string system = first.body["system"];
    EXPECT_NE(system.find("answer in English"), std::string::npos);
    EXPECT_NE(system.find("Active: VS Code, Stripe. Available: VS Code, Cursor,"), std::string::npos);
    EXPECT_EQ(first.body["messages"], json::array({{{"role", "user"}, {"content", "ajoute Stripe et mets pause"}}}));

    // The second request carries the assistant's calls and one result entry with both results, in order.
    const json& history = requestsSent[1].body["messages"];
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[1]["role"], "assistant");
    // The Messages API wants every `tool_use` answered in the very next user entry, so both
    // results share one entry. The pills tool puts each pill's name before its outcome, while the
    // music tool passes on the runner's text as it is.
    EXPECT_EQ(history[2]["content"],
              json::array({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "Stripe: done"}},
                           {{"type", "tool_result"}, {"tool_use_id", "t2"}, {"content", "done"}}}));
    // The user's words, the assistant's calls, the results and the final answer.
    EXPECT_EQ(brain->messages.size(), 4u);
    EXPECT_FALSE(brain->busy());
}

TEST_F(ClaudeVoiceBrainTest, AtMostFiveRequestsAndTheLastBatchIsCarriedOut) {
    // Seven replies are queued so that the limit of five, and not an empty script, is what ends
    // the turn; the last two stay unused.
    for (int i = 0; i < 7; ++i)
        queue(200, answer({textBlock("again"), toolUse("t" + std::to_string(i), "music", {{"action", "next"}})}, "tool_use"));
    runnerResult = {voice_outcome::Failure{}, "no player"};

    // The runner fails every time, so no action counts, and the "again" that came with the calls
    // is not spoken.
    EXPECT_EQ(respond("skip a lot"), (Reply{"", false, true}));
    EXPECT_EQ(requests.load(), 5);
    EXPECT_EQ(ran.size(), 5u);
    // user, then five assistant entries each followed by its results.
    ASSERT_EQ(brain->messages.size(), 11u);
    // "t4" belongs to the fifth and last answer. Its call is still run and its result stored
    // although no request follows; otherwise the history would end in an unanswered call.
    EXPECT_EQ(brain->messages.back()["content"][0]["tool_use_id"], "t4");
}

TEST_F(ClaudeVoiceBrainTest, APausedTurnContinuesWithTheSameHistory) {
    queue(200, answer({textBlock("Let me look that up."),
                       {{"type", "server_tool_use"}, {"id", "s1"}, {"name", "web_search"}, {"input", {{"query", "x"}}}}},
                      "pause_turn"));
    // This answer holds no text, so the text from before the pause is what gets spoken.
    queue(200, answer({{{"type", "web_search_tool_result"}, {"tool_use_id", "s1"}, {"content", json::array()}}}));

    EXPECT_EQ(respond("quel temps \u00E0 Lyon"), (Reply{"Let me look that up.", false, false}));
    const auto requestsSent = sent();
    ASSERT_EQ(requestsSent.size(), 2u);
    // Two entries, the user's words and the paused assistant content: the turn resumes without a
    // new user entry. The search runs on the service's side, so the intent runner is never called.
    EXPECT_EQ(requestsSent[1].body["messages"].size(), 2u);
    EXPECT_EQ(requestsSent[1].body["messages"][1]["content"][1]["type"], "server_tool_use");
    EXPECT_TRUE(ran.empty());
}

TEST_F(ClaudeVoiceBrainTest, AFailedFirstRequestLeavesNoTraceAndFallsBack) {
    // An earlier exchange is put in place to show that a failed turn takes back just its own user
    // entry.
    brain->messages = {{{"role", "user"}, {"content", "earlier"}}, {{"role", "assistant"}, {"content", "ok"}}};
    EXPECT_EQ(respond("hello"), std::nullopt);
    EXPECT_EQ(brain->messages.size(), 2u);
    EXPECT_FALSE(brain->busy());

    // Two attempts: the second with the chat model setting, trimmed, and otherwise the same body.
    const auto requestsSent = sent();
    ASSERT_EQ(requestsSent.size(), 2u);
    EXPECT_EQ(requestsSent[1].body["model"], "claude-opus-4");
    json a = requestsSent[0].body, b = requestsSent[1].body;
    a.erase("model");
    b.erase("model");
    EXPECT_EQ(a, b);
    // The log writer has to be drained first, or the line may not have reached the file when it is
    // read.
    AppLogWriter::drain();
    std::ifstream log(Paths::logsDir() / "lf.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("[Voice] Claude turn failed: boom"), std::string::npos) << text.str();
}

TEST_F(ClaudeVoiceBrainTest, TheFallbackModelAnswersAfterAFirstFailure) {
    // A chat model setting of blanks counts as unset, so the second attempt uses the built-in
    // fallback model.
    chatModel = " \t";
    queue(404, R"({"type":"error","error":{"type":"not_found_error","message":"model"}})");
    queue(200, answer({textBlock("Hi there")}, nullptr));
    EXPECT_EQ(respond("hello"), (Reply{"Hi there", false, false}));
    const auto requestsSent = sent();
    ASSERT_EQ(requestsSent.size(), 2u);
    EXPECT_EQ(requestsSent[0].body["model"], "claude-haiku-4-5");
    EXPECT_EQ(requestsSent[1].body["model"], "claude-sonnet-4-6");
}

TEST_F(ClaudeVoiceBrainTest, AFailureAfterAnActionKeepsTheActionAndItsResults) {
    queue(200, answer({toolUse("t1", "pills", {{"action", "remove"}, {"names", {"GitHub"}}})}, "tool_use"));
    // The request after the tool call fails, yet the reply is not null: the pill is already
    // removed, and a fallback would handle the same command a second time. The history keeps the
    // call together with its result, so it stays valid for the next turn.
    EXPECT_EQ(respond("enl\u00E8ve GitHub"), (Reply{"", true, false}));
    ASSERT_EQ(brain->messages.size(), 3u);
    EXPECT_EQ(brain->messages.back()["content"][0]["type"], "tool_result");
}

TEST_F(ClaudeVoiceBrainTest, AnEmptyAnswerIsNeverKeptInTheHistory) {
    queue(200, answer({}));
    EXPECT_EQ(respond("hello"), (Reply{"", false, true}));
    // The user's words stay although nothing was answered. An assistant entry with empty content
    // is left out because it would be sent again with every later request.
    EXPECT_EQ(brain->messages, (std::vector<json>{{{"role", "user"}, {"content", "hello"}}}));

    // A later turn sends no empty assistant entry either.
    queue(200, answer({textBlock("Hi")}));
    EXPECT_EQ(respond("again"), (Reply{"Hi", false, false}));
    const auto requestsSent = sent();  // named: the loop would otherwise read a destroyed temporary
    for (const auto& entry : requestsSent.back().body["messages"]) EXPECT_NE(entry["content"], json::array());
}

TEST_F(ClaudeVoiceBrainTest, NoKeyMeansNoRequest) {
    key = std::string("");
    EXPECT_EQ(respond("hello"), std::nullopt);
    // The key is checked before anything else: no request leaves and the history is not touched.
    EXPECT_EQ(requests.load(), 0);
    EXPECT_TRUE(brain->messages.empty());
}

TEST_F(ClaudeVoiceBrainTest, ABusyBrainRefusesAndLeavesTheTurnAlone) {
    hold = true;
    queue(200, answer({textBlock("first")}));
    // The outer optional tells whether the coroutine has finished; the inner one is the brain's
    // own answer.
    std::optional<std::optional<Reply>> first;
    auto running = start([&]() -> Task<void> {
        Task<std::optional<Reply>> t = brain->respond("one");
        first = co_await std::move(t);
    }, loop);
    // Once the handler has counted the request, the first turn is suspended on a reply that `hold`
    // keeps back, so the brain is certain to be busy.
    ASSERT_TRUE(loop.runUntil([&] { return requests.load() == 1; }, 30));
    EXPECT_TRUE(brain->busy());
    // This pumps the same loop while the first turn is pending, and returns because the refusal
    // needs no network. The history still holds the first turn's user entry and nothing of "two".
    EXPECT_EQ(respond("two"), std::nullopt);
    EXPECT_EQ(brain->messages.size(), 1u);
    hold = false;
    ASSERT_TRUE(loop.runUntil([&] { return running.isDone(); }, 30));
    EXPECT_EQ(*first, (Reply{"first", false, false}));
    EXPECT_EQ(requests.load(), 1);
}

TEST_F(ClaudeVoiceBrainTest, HistoryTrimmingKeepsAPlainUserTurnFirst) {
    auto user = [](int i) { return json{{"role", "user"}, {"content", "u" + std::to_string(i)}}; };
    const json assistant = {{"role", "assistant"}, {"content", json::array({textBlock("a")})}};
    // Tool results also carry the "user" role, so the role alone does not mark a plain user turn;
    // here the content is an array and not a string.
    const json results = {{"role", "user"}, {"content", json::array({{{"type", "tool_result"}}})}};

    // After the cut, entries 6 to 8 are skipped as well: a history must not open with an assistant
    // entry, or with results whose call has been dropped. The first plain user turn is at 9, which
    // leaves 9 to 29, or 21 entries.
    std::vector<json> h(30, assistant);
    h[6] = assistant;
    h[7] = results;
    h[8] = assistant;
    h[9] = user(9);
    h[29] = user(29);
    brain->messages = h;
    brain->trimHistory();
    ASSERT_EQ(brain->messages.size(), 21u);
    EXPECT_EQ(brain->messages.front(), user(9));

    // No plain user turn in the window: everything before the last entry goes.
    std::vector<json> g(26, results);
    g[25] = user(25);
    brain->messages = g;
    brain->trimHistory();
    EXPECT_EQ(brain->messages, std::vector<json>{user(25)});

    // 24 entries are not yet too many, so nothing is cut even though there is no plain user turn
    // among them.
    brain->messages = std::vector<json>(24, assistant);
    brain->trimHistory();
    EXPECT_EQ(brain->messages.size(), 24u);
}

TEST_F(ClaudeVoiceBrainTest, RepairDropsOnlyAnUnansweredLastCall) {
    auto assistantWith = [](std::initializer_list<const char*> types) {
        json content = json::array();
        for (const char* t : types) content.push_back({{"type", t}});
        return json{{"role", "assistant"}, {"content", content}};
    };
    const json user = {{"role", "user"}, {"content", "x"}};
    struct Row {
        json last;
        bool removed;
    };
    // A search call is answered inside the same assistant entry, so it is whole when its result
    // block is there too. A `tool_use` is answered by the next user entry, so as part of the last
    // entry it is always unanswered. Content that is a plain string holds no calls.
    const Row rows[] = {
        {assistantWith({"server_tool_use", "web_search_tool_result", "text"}), false},
        {assistantWith({"server_tool_use", "text"}), true},
        {assistantWith({"text", "tool_use"}), true},
        {assistantWith({"text"}), false},
        {json{{"role", "assistant"}, {"content", "plain"}}, false},
        {user, false},
    };
    for (const auto& row : rows) {
        // The middle entry is an unanswered call as well, but it stays even when the last entry is
        // removed: one repair looks at the last entry and drops at most that one, giving 2 or 3
        // entries.
        brain->messages = {user, assistantWith({"tool_use"}), row.last};
        brain->repairHistory();
        EXPECT_EQ(brain->messages.size(), row.removed ? 2u : 3u) << row.last.dump();
    }
    brain->messages.clear();
    brain->repairHistory();
    EXPECT_TRUE(brain->messages.empty());
}

TEST_F(ClaudeVoiceBrainTest, ToolsReportWhatTheyDid) {
    // One success is enough for the flag to be true; the unknown name is reported on its own line
    // so the model can mention it.
    EXPECT_EQ(tool("pills", {{"action", "add"}, {"names", {"Stripe", "Zorglub"}}}),
              std::make_pair(std::string("Stripe: done\nZorglub: unknown pill"), true));
    EXPECT_EQ(tool("pills", {{"action", "remove"}}), std::make_pair(std::string("nothing done"), false));
    EXPECT_EQ(tool("pills", {{"action", "shuffle"}, {"names", {"Stripe"}}}),
              std::make_pair(std::string("unknown action shuffle"), false));
    // When an add makes the runner answer with a question, the tool turns it into an instruction
    // to the model: ask which pill to remove, then remove it and add the new one.
    runnerResult = {voice_outcome::Question{"which?"}, "which?"};
    EXPECT_EQ(tool("pills", {{"action", "add"}, {"names", {"Notion"}}}),
              std::make_pair(std::string("Notion: the notch is full (4 pills). Ask which pill to remove, then remove it "
                                         "and add Notion."),
                             false));
    ran.clear();
    language = "fr";
    // `list` ignores the names and answers from the snapshot, in the user's language. Nothing
    // changes, so the flag is false and the runner is not called.
    EXPECT_EQ(tool("pills", {{"action", "list"}, {"names", {"Stripe"}}}),
              std::make_pair(std::string("Pilule principale : VS Code. Aucune autre pilule."), false));
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(locales.back(), "fr-FR");

    runnerResult = {voice_outcome::Success{}, "ok"};
    // The volume is clamped to 0 to 100, so 150 becomes 100 and -5 becomes 0; a missing or
    // non-numeric value falls back to 50.
    const std::pair<json, std::optional<int>> volumes[] = {
        {json{{"action", "set_volume"}, {"volume", 150}}, 100},
        {json{{"action", "set_volume"}, {"volume", -5}}, 0},
        {json{{"action", "set_volume"}}, 50},
        {json{{"action", "set_volume"}, {"volume", "loud"}}, 50},
    };
    for (const auto& [input, expected] : volumes) {
        ran.clear();
        tool("music", input);
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_EQ(ran[0], VoiceIntent::musicSetVolume(*expected)) << input.dump();
    }
    // A query of blanks counts as missing, and the playlist name below reaches the runner trimmed,
    // " Chill " as "Chill".
    EXPECT_EQ(tool("music", {{"action", "play_search"}, {"query", "   "}}),
              std::make_pair(std::string("missing query or unknown action"), false));
    EXPECT_EQ(tool("music", {{"action", "dance"}}), std::make_pair(std::string("missing query or unknown action"), false));
    ran.clear();
    EXPECT_EQ(tool("music", {{"action", "play_playlist"}, {"query", " Chill "}}), std::make_pair(std::string("ok"), true));
    EXPECT_EQ(ran, std::vector<VoiceIntent>{VoiceIntent::musicPlayPlaylist("Chill")});

    // The snapshot holds no weather, so the tool gives a spoken French apology. "weather" below is
    // refused because topic names must match exactly.
    EXPECT_EQ(tool("service_info", {{"topic", "weatherToday"}}).first,
              "Je n'arrive pas à avoir la météo pour l'instant.");
    EXPECT_EQ(tool("service_info", {{"topic", "weather"}}), std::make_pair(std::string("unknown topic"), false));
    EXPECT_EQ(tool("open_app", {{"name", "Figma"}}), std::make_pair(std::string("Opening Figma"), true));
    EXPECT_EQ(tool("dance", json::object()), std::make_pair(std::string("unknown tool dance"), false));
    // Five pills calls, seven music calls, two service_info calls, open_app and the unknown tool
    // make 16, so refused calls set the locale too.
    EXPECT_EQ(locales.size(), 16u) << "every call sets the runner's locale";
}

TEST_F(ClaudeVoiceBrainTest, PrepareEmailFillsTheCardAndNeverSends) {
    EXPECT_EQ(tool("prepare_email", {{"recipient", "  "}, {"subject", "s"}, {"body", "b"}}),
              std::make_pair(std::string("no recipient: ask who it is for"), false));
    EXPECT_EQ(tool("prepare_email", {{"recipient", "Zoe"}, {"subject", "s"}, {"body", "b"}}),
              std::make_pair(std::string("No email address found for Zoe in the contacts. Ask the user to spell the "
                                         "address."),
                             false));
    EXPECT_EQ(cardsShown, 0);

    // A file dropped while no card was showing; it must not end up attached to a new mail.
    dropped = DroppedFile{"file:///tmp/old.png", "old.png"};
    EXPECT_EQ(tool("prepare_email", {{"recipient", "Paul"}, {"subject", "Hi"}, {"body", "Text"}}),
              std::make_pair(std::string("Email card shown to paul@example.com. Nothing is sent until the user clicks "
                                         "Send."),
                             true));
    EXPECT_EQ(draft, (VoiceMailDraft{"paul@example.com", "Hi", "Text"}));
    EXPECT_EQ(dropped, std::nullopt) << "no draft was on display, so the earlier drop is cleared";

    // The card from the call above is still showing, so this drop belongs to it and is kept. The
    // spoken "jean at example dot com" is turned into an address without needing a contact, and
    // the missing "devis" is reported without losing the photo.
    dropped = DroppedFile{"file:///tmp/photo.png", "photo.png"};
    EXPECT_EQ(tool("prepare_email", {{"recipient", "jean at example dot com"},
                                     {"subject", "S"},
                                     {"body", "B"},
                                     {"attachment_file", "devis"},
                                     {"wants_attachment", true}})
                  .first,
              "Email card shown to jean@example.com with photo.png attached. Nothing is sent until the user clicks "
              "Send. The file devis was not found: the user can drop it on the notch.");
    EXPECT_EQ(dropped, (DroppedFile{"file:///tmp/photo.png", "photo.png"}));

    EXPECT_EQ(tool("prepare_email", {{"recipient", "Paul"}, {"subject", "S"}, {"body", "B"}, {"attachment_file", "rapport"}})
                  .first,
              "Email card shown to paul@example.com with rapport.pdf attached. Nothing is sent until the user clicks "
              "Send.");
    // A file found by name replaces the dropped one, and its path becomes a file URL.
    EXPECT_EQ(dropped, (DroppedFile{"file:///home/u/Documents/rapport.pdf", "rapport.pdf"}));
    // With the card and the drop both gone, the next call has nothing to attach and must tell the
    // user to drop a file.
    draft.reset();
    dropped.reset();
    EXPECT_EQ(tool("prepare_email", {{"recipient", "Paul"}, {"subject", "S"}, {"body", "B"}, {"wants_attachment", true}})
                  .first,
              "Email card shown to paul@example.com. Nothing is sent until the user clicks Send. The user wants an "
              "attachment: tell them to drop the file on the notch.");
}

TEST_F(ClaudeVoiceBrainTest, WebAnswersCarryTheConversationAndSpeakOnlyText) {
    queue(200, answer({textBlock("Il fait **12 degr\u00E9s** \u00E0 Lyon [1].")}));
    auto spoken = runTask<std::optional<std::string>>([&] {
        // Each earlier exchange becomes a user and an assistant entry: two exchanges and the new
        // question make five, so index 3 is the second answer. The last argument selects the
        // French prompt.
        return client.voiceAnswer("et demain ?", {{"m\u00E9t\u00E9o Lyon", "Beau."}, {"et Paris ?", "Pluie."}}, true);
    });
    EXPECT_EQ(spoken, "Il fait 12 degr\u00E9s \u00E0 Lyon.");
    const auto body = sent().back().body;
    EXPECT_EQ(body["max_tokens"], 700);
    ASSERT_EQ(body["messages"].size(), 5u);
    EXPECT_EQ(body["messages"][3], (json{{"role", "assistant"}, {"content", "Pluie."}}));
    EXPECT_EQ(body["messages"][4]["content"], "et demain ?");
    const std::string system = body["system"];
    EXPECT_NE(system.find("Nous sommes le "), std::string::npos);
    // 1'781'000'000 s is a Tuesday in June 2026.
    EXPECT_NE(system.find("mardi"), std::string::npos) << system;

    // Search blocks with no text leave nothing to speak, so the answer is null.
    queue(200, answer({{{"type", "server_tool_use"}, {"id", "s"}}, {{"type", "web_search_tool_result"}}}));
    EXPECT_EQ(runTask<std::optional<std::string>>([&] { return client.voiceAnswer("q", {}, false); }), std::nullopt);
}

TEST(ClaudeVoiceResponse, ReaderTakesOnlyWellFormedAnswers) {
    EXPECT_EQ(parseVoiceTurnResponse("not json"), std::nullopt);
    EXPECT_EQ(parseVoiceTurnResponse("[]"), std::nullopt);
    EXPECT_EQ(parseVoiceTurnResponse(R"({"content":"x"})"), std::nullopt);
    EXPECT_EQ(parseVoiceTurnResponse(R"({"content":[1]})"), std::nullopt);
    // Deep nesting has to be refused like any other malformed body, without exhausting the stack.
    EXPECT_EQ(parseVoiceTurnResponse(std::string(1000, '[') + std::string(1000, ']')), std::nullopt);
    auto r = parseVoiceTurnResponse(R"({"content":[{"type":"text","text":" hi "}],"stop_reason":7})");
    ASSERT_TRUE(r);
    // A stop reason of the wrong type is treated like a missing one, and the answer itself is
    // still used.
    EXPECT_EQ(r->stopReason, "end_turn");
    EXPECT_EQ(claudeResponseText(r->content), "hi");
    // A stop reason the service sent is its own, even an empty one; only a missing one reads as "end_turn".
    for (const auto& [body, stop] : std::vector<std::pair<std::string, std::string>>{
             {R"({"content":[],"stop_reason":""})", ""}, {R"({"content":[]})", "end_turn"}}) {
        const auto read = parseVoiceTurnResponse(body);
        ASSERT_TRUE(read) << body;
        EXPECT_EQ(read->stopReason, stop) << body;
    }
    // Blank text and blocks of other types give null, not an empty string.
    EXPECT_EQ(claudeResponseText({json{{"type", "text"}, {"text", "  "}}, json{{"type", "tool_use"}}}), std::nullopt);
}
