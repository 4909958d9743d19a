// Demo mode's start and stop: what start saves and overwrites, what stop gives back (the task list rebuilt from the
// saved and the live one), and a real agent's request that keeps the island as it is.
#include <gtest/gtest.h>

#include "App/Demo/DemoWorld.h"
#include <ctime>

#include "App/State/IslandNotifications.h"
#include "support/ScopedTimeZone.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;

namespace {

// sessionTask fills in the rest of the task. The name is what the later checks read to tell which
// copy of a pill survived, since a saved and a live pill can share one id.
AgentTask pill(const std::string& id, const std::string& name, BotState state = BotState::idle) {
    AgentTask t = sessionTask(id);
    t.name = name;
    t.state = state;
    return t;
}

// The user's state before the demo: every saved property away from its default.
void fillUserState(AppState& s) {
    // One pill of each kind that stop has to bring back: the main one, another agent's and an
    // integration's. The focus below is on the second, so a fallback to the main pill would show
    // in the comparison.
    s.tasks = std::vector<AgentTask>{pill(PillId::claude, "main", BotState::working), pill("agent_codex", "codex"),
                                     pill(PillId::stripe, "user stripe")};
    s.focusId = std::string("agent_codex");
    s.chatHistory = std::vector<ChatMessage>{{UUID(), ChatRole::user, "hello"}};
    s.stateOverride = BotState::sleeping;
    s.isPinned = false;
    s.noteMessage = std::string("a note");
    s.vercelDeployments = std::vector<VercelDeployment>{{"d1", "site", "site.example", "ERROR", 5, "x", "dev"}};
    s.resendEmails = std::vector<ResendEmail>{{"m1", {"a@b.c"}, "hi", 7, "bounced"}};
    s.resendTotal = 3;
    GitHubPulse pulse;
    pulse.login = "me";
    pulse.fetchedAt = 9;
    s.githubPulse = pulse;
    GitHubActivity activity;
    activity.total = 12;
    s.githubActivity = activity;
    s.githubStats = GitHubStats{2, 5};
    s.stripePayments = std::vector<StripePayment>{{"ch1", 100, "usd", std::nullopt, 1, "failed"}};
    // The two balances differ, so restoring one from the other would fail the comparison.
    s.stripeBalance = 11;
    s.stripeDisplayBalance = 12;
    s.stripeCurrency = "usd";
    s.stripeLoaded = false;
    s.stripeError = std::string("bad key");
    s.calcomBookings = std::vector<CalcomBooking>{{7, "call", 1, 2, "PENDING", "A", "a@b.c", std::nullopt}};
    s.calcomLoaded = false;
    s.n8nRuns = std::vector<N8nRun>{{"wf", std::nullopt, false, 4}};
    s.notionPages = std::vector<NotionPage>{{"p", "Page", std::nullopt, 3, "https://example.com/p"}};
    s.notionLoaded = false;
    s.mode = IslandMode::expanded;
    s.view = IslandView::settings;
}

// The saved properties, read for a before-and-after comparison (the task list is compared on its own).
struct Saved {
    std::optional<std::string> focusId;
    std::vector<ChatMessage> chatHistory;
    std::optional<BotState> stateOverride;
    bool isPinned;
    std::optional<std::string> noteMessage;
    std::vector<VercelDeployment> vercel;
    std::vector<ResendEmail> resend;
    std::optional<int64_t> resendTotal;
    std::optional<GitHubPulse> pulse;
    std::optional<GitHubActivity> activity;
    std::optional<GitHubStats> stats;
    std::vector<StripePayment> payments;
    int64_t balance, displayBalance;
    std::string currency;
    bool stripeLoaded;
    std::optional<std::string> stripeError;
    std::vector<CalcomBooking> bookings;
    bool calcomLoaded;
    std::vector<N8nRun> runs;
    std::vector<NotionPage> pages;
    bool notionLoaded;
    IslandMode mode;
    IslandView view;
    // The defaulted comparison takes in a newly added field by itself, but saved() must fill it
    // too: a trailing field left out there is value-initialised on both sides and would compare
    // equal whatever the state holds.
    bool operator==(const Saved&) const = default;
};

// Copies the values out, so the result stays as it was while the state changes. The initialisers
// are matched to the fields by position: two neighbours of the same type, such as the two
// balances, could be swapped without a compile error.
Saved saved(const AppState& s) {
    return Saved{s.focusId.get(),         s.chatHistory.get(),   s.stateOverride.get(),    s.isPinned,
                 s.noteMessage.get(),     s.vercelDeployments.get(), s.resendEmails.get(), s.resendTotal.get(),
                 s.githubPulse.get(),     s.githubActivity.get(), s.githubStats.get(),      s.stripePayments.get(),
                 s.stripeBalance.get(),   s.stripeDisplayBalance.get(), s.stripeCurrency.get(), s.stripeLoaded.get(),
                 s.stripeError.get(),     s.calcomBookings.get(), s.calcomLoaded.get(),     s.n8nRuns.get(),
                 s.notionPages.get(),     s.notionLoaded.get(),  s.mode.get(),             s.view.get()};
}

}  // namespace

