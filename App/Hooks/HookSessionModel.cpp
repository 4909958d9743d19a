// Event processing, the pill tasks, alert focus and the status line.
#include "App/Hooks/HookSessionModel.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "App/Hooks/BuildFileDiff.h"
#include "App/Hooks/ClaudeHost.h"
#include "App/Hooks/HookContext.h"
#include "App/Hooks/StepTexts.h"
#include "App/PlanUsage/ClaudePlanGauge.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "App/State/SoundEngine.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Host/Workspace.h"
#include "YarvoKit/DiffEngine.h"
#include "YarvoKit/DiffStep.h"
#include "YarvoKit/PillCatalog.h"
#include "YarvoKit/PillColors.h"
#include "YarvoKit/StepIndex.h"

namespace lf {

using hook_context::stringValue;
using nlohmann::json;

namespace {

// The pointer goes into the vector itself, so it holds only until the list is next changed in size
// or order; null when no task has this id.
AgentTask* findTask(std::vector<AgentTask>& tasks, const std::string& id) {
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](const AgentTask& t) { return t.id == id; });
    return it == tasks.end() ? nullptr : &*it;
}

// Applies `change` to the pill's task, announcing it only when the task really changes: every announcement redraws
// the island, and most events of a busy session (a PostToolUse after its PreToolUse) change nothing shown.
// `unchanged` tells from the task as it is that the change would leave it equal, so the common case copies nothing.
template <class Change, class Unchanged>
void changeTask(AppState& state, const std::string& id, Change&& change, Unchanged&& unchanged) {
    // Works on a copy outside the list, so a change that turns out equal never reaches `mutate`
    // and nothing is announced. An unknown id is ignored.
    const auto& tasks = state.tasks.get();
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](const AgentTask& t) { return t.id == id; });
    if (it == tasks.end() || unchanged(*it)) return;
    AgentTask changed = *it;
    change(changed);
    if (changed == *it) return;
    // Looked up again because `mutate` hands over its own mutable list; the id was found just
    // above, so the result is not null.
    state.tasks.mutate([&](std::vector<AgentTask>& list) { *findTask(list, id) = std::move(changed); });
}

// For callers without a cheap test: the task is copied each time, but still stored only when the
// copy differs.
template <class Change>
void changeTask(AppState& state, const std::string& id, Change&& change) {
    changeTask(state, id, std::forward<Change>(change), [](const AgentTask&) { return false; });
}

// Pages that open a closed island by themselves (see expandIfNeeded). Other pages at most reveal a
// hidden one.
bool isAlertPage(IslandView page) {
    switch (page) {
        case IslandView::approval:
        case IslandView::question:
        case IslandView::error:
        case IslandView::finished:
        case IslandView::confused:
            return true;
        default:
            return false;
    }
}

// Short form for log lines only; sessions are looked up by their full id.
std::string shortId(const std::string& session) {
    return Text::prefix(session, 8);
}

const std::string kDash = " \u2014 ";

}  // namespace

// Lives on processEvent's stack and refers to the caller's name and payload. A handler that posts
// work for later must copy what it needs, as onStop does with the pill.
struct HookSessionModel::Event {
    const std::string& name;
    const json& payload;
    const json& input;  // "tool_input" when it is an object, else an empty one
    hook_context::Session session;
    PillRoute route;
    std::string sessionName;
    PillSessionRegistry::Display display;
    // The recap's key: the session, or the pill and folder when the relay sent no session.
    std::string sessionKey;
    // Taken before the handler runs, so a pill that gains the focus by being created in this event
    // still counts as unfocused here.
    bool focused = false;

    const std::string& pill() const { return route.pill; }
};

// What judgeWaiting decides from. The two pointers are borrowed, from the state or from a value
// about to be stored, so an instance must not outlive the call it is made for.
struct HookSessionModel::WaitInputs {
    IslandMode mode = IslandMode::hidden;
    bool desktop = false;
    bool approval = false;
    bool question = false;
    const std::vector<AgentTask>* tasks = nullptr;
    const std::optional<std::string>* focus = nullptr;
};

// Subscribes the waiting judgement to each piece of state it depends on. `lifetime_` holds a
// pointer to this object; posted callbacks keep only a weak reference to it and so notice when the
// model is gone.
HookSessionModel::HookSessionModel(HookSessionEnvironment environment)
    : env_(environment), lifetime_(std::make_shared<HookSessionModel*>(this)) {
    if (!env_.state) return;
    AppState& s = *env_.state;
    // Each with the value it is about to store.
    auto judgeWith = [this](auto change) {
        // The state still holds the old value while this runs, so the inputs are read from it and
        // the changing one is then overwritten. Judging before the store takes a judgement back
        // before the change can be seen.
        return [this, change](const auto& value) {
            WaitInputs in = currentWaitInputs();
            change(in, value);
            judgeWaiting(in);
        };
    };
    waitSubscriptions_.push_back(s.mode.onChange(judgeWith([](WaitInputs& in, IslandMode m) { in.mode = m; })));
    waitSubscriptions_.push_back(s.dudadOnDesktop.onChange(judgeWith([](WaitInputs& in, bool d) { in.desktop = d; })));
    waitSubscriptions_.push_back(s.pendingApproval.onChange(
        judgeWith([](WaitInputs& in, const std::optional<ApprovalInfo>& a) { in.approval = a.has_value(); })));
    waitSubscriptions_.push_back(s.pendingQuestion.onChange(
        judgeWith([](WaitInputs& in, const std::optional<AskQuestion>& q) { in.question = q.has_value(); })));
    waitSubscriptions_.push_back(
        s.tasks.onChange(judgeWith([](WaitInputs& in, const std::vector<AgentTask>& t) { in.tasks = &t; })));
    waitSubscriptions_.push_back(
        s.focusId.onChange(judgeWith([](WaitInputs& in, const std::optional<std::string>& f) { in.focus = &f; })));
    // The subscriptions report changes only, so the starting state is judged once by hand.
    judgeWaiting(currentWaitInputs());
}

