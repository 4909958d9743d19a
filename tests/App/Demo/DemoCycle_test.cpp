// The demo's cycle on the virtual clock: one whole pass and its clean end, the rotation of its integration pill,
// the answers to its cards through the hook model, the streamed chat answer, sounds, the wait for a visible
// island, and starting and stopping twice.
#include <gtest/gtest.h>

#include "App/Demo/DemoWorld.h"
#include "YarvoKit/DiffStep.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;

namespace {

// Starts with the closing bracket because the tests put "All 23 tests pass (" and the reporter's
// label in front of it.
const std::string kPassing = "). Auth refactor complete \u2014 94 % coverage.";

// Also the reference for the end of a run: StartAndStopTwice compares the whole task with a fresh
// copy of this one.
AgentTask mainPill() {
    AgentTask t = sessionTask(PillId::claude);
    t.name = "VS Code";
    return t;
}

// A world whose user has only the main pill, with the island shown.
void startDemo(DemoWorld& d) {
    d.s().tasks = std::vector<AgentTask>{mainPill()};
    d.s().mode = IslandMode::compact;
    d.engine->start();
    // Emptying both logs here means later checks see only what the cycle itself posts and plays.
    d.w.takePosted();
    d.w.sounds();
}

// A real request uses the same pendingApproval slot, so only the session id tells whose card is
// up.
bool demoCardShown(DemoWorld& d) {
    const auto& a = d.s().pendingApproval.get();
    return a && a->sessionId == DemoEngine::demoSessionId;
}

}  // namespace

