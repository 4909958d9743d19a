/*
 * Drives whole voice turns on a manual clock, from the recognised words to what is spoken,
 * captioned, logged and noted in the history. A command may be taken by an end phrase, a pending
 * question, Claude, the phrase parser, the web or the on-device brain, and the history's origin
 * often shows which one it was. The pills, web, island and model are fakes; the state, runner,
 * brain and history are real. Timers fire when a test advances the loop, and a reply has been said
 * when the test calls speechEnds.
 */
#include "App/Voice/VoiceTurn.h"

#include <gtest/gtest.h>

#include <deque>

#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "App/Voice/VoiceActionRunner.h"
#include "App/Voice/VoiceBrain.h"
#include "App/Voice/VoiceTranscriptHistory.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Paths.h"
#include "YarvoKit/AgentTask.h"
#include "support/TempHome.h"

using namespace lf;

namespace {

VoiceActionResult ok(std::string m) { return {voice_outcome::Success{}, std::move(m)}; }


// The pills as the runner sees them: a set it really changes.
class FakePills final : public PillControlling {
  public:
    std::set<std::string> active;
    std::set<std::string> refused;  // ids the central state will not turn on
    std::set<std::string> activeIds() override { return active; }
    int activeCount() override { return static_cast<int>(active.size()); }
    void toggleIntegration(const std::string& id) override {
        // An id that was on is erased and the toggle is done. A refused id stays off without any
        // signal, since the call has no result, so the set has to be read afterwards to learn what
        // happened.
        if (active.erase(id)) return;
        if (!refused.contains(id)) active.insert(id);
    }
    void setMainPill(const std::string&) override {}
};

// The web, answering every question with one sentence and noting what had been said by then.
class FakeWeb final : public VoiceInfoProviding {
  public:
    // Points at the rig's list of spoken lines and must be set before the first question, because
    // webAnswer copies from it unchecked.
    std::vector<std::string>* spoken = nullptr;
    std::vector<std::string> saidBeforeAsking;
    std::vector<std::string> questions;
    Task<std::string> answer(VoiceTopic, VoiceLocale) override { co_return std::string(); }
    VoiceActionResult openApp(const std::string&, VoiceLocale) override { return {voice_outcome::Failure{}, ""}; }
    Task<std::optional<std::string>> resolveEmail(std::string) override { co_return std::nullopt; }
    std::optional<std::string> findFile(const std::string&, std::optional<MailRequest::Folder>) override {
        return std::nullopt;
    }
    Task<std::optional<std::string>> draftBody(std::string, std::string) override { co_return std::nullopt; }
    void showMailCard(const std::string&, const std::string&, const std::string&,
                      const std::optional<std::string>&) override {}
    bool webSearchEnabled() override { return true; }
    bool hasWebKey() override { return true; }
    Task<std::optional<std::string>> webAnswer(std::string q, std::vector<VoiceWebTurn>, bool) override {
        questions.push_back(q);
        // Copied before the answer is returned, so a test can prove that the announcement was
        // spoken while the question was still open.
        saidBeforeAsking = *spoken;
        co_return std::string("Paris is the capital.");
    }
};

class FakeIsland final : public VoiceTurnIsland {
  public:
    bool inConversation = false;
    // Handed out by reference, so the turn keeps its timers in the island. A test can cancel
    // `contextExpiry` here, which is how a new wake is played.
    std::optional<CancelHandle> resultWork, contextExpiry;
    std::vector<std::string> calls;
    bool home = false;
    bool& isInConversation() override { return inConversation; }
    std::optional<CancelHandle>& voiceResultWork() override { return resultWork; }
    std::optional<CancelHandle>& voiceContextExpiry() override { return contextExpiry; }
    // The mail page is the one page noted by name; others are just "expand".
    void expand(IslandView page) override { calls.push_back(page == IslandView::mail ? "expand:mail" : "expand"); }
    IslandView defaultView() override { return IslandView::overview; }
    bool machineIsHome() override { return home; }
    void bringMachineHome() override { calls.push_back("home"); }
    void machineVoiceFinished() override { calls.push_back("voiceFinished"); }
};

// A scripted on-device model: each turn plays its steps (a snapshot of the reply so far, a tool call, a wait).
class ScriptedModel final : public OnDeviceModel {
  public:
    struct Step {
        std::string snapshot;                                 // the whole reply so far
        // When set, the step is a tool call and its snapshot is ignored.
        std::optional<std::map<std::string, std::string>> tool;  // a call of `toolName` instead
        std::string toolName;
        // Seconds slept before the step, which lets a test end or overlap a turn halfway through
        // its reply.
        double wait = 0;
    };
    bool available = true;
    // One entry for each call of streamResponse. What is left over shows how many turns never
    // reached the model.
    std::deque<std::vector<Step>> turns;
    int sessions = 0;
    Status status() override { return available ? Status::available : Status::notMacOS26; }
    std::unique_ptr<OnDeviceSession> makeSession(std::string, std::vector<BrainTool> tools) override;
};

class ScriptedSession final : public OnDeviceSession {
  public:
    ScriptedSession(ScriptedModel& m, std::vector<BrainTool> t) : model(m), tools(std::move(t)) {}
    void prewarm() override {}
    Task<std::optional<std::string>> streamResponse(std::string, std::function<Task<void>(std::string)> on) override {
        if (model.turns.empty()) co_return std::nullopt;
        // Copied and removed before the first wait, so the script stays alive while this turn is
        // suspended and another call would get the next one.
        std::vector<ScriptedModel::Step> steps = model.turns.front();
        model.turns.pop_front();
        std::string last;
        for (auto& step : steps) {
            if (step.wait > 0) co_await sleepFor(step.wait);
            if (step.tool) {
                // Waits for the tool to finish before the next step, as the reply after it may
                // speak of the result. A name that no tool has does nothing.
                for (auto& tool : tools)
                    if (tool.name == step.toolName) (void)co_await tool.call(*step.tool);
                continue;
            }
            last = step.snapshot;
            // The listener is done with one snapshot before the next is made, which keeps the
            // spoken parts in order.
            co_await on(last);
        }
        co_return last;
    }
    Task<std::optional<std::string>> respond(std::string) override { co_return std::nullopt; }
    // A reference, so the model has to outlive its sessions. In the rig it is declared before the
    // brain that owns them.
    ScriptedModel& model;
    std::vector<BrainTool> tools;
};

std::unique_ptr<OnDeviceSession> ScriptedModel::makeSession(std::string, std::vector<BrainTool> tools) {
    if (!available) return nullptr;
    ++sessions;
    return std::make_unique<ScriptedSession>(*this, std::move(tools));
}

// One complete voice turn with its surroundings. Its callbacks write what the turn does into plain
// lists, so a test can check the order of spoken lines, captions, sounds and listening periods.
// Rigs share no state, pills or clock, which is why one test can use several for separate
// scenarios.
struct Rig {
    test::TempHome home;
    ManualMainLoop loop;
    Defaults defaults{home.path() / "defaults.json"};
    NotificationCenter center;
    std::unique_ptr<AppState> state;
    VoiceActionRunner runner;
    std::shared_ptr<FakePills> pills = std::make_shared<FakePills>();
    VoiceTranscriptHistory history;
    FakeIsland island;
    ScriptedModel model;
    std::unique_ptr<VoiceBrain> brain;
    std::unique_ptr<VoiceTurn> turn;

