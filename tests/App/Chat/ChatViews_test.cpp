/*
 * Drives the chat page, its bubbles, the Markdown view and the model picker with simulated input,
 * then checks tagged frames, pixels and AppState. In the fixture, requests go through Http to a
 * ChatServer and their answers reach AppState as the ManualMainLoop runs, so tests wait with
 * runUntil. The page takes its service, notification center and sounds from the shared
 * ChatPageEnvironment, which is filled before the page exists and cleared after it is gone. The
 * first call of h() builds the page, so tests arrange its starting state before that. Views tested
 * alone get a ViewHarness instead.
 */
#include <gtest/gtest.h>

#include "App/Chat/ChatBubble.h"
#include "App/Chat/ChatMarkdownView.h"
#include "App/Chat/ClaudeService.h"
#include "App/Chat/PromptView.h"
#include "App/State/IslandNotifications.h"
#include "Platform/UI/Controls.h"
#include "ChatServer.h"
#include "App/Dictation/MacDictation.h"
#include "support/FakeWorkspace.h"
#include "support/InstalledFor.h"
#include "support/ScriptedSpeech.h"
#include "support/TempHome.h"
#include "support/ViewHarness.h"

using namespace lf;
using namespace lf::ui;

namespace {

// Gives the first match's text, "(shown)" for a tagged view without text, and "" when the tag is
// absent. Comparing with "" is therefore the check for presence.
std::string has(const std::vector<TaggedFrame>& frames, const std::string& tag) {
    for (const auto& f : frames)
        if (f.tag == tag) return f.text.empty() ? "(shown)" : f.text;
    return "";
}
int countTag(const std::vector<TaggedFrame>& frames, const std::string& tag) {
    int n = 0;
    for (const auto& f : frames) n += f.tag == tag;
    return n;
}

ChatMessage message(ChatRole role, std::string content) { return ChatMessage{UUID(), role, std::move(content)}; }

// The single fenced block is why ConversationRender expects exactly one copy button; a second
// block here would change that count.
const char* kAnswer =
    "Here is a **quick** fix for the `loop`:\n\n"
    "```cpp\nfor (int i = 0; i < n; ++i) {\n    total += v[i];\n}\n```\n\n"
    "1. Build it\n2. Run the *tests*\n  - with `ctest`\n\n"
    "> Small steps beat big ones.\n\n---\n\nSee [the docs](https://example.com).";

// The chat page and its picker over a state of their own, with the client pointed at a loopback server.
class ChatViewsTest : public ::testing::Test {
  protected:
    ChatViewsTest() {
        // The service keeps using the real host's URL and its requests land on the loopback
        // server. The override is set on the class, not on this fixture's http, so the destructor
        // has to clear it.
        Http::setHostOverride("https://api.anthropic.com", server.baseUrl());
        AppStateEnvironment e;
        e.defaults = &defaults;
        e.clock = &loop.clock();
        e.loop = &loop;
        state = std::make_unique<AppState>(std::move(e));
        state->view = IslandView::prompt;
        ClaudeServiceEnvironment s;
        s.http = &http;
        s.center = &center;
        // Only Anthropic has a key. The provider and picker tests count on the others having none
        // and read the resulting error text without running the loop.
        s.secret = [](const std::string& item) -> std::optional<std::string> {
            if (item == "anthropic-api-key") return std::string("sk");
            return std::nullopt;
        };
        service = std::make_unique<ClaudeService>(std::move(s));
        // The shared environment holds raw pointers into the fixture and a lambda over this, so it
        // must not keep them once the fixture is destroyed.
        auto& env = ChatPageEnvironment::shared();
        env.service = service.get();
        env.center = &center;
        env.playSound = [this](const std::string& sound) { sounds.push_back(sound); };
        emotes = center.observe<BotEmote>(IslandNotification::triggerEmote, [this](const BotEmote& e) { seenEmotes.push_back(e); });
    }
    ~ChatViewsTest() override {
        // The page goes first because it works with the environment and the service. The
        // environment then drops its pointer before the service is destroyed.
        harness.reset();
        ChatPageEnvironment::shared() = {};
        service.reset();
        Http::clearHostOverrides();
    }
    // The page's graph, made on first use (after the state) and laid out again after every input.
    struct Page {
        ManualMainLoop& loop;
        ViewGraph graph;
        Size size{640, 260};
        Page(ManualMainLoop& l, std::function<View()> root) : loop(l) {
            // Time comes from the manual clock, so animations and timers stand still until a test
            // advances the loop.
            graph.setClock([this] { return loop.clock().monotonic(); });
            graph.setRoot(std::move(root));
            graph.inspect(size);
        }
        // A missing tag is recorded as a failure, but the test goes on with an empty rectangle, so
        // later failures in the same test may stem from it.
        Rect frame(const std::string& tag) {
            auto r = frameOfTag(graph.inspect(size), tag);
            EXPECT_TRUE(r) << "no view tagged " << tag;
            return r.value_or(Rect{});
        }
        // Clicks the centre of the view as just laid out, then lays out again so that the next
        // query sees the effect. The result tells whether the click was taken.
        bool click(const std::string& tag) {
            Rect r = frame(tag);
            bool taken = graph.click({r.midX(), r.midY()});
            graph.inspect(size);
            return taken;
        }
        void type(const std::string& t) {
            graph.insertText(t);
            graph.inspect(size);
        }
        bool key(const KeyEvent& e) {
            bool taken = graph.key(e);
            graph.inspect(size);
            return taken;
        }
    };
    Page& h() {
        if (!harness) harness = std::make_unique<Page>(loop, [this] { return root(); });
        return *harness;
    }
    // Read anew through the lambda in h() whenever the graph asks for its root, so a test can put
    // another view here, as PickerStatesRender does before its first h().
    std::function<View()> root = [this] { return View(PromptView{state.get()}); };

