#include "App/Island/IslandWindowController.h"

#include <gtest/gtest.h>

#include "App/State/QuestionLayout.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/UI/Animation.h"
#include "support/IslandRig.h"

using namespace lf;
using test::IslandRig;
using State = IslandStateMachine::State;
using V = IslandView;
using M = IslandMode;
using Strings = std::vector<std::string>;

namespace {

// On the 1512 × 982 notch screen the panel is (396, 422, 720, 560); the notch is 212 × 32.
const ui::Point kInNotch{360, 544};

ApprovalInfo approval() {
    ApprovalInfo a;
    a.sessionId = "s1";
    a.tool = "Bash";
    return a;
}

AskQuestion question() {
    return AskQuestion{{AskQuestionItem{"Which?", "Pick", {{"A", ""}, {"B", ""}}, false}}};
}

// Clears the process-wide question height a pending question leaves behind.
struct QuestionGuard {
    ~QuestionGuard() { QuestionLayout::height.reset(); }
};

}  // namespace

TEST(IslandController, SetsUpInItsFixedOrder) {
    IslandRig rig;
    rig.build();
    const Strings expected = {
        "panel.setFrame",
        "panel.dress",
        "panel.installFileDrop",
        // polling's sleep, wake, lock and unlock observers
        "events.desktop",
        "events.desktop",
        "events.desktop",
        "events.desktop",
        // key monitor, then (after the notification observers) the mouse monitors and the activation observer
        "events.globalKeyMonitor",
        "events.globalMouseMonitor",
        "events.globalMouseMonitor",
        "events.localMouseMonitor",
        "events.localMouseMonitor",
        "events.localMouseMonitor",
        "events.localMouseMonitor",
        "events.localMouseMonitor",  // the mascot drag: dragged locally, released anywhere
        "events.globalMouseMonitor",
        "events.localMouseMonitor",
        "events.activation",
        "events.localKeyMonitor",
        // hot keys and the state machine are wired in between; the voice actions come last
        "configureVoiceActionsLive",
    };
    EXPECT_EQ(rig.log.calls, expected);
    EXPECT_EQ(rig.registrar.registeredCount(), 10u);
    EXPECT_TRUE(rig.island->pointer().active());
    EXPECT_DOUBLE_EQ(rig.island->pointer().interval(), 1.0 / 60);
    EXPECT_EQ(rig.panel.frameValue, (ui::Rect{396, 422, 720, 560}));
    EXPECT_EQ(rig.state->notchWidth, 212);
    EXPECT_EQ(rig.state->notchHeight, 32);
    EXPECT_TRUE(rig.state->hasNotch);
    EXPECT_EQ(IslandWindowController::currentScreen->id, "built-in");
    EXPECT_EQ(rig.center.observerCount("ledgeFinch.hookExpand"), 1u);
    EXPECT_EQ(rig.center.observerCount("ledgeFinch.voiceFinished"), 1u);
}

TEST(IslandController, GreetingFoldsToCompactOnTheDefaultPage) {
    for (bool withTasks : {true, false}) {
        SCOPED_TRACE(withTasks);
        IslandRig rig;
        rig.build();
        if (!withTasks) rig.state->tasks = std::vector<AgentTask>{};
        rig.island->fsm.startGreeting();
        EXPECT_EQ(rig.mode(), M::expanded);
        EXPECT_EQ(rig.page(), V::greeting);
        EXPECT_EQ(rig.sounds, (Strings{"open"}));

        rig.center.post("ledgeFinch.greetComplete");
        rig.loop.advance(0.59);
        EXPECT_EQ(rig.machine(), State::yarvo);
        rig.loop.advance(0.02);
        EXPECT_EQ(rig.machine(), State::petit);
        EXPECT_EQ(rig.mode(), M::compact);
        EXPECT_EQ(rig.page(), withTasks ? V::overview : V::empty);
        EXPECT_EQ(rig.sounds, (Strings{"open", "close"}));
        EXPECT_EQ(rig.postedCount("ledgeFinch.greetingInterrupt"), 1);

        // The pointer is away, so the compact bar goes 60 s later.
        rig.loop.advance(60);
        EXPECT_EQ(rig.mode(), M::hidden);
    }
}