    std::vector<std::string> spoken, captions, listens, sounds, emotes;
    // The one callback the turn has left for the end of speech. The rig never calls it by itself;
    // speechEnds does.
    std::function<void()> onDidFinish;
    bool speaking = false;
    bool claude = false;
    // Left empty while `claude` is true, it plays a Claude that is configured but cannot be
    // reached.
    std::optional<VoiceTurnServices::ClaudeReply> claudeReply;
    // The size of the log when the rig was ready; log() cuts off everything before it, so earlier
    // lines cannot satisfy a search.
    std::size_t logStart = 0;
    std::vector<Subscription> subs;

    Rig() {
        AppStateEnvironment env;
        env.defaults = &defaults;
        env.clock = &loop.clock();
        env.loop = &loop;
        state = std::make_unique<AppState>(std::move(env));
        // Only the pills are supplied. The web test configures the runner again with a web and
        // without pills.
        runner.configure(nullptr, pills, nullptr, nullptr);
        defaults.setBool("voiceSpeakEnabled", true);
        VoiceBrainServices b;
        b.loop = &loop;
        b.model = &model;
        // The real catalogue, so spoken names lead to real ids, such as "GitHub" to
        // "integration_github".
        b.pills = []() -> const std::vector<PillDefinition>& { return PillCatalog::all(); };
        brain = std::make_unique<VoiceBrain>(std::move(b));
        VoiceTurnServices s;
        s.loop = &loop;
        s.state = state.get();
        s.defaults = &defaults;
        s.center = &center;
        s.runner = &runner;
        s.history = &history;
        s.island = &island;
        s.brain = brain.get();
        // Noted in the same list as the replies, so the order of silencing and speaking can be
        // checked. lastSpoken skips these marks.
        s.stopPlayback = [this] { spoken.push_back("<stop>"); };
        s.enqueue = [this](const std::string& text, const std::string& locale) {
            spoken.push_back(text + " [" + locale + "]");
        };
        s.setOnDidFinish = [this](std::function<void()> fn) { onDidFinish = std::move(fn); };
        s.isSpeaking = [this] { return speaking; };
        s.setUserLine = [this](const std::string& t) { captions.push_back("user:" + t); };
        s.appendResponse = [this](const std::string& t) { captions.push_back(t); };
        s.clearResponseLine = [this] { captions.push_back("<clear>"); };
        // std::to_string(1.5) is "1.500000", and its first three characters give "<hide 1.5>".
        s.hideCaptions = [this](double after) { captions.push_back("<hide " + std::to_string(after).substr(0, 3) + ">"); };
        s.engineEnabled = [] { return true; };
        s.setEngineInConversation = [](bool) {};
        // The listening time is cut to whole seconds, so 8.0 is noted as "8".
        s.startListeningDirectly = [this](double w) { listens.push_back(std::to_string(static_cast<int>(w))); };
        s.endConversation = [] {};
        s.endCommand = [](bool) {};
        s.recognitionLanguage = [] { return std::optional<std::string>("en"); };
        s.claudeActive = [this] { return claude; };
        s.claudeRespond = [this](std::string) -> Task<std::optional<VoiceTurnServices::ClaudeReply>> {
            co_return claudeReply;
        };
        s.playSound = [this](const std::string& n) { sounds.push_back(n); };
        turn = std::make_unique<VoiceTurn>(std::move(s));
        subs.push_back(center.addObserver(IslandNotification::triggerEmote, [this](const std::any& o) {
            // The pointer form of any_cast gives null for another type, so a notification with a
            // different payload is passed over.
            if (auto* e = std::any_cast<BotEmote>(&o)) emotes.push_back(std::string(rawValue(*e)));
        }));
        AppLogWriter::drain();
        logStart = readFile(Paths::logsDir() / "lf.log").value_or("").size();
    }
    // The turn's callbacks write to lists declared after it, and members are destroyed in reverse
    // order, so those lists would go first. Resetting the turn here keeps them alive until it is
    // gone.
    ~Rig() { turn.reset(); }