    // Declaration order matters, as members are destroyed in reverse: http uses the loop, the
    // service uses http, and emotes is dropped before the vector its callback fills. The harness
    // stands above the state its views read, which is why the destructor resets it by hand.
    test::TempHome home;
    Defaults defaults{home.path() / "defaults.json"};
    ManualMainLoop loop;
    std::unique_ptr<Page> harness;
    NotificationCenter center;
    std::unique_ptr<AppState> state;
    Http http{&loop};
    test::ChatServer server;
    std::unique_ptr<ClaudeService> service;
    std::vector<std::string> sounds;
    std::vector<BotEmote> seenEmotes;
    Subscription emotes;
};

TEST_F(ChatViewsTest, ConversationRender) {
    state->promptContext = PromptContext{prompt_context::Window{"Code", "main.cpp — app", std::nullopt}};
    state->chatHistory = std::vector<ChatMessage>{message(ChatRole::user, "How do I sum a vector? **literal** stays"),
                                                  message(ChatRole::assistant, kAnswer)};
    Bitmap b = h().graph.render({640, 260}, 2);
    // The picture is kept for people to look at; the tag counts below are what check the content.
    EXPECT_TRUE(b.savePNG(test::artifactsDir() / "chat-conversation.png"));
    auto frames = h().graph.inspect({640, 260});
    EXPECT_EQ(countTag(frames, "chat.bubble.user"), 1);
    EXPECT_EQ(countTag(frames, "chat.bubble.assistant"), 1);
    EXPECT_EQ(countTag(frames, "chat.copy"), 1);
    EXPECT_EQ(has(frames, "chat.typing"), "");

    // A long answer renders from its top, so it is drawn again at full length for a look at every block.
    test::ViewHarness tall([] { return View(ChatBubble{message(ChatRole::assistant, kAnswer), false}); }, {520, 330});
    EXPECT_TRUE(tall.graph.render({520, 330}, 2).savePNG(test::artifactsDir() / "chat-answer-markdown.png"));
}

TEST_F(ChatViewsTest, TypingRowShowsWhilePendingAndTheStreamingBubbleHasACaret) {
    state->chatHistory = std::vector<ChatMessage>{message(ChatRole::user, "Question?")};
    // This state decides how the last answer is shown: the same message is a streaming bubble
    // while it is set and an ordinary assistant bubble once it is cleared.
    state->stateOverride = BotState::thinking;
    auto frames = h().graph.inspect({640, 260});
    EXPECT_NE(has(frames, "chat.typing"), "");
    EXPECT_TRUE(h().graph.render({640, 260}, 2).savePNG(test::artifactsDir() / "chat-typing.png"));

    // A look set by anyone shows the dots; the streamed answer under it is plain text with its caret.
    state->chatHistory.mutate([](auto& h) { h.push_back(message(ChatRole::assistant, "Partial **answer")); });
    frames = h().graph.inspect({640, 260});
    EXPECT_EQ(countTag(frames, "chat.bubble.streaming"), 1);
    EXPECT_NE(has(frames, "chat.typing"), "");
    state->stateOverride = std::nullopt;
    frames = h().graph.inspect({640, 260});
    EXPECT_EQ(countTag(frames, "chat.bubble.streaming"), 0);
    EXPECT_EQ(countTag(frames, "chat.bubble.assistant"), 1);
    EXPECT_EQ(has(frames, "chat.typing"), "");
}

TEST(ChatBubble, EmptyMessagesDrawNothingAndTheCaretBlinksOnHalfSeconds) {
    for (bool streaming : {false, true})
        for (ChatRole role : {ChatRole::user, ChatRole::assistant}) {
            // Both roles are tried with and without streaming, so even a streaming answer with no
            // text yet must not draw a lone caret.
            test::ViewHarness h([&] { return View(ChatBubble{message(role, ""), streaming}); }, {300, 100});
            for (const auto& f : h.graph.inspect({300, 100})) EXPECT_EQ(f.tag.rfind("chat.bubble", 0), std::string::npos);
            const Bitmap b = h.graph.render({300, 100}, 1);
            // Starting at byte 3 and stepping by 4 reads each pixel's alpha, so the picture has to
            // be fully transparent.
            for (size_t i = 3; i < b.rgba.size(); i += 4) ASSERT_EQ(b.rgba[i], 0) << "something drawn";
        }
    const double reference = 978'307'200.0;
    // The caret block shows in the first half of the second and a space replaces it in the other
    // half: 10.49 still has the block, 10.5 has the space.
    EXPECT_EQ(ChatBubble::streamingText("Hi", reference + 10.0), "Hi\u258C");
    EXPECT_EQ(ChatBubble::streamingText("Hi", reference + 10.49), "Hi\u258C");
    EXPECT_EQ(ChatBubble::streamingText("Hi", reference + 10.5), "Hi ");
    EXPECT_EQ(ChatBubble::streamingText("Hi", reference + 10.99), "Hi ");
}

// The first and last columns with anything drawn in them.
std::pair<int, int> inkColumns(const Bitmap& b) {
    int first = b.width, last = -1;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            if (b.pixel(x, y).alpha > 0) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

TEST(ChatBubble, LongUserTextKeepsThirtyTwoPointsFreeOnTheLeadingSideAndAnswersEightOnTheTrailingSide) {
    // 80 words of five characters are far more than one 300-point line holds, so the text wraps
    // and fills the width it may use. At scale 1 a pixel column is one point, and 300 - 8 gives
    // the answer's limit of 292.
    std::string longText;
    for (int i = 0; i < 80; ++i) longText += "word ";
    test::ViewHarness user([&] { return View(ChatBubble{message(ChatRole::user, longText), false}); }, {300, 400});
    auto [userFirst, userLast] = inkColumns(user.graph.render({300, 400}, 1));
    EXPECT_GE(userFirst, 32);
    EXPECT_GE(userLast, 290) << "the user bubble sits at the trailing edge";
    test::ViewHarness answer([&] { return View(ChatBubble{message(ChatRole::assistant, longText), false}); },
                             {300, 400});
    auto [answerFirst, answerLast] = inkColumns(answer.graph.render({300, 400}, 1));
    EXPECT_LE(answerFirst, 1);
    EXPECT_LE(answerLast, 292);
}

// A list item's text starts 6 points after its prefix's column: at least 10 points wide for a prefix of one or two
// characters (the bullet is one character of three bytes), at least 20 for three or more.
TEST(ChatMarkdownView, ListPrefixColumnsCountCharacters) {
    // Where the item's text starts: the first column of the last stretch of ink (the prefix's ends well before it).
    auto textStart = [](const std::string& markdown) {
        test::ViewHarness h(
            [markdown] {
                // Pins the item to the left edge, so the columns measured below count from the
                // start of its prefix and not from a centred position.
                return View(ChatMarkdownView{markdown})
                    .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()});
            },
            {300, 40});
        const Bitmap b = h.graph.render({300, 40}, 1);
        int start = -1, blank = 0;
        for (int x = 0; x < b.width; ++x) {
            bool ink = false;
            // Pixels at 0.3 alpha or less are taken for soft glyph edges and ignored, so they
            // can't move the measured start.
            for (int y = 0; y < b.height && !ink; ++y) ink = b.pixel(x, y).alpha > 0.3;
            // A new start needs at least three blank columns before it, more than the gaps between
            // the W's. If a bullet's ink ended at column 5, ink at column 16 would follow ten
            // blanks and become the start, and the W's after it would leave it there.
            if (ink && (start < 0 || blank >= 3)) start = x;
            blank = ink ? 0 : blank + 1;
        }
        return start;
    };
    EXPECT_NEAR(textStart("- WWW"), 16, 1) << "a bullet takes the 10-point column";
    EXPECT_NEAR(textStart("10. WWW"), 26, 1) << "a three-character prefix takes 20 points";
}