TEST(DemoEngine, StartShowsTheSamplesAndStopGivesEverySavedPropertyBack) {
    DemoWorld d;
    AppState& s = d.s();
    fillUserState(s);
    const std::vector<AgentTask> tasksBefore = s.tasks.get();
    const Saved before = saved(s);
    // Kept as a base because the checks below are on the difference: one start adds one, and
    // neither a second start nor stop adds more.
    const int generation = d.engine->generation();
    // A real diff of the main session beside the demo's, and a session that will hold only demo diffs.
    FileDiff real;
    real.path = "real.txt";
    s.appendSessionDiff(real, PillId::claude);
    // Empties the record of posted notifications, so the next takePosted sees just what start
    // posted.
    d.w.takePosted();

    d.engine->start();
    EXPECT_TRUE(d.engine->isActive.get());
    EXPECT_TRUE(isPollerPaused());
    // The user's Codex and Stripe pills are out of the list while the demo runs; the main pill
    // stays and the GitHub one joins it.
    EXPECT_EQ(d.taskIds(), (std::vector<std::string>{PillId::claude, PillId::github}));
    EXPECT_EQ(d.engine->demoInjectedTaskIds(), std::vector<std::string>{PillId::github});
    EXPECT_EQ(s.stripeDisplayBalance.get(), 124750);
    EXPECT_EQ(s.stripeCurrency.get(), "eur");
    // fillUserState set all three flags to false, so true here is start's doing.
    EXPECT_TRUE(s.stripeLoaded.get() && s.calcomLoaded.get() && s.notionLoaded.get());
    // The user's activity, with its total of 12, is cleared during the demo and not replaced by a
    // sample.
    EXPECT_FALSE(s.githubActivity.get().has_value());
    ASSERT_TRUE(s.githubPulse.get());
    EXPECT_EQ(s.githubPulse.get()->myPRs.size(), 2u);
    // The samples have to agree with each other: the people mailed are the people who booked.
    EXPECT_EQ(s.resendEmails->at(0).to.at(0), s.calcomBookings->at(0).attendeeEmail);
    EXPECT_EQ(s.resendEmails->at(1).to.at(0), s.calcomBookings->at(1).attendeeEmail);
    // Payments exactly one, two and four hours before the one timestamp.
    const double now = d.w.shell.loop.clock().now();
    EXPECT_EQ(now - s.stripePayments->at(0).createdAt, 3600);
    EXPECT_EQ(now - s.stripePayments->at(2).createdAt, 14400);
    ASSERT_TRUE(s.demoPlanUsageOverride.get());
    EXPECT_EQ(s.demoPlanUsageOverride.get()->fiveHour->usedPct, 42.0);
    ASSERT_TRUE(d.recap->demoSummaryOverride);
    EXPECT_EQ(d.recap->weeklySummary()->sessionCount, 23);
    EXPECT_EQ(d.w.takePosted(), std::vector<std::string>{"ledgeFinch.hookExpand overview"});

    // Starting again changes nothing: one run, one snapshot.
    d.engine->start();
    // A second snapshot would hold the samples in place of the user's state, and stop would then
    // give those back. The count is one above the value read before the first start.
    EXPECT_EQ(d.engine->generation(), generation + 1);

    // A diff the demo tracked under a session of its own and one under the main session.
    FileDiff demoDiff;
    demoDiff.path = "demo.txt";
    // appendSessionDiff's result identifies the new diff to the engine. The main session now holds
    // two diffs, and the tracking is what tells the demo's from the real one when stop removes it.
    d.engine->trackDemoDiff(s.appendSessionDiff(demoDiff, PillId::claude), PillId::claude);
    d.engine->trackDemoDiff(s.appendSessionDiff(demoDiff, "other"), "other");

    d.engine->stop();
    EXPECT_FALSE(d.engine->isActive.get());
    EXPECT_FALSE(isPollerPaused());
    EXPECT_EQ(d.pulseRefreshes, 1);
    // Whole tasks are compared, in order, so the two pills that were gone during the demo must
    // return unchanged and in their old places.
    EXPECT_EQ(s.tasks.get(), tasksBefore);
    EXPECT_TRUE(saved(s) == before);
    EXPECT_FALSE(s.demoPlanUsageOverride.get().has_value());
    EXPECT_FALSE(d.recap->demoSummaryOverride.has_value());
    EXPECT_EQ(d.engine->generation(), generation + 1);
    EXPECT_TRUE(d.engine->demoInjectedTaskIds().empty());
    EXPECT_TRUE(d.engine->demoDiffIds().empty());
    // A session that held nothing but demo diffs loses its key as well; it does not stay behind
    // with an empty list.
    EXPECT_EQ(s.sessionDiffs.count("other"), 0u);
    ASSERT_EQ(s.sessionDiffs.count(PillId::claude), 1u);
    ASSERT_EQ(s.sessionDiffs.at(PillId::claude).size(), 1u);
    EXPECT_EQ(s.sessionDiffs.at(PillId::claude)[0].path, "real.txt");
    EXPECT_EQ(d.w.takePosted(), std::vector<std::string>{"ledgeFinch.islandCollapse"});
    EXPECT_FALSE(d.engine->loopRunning());

    // Stopping again posts and restores nothing.
    s.stripeBalance = 1;
    d.engine->stop();
    EXPECT_TRUE(d.w.takePosted().empty());
    EXPECT_EQ(s.stripeBalance.get(), 1);
    EXPECT_EQ(d.pulseRefreshes, 1);
}