    // The turn again with only what a spoken reply needs, and what `adjust` adds (no Claude key, no brain).
    void rebuildBare(const std::function<void(VoiceTurnServices&)>& adjust) {
        // The old turn goes before the new one is built, so two turns never act on the same state,
        // island and callbacks.
        turn.reset();
        VoiceTurnServices s;
        s.loop = &loop;
        s.state = state.get();
        s.defaults = &defaults;
        s.center = &center;
        s.runner = &runner;
        s.history = &history;
        s.island = &island;
        // Notes nothing, unlike the full rig, so after a rebuild `spoken` gains replies only.
        s.stopPlayback = [] {};
        s.enqueue = [this](const std::string& t, const std::string& l) { spoken.push_back(t + " [" + l + "]"); };
        s.setOnDidFinish = [this](std::function<void()> fn) { onDidFinish = std::move(fn); };
        s.engineEnabled = [] { return true; };
        s.startListeningDirectly = [this](double w) { listens.push_back(std::to_string(static_cast<int>(w))); };
        // Runs after the basic services are set, so it can replace one of them as well as add to
        // them.
        adjust(s);
        turn = std::make_unique<VoiceTurn>(std::move(s));
    }

    // A mail with its recipient, subject and body: only the attachment question is left.
    void startMail() {
        MailRequest request;
        request.recipient = "bob@example.com";
        request.subject = "Hi";
        request.body = "I'll be late.";
        start([this, request]() -> Task<void> { state->voiceResult = co_await runner.startMail(request); }, loop);
        // Runs the dialogue up to its question, so `voiceResult` and the pending question are
        // there when this returns.
        loop.runPending();
    }

    // Runs the work that is ready but does not move the clock. Whatever waits on a timer, such as
    // a dismissal or a delayed listen, still needs loop.advance.
    void say(const std::string& text) {
        turn->handleVoiceCommand(text);
        loop.runPending();
    }
    // The speaker finishes what it says.
    void speechEnds() {
        // Taken out before it is called, because the callback may start another reply and leave a
        // new callback here. Clearing the slot afterwards would lose that one, and with it the
        // second step of the language offer. With nothing waiting this only runs the loop.
        if (auto fn = std::exchange(onDidFinish, nullptr)) fn();
        loop.runPending();
    }
    std::string log() {
        AppLogWriter::drain();
        return readFile(Paths::logsDir() / "lf.log").value_or("").substr(logStart);
    }
    // One "origin:intent" string for each history entry, in the order of the list, such as
    // "end:end" or "brain:Done.".
    std::vector<std::string> origins() {
        std::vector<std::string> out;
        for (const auto& e : history.entries.get()) out.push_back(std::string(rawValue(e.origin)) + ":" + e.intent);
        return out;
    }
    std::string lastSpoken() {
        for (auto it = spoken.rbegin(); it != spoken.rend(); ++it)
            if (*it != "<stop>") return *it;
        return "";
    }
};

const std::string kEn = " [en-US]";

}  // namespace