TEST(ChatMarkdownView, OnlyWebLinksWithAHostOpen) {
    test::FakeWorkspace workspace;
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.com/a?b=c", true}, {"HTTP://Example.com", true},   {" http://h.io/x ", true},
        {"mailto:me@example.com", false},    {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"https://", false},                 {"relative/path", false},      {"ftp://host/file", false},
    };
    for (const auto& [url, opens] : cases) {
        // Emptied for each case, so the count belongs to this link alone and the return value is
        // held against what was really opened.
        workspace.openedURLs.clear();
        EXPECT_EQ(ChatMarkdownView::openLink(url, workspace), opens) << url;
        EXPECT_EQ(workspace.openedURLs.size(), opens ? 1u : 0u) << url;
    }
}

TEST(ChatMarkdownView, CopyButtonPutsExactlyTheCodeOnTheClipboardAndShowsACheckForASecondAndAHalf) {
    // A different text goes in first, so code left on the clipboard by an earlier run can't make
    // the check pass.
    Pasteboard::general().setString("something else");
    test::ViewHarness h([] { return View(ChatMarkdownView{"Intro\n```py\nprint(1)\n```\nOutro"}); }, {400, 200});
    // Samples the one pixel at the button's centre and uses its colour to tell the two symbols
    // apart. The frame is looked up on each call, so the sample follows the button if the layout
    // moves.
    auto symbolAt = [&] {
        Rect r = h.frame("chat.copy");
        return h.graph.render({400, 200}, 1).at(r.midX(), r.midY());
    };
    const ui::Color idle = symbolAt();
    ASSERT_TRUE(h.click("chat.copy"));
    EXPECT_EQ(Pasteboard::general().string(), std::optional<std::string>("print(1)"));
    h.loop.advance(0.5);
    EXPECT_NE(symbolAt(), idle) << "the check mark shows";
    // 0.5 + 1.1 = 1.6 seconds, just past the second and a half. The layout that follows lets the
    // view take up the change before the last half second plays the animation out.
    h.loop.advance(1.1);
    h.graph.inspect({400, 200});
    h.loop.advance(0.5);  // the animation back
    EXPECT_EQ(symbolAt(), idle);
}