HookSessionModel::~HookSessionModel() {
    // The subscriptions capture `this`, so they go first, before anything below can set them off.
    waitSubscriptions_.clear();
    questionTimeout_.cancel();
    // Relays still held get no line; their connections close as the last references go.
    for (QueuedApproval& e : approvals_.entries) e.connection->close();
    if (questionConnection_) questionConnection_->close();
}

Installed<HookSessionModel>& HookSessionModel::installed() {
    static Installed<HookSessionModel> slot("HookSessionModel");
    return slot;
}

HookSessionModel& HookSessionModel::shared() {
    return installed().get();
}

// Sessions and plan usage are timed by the loop's clock, the same loop that runs the settle timer
// in onStop.
double HookSessionModel::now() const {
    return env_.loop->clock().now();
}

// The sound engine is optional: without one the model is silent and everything else goes on.
void HookSessionModel::play(std::string_view sound) {
    if (env_.sound) env_.sound->play(sound);
}

void HookSessionModel::post(const std::string& name) {
    env_.center->post(name);
}

void HookSessionModel::postExpand(IslandView page) {
    env_.center->post(IslandNotification::hookExpand, page);
}

// The views animate focus changes themselves (spring, response 0.5, damping 0.72).
void HookSessionModel::setFocus(const std::optional<std::string>& pill) {
    state().focusId = pill;
}

bool HookSessionModel::hasTask(const std::string& id) const {
    const auto& tasks = state().tasks.get();
    return std::any_of(tasks.begin(), tasks.end(), [&](const AgentTask& t) { return t.id == id; });
}

// An unknown host, no workspace or no front application all count as not in front, so a turn's end
// then alerts instead of leaving only a badge.
bool HookSessionModel::hostInFront(const std::optional<std::string>& hostApp) const {
    if (!hostApp || !env_.workspace) return false;
    const auto front = env_.workspace->frontmostApplication();
    return front && front->bundleIdentifier == *hostApp;
}

// Either sign is enough: a relay held open for an answer, or a question in the state.
bool HookSessionModel::questionPending() const {
    return questionConnection_ != nullptr || state().pendingQuestion.get().has_value();
}

// Worked out afresh from the queue and the question rather than counted, so an extra call does no
// harm. It has to follow a change to either of them.
void HookSessionModel::updatePin() {
    state().isPinned = !approvals_.entries.empty() || questionPending();
}

void HookSessionModel::showOverviewOrEmpty() {
    state().view = state().tasks->empty() ? IslandView::empty : IslandView::overview;
}

// Nothing clears the line. The comparison runs before the change, so `line` is read while still
// whole and moved from at most once.
void HookSessionModel::setFinalLine(const std::string& pill, std::optional<std::string> line) {
    if (!hasTask(pill)) return;
    changeTask(
        state(), pill, [&](AgentTask& t) { t.finalLine = std::move(line); },
        [&](const AgentTask& t) { return t.finalLine == line; });
}

// ---- Names ----

std::string HookSessionModel::aliasProjectName(std::string_view name) {
    // Three spellings in any letter case map to one display name; any other name comes back with
    // its own capitals.
    const std::string lower = Text::lowercased(name);
    if (lower == "ledge-finch" || lower == "ledgefinch" || lower == "ledge_finch") return "Ledge Finch";
    return std::string(name);
}

// The first that is not empty wins: the session's title, the last part of its root, the last part
// of the working folder, then "Session". A title is used as it stands; only folder names go
// through the alias, so a root ending in "ledge-finch" shows as "Ledge Finch".
std::string HookSessionModel::sessionName(const json& payload, const std::string& cwd) {
    const std::string title = stringValue(payload, "session_title");
    if (!title.empty()) return title;
    const std::string root = stringValue(payload, "session_root");
    std::string last = StepTexts::lastPathComponent(root.empty() ? cwd : root);
    if (last.empty()) last = "Session";
    return aliasProjectName(last);
}

std::string HookSessionModel::planTitle(const std::optional<std::string>& plan) {
    if (!plan) return "Plan";
    // The first line that is not blank decides, without its leading "#" and spaces: "## Fix login"
    // gives "Fix login". If that line holds nothing but such marks the title is "Plan", and later
    // lines are not tried.
    for (const std::string& line : Text::split(*plan, "\n")) {
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::size_t start = line.find_first_not_of("# ");
        const std::string title = start == std::string::npos ? std::string() : line.substr(start);
        return title.empty() ? "Plan" : title;
    }
    return "Plan";
}

// Text form of a tool's input for matching a later event to the approval it belongs to. An input
// that is missing, empty or not writable as JSON gives the empty key.
std::string HookSessionModel::approvalInputKey(const json& input) {
    if (!input.is_object() || input.empty()) return {};
    try {
        return input.dump();  // objects keep their keys sorted, so equal inputs give equal keys
    } catch (const json::exception&) {
        return {};  // text that is not UTF-8
    }
}