TEST(VoiceTurn, EndAndCancelPhrasesCloseInSilence) {
    // In a conversation the end phrase closes without a word and never shows thinking.
    {
        Rig r;
        r.island.inConversation = true;
        r.say("merci");
        EXPECT_FALSE(r.island.inConversation);
        EXPECT_EQ(r.origins(), std::vector<std::string>{"end:end"});
        EXPECT_EQ(r.state->voiceSubState.get(), BotVoiceSubState::none);
        EXPECT_TRUE(r.spoken.empty());
    }
    // Outside one, the same phrase is an ordinary command: parsed, answered.
    {
        Rig r;
        r.say("merci");
        ASSERT_FALSE(r.origins().empty());
        // rfind with position 0 can match only at the start, so this checks the prefix and leaves
        // the parsed intent open.
        EXPECT_EQ(r.origins().front().rfind("parser:", 0), 0u);
        EXPECT_FALSE(r.spoken.empty());
    }
    // A cancel phrase closes silently in both cases and drops a pending pill question.
    for (bool conversation : {false, true}) {
        Rig r;
        r.island.inConversation = conversation;
        // "ajoute" names no pill, so the runner is left with a question. The cancel phrase has to
        // win over it and must not be taken as its answer.
        r.runner.askIfIncomplete("ajoute");
        r.say("annule");
        EXPECT_TRUE(r.spoken.empty()) << conversation;
        EXPECT_FALSE(r.runner.pendingQuestion.has_value());
        EXPECT_EQ(r.origins(), std::vector<std::string>{"end:end"});
        // The dismissal waits on the loop's clock; 0.3 s is enough for it to have run.
        r.loop.advance(0.3);
        EXPECT_FALSE(r.state->voiceActive.get());
    }
}

TEST(VoiceTurn, ClaudeAnswersUnlessAQuestionIsPending) {
    Rig r;
    r.claude = true;
    // An empty text does not mean silence: with these flags the turn says "Done." itself and shows
    // the happy mascot.
    r.claudeReply = VoiceTurnServices::ClaudeReply{"", true, false};
    r.say("pause the music please");
    EXPECT_EQ(r.origins(), std::vector<std::string>{"brain:Done."});
    EXPECT_EQ(r.lastSpoken(), "Done." + kEn);
    EXPECT_EQ(r.emotes, std::vector<std::string>{"happy"});
    EXPECT_NE(r.log().find("[Voice] Claude turn "), std::string::npos);

    // A pending question goes to the runner, not to Claude.
    Rig q;
    q.claude = true;
    // Claude has a reply ready, so if it were asked the entry would not have the origin `answer`,
    // nor would the pill come on.
    q.claudeReply = VoiceTurnServices::ClaudeReply{"from claude", false, false};
    q.runner.askIfIncomplete("ajoute");
    q.say("GitHub");
    ASSERT_EQ(q.history.entries->size(), 1u);
    EXPECT_EQ(q.history.entries->front().origin, TranscriptOrigin::answer);
    EXPECT_TRUE(q.pills->active.contains("integration_github"));

    // Claude unreachable: one log line and the parser takes the same words.
    Rig u;
    u.claude = true;
    u.say("ajoute GitHub");
    EXPECT_NE(u.log().find("[Voice] Claude unreachable, phrase parser used"), std::string::npos);
    EXPECT_TRUE(u.pills->active.contains("integration_github"));
}

TEST(VoiceTurn, StrayWordsInAConversationCloseItButPillNamesAndCommandsGoOn) {
    struct Row {
        const char* word;
        bool closes;
    };
    // All three are single words in an open conversation. "euh" is neither a pill nor a command,
    // "GitHub" is a pill name and "pause" a command.
    for (const Row& row : {Row{"euh", true}, Row{"GitHub", false}, Row{"pause", false}}) {
        Rig r;
        r.island.inConversation = true;
        r.say(row.word);
        if (row.closes) {
            EXPECT_EQ(r.origins(), std::vector<std::string>{"ignored:\u2014"}) << row.word;
            EXPECT_FALSE(r.island.inConversation);
            EXPECT_NE(r.log().find("ignoring short spurious transcript"), std::string::npos);
        } else {
            ASSERT_FALSE(r.origins().empty()) << row.word;
            // Checks merely that the word was not ignored; which path took it is left open.
            EXPECT_NE(r.origins().front().rfind("ignored", 0), 0u) << row.word;
        }
    }
}