TEST(IslandController, AQuestionArrivingAsTheGreetingEndsStaysOnScreen) {
    // The question comes while the greeting plays; the greeting then completes and the pointer comes over the
    // island: the card stays, as folding it away would send the question back to the terminal.
    IslandRig rig;
    rig.build();
    rig.island->fsm.startGreeting();
    rig.loop.advance(4.9);
    rig.state->pendingQuestion = question();
    rig.state->isPinned = true;
    rig.center.post("ledgeFinch.hookExpand", V::question);
    EXPECT_EQ(rig.page(), V::question);
    EXPECT_EQ(rig.postedCount("ledgeFinch.greetingInterrupt"), 1) << "the greeting animation stops";
    rig.center.post("ledgeFinch.greetComplete");  // folds the greeting 0.6 s later
    rig.pointerInPanel(kInNotch);                 // folds the greeting 10 s later
    rig.loop.advance(11);
    EXPECT_EQ(rig.mode(), M::expanded);
    EXPECT_EQ(rig.page(), V::question);
    // The pointer leaving the card is the user leaving it.
    rig.pointerAway();
    EXPECT_EQ(rig.mode(), M::compact);
}

TEST(IslandController, GreetCompleteIgnoredWhileAHoverCollapseIsPending) {
    IslandRig rig;
    rig.build();
    rig.island->fsm.startGreeting();
    rig.pointerInPanel(kInNotch);  // the pointer enters during the greeting: 10 s from now
    EXPECT_EQ(rig.postedCount("ledgeFinch.greetingHover"), 1);
    rig.center.post("ledgeFinch.greetComplete");
    rig.loop.advance(5);
    EXPECT_EQ(rig.machine(), State::yarvo);
    rig.loop.advance(5.1);
    EXPECT_EQ(rig.machine(), State::petit);
    EXPECT_EQ(rig.mode(), M::compact);
}

TEST(IslandController, AnApprovalHoldsTheIslandOpen) {
    IslandRig rig;
    rig.build();
    rig.state->pendingApproval = approval();
    rig.state->isPinned = true;
    rig.island->fsm.click();
    EXPECT_EQ(rig.mode(), M::expanded);
    EXPECT_EQ(rig.page(), V::approval);
    rig.pointerAway();
    rig.loop.advance(120);
    EXPECT_EQ(rig.mode(), M::expanded);
    EXPECT_FALSE(rig.island->fsm.homeCollapseWork);

    rig.sounds.clear();
    rig.log.clear();
    rig.center.post("ledgeFinch.islandCollapse");  // an ordinary close request
    rig.events.globalKey({53, 0});                 // Escape in another application
    rig.loop.runPending();
    EXPECT_EQ(rig.mode(), M::expanded);
    EXPECT_TRUE(rig.sounds.empty());
    EXPECT_TRUE(rig.log.calls.empty());
    EXPECT_TRUE(rig.state->isPinned);

    rig.island->collapse(true);
    EXPECT_EQ(rig.mode(), M::compact);
    EXPECT_EQ(rig.machine(), State::petit);
    EXPECT_TRUE(rig.state->isPinned);  // left as it was
    EXPECT_EQ(rig.sounds, (Strings{"close"}));
    EXPECT_EQ(rig.log.calls, (Strings{"stopSpeaking", "restoreAlertFocus", "panel.resignKey"}));
}