TEST_F(ChatViewsTest, SendingTypingReturnAndTheButtonAllSendTheTrimmedText) {
    // The route includes the method, so a GET for the model list can't use up this answer.
    server.can("POST /v1/messages", {200, R"({"content":[{"type":"text","text":"Pong"}]})"});
    h().click("chat.field");
    h().type("   ");
    h().click("chat.send");
    EXPECT_TRUE(state->chatHistory.get().empty()) << "blank text is not sent";
    EXPECT_EQ(has(h().graph.inspect({640, 260}), "chat.field"), "   ");

    // The three spaces are still in the field, so it now holds "   ping  " and there is something
    // to trim at both ends.
    h().type("ping  ");
    h().key(KeyEvent{Key::returnKey});
    // Nothing has run the loop since the key press, so the question and the thinking state must be
    // set by the key itself, ahead of the answer.
    ASSERT_EQ(state->chatHistory.get().size(), 1u);
    EXPECT_EQ(state->chatHistory.get()[0].content, "ping");
    EXPECT_EQ(state->stateOverride.get(), std::optional<BotState>(BotState::thinking));
    EXPECT_EQ(has(h().graph.inspect({640, 260}), "chat.field"), "Continue…") << "emptied, showing its placeholder";
    ASSERT_TRUE(h().loop.runUntil([&] { return state->chatHistory.get().size() == 2; }));
    EXPECT_EQ(state->chatHistory.get()[1].content, "Pong");
    EXPECT_EQ(seenEmotes, std::vector<BotEmote>{BotEmote::happy});

    // The island's send key, only while the page is the current one.
    server.can("POST /v1/messages", {200, R"({"content":[{"type":"text","text":"Again"}]})"});
    h().graph.inspect({640, 260});  // the field has its focus back once the answer is in
    h().type("second");
    // The same draft is posted twice: on the overview page the count stays at 2, back on the chat
    // page it becomes 3, and the answer makes it 4.
    state->view = IslandView::overview;
    center.post(IslandNotification::islandSendMessage);
    EXPECT_EQ(state->chatHistory.get().size(), 2u);
    state->view = IslandView::prompt;
    center.post(IslandNotification::islandSendMessage);
    EXPECT_EQ(state->chatHistory.get().size(), 3u);
    ASSERT_TRUE(h().loop.runUntil([&] { return state->chatHistory.get().size() == 4; }));
}