TEST(DemoEngine, StopRebuildsTheTaskListFromTheSavedAndTheLiveOne) {
    // Each row sets the list and the focus before start, runs duringDemo between start and stop,
    // and states the list and focus expected afterwards. The order of the expected pills counts
    // too.
    struct Case {
        const char* what;
        std::vector<AgentTask> before;
        std::optional<std::string> focus;
        std::function<void(DemoWorld&)> duringDemo;
        std::vector<std::pair<std::string, std::string>> after;  // id, name
        std::string focusAfter;
    } cases[] = {
        {"a session that began during the demo stays, after the restored pills",
         {pill(PillId::claude, "main")},
         std::nullopt,
         [](DemoWorld& d) { d.s().tasks.mutate([](auto& t) { t.push_back(pill("agent_gemini", "new session")); }); },
         {{PillId::claude, "main"}, {"agent_gemini", "new session"}},
         PillId::claude},
        {"a real pill that came back during the demo keeps what happened to it",
         {pill(PillId::claude, "main"), pill("agent_gemini", "at start")},
         std::string("agent_gemini"),
         [](DemoWorld& d) { d.s().tasks.mutate([](auto& t) { t.push_back(pill("agent_gemini", "updated")); }); },
         {{PillId::claude, "main"}, {"agent_gemini", "updated"}},
         "agent_gemini"},
        {"the main pill comes back as it was at start",
         {pill(PillId::claude, "main")},
         std::nullopt,
         [](DemoWorld& d) { d.s().tasks.mutate([](auto& t) { t[0].name = "played on"; }); },
         {{PillId::claude, "main"}},
         PillId::claude},
        {"the demo's pills go; an integration pill the user had comes back as saved",
         {pill(PillId::claude, "main"), pill(PillId::stripe, "user stripe")},
         std::nullopt,
         [](DemoWorld& d) {
             // The first cycle rotates its Stripe pill in and adds the Codex pill.
             ASSERT_TRUE(d.advanceUntil([&] { return d.task(DemoEngine::codexPillId) != nullptr; }));
             // Shows that a Stripe pill of the demo's was in the list, so the name "user stripe"
             // after stop proves the saved pill took its place. A failed assertion leaves just
             // this lambda; the row still goes on to stop.
             ASSERT_NE(d.task(PillId::stripe), nullptr);
         },
         {{PillId::claude, "main"}, {PillId::stripe, "user stripe"}},
         PillId::claude},
        {"a saved focus whose pill is gone falls back to the main pill",
         {pill(PillId::claude, "main")},
         std::string("agent_gone"),
         [](DemoWorld&) {},
         {{PillId::claude, "main"}},
         PillId::claude},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new world for each row, so no pill, focus or snapshot carries over from the row
        // before.
        DemoWorld d;
        AppState& s = d.s();
        s.tasks = c.before;
        s.focusId = c.focus;
        d.engine->start();
        c.duringDemo(d);
        d.engine->stop();
        std::vector<std::pair<std::string, std::string>> got;
        for (const AgentTask& t : s.tasks.get()) got.emplace_back(t.id, t.name);
        // Which copy wins depends on the pill. For agent_gemini the saved name is "at start" and
        // the live one "updated": the live one is kept, once. For the main pill it is the reverse:
        // the saved "main" wins over the live "played on".
        EXPECT_EQ(got, c.after);
        // The focus survives if its pill is in the rebuilt list, as agent_gemini is. A focus that
        // was null before start also ends on the main pill, so null is not given back here.
        EXPECT_EQ(s.focusId.get(), c.focusAfter);
    }
}

