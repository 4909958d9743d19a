// Permission requests on the approval card and questions on the question card: each held relay gets one line at
// most, written off the main thread, and its connection is closed exactly once.
#include <cmath>

#include "App/Hooks/ClaudeHost.h"
#include "App/Hooks/HookContext.h"
#include "App/Hooks/HookSessionModel.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

using hook_context::jsonObject;
using hook_context::stringValue;
using nlohmann::json;

namespace {

std::string askLine() {
    return std::string(HookServer::askLine);
}

}  // namespace

// ---- Permission requests ----

void HookSessionModel::processPermissionRequest(std::shared_ptr<HeldConnection> connection, const json& payload) {
    // Each way out through askAtOnce comes before the request is queued, so a request sent back to
    // its terminal leaves no entry, hang-up watch or timer behind.
    const hook_context::Session ctx = hook_context::read(payload);
    const std::string projectName = sessionName(payload, ctx.cwd);
    auto askAtOnce = [&] { connection->send(askLine()); };

    const PillRoute route = routePill(HookMessageKind::permission, ctx, routingSettings(payload));
    if (route.outcome != PillRoute::Outcome::pill) return askAtOnce();
    const std::string& pill = route.pill;
    const std::optional<std::string>& hostApp = route.hostApp;

    // contains has to come first: on a const json, operator[] with a missing key is undefined
    // behaviour.
    const std::string tool = payload.contains("tool_name") && payload["tool_name"].is_string()
                                 ? payload["tool_name"].get<std::string>()
                                 : std::string("Tool");
    // With no "tool_input" this is an empty object, so the lookups below find nothing and the card
    // falls back to the tool's name.
    const json input = jsonObject(payload, "tool_input");
    const std::string inputKey = approvalInputKey(input);

    appendAppLog("PermissionRequest " + tool + " [" + pill + "]");
    if (tool == "AskUserQuestion") return askAtOnce();  // questions come through their own hook

    std::string command;
    if (tool == "ExitPlanMode") {
        command = planTitle(input.contains("plan") && input["plan"].is_string()
                                ? std::optional<std::string>(input["plan"].get<std::string>())
                                : std::nullopt);
    } else if (input.contains("command") && input["command"].is_string()) {
        command = input["command"].get<std::string>();
    } else {
        // The first key in the list with non-empty text wins and the rest are ignored: "Grep" with
        // path "src" and pattern "foo" becomes "Grep src".
        command = tool;
        // Without a shell command the card names what the tool acts on, so a grant never goes to an unseen file or
        // address.
        for (const char* key : {"file_path", "path", "url", "pattern", "query"})
            if (input.contains(key) && input[key].is_string() && !input[key].get<std::string>().empty()) {
                command += " " + input[key].get<std::string>();
                break;
            }
    }

    // The entry shares ownership of the connection, which keeps the relay held while the request
    // waits. The time stored last is what removeApproval counts the waiting seconds from.
    QueuedApproval request{UUID(), connection, ctx.sessionId, pill,    projectName,  ctx.cwd,
                           tool,   command,    inputKey,      hostApp, ctx.bundleId, now()};
    // The same as size >= maxEntries: with a limit of 5, a request that finds 4 waiting is taken
    // and one that finds 5 is sent back.
    if (approvals_.entries.size() > ApprovalQueue::maxEntries - 1) {
        appendAppLog("PermissionRequest " + tool + ": 5 already waiting, asked in the terminal");
        return askAtOnce();
    }

    holdEventsBack();
    approvals_.entries.push_back(request);
    activeSessionId_ = ctx.sessionId;
    // An agent with a pill of its own is created, named and noted the way its ordinary events do, so the pill's
    // fields never depend on which message came first.
    if (!route.external) {
        sessions_.note(pill, {ctx.sessionId, projectName, ctx.cwd, hostApp, ctx.bundleId, ctx.terminalTab}, true, now());
        upsertWorkspaceTask(pill, projectName, ctx.cwd, hostApp, ctx.bundleId, ctx.sessionId, ctx.terminalTab);
    } else {
        // An external agent is noted under its own name where others have the project name, and
        // with an empty working directory.
        sessions_.note(pill, {ctx.sessionId, route.agentName, std::string(), hostApp, ctx.bundleId, ctx.terminalTab},
                       true, now());
        upsertExternalAgent(pill, route.agentName);
    }
    state().updateTask(pill, BotState::approval);
    play("approval");

    // The callbacks below may run after this model is gone or the entry has moved in the queue.
    // They therefore hold a weak pointer, which no longer locks once the model is gone, and the id
    // to search by. Capturing the request instead would let the connection's own callback keep
    // that connection alive.
    const UUID id = request.id;
    std::weak_ptr<HookSessionModel*> weak = lifetime_;
    connection->watch([weak, id, pill] {
        auto self = weak.lock();
        if (!self) return;
        HookSessionModel& m = **self;
        // The relay hung up: the user answered in the terminal.
        if (std::any_of(m.approvals_.entries.begin(), m.approvals_.entries.end(),
                        [&](const QueuedApproval& e) { return e.id == id; }))
            m.removeApproval(id, std::nullopt, m.handledNote(pill));
    });
    // Two pills get a time limit of their own. A timer that fires after its request has ended
    // finds no entry with this id and does nothing.
    const double limit = pill == PillId::copilot || pill == PillId::muse ? shortApprovalTimeLimit : approvalTimeLimit;
    env_.loop->postAfter(limit, [weak, id, pill] {
        auto self = weak.lock();
        if (!self) return;
        HookSessionModel& m = **self;
        if (std::any_of(m.approvals_.entries.begin(), m.approvals_.entries.end(),
                        [&](const QueuedApproval& e) { return e.id == id; }))
            m.removeApproval(id, std::nullopt, m.waitingNote(pill));
    });
    // The new entry is at the back, so when an older request is on the card only the count
    // changes, say from 1 to 2, and the card stays on the older one.
    showApprovalHead();
}