TEST_F(ChatViewsTest, DictationFillsTheFieldAfterItsTextAndSendingStopsItFirst) {
    test::ScriptedSpeech speech;
    speech.locales["en-US"] = {};
    test::HandAudioIn audio;
    MacDictation::Services services;
    services.speech = &speech;
    services.audio = &audio;
    services.defaults = &defaults;
    services.center = &center;
    services.languages.globalLanguages = [] { return std::vector<std::string>{"en-US"}; };
    services.languages.displayName = [](const std::string&) { return std::string("English"); };
    test::InstalledFor<MacDictation::Services> installed(services);  // the language menu's lists read these
    std::shared_ptr<MacDictation> dictation;
    // Set before the first h(), because the page has asked for its recogniser by the time the
    // microphone is first used. The assignment also keeps a handle through which the test can
    // watch the recording.
    ChatPageEnvironment::shared().makeDictation = [&] { return dictation = std::make_shared<MacDictation>(services); };
    // The page holds the recogniser, which reads this test's speech and audio: it goes first, also when a failed
    // assertion leaves the test early.
    struct PageGoesFirst {
        // Refers to the fixture's pointer, still empty at this point, so the destructor drops
        // whatever page h() has made by then. Declared after the services, the guard is destroyed
        // before them.
        std::unique_ptr<Page>& page;
        ~PageGoesFirst() {
            page.reset();
            ChatPageEnvironment::shared().makeDictation = nullptr;
        }
    } pageGoesFirst{harness};
    server.can("POST /v1/messages", {200, R"({"content":[{"type":"text","text":"Noted"}]})"});

    h().click("chat.field");
    h().type("Remind me");
    ASSERT_TRUE(dictation);
    // A secondary click on the microphone shows the language menu of the page's recogniser.
    std::vector<MenuItem> menu;
    // The menu is captured instead of shown, so the entries can be read without a window.
    h().graph.setMenuPresenter([&](const std::vector<MenuItem>& items, ui::Point) { menu = items; });
    const Rect micFrame = h().frame("chat.mic");
    ASSERT_TRUE(h().graph.secondaryClick({micFrame.midX(), micFrame.midY()}));
    ASSERT_FALSE(menu.empty());
    // rfind at position 0 is a prefix test, which leaves the rest of the title free. "English"
    // comes from the displayName stub above.
    EXPECT_EQ(menu.front().title.rfind("Automatic (English", 0), 0u) << menu.front().title;
    EXPECT_TRUE(menu.front().checked);
    ASSERT_TRUE(h().click("chat.mic"));
    loop.runPending();
    ASSERT_TRUE(dictation->isRecording.get());
    EXPECT_EQ(h().graph.tooltipAt({h().frame("chat.mic").midX(), h().frame("chat.mic").midY()}), "Stop dictation");

    // The words show after what was typed, as they are heard.
    speech.report("en-US", "to call", 0.8f);
    loop.runPending();
    h().graph.inspect({640, 260});
    EXPECT_EQ(has(h().graph.inspect({640, 260}), "chat.field"), "Remind me to call");

    // Return while dictating: the recogniser stops first, then its whole text is sent.
    h().key(KeyEvent{Key::returnKey});
    EXPECT_TRUE(state->chatHistory.get().empty()) << "nothing is sent before the recogniser's last words";
    speech.report("en-US", "to call mum", 0.9f, true);
    ASSERT_TRUE(loop.runUntil([&] { return !state->chatHistory.get().empty(); }));
    EXPECT_FALSE(dictation->isRecording.get());
    EXPECT_EQ(state->chatHistory.get()[0].content, "Remind me to call mum");
    ASSERT_TRUE(loop.runUntil([&] { return state->chatHistory.get().size() == 2; }));
    // The page also asks for the model list: the message is the one POST, whenever the GET came.
    std::vector<test::SeenRequest> posts;
    for (const auto& r : server.seen())
        if (r.method == "POST") posts.push_back(r);
    ASSERT_EQ(posts.size(), 1u);
    const nlohmann::json body = posts[0].json();
    // value() with a pointer throws on anything but an object, so a body that didn't parse has to
    // stop the test here, with its text in the message.
    ASSERT_TRUE(body.is_object()) << posts[0].body;
    EXPECT_EQ(body.value(nlohmann::json::json_pointer("/messages/0/content/0/text"), std::string()),
              "Remind me to call mum");
}