// Falls back to "VS Code" when there is no Claude task, when its host is not known, or when the
// host has no display name.
std::string HookSessionModel::claudeHostName() const {
    for (const AgentTask& t : state().tasks.get())
        if (t.id == PillId::claude) {
            if (t.hostApp)
                if (auto name = ClaudeHost::displayName(*t.hostApp)) return *name;
            break;
        }
    return "VS Code";
}

// Pills with a fixed host are named here; any other pill, Claude's included, is described by the
// app Claude runs in.
std::string HookSessionModel::handledNote(const std::string& pill) const {
    if (pill == PillId::cursor) return "Handled in Cursor.";
    if (pill == PillId::codex) return "Handled in Codex.";
    if (pill == PillId::copilot) return "Handled in Copilot CLI.";
    if (pill == PillId::muse) return "Handled in Muse Code.";
    if (pill == PillId::hermes) return "Handled in Hermes.";
    return "Handled in " + claudeHostName() + ".";
}

// Parallel to handledNote: a pill that gets its own host name needs a line in both.
std::string HookSessionModel::waitingNote(const std::string& pill) const {
    if (pill == PillId::cursor) return "Still waiting in Cursor.";
    if (pill == PillId::codex) return "Still waiting in Codex.";
    if (pill == PillId::copilot) return "Still waiting in Copilot CLI.";
    if (pill == PillId::muse) return "Still waiting in Muse Code.";
    if (pill == PillId::hermes) return "Still waiting in Hermes.";
    return "Still waiting in " + claudeHostName() + ".";
}

// ---- Tasks ----

void HookSessionModel::upsertWorkspaceTask(const std::string& id, const std::string& projectName,
                                           const std::string& cwd, const std::optional<std::string>& hostApp,
                                           const std::string& bundleId, const std::string& session,
                                           const TerminalTab& terminalTab) {
    AppState& s = state();
    if (hasTask(id)) {
        const auto owner = sessions_.displayOwner(id);
        // Several sessions can share one pill. Without this check each event would switch the
        // name, folder and terminal to whichever session spoke last. A pill without an owner takes
        // the values of any session.
        if (owner && owner->session != session) return;  // the task follows only its display owner
        changeTask(
            s, id,
            [&](AgentTask& t) {
                t.name = projectName;
                // An empty folder or bundle id means the event did not carry it, so the earlier
                // value stays. The host app (Claude's pill only) and the terminal tab are replaced
                // even by an absent value.
                if (!cwd.empty()) t.sessionCwd = cwd;
                if (id == PillId::claude) t.hostApp = hostApp;
                if (!bundleId.empty()) t.sessionBundleId = bundleId;
                t.sessionTerminalTab = terminalTab;
                t.stepIndex = clampedStepIndex(t);
            },
            [&](const AgentTask& t) {
                // Must test each field the change above sets, by the same conditions. A field set
                // there but left out here would keep its old value whenever the others are equal.
                return t.name == projectName && (cwd.empty() || t.sessionCwd == cwd) &&
                       (id != PillId::claude || t.hostApp == hostApp) &&
                       (bundleId.empty() || t.sessionBundleId == bundleId) && t.sessionTerminalTab == terminalTab &&
                       t.stepIndex == clampedStepIndex(t);
            });
        return;
    }

    AgentTask t;
    t.id = id;
    t.name = projectName;
    // Pills in the catalogue bring their own source and default colour; an unknown id gets a
    // neutral grey and counts as an agent.
    if (const PillDefinition* d = PillCatalog::definition(id)) {
        t.color = PillColors::color(id, d->defaultColor, PillColors::stored(*env_.defaults));
        t.source = d->source;
    } else {
        t.color = "#C0C4CC";
        t.source = AgentSource::agent;
    }
    t.state = BotState::idle;
    t.isIntegration = true;
    if (id == PillId::claude) t.hostApp = hostApp;
    if (!bundleId.empty()) t.sessionBundleId = bundleId;
    t.sessionTerminalTab = terminalTab;

    // New pills go right behind the main pill, or to the front when the main pill has no task:
    // with main A in [A, B], a new C gives [A, C, B].
    s.tasks.mutate([&](std::vector<AgentTask>& tasks) {
        auto main =
            std::find_if(tasks.begin(), tasks.end(), [&](const AgentTask& x) { return x.id == s.mainPillId.get(); });
        tasks.insert(main == tasks.end() ? tasks.begin() : main + 1, std::move(t));
    });
    // The first pill takes the focus; later ones leave it where it is. The mode is synced last,
    // when both the task and the focus are in place.
    if (!s.focusId.get()) s.focusId = id;
    s.syncMode();
}

// Only creates: an agent's pill that exists keeps its name and colour, unlike a workspace pill,
// which upsertWorkspaceTask refreshes.
void HookSessionModel::upsertExternalAgent(const std::string& id, const std::string& name) {
    if (hasTask(id)) return;
    AppState& s = state();
    AgentTask t;
    t.id = id;
    t.name = name;
    if (const PillDefinition* d = PillCatalog::definition(id))
        t.color = PillColors::color(id, d->defaultColor, PillColors::stored(*env_.defaults));
    else
        t.color = IslandConst::colorForProject(name);
    t.state = BotState::idle;
    t.source = AgentSource::agent;
    t.isIntegration = false;
    s.tasks.mutate([&](std::vector<AgentTask>& tasks) {
        // Agents' own pills stand directly behind Claude's, or at the end of the list when Claude
        // has no task.
        auto claude =
            std::find_if(tasks.begin(), tasks.end(), [](const AgentTask& x) { return x.id == PillId::claude; });
        tasks.insert(claude == tasks.end() ? tasks.end() : claude + 1, std::move(t));
    });
    if (!s.focusId.get()) s.focusId = id;
    s.syncMode();
}