TEST(DemoCycle, OneWholeCycleShowsEveryStepAndEndsClean) {
    DemoWorld d;
    AppState& s = d.s();
    startDemo(d);
    // Taken before the first step, to measure the length of the whole cycle on the virtual clock.
    const double t0 = d.w.shell.loop.clock().monotonic();

    ASSERT_TRUE(d.advanceUntil([&] { return d.task(PillId::stripe) != nullptr; }));
    EXPECT_EQ(d.task(PillId::stripe)->state, BotState::idle);
    EXPECT_TRUE(d.task(PillId::stripe)->steps.empty());

    // The edit: a real diff stored under the main session, named in the ticker's diff step.
    ASSERT_TRUE(d.advanceUntil([&] { return d.task(PillId::claude)->steps.size() == 2; }));
    EXPECT_EQ(s.focusId.get(), std::string(PillId::claude));
    // This reference is read only before the clock moves again. Later checks call d.task() afresh,
    // since a step of the script can replace the task list.
    const AgentTask& main = *d.task(PillId::claude);
    EXPECT_EQ(main.state, BotState::working);
    EXPECT_EQ(main.steps[0], "Reading auth/middleware.ts");
    // Diffs are stored under the pill's id, and the ticker step carries the diff's own id, so the
    // step built below matches only if it names this stored diff.
    ASSERT_EQ(s.sessionDiffs.at(PillId::claude).size(), 1u);
    const FileDiff& diff = s.sessionDiffs.at(PillId::claude)[0];
    EXPECT_EQ(diff.added, 11);
    EXPECT_EQ(diff.removed, 5);
    EXPECT_EQ(main.steps[1], makeDiffStep("LoginForm.tsx", 11, 5, diff.id));
    // The index counts from 0, so 1 is the newer of the two steps.
    EXPECT_EQ(main.stepIndex, 1);

    // The permission request, unanswered: after 8 s the card goes and the cycle goes on with "allow".
    ASSERT_TRUE(d.advanceUntil([&] { return demoCardShown(d); }));
    EXPECT_EQ(d.task(PillId::claude)->steps.back(), "Running npm test \u2014 23 tests");
    ASSERT_NE(d.task(DemoEngine::codexPillId), nullptr);
    EXPECT_EQ(s.pendingApproval.get()->command, "npm test");
    EXPECT_EQ(s.pendingApproval.get()->inputKey, R"({"command":"npm test"})");
    EXPECT_EQ(s.pendingApproval.get()->pillId, PillId::claude);
    // The island is pinned for as long as the card waits and released once the card goes.
    EXPECT_TRUE(s.isPinned);
    const double cardAt = d.w.shell.loop.clock().monotonic();
    ASSERT_TRUE(d.advanceUntil([&] { return !s.pendingApproval.get(); }));
    // The tolerance of 0.1 s leaves room for the steps in which the virtual clock is advanced.
    EXPECT_NEAR(d.w.shell.loop.clock().monotonic() - cardAt, 8, 0.1);
    EXPECT_FALSE(s.isPinned);
    EXPECT_EQ(s.view.get(), IslandView::overview);

    // The question, unanswered: the finish line carries "Verbose".
    ASSERT_TRUE(d.advanceUntil([&] { return s.pendingQuestion.get().has_value(); }));
    EXPECT_EQ(s.pendingQuestion.get()->questions.at(0).question, "Which test reporter format?");
    ASSERT_TRUE(d.advanceUntil([&] { return d.task(PillId::claude)->finalLine.has_value(); }));
    EXPECT_FALSE(s.pendingQuestion.get().has_value());
    EXPECT_EQ(*d.task(PillId::claude)->finalLine, "All 23 tests pass (Verbose" + kPassing);
    EXPECT_EQ(d.task(PillId::claude)->state, BotState::finished);

    // The chat exchange, answered in full.
    ASSERT_TRUE(d.advanceUntil([&] {
        // The answer is streamed, so the history already has two messages when the first word
        // arrives. Comparing the content waits for the last word.
        return s.chatHistory->size() == 2 && s.chatHistory->at(1).content == DemoEngine::cannedAnswer;
    }));
    EXPECT_EQ(s.chatHistory->at(0).content, DemoEngine::chatQuestion);
    EXPECT_EQ(s.chatHistory->at(0).role, ChatRole::user);

    ASSERT_TRUE(d.advanceUntil([&] { return d.engine->demoCycleIndex() == 1; }));
    const double lasted = d.w.shell.loop.clock().monotonic() - t0;
    // The window is narrower than one 8 s wait. A cycle that lost the wait for the approval would
    // last at most 44 - 8 = 36 s, and one that waited twice at least 38 + 8 = 46 s, so either
    // would fall outside.
    EXPECT_GT(lasted, 38);
    EXPECT_LT(lasted, 44);

    // The order is part of the check, and so is the count: five expansions and a single collapse
    // at the end. Of these five, only the approval, the question and the finish come with a sound.
    EXPECT_EQ(d.w.takePosted(), (std::vector<std::string>{
                                    "ledgeFinch.hookExpand approval", "ledgeFinch.hookExpand question",
                                    "ledgeFinch.hookExpand finished", "ledgeFinch.hookExpand prompt",
                                    "ledgeFinch.hookExpand recap", "ledgeFinch.islandCollapse"}));
    EXPECT_EQ(d.w.sounds(), (std::vector<std::string>{"approval", "question", "finish"}));
    // The clean end: the main pill idle and bare, the demo's pills and diffs gone, the chat empty.
    EXPECT_EQ(d.taskIds(), (std::vector<std::string>{PillId::claude, PillId::github}));
    const AgentTask& after = *d.task(PillId::claude);
    EXPECT_EQ(after.state, BotState::idle);
    EXPECT_TRUE(after.steps.empty());
    EXPECT_FALSE(after.finalLine.has_value());
    EXPECT_EQ(s.sessionDiffs.count(PillId::claude), 0u);
    EXPECT_TRUE(d.engine->demoDiffIds().empty());
    EXPECT_TRUE(s.chatHistory->empty());
    EXPECT_EQ(s.focusId.get(), std::string(PillId::claude));
    // The github pill was added by the demo but stays between cycles, which is why it is still in
    // the task list. It goes when the demo stops.
    EXPECT_EQ(d.engine->demoInjectedTaskIds(), std::vector<std::string>{PillId::github});
    EXPECT_FALSE(s.isPinned);
    d.engine->stop();
}