TEST_F(ChatViewsTest, NewConversationClearsThePageButNotWhileAQuestionWaits) {
    state->promptContext = PromptContext{prompt_context::File{"notes.txt", std::nullopt}};
    state->chatHistory = std::vector<ChatMessage>{message(ChatRole::user, "q"), message(ChatRole::assistant, "a")};
    // Also builds the page, which has to be there before the notifications below are posted.
    h().type("draft");
    state->stateOverride = BotState::thinking;
    center.post(IslandNotification::islandNewConversation);
    EXPECT_EQ(state->chatHistory.get().size(), 2u) << "an answer is still on its way";

    state->stateOverride = std::nullopt;
    state->view = IslandView::note;
    center.post(IslandNotification::islandNewConversation);
    EXPECT_EQ(state->chatHistory.get().size(), 2u) << "only while the chat page is the island's page";

    state->view = IslandView::prompt;
    // Taken just before the post, so the check is for exactly one step, whatever the count was
    // until then.
    const uint64_t before = service->generation();
    center.post(IslandNotification::islandNewConversation);
    EXPECT_TRUE(state->chatHistory.get().empty());
    EXPECT_EQ(service->generation(), before + 1);
    auto frames = h().graph.inspect({640, 260});
    // This placeholder belongs to an empty conversation, while one with messages shows
    // "Continue…". Seeing it proves that the draft is gone too.
    EXPECT_EQ(has(frames, "chat.field"), "Ask me anything…");
    EXPECT_EQ(has(frames, "chat.messages"), "");
    EXPECT_TRUE(state->promptContext.get().has_value()) << "the attached context stays";
}

TEST_F(ChatViewsTest, ProviderChangeOnThePageAsksForItsModels) {
    state->chatProvider = ChatProvider::openai;
    // One layout is enough for the page to notice the new provider, and with no key for it the
    // error is there without running the loop.
    h().graph.inspect({640, 260});
    EXPECT_EQ(state->providerModelFetchError.get().at(ChatProvider::openai), "No API key — add it in Settings.");
    state->view = IslandView::overview;
    // Laid out between the two changes, so the page is already seen as hidden when the provider
    // changes.
    h().graph.inspect({640, 260});
    state->chatProvider = ChatProvider::google;
    h().graph.inspect({640, 260});
    EXPECT_FALSE(state->providerModelFetchError.get().count(ChatProvider::google)) << "not while another page shows";
    state->chatProvider = ChatProvider::qwen;
    // Provider and page change together before a single layout, so coming back to the chat page
    // must still ask for the new provider's models.
    state->view = IslandView::prompt;
    h().graph.inspect({640, 260});
    EXPECT_TRUE(state->providerModelFetchError.get().count(ChatProvider::qwen));
}

