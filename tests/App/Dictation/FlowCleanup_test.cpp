/*
 * Runs FlowCleanup against a loopback HTTP server and checks what is sent, what is accepted and
 * when the dictated text comes back unchanged. The fixture redirects the API's base address to the
 * server, installs an in-memory key store and records each request; a test sets status, answer or
 * delay before it calls run. Replies pass through tag removal and a plausibility check, so the
 * tests compare both the returned text and the number of requests. The prompt tests at the end
 * need no server.
 */
#include "App/Dictation/FlowCleanup.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "App/State/KeychainStore.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Paths.h"
#include "support/InstalledFor.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempHome.h"

namespace lf {
namespace {

using nlohmann::json;

// json::array keeps the single block inside a list, the shape a successful answer has: reply("Hi")
// has one text block under content.
std::string reply(const std::string& text) {
    return json{{"content", json::array({{{"type", "text"}, {"text", text}}})}}.dump();
}

class FlowCleanupTest : public ::testing::Test {
  protected:
    FlowCleanupTest() {
        server.server().Post("/v1/messages", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The handler runs on a server thread while the test reads the list on its own, so
                // both sides take the mutex.
                std::lock_guard lock(mutex);
                requests.push_back(req);
            }
            if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(delay * 1000)));
            res.status = status;
            res.set_content(answer, "application/json");
        });
        server.start();
        // The override outlives a single call, so the destructor removes it; otherwise a later
        // test would be sent to a server that has stopped.
        Http::setHostOverride(FlowCleanup::apiBase, server.baseUrl());
        keys.set("anthropic-api-key", "sk-test");
    }
    ~FlowCleanupTest() override { Http::removeHostOverride(FlowCleanup::apiBase); }

    std::string run(Task<std::string> task) {
        std::optional<std::string> out;
        start([&]() -> Task<void> { out = co_await std::move(task); }, loop);
        EXPECT_TRUE(loop.runUntil([&] { return out.has_value(); }));
        return out.value_or("<none>");
    }
    std::size_t sent() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
    // Log lines are written through a queue; without draining it first, a check that something was
    // not logged could pass too early.
    std::string logText() {
        AppLogWriter::drain();
        return readFile(Paths::logsDir() / "lf.log").value_or("");
    }

    test::TempHome home;
    ManualMainLoop loop;
    KeychainStore keys{std::make_shared<InMemorySecretBackend>()};
    test::InstalledFor<KeychainStore> installKeys{keys};
    std::mutex mutex;
    std::vector<httplib::Request> requests;
    int status = 200;
    std::string answer = reply("Cleaned text here, nicely.");
    double delay = 0;
    test::LoopbackHttpServer server;  // after what its handlers touch, so it stops first
};

const std::string kTen = "so um I think we should uh meet at three tomorrow";  // 11 words

TEST_F(FlowCleanupTest, CleanSendsTheRequestAsSpecified) {
    EXPECT_EQ(run(FlowCleanup::clean(kTen, FlowStyle::natural, std::string("Mail"), {"GitHub"})),
              "Cleaned text here, nicely.");
    ASSERT_EQ(sent(), 1u);
    const auto& req = requests[0];
    EXPECT_EQ(req.get_header_value("x-api-key"), "sk-test");
    EXPECT_EQ(req.get_header_value("anthropic-version"), "2023-06-01");
    EXPECT_EQ(req.get_header_value("content-type"), "application/json");
    const auto body = json::parse(req.body);
    // The five fields are the ones checked below, so an extra field in the request fails here.
    EXPECT_EQ(body.size(), 5u);
    EXPECT_EQ(body["model"], "claude-haiku-4-5");
    EXPECT_EQ(body["max_tokens"], 2048);
    EXPECT_EQ(body["temperature"], 0);
    // Inside the raw string \n is JSON's own escape, which the parser turns into a line break.
    // kTen can be spliced in unescaped because it has no quotes or backslashes.
    EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"<dictation>\n)" + kTen +
                                            R"(\n</dictation>"}])"));
    EXPECT_EQ(body["system"], FlowCleanup::system(FlowStyle::natural, std::string("Mail"), {"GitHub"}));
}