TEST(VoiceTurn, SeveralActionsRunRemovalsFirstAndJoinTheirReplies) {
    Rig r;
    r.pills->active = {"integration_stripe"};
    // Spoken with the addition first, while the history lists the removal first, so the order
    // comes from the turn and not from the sentence.
    r.say("ajoute GitHub et enlève Stripe");
    ASSERT_EQ(r.history.entries->size(), 1u);
    const TranscriptEntry& e = r.history.entries->front();
    EXPECT_EQ(e.origin, TranscriptOrigin::multi);
    // Compares positions in a string like "pillRemove… + pillAdd…". A missing pillRemove gives
    // npos, the largest value, and fails as well.
    EXPECT_LT(e.intent.find("pillRemove"), e.intent.find("pillAdd")) << e.intent;
    EXPECT_NE(e.intent.find(" + "), std::string::npos);
    EXPECT_EQ(r.pills->active, (std::set<std::string>{"integration_github"}));
    ASSERT_TRUE(r.state->voiceResult.get());
    // The two replies become one message with a middle dot between them.
    EXPECT_NE(r.state->voiceResult.get()->message.find(" \u00B7 "), std::string::npos);
    EXPECT_TRUE(std::holds_alternative<voice_outcome::Success>(r.state->voiceResult.get()->outcome));

    // One action that fails makes the whole command a failure with the surprised mascot; the counter stays.
    Rig f;
    f.island.inConversation = true;
    // Stripe is on but GitHub is not, so removing GitHub fails while adding Vercel can succeed.
    f.pills->active = {"integration_stripe"};
    f.say("enlève GitHub et ajoute Vercel");
    ASSERT_TRUE(f.state->voiceResult.get());
    EXPECT_TRUE(std::holds_alternative<voice_outcome::Failure>(f.state->voiceResult.get()->outcome));
    EXPECT_EQ(f.emotes, std::vector<std::string>{"surprised"});
    EXPECT_EQ(f.turn->consecutiveFailures, 0);
}

TEST(VoiceTurn, UnknownCommandsAndRepeatedFailures) {
    // Outside a conversation, with a key stored (no on-device brain), an unknown command asks to repeat.
    Rig r;
    // With no reply prepared, Claude is tried and gives nothing, the parser finds no command, and
    // the turn falls to its own request to repeat. That request counts as a success, so no mascot
    // reaction comes with it.
    r.claude = true;
    r.say("blorp the quux");
    ASSERT_TRUE(r.state->voiceResult.get());
    EXPECT_EQ(r.state->voiceResult.get()->message,
              VoiceActionRunner::localizedString("voice.ask-repeat", std::string("en-US")));
    EXPECT_TRUE(std::holds_alternative<voice_outcome::Success>(r.state->voiceResult.get()->outcome));
    EXPECT_TRUE(r.emotes.empty());

    // Inside one it closes in silence.
    Rig c;
    c.island.inConversation = true;
    c.claude = true;
    c.say("blorp the quux");
    EXPECT_FALSE(c.island.inConversation);
    EXPECT_NE(c.log().find("[Voice] answer had no command in it, ignored"), std::string::npos);
    EXPECT_FALSE(c.state->voiceResult.get().has_value());

    // A first failed command in a conversation is answered, the second closes it unanswered.
    Rig f;
    f.island.inConversation = true;
    // No pill is on, so both removals fail. The first is answered and brings the count to 1. The
    // second closes the conversation, which sets the count back to 0, and the last spoken line is
    // still the first answer.
    f.say("enlève GitHub");
    EXPECT_EQ(f.turn->consecutiveFailures, 1);
    const std::string first = f.lastSpoken();
    EXPECT_EQ(first, VoiceActionRunner::localizedString("voice.pill-not-active", std::string("en-US")) + kEn);
    f.say("enlève Vercel");
    EXPECT_FALSE(f.island.inConversation);
    EXPECT_EQ(f.lastSpoken(), first);
    EXPECT_EQ(f.turn->consecutiveFailures, 0);
}

