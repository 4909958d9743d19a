// The demo's sample records and sample week, and the script of one cycle.
#include <algorithm>
#include <filesystem>

#include "App/Demo/DemoEngine.h"
#include "App/Recap/RecapStore.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/UUID.h"
#include "YarvoKit/DiffEngine.h"
#include "YarvoKit/DiffStep.h"
#include "YarvoKit/PillCatalog.h"
#include "YarvoKit/PillColors.h"

namespace lf {

// Seven lines here against thirteen in sampleNewText. Each cycle diffs the two, so the added and
// removed counts shown in the edit step follow from these texts and change when they do.
const char* const DemoEngine::sampleOldText =
    "const handleSubmit = async (e) => {\n"
    "  e.preventDefault()\n"
    "  setLoading(true)\n"
    "  const result = await signIn(email, password)\n"
    "  router.push('/dashboard')\n"
    "  setLoading(false)\n"
    "}";

const char* const DemoEngine::sampleNewText =
    "const handleSubmit = useCallback(async (e: FormEvent) => {\n"
    "  e.preventDefault()\n"
    "  setLoading(true)\n"
    "  try {\n"
    "    const result = await signIn(email, password)\n"
    "    if (result.error) throw new Error(result.error)\n"
    "    router.push('/dashboard')\n"
    "  } catch (err) {\n"
    "    setError((err as Error).message)\n"
    "  } finally {\n"
    "    setLoading(false)\n"
    "  }\n"
    "}, [email, password, router])";

namespace {

// Linear search by id. Code that adds a pill asks this first, so an id already in the list is
// neither doubled nor overwritten.
bool hasTask(const AppState& s, const std::string& id) {
    return std::any_of(s.tasks->begin(), s.tasks->end(), [&](const AgentTask& t) { return t.id == id; });
}

// A pill of the catalogue as the island shows it, in the user's colour for it.
AgentTask catalogPill(const PillDefinition& def, const Defaults* defaults) {
    AgentTask t;
    t.id = def.id;
    t.name = def.name;
    // Without a Defaults the overrides are empty, which leaves the catalogue's default colour.
    t.color = PillColors::color(def.id, def.defaultColor,
                                defaults ? PillColors::stored(*defaults) : PillColors::Overrides{});
    t.state = BotState::idle;
    t.source = def.source;
    t.isIntegration = true;
    return t;
}

// Tomorrow's date in the user's calendar at the given local time.
double tomorrowAt(const Calendar& calendar, double now, int hour, int minute) {
    // A calendar day is added rather than 86,400 seconds, so a day of 23 or 25 hours at a clock
    // change still leads to the next date. The fixed number of seconds is only the fallback.
    const Date tomorrow = calendar.dateByAdding(CalendarComponent::day, 1, Date(now)).value_or(Date(now + 86'400));
    DateComponents day = calendar.components(tomorrow);
    DateComponents c;
    // Only the date is carried over and the time of day dropped: at 18:20 on 31 May, a call with
    // 14 and 30 gives 1 June, 14:30.
    c.year = day.year;
    c.month = day.month;
    c.day = day.day;
    c.hour = hour;
    c.minute = minute;
    c.second = 0;
    return calendar.date(c).value_or(tomorrow).timeIntervalSince1970();
}

}  // namespace

// ---- Sample data

WeeklySummary DemoEngine::demoWeeklySummary() const {
    // Covers the ISO week before the current one. On Wednesday 14 May 2025 the current week is 20,
    // its Monday is 12 May, and the summary runs from 5 May to 11 May.
    const Calendar calendar = Calendar::iso8601();
    const Date now(env_.loop->clock().now());
    DateComponents c;
    // The week's own year is needed here, not the calendar year: 30 December 2024 lies in week 1
    // of 2025, and pairing week 1 with 2024 would land almost a year too early.
    c.yearForWeekOfYear = calendar.component(CalendarComponent::yearForWeekOfYear, now);
    c.weekOfYear = calendar.component(CalendarComponent::weekOfYear, now);
    // Weekdays count from Sunday as 1, so 2 is Monday.
    c.weekday = 2;
    const Date monday = calendar.date(c).value_or(now);
    WeeklySummary w;
    w.weekStart = calendar.dateByAdding(CalendarComponent::weekOfYear, -1, monday).value_or(now);
    // Six days on is the Sunday that closes the week, not the Monday that opens the next one.
    w.weekEnd = calendar.dateByAdding(CalendarComponent::day, 6, w.weekStart).value_or(now);
    w.totalMinutes = 840;
    w.sessionCount = 23;
    w.filesChanged = 187;
    w.linesAdded = 3412;
    w.linesRemoved = 891;
    w.commandsRun = 142;
    w.questionsAnswered = 31;
    w.permissionsAllowed = 58;
    w.permissionsDenied = 4;
    w.topAgent = "Claude Code";
    w.topProject = "my-app";
    w.busiestDay = "Wednesday";
    w.longestSessionMinutes = 94;
    return w;
}

// Overwrites the integration properties without keeping the old values, so the snapshot has to be
// taken before this runs. All sample times are offsets from one reading of the loop's clock, which
// keeps their order and distances fixed.
void DemoEngine::injectIntegrationData() {
    AppState& s = state();
    const double now = env_.loop->clock().now();

    s.githubStats = GitHubStats{34, 127};
    // The number appears both in the id and as its own argument, and the link is built from the
    // argument, so the two must be kept equal by hand.
    auto pr = [](std::string id, std::string title, int64_t number, CIState ci, ReviewState review) {
        GitHubPR p;
        p.id = std::move(id);
        p.title = std::move(title);
        p.url = "https://github.com/lumen-dev/my-app/pull/" + std::to_string(number);
        p.repo = "my-app";
        p.number = number;
        p.ci = ci;
        p.review = review;
        return p;
    };
    GitHubPulse pulse;
    pulse.login = "lumen-dev";
    pulse.myPRs = {pr("my-app/auth#42", "feat: OAuth2 PKCE flow", 42, CIState::success, ReviewState::approved),
                   pr("my-app/api#38", "fix: rate limit headers", 38, CIState::pending, ReviewState::pending)};
    pulse.toReview = {pr("my-app/ui#21", "refactor: design system tokens", 21, CIState::success, ReviewState::pending)};
    pulse.mainCI = {GitHubRepoCI{"my-app", "https://github.com/lumen-dev/my-app/actions", "main", CIState::success,
                                 std::nullopt}};
    pulse.fetchedAt = now;
    s.githubPulse = pulse;
    // Emptied rather than filled, so that the user's own activity does not stay beside the sample
    // pulse.
    s.githubActivity = std::nullopt;

    s.stripeCurrency = "eur";
    // Stripe amounts count the currency's smallest unit: 124750 in eur is 1,247.50 euros, and the
    // 4900 below is 49.00. The display balance gets the same value so that both agree from the
    // start.
    s.stripeBalance = 124750;
    s.stripeDisplayBalance = 124750;
    s.stripeLoaded = true;
    // An error left by an earlier real fetch would otherwise remain next to the sample payments.
    s.stripeError = std::nullopt;
    s.stripePayments = std::vector<StripePayment>{
        {"ch_demo_3Kq1", 4900, "eur", "Pro plan \u2014 monthly", now - 3'600, "succeeded"},
        {"ch_demo_3Kq2", 9900, "eur", "Pro plan \u2014 annual", now - 7'200, "succeeded"},
        {"ch_demo_3Kq3", 2900, "eur", "Starter plan", now - 14'400, "succeeded"},
    };

    s.vercelDeployments = std::vector<VercelDeployment>{
        {"dpl_demo1", "my-app", "my-app-git-main-lumen.vercel.app", "READY", now - 1'800, "feat: auth refactor", "main"},
        {"dpl_demo2", "my-app", "my-app-7hx2k-lumen.vercel.app", "READY", now - 86'400, "fix: mobile nav", "main"},
    };

    // Emails and bookings share these two addresses, so both cards tell of the same people.
    const std::string firstAddress = "maya.lind@example.com";
    const std::string secondAddress = "zar.zeda@example.org";
    s.resendTotal = 1284;
    s.resendEmails = std::vector<ResendEmail>{
        {"4ef9a417-02e9-4d39-ad75-9611e0fcc33c", {firstAddress}, "Welcome to my-app", now - 600, "delivered"},
        {"6b1c7e20-5d3a-4f8e-9b21-0c4d8e7f1a92", {secondAddress}, "Your weekly digest", now - 3'600, "opened"},
    };

    // The user's own calendar, so that the calls fall at 10:00 and 14:30 local time. They end one
    // hour and half an hour later, at 11:00 and 15:00.
    const Calendar calendar = Calendar::current();
    const double first = tomorrowAt(calendar, now, 10, 0);
    const double second = tomorrowAt(calendar, now, 14, 30);
    s.calcomBookings = std::vector<CalcomBooking>{
        {1001, "Product demo call", first, first + 3'600, "ACCEPTED", "Maya Lind", firstAddress,
         "Interested in the Pro plan"},
        {1002, "Onboarding call", second, second + 1'800, "ACCEPTED", "Zar Zeda", secondAddress, std::nullopt},
    };
    s.calcomLoaded = true;

    s.n8nRuns = std::vector<N8nRun>{{"Notify on new Stripe payment", "3 payments processed", true, now - 300}};
    s.notionPages = std::vector<NotionPage>{
        {"a1b2c3d4", "Product Roadmap Q4", "\U0001F5FA\uFE0F", now - 1'800, "https://www.notion.so/a1b2c3d4"},
        {"e5f6a7b8", "Auth Refactor Notes", "\U0001F510", now - 7'200, "https://www.notion.so/e5f6a7b8"},
    };
    s.notionLoaded = true;

    // The list names only pills the demo added itself. A GitHub pill that is already there is left
    // alone and not recorded, and an id unknown to the catalogue adds nothing.
    demoInjectedTaskIds_.clear();
    if (!hasTask(s, PillId::github))
        if (const PillDefinition* def = PillCatalog::definition(PillId::github)) {
            s.tasks.mutate([&](std::vector<AgentTask>& tasks) { tasks.push_back(catalogPill(*def, env_.defaults)); });
            demoInjectedTaskIds_ = {PillId::github};
        }
    s.syncMode();
}

// ---- The cycle

void DemoEngine::changeMainTask(const std::string& id, const std::function<void(AgentTask&)>& fn) {
    // The pill may have gone while the script was waiting; the edit is then dropped without
    // touching the list.
    if (!hasTask(state(), id)) return;
    state().tasks.mutate([&](std::vector<AgentTask>& tasks) {
        // The task is edited in place, and the search ends at the first match.
        for (AgentTask& t : tasks)
            if (t.id == id) return fn(t);
    });
}

// The caller gives the index, which must match the step's place in the list: the cycle empties the
// steps first, then passes 0, 1 and 2. stepSerial is not reset with the steps, so it keeps
// counting across cycles.
void DemoEngine::appendMainStep(const std::string& id, const std::string& step, int64_t index) {
    changeMainTask(id, [&](AgentTask& t) {
        t.steps.push_back(step);
        t.stepIndex = index;
        ++t.stepSerial;
    });
}

// The demo can be stopped, or stopped and started again, during any wait. After waiting, the
// script therefore checks gate(gen) before it writes to the state again. A pass begun with
// generation 3 ends once generation_ is 4, even if isActive is true again. Leaving early cleans up
// nothing here; giving the user's state back belongs to stop(). A new step needs the same check
// after its wait.
Task<void> DemoEngine::runOneDemoCycle(int gen) {
    AppState& s = state();

    // 1. The rotating integration pill.
    if (!isActive.get()) co_return;
    // Copied once, so the whole pass works on the same pill even if the main pill changes during a
    // wait.
    const std::string M = s.mainPillId.get();
    // The remainder wraps the index around the five ids: index 7 gives 7 % 5 = 2, which is
    // integration_n8n.
    const std::string R =
        rotatingIntegrationIds_[static_cast<size_t>(demoCycleIndex_) % rotatingIntegrationIds_.size()];
    if (!hasTask(s, R))
        if (const PillDefinition* def = PillCatalog::definition(R)) {
            AgentTask pill = catalogPill(*def, env_.defaults);
            if (R == "integration_n8n") {
                pill.state = BotState::finished;
                pill.steps = {"Notify on new Stripe payment", "3 nodes executed", "Workflow success"};
            }
            s.tasks.mutate([&](std::vector<AgentTask>& tasks) { tasks.push_back(std::move(pill)); });
            // Recorded once, and only when the demo added the pill.
            if (std::find(demoInjectedTaskIds_.begin(), demoInjectedTaskIds_.end(), R) == demoInjectedTaskIds_.end())
                demoInjectedTaskIds_.push_back(R);
        }
    s.syncMode();
    co_await waitUntilVisible();

    // 2. The main task starts.
    if (!gate(gen)) co_return;
    s.focusId = M;
    changeMainTask(M, [](AgentTask& t) {
        t.state = BotState::working;
        t.steps.clear();
        t.stepIndex = 0;
        t.finalLine.reset();
    });
    const FileDiff edit = DiffEngine::fromEdit(sampleOldText, sampleNewText, "components/LoginForm.tsx");
    co_await waitUntilVisible();

    // 3. First step.
    if (!gate(gen)) co_return;
    appendMainStep(M, "Reading auth/middleware.ts", 0);
    co_await sleep(2);

    // 4.
    if (!gate(gen)) co_return;
    co_await waitUntilVisible();

    // 5. The edit, with its diff.
    if (!gate(gen)) co_return;
    // The diff must be stored first, because its id goes into the step's text. The id is also
    // tracked, so that the reset can remove this diff and leave the session's others.
    const int64_t diffId = s.appendSessionDiff(edit, M);
    trackDemoDiff(diffId, M);
    appendMainStep(M,
                   makeDiffStep(std::filesystem::path(edit.path).filename().string(), edit.added, edit.removed,
                                diffId),
                   1);
    co_await sleep(2);

    // 6.
    if (!gate(gen)) co_return;
    co_await waitUntilVisible();

    // 7. Tests.
    if (!gate(gen)) co_return;
    appendMainStep(M, "Running npm test \u2014 23 tests", 2);
    co_await sleep(2);

    // 8.
    if (!gate(gen)) co_return;
    co_await waitUntilVisible();

    // 9. A second agent.
    if (!gate(gen)) co_return;
    // This pill is not entered in demoInjectedTaskIds_; the reset finds it by its fixed id.
    if (!hasTask(s, codexPillId)) {
        AgentTask codex;
        codex.id = codexPillId;
        codex.name = "Codex";
        codex.color = "#E07950";
        codex.state = BotState::working;
        codex.steps = {"Reading src/api/routes.ts", "Editing routes.ts (+15 -3)"};
        codex.source = AgentSource::agent;
        s.tasks.mutate([&](std::vector<AgentTask>& tasks) { tasks.push_back(std::move(codex)); });
        s.syncMode();
    }
    co_await sleep(1.5);

    // 10. The permission request; a real one already waiting keeps the card.
    if (!gate(gen)) co_return;
    // Stands when a real request holds the card: the sample request is skipped and the script goes
    // on as if it had been allowed.
    std::string decision = "allow";
    if (!realApprovalQueued()) {
        playSound("approval");
        // The session id marks the request as the demo's own, which the reset checks before
        // clearing it.
        s.pendingApproval = ApprovalInfo{demoSessionId, "Bash", "npm test", R"({"command":"npm test"})", M, UUID(), 1, ""};
        s.isPinned = true;
        post(IslandNotification::hookExpand, IslandView::approval);
        decision = co_await waitForApprovalOrTimeout(answerWait);
        if (!gate(gen)) co_return;
    }
    co_await waitUntilVisible();

    // 11. The question; a real one already waiting keeps the card.
    if (!gate(gen)) co_return;
    // Used in the finish line when a real question is open and the sample one is not asked.
    std::string answer = "Verbose";
    if (!realQuestionOpen()) {
        co_await sleep(0.5);
        if (!gate(gen)) co_return;
        playSound("question");
        AskQuestionItem item;
        item.question = "Which test reporter format?";
        item.header = "Reporter";
        item.options = {{"Verbose", "Full output for each test"},
                        {"Dot", "Minimal one-dot-per-test"},
                        {"JSON", "Machine-readable JSON report"}};
        s.pendingQuestion = AskQuestion{{item}};
        s.isPinned = true;
        post(IslandNotification::hookExpand, IslandView::question);
        co_await waitForQuestionOrTimeout(answerWait);
        // The wait itself returns nothing; the choice is read from the member, and an empty one
        // counts as "Verbose".
        answer = lastQuestionAnswer_.value_or("Verbose");
    }
    co_await waitUntilVisible();

    // 12.
    if (!gate(gen)) co_return;
    co_await sleep(0.5);

    // 13. The finish line.
    if (!gate(gen)) co_return;
    playSound("finish");
    // Only "deny" takes the first text, and the reporter is then not mentioned. With any other
    // decision and the answer "Dot", the line begins "All 23 tests pass (Dot)."
    const std::string finalLine = decision == "deny"
                                      ? std::string("npm test skipped (denied). Staged \u2014 run tests before merge.")
                                      : "All 23 tests pass (" + answer +
                                            "). Auth refactor complete \u2014 94 % coverage.";
    changeMainTask(M, [&](AgentTask& t) {
        t.state = BotState::finished;
        t.finalLine = finalLine;
    });
    post(IslandNotification::hookExpand, IslandView::finished);
    co_await sleep(2.5);

    // 14.
    if (!gate(gen)) co_return;
    co_await waitUntilVisible();

    // 15. The chat opens.
    if (!gate(gen)) co_return;
    // The sample conversation starts from an empty chat; the user's own history is held in the
    // snapshot.
    s.chatHistory = std::vector<ChatMessage>{};
    post(IslandNotification::hookExpand, IslandView::prompt);
    co_await sleep(1);

    // 16. The question typed.
    if (!gate(gen)) co_return;
    s.chatHistory.mutate(
        [](std::vector<ChatMessage>& h) { h.push_back(ChatMessage{UUID(), ChatRole::user, chatQuestion}); });
    co_await sleep(0.4);

    // 17. The answer streams.
    if (!gate(gen)) co_return;
    // A named local keeps the string alive in this coroutine while the stream, which takes it by
    // reference, is suspended.
    const std::string asked = chatQuestion;
    co_await streamChatResponse(asked, gen);

    // 18.
    if (!gate(gen)) co_return;
    co_await sleep(2);

    // 19.
    if (!gate(gen)) co_return;
    co_await waitUntilVisible();

    // 20. The weekly recap.
    if (!gate(gen)) co_return;
    post(IslandNotification::hookExpand, IslandView::recap);
    co_await sleep(5);

    // 21. Reset.
    if (!gate(gen)) co_return;
    s.chatHistory = std::vector<ChatMessage>{};
    s.stateOverride = std::nullopt;
    changeMainTask(M, [](AgentTask& t) {
        t.state = BotState::idle;
        t.steps.clear();
        t.stepIndex = 0;
        t.finalLine.reset();
        t.pillBadge.reset();
    });
    // The ids are passed by reference from inside the map entry, so the entry may be erased only
    // after the diffs are removed.
    if (auto tracked = demoDiffIds_.find(M); tracked != demoDiffIds_.end()) {
        removeTrackedDiffs(M, tracked->second);
        demoDiffIds_.erase(tracked);
    }
    s.tasks.mutate([&](std::vector<AgentTask>& tasks) {
        std::erase_if(tasks, [](const AgentTask& t) { return t.id == codexPillId; });
        std::erase_if(tasks, [&](const AgentTask& t) { return t.id == R; });
    });
    std::erase(demoInjectedTaskIds_, R);
    // Reached only by a complete pass, so one that ends early does not move on to the next
    // integration.
    ++demoCycleIndex_;
    // A real request carries another session id and stays.
    if (s.pendingApproval.get() && s.pendingApproval.get()->sessionId == demoSessionId) s.pendingApproval = std::nullopt;
    // For the question the hook side is asked instead: while a real one is open, the card is kept.
    if (!realQuestionOpen()) s.pendingQuestion = std::nullopt;
    // Unpinned only when no card is left, so a real request or question keeps its pin.
    if (!s.pendingApproval.get() && !s.pendingQuestion.get()) s.isPinned = false;
    s.focusId = M;
    // Back to the defaults, so that this pass's answers do not shape the next finish line.
    lastApprovalDecision_ = "allow";
    lastQuestionAnswer_.reset();
    post(IslandNotification::islandCollapse);
}

}  // namespace lf
