// Permission requests and questions held on real socket pairs: which get a card, the lines their relays receive,
// their time limits on virtual time, hang-ups, resolution by later events, and one close per connection.
#include <gtest/gtest.h>

#include "App/Hooks/HookModelFixture.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;

namespace {

// The whole line a relay reads when the matter is left to the terminal, newline included, since
// replies are compared byte for byte. It ends requests that get no card as well as questions that
// time out, are replaced or are handed back.
const std::string kAsk = "{\"permissionDecision\":\"ask\"}\n";

// The base is a question from session q1 inside an editor, which gets a card whatever
// "terminalCardsEnabled" says. Keys in extra replace the base's keys one for one at the top level,
// so {"bundle_id": "cursor"} changes the host and leaves the session, folder and term_program as
// they were.
json questionPayload(json extra = json::object()) {
    json p = {{"vimbel_kind", "ask_user_question"},
              {"session_id", "q1"},
              {"cwd", "/w/proj"},
              {"term_program", "vscode"},
              {"bundle_id", "code"}};
    p.update(extra);
    return p;
}

// The text doubles as the key of the answers object, so a test that passes another text has to
// answer under that text, as "Next?" does further down. The other fields stay fixed, which lets a
// test compare the pending question with a freshly built one.
AskQuestion oneQuestion(const std::string& text = "Which?") {
    return AskQuestion{{AskQuestionItem{text, "", {{"One", ""}, {"Two", ""}}, false}}};
}

// Opens a new connection, hands the payload to the model and drains the work that is due now, so
// expectations can follow at once without moving virtual time. Callers keep several of the
// returned references side by side, so w.relay() must leave earlier relays where they are when it
// makes another.
Relay& request(HookWorld& w, json payload) {
    Relay& r = w.relay();
    w.model->processPermissionRequest(r.connection, payload);
    w.shell.loop.runPending();
    return r;
}

// The counterpart of request() for questions. The payload decides which pill asks and whether a
// card is allowed, while q is what the card shows, so the two can be varied separately.
Relay& ask(HookWorld& w, json payload = questionPayload(), AskQuestion q = oneQuestion()) {
    Relay& r = w.relay();
    w.model->processQuestionRequest(r.connection, q, payload);
    w.shell.loop.runPending();
    return r;
}

}  // namespace