// Makes the card match the front of the queue. It is called both when a request arrives and when
// one is removed with others still waiting, so it must cope with a front entry that is already on
// show.
void HookSessionModel::showApprovalHead() {
    if (approvals_.entries.empty()) return;
    AppState& s = state();
    const QueuedApproval& head = approvals_.entries.front();
    const auto count = static_cast<int64_t>(approvals_.entries.size());
    // Same request, so only the count may differ. Returning here keeps a new arrival from moving
    // the focus or reopening the view under the user.
    if (s.pendingApproval.get() && s.pendingApproval.get()->id == head.id) {
        if (s.pendingApproval.get()->queueCount != count)
            s.pendingApproval.mutate([&](std::optional<ApprovalInfo>& info) { info->queueCount = count; });
        return;
    }
    s.updateTask(head.pillId, BotState::approval);
    s.pendingApproval = ApprovalInfo{head.sessionId, head.tool, head.command, head.inputKey,
                                     head.pillId,    head.id,   count,        head.projectName};
    updatePin();
    // Saved only when nothing is saved yet: as one card follows another, the remembered focus
    // stays the one from before the first card, not the previous request's pill.
    if (!focusBeforeApproval_) focusBeforeApproval_ = s.focusId.get();
    setFocus(head.pillId);
    expandIfNeeded(IslandView::approval);
}

// A decision applies to the front entry. A caller that passes the id of the card it showed is
// protected from answering the next request if the front changed in the meantime; without an id,
// whatever is in front gets the decision.
void HookSessionModel::sendApprovalDecision(ApprovalDecision decision, const std::optional<UUID>& requestId) {
    AppState& s = state();
    // The demo's card has no queue entry behind it, so this branch needs an empty queue; a real
    // request that is waiting goes the normal way.
    if (env_.demo && env_.demo->isActive() && s.pendingApproval.get() &&
        s.pendingApproval.get()->sessionId == "demo_session" && approvals_.entries.empty()) {
        s.pendingApproval = std::nullopt;
        updatePin();
        showOverviewOrEmpty();
        env_.demo->handleApprovalDecision(decision);
        return;
    }
    if (approvals_.entries.empty()) {
        // The card outlived its request.
        s.pendingApproval = std::nullopt;
        updatePin();
        showOverviewOrEmpty();
        return;
    }
    // A copy, not a reference: removeApproval takes the entry out of the queue, and hostApp is
    // still read after that.
    const QueuedApproval head = approvals_.entries.front();
    if (requestId && *requestId != head.id) {
        appendAppLog("Approval decision for a request no longer on the card, ignored");
        return;
    }
    if (env_.recap) {
        env_.recap->recordDecision(head.pillId, std::string(rawValue(recordedDecision(decision))));
    }
    removeApproval(head.id, std::string(HookServer::decisionLine(decision)), std::nullopt);
    // The user types the plan change in the session's terminal.
    if (decision == ApprovalDecision::planChange && env_.workspace) ClaudeHost::activate(head.hostApp, *env_.workspace);
}