TEST(VoiceTurn, FollowUpWaitsOnTheVirtualClock) {
    // A reply ending in a question mark opens the conversation once it has been said: 8 s for the first word.
    Rig r;
    // The line break after the question mark must not hide the question.
    r.turn->speakAndContinueConversation(ok("Anything else?\n"));
    EXPECT_EQ(r.state->voiceSubState.get(), BotVoiceSubState::speaking);
    r.speechEnds();
    EXPECT_TRUE(r.island.inConversation);
    EXPECT_EQ(r.listens, std::vector<std::string>{"8"});
    EXPECT_EQ(r.sounds, std::vector<std::string>{"tick"});

    // Speech off: the continuation runs 1.5 s later, and a newer reply replaces it.
    Rig s;
    s.defaults.setBool("voiceSpeakEnabled", false);
    s.defaults.setBool("voiceLanguageOfferDone", true);
    // Virtual times: this reply's continuation is due at 1.5 s. The second reply comes at 1.0 s
    // and moves it to 2.5 s. At 2.0 s nothing listens, so the first one is gone, and at 2.6 s the
    // second has run and, being no question, opens nothing.
    s.turn->speakAndContinueConversation(ok("Which one?"));
    s.loop.advance(1.0);
    s.turn->speakAndContinueConversation(ok("Done."));
    s.loop.advance(1.0);
    EXPECT_TRUE(s.listens.empty());
    s.loop.advance(0.6);
    EXPECT_TRUE(s.listens.empty());
    EXPECT_FALSE(s.island.inConversation);

    // A question of the runner with speech off listens again 0.4 s later: 5 s, or 20 s for the attachment.
    Rig q;
    q.defaults.setBool("voiceSpeakEnabled", false);
    q.say("mets une playlist");
    // 0.3 s after the question is too early and 0.3 + 0.2 = 0.5 s is past the 0.4 s, so the two
    // checks enclose the delay.
    q.loop.advance(0.3);
    EXPECT_TRUE(q.listens.empty());
    q.loop.advance(0.2);
    EXPECT_EQ(q.listens, std::vector<std::string>{"5"});
    Rig m;
    m.startMail();
    ASSERT_TRUE(m.runner.pendingQuestion.has_value());
    EXPECT_EQ(m.runner.pendingQuestion->kind.field, PendingVoiceQuestion::MailField::attachment);
    // The question came from the runner directly, so its result is passed to the turn by hand, as
    // a command would have done.
    m.turn->speakAndContinueConversation(*m.state->voiceResult.get());
    m.speechEnds();
    EXPECT_EQ(m.listens, std::vector<std::string>{"20"});
}

TEST(VoiceTurn, WebQuestionsAreAnnouncedAndFollowUpsStayOnTheWeb) {
    Rig r;
    auto web = std::make_shared<FakeWeb>();
    web->spoken = &r.spoken;
    // Replaces the earlier configuration as a whole, so this runner has a web but no pills.
    r.runner.configure(nullptr, nullptr, web, nullptr);
    r.say("what is the capital of france");
    ASSERT_EQ(web->questions, std::vector<std::string>{"what is the capital of france"});
    // First the silence, then the announcement, and both before the question was answered.
    EXPECT_EQ(web->saidBeforeAsking, (std::vector<std::string>{"<stop>", "Let me check." + kEn}));
    EXPECT_EQ(r.lastSpoken(), "Paris is the capital." + kEn);
    // In the conversation that follows, a command nobody reads goes to the web too, with the history.
    r.island.inConversation = true;
    r.say("and the population");
    EXPECT_EQ(web->questions.size(), 2u);
    // Two entries, the first question and the follow-up, so the second answer was added to the
    // same history.
    EXPECT_EQ(r.runner.webHistory.size(), 2u);
}

TEST(VoiceTurn, TheLanguageOfferIsMadeOnce) {
    Rig r;
    auto french = [] { return std::optional<std::string>("fr"); };
    // The recogniser hears French while the replies are in English, and no Claude key is stored.
    r.rebuildBare([&](VoiceTurnServices& s) { s.recognitionLanguage = french; });
    r.turn->speakAndContinueConversation(ok("Done."));
    // Ends "Done.", and the offer is spoken as a second reply. Listening starts after the next
    // speechEnds, so the microphone does not open while the offer is still being said.
    r.speechEnds();
    EXPECT_EQ(r.lastSpoken(), "By the way, you're speaking French. Want me to answer in French?" + kEn);
    EXPECT_TRUE(r.listens.empty());
    r.speechEnds();
    EXPECT_EQ(r.listens, std::vector<std::string>{"5"});
    EXPECT_FALSE(r.island.inConversation);
    ASSERT_TRUE(r.runner.pendingQuestion);
    // Stored when the offer is made, not when it is answered, so an ignored offer does not come
    // back.
    EXPECT_TRUE(r.defaults.boolValue("voiceLanguageOfferDone"));
    // The next reply of that kind closes normally.
    r.runner.pendingQuestion.reset();
    r.turn->speakAndContinueConversation(ok("Done again."));
    r.speechEnds();
    EXPECT_EQ(r.lastSpoken(), "Done again." + kEn);
    // Still the one period from the offer: the second reply did not open the microphone.
    EXPECT_EQ(r.listens.size(), 1u);
}