TEST_F(FlowCleanupTest, CleanFallsBackToTheInput) {
    // reaches separates the two kinds of fallback: text refused before sending, and an answer that
    // was fetched and then rejected. The returned text is the input in both, so the request count
    // has to tell them apart.
    struct Case {
        const char* name;
        std::string text;
        FlowStyle style;
        bool key;
        int status;
        std::string answer;
        bool reaches;
    };
    const std::string tenWords = "one two three four five six seven eight nine ten";
    const Case cases[] = {
        {"verbatim never reaches the model", kTen, FlowStyle::verbatim, true, 200, reply("x y z"), false},
        {"no key", kTen, FlowStyle::natural, false, 200, reply("x y z"), false},
        {"two words are not sent", "hello there", FlowStyle::natural, true, 200, reply("x y z"), false},
        {"401 is silent", kTen, FlowStyle::natural, true, 401, reply("x y z"), true},
        {"unexpected shape", kTen, FlowStyle::polished, true, 200, R"({"content":"nope"})", true},
        {"25 words for 10 is too many (limit 18)", tenWords, FlowStyle::natural, true, 200,
         reply("a b c d e f g h i j k l m n o p q r s t u v w x y"), true},
        {"3 words for 10 is too few (below 3.5)", tenWords, FlowStyle::natural, true, 200, reply("a b c"), true},
    };
    for (const auto& c : cases) {
        // An empty key stands for no key, as HasKey below also checks.
        keys.set("anthropic-api-key", c.key ? "sk-test" : "");
        status = c.status;
        answer = c.answer;
        // Requests pile up over the cases, so each one is judged by the difference.
        const auto before = sent();
        EXPECT_EQ(run(FlowCleanup::clean(c.text, c.style, std::nullopt, {})), c.text) << c.name;
        EXPECT_EQ(sent() - before, c.reaches ? 1u : 0u) << c.name;
    }
    EXPECT_EQ(logText().find("[Flow]"), std::string::npos) << "none of these logs";
}

TEST_F(FlowCleanupTest, TagsAreRemovedFromTheAnswer) {
    // Text blocks are joined without a separator, even when they have no type, and a block without
    // text is passed over. The tags and the line breaks beside them go after joining, since the
    // opening and closing tags sit in different blocks.
    answer = json{{"content", json::array({{{"text", "<dictation>\nHello, "}}, {{"type", "tool"}},
                                           {{"text", "we meet at 3.\n</dictation>"}}})}}
                 .dump();
    EXPECT_EQ(run(FlowCleanup::clean(kTen, FlowStyle::natural, std::nullopt, {})), "Hello, we meet at 3.");
}

TEST_F(FlowCleanupTest, TimeOutReturnsTheInputAndLogsOnce) {
    delay = 5.0;  // past the clean-up's 4 s
    EXPECT_EQ(run(FlowCleanup::clean(kTen, FlowStyle::natural, std::nullopt, {})), kTen);
    const auto log = logText();
    // Unlike a 401, a time-out leaves a line in the log. Searching again from just after the first
    // hit shows that there is no second one.
    const auto first = log.find("[Flow] clean-up skipped: ");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("[Flow]", first + 1), std::string::npos) << log;
    // The key travels in a request header and must not appear in the error text.
    EXPECT_EQ(log.find("sk-test"), std::string::npos);
}

TEST_F(FlowCleanupTest, TransformRules) {
    // A one-word dictation is sent for translation.
    answer = reply("Bonjour");
    const auto french = FlowLanguages::language("fr-FR");
    // clean would return this text unsent for two reasons, too few words and the verbatim style;
    // neither holds back a translation.
    EXPECT_EQ(run(FlowCleanup::transform("hello", false, french, FlowStyle::verbatim, std::nullopt, {})), "Bonjour");
    const auto body = json::parse(requests.back().body);
    EXPECT_EQ(body["system"], FlowCleanup::transformSystem(false, french, FlowStyle::verbatim, std::nullopt, {}));
    // Neither prompt mode nor a language: nothing is sent.
    const auto before = sent();
    EXPECT_EQ(run(FlowCleanup::transform("hello", false, std::nullopt, FlowStyle::natural, std::nullopt, {})),
              "hello");
    EXPECT_EQ(sent(), before);
    // An implausibly short translation is refused.
    answer = reply(std::string(50, 'x'));
    // For 400 characters the lower limit is 60, so the 50 returned here are refused and the input
    // comes back.
    const std::string long400(400, 'a');
    EXPECT_EQ(run(FlowCleanup::transform(long400, false, french, FlowStyle::natural, std::nullopt, {})), long400);
}