TEST(DemoEngine, StartWithoutTheMainPillLeavesOnlyTheGitHubPill) {
    DemoWorld d;
    AppState& s = d.s();
    // The list lacks the main pill, and start does not make one up.
    s.tasks = std::vector<AgentTask>{pill("agent_codex", "codex")};
    d.engine->start();
    EXPECT_EQ(d.taskIds(), std::vector<std::string>{PillId::github});
    d.engine->stop();

    // A GitHub pill kept as the main pill is not added twice and is not the demo's.
    s.mainPillId = std::string(PillId::github);
    s.tasks = std::vector<AgentTask>{pill(PillId::claude, "agent"), pill(PillId::github, "mine")};
    d.engine->start();
    EXPECT_EQ(d.taskIds(), std::vector<std::string>{PillId::github});
    // The name tells the user's own pill from a sample put in its place.
    EXPECT_EQ(d.task(PillId::github)->name, "mine");
    EXPECT_TRUE(d.engine->demoInjectedTaskIds().empty());
    d.engine->stop();
    EXPECT_EQ(d.taskIds(), (std::vector<std::string>{PillId::claude, PillId::github}));
}

TEST(DemoEngine, ARealAgentsRequestPendingAtStopKeepsTheIslandAsItIs) {
    struct Case {
        const char* what;
        bool question;
    } cases[] = {{"a permission request", false}, {"a question", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemoWorld d;
        AppState& s = d.s();
        s.tasks = std::vector<AgentTask>{pill(PillId::claude, "main")};
        // The snapshot will hold compact and overview, the opposite of what is set before stop, so
        // a stop that restored them would be noticed.
        s.mode = IslandMode::compact;
        s.view = IslandView::overview;
        d.engine->start();

        Relay& r = d.w.relay();
        if (c.question) {
            json payload = {{"vimbel_kind", "ask_user_question"}, {"session_id", "q1"}, {"cwd", "/w/proj"},
                            {"term_program", "vscode"},           {"bundle_id", "code"}};
            // The answer sent later is the second option, "Two", which is then looked for in the
            // reply.
            d.w.model->processQuestionRequest(
                r.connection, AskQuestion{{AskQuestionItem{"Which?", "", {{"One", ""}, {"Two", ""}}, false}}}, payload);
        } else {
            d.w.model->processPermissionRequest(r.connection, permission());
        }
        // Runs what the request has queued on the loop before the test sets the mode and view by
        // hand.
        d.w.shell.loop.runPending();
        s.mode = IslandMode::expanded;
        s.view = c.question ? IslandView::question : IslandView::approval;
        // Checked before stop as well, so the same check afterwards means the pin was kept and not
        // newly set.
        ASSERT_TRUE(s.isPinned);

        d.engine->stop();
        // DemoWorld tells the engine of a real request through realApprovalQueued and
        // realQuestionOpen. With one pending, the saved compact and overview are not put back over
        // the card the user has to answer.
        EXPECT_EQ(s.mode.get(), IslandMode::expanded);
        EXPECT_EQ(s.view.get(), c.question ? IslandView::question : IslandView::approval);
        EXPECT_TRUE(s.isPinned);
        EXPECT_EQ(s.pendingApproval.get().has_value(), !c.question);
        EXPECT_EQ(s.pendingQuestion.get().has_value(), c.question);
        // The relay is still waiting, and the card's answer now reaches it.
        EXPECT_EQ(d.w.closeCount(r), 0);
        if (c.question)
            d.w.model->sendQuestionAnswers(json{{"Which?", "Two"}});
        else
            d.w.model->sendApprovalDecision(ApprovalDecision::allow);
        d.w.drainReplies();
        ASSERT_TRUE(r.reply());
        // A search in the raw reply, so the test does not depend on the layout of the message
        // around the answer.
        EXPECT_NE(r.reply()->find(c.question ? "Two" : "allow"), std::string::npos) << *r.reply();
    }
}

namespace {

// Seconds since 1970 of a UTC wall time.
double utc(int year, int month, int day, int hour, int minute) {
    // Zeroed first, so the seconds and the daylight-saving flag, which are not set below, are 0.
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0: January 2026 is stored as 126 and 0.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // timegm reads the fields as UTC whatever the process's time zone is. mktime would apply the
    // Paris zone set by the test and put the expected times an hour off.
    return static_cast<double>(timegm(&t));
}

}  // namespace

TEST(DemoEngine, SampleBookingsFallTomorrowAndTheSampleWeekIsTheLastWholeOne) {
    // Central European time, one hour ahead of UTC in these winter weeks.
    ScopedTimeZone zone("Europe/Paris");
    // Expected times are UTC instants of Paris wall times: bookings at 10:00 and 14:30 are 9:00
    // and 13:30 UTC. In the first row it is 23:55 on Wednesday in Paris, so tomorrow is the 8th,
    // and the week runs from Monday 29 December, 00:00, which is 23:00 UTC on the 28th. On Sunday
    // 15 March the current week is not over yet, so the week from 2 March is still the last whole
    // one.
    struct Case {
        const char* what;
        double now;
        double firstBooking, secondBooking, weekStart, weekEnd;
    } cases[] = {
        {"a Wednesday five minutes before midnight, across the new year", utc(2026, 1, 7, 22, 55),
         utc(2026, 1, 8, 9, 0), utc(2026, 1, 8, 13, 30), utc(2025, 12, 28, 23, 0), utc(2026, 1, 3, 23, 0)},
        {"a Monday morning", utc(2026, 3, 9, 7, 0), utc(2026, 3, 10, 9, 0), utc(2026, 3, 10, 13, 30),
         utc(2026, 3, 1, 23, 0), utc(2026, 3, 7, 23, 0)},
        {"a Sunday noon", utc(2026, 3, 15, 11, 0), utc(2026, 3, 16, 9, 0), utc(2026, 3, 16, 13, 30),
         utc(2026, 3, 1, 23, 0), utc(2026, 3, 7, 23, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemoWorld d;
        // Must come before start, which works out the sample dates from the clock.
        d.w.shell.loop.manualClock().setNow(c.now);
        d.engine->start();
        const auto& bookings = d.s().calcomBookings.get();
        ASSERT_EQ(bookings.size(), 2u);
        EXPECT_EQ(bookings[0].startTime, c.firstBooking);
        EXPECT_EQ(bookings[0].endTime, c.firstBooking + 3600);
        EXPECT_EQ(bookings[1].startTime, c.secondBooking);
        EXPECT_EQ(bookings[1].endTime, c.secondBooking + 1800);
        // Read while the demo runs, because stop clears the sample summary.
        const WeeklySummary week = *d.recap->weeklySummary();
        EXPECT_EQ(week.weekStart.timeIntervalSince1970(), c.weekStart);
        // The end is the midnight at which Sunday begins, six days after the start and not seven:
        // Monday 2 March to Sunday 8 March in the last two rows.
        EXPECT_EQ(week.weekEnd.timeIntervalSince1970(), c.weekEnd);
        d.engine->stop();
    }
}