TEST(DemoCycle, TheIntegrationPillRotatesFromCycleToCycle) {
    DemoWorld d;
    startDemo(d);
    // The fields are copied out of the task while the pill is on show, because the pill is gone
    // again before the comparison after the loop.
    struct Seen {
        std::string id;
        BotState state;
        size_t steps;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    // Five pills take turns, so the sixth cycle, index 5, is the one that shows the rotation
    // coming back to stripe.
    for (int cycle = 0; cycle < 6; ++cycle) {
        // The main pill and the github pill make two, so the list reaches three when the rotating
        // pill joins, at the back.
        ASSERT_TRUE(d.advanceUntil([&] { return d.s().tasks->size() == 3; })) << "cycle " << cycle;
        const AgentTask& r = d.s().tasks->back();
        seen.push_back({r.id, r.state, r.steps.size()});
        // Each round must see its cycle end before the next looks for three tasks, or the same
        // pill could be recorded twice.
        ASSERT_TRUE(d.advanceUntil([&] { return d.engine->demoCycleIndex() == cycle + 1; }, 80));
    }
    EXPECT_EQ(seen, (std::vector<Seen>{{PillId::stripe, BotState::idle, 0},
                                       {PillId::calcom, BotState::idle, 0},
                                       {"integration_n8n", BotState::finished, 3},
                                       {PillId::notion, BotState::idle, 0},
                                       {PillId::vercel, BotState::idle, 0},
                                       {PillId::stripe, BotState::idle, 0}}));
    d.engine->stop();
}

TEST(DemoCycle, AnswersOnTheCardsChooseTheFinishLine) {
    // The decision picks the sentence and the question's answer picks the label in it. A denial
    // gives the "skipped" line whatever reporter is chosen, while "always" and no decision count
    // as allowed. The label must be a single string: with no answer, or with a list such as Dot
    // and JSON, it falls back to "Verbose".
    struct Case {
        const char* what;
        std::optional<ApprovalDecision> decision;  // none: no answer within 8 s
        json answers;                              // null: no answer within 8 s
        bool realApproval = false;                 // a real request is queued when the demo's would come
        bool realQuestion = false;                 // a real question holds its connection when the demo's would come
        std::string finalLine;
    } cases[] = {
        {"denied", ApprovalDecision::deny, json{{"Which test reporter format?", "Dot"}}, false, false,
         "npm test skipped (denied). Staged \u2014 run tests before merge."},
        {"always, then Dot", ApprovalDecision::always, json{{"Which test reporter format?", "Dot"}}, false, false,
         "All 23 tests pass (Dot" + kPassing},
        {"no decision, then JSON", std::nullopt, json{{"Which test reporter format?", "JSON"}}, false, false,
         "All 23 tests pass (JSON" + kPassing},
        {"allowed, then a list of labels", ApprovalDecision::allow,
         json{{"Which test reporter format?", json::array({"Dot", "JSON"})}}, false, false,
         "All 23 tests pass (Verbose" + kPassing},
        {"a real request keeps the card", std::nullopt, json{{"Which test reporter format?", "Dot"}}, true, false,
         "All 23 tests pass (Dot" + kPassing},
        {"a real question keeps the card", ApprovalDecision::deny, nullptr, false, true,
         "npm test skipped (denied). Staged \u2014 run tests before merge."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new world for each case, so no card, decision or open relay carries over to the next.
        DemoWorld d;
        AppState& s = d.s();
        startDemo(d);
        // Stays null when the case has no real request, and the checks at the end of the cycle
        // depend on that.
        Relay* real = nullptr;
        if (c.realApproval) {
            real = &d.w.relay();
            // Sent before the clock moves, so the real request holds the card by the time the
            // script reaches its own.
            d.w.model->processPermissionRequest(real->connection, permission());
        } else if (c.realQuestion) {
            real = &d.w.relay();
            json payload = {{"vimbel_kind", "ask_user_question"}, {"session_id", "q1"}, {"cwd", "/w/proj"},
                            {"term_program", "vscode"},           {"bundle_id", "code"}};
            d.w.model->processQuestionRequest(
                real->connection, AskQuestion{{AskQuestionItem{"Real?", "", {{"A", ""}, {"B", ""}}, false}}}, payload);
        }
        d.w.shell.loop.runPending();
        // Copies, not references, so that the later comparisons show whether the demo has touched
        // the real card.
        const std::optional<ApprovalInfo> realCard = s.pendingApproval.get();
        const std::optional<AskQuestion> realQuestion = s.pendingQuestion.get();
        // Drops the sound of the real request's own card, which would otherwise be counted as the
        // demo's further down.
        d.w.sounds();

        if (!c.realApproval) {
            ASSERT_TRUE(d.advanceUntil([&] { return demoCardShown(d); }));
            const double cardAt = d.w.shell.loop.clock().monotonic();
            if (c.decision) {
                // 3 s is well inside the 8 s wait, so it is this answer and not the time-out that
                // ends it.
                d.w.shell.loop.advance(3);
                d.w.model->sendApprovalDecision(*c.decision, s.pendingApproval.get()->id);
                EXPECT_EQ(d.engine->lastApprovalDecision(), std::string(rawValue(*c.decision)));
                EXPECT_FALSE(s.pendingApproval.get().has_value());
            }
            if (!c.realQuestion) {
                ASSERT_TRUE(d.advanceUntil([&] { return s.pendingQuestion.get().has_value(); }));
                // The approval's time-out, due 8 s after the card, does nothing once answered.
                if (c.decision) {
                    // The question opens only after the answer given at 3 s, so its own 8 s cannot
                    // be over before 11 s. At 8.1 s a card that has gone could only be the work of
                    // the old approval timer.
                    d.advanceUntil([&] { return d.w.shell.loop.clock().monotonic() > cardAt + 8.1; });
                    EXPECT_TRUE(s.pendingQuestion.get().has_value());
                    EXPECT_TRUE(s.isPinned);
                }
            }
        } else {
            // With the card taken, the script shows no approval of its own and moves on to its
            // question. The real card must still be the one copied above.
            ASSERT_TRUE(d.advanceUntil([&] { return s.pendingQuestion.get().has_value(); }));
            EXPECT_EQ(s.pendingApproval.get(), realCard);
        }
        // This call names no question, so in the real-question case it would answer the real one.
        // It is left out there, and also where the case wants the time-out.
        if (!c.realQuestion && !c.answers.is_null()) d.w.model->sendQuestionAnswers(c.answers);

        ASSERT_TRUE(d.advanceUntil([&] { return d.task(PillId::claude)->finalLine.has_value(); }));
        EXPECT_EQ(*d.task(PillId::claude)->finalLine, c.finalLine);
        if (c.realApproval) {
            EXPECT_EQ(s.pendingApproval.get(), realCard);
        }
        if (c.realQuestion) {
            EXPECT_EQ(s.pendingQuestion.get(), realQuestion);
        }
        const std::vector<std::string> sounds = d.w.sounds();
        // A card the demo could not show must not be heard either, hence 0 when a real request was
        // in its place.
        EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "approval"), c.realApproval ? 0 : 1);
        EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "question"), c.realQuestion ? 0 : 1);
        // The end of the cycle leaves the real request waiting on its card.
        ASSERT_TRUE(d.advanceUntil([&] { return d.engine->demoCycleIndex() == 1; }));
        if (real) {
            // A close count of 0 means the real request's connection is still open and its sender
            // still waiting. Unlike at the end of an undisturbed cycle, the island stays pinned
            // for it.
            EXPECT_EQ(d.w.closeCount(*real), 0);
            EXPECT_TRUE(s.isPinned);
            EXPECT_TRUE(s.pendingApproval.get().has_value() || s.pendingQuestion.get().has_value());
        }
        d.engine->stop();
    }
}