// Uses `mutate` directly rather than changeTask, since an added step is a change each time, even
// when its text repeats the one before.
void HookSessionModel::appendStep(const std::string& id, const std::string& step) {
    if (!hasTask(id)) return;
    state().tasks.mutate([&](std::vector<AgentTask>& tasks) {
        AgentTask& t = *findTask(tasks, id);
        t.steps.push_back(step);
        // One step is added per call, so dropping the oldest one is enough to keep the list within
        // the limit.
        if (t.steps.size() > maxSteps) t.steps.erase(t.steps.begin());
        // The index jumps to the new step. In a full list the size and the index stay the same
        // from one step to the next; the serial still goes up and so tells that a step came.
        t.stepIndex = static_cast<int64_t>(t.steps.size()) - 1;
        ++t.stepSerial;
    });
}

void HookSessionModel::setPillBadge(const std::string& id, PillBadge badge) {
    if (!hasTask(id)) return;
    changeTask(state(), id, [&](AgentTask& t) { t.pillBadge = badge; });
}

void HookSessionModel::clearPillBadge(const std::string& id) {
    if (!hasTask(id)) return;
    changeTask(state(), id, [&](AgentTask& t) { t.pillBadge.reset(); });
}

// Called after a session ends or finishes its turn, when the pill may belong to another session:
// the task takes over that session's name, folder and terminal. An owner without a project name
// changes nothing, and an empty folder or bundle id keeps the old one.
void HookSessionModel::applyDisplayOwner(const std::string& pill) {
    const auto owner = sessions_.displayOwner(pill);
    if (!owner || !hasTask(pill) || owner->projectName.empty()) return;
    changeTask(state(), pill, [&](AgentTask& t) {
        t.name = owner->projectName;
        if (!owner->cwd.empty()) t.sessionCwd = owner->cwd;
        if (pill == PillId::claude) t.hostApp = owner->hostApp;
        if (!owner->bundleId.empty()) t.sessionBundleId = owner->bundleId;
        t.sessionTerminalTab = owner->terminalTab;
        t.stepIndex = clampedStepIndex(t);
    });
}

// Brings a page up by the island's present mode: an open island switches its page here, a closed
// one is asked by notification to open or reveal itself.
void HookSessionModel::expandIfNeeded(IslandView page) {
    AppState& s = state();
    const bool waitingCard = page == IslandView::approval || page == IslandView::question;
    // An expanded island that still shows its greeting is treated as closed when an approval or a
    // question comes; for other pages it counts as open.
    if (s.mode.get() == IslandMode::expanded && !(waitingCard && s.view.get() == IslandView::greeting)) {
        switch (page) {
            case IslandView::approval:
            case IslandView::question:
                // Noted because the approval takes the place of a question card that is still
                // unanswered.
                if (page == IslandView::approval && s.view.get() == IslandView::question && questionPending())
                    questionCovered_ = true;
                s.view = page;
                break;
            case IslandView::error:
            case IslandView::finished:
            case IslandView::confused:
                // Never over a waiting card: a pending question would go back to the terminal with its card.
                if (!s.pendingApproval.get() && !questionPending()) s.view = page;
                break;
            // Overview requests end here: an island already open keeps the page it shows.
            default:
                break;
        }
        return;
    }
    // Closed, or still greeting: the island controller opens the card (and ends the greeting, whose fold would
    // take a waiting card off the screen).
    if (isAlertPage(page))
        postExpand(page);
    else if (s.mode.get() == IslandMode::hidden)
        post(IslandNotification::hookReveal);
}

// ---- Alert focus ----

bool HookSessionModel::showsAlert(const std::string& pill, bool focused) {
    if (focused) return true;
    AppState& s = state();
    if (!s.alertsFromAllPills.get()) return false;
    // A card waiting for an answer keeps the focus; moving it would put another pill behind that
    // card.
    if (s.pendingApproval.get() || s.pendingQuestion.get()) return false;
    if (s.mode.get() == IslandMode::expanded) {
        const IslandView v = s.view.get();
        // On an open island only these four pages give way to an alert; any other page stays.
        if (v != IslandView::overview && v != IslandView::empty && v != IslandView::error && v != IslandView::finished)
            return false;
    }
    // Only the first of several alerts stores the focus. With A focused and alerts from B and then
    // C, A is remembered and C is the alert's pill, so the focus can go back to A rather than to
    // B.
    if (!focusBeforeAlert_) focusBeforeAlert_ = s.focusId.get();
    alertPill_ = pill;
    setFocus(pill);
    return true;
}

void HookSessionModel::restoreAlertFocus() {
    if (!focusBeforeAlert_) return;
    // Both notes are taken out before any check, so they serve once: if the focus is not restored
    // now, a later call will not try again.
    const std::optional<std::string> remembered = std::exchange(focusBeforeAlert_, std::nullopt);
    const std::optional<std::string> alert = std::exchange(alertPill_, std::nullopt);
    AppState& s = state();
    if (s.pendingApproval.get()) return;
    const auto& focus = s.focusId.get();
    // The focus goes back only while it is still on the alert's pill. After an alert moved it from
    // A to B it returns to A, but if it has since gone to C it stays on C.
    const bool restore = focus ? (alert && *focus == *alert && *alert != *remembered) : !alert;
    if (!restore) return;
    // The remembered pill may have been removed during the alert; the focus then stays where it
    // is.
    if (hasTask(*remembered)) setFocus(remembered);
}

// ---- Events ----