// The common end of a queued request, whether by decision, hang-up or time limit. With an answer
// the line is sent to the relay; without one the connection is just closed. The note matters only
// when no answer is given or, for the display, when nothing else is waiting.
void HookSessionModel::removeApproval(const UUID& id, std::optional<std::string> answer,
                                      std::optional<std::string> note) {
    // The entry leaves the queue before its connection is touched, so a hang-up callback that
    // follows the send or close finds no such id and can't end the request twice.
    std::optional<QueuedApproval> removed = approvals_.remove(id);
    if (!removed) return;  // a request ends once, whichever way comes first
    AppState& s = state();
    const auto seconds = static_cast<long long>(std::floor(now() - removed->received));
    const std::string reason = answer ? std::string("answered from Yarvo") : note ? *note : std::string("dropped");
    appendAppLog("Approval " + removed->tool + " closed after " + std::to_string(seconds) + " s: " + reason);

    if (answer)
        removed->connection->send(std::move(*answer));
    else
        removed->connection->close();

    // Another request from the same pill keeps it in the approval state; only its last one returns
    // it to working.
    if (!approvals_.hasEntries(removed->pillId)) {
        s.updateTask(removed->pillId, BotState::working);
        clearPillBadge(removed->pillId);
    }
    // The next request takes the card at once, and the note is then not shown: if the first of two
    // runs out of time, the second's card appears instead.
    if (!approvals_.entries.empty()) return showApprovalHead();

    s.pendingApproval = std::nullopt;
    updatePin();
    // The saved focus is used up here even when it isn't restored. It is restored only if the
    // focus is still on the closed request's pill, so a move the user made meanwhile stands, and
    // only if the earlier task still exists.
    if (focusBeforeApproval_) {
        const std::string before = *std::exchange(focusBeforeApproval_, std::nullopt);
        if (s.focusId.get() == removed->pillId && hasTask(before)) setFocus(before);
    }
    if (questionConnection_) {
        // A question is still waiting for its answer: it comes back instead of a note or the overview.
        questionCovered_ = false;
        expandIfNeeded(IslandView::question);
    } else if (note) {
        s.noteMessage = *note;
        s.view = IslandView::note;
        std::weak_ptr<HookSessionModel*> weak = lifetime_;
        env_.loop->postAfter(noteDisplay, [weak] {
            if (auto self = weak.lock()) (*self)->post(IslandNotification::islandCollapse);
        });
    } else {
        showOverviewOrEmpty();
    }
}

// ---- Questions ----

void HookSessionModel::processQuestionRequest(std::shared_ptr<HeldConnection> connection, const AskQuestion& parsed,
                                              const json& payload) {
    // Routing is settled before any question state changes, so a question that gets no pill is
    // sent back without disturbing the one already on the card.
    AppState& s = state();
    const hook_context::Session ctx = hook_context::read(payload);
    const std::string projectName = sessionName(payload, ctx.cwd);
    const PillRoute route = routePill(HookMessageKind::question, ctx, routingSettings(payload));
    if (route.outcome != PillRoute::Outcome::pill) {
        connection->send(askLine());
        return;
    }
    const std::string& pill = route.pill;
    const std::optional<std::string>& hostApp = route.hostApp;

    // A newer question replaces the pending one, whose relay is told to ask in its terminal.
    if (auto older = takeQuestionConnection()) older->send(askLine());
    // The flag described the replaced question; left set, it would make releaseQuestionFD ignore
    // the new one.
    questionCovered_ = false;

    holdEventsBack();
    // Must follow takeQuestionConnection above, which would otherwise hand back this new
    // connection as the older one.
    questionConnection_ = connection;
    activeSessionId_ = ctx.sessionId;
    questionPillId_ = pill;
    // The key under which the answer is recorded later. Without a usable session id it is built
    // from the pill and directory: pill "p" in "/w" gives "p+/w".
    questionSessionId_ = ctx.sessionId != "unknown" && !ctx.sessionId.empty() ? ctx.sessionId : pill + "+" + ctx.cwd;
    sessions_.note(pill, {ctx.sessionId, projectName, ctx.cwd, hostApp, ctx.bundleId, ctx.terminalTab}, true, now());
    upsertWorkspaceTask(pill, projectName, ctx.cwd, hostApp, ctx.bundleId, ctx.sessionId, ctx.terminalTab);
    s.updateTask(pill, BotState::question);
    s.pendingQuestion = parsed;
    updatePin();
    play("approval");
    // When one question replaces another, the focus from before the first is kept.
    if (!focusBeforeQuestion_) focusBeforeQuestion_ = s.focusId.get();
    setFocus(pill);
    expandIfNeeded(IslandView::question);

    std::weak_ptr<HookSessionModel*> weak = lifetime_;
    // Weak, so that the callbacks don't keep the connection alive. Comparing it with
    // questionConnection_ tells whether the question is still the current one: a late hang-up of a
    // replaced relay must not dismiss the newer card.
    std::weak_ptr<HeldConnection> held = connection;
    connection->watch([weak, held] {
        auto self = weak.lock();
        auto conn = held.lock();
        if (!self || !conn) return;
        HookSessionModel& m = **self;
        if (m.questionConnection_ == conn) m.dismissQuestionCard();  // the relay hung up
    });
    // The handle is kept so that takeQuestionConnection can cancel the limit once the question
    // ends another way.
    questionTimeout_ = env_.loop->postAfter(questionTimeLimit, [weak, held] {
        auto self = weak.lock();
        auto conn = held.lock();
        if (!self || !conn) return;
        HookSessionModel& m = **self;
        if (m.questionConnection_ != conn) return;
        // Never null here, since it was just found equal to conn. Taking it first leaves
        // dismissQuestionCard no connection to close, so the relay gets its line.
        m.takeQuestionConnection()->send(askLine());
        m.dismissQuestionCard();
    });
}