TEST(DemoCycle, TheChatAnswerStreamsWordByWord) {
    DemoWorld d;
    AppState& s = d.s();
    // The island stays hidden, so the cycle waits and only the chat's answer runs.
    s.isPresent = false;
    s.mode = IslandMode::hidden;
    d.engine->start();
    // Starting the demo must not show the island by itself, or the script would run and mix its
    // own chat with the one measured here.
    ASSERT_EQ(s.mode.get(), IslandMode::hidden);

    std::vector<std::pair<double, std::string>> updates;
    // Notes the virtual time and the text so far whenever the history ends in an assistant
    // message. Emptying the chat is not recorded.
    auto watch = s.chatHistory.onChange([&](const std::vector<ChatMessage>& h) {
        if (!h.empty() && h.back().role == ChatRole::assistant)
            updates.emplace_back(d.w.shell.loop.clock().monotonic(), h.back().content);
    });
    int done = 0;
    d.engine->answerChat("anything at all", [&] { ++done; });
    ASSERT_TRUE(d.advanceUntil([&] { return done == 1; }));
    ASSERT_EQ(updates.size(), 75u);  // the empty message, then one update per word
    EXPECT_EQ(updates[0].second, "");
    EXPECT_EQ(updates[1].second, "I");
    EXPECT_EQ(updates[2].second, "I refactored");
    EXPECT_EQ(updates[3].second, "I refactored LoginForm.tsx");
    EXPECT_EQ(updates[74].second, DemoEngine::cannedAnswer);
    // The range runs from 0.009 to 0.111 s: wide enough for the clock's steps, but above 0, so two
    // words may not arrive at the same instant.
    EXPECT_NEAR(updates[3].first - updates[2].first, 0.06, 0.051);
    // answerChat adds only the reply. The question passed to it is not put into the history, so
    // one message is all there is.
    EXPECT_EQ(s.chatHistory->size(), 1u);

    // Clearing the chat ends the stream at the next word, adding nothing; so does stopping.
    struct Case {
        const char* what;
        std::function<void()> cut;
    } cases[] = {
        {"chat cleared", [&] { s.chatHistory = std::vector<ChatMessage>{}; }},
        {"demo stopped", [&] { d.engine->stop(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the chat leaves the demo active, so a restart is needed only after a case that
        // stopped it.
        if (!d.engine->isActive.get()) d.engine->start();
        // Without this, the finished answer of the round before would satisfy the wait below at
        // once and the cut would come before the new stream.
        s.chatHistory = std::vector<ChatMessage>{};
        done = 0;
        d.engine->answerChat("again", [&] { ++done; });
        d.advanceUntil([&] { return !s.chatHistory->empty() && s.chatHistory->back().content.size() > 10; });
        c.cut();
        const std::vector<ChatMessage> cutAt = s.chatHistory.get();
        // The completion callback runs even when the stream is cut short, so whoever waits for it
        // is not left hanging.
        ASSERT_TRUE(d.advanceUntil([&] { return done == 1; }, 1));
        // A further second is time for many more words at about 0.06 s each, so a stream that had
        // not ended would show here.
        d.w.shell.loop.advance(1);
        EXPECT_EQ(s.chatHistory.get(), cutAt);
    }
}

TEST(DemoCycle, SoundsPlayOnlyWithTheIslandShownAndSoundsOn) {
    struct Case {
        bool soundOn;
        IslandMode mode;
        bool plays;
    } cases[] = {
        {true, IslandMode::compact, true},
        {true, IslandMode::expanded, true},
        {true, IslandMode::hidden, false},
        {false, IslandMode::expanded, false},
    };
    // The engine is never started: whether a sound plays depends on the setting and the island's
    // mode at the moment of the call.
    DemoWorld d;
    for (const Case& c : cases) {
        d.s().soundEnabled = c.soundOn;
        d.s().mode = c.mode;
        // Emptied before the call, so the comparison sees only the sound asked for here.
        d.w.sounds();
        d.engine->playSound("finish");
        EXPECT_EQ(d.w.sounds(), c.plays ? std::vector<std::string>{"finish"} : std::vector<std::string>{})
            << c.soundOn << " " << rawValue(c.mode);
    }
}

TEST(DemoCycle, AHiddenIslandHoldsTheScriptUntilItShows) {
    DemoWorld d;
    AppState& s = d.s();
    // isPresent stays false to the end of this test. Only the mode changes later, so the mode
    // alone is what releases the script.
    s.isPresent = false;
    s.mode = IslandMode::hidden;
    s.tasks = std::vector<AgentTask>{mainPill()};
    d.engine->start();
    // On a visible island 30 s would cover most of a cycle, so an idle main pill shows that the
    // script has not moved.
    d.w.shell.loop.advance(30);
    d.w.shell.loop.runPending();
    EXPECT_TRUE(d.engine->waitingForVisibility());
    EXPECT_EQ(d.task(PillId::claude)->state, BotState::idle);

    s.mode = IslandMode::compact;
    ASSERT_TRUE(d.advanceUntil([&] { return d.task(PillId::claude)->state == BotState::working; }, 1));
    EXPECT_FALSE(d.engine->waitingForVisibility());

    // Stop releases a wait for the island too.
    s.mode = IslandMode::hidden;
    // Hiding the island does not halt the script on the spot. It runs on to its next check for
    // visibility, so the wait has to be awaited.
    ASSERT_TRUE(d.advanceUntil([&] { return d.engine->waitingForVisibility(); }));
    d.engine->stop();
    EXPECT_FALSE(d.engine->waitingForVisibility());
    // stop() drops the waiting flag at once, but the loop's end is checked only after the released
    // wait has had its turn on the main loop.
    d.w.shell.loop.runPending();
    EXPECT_FALSE(d.engine->loopRunning());
}

TEST(DemoCycle, StartAndStopTwice) {
    DemoWorld d;
    AppState& s = d.s();
    startDemo(d);
    // Read after the first start. Stopping does not change it, so the second start must give
    // exactly one more.
    const int first = d.engine->generation();

    // Stop while the demo's card waits: the card goes, the cycle ends without its finish line or collapse of its own.
    ASSERT_TRUE(d.advanceUntil([&] { return demoCardShown(d); }));
    // Drops the card's expand notification, so that the check after stop() sees only the collapse
    // it posts.
    d.w.takePosted();
    d.engine->stop();
    // Checked before the main loop runs again: stop() itself takes away the card, the wait and the
    // pills the demo added.
    EXPECT_FALSE(s.pendingApproval.get().has_value());
    EXPECT_FALSE(d.engine->waitingForApproval());
    EXPECT_EQ(d.taskIds(), std::vector<std::string>{PillId::claude});
    EXPECT_EQ(d.w.takePosted(), std::vector<std::string>{"ledgeFinch.islandCollapse"});
    // 60 s is longer than a whole cycle, so any timer or step left over from the stopped run would
    // have come due.
    d.w.shell.loop.advance(60);
    d.w.shell.loop.runPending();
    EXPECT_TRUE(d.w.takePosted().empty());
    EXPECT_FALSE(d.task(PillId::claude)->finalLine.has_value());
    EXPECT_EQ(s.sessionDiffs.count(PillId::claude), 0u);
    EXPECT_FALSE(d.engine->loopRunning());

    // The second run starts from the first pill of the rotation and plays a whole cycle.
    d.engine->start();
    EXPECT_EQ(d.engine->generation(), first + 1);
    ASSERT_TRUE(d.advanceUntil([&] { return d.task(PillId::stripe) != nullptr; }));
    ASSERT_TRUE(d.advanceUntil([&] { return d.engine->demoCycleIndex() == 1; }));
    // Compares the whole task, so a field that the cycle changed and did not put back would show
    // up here.
    EXPECT_EQ(*d.task(PillId::claude), mainPill());
    d.engine->stop();
    EXPECT_EQ(d.taskIds(), std::vector<std::string>{PillId::claude});
    // After the last stop the poller must be running again, or real tasks would no longer be
    // refreshed.
    EXPECT_FALSE(isPollerPaused());
}

TEST(DemoCycle, ARealRequestReplacesTheDemoCardAndTheDemoCardsAnswerNeverReachesIt) {
    DemoWorld d;
    AppState& s = d.s();
    startDemo(d);
    ASSERT_TRUE(d.advanceUntil([&] { return demoCardShown(d); }));
    // The id is copied now because the real request is about to take over the slot it is read
    // from.
    const UUID demoCard = s.pendingApproval.get()->id;

    Relay& real = d.w.relay();
    // The opposite order to the table above: here the demo's card is already up, and it gives way
    // to the real one.
    d.w.model->processPermissionRequest(real.connection, permission());
    d.w.shell.loop.runPending();
    ASSERT_TRUE(s.pendingApproval.get());
    EXPECT_EQ(s.pendingApproval.get()->sessionId, "s1");

    // A click on the demo card as it was drawn a moment ago names the demo's request: nothing reaches the relay.
    d.w.model->sendApprovalDecision(ApprovalDecision::deny, demoCard);
    EXPECT_EQ(d.w.closeCount(real), 0);
    EXPECT_EQ(s.pendingApproval.get()->sessionId, "s1");
    // The late denial is not recorded for the demo either, which is why the finish line below is
    // the one for an allowed run.
    EXPECT_EQ(d.engine->lastApprovalDecision(), "allow");

    // The demo's wait ends at its time-out, leaving the real card; the cycle goes on with "allow".
    ASSERT_TRUE(d.advanceUntil([&] { return d.task(PillId::claude)->finalLine.has_value(); }));
    EXPECT_EQ(*d.task(PillId::claude)->finalLine, "All 23 tests pass (Verbose" + kPassing);
    ASSERT_TRUE(s.pendingApproval.get());
    EXPECT_EQ(s.pendingApproval.get()->sessionId, "s1");
    EXPECT_EQ(d.w.closeCount(real), 0);

    // The real card's own answer reaches the relay.
    d.w.model->sendApprovalDecision(ApprovalDecision::allow, s.pendingApproval.get()->id);
    // There must be a reply before the next line reads its text.
    ASSERT_TRUE(real.reply());
    EXPECT_NE(real.reply()->find("allow"), std::string::npos);
    d.engine->stop();
}