PillRoutingSettings HookSessionModel::routingSettings(const json& payload) const {
    // Hermes approvals need both the setting and a payload that says a transport exists. A missing
    // value, or one that is not a boolean, counts as no transport.
    const auto transport = payload.find("vimbel_has_transport");
    const bool hasTransport = transport != payload.end() && transport->is_boolean() && transport->get<bool>();
    PillRoutingSettings settings;
    settings.terminalCards = env_.defaults->boolValue("terminalCardsEnabled");
    settings.hermesApprovals = hasTransport && env_.defaults->boolValue("hermesApprovalsEnabled");
    return settings;
}

const HookSessionModel::EventHandler* HookSessionModel::eventHandler(std::string_view name) {
    // Built once and kept for the process, so the returned pointers stay valid. The `std::less<>`
    // comparator lets a string_view be looked up without making a string. Unknown names give null.
    static const std::map<std::string, EventHandler, std::less<>> handlers = {
        {"SessionStart", &HookSessionModel::onSessionStart},
        {"UserPromptSubmit", &HookSessionModel::onUserPromptSubmit},
        {"PreToolUse", &HookSessionModel::onPreToolUse},
        {"PostToolUse", &HookSessionModel::onPostToolUse},
        {"PostToolUseFailure", &HookSessionModel::onPostToolUseFailure},
        {"Notification", &HookSessionModel::onNotification},
        {"Stop", &HookSessionModel::onStop},
        {"StopFailure", &HookSessionModel::onStopFailure},
        {"Interrupt", &HookSessionModel::onInterrupt},
        {"SessionEnd", &HookSessionModel::onSessionEnd},
        {"SubagentStart", &HookSessionModel::onSubagentStart},
        {"SubagentStop", &HookSessionModel::onSubagentStop},
    };
    const auto it = handlers.find(name);
    return it == handlers.end() ? nullptr : &it->second;
}

// Routes the event to a pill, clears approvals it shows to be answered, then runs the handler for
// its name. An event that belongs to no pill leaves only a log line.
void HookSessionModel::processEvent(const std::string& name, const json& payload) {
    Event e{name, payload, hook_context::objectMember(payload, "tool_input")};
    e.session = hook_context::read(payload);
    const hook_context::Session& ctx = e.session;
    e.sessionName = sessionName(payload, ctx.cwd);
    e.route = routePill(HookMessageKind::event, ctx, {});
    if (e.route.outcome != PillRoute::Outcome::pill) {
        // The relay names what it found in the session's ancestry, so the log tells why no host was recognised.
        const std::string found = stringValue(payload, "host_process");
        appendAppLog("Ignored " + name + " from " + (ctx.termProgram.empty() ? ctx.bundleId : ctx.termProgram) + " (" +
                     e.sessionName + ")" + (found.empty() ? "" : kDash + "host process: " + found));
        return;
    }
    const std::string& pill = e.pill();
    e.focused = state().focusId.get() == pill;
    // An external agent's sessions appear under the agent's name and without a folder; other
    // sessions bring their project name and working folder.
    e.display = {ctx.sessionId, e.route.external ? e.route.agentName : e.sessionName,
                 e.route.external ? std::string() : ctx.cwd, e.route.hostApp, ctx.bundleId, ctx.terminalTab};
    // Without a usable session id the pill and folder stand in, so pill p in /work gets the key
    // "p+/work". Otherwise the recap would mix the turns of all sessions that sent none.
    e.sessionKey = ctx.sessionId != "unknown" && !ctx.sessionId.empty() ? ctx.sessionId : pill + "+" + ctx.cwd;

    // Requests this event shows were answered in the terminal.
    if (!approvals_.entries.empty()) {
        const std::string tool = stringValue(payload, "tool_name");
        // Approvals found answered go without a decision, only with the note on where they were
        // handled.
        for (const QueuedApproval& q : approvals_.resolved(name, ctx.sessionId, pill, tool, approvalInputKey(e.input)))
            removeApproval(q.id, std::nullopt, handledNote(q.pillId));
        const bool stillWaits = std::any_of(approvals_.entries.begin(), approvals_.entries.end(), [&](const auto& q) {
            return q.pillId == pill && q.sessionId == ctx.sessionId;
        });
        // While a request of the same session and pill still waits, the event stops here: the
        // handler does not run, and the pill's state, steps and recap stay as they are.
        if (stillWaits) return;
    }

    // A name without a handler is not an error; such an event has still had its part in clearing
    // approvals above.
    if (const EventHandler* handler = eventHandler(name)) (this->**handler)(e);

    // Another session of this pill may still have a request waiting while the handler has just set
    // "working" or "finished"; the pill must go on showing the approval.
    if (approvals_.hasEntries(pill)) state().updateTask(pill, BotState::approval);
}

// Handlers that also call upsertPill call this first, so the registry already knows the session
// when upsertWorkspaceTask asks for the pill's owner.
void HookSessionModel::noteSession(const Event& e, bool working) {
    sessions_.note(e.pill(), e.display, working, now());
}

void HookSessionModel::upsertPill(const Event& e) {
    if (e.route.external)
        upsertExternalAgent(e.pill(), e.route.agentName);
    else
        upsertWorkspaceTask(e.pill(), e.display.projectName, e.session.cwd, e.route.hostApp, e.session.bundleId,
                            e.session.sessionId, e.session.terminalTab);
}