TEST_F(FlowCleanupTest, PlausibleTransformLimits) {
    // Each pair of checks sits on both sides of a limit. For 400 characters of input, prompt mode
    // (true) allows up to 3,800, as a short request may grow into a full prompt, while a
    // translation must stay between 60 and 1,800.
    const std::string input(400, 'a');
    EXPECT_TRUE(FlowCleanup::plausibleTransform(std::string(3800, 'b'), input, true));
    EXPECT_FALSE(FlowCleanup::plausibleTransform(std::string(3801, 'b'), input, true));
    EXPECT_TRUE(FlowCleanup::plausibleTransform(std::string(1800, 'b'), input, false));
    EXPECT_FALSE(FlowCleanup::plausibleTransform(std::string(1801, 'b'), input, false));
    EXPECT_FALSE(FlowCleanup::plausibleTransform(std::string(59, 'b'), input, false));
    EXPECT_TRUE(FlowCleanup::plausibleTransform(std::string(60, 'b'), input, false));
    // An empty result is refused even when the input is empty too.
    EXPECT_FALSE(FlowCleanup::plausibleTransform("", "", true));
}

TEST(FlowCleanupPrompts, SystemPromptLines) {
    std::vector<std::string> words;
    for (int i = 0; i < 250; ++i) words.push_back("w" + std::to_string(i));
    const auto clean = FlowCleanup::system(FlowStyle::polished, std::nullopt, words);
    EXPECT_EQ(clean.find("It will be pasted in"), std::string::npos);
    // The first 200 words are used, w0 to w199; the full stop after w199 shows that the list ends
    // there.
    EXPECT_NE(clean.find("w199."), std::string::npos);
    EXPECT_EQ(clean.find("w200"), std::string::npos);
    EXPECT_NE(clean.find("suitable for an email"), std::string::npos);
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(clean.rfind("You turn raw speech-to-text", 0), 0u);

    const auto swiss = FlowLanguages::language("de-CH");
    // Prompt mode and a target language apply together: the goal heading comes from the first, the
    // language line with its regional spelling rule from the second. "Never translate." has to go,
    // since it would contradict that line.
    const auto t = FlowCleanup::transformSystem(true, swiss, FlowStyle::natural, std::string("Kate"), {});
    EXPECT_NE(t.find("\nWrite the whole result in German (Switzerland), whatever language the speaker used. Swiss "
                     "Standard German: never write \u00df, always ss;"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("Goal (one sentence)"), std::string::npos);
    EXPECT_EQ(t.find("Never translate."), std::string::npos);
    EXPECT_NE(t.find("\nIt will be pasted in Kate."), std::string::npos);
    // With no target language the ban on translating returns, and verbatim still gets a line about
    // tone although clean never sends that style.
    const auto plain = FlowCleanup::transformSystem(false, std::nullopt, FlowStyle::verbatim, std::nullopt, {});
    EXPECT_NE(plain.find("\nKeep the speaker's tone and words: casual stays casual.\n"), std::string::npos);
    EXPECT_NE(plain.find("Never translate."), std::string::npos);
}

TEST(FlowCleanupPrompts, HasKey) {
    KeychainStore keys{std::make_shared<InMemorySecretBackend>()};
    test::InstalledFor<KeychainStore> installed{keys};
    EXPECT_FALSE(FlowCleanup::hasKey());
    keys.set("anthropic-api-key", "");
    EXPECT_FALSE(FlowCleanup::hasKey());
    keys.set("anthropic-api-key", "k");
    EXPECT_TRUE(FlowCleanup::hasKey());
}

}  // namespace
}  // namespace lf