// Hands the held connection over to the caller and leaves null behind, so whoever takes it is the
// only one to send or close. A second call returns null, and the time limit is cancelled along
// with the first.
std::shared_ptr<HeldConnection> HookSessionModel::takeQuestionConnection() {
    questionTimeout_.cancel();
    questionTimeout_ = CancelHandle();
    return std::exchange(questionConnection_, nullptr);
}

void HookSessionModel::sendQuestionAnswers(const json& answers) {
    AppState& s = state();
    // Only with no relay held does the answer belong to the demo; a real question is answered even
    // while the demo runs.
    if (!questionConnection_ && env_.demo && env_.demo->isActive()) {
        s.pendingQuestion = std::nullopt;
        updatePin();
        showOverviewOrEmpty();
        env_.demo->handleQuestionAnswered(answers);
        return;
    }
    auto connection = takeQuestionConnection();
    // Emptied as it is read, so a repeated call doesn't record the same question twice.
    const std::string sessionKey = std::exchange(questionSessionId_, std::string());
    if (connection) {
        // When no line can be made of the answers, the connection is closed without one, so the
        // relay isn't left waiting.
        if (auto line = HookServer::answerLine(answers))
            connection->send(std::move(*line));
        else
            connection->close();
    }
    if (!sessionKey.empty() && env_.recap) env_.recap->recordQuestionAnswered(sessionKey);
    dismissQuestionCard();
}

void HookSessionModel::sendQuestionAsk() {
    if (auto connection = takeQuestionConnection()) connection->send(askLine());
    dismissQuestionCard();
}

// Lets the relay go after its card has already left the page, which is why the view and the focus
// are not changed here.
void HookSessionModel::releaseQuestionFD() {
    if (!questionConnection_) return;
    // The card went because an approval took the page, not because the user left it: the question stays.
    if (questionCovered_) return;
    takeQuestionConnection()->send(askLine());
    state().pendingQuestion = std::nullopt;
    updatePin();
}

void HookSessionModel::dismissQuestionCard() {
    AppState& s = state();
    // Still holds a connection when the relay hung up; after an answer or an ask line it is
    // already taken and this does nothing.
    if (auto connection = takeQuestionConnection()) connection->close();
    questionCovered_ = false;
    s.pendingQuestion = std::nullopt;
    updatePin();
    // The pill may also have a permission request in the queue, and then it goes back to waiting
    // for that approval rather than to working.
    s.updateTask(questionPillId_, approvals_.hasEntries(questionPillId_) ? BotState::approval : BotState::working);
    clearPillBadge(questionPillId_);
    // As with approvals, the focus goes back only if it is still on the question's pill and the
    // earlier task exists; the saved value is cleared either way.
    if (focusBeforeQuestion_) {
        const std::string before = *std::exchange(focusBeforeQuestion_, std::nullopt);
        if (s.focusId.get() == questionPillId_ && hasTask(before)) setFocus(before);
    }
    // A permission request the question came over is still waiting: its card comes back, not the overview.
    if (s.pendingApproval.get())
        s.view = IslandView::approval;
    else
        showOverviewOrEmpty();
}

}  // namespace lf