void HookSessionModel::alertTurnEnd(const Event& e, IslandView page, PillBadge badge, std::string_view sound) {
    // Asked here, of the turns' ends only: the window in front is a question to the X server, not for every event.
    if (hostInFront(e.route.hostApp)) {
        setPillBadge(e.pill(), badge);
        return;
    }
    // The sound plays even when showsAlert then refuses the card and only a badge is left.
    play(sound);
    if (showsAlert(e.pill(), e.focused))
        expandIfNeeded(page);
    else
        setPillBadge(e.pill(), badge);
}

void HookSessionModel::onSessionStart(const Event& e) {
    const std::string& pill = e.pill();
    activeSessionId_ = e.session.sessionId;
    // A session that has just started is not working yet; its first prompt or tool marks it so.
    noteSession(e, false);
    upsertPill(e);
    setFinalLine(pill, std::nullopt);
    appendAppLog("SessionStart " + (e.route.external ? pill : e.sessionName) + " (" + shortId(e.session.sessionId) +
                 ")");
    post(IslandNotification::checkMondayRecap);
    expandIfNeeded(IslandView::overview);
    play("work");
    const std::string platform = stringValue(e.payload, "platform");
    // A Hermes session started from elsewhere than the command line shows its platform as the
    // first step, with a capital: "telegram" becomes "Telegram".
    if (pill == PillId::hermes && !platform.empty() && platform != "cli")
        appendStep(pill, Text::uppercased(Text::prefix(platform, 1)) + Text::substring(platform, 1));
}

void HookSessionModel::onUserPromptSubmit(const Event& e) {
    const std::string& pill = e.pill();
    activeSessionId_ = e.session.sessionId;
    // From here the session counts as working until its turn ends; onStop and its settle timer
    // depend on that count.
    noteSession(e, true);
    upsertPill(e);
    setFinalLine(pill, std::nullopt);
    state().updateTask(pill, BotState::thinking);
    const std::string prompt = stringValue(e.payload, "prompt");
    // Only the first 60 characters are shown; an empty prompt adds no step.
    if (!prompt.empty()) appendStep(pill, Text::prefix(prompt, 60));
    if (env_.recap) env_.recap->userPromptSubmit(e.sessionKey, pill, e.sessionName);
    post(IslandNotification::checkMondayRecap);
    expandIfNeeded(IslandView::overview);
}

void HookSessionModel::onPreToolUse(const Event& e) {
    const std::string& pill = e.pill();
    activeSessionId_ = e.session.sessionId;
    std::string tool = stringValue(e.payload, "tool_name");
    // Only a name that is absent or not a string becomes "Tool"; an empty string stays empty.
    if (!e.payload.contains("tool_name") || !e.payload["tool_name"].is_string()) tool = "Tool";
    setFinalLine(pill, std::nullopt);
    if (env_.recap) env_.recap->preToolUse(e.sessionKey, tool);
    // Leaves before the session is noted or a pill is made. mayWait relies on this when it lets
    // such a start wait even for the pill being shown.
    if (tool == "AskUserQuestion") return;  // the question card shows it
    noteSession(e, true);
    upsertPill(e);
    // Matches the bare name and a prefixed one such as "server:ask_question". mayWait makes the
    // same test, because this case plays a sound; the two must agree.
    const bool question = tool == "ask_question" || tool.ends_with(":ask_question");
    state().updateTask(pill, question ? BotState::question : BotState::working);
    appendStep(pill, StepTexts::localizedStep(tool, e.input));
    if (question) {
        play("question");
        expandIfNeeded(IslandView::overview);
    }
    appendAppLog("PreToolUse " + tool);
}

void HookSessionModel::onPostToolUse(const Event& e) {
    const std::string& pill = e.pill();
    AppState& s = state();
    noteSession(e, true);
    // Unlike a tool's start, its end creates no pill: without a task the event has nothing to
    // show.
    s.updateTask(pill, BotState::working);
    std::optional<std::string> tool;
    if (e.payload.contains("tool_name") && e.payload["tool_name"].is_string()) tool = e.payload["tool_name"];
    if (auto diff = buildFileDiff(tool, e.input, pill)) {
        // The id ties the step to the stored diff, so the diff is stored first. The step and the
        // recap get only the file's name, not its path.
        const int64_t id = s.appendSessionDiff(*diff, pill);
        const std::string file = StepTexts::lastPathComponent(diff->path);
        appendStep(pill, makeDiffStep(file, diff->added, diff->removed, id));
        if (env_.recap) env_.recap->recordFileDiff(e.sessionKey, file, diff->added, diff->removed);
    }
}

void HookSessionModel::onPostToolUseFailure(const Event& e) {
    // A failed tool does not end the turn, so the session goes on counting as working.
    noteSession(e, true);
    state().updateTask(e.pill(), BotState::working);
    appendStep(e.pill(), "\u26A0 failed");
}

void HookSessionModel::onNotification(const Event& e) {
    const std::string& pill = e.pill();
    noteSession(e, false);
    const std::string message = stringValue(e.payload, "message");
    const std::string lower = Text::lowercased(message);
    // Searched anywhere in the lowercased text and tested before the question mark: "Rate limit
    // reached, continue?" shows the limit, not a question. A message that fits neither changes
    // only the session's record.
    if (lower.find("rate limit") != std::string::npos || lower.find("limite d") != std::string::npos) {
        state().updateTask(pill, BotState::ratelimit);
        play("rate");
    } else if (message.ends_with("?")) {
        state().updateTask(pill, BotState::question);
        appendStep(pill, message);
    }
}