TEST_F(ChatViewsTest, PickerStatesRender) {
    bool shown = true;
    Binding<bool> presented([&] { return shown; }, [&](bool v) { shown = v; });
    root = [&] { return View(ModelPickerView{state.get(), presented}); };
    const Size size{300, 360};
    // Lays out before drawing so the picture has the changes made since the last pass, and once
    // more afterwards for the frames it returns.
    auto renderAs = [&](const std::string& name) {
        h().graph.inspect(size);
        EXPECT_TRUE(h().graph.render(size, 2).savePNG(test::artifactsDir() / name)) << name;
        return h().graph.inspect(size);
    };

    // Loading: the Anthropic list is on its way (the server holds it).
    std::atomic<bool> release{false};
    server.respondWith("GET /v1/models", [&](const test::SeenRequest&) {
        // At most 2000 waits of 5 milliseconds, about 10 seconds, so the request ends even if
        // release is never set.
        for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return test::ChatServer::Canned{200, R"({"data":[{"id":"claude-haiku-4-5","display_name":"Claude Haiku 4.5"},
            {"id":"claude-sonnet-4-6","display_name":"Claude Sonnet 4.6"},{"id":"claude-opus-4-1","display_name":"Claude Opus 4.1"}]})"};
    });
    auto frames = renderAs("chat-picker-loading.png");
    EXPECT_NE(has(frames, "picker.loading"), "");
    EXPECT_EQ(has(frames, "picker.chip.ollama"), "") << "no server address, not current";
    EXPECT_NE(has(frames, "picker.chip.moonshot"), "");
    release = true;
    ASSERT_TRUE(h().loop.runUntil([&] { return state->loadingProviderModels.get().empty(); }));
    frames = renderAs("chat-picker-list.png");
    EXPECT_NE(has(frames, "picker.model.claude-sonnet-4-6"), "");

    // Choosing a model stores its id (not its label), closes the picker and blips.
    ASSERT_TRUE(h().click("picker.model.claude-opus-4-1"));
    EXPECT_EQ(state->claudeModel.get(), "claude-opus-4-1");
    EXPECT_FALSE(shown);
    EXPECT_EQ(sounds, std::vector<std::string>{"blip"});

    // The current chip does nothing; another switches, posts the surprise and pops, and the picker stays open.
    shown = true;
    sounds.clear();
    ASSERT_TRUE(h().click("picker.chip.anthropic"));
    EXPECT_TRUE(sounds.empty());
    EXPECT_TRUE(seenEmotes.empty());
    ASSERT_TRUE(h().click("picker.chip.deepseek"));
    EXPECT_EQ(state->chatProvider.get(), ChatProvider::deepseek);
    EXPECT_EQ(sounds, std::vector<std::string>{"pop"});
    EXPECT_EQ(seenEmotes, std::vector<BotEmote>{BotEmote::surprised});
    EXPECT_TRUE(shown);
    frames = renderAs("chat-picker-error.png");
    EXPECT_EQ(has(frames, "picker.error"), "No API key — add it in Settings.");

    // A current local provider keeps its chip without an address, and shows why it has no list.
    state->chatProvider = ChatProvider::ollama;
    frames = renderAs("chat-picker-local.png");
    EXPECT_NE(has(frames, "picker.chip.ollama"), "");
    EXPECT_EQ(has(frames, "picker.chip.lmstudio"), "");
    EXPECT_EQ(has(frames, "picker.error"), "Connect Ollama in Settings → Chat first.");
}

