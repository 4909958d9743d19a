/*
 * Plays a looping demo on top of the real application state and puts that state back afterwards.
 * start saves a snapshot, pauses the pollers, fills in sample data and launches runLoop; stop
 * resumes what is parked, clears the demo's cards and hands the snapshot to restore. A cycle
 * pauses on one-slot signals for visibility, approval and question, each emptied as it is
 * fulfilled so that one wait is not answered twice. Coroutines and timers carry the generation
 * they began in and give up when it or isActive no longer matches.
 */
#include "App/Demo/DemoEngine.h"

#include <algorithm>

#include "App/Integrations/PollerFrame.h"
#include "App/Recap/RecapStore.h"
#include "App/State/IslandNotifications.h"
#include "App/State/SoundEngine.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UUID.h"

namespace lf {

// streamChatResponse splits this at single spaces and shows one more piece per step, so "79 %"
// arrives in two steps.
const char* const DemoEngine::cannedAnswer =
    "I refactored LoginForm.tsx to be type-safe and resilient. The main change is wrapping handleSubmit in "
    "useCallback so it only recreates when its dependencies change, and adding a proper try/catch/finally block so "
    "loading is always reset even on error. An error state now shows the message inline rather than letting the "
    "exception bubble up unhandled. Coverage went from 79 % to 94 % after the test suite caught two edge cases the "
    "old code missed.";

const char* const DemoEngine::chatQuestion = "What did you change in LoginForm?";

// A function-local static is built on first call, so the slot can be used during static
// initialisation whatever the order of the source files.
Installed<DemoEngine>& DemoEngine::installed() {
    static Installed<DemoEngine> slot("DemoEngine");
    return slot;
}

DemoEngine& DemoEngine::shared() {
    return installed().get();
}

// Callbacks keep a weak_ptr to this small shared pointer, not to the engine itself. Once it is
// reset their lock fails, and they return without touching the engine.
DemoEngine::DemoEngine(DemoEnvironment environment)
    : env_(std::move(environment)), lifetime_(std::make_shared<DemoEngine*>(this)) {}

DemoEngine::~DemoEngine() {
    // A new generation makes every gate of a cycle still parked fail when the cancellations below resume it.
    ++generation_;
    // Dropped before the cancellations, so a timer or mode callback that still fires finds no
    // engine.
    lifetime_.reset();
    modeCancellable_.cancel();
    demoTask_.cancel();
    for (TaskHandle& stream : chatStreams_) stream.cancel();
    // Only the pollers are released here. The snapshot is not put back, so call stop first when
    // the earlier state matters.
    if (isActive.get()) setPollerPaused(false);
}

void DemoEngine::post(const std::string& name, std::any object) {
    if (env_.center) env_.center->post(name, std::move(object));
}

void DemoEngine::showOverviewOrEmpty() {
    state().view = state().tasks->empty() ? IslandView::empty : IslandView::overview;
}

// ---- Start and stop

void DemoEngine::start() {
    // A second start would otherwise save the demo's own data as the snapshot and lose the real
    // state.
    if (isActive.get()) return;
    AppState& s = state();
    isActive = true;
    setPollerPaused(true);
    // Makes loops, timers and chat streams left from an earlier run stale, even though isActive is
    // true again.
    ++generation_;
    demoCycleIndex_ = 0;
    realTaskIdsAtStart_.clear();
    // rebuildTasks uses these ids to tell which saved tasks may be replaced by their live version.
    for (const AgentTask& t : s.tasks.get()) realTaskIdsAtStart_.insert(t.id);

    // Must be taken before the task list is cut down and the sample data goes in below, since
    // restore writes these values back as they are.
    Snapshot snap;
    snap.tasks = s.tasks.get();
    snap.focusId = s.focusId.get();
    snap.chatHistory = s.chatHistory.get();
    snap.stateOverride = s.stateOverride.get();
    snap.isPinned = s.isPinned;
    snap.noteMessage = s.noteMessage.get();
    snap.vercelDeployments = s.vercelDeployments.get();
    snap.resendEmails = s.resendEmails.get();
    snap.resendTotal = s.resendTotal.get();
    snap.githubPulse = s.githubPulse.get();
    snap.githubActivity = s.githubActivity.get();
    snap.githubStats = s.githubStats.get();
    snap.stripePayments = s.stripePayments.get();
    snap.stripeBalance = s.stripeBalance.get();
    snap.stripeDisplayBalance = s.stripeDisplayBalance.get();
    snap.stripeCurrency = s.stripeCurrency.get();
    snap.stripeLoaded = s.stripeLoaded.get();
    snap.stripeError = s.stripeError.get();
    snap.calcomBookings = s.calcomBookings.get();
    snap.calcomLoaded = s.calcomLoaded.get();
    snap.n8nRuns = s.n8nRuns.get();
    snap.notionPages = s.notionPages.get();
    snap.notionLoaded = s.notionLoaded.get();
    snap.mode = s.mode.get();
    snap.view = s.view.get();
    snapshot_ = std::move(snap);

    // The demo begins with the main pill alone, or with no task at all if none has that id.
    std::vector<AgentTask> only;
    for (const AgentTask& t : s.tasks.get())
        if (t.id == s.mainPillId.get()) {
            only.push_back(t);
            break;
        }
    s.tasks = std::move(only);

    if (env_.recap) env_.recap->demoSummaryOverride = demoWeeklySummary();
    const double now = env_.loop->clock().now();
    PlanUsage usage;
    // Both times are offsets from the loop's clock, so they lie ahead of now whenever the demo is
    // started.
    usage.fiveHour = PlanWindow{42.0, now + 14'400};
    usage.sevenDay = PlanWindow{37.0, now + 259'200};
    usage.updatedAt = now;
    s.demoPlanUsageOverride = usage;
    injectIntegrationData();

    std::weak_ptr<DemoEngine*> weak = lifetime_;
    // Wakes a cycle parked in waitUntilVisible as soon as the mode is anything but hidden. The
    // current mode is skipped, since waitUntilVisible checks it itself. The slot is emptied before
    // the signal is fulfilled, so later mode changes find nothing to wake.
    modeCancellable_ = s.mode.sink(
        [weak](const IslandMode& mode) {
            auto self = weak.lock();
            if (!self || mode == IslandMode::hidden) return;
            if (auto waiting = std::exchange((*self)->visibilityContinuation_, std::nullopt)) waiting->fulfill(true);
        },
        SinkOptions{.dropFirst = true});

    post(IslandNotification::hookExpand, IslandView::overview);
    // The lf:: is required: inside the class a plain start would find the member function.
    demoTask_ = lf::start(runLoop(generation_), *env_.loop);
    appendAppLog("[Demo] started");
}

// The generation is checked after each await because the demo may have been stopped and started
// again meanwhile. In that case isActive is true once more, and only the number tells this older
// loop to end.
Task<void> DemoEngine::runLoop(int gen) {
    while (!isCancelled() && generation_ == gen) {
        co_await runOneDemoCycle(gen);
        if (isCancelled() || !isActive.get() || generation_ != gen) co_return;
        co_await sleep(2);
    }
}

void DemoEngine::stop() {
    if (!isActive.get()) return;
    AppState& s = state();
    appendAppLog("[Demo] stopped");
    // Cleared before anything is resumed below, so that coroutines waking up fail their gates. The
    // generation stays as it is until the next start.
    isActive = false;
    setPollerPaused(false);
    if (env_.refreshGithubPulse) env_.refreshGithubPulse();
    if (demoTask_.valid()) demoTask_.cancel();
    demoTask_ = TaskHandle();
    modeCancellable_.cancel();
    if (auto waiting = std::exchange(visibilityContinuation_, std::nullopt)) waiting->fulfill(true);
    // No wait may stay parked after the demo ends. The approval gets "allow", the same value a
    // timeout gives.
    if (auto waiting = std::exchange(approvalContinuation_, std::nullopt)) waiting->fulfill("allow");
    if (auto waiting = std::exchange(questionContinuation_, std::nullopt)) waiting->fulfill(true);
    if (env_.recap) env_.recap->demoSummaryOverride.reset();
    s.demoPlanUsageOverride = std::nullopt;
    // Matched by session id, so a real request that came in during the demo stays open.
    if (s.pendingApproval.get() && s.pendingApproval.get()->sessionId == demoSessionId) s.pendingApproval = std::nullopt;
    if (!realQuestionOpen()) s.pendingQuestion = std::nullopt;
    // With a real card still open the pin is left alone; otherwise the saved value returns.
    if (!s.pendingApproval.get() && !s.pendingQuestion.get()) s.isPinned = snapshot_ ? snapshot_->isPinned : false;
    if (!snapshot_) return;
    Snapshot snap = std::move(*std::exchange(snapshot_, std::nullopt));
    restore(std::move(snap));
}

void DemoEngine::restore(Snapshot snap) {
    AppState& s = state();
    s.chatHistory = snap.chatHistory;
    s.stateOverride = snap.stateOverride;
    s.noteMessage = snap.noteMessage;
    s.vercelDeployments = snap.vercelDeployments;
    s.resendEmails = snap.resendEmails;
    s.resendTotal = snap.resendTotal;
    s.githubPulse = snap.githubPulse;
    s.githubActivity = snap.githubActivity;
    s.githubStats = snap.githubStats;
    s.stripePayments = snap.stripePayments;
    s.stripeBalance = snap.stripeBalance;
    s.stripeDisplayBalance = snap.stripeDisplayBalance;
    s.stripeCurrency = snap.stripeCurrency;
    s.stripeLoaded = snap.stripeLoaded;
    s.stripeError = snap.stripeError;
    s.calcomBookings = snap.calcomBookings;
    s.calcomLoaded = snap.calcomLoaded;
    s.n8nRuns = snap.n8nRuns;
    s.notionPages = snap.notionPages;
    s.notionLoaded = snap.notionLoaded;

    // Runs before the id sets are cleared below, because rebuildTasks reads them to tell demo
    // tasks from real ones. The tracked diffs are removed before that clearing for the same
    // reason.
    s.tasks = rebuildTasks(snap);

    for (const auto& [session, ids] : demoDiffIds_) removeTrackedDiffs(session, ids);

    demoDiffIds_.clear();
    demoInjectedTaskIds_.clear();
    realTaskIdsAtStart_.clear();
    demoCycleIndex_ = 0;
    lastApprovalDecision_ = "allow";
    lastQuestionAnswer_.reset();

    // Checked against the rebuilt list: a saved focus whose task is absent falls back to the main
    // pill.
    const std::string wanted = snap.focusId.value_or(s.mainPillId.get());
    const bool present = std::any_of(s.tasks->begin(), s.tasks->end(),
                                     [&](const AgentTask& t) { return t.id == wanted; });
    s.focusId = present ? wanted : s.mainPillId.get();

    // A real card that is still waiting keeps the mode and view it is shown in.
    if (!s.pendingApproval.get() && !s.pendingQuestion.get()) {
        s.mode = snap.mode;
        s.view = snap.view;
    }
    post(IslandNotification::islandCollapse);
}

// Saved tasks keep their order, each in its live version if it is a real one still present; the
// main pill always comes from the snapshot. Real tasks that appeared during the demo follow, and
// injected ones are dropped. With main and A saved, and main, A updated, a demo task and B live,
// the result is the saved main, the updated A, then B.
std::vector<AgentTask> DemoEngine::rebuildTasks(const Snapshot& snap) const {
    const AppState& s = state();
    std::set<std::string> demoIds(demoInjectedTaskIds_.begin(), demoInjectedTaskIds_.end());
    demoIds.insert(codexPillId);
    std::map<std::string, const AgentTask*> live;
    // Points into the current list, which stays unchanged while this function runs.
    for (const AgentTask& t : s.tasks.get()) live.emplace(t.id, &t);
    std::set<std::string> saved;
    for (const AgentTask& t : snap.tasks) saved.insert(t.id);

    std::vector<AgentTask> out;
    for (const AgentTask& t : snap.tasks) {
        auto found = live.find(t.id);
        const bool takeLive = t.id != s.mainPillId.get() && realTaskIdsAtStart_.count(t.id) &&
                              !demoIds.count(t.id) && found != live.end();
        out.push_back(takeLive ? *found->second : t);
    }
    for (const AgentTask& t : s.tasks.get())
        if (!saved.count(t.id) && !demoIds.count(t.id)) out.push_back(t);
    return out;
}

// Removes only the given ids, so real diffs under the same session survive. A session left without
// diffs loses its entry too.
void DemoEngine::removeTrackedDiffs(const std::string& sessionId, const std::vector<int64_t>& ids) {
    AppState& s = state();
    auto entry = s.sessionDiffs.find(sessionId);
    if (entry == s.sessionDiffs.end()) return;
    std::erase_if(entry->second, [&](const FileDiff& d) {
        return std::find(ids.begin(), ids.end(), d.id) != ids.end();
    });
    if (entry->second.empty()) s.sessionDiffs.erase(entry);
}

// ---- Interactions

Task<void> DemoEngine::waitUntilVisible() {
    if (!isActive.get()) co_return;
    if (state().mode.get() != IslandMode::hidden) co_return;
    Signal<bool> shown;
    // Fulfilled by the mode sink set up in start, or by stop.
    visibilityContinuation_ = shown;
    try {
        co_await shown.wait();
    } catch (const TaskCancelled&) {
        // stop() cancels the loop; the caller's next gate ends the cycle.
    }
}

// Three things can end the wait: an answer through handleApprovalDecision, the timer, or stop. The
// timer is not cancelled when an answer comes first, so it checks the generation, which keeps one
// left from an earlier run off the new run's card.
Task<std::string> DemoEngine::waitForApprovalOrTimeout(double seconds) {
    const int g = generation_;
    Signal<std::string> answer;
    approvalContinuation_ = answer;
    std::weak_ptr<DemoEngine*> weak = lifetime_;
    env_.loop->postAfter(seconds, [weak, g] {
        auto self = weak.lock();
        if (!self) return;
        DemoEngine& e = **self;
        if (e.generation_ != g || !e.isActive.get()) return;
        auto waiting = std::exchange(e.approvalContinuation_, std::nullopt);
        if (!waiting) return;  // an answer or stop came first
        AppState& s = e.state();
        // A real request that took the card's place is neither closed nor unpinned.
        if (s.pendingApproval.get() && s.pendingApproval.get()->sessionId == demoSessionId) {
            s.pendingApproval = std::nullopt;
            s.isPinned = false;
            e.showOverviewOrEmpty();
        }
        // Comes after the card is closed, so the cycle resumes with the state already tidied.
        waiting->fulfill("allow");
    });
    std::optional<std::string> decision;
    try {
        decision = co_await answer.wait();
    } catch (const TaskCancelled&) {
    }
    // Only a cancelled wait leaves this empty; the caller's next gate then ends the cycle whatever
    // the value.
    co_return decision.value_or("allow");
}

// Follows the approval wait, but returns no answer: handleQuestionAnswered leaves that in
// lastQuestionAnswer_. The timeout closes the card only when realQuestionOpen says no real
// question is showing.
Task<void> DemoEngine::waitForQuestionOrTimeout(double seconds) {
    const int g = generation_;
    Signal<bool> answered;
    questionContinuation_ = answered;
    std::weak_ptr<DemoEngine*> weak = lifetime_;
    env_.loop->postAfter(seconds, [weak, g] {
        auto self = weak.lock();
        if (!self) return;
        DemoEngine& e = **self;
        if (e.generation_ != g || !e.isActive.get()) return;
        auto waiting = std::exchange(e.questionContinuation_, std::nullopt);
        if (!waiting) return;
        if (!e.realQuestionOpen()) {
            AppState& s = e.state();
            s.pendingQuestion = std::nullopt;
            s.isPinned = false;
            e.showOverviewOrEmpty();
        }
        waiting->fulfill(true);
    });
    try {
        co_await answered.wait();
    } catch (const TaskCancelled&) {
    }
}

void DemoEngine::handleApprovalDecision(const std::string& decision) {
    appendAppLog("[Demo] sample request answered: " + decision);
    // Stored before the wait is fulfilled, so the resumed cycle can already read it. With no wait
    // parked, the decision is only recorded.
    lastApprovalDecision_ = decision;
    if (auto waiting = std::exchange(approvalContinuation_, std::nullopt)) waiting->fulfill(decision);
}

void DemoEngine::handleQuestionAnswered(const nlohmann::json& answers) {
    lastQuestionAnswer_.reset();
    // Keeps just the first answer, and only if it is a string. The library sorts object keys, so
    // of "b" and "a" the value under "a" is taken.
    if (answers.is_object() && !answers.empty() && answers.begin()->is_string())
        lastQuestionAnswer_ = answers.begin()->get<std::string>();
    if (auto waiting = std::exchange(questionContinuation_, std::nullopt)) waiting->fulfill(true);
}

// Turns the card's enum into the text form that the engine stores and passes to the waiting cycle.
void DemoEngine::Cards::handleApprovalDecision(ApprovalDecision decision) {
    engine_.handleApprovalDecision(std::string(rawValue(decision)));
}

void DemoEngine::Cards::handleQuestionAnswered(const nlohmann::json& answers) {
    engine_.handleQuestionAnswered(answers);
}

// restore uses this record to remove the demo's diffs and no others.
void DemoEngine::trackDemoDiff(int64_t id, const std::string& sessionId) {
    demoDiffIds_[sessionId].push_back(id);
}

Task<void> DemoEngine::streamChatResponse(const std::string& text, int gen) {
    (void)text;  // the answer is the same whatever was asked
    // Identifies the message across sleeps. Its position is looked up again for every word,
    // because the history may have changed in between and an old index could hit another message.
    const UUID id;
    state().chatHistory.mutate([&](std::vector<ChatMessage>& h) { h.push_back({id, ChatRole::assistant, ""}); });
    std::string shown;
    for (const std::string& word : Text::split(cannedAnswer, " ", /*omittingEmpty=*/false)) {
        // Sleep swallows cancellation, so this check is what ends the stream after stop, a new
        // start or a cancel. The text shown so far stays.
        if (!isActive.get() || isCancelled() || generation_ != gen) co_return;
        if (!shown.empty()) shown += ' ';
        shown += word;
        const auto& history = state().chatHistory.get();
        auto it = std::find_if(history.begin(), history.end(), [&](const ChatMessage& m) { return m.id == id; });
        if (it == history.end()) co_return;  // the chat was cleared
        const auto index = static_cast<size_t>(it - history.begin());
        state().chatHistory.mutate([&](std::vector<ChatMessage>& h) { h[index].content = shown; });
        co_await sleep(wordPace);
    }
}

// Finished streams are dropped first so the list does not grow with each question; the rest are
// kept for the destructor to cancel.
void DemoEngine::answerChat(const std::string& text, std::function<void()> done) {
    std::erase_if(chatStreams_, [](const TaskHandle& h) { return h.isDone(); });
    const int gen = generation_;
    chatStreams_.push_back(lf::start(
        [this, text, gen, done = std::move(done)]() -> Task<void> {
            // Done is called even when the stream ended early, so it does not mean the whole
            // answer was shown.
            co_await streamChatResponse(text, gen);
            if (done) done();
        },
        *env_.loop));
}

Task<void> DemoEngine::sleep(double seconds) {
    try {
        co_await sleepFor(seconds);
    } catch (const TaskCancelled&) {
        // Cancellation ends the sleep at once; the callers' gates end what follows.
    }
}

void DemoEngine::playSound(const std::string& name) {
    // The mode is read at the moment of playing, so an island hidden midway through a cycle goes
    // quiet at once.
    if (!env_.sound || !state().soundEnabled.get() || state().mode.get() == IslandMode::hidden) return;
    env_.sound->play(name);
}

}  // namespace lf