void HookSessionModel::onStop(const Event& e) {
    const std::string& pill = e.pill();
    // The turn is ended first, since both the owner applied next and the choice between session
    // and whole pill follow from the sessions left.
    const auto scope = sessions_.endTurn(pill, e.session.sessionId, now());
    applyDisplayOwner(pill);
    // The agent's final answer: Claude Code's and Codex's field, Gemini CLI's (AfterAgent), else a plain message.
    std::string text;
    // The first key that holds a string wins, even an empty one; later keys are tried only when
    // the earlier are missing or not strings.
    for (const char* key : {"last_assistant_message", "prompt_response", "message"}) {
        const auto it = e.payload.find(key);
        if (it == e.payload.end() || !it->is_string()) continue;
        text = it->get<std::string>();
        break;
    }
    const std::string line = DiffEngine::toOneLine(text, 200);
    if (!line.empty()) appendStep(pill, line);
    if (env_.recap) env_.recap->stop(e.sessionKey);
    // Other sessions of this pill are still working, so its state stays and no alert sounds; the
    // answer has been added as a step above.
    if (scope == PillSessionRegistry::TerminalScope::sessionOnly) {
        appendAppLog("Stop " + shortId(e.session.sessionId) + kDash + std::to_string(sessions_.workingCount(pill)) +
                     " session(s) still working on " + pill);
        return;
    }
    state().updateTask(pill, BotState::finished);
    if (!line.empty()) setFinalLine(pill, line);
    alertTurnEnd(e, IslandView::finished, PillBadge::finished, "finish");
    // The pill settles unless another turn started meanwhile; an agent's own pill goes away.
    std::weak_ptr<HookSessionModel*> weak = lifetime_;
    // Runs after the event is gone, so the pill and the external flag are copied in, and the weak
    // pointer makes the callback do nothing once the model is destroyed.
    env_.loop->postAfter(settleDelay, [weak, pill, external = e.route.external] {
        auto self = weak.lock();
        if (!self) return;
        HookSessionModel& m = **self;
        // A turn begun during the delay has set a newer state, which settling would overwrite.
        if (m.sessions_.workingCount(pill) != 0) return;
        if (external) {
            m.state().removeTask(pill);
        } else {
            m.state().updateTask(pill, BotState::idle);
            m.clearPillBadge(pill);
        }
    });
}

void HookSessionModel::onStopFailure(const Event& e) {
    const std::string& pill = e.pill();
    // Told before the scope is checked: this session's turn is over for the recap even when other
    // sessions keep the pill working.
    if (env_.recap) env_.recap->stop(e.sessionKey);
    const auto scope = sessions_.endTurn(pill, e.session.sessionId, now());
    applyDisplayOwner(pill);
    if (scope != PillSessionRegistry::TerminalScope::wholePill) return;
    const std::optional<std::string> detail = StepTexts::stopFailureDetail(e.payload);
    std::string keys;
    // Of the payload only the key names and the extracted detail go to the log, not the other
    // values.
    for (const auto& [key, value] : e.payload.items()) keys += (keys.empty() ? "" : ", ") + key;
    appendAppLog("StopFailure " + shortId(e.session.sessionId) + kDash + keys + ": " + detail.value_or("no detail"));
    state().updateTask(pill, BotState::error);
    // Without a detail this clears the line, so an older answer does not stand beside the error.
    // No settle timer follows as in onStop; the error stays until something else changes it.
    setFinalLine(pill, detail);
    alertTurnEnd(e, IslandView::error, PillBadge::error, "error");
}

void HookSessionModel::onInterrupt(const Event& e) {
    const std::string& pill = e.pill();
    if (env_.recap) env_.recap->stop(e.sessionKey);
    const auto scope = sessions_.endTurn(pill, e.session.sessionId, now());
    applyDisplayOwner(pill);
    // The user stopped this turn, so no sound or card follows; the pill goes idle at once, unless
    // other sessions keep it busy.
    if (scope != PillSessionRegistry::TerminalScope::wholePill) return;
    activeSessionId_.reset();
    state().updateTask(pill, BotState::idle);
    clearPillBadge(pill);
}

void HookSessionModel::onSessionEnd(const Event& e) {
    const std::string& pill = e.pill();
    const auto scope = sessions_.endSession(pill, e.session.sessionId, now());
    // Other sessions remain on the pill: only the recap's open turn is dropped, and the task
    // passes to the session that now owns the display.
    if (scope == PillSessionRegistry::TerminalScope::sessionOnly) {
        if (env_.recap) env_.recap->dropDraft(e.sessionKey);
        appendAppLog("SessionEnd " + shortId(e.session.sessionId) + kDash + std::to_string(sessions_.liveCount(pill)) +
                     " session(s) left on " + pill);
        applyDisplayOwner(pill);
        return;
    }
    activeSessionId_.reset();
    // The last session is gone, so the pill goes with its diffs. The line is cleared before the
    // task is removed, since setFinalLine does nothing without a task.
    setFinalLine(pill, std::nullopt);
    state().clearSessionDiffs(pill);
    state().removeTask(pill);
    if (env_.recap) env_.recap->dropDraft(e.sessionKey);
}

// Only adds a step: the session's working mark is left alone, and a pill without a task ignores
// it.
void HookSessionModel::onSubagentStart(const Event& e) {
    appendStep(e.pill(), "+ subagent");
}

void HookSessionModel::onSubagentStop(const Event& e) {
    appendStep(e.pill(), "\u2022 subagent done");
}

// ---- Events that wait ----

HookSessionModel::WaitInputs HookSessionModel::currentWaitInputs() const {
    const AppState& s = state();
    // The values are matched to WaitInputs by position, so a member added or moved there has to be
    // added or moved here too.
    return {s.mode.get(),
            s.dudadOnDesktop.get(),
            s.pendingApproval.get().has_value(),
            s.pendingQuestion.get().has_value(),
            &s.tasks.get(),
            &s.focusId.get()};
}