TEST(VoiceTurn, AFrenchCommandHeardByAnEnglishFallBackIsNotRunButExplained) {
    Rig r;
    r.pills->active = {};
    // Only an English recogniser listens to a French speaker.
    r.rebuildBare([&](VoiceTurnServices& s) {
        // rebuildBare leaves the captions out, and this test has to see the explanation there as
        // well as hear it.
        s.appendResponse = [&](const std::string& t) { r.captions.push_back(t); };
        s.unheardLanguage = [] { return std::optional<std::string>("fr"); };
    });
    // What the English model made of "ajoute GitHub": it would parse as a command.
    r.say("add github");
    // With the pill names understood and the runner ready, an empty set can only mean that the
    // command was held back before it ran.
    EXPECT_TRUE(r.pills->active.empty()) << "nothing is done with it";
    ASSERT_FALSE(r.captions.empty());
    EXPECT_NE(r.captions.back().find("pas encore disponible"), std::string::npos) << r.captions.back();
    EXPECT_NE(r.lastSpoken().find("pas encore disponible"), std::string::npos);
    EXPECT_NE(r.log().find("[Voice] no recogniser for fr, command not run"), std::string::npos);
}

TEST(VoiceTurn, CloseDismissesThenForgetsAfterNinetySecondsUnlessWokenAgain) {
    Rig r;
    r.state->voiceActive = true;
    r.pills->active = {};
    r.say("ajoute GitHub");
    ASSERT_TRUE(r.turn->conversationContext.lastIntent.has_value());
    // Added by hand, since this rig has no web, so that the forgetting has a history to clear.
    r.runner.webHistory.push_back({"q", "a"});
    r.turn->closeVoiceTurn();
    r.loop.advance(0.3);
    EXPECT_EQ(r.emotes.back(), "wink");
    EXPECT_FALSE(r.state->voiceActive.get());
    EXPECT_FALSE(r.state->voiceResult.get().has_value());
    EXPECT_EQ(r.island.calls.back(), "voiceFinished");
    // 0.3 + 89 = 89.3 s after the close the memory is still there; one second more makes 90.3 s
    // and it is gone. The dismissal at the start cleared the shown result but not this memory.
    r.loop.advance(89);
    EXPECT_TRUE(r.turn->conversationContext.lastIntent.has_value());
    r.loop.advance(1);
    EXPECT_FALSE(r.turn->conversationContext.lastIntent.has_value());
    EXPECT_TRUE(r.runner.webHistory.empty());

    // A wake within the 90 s (the island cancels the forgetting) keeps the memory.
    Rig w;
    w.say("ajoute GitHub");
    w.turn->closeVoiceTurn();
    w.loop.advance(30);
    // The handle lies in the island because closeVoiceTurn put it there. After the cancel, 30 +
    // 100 = 130 s pass without the memory being cleared.
    w.island.contextExpiry->cancel();
    w.loop.advance(100);
    EXPECT_TRUE(w.turn->conversationContext.lastIntent.has_value());

    // With a voice mail draft waiting, the dismissal opens the mail page.
    Rig d;
    d.state->voiceMailDraft = VoiceMailDraft{"a@b.c", "s", "b"};
    d.turn->closeVoiceTurn();
    d.loop.advance(0.3);
    // The machine comes home before the page opens, and the usual "voiceFinished" is absent on
    // this path.
    EXPECT_EQ(d.island.calls, (std::vector<std::string>{"home", "expand:mail"}));
}

TEST(VoiceTurn, OnDeviceBrainSpeaksBeforeItActsThenRunsItsIntents) {
    Rig r;
    r.model.turns.push_back({{"Sure.", std::nullopt, "", 0},
                             {"", std::map<std::string, std::string>{{"action", "add"}, {"pillName", "GitHub"}}, "pill", 0},
                             {"Sure. I added it.", std::nullopt, "", 0}});
    r.say("could you maybe put the github thing up");
    EXPECT_TRUE(r.pills->active.contains("integration_github"));
    // The first sentence was spoken, the one after the tool only captioned, then the caption cleared.
    EXPECT_NE(std::find(r.spoken.begin(), r.spoken.end(), "Sure." + kEn), r.spoken.end());
    EXPECT_EQ(std::find(r.spoken.begin(), r.spoken.end(), "I added it." + kEn), r.spoken.end());
    EXPECT_NE(std::find(r.captions.begin(), r.captions.end(), "I added it."), r.captions.end());
    EXPECT_NE(std::find(r.captions.begin(), r.captions.end(), "<clear>"), r.captions.end());
    EXPECT_NE(r.log().find("brain="), std::string::npos);
    bool brainEntry = false;
    // Other entries may stand beside it, so one entry of the brain is enough.
    for (const auto& e : r.history.entries.get()) brainEntry |= e.origin == TranscriptOrigin::brain;
    EXPECT_TRUE(brainEntry);

    // A reply without tools is the shown result and, ending with no question, closes.
    Rig t;
    t.model.turns.push_back({{"It is 12 degrees.", std::nullopt, "", 0}});
    t.say("is it cold out there by any chance");
    ASSERT_TRUE(t.state->voiceResult.get());
    EXPECT_EQ(t.state->voiceResult.get()->message, "It is 12 degrees.");
    EXPECT_FALSE(t.island.inConversation);

    // Past the 8 s limit the turn ends as an unknown command; what was said stays said.
    Rig slow;
    // The second step would come at 9 s, past the limit, and 8.5 s falls between the two.
    slow.model.turns.push_back({{"Hmm.", std::nullopt, "", 0}, {"Hmm. Let me", std::nullopt, "", 9}});
    slow.turn->handleVoiceCommand("something nobody parses at all");
    slow.loop.runPending();
    slow.loop.advance(8.5);
    EXPECT_EQ(slow.state->voiceResult.get()->message,
              VoiceActionRunner::localizedString("voice.ask-repeat", std::string("en-US")));
    EXPECT_NE(std::find(slow.spoken.begin(), slow.spoken.end(), "Hmm." + kEn), slow.spoken.end());
    // Brings the clock to 10.5 s, so the step due at 9 s runs out after its turn has ended and
    // while the rig still exists.
    slow.loop.advance(2);

    // Unavailable model: nothing is asked of it, the session slot stays empty, and the turn asks to repeat.
    Rig none;
    none.model.available = false;
    none.say("something nobody parses at all");
    EXPECT_FALSE(none.brain->hasSession());
    EXPECT_NE(none.log().find("(cold) \u2014 no result"), std::string::npos);
}