// Each row runs in a world of its own and ends in one of two ways: the ask line, one close and no
// trace in queue, sounds or state, or a single queued card with its connection still open. Rows
// differ in agent, host and the two switches, so a changed rule shows up under the name of its
// row.
TEST(HookRequests, WhichPermissionRequestsGetACard) {
    struct Case {
        const char* what;
        json payload;
        // Decides for the default agent in a terminal: the Apple_Terminal payload is refused with
        // false and carded with true. It does not matter to the editor row or to the codex and
        // copilot rows, which get cards with it off.
        bool cards = false;   // "terminalCardsEnabled"
        // Hermes needs both this switch and "vimbel_has_transport" in the payload. The terminal
        // switch is no substitute: with cards true and this false the request is still answered
        // "ask".
        bool hermes = false;  // "hermesApprovalsEnabled"
        std::string pill;     // empty: answered "ask" at once
        // Set for the rows whose host is a terminal the model recognizes, as a bundle id even when
        // the payload carried just a term_program: "Apple_Terminal" becomes "com.apple.Terminal".
        // Editors and unknown hosts leave it empty.
        std::optional<std::string> hostApp;
        // Says more than card or no card. Most refused rows log nothing, but the AskUserQuestion
        // row expects its request line although no card follows.
        std::vector<std::string> log;
    } cases[] = {
        {"another agent", permission({{"vimbel_agent", "gemini"}}), true, true, "", std::nullopt, {}},
        {"Claude in Terminal, cards off",
         permission({{"term_program", "Apple_Terminal"}, {"bundle_id", ""}}),
         false,
         false,
         "",
         std::nullopt,
         {}},
        {"Claude in Terminal, cards on",
         permission({{"term_program", "Apple_Terminal"}, {"bundle_id", ""}}),
         true,
         false,
         PillId::claude,
         "com.apple.Terminal",
         {"PermissionRequest Bash [integration_claude]"}},
        {"Claude in GNOME Terminal, cards on",
         permission({{"term_program", ""}, {"bundle_id", "org.gnome.Terminal"}}),
         true,
         false,
         PillId::claude,
         "org.gnome.Terminal",
         {"PermissionRequest Bash [integration_claude]"}},
        {"Claude in VS Code whatever the switch",
         permission(),
         false,
         false,
         PillId::claude,
         std::nullopt,
         {"PermissionRequest Bash [integration_claude]"}},
        {"Claude in an unknown host",
         permission({{"term_program", ""}, {"bundle_id", "firefox"}}),
         true,
         false,
         "",
         std::nullopt,
         {}},
        {"Codex in an unknown terminal",
         permission({{"vimbel_agent", "codex"}, {"term_program", ""}, {"bundle_id", ""}}),
         false,
         false,
         PillId::codex,
         std::nullopt,
         {"PermissionRequest Bash [agent_codex]"}},
        {"Codex inside Cursor",
         permission({{"vimbel_agent", "codex"}, {"bundle_id", "com.todesktop.230313mzl4w4u92"}}),
         false,
         false,
         PillId::codex,
         std::nullopt,
         {"PermissionRequest Bash [agent_codex]"}},
        {"Copilot in kitty",
         permission({{"vimbel_agent", "copilot"}, {"term_program", ""}, {"bundle_id", "net.kovidgoyal.kitty"}}),
         false,
         false,
         PillId::copilot,
         "net.kovidgoyal.kitty",
         {"PermissionRequest Bash [agent_copilot]"}},
        {"Hermes without its transport", permission({{"vimbel_agent", "hermes"}}), true, true, "", std::nullopt, {}},
        {"Hermes with its transport",
         permission({{"vimbel_agent", "hermes"}, {"vimbel_has_transport", true}}),
         false,
         true,
         PillId::hermes,
         std::nullopt,
         {"PermissionRequest Bash [agent_hermes]"}},
        {"Hermes approvals off",
         permission({{"vimbel_agent", "hermes"}, {"vimbel_has_transport", true}}),
         true,
         false,
         "",
         std::nullopt,
         {}},
        {"\"Codex\" is not codex",
         permission({{"vimbel_agent", "Codex"}, {"bundle_id", "cursor"}}),
         false,
         false,
         PillId::cursor,
         std::nullopt,
         {"PermissionRequest Bash [agent_cursor]"}},
        {"AskUserQuestion is left to its own hook",
         permission({{"tool_name", "AskUserQuestion"}}),
         true,
         false,
         "",
         std::nullopt,
         {"PermissionRequest AskUserQuestion [integration_claude]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HookWorld w;
        // The switches have to be set before the request arrives, because the choice between card
        // and terminal is made while it is processed.
        w.shell.defaults->setBool("terminalCardsEnabled", c.cards);
        w.shell.defaults->setBool("hermesApprovalsEnabled", c.hermes);
        // Reading the log or the sounds also empties them, so these two calls throw away whatever
        // setting up the world produced, and the checks below see the request's own output alone.
        w.logLines();
        w.sounds();
        Relay& r = request(w, c.payload);
        // Compared before the two outcomes part, because a refused request can have log lines too.
        EXPECT_EQ(w.logLines(), c.log);
        if (c.pill.empty()) {
            EXPECT_EQ(r.reply(), kAsk);
            EXPECT_EQ(w.closeCount(r), 1);
            // A refusal must leave nothing behind: a queue entry or pending card whose connection
            // is already closed could no longer be answered.
            EXPECT_TRUE(w.model->approvals().entries.empty());
            EXPECT_TRUE(w.sounds().empty());
            EXPECT_FALSE(w.state->pendingApproval.get());
            continue;
        }
        // An assertion and not an expectation, since entries[0] on an empty queue would be
        // undefined behaviour. A failure here ends the test, so the remaining rows do not run.
        ASSERT_EQ(w.model->approvals().entries.size(), 1u);
        // A reference into the live queue, good only while no request is added or removed. The
        // checks below just read.
        const QueuedApproval& q = w.model->approvals().entries[0];
        EXPECT_EQ(q.pillId, c.pill);
        EXPECT_EQ(q.hostApp, c.hostApp);
        // No row that gets a card overrides tool_input, so each shows the command that
        // permission() supplies.
        EXPECT_EQ(q.command, "rm -rf build");
        EXPECT_EQ(w.task(c.pill)->state, BotState::approval);
        EXPECT_EQ(w.sounds(), std::vector<std::string>{"approval"});
        // Guards the dereference on the next line, as the pending card is empty when nothing
        // waits.
        ASSERT_TRUE(w.state->pendingApproval.get());
        EXPECT_EQ(w.state->pendingApproval.get()->pillId, c.pill);
        EXPECT_TRUE(w.state->isPinned);
        EXPECT_EQ(w.state->focusId.get(), c.pill);
        // The island is not expanded in a new world, so showing the card means posting a request
        // to expand it. With an island already open on another page the page is turned instead, as
        // a later test checks for questions.
        EXPECT_EQ(w.takePosted(), std::vector<std::string>{"ledgeFinch.hookExpand approval"});
        EXPECT_EQ(w.closeCount(r), 0) << "held open";
    }
}

// Follows a decision word through to its three results: the JSON line for the relay, the word the
// recap records and the state left on the island. These can differ: "plan_change" sends
// "change_plan" but is recorded as "deny", and an unknown word such as "nonsense" is treated as a
// denial in both places.
TEST(HookRequests, DecisionsAreWrittenOnceAndCloseTheConnection) {
    struct Case {
        std::string word;
        std::string line;
        std::string recorded;
    } cases[] = {
        {"allow", R"({"permissionDecision":"allow"})", "allow"},
        {"always", R"({"permissionDecision":"always"})", "always"},
        {"deny", R"({"permissionDecision":"deny"})", "deny"},
        {"nonsense", R"({"permissionDecision":"deny"})", "deny"},
        {"ask", R"({"permissionDecision":"ask"})", "ask"},
        {"plan_auto", R"({"permissionDecision":"allow","mode":"auto"})", "allow"},
        {"plan_default", R"({"permissionDecision":"allow","mode":"default"})", "allow"},
        {"plan_change", R"({"permissionDecision":"change_plan"})", "deny"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        HookWorld w;
        w.shell.defaults->setBool("terminalCardsEnabled", true);
        // The terminal has to count as running so that "plan_change" has something to bring
        // forward. The other words must leave it alone even though it is there.
        w.workspace.run("com.apple.Terminal");
        Relay& r = request(w, permission({{"term_program", "Apple_Terminal"},
                                          {"bundle_id", ""},
                                          {"tool_name", "ExitPlanMode"},
                                          {"tool_input", {{"plan", "\n## Ship it\nsteps"}}}}));
        // The card's command comes from the plan text: the blank first line is passed over and the
        // heading marks are dropped, so "\n## Ship it\nsteps" shows as "Ship it".
        EXPECT_EQ(w.state->pendingApproval.get()->command, "Ship it");
        // Discards the line logged when the request came in, leaving the closing line as the one
        // entry to compare.
        w.logLines();
        // Passing the card's own id ties the decision to the request on screen. An id that is not
        // at the head of the queue is ignored, which the queue test below relies on.
        w.model->sendApprovalDecision(approvalDecision(c.word), w.state->pendingApproval.get()->id);
        EXPECT_EQ(r.reply(), c.line + "\n");
        EXPECT_EQ(w.closeCount(r), 1);
        EXPECT_EQ(w.recap.calls, std::vector<std::string>{"decision integration_claude " + c.recorded});
        // The duration is 0 s because virtual time has not moved since the request was made.
        EXPECT_EQ(w.logLines(),
                  std::vector<std::string>{"Approval ExitPlanMode closed after 0 s: answered from Yarvo"});
        EXPECT_FALSE(w.state->pendingApproval.get());
        EXPECT_FALSE(w.state->isPinned);
        EXPECT_EQ(w.state->view.get(), IslandView::overview);
        EXPECT_EQ(w.task(PillId::claude)->state, BotState::working);
        // Asking for a changed plan sends the user back to the terminal, so it activates the host
        // application once. A plain decision must not take the focus away from what the user is
        // doing.
        EXPECT_EQ(w.workspace.activations.size(), c.word == "plan_change" ? 1u : 0u);
        // Anything arriving afterwards finds the request gone.
        r.hangUp();
        // 200 s lies beyond the longest time limit, 115 s, so a timer or hang-up watch that
        // outlived the decision would fire here. A second close would be harmful, because the
        // system may have given the same descriptor number to another connection by then.
        w.shell.loop.advance(200);
        EXPECT_EQ(w.closeCount(r), 1);
    }
}

// Checks both sides of each limit on virtual time: with 115 the request still waits at 114.5 s and
// is gone at 115 s. Copilot and muse have the shorter 110 s. The note names the terminal or editor
// for the default agent, but the agent itself for the others.
TEST(HookRequests, TimeLimitsHangUpsAndNotes) {
    struct Case {
        const char* what;
        json payload;
        double limit;
        std::string note;
    } cases[] = {
        {"Claude Code in Terminal", permission({{"term_program", "Apple_Terminal"}, {"bundle_id", ""}}), 115,
         "Still waiting in Terminal."},
        {"Claude Code in VS Code", permission(), 115, "Still waiting in VS Code."},
        {"Copilot CLI", permission({{"vimbel_agent", "copilot"}}), 110, "Still waiting in Copilot CLI."},
        {"Muse Code", permission({{"vimbel_agent", "muse"}}), 110, "Still waiting in Muse Code."},
        {"Codex", permission({{"vimbel_agent", "codex"}}), 115, "Still waiting in Codex."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HookWorld w;
        w.shell.defaults->setBool("terminalCardsEnabled", true);
        Relay& r = request(w, c.payload);
        // Clears the posted request to expand, so that the later checks can tell silence from the
        // collapse message.
        w.takePosted();
        w.logLines();
        w.shell.loop.advance(c.limit - 0.5);
        EXPECT_EQ(w.model->approvals().entries.size(), 1u);
        w.shell.loop.advance(0.5);
        EXPECT_TRUE(w.model->approvals().entries.empty());
        // The relay sees the end of the stream and no decision. A question that runs out of time
        // is different: it gets the ask line.
        EXPECT_EQ(r.reply(), "") << "closed without a line";
        EXPECT_EQ(w.closeCount(r), 1);
        // The cast matters for the text: std::to_string on the double would give "115.000000", not
        // "115".
        EXPECT_EQ(w.logLines(), std::vector<std::string>{"Approval Bash closed after " +
                                                         std::to_string(static_cast<int>(c.limit)) + " s: " + c.note});
        EXPECT_EQ(w.state->noteMessage.get(), c.note);
        EXPECT_EQ(w.state->view.get(), IslandView::note);
        EXPECT_FALSE(w.state->isPinned);
        // The note stays up for 3 s. Nothing may be posted at 2.9 s, and the last 0.1 s brings the
        // collapse.
        w.shell.loop.advance(2.9);
        EXPECT_TRUE(w.takePosted().empty());
        w.shell.loop.advance(0.1);
        EXPECT_EQ(w.takePosted(), std::vector<std::string>{"ledgeFinch.islandCollapse"});
    }

    // The relay hangs up: the user answered in the terminal.
    HookWorld w;
    Relay& r = request(w, permission({{"vimbel_agent", "codex"}}));
    r.hangUp();
    // A hang-up arrives through the socket and not through a timer, so the loop is run until the
    // model has noticed it. Asserted, because the checks below mean nothing while the request
    // still waits.
    ASSERT_TRUE(w.shell.loop.runUntil([&] { return w.model->approvals().entries.empty(); }));
    EXPECT_EQ(w.state->noteMessage.get(), "Handled in Codex.");
    EXPECT_EQ(w.closeCount(r), 1);
    // 120 s passes the 115 s limit of a codex request, so its timer would have closed the
    // connection a second time if the hang-up had not ended it.
    w.shell.loop.advance(120);
    EXPECT_EQ(w.closeCount(r), 1) << "the time limit finds nothing left";
}

// Three requests wait at once: two of one session with different commands, and one of session s2
// with the same command as the first. Each event below should end just the requests that belong to
// it, so a match on session alone or on input alone would fail.
TEST(HookRequests, LaterEventsResolveRequestsAnsweredInTheTerminal) {
    HookWorld w;
    const json input = json::parse(R"({"command":"make","cwd":"/w"})");
    Relay& exact = request(w, permission({{"tool_input", input}}));
    Relay& other = request(w, permission({{"tool_input", {{"command", "ls"}}}}));
    Relay& otherSession = request(w, permission({{"session_id", "s2"}, {"tool_input", input}}));
    ASSERT_EQ(w.model->approvals().entries.size(), 3u);
    // The card shows the head of the queue and carries the number waiting, the head included.
    EXPECT_EQ(w.state->pendingApproval.get()->queueCount, 3);
    w.logLines();

    // The same call ran (its keys in another order): that request ends; the event itself is dropped, since
    // another request of the same session still waits.
    w.event("PostToolUse", permission({{"hook_event_name", "PostToolUse"},
                                       {"tool_input", json::parse(R"({"cwd":"/w","command":"make"})")}}));
    // Two near misses survive: "ls" from the same session and "make" from s2. It takes both the
    // session and the tool input to identify the call that ran.
    EXPECT_EQ(w.model->approvals().entries.size(), 2u);
    EXPECT_EQ(exact.reply(), "");
    EXPECT_EQ(w.closeCount(exact), 1);
    EXPECT_EQ(w.logLines(), std::vector<std::string>{"Approval Bash closed after 0 s: Handled in VS Code."});
    EXPECT_EQ(w.state->pendingApproval.get()->queueCount, 2);
    // The head of the queue was the one that ended, so the card moves on to the next request
    // instead of going away.
    EXPECT_EQ(w.state->pendingApproval.get()->command, "ls");
    // Had the finished tool call been processed as usual, the pill could have left its approval
    // state while "ls" still needs an answer.
    EXPECT_EQ(w.task(PillId::claude)->state, BotState::approval);

    // Another session's event is processed, and the pill stays in approval.
    w.event("UserPromptSubmit", permission({{"session_id", "s3"}, {"prompt", "hello"}}));
    // The prompt turning up as a step proves that the event got through, while the unchanged state
    // below shows that it did not override the waiting requests of the other sessions.
    EXPECT_EQ(w.task(PillId::claude)->steps, std::vector<std::string>{"hello"});
    EXPECT_EQ(w.task(PillId::claude)->state, BotState::approval);

    // The session's Stop ends all its requests, whatever their tools.
    w.event("Stop", permission({{"tool_name", "Other"}}));
    // The tool named in the Stop event matches neither request, so the session alone is enough
    // here: "ls" ends and the request of s2 is the one left.
    EXPECT_EQ(w.model->approvals().entries.size(), 1u);
    EXPECT_EQ(w.closeCount(other), 1);
    EXPECT_EQ(w.model->approvals().entries[0].sessionId, "s2");
    EXPECT_EQ(w.closeCount(otherSession), 0);
}

// The queue is filled with commands c0 to c4, refused a sixth, then emptied from the front. The
// order of the replies and the count on the card together show that requests are answered first
// come, first served.
TEST(HookRequests, TheQueueHoldsFiveAndShowsItsHeadInTurn) {
    HookWorld w;
    std::vector<Relay*> relays;
    for (int i = 0; i < 5; ++i)
        relays.push_back(&request(w, permission({{"tool_input", {{"command", "c" + std::to_string(i)}}}})));
    w.logLines();
    // The full queue turns the newcomer away at once with the ask line and drops none of those
    // waiting. The request is logged first and the reason after it.
    Relay& sixth = request(w, permission());
    EXPECT_EQ(sixth.reply(), kAsk);
    EXPECT_EQ(w.logLines(),
              (std::vector<std::string>{"PermissionRequest Bash [integration_claude]",
                                        "PermissionRequest Bash: 5 already waiting, asked in the terminal"}));
    EXPECT_EQ(w.state->pendingApproval.get()->queueCount, 5);

    // Both ids are copied now, because the head's entry is gone after its decision and the second
    // is compared once it has moved up.
    const UUID head = w.state->pendingApproval.get()->id;
    const UUID second = w.model->approvals().entries[1].id;
    // Aims at the second request while the first is on the card, as a late click would. It must
    // change nothing: accepting it would answer a command the user is not looking at.
    w.model->sendApprovalDecision(ApprovalDecision::allow, second);
    EXPECT_EQ(w.logLines().back(), "Approval decision for a request no longer on the card, ignored");
    EXPECT_EQ(w.model->approvals().entries.size(), 5u);

    // Denying c0 puts c1 on the card and brings the count from 5 to 4. The pill and the pin stay,
    // since both depend on the whole queue and not on one entry.
    w.model->sendApprovalDecision(ApprovalDecision::deny, head);
    EXPECT_EQ(relays[0]->reply(), "{\"permissionDecision\":\"deny\"}\n");
    EXPECT_EQ(w.state->pendingApproval.get()->id, second);
    EXPECT_EQ(w.state->pendingApproval.get()->queueCount, 4);
    EXPECT_EQ(w.task(PillId::claude)->state, BotState::approval) << "its other requests still wait";
    EXPECT_TRUE(w.state->isPinned);

    Relay& again = request(w, permission());
    EXPECT_EQ(w.model->approvals().entries.size(), 5u) << "room again after one ended";
    // Without an id the decision goes to whatever card is showing, so five calls work through c1
    // to c4 and then the late arrival.
    for (int i = 0; i < 5; ++i) w.model->sendApprovalDecision(ApprovalDecision::allow);
    // Starts at 1 because relay 0 was denied above and its reply has been read already.
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(relays[static_cast<size_t>(i)]->reply(), "{\"permissionDecision\":\"allow\"}\n");
    EXPECT_EQ(again.reply(), "{\"permissionDecision\":\"allow\"}\n");
    EXPECT_EQ(w.task(PillId::claude)->state, BotState::working);
    EXPECT_FALSE(w.state->isPinned);

    // A decision for a card that outlived its request clears it.
    w.state->pendingApproval = ApprovalInfo{};
    w.state->isPinned = true;
    // The queue is empty, so there is no relay to write to. The call just has to clear the card
    // and the pin, or the island would stay pinned with nothing to decide.
    w.model->sendApprovalDecision(ApprovalDecision::allow);
    EXPECT_FALSE(w.state->pendingApproval.get());
    EXPECT_FALSE(w.state->isPinned);
    // Neither the ignored decision nor the one for the leftover card may have closed any of the
    // first five again.
    for (Relay* r : relays) EXPECT_EQ(w.closeCount(*r), 1);
}

// The focus to return to is remembered when the run begins and not again for each card. It goes
// from amp to codex, then to copilot once codex is decided, and back to amp when the queue is
// empty. Saving it at every card would end on codex instead.
TEST(HookRequests, FocusGoesBackWhenTheRunOfRequestsEnds) {
    HookWorld w;
    w.event("SessionStart", json{{"session_id", "a"}, {"vimbel_agent", "amp"}});
    w.state->focusId = std::string(PillId::amp);
    request(w, permission({{"vimbel_agent", "codex"}}));
    EXPECT_EQ(w.state->focusId.get(), PillId::codex);
    request(w, permission({{"vimbel_agent", "copilot"}}));
    EXPECT_EQ(w.state->focusId.get(), PillId::codex) << "a second request only raises the count";
    w.model->sendApprovalDecision(ApprovalDecision::allow);
    EXPECT_EQ(w.state->focusId.get(), PillId::copilot);
    w.model->sendApprovalDecision(ApprovalDecision::allow);
    EXPECT_EQ(w.state->focusId.get(), PillId::amp);
}

TEST(HookRequests, AnAgentsPillIsTheSameWhicheverMessageComesFirst) {
    // Plays the same request and start event in either order in a fresh world, and returns the
    // resulting pill together with the order of the pills. Whatever still differs between the two
    // results was caused by the order of the messages.
    auto pillAfter = [](bool requestFirst) {
        HookWorld w;
        const json event = {{"session_id", "c1"}, {"cwd", "/w/proj"}, {"vimbel_agent", "copilot"}};
        if (requestFirst) {
            request(w, permission({{"vimbel_agent", "copilot"}, {"session_id", "c1"}}));
            w.event("SessionStart", event);
        } else {
            w.event("SessionStart", event);
            request(w, permission({{"vimbel_agent", "copilot"}, {"session_id", "c1"}}));
        }
        w.model->sendApprovalDecision(ApprovalDecision::allow);
        w.event("Stop", event);
        // A copy, so that resetting fields does not touch the model and the result outlives the
        // world, which is destroyed when the lambda returns.
        AgentTask t = *w.task(PillId::copilot);
        // State, steps and badge describe what happened during the run and not what the pill is.
        // They are set to fixed values so that the comparison covers the rest.
        t.state = BotState::idle;
        t.steps.clear();
        t.stepIndex = 0;
        t.pillBadge.reset();
        return std::make_pair(t, w.taskIds());
    };
    const auto [first, firstOrder] = pillAfter(true);
    const auto [second, secondOrder] = pillAfter(false);
    EXPECT_EQ(first, second);
    EXPECT_EQ(firstOrder, secondOrder);
    // Equality alone would also hold if both orders were wrong in the same way, so the expected
    // values are pinned here. The folder stays empty although the events carry "/w/proj".
    EXPECT_EQ(first.name, "copilot");
    EXPECT_FALSE(first.isIntegration);
    EXPECT_EQ(first.sessionCwd, std::nullopt);
}

// The same choice as for permission requests, made for questions. A terminal needs the switch and
// has to be a known one, so "rxvt" is refused even with cards on, while an agent of exactly
// "codex" gets its card there with them off. "Codex" with a capital falls back to the host rule
// and is refused.
TEST(HookRequests, WhichQuestionsGetACard) {
    struct Case {
        const char* what;
        json payload;
        bool cards;
        std::string pill;  // empty: the ask line
    } cases[] = {
        {"iTerm, cards off", questionPayload({{"term_program", "iTerm.app"}, {"bundle_id", ""}}), false, ""},
        {"iTerm, cards on", questionPayload({{"term_program", "iTerm.app"}, {"bundle_id", ""}}), true,
         PillId::claude},
        {"VS Code", questionPayload(), false, PillId::claude},
        {"an uncatalogued terminal", questionPayload({{"term_program", "rxvt"}, {"bundle_id", "cool-retro-term"}}), true,
         ""},
        {"Codex anywhere", questionPayload({{"vimbel_agent", "codex"}, {"term_program", "rxvt"}}), false,
         PillId::codex},
        {"\"Codex\" is not codex", questionPayload({{"vimbel_agent", "Codex"}, {"term_program", "rxvt"}}), true, ""},
        {"Cursor", questionPayload({{"bundle_id", "cursor"}}), false, PillId::cursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HookWorld w;
        w.shell.defaults->setBool("terminalCardsEnabled", c.cards);
        w.sounds();
        // The rows vary the payload alone. The question itself is the default one, which is why
        // the pending question can be compared with oneQuestion() below.
        Relay& r = ask(w, c.payload);
        if (c.pill.empty()) {
            EXPECT_EQ(r.reply(), kAsk);
            EXPECT_EQ(w.closeCount(r), 1);
            EXPECT_FALSE(w.state->pendingQuestion.get());
            EXPECT_TRUE(w.sounds().empty());
            continue;
        }
        EXPECT_EQ(w.model->questionPillId(), c.pill);
        EXPECT_EQ(w.task(c.pill)->state, BotState::question);
        EXPECT_EQ(w.state->pendingQuestion.get(), oneQuestion());
        EXPECT_TRUE(w.state->isPinned);
        // Questions play the same sound as permission requests; there is no separate one.
        EXPECT_EQ(w.sounds(), std::vector<std::string>{"approval"});
        EXPECT_EQ(w.takePosted(), std::vector<std::string>{"ledgeFinch.hookExpand question"});
        EXPECT_EQ(w.closeCount(r), 0);
    }
}

TEST(HookRequests, QuestionsEndOneWayEach) {
    // Declared before the table because the first row's lambda captures it by reference and runs
    // later, inside the loop.
    const json answers = {{"Which?", "Two / Three"}};
    struct Case {
        const char* what;
        // Performs the one action that ends the question. It gets the relay as well, because a
        // hang-up has to come from the client's side.
        std::function<void(HookWorld&, Relay&)> end;
        std::string line;
        // True when the question is settled, which sets the pill to working and gives the focus
        // back. It is false for the card leaving the screen: the terminal gets the ask line, but
        // the pill stays in its question state and keeps the focus.
        bool dismissed;
        std::vector<std::string> recap;
    } cases[] = {
        {"answered",
         [&](HookWorld& w, Relay&) { w.model->sendQuestionAnswers(answers); },
         R"({"answers":{"Which?":"Two / Three"},"permissionDecision":"answer"})"
         "\n",
         true,
         {"answered q1"}},
        {"reply in terminal", [](HookWorld& w, Relay&) { w.model->sendQuestionAsk(); }, kAsk, true, {}},
        {"the card left the screen", [](HookWorld& w, Relay&) { w.model->releaseQuestionFD(); }, kAsk, false, {}},
        {"120 s passed", [](HookWorld& w, Relay&) { w.shell.loop.advance(120); }, kAsk, true, {}},
        {"the relay hung up",
         [](HookWorld& w, Relay& r) {
             r.hangUp();
             w.shell.loop.runUntil([&] { return !w.model->questionPending(); });
         },
         "",
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HookWorld w;
        // A focus other than the asking pill has to be set first, or there would be no telling
        // whether it was given back.
        w.state->focusId = std::string(PillId::resend);
        Relay& r = ask(w);
        EXPECT_EQ(w.state->focusId.get(), PillId::claude);
        // Each row starts 0.1 s short of the 120 s limit, which also shows that the limit does not
        // strike early. The timeout row then moves on by another 120 s and crosses it.
        w.shell.loop.advance(119.9);
        EXPECT_TRUE(w.model->questionPending());
        c.end(w, r);
        // After a hang-up the relay's own end may be closed, leaving nothing to read from, so the
        // reply is compared just while that descriptor is open.
        if (r.clientFd >= 0) {
            EXPECT_EQ(r.reply(), c.line);
        }
        EXPECT_EQ(w.closeCount(r), 1);
        EXPECT_FALSE(w.state->pendingQuestion.get());
        EXPECT_FALSE(w.state->isPinned);
        EXPECT_EQ(w.recap.calls, c.recap);
        EXPECT_EQ(w.task(PillId::claude)->state, c.dismissed ? BotState::working : BotState::question);
        EXPECT_EQ(w.state->focusId.get(), c.dismissed ? PillId::resend : PillId::claude);
        // Whatever comes later finds the question gone.
        w.model->sendQuestionAsk();
        // 300 s is well past the question's limit, so a timer left running would show up as a
        // second close.
        w.shell.loop.advance(300);
        EXPECT_EQ(w.closeCount(r), 1);
    }
}

// One question can be pending at a time. The newcomer takes the card, and the older relay gets the
// ask line so that its user can still answer in the terminal.
TEST(HookRequests, ANewerQuestionReplacesThePendingOne) {
    HookWorld w;
    w.state->focusId = std::string(PillId::resend);
    Relay& first = ask(w);
    w.shell.loop.advance(60);
    Relay& second = ask(w, questionPayload({{"vimbel_agent", "codex"}, {"session_id", "q2"}}), oneQuestion("Next?"));
    EXPECT_EQ(first.reply(), kAsk);
    EXPECT_EQ(w.closeCount(first), 1);
    EXPECT_EQ(w.state->pendingQuestion.get(), oneQuestion("Next?"));
    EXPECT_EQ(w.task(PillId::claude)->state, BotState::question) << "the older pill keeps its state";
    // The first question came at 0 s and the second at 60 s. This moves the clock to 121 s, past
    // the first one's limit of 120 s but just 61 s into the second, so a timer not tied to its own
    // question would end the wrong one.
    w.shell.loop.advance(61);
    EXPECT_TRUE(w.model->questionPending()) << "the first question's time limit does not end the second";
    // An answer may be a list as well as a single string, and it has to reach the relay as a list
    // in the same order.
    w.model->sendQuestionAnswers({{"Next?", json::array({"Two", "One"})}});
    // Both sides are parsed, so the check does not depend on the order in which the keys are
    // written.
    EXPECT_EQ(json::parse(*second.reply()),
              json::parse(R"({"permissionDecision":"answer","answers":{"Next?":["Two","One"]}})"));
    // The second question arrived while claude had the focus. Remembering the focus anew at that
    // point would have returned it there and lost the user's own choice.
    EXPECT_EQ(w.state->focusId.get(), PillId::resend) << "the focus from before the first question";
    EXPECT_EQ(w.recap.calls, std::vector<std::string>{"answered q2"});
}

TEST(HookRequests, AnApprovalAndAQuestionHoldThePinTogether) {
    // Deciding the approval keeps the island pinned for the question, and the other way round.
    for (bool approvalFirst : {true, false}) {
        SCOPED_TRACE(approvalFirst ? "approval decided first" : "question answered first");
        HookWorld w;
        // Both are asked in the same order in either round, and just the order of answering
        // changes. The pin has to depend on whether anything still waits, so the first answer must
        // not release it.
        Relay& q = ask(w);
        Relay& p = request(w, permission({{"vimbel_agent", "codex"}}));
        EXPECT_TRUE(w.state->isPinned);
        if (approvalFirst) {
            w.model->sendApprovalDecision(ApprovalDecision::allow);
            EXPECT_TRUE(w.state->isPinned) << "the question still holds it";
            w.model->sendQuestionAnswers({{"Which?", "One"}});
        } else {
            w.model->sendQuestionAnswers({{"Which?", "One"}});
            EXPECT_TRUE(w.state->isPinned) << "the approval still holds it";
            w.model->sendApprovalDecision(ApprovalDecision::allow);
        }
        EXPECT_FALSE(w.state->isPinned);
        EXPECT_EQ(w.closeCount(q), 1);
        EXPECT_EQ(w.closeCount(p), 1);
    }

    // Releasing the question unpins the island when nothing else holds it, and keeps the pin while an approval
    // waits.
    HookWorld alone;
    ask(alone);
    alone.model->releaseQuestionFD();
    EXPECT_FALSE(alone.state->isPinned);
    HookWorld both;
    ask(both);
    request(both, permission({{"vimbel_agent", "codex"}}));
    // As the next test shows, a question is kept when its card leaves because an approval took the
    // page. Setting the question's page here makes the call stand for its own card going away
    // while the approval waits.
    both.state->view = IslandView::question;
    both.model->releaseQuestionFD();
    EXPECT_TRUE(both.state->isPinned);
}

TEST(HookRequests, OtherAlertsDoNotHandAPendingQuestionBackToTheTerminal) {
    HookWorld w;
    // With the island open, cards turn the page directly, so the view can be checked without a
    // controller to act on posted messages.
    w.state->mode = IslandMode::expanded;
    Relay& q = ask(w);
    EXPECT_EQ(w.state->view.get(), IslandView::question);

    // The focused pill finishes: its card does not replace the question.
    w.event("UserPromptSubmit", questionPayload({{"session_id", "other"}}));
    w.event("Stop", questionPayload({{"session_id", "other"}}));
    EXPECT_EQ(w.state->view.get(), IslandView::question);

    // A permission request takes the page; the question card leaving the screen keeps the question.
    Relay& p = request(w, permission({{"vimbel_agent", "codex"}}));
    EXPECT_EQ(w.state->view.get(), IslandView::approval);
    // The same call handed the question back to the terminal in an earlier test. Here the approval
    // owns the page, so the card went away because it was covered and not because the user left
    // it, and the connection must stay open.
    w.model->releaseQuestionFD();
    EXPECT_TRUE(w.model->questionPending());
    EXPECT_EQ(w.closeCount(q), 0);

    // Once the approval is decided the question shows again, and can still be answered.
    w.model->sendApprovalDecision(ApprovalDecision::allow);
    EXPECT_EQ(p.reply(), "{\"permissionDecision\":\"allow\"}\n");
    // The end of the approval looks for something else that waits before it falls back to the
    // overview. Without that the question would be pending with no card to answer it on.
    EXPECT_EQ(w.state->view.get(), IslandView::question);
    EXPECT_TRUE(w.state->isPinned);
    w.model->sendQuestionAnswers({{"Which?", "Two"}});
    EXPECT_EQ(json::parse(*q.reply()), json::parse(R"({"permissionDecision":"answer","answers":{"Which?":"Two"}})"));
    EXPECT_EQ(w.closeCount(q), 1);
    // Nothing waits any more, so this time the overview is the right page.
    EXPECT_EQ(w.state->view.get(), IslandView::overview);
}

// The other way round: a question that came over a waiting permission request gives the page back to its card
// however the question ends, instead of the overview that would hide a request still waiting.
TEST(HookRequests, AQuestionOverAWaitingApprovalGivesThePageBackToIt) {
    struct Case {
        const char* what;
        // Each way of ending takes its own path through the model, and each has to find the
        // waiting approval again.
        std::function<void(HookWorld&, Relay&)> end;
    } cases[] = {
        {"answered", [](HookWorld& w, Relay&) { w.model->sendQuestionAnswers({{"Which?", "One"}}); }},
        {"reply in terminal", [](HookWorld& w, Relay&) { w.model->sendQuestionAsk(); }},
        {"the relay hung up",
         [](HookWorld& w, Relay& r) {
             r.hangUp();
             w.shell.loop.runUntil([&] { return !w.model->questionPending(); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HookWorld w;
        w.state->mode = IslandMode::expanded;
        // The same agent's pill asks both: it shows the request again once the question is gone.
        Relay& p = request(w, permission());
        EXPECT_EQ(w.state->view.get(), IslandView::approval);
        Relay& q = ask(w);
        EXPECT_EQ(w.state->view.get(), IslandView::question);
        EXPECT_EQ(w.task(PillId::claude)->state, BotState::question);
        c.end(w, q);
        EXPECT_FALSE(w.model->questionPending());
        EXPECT_EQ(w.state->view.get(), IslandView::approval);
        EXPECT_EQ(w.task(PillId::claude)->state, BotState::approval);
        EXPECT_TRUE(w.state->pendingApproval.get().has_value());
        EXPECT_TRUE(w.state->isPinned);
        // Shows that the restored card is still joined to its request: the denial reaches the
        // first relay, and after it the page and the pill are released.
        w.model->sendApprovalDecision(ApprovalDecision::deny);
        EXPECT_NE(p.reply()->find("deny"), std::string::npos);
        EXPECT_EQ(w.state->view.get(), IslandView::overview);
        EXPECT_NE(w.task(PillId::claude)->state, BotState::approval);
    }
}

TEST(HookRequests, AWaitingCardOverTheGreetingIsOpenedByTheIslandController) {
    // The start-up greeting shows: a card that waits for the user goes through the controller, which ends the
    // greeting, instead of only turning the page under it.
    for (bool question : {true, false}) {
        SCOPED_TRACE(question ? "question" : "approval");
        HookWorld w;
        w.state->mode = IslandMode::expanded;
        w.state->view = IslandView::greeting;
        // Drops anything posted while the world was set up, so that the message below can only
        // come from the card.
        w.takePosted();
        if (question)
            ask(w);
        else
            request(w, permission({{"vimbel_agent", "codex"}}));
        EXPECT_EQ(w.takePosted(), std::vector<std::string>{question ? "ledgeFinch.hookExpand question"
                                                                    : "ledgeFinch.hookExpand approval"});
        // Compares in both directions: a question must be pending in the first round and must not
        // be in the second.
        EXPECT_TRUE(w.model->questionPending() == question);
    }
    // Other pages still just turn an open island's page.
    HookWorld w;
    w.state->mode = IslandMode::expanded;
    w.state->view = IslandView::overview;
    w.takePosted();
    ask(w);
    EXPECT_EQ(w.state->view.get(), IslandView::question);
    // The view has changed already, so a posted request to expand would be one too many for an
    // island that is open.
    EXPECT_TRUE(w.takePosted().empty());
}

TEST(HookRequests, TheDemoAnswersItsOwnCards) {
    HookWorld w;
    // While the demo is active, decisions and answers go to it and not to a relay. The cards are
    // therefore placed straight into the state, with no connection or queue entry behind them.
    w.demo.active = true;
    w.state->pendingApproval = ApprovalInfo{"demo_session", "Bash", "ls", "", PillId::claude, UUID(), 1, "Demo"};
    w.state->isPinned = true;
    // The queue is empty, as with the leftover card in the queue test, but here the decision must
    // be passed on to the demo before the card and the pin are cleared.
    w.model->sendApprovalDecision(ApprovalDecision::always);
    EXPECT_EQ(w.demo.decisions, std::vector<std::string>{"always"});
    EXPECT_FALSE(w.state->pendingApproval.get());
    EXPECT_FALSE(w.state->isPinned);

    w.state->pendingQuestion = oneQuestion();
    w.model->sendQuestionAnswers({{"Which?", "One"}});
    // Asserted because the next line reads the first answer, which has to arrive in the form in
    // which it was sent.
    ASSERT_EQ(w.demo.answers.size(), 1u);
    EXPECT_EQ(w.demo.answers[0], json({{"Which?", "One"}}));
    EXPECT_FALSE(w.state->pendingQuestion.get());
    // Neither the demo's approval nor its answer may be recorded, or the recap would count things
    // the user did not decide in a real session.
    EXPECT_TRUE(w.recap.calls.empty());
}