// Works out on the main thread what mayWait may promise on the server thread, which reads only
// `waiting_` and not the state. If less may wait than before, the tokens already given out become
// void.
void HookSessionModel::judgeWaiting(const WaitInputs& in) {
    // Events may wait only while the island is hidden, nothing is on the desktop, and no approval
    // or question is waiting, in the state or in the model's own queue.
    const bool quiet = in.mode == IslandMode::hidden && !in.desktop && !in.approval && !in.question &&
                       approvals_.entries.empty() && !questionConnection_;
    const std::vector<AgentTask>& tasks = *in.tasks;
    const AgentTask* focus = quiet ? AppState::focusTaskIn(tasks, *in.focus) : nullptr;
    // Tool events set a pill to working, so a focused pill that is working already would look the
    // same. In any other state the change could be seen, and its events must not wait.
    const std::string* shown = focus && focus->state != BotState::working ? &focus->id : nullptr;
    bool narrower = false;
    {
        std::lock_guard lock(waiting_.mutex);
        const bool samePills = std::equal(waiting_.pills.begin(), waiting_.pills.end(), tasks.begin(), tasks.end(),
                                          [](const std::string& id, const AgentTask& t) { return id == t.id; });
        const bool sameShown = shown ? waiting_.shown == *shown : !waiting_.shown;
        // Nothing mayWait reads has changed. While not quiet the pills and the shown pill do not
        // matter, so they are not kept up to date.
        if (quiet == waiting_.quiet && (!quiet || (samePills && sameShown))) return;
        // What was let wait and is no longer: every pill kept, and no other pill's state shown.
        if (waiting_.quiet) {
            const bool keepsPills =
                std::all_of(waiting_.pills.begin(), waiting_.pills.end(), [&](const std::string& id) {
                    return std::any_of(tasks.begin(), tasks.end(), [&](const AgentTask& t) { return t.id == id; });
                });
            // Promises given earlier fail if quiet ended, a pill left, or another pill's state
            // came into view. With [a, b] kept, new tasks [a, b, c] leave them valid, but [a] does
            // not, as a start for b would now add a pill.
            narrower = !quiet || !keepsPills || (shown && !sameShown);
        }
        waiting_.quiet = quiet;
        if (quiet) {
            if (!samePills) {
                waiting_.pills.clear();
                for (const AgentTask& t : tasks) waiting_.pills.push_back(t.id);
            }
            if (!sameShown) waiting_.shown = shown ? std::optional<std::string>(*shown) : std::nullopt;
        }
        // Raised under the same lock as the fields it stands for, so mayWait cannot pair an old
        // judgement with the new number.
        if (narrower) waiting_.generation.fetch_add(1);
    }
    // Anything delivered takes in what waits.
    if (narrower) env_.loop->post([] {});
}

// Takes waiting back at once, without weighing the inputs; it stays off until judgeWaiting next
// finds the state quiet.
void HookSessionModel::holdEventsBack() {
    {
        std::lock_guard lock(waiting_.mutex);
        // Leaving quiet raises the generation here and in judgeWaiting, so tokens given before are
        // void already and need no second wake.
        if (!waiting_.quiet) return;
        waiting_.quiet = false;
        waiting_.generation.fetch_add(1);
    }
    env_.loop->post([] {});
}

// Runs on the server thread, so it uses only the payload and the locked `waiting_`. Only the start
// and end of a tool can wait; each other event is handed over at once.
uint64_t HookSessionModel::mayWait(const std::string& name, const json& payload) const {
    const bool start = name == "PreToolUse";
    if (!start && name != "PostToolUse") return 0;
    // A start of AskUserQuestion only clears the final line and tells the recap.
    bool changesState = true;
    if (start) {
        const std::string tool = stringValue(payload, "tool_name");
        if (tool == "ask_question" || tool.ends_with(":ask_question")) return 0;
        changesState = tool != "AskUserQuestion";
    }
    std::lock_guard lock(waiting_.mutex);
    if (!waiting_.quiet) return 0;
    // The same routing call as in processEvent, so the pill judged here is the one the event will
    // reach.
    const PillRoute route = routePill(HookMessageKind::event, hook_context::read(payload), {});
    const bool toPill = route.outcome == PillRoute::Outcome::pill;
    // An event that reaches no pill only writes a log line, so it may wait.
    if (toPill && changesState) {
        // This pill is in view and not working; the event would turn it to working.
        if (waiting_.shown && *waiting_.shown == route.pill) return 0;
        // A start adds a pill that has no task.
        if (start && std::find(waiting_.pills.begin(), waiting_.pills.end(), route.pill) == waiting_.pills.end())
            return 0;
    }
    // The token is the generation this judgement was made in; stillHolds compares it with the
    // current one.
    return waiting_.generation.load();
}

bool HookSessionModel::stillHolds(uint64_t token) const {
    // Needs no lock, as one atomic number sums up the judgement: a token given before the last
    // rise no longer matches.
    return waiting_.generation.load() == token;
}

// ---- Status line ----

void HookSessionModel::processStatusLine(const json& payload) {
    // A message that cannot be read as plan usage is dropped and the last reading stays. A
    // readable one is stored only if it may replace that reading.
    auto usage = ClaudePlanGauge::parse(payload, now());
    if (!usage) return;
    if (ClaudePlanGauge::replaces(state().claudePlanUsage.get(), *usage)) state().claudePlanUsage = *usage;
}

}  // namespace lf