TEST(VoiceTurn, TwoOverlappingOnDeviceTurnsDoNotShareTheirIntents) {
    Rig r;
    // The pill is added at once, and the wait of 2 s then keeps this turn open while the second
    // command comes in.
    r.model.turns.push_back(
        {{"", std::map<std::string, std::string>{{"action", "add"}, {"pillName", "GitHub"}}, "pill", 0},
         {"Adding.", std::nullopt, "", 2}});
    r.model.turns.push_back(
        {{"", std::map<std::string, std::string>{{"action", "add"}, {"pillName", "Vercel"}}, "pill", 0},
         {"Adding too.", std::nullopt, "", 0}});
    r.turn->handleVoiceCommand("could you maybe put the github thing up");
    r.loop.runPending();
    r.turn->handleVoiceCommand("and perhaps the vercel one as well");
    r.loop.runPending();
    // More than the 2 s the first turn waits, so it can finish.
    r.loop.advance(3);
    // The first turn's pill came on once; the second turn found the brain busy and asked to repeat.
    EXPECT_EQ(r.pills->active, (std::set<std::string>{"integration_github"}));
    // The second script is still there: the second command never reached the model, so its pill
    // could not be added under either turn.
    EXPECT_EQ(r.model.turns.size(), 1u);
}

TEST(VoiceTurn, AFileDroppedForAVoiceMail) {
    // During the dialogue: handed to the runner, the mascot gulps, and the next reply is said.
    Rig r;
    r.startMail();
    std::vector<std::string> gulps;
    r.subs.push_back(r.center.addObserver(IslandNotification::botGulp, [&](const std::any&) { gulps.push_back("g"); }));
    // The URL is encoded and the spoken name is not: "report%20q1.pdf" is read out as "report
    // q1.pdf".
    r.turn->attachVoiceMailFile("file:///tmp/report%20q1.pdf");
    r.loop.runPending();
    EXPECT_EQ(gulps.size(), 1u);
    EXPECT_EQ(r.sounds.back(), "approve");
    // The attachment was the last open question of this mail, so the next reply already presents
    // the finished mail.
    EXPECT_EQ(r.lastSpoken(), "Here's your email with report q1.pdf. Check it and click Send." + kEn);

    // On the card, in French: the confirmation is only spoken, the card gets the file and the conversation closes.
    Rig c;
    c.defaults.setString("voiceLanguage", "fr");
    c.island.inConversation = true;
    c.state->voiceMailDraft = VoiceMailDraft{"a@b.c", "s", "b"};
    c.turn->attachToVoiceMailCard("file:///tmp/facture.pdf");
    EXPECT_FALSE(c.island.inConversation);
    // The card gets the whole URL together with the bare file name, the same name the spoken line
    // uses.
    EXPECT_EQ(c.state->droppedFile.get(), (DroppedFile{"file:///tmp/facture.pdf", "facture.pdf"}));
    EXPECT_EQ(c.lastSpoken(), "facture.pdf est en pièce jointe. Tu n'as plus qu'à cliquer sur Envoyer. [fr-FR]");
    EXPECT_EQ(c.island.calls, (std::vector<std::string>{"home", "expand:mail"}));
    // A shown result would cover the card, so the confirmation leaves no `voiceResult` behind.
    EXPECT_FALSE(c.state->voiceResult.get().has_value());
}