TEST(IslandController, CollapseWithAndWithoutTheApprovalAllowed) {
    struct Row {
        const char* name;
        bool approval, mailDraft, composing, allow;
        bool closes, pinnedAfter;
    };
    const std::vector<Row> rows = {
        {"nothing holds, plain close", false, false, false, false, true, false},
        {"nothing holds, approval allowed", false, false, false, true, true, false},
        {"approval, plain close", true, false, false, false, false, true},
        {"approval, approval allowed", true, false, false, true, true, true},
        {"mail draft, approval allowed", false, true, false, true, false, true},
        {"mail draft and approval, allowed", true, true, false, true, true, true},
        {"WhatsApp reply, approval allowed", false, false, true, true, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        IslandRig rig;
        rig.build();
        rig.island->expand(V::overview);
        if (r.approval) rig.state->pendingApproval = approval();
        if (r.mailDraft) rig.state->voiceMailDraft = VoiceMailDraft{"a@b.c", "Hi", "Body"};
        rig.neighbours.composing = r.composing;
        rig.state->isPinned = true;
        rig.sounds.clear();
        rig.island->collapse(r.allow);
        EXPECT_EQ(rig.mode(), r.closes ? M::compact : M::expanded);
        EXPECT_EQ(rig.sounds, r.closes ? Strings{"close"} : Strings{});
        EXPECT_EQ(rig.state->isPinned, r.pinnedAfter);
    }
}

TEST(IslandController, CollapseEndsAVoiceConversation) {
    IslandRig rig;
    rig.build();
    rig.island->expand(V::voiceResult);
    rig.state->voiceActive = true;
    rig.state->voiceResult = VoiceActionResult{voice_outcome::Success{}, "Done"};
    rig.island->isInConversation = true;
    bool dismissed = false;
    rig.island->voiceResultWork = rig.loop.postAfter(5, [&] { dismissed = true; });
    rig.log.clear();
    rig.island->collapse(false);
    EXPECT_EQ(rig.log.calls, (Strings{"stopSpeaking", "endVoiceConversation", "hideCaptions(0)", "restoreAlertFocus",
                                      "panel.resignKey"}));
    EXPECT_FALSE(rig.island->isInConversation);
    EXPECT_FALSE(rig.island->voiceResultWork);
    EXPECT_FALSE(rig.state->voiceActive);
    EXPECT_FALSE(rig.state->voiceResult.get());
    rig.loop.advance(6);
    EXPECT_FALSE(dismissed);
}

TEST(IslandController, PeekWithAndWithoutSound) {
    IslandRig rig;
    rig.build();
    rig.state->mode = M::hidden;
    rig.center.post("ledgeFinch.hookReveal");
    EXPECT_EQ(rig.mode(), M::compact);
    EXPECT_EQ(rig.sounds, (Strings{"peek"}));
    rig.center.post("ledgeFinch.hookReveal");  // already showing: nothing
    EXPECT_EQ(rig.sounds, (Strings{"peek"}));
    rig.loop.advance(60.1);
    EXPECT_EQ(rig.mode(), M::hidden);

    rig.center.post("ledgeFinch.musicReveal");
    EXPECT_EQ(rig.mode(), M::compact);
    EXPECT_EQ(rig.sounds, (Strings{"peek"}));
    EXPECT_FALSE(rig.island->silentNextReveal);
    rig.loop.advance(60.1);
    rig.center.post("ledgeFinch.hookReveal");  // the next ordinary reveal peeks aloud again
    EXPECT_EQ(rig.sounds, (Strings{"peek", "peek"}));

    rig.island->expand(V::overview);
    rig.sounds.clear();
    rig.center.post("ledgeFinch.hookReveal");
    EXPECT_TRUE(rig.sounds.empty());
    EXPECT_EQ(rig.mode(), M::expanded);
}

TEST(IslandController, DizzyRecoveryReturnsToTheRememberedPage) {
    IslandRig rig;
    rig.build();
    rig.island->expand(V::wardrobe);
    rig.center.post("ledgeFinch.botDizzy");
    EXPECT_EQ(rig.page(), V::confused);
    EXPECT_EQ(rig.state->stateOverride.get(), BotState::dizzy);
    rig.loop.advance(3.29);
    EXPECT_EQ(rig.page(), V::confused);
    rig.loop.advance(0.02);
    EXPECT_EQ(rig.page(), V::wardrobe);
    EXPECT_FALSE(rig.state->stateOverride.get());
    EXPECT_EQ(rig.emotes(), (std::vector<BotEmote>{BotEmote::happy}));

    // Two episodes within 3.3 s: the second remembers the confused page, so the recovery ends on the overview, or
    // on the empty page without pills.
    for (bool withTasks : {true, false}) {
        if (!withTasks) rig.state->tasks = std::vector<AgentTask>{};
        rig.island->expand(V::recap);
        rig.center.post("ledgeFinch.botDizzy");
        rig.loop.advance(1);
        rig.center.post("ledgeFinch.botDizzy");
        rig.loop.advance(3.31);
        EXPECT_EQ(rig.page(), withTasks ? V::overview : V::empty);
    }
    EXPECT_EQ(rig.emotes().size(), 3u);  // one per recovery that ran

    // A page changed meanwhile is kept.
    rig.center.post("ledgeFinch.botDizzy");
    rig.island->expand(V::prompt);
    rig.loop.advance(3.4);
    EXPECT_EQ(rig.page(), V::prompt);
}

TEST(IslandController, DefaultPage) {
    QuestionGuard guard;
    struct Row {
        const char* name;
        bool approval, question, hint, tasks;
        V expected;
        bool preparesUpdate;
    };
    const std::vector<Row> rows = {
        {"approval wins", true, true, true, true, V::approval, false},
        {"update hint", false, false, true, true, V::update, true},
        {"question and hint: not the update", false, true, true, true, V::overview, false},
        {"question and hint, no pills", false, true, true, false, V::empty, false},
        {"a question alone is not the default", false, true, false, true, V::overview, false},
        {"no pills", false, false, false, false, V::empty, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        IslandRig rig;
        rig.build();
        if (r.approval) rig.state->pendingApproval = approval();
        if (r.question) rig.state->pendingQuestion = question();
        rig.neighbours.hint = r.hint;
        if (!r.tasks) rig.state->tasks = std::vector<AgentTask>{};
        rig.log.clear();
        EXPECT_EQ(rig.island->defaultView(), r.expected);
        EXPECT_EQ(rig.log.has("prepareUpdateCard"), r.preparesUpdate);
        rig.state->pendingQuestion = std::nullopt;
    }
}

TEST(IslandController, ModeChangesAnimateAndSound) {
    IslandRig rig;
    rig.build();
    std::vector<std::optional<ui::Animation>> animations;
    auto watch = rig.state->mode.onChange([&](const M&) { animations.push_back(ui::currentTransactionAnimation()); });

    rig.loop.manualClock().advance(10);
    rig.island->expand(V::overview);
    EXPECT_DOUBLE_EQ(rig.state->lastActivity, rig.loop.clock().now());
    rig.loop.manualClock().advance(10);
    rig.island->expand(V::prompt);  // already expanded: page and time only
    EXPECT_DOUBLE_EQ(rig.state->lastActivity, rig.loop.clock().now());
    rig.island->setMode(M::compact);
    rig.island->setMode(M::compact);  // no change, nothing happens
    rig.island->setMode(M::hidden);
    EXPECT_EQ(rig.sounds, (Strings{"open", "close"}));
    ASSERT_EQ(animations.size(), 3u);
    EXPECT_EQ(animations[0], ui::Animation::spring(0.5, 0.72, 0));
    EXPECT_EQ(animations[1], ui::Animation::timingCurve(0.45, 0, 0.2, 1, 0.34));
    EXPECT_EQ(animations[2], ui::Animation::timingCurve(0.45, 0, 0.2, 1, 0.34));
    EXPECT_EQ(rig.log.count("restoreAlertFocus"), 1);  // only when leaving expanded
}

TEST(IslandController, AutoCloseSettingReArmsAPendingCollapse) {
    IslandRig rig;
    rig.build();
    rig.island->fsm.click();
    EXPECT_EQ(rig.mode(), M::expanded);
    ASSERT_TRUE(rig.island->fsm.homeCollapseWork);  // the pointer is away: 15 s
    rig.loop.advance(10);
    rig.state->autoCloseInterval = 30;  // re-armed, measured from now
    rig.loop.advance(29.9);
    EXPECT_EQ(rig.machine(), State::home);
    rig.loop.advance(0.2);
    EXPECT_EQ(rig.machine(), State::petit);
    EXPECT_EQ(rig.mode(), M::compact);

    // Without a pending collapse the new delay applies next time.
    rig.island->fsm.click();
    rig.state->autoCloseInterval = 5;
    rig.island->fsm.mouseLeft();
    rig.loop.advance(5.1);
    EXPECT_EQ(rig.machine(), State::petit);
}

TEST(IslandController, NotificationsOpenAndCloseTheIsland) {
    IslandRig rig;
    rig.build();
    rig.center.post("ledgeFinch.hookExpand", std::string("question"));  // not a page: ignored
    EXPECT_EQ(rig.mode(), M::compact);
    rig.center.post("ledgeFinch.hookExpand", V::finished);
    EXPECT_EQ(rig.mode(), M::expanded);
    EXPECT_EQ(rig.page(), V::finished);
    EXPECT_EQ(rig.machine(), State::home);  // brought there silently

    rig.center.post("ledgeFinch.islandCollapse");
    EXPECT_EQ(rig.mode(), M::compact);
    rig.center.post("ledgeFinch.voiceShowMailCard");
    EXPECT_EQ(rig.page(), V::mail);
    rig.center.post("ledgeFinch.openWardrobeFromDesktop");
    EXPECT_EQ(rig.page(), V::wardrobe);
    rig.center.post("ledgeFinch.openWardrobeFromDesktop");
    EXPECT_EQ(rig.page(), V::overview);

    // The workspace's activations: another application is remembered, this one is not.
    rig.events.activate({"org.gnome.Terminal", "Terminal", 42});
    rig.events.activate({std::string(Bundle::identifier), "LedgeFinch", 7});
    ASSERT_TRUE(rig.state->lastExternalApp);
    EXPECT_EQ(rig.state->lastExternalApp->localizedName, "Terminal");
}

TEST(IslandController, VoiceStartAndEnd) {
    IslandRig rig;
    rig.build();
    rig.island->fsm.click();  // open: listening returns home afterwards
    rig.sounds.clear();
    rig.log.clear();
    rig.neighbours.voiceQuestionIsMailStep = false;
    rig.center.post("ledgeFinch.voiceWoke");
    EXPECT_EQ(rig.machine(), State::home);  // lands after the current event
    rig.loop.runPending();
    EXPECT_EQ(rig.machine(), State::listening);
    EXPECT_TRUE(rig.state->voiceActive);
    EXPECT_EQ(rig.state->voiceSubState.get(), BotVoiceSubState::listening);
    EXPECT_EQ(rig.sounds, (Strings{"tick"}));
    EXPECT_EQ(rig.log.calls, (Strings{"clearPendingVoiceQuestion", "showCaptions"}));
    EXPECT_EQ(rig.neighbours.captionScreen->id, "built-in");
    EXPECT_EQ(rig.mode(), M::expanded);  // listening keeps the mode and page

    rig.center.post("ledgeFinch.voiceFinished");  // nothing heard, no question, no conversation
    rig.loop.runPending();
    EXPECT_EQ(rig.machine(), State::home);

    // Started by the hot key: no tick, the pending question stays; a transcript runs the turn.
    rig.sounds.clear();
    rig.log.clear();
    rig.center.post("ledgeFinch.voiceWoke", std::string("direct"));
    rig.center.post("ledgeFinch.voiceFinished", std::string("add the github pill"));
    rig.loop.runPending();
    EXPECT_TRUE(rig.sounds.empty());
    EXPECT_EQ(rig.log.calls, (Strings{"showCaptions", "handleVoiceCommand:add the github pill"}));

    // Empty answer to a mail step keeps the conversation going.
    rig.log.clear();
    rig.neighbours.voiceQuestionIsMailStep = true;
    rig.neighbours.answer = VoiceActionResult{voice_outcome::Question{"subject?"}, "What subject?"};
    rig.center.post("ledgeFinch.voiceFinished");
    rig.loop.runPending();
    EXPECT_EQ(rig.log.calls, (Strings{"answerPendingVoiceQuestion:", "appendCaptionResponse:What subject?",
                                      "speakAndContinueConversation:What subject?"}));
    EXPECT_EQ(rig.state->voiceResult.get()->message, "What subject?");

    // Another pending question: the result page, dismissed after 1.5 s.
    rig.log.clear();
    rig.neighbours.voiceQuestionIsMailStep = false;
    rig.neighbours.answer = VoiceActionResult{voice_outcome::Failure{}, "Nothing to remove"};
    rig.center.post("ledgeFinch.voiceFinished");
    rig.loop.runPending();
    EXPECT_EQ(rig.page(), V::voiceResult);
    EXPECT_EQ(rig.log.calls, (Strings{"answerPendingVoiceQuestion:", "scheduleVoiceDismiss(1.5)"}));

    // In a conversation, an empty end closes the turn.
    rig.log.clear();
    rig.island->isInConversation = true;
    rig.center.post("ledgeFinch.voiceFinished", 42);  // not a transcript: counts as empty
    rig.loop.runPending();
    EXPECT_EQ(rig.log.calls, (Strings{"closeVoiceTurn"}));

    // Listening that ends in the compact bar ends the command quietly and resets the page.
    rig.island->isInConversation = false;
    rig.island->collapse(true);
    rig.island->expand(V::voiceResult);
    rig.island->fsm.voiceWoke();
    rig.log.clear();
    rig.island->fsm.collapse();
    EXPECT_EQ(rig.log.calls.front(), "endVoiceCommand(false)");
    EXPECT_EQ(rig.page(), V::overview);
}

// A follow-up window runs out (nothing heard) just as the user presses the talk key: the turn's close for the
// empty window must not end the capture the key started; that capture's own end decides.
// Listening while the island is open shows the listening page; nothing heard brings the island's page back.
TEST(IslandController, AnOpenIslandShowsItsListeningPageWhileItListens) {
    IslandRig rig;
    rig.build();
    rig.island->fsm.click();
    ASSERT_EQ(rig.mode(), M::expanded);
    const V before = rig.page();
    rig.center.post("ledgeFinch.voiceWoke", std::string("direct"));
    rig.loop.runPending();
    ASSERT_EQ(rig.machine(), State::listening);
    ASSERT_EQ(rig.mode(), M::expanded);
    EXPECT_EQ(rig.page(), V::listening);
    rig.center.post("ledgeFinch.voiceFinished");
    rig.loop.runPending();
    EXPECT_EQ(rig.machine(), State::home);
    EXPECT_EQ(rig.page(), before);

    // Closed, it listens with the captions alone: the compact bar keeps its page.
    rig.island->fsm.collapse();
    const V compactPage = rig.page();
    rig.center.post("ledgeFinch.voiceWoke", std::string("direct"));
    rig.loop.runPending();
    EXPECT_EQ(rig.mode(), M::compact);
    EXPECT_EQ(rig.page(), compactPage);
}

TEST(IslandController, ATalkKeyPressAsAFollowUpRunsOutIsNotCancelledByTheEmptyEnd) {
    IslandRig rig;
    rig.build();
    rig.island->fsm.click();
    rig.island->isInConversation = true;
    rig.center.post("ledgeFinch.voiceWoke", std::string("direct"));  // the follow-up window
    rig.loop.runPending();
    ASSERT_EQ(rig.machine(), State::listening);
    rig.log.clear();

    rig.center.post("ledgeFinch.voiceFinished");                      // the window ran out
    rig.center.post("ledgeFinch.voiceWoke", std::string("direct"));  // the key, before the end is handled
    rig.loop.runPending();
    EXPECT_FALSE(rig.log.has("closeVoiceTurn")) << "the key's capture was ended";
    EXPECT_FALSE(rig.log.has("endVoiceConversation"));
    EXPECT_EQ(rig.machine(), State::listening);
    EXPECT_TRUE(rig.island->isInConversation);

    // The key's capture ends with nothing heard: now the turn closes.
    rig.center.post("ledgeFinch.voiceFinished");
    rig.loop.runPending();
    EXPECT_TRUE(rig.log.has("closeVoiceTurn"));
}

TEST(IslandController, QuestionTest) {
    using R = VoiceActionResult;
    struct Row {
        std::optional<R> result;
        bool expected;
    };
    const std::vector<Row> rows = {
        {std::nullopt, false},
        {R{voice_outcome::Question{"which"}, "Done."}, true},
        {R{voice_outcome::Success{}, "Which one?"}, true},
        {R{voice_outcome::Success{}, "Which one? \n"}, true},
        {R{voice_outcome::Failure{}, "Lequel\u00A0?\u2029"}, true},
        {R{voice_outcome::Success{}, "\u3069\u308C\uFF1F"}, true},
        {R{voice_outcome::Success{}, "\u0623\u064A\u0651\u0647\u0627\u061F"}, true},
        {R{voice_outcome::Success{}, "Done. Anything else."}, false},
        {R{voice_outcome::Success{}, "?!"}, false},
        {R{voice_outcome::Success{}, ""}, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(IslandWindowController::isQuestion(r.result), r.expected) << (r.result ? r.result->message : "-");
}

TEST(IslandController, TheKeyboardIsTakenOnlyWhenAskedAndGivenBackHoweverTheIslandCloses) {
    IslandRig rig;
    rig.build();
    // A card that opens by itself, a peek and the pointer's hover leave the keyboard where it is.
    rig.state->tasks = std::vector<AgentTask>{AgentTask{.id = "t1", .name = "proj"}};
    rig.center.post("ledgeFinch.hookReveal");
    rig.center.post("ledgeFinch.hookExpand", V::question);
    rig.loop.runPending();
    EXPECT_EQ(rig.mode(), M::expanded);
    EXPECT_FALSE(rig.log.has("panel.makeKey"));
    rig.island->collapse(false);

    // The hot key asks for it; the island then closes by itself once the pointer is away, and gives it back.
    rig.island->keys().handleHotKey(ShortcutAction::toggleIsland);
    ASSERT_TRUE(rig.panel.key);
    rig.log.clear();
    rig.pointerInPanel({360, 540});
    rig.pointerAway();
    rig.loop.advance(120);
    EXPECT_NE(rig.mode(), M::expanded);
    EXPECT_FALSE(rig.panel.key);
    EXPECT_TRUE(rig.log.has("panel.resignKey"));
}