TEST_F(ChatViewsTest, OpeningThePickerReadsALocalServerAfreshButKeepsACloudList) {
    // Ollama by this address and Anthropic by the host override reach the same server and route,
    // so canned answers are used up in the order the refreshes ask. No page is built here, so none
    // can take one of them.
    state->ollamaServerURL = server.baseUrl();
    server.can("GET /v1/models", {200, R"({"data":[{"id":"llama-a"}]})"});
    server.can("GET /v1/models", {200, R"({"data":[{"id":"llama-b"}]})"});
    ModelPickerView::refresh(*state, ChatProvider::ollama);
    ASSERT_TRUE(loop.runUntil([&] { return state->fetchedProviderModels.get().count(ChatProvider::ollama) == 1; }));
    ModelPickerView::refresh(*state, ChatProvider::ollama);
    // Read before the loop runs again: the refresh itself drops the old list and marks the
    // provider as loading, so the wait below can only end with the second answer.
    EXPECT_EQ(state->loadingProviderModels.get(), std::set<ChatProvider>{ChatProvider::ollama}) << "loading again";
    EXPECT_FALSE(state->fetchedProviderModels.get().count(ChatProvider::ollama));
    ASSERT_TRUE(loop.runUntil([&] { return state->fetchedProviderModels.get().count(ChatProvider::ollama) == 1; }));
    // The answer has no display_name, so the id also serves as the name.
    EXPECT_EQ(state->fetchedProviderModels.get().at(ChatProvider::ollama), (std::vector<ProviderModel>{{"llama-b", "llama-b"}}));

    server.can("GET /v1/models", {200, R"({"data":[{"id":"claude-x","display_name":"X"}]})"});
    ModelPickerView::refresh(*state, ChatProvider::anthropic);
    ASSERT_TRUE(loop.runUntil([&] { return state->fetchedProviderModels.get().count(ChatProvider::anthropic) == 1; }));
    // The earlier fetches are in this count, so only a new request could change it.
    const size_t requests = server.seen().size();
    ModelPickerView::refresh(*state, ChatProvider::anthropic);
    EXPECT_TRUE(state->loadingProviderModels.get().empty());
    EXPECT_EQ(server.seen().size(), requests) << "a cloud list is fetched once";
}

TEST_F(ChatViewsTest, TheModelButtonOpensAndClosesThePickerAndChoosingAModelClosesIt) {
    std::vector<Presentation> shown;
    // The open presentations are handed over when the graph draws, so each click is followed by a
    // draw before shown is read.
    h().graph.setPresenter([&](const std::vector<Presentation>& list) { shown = list; });
    ASSERT_TRUE(h().click("chat.modelButton"));
    h().graph.draw({640, 260});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, Presentation::Kind::popover);
    EXPECT_EQ(shown[0].arrowEdge, Edges::bottom);
    EXPECT_EQ(shown[0].width, std::optional<double>(300));
    ASSERT_TRUE(h().click("chat.modelButton"));
    h().graph.draw({640, 260});
    EXPECT_TRUE(shown.empty());

    // Open again, with a list to choose from (once the first opening's request is over): a row closes the picker.
    ASSERT_TRUE(loop.runUntil([&] { return state->loadingProviderModels.get().empty(); }));
    state->providerModelFetchError = std::map<ChatProvider, std::string>{};
    // A cloud list that is already there isn't fetched again, so the reopened picker offers these
    // two rows.
    state->fetchedProviderModels = std::map<ChatProvider, std::vector<ProviderModel>>{
        {ChatProvider::anthropic, {{"claude-a", "Claude A"}, {"claude-b", "Claude B"}}}};
    ASSERT_TRUE(h().click("chat.modelButton"));
    h().graph.draw({640, 260});
    ASSERT_EQ(shown.size(), 1u);
    // The popover's content is hosted in a graph of its own. Choosing there changes state the page
    // shares, and the page's graph has to draw again before the closing reaches shown.
    ViewGraph picker;
    picker.setRoot(shown[0].content);
    auto row = frameOfTag(picker.inspect({300, 360}), "picker.model.claude-b");
    ASSERT_TRUE(row);
    ASSERT_TRUE(picker.click({row->midX(), row->midY()}));
    EXPECT_EQ(state->claudeModel.get(), "claude-b");
    h().graph.draw({640, 260});
    EXPECT_TRUE(shown.empty());
}

TEST(ChatSymbols, EverySymbolTheChatDrawsIsInTheTable) {
    // The names are listed by hand, so a symbol newly used by the chat has to be added here to be
    // covered.
    for (const char* name : {"mic", "mic.fill", "arrow.up", "chevron.up.chevron.down", "checkmark", "doc.on.doc"})
        EXPECT_TRUE(hasSymbol(name)) << name;
}

}  // namespace
