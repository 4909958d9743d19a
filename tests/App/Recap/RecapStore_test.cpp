/*
 * Checks the recap log from single session events to weekly figures. A prompt opens a draft turn
 * in memory, later events add to it, and a stop or a long silence turns it into a stored turn in a
 * JSON file, next to the permission decisions. The fixture gives each test its own folder,
 * settings, time zone and hand-moved clock, and opening another store on the same file shows what
 * survives a restart. The clock dates the events, limits what is kept and picks the week to
 * summarise, so tests set it before each step that depends on it.
 */
#include "App/Recap/RecapStore.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "support/ScopedTimeZone.h"
#include "support/TempHome.h"

namespace lf {
namespace {

using nlohmann::json;

constexpr double kHour = 3600;
constexpr double kDay = 86'400;

class RecapStoreTest : public ::testing::Test {
  protected:
    // Members are initialised in this order: the time zone must be in force before the clock's
    // start is computed from local time, and the folder must exist before the paths built from it.
    test::ScopedTimeZone tz{"Europe/Paris"};
    test::TempDir dir;
    std::filesystem::path file = dir.path() / "LedgeFinch" / "recap.json";
    Defaults defaults{dir.path() / "defaults.json"};
    // Wednesday 2026-03-11 10:00 local time.
    ManualClock clock{local(2026, 3, 11, 10)};

    // Turns wall clock time in the test's zone into seconds since 1970, with summer time taken
    // into account. The result is used unchecked, so the parts must form a valid date.
    static double local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        DateComponents c;
        c.year = y;
        c.month = mo;
        c.day = d;
        c.hour = h;
        c.minute = mi;
        c.second = s;
        return Calendar::iso8601().date(c)->timeIntervalSince1970();
    }
    // Each call builds a new store on the same file, settings and clock, which stands for a
    // restart of the app.
    std::unique_ptr<RecapStore> open() { return std::make_unique<RecapStore>(file, defaults, clock); }
    json onDisk() { return json::parse(*readFile(file)); }
    void write(const std::string& bytes) {
        std::filesystem::create_directories(file.parent_path());
        ASSERT_FALSE(writeFileAtomically(file, bytes));
    }
    // A finished turn from `from` to `to` (seconds since 1970) through the store's own events.
    void turn(RecapStore& store, double from, double to, const std::string& pill = "claude",
              const std::string& project = "web", const std::string& session = "s") {
        // The clock may jump backwards here and is left at `to`, so callers set it again before
        // anything that depends on the current time.
        clock.setNow(from);
        store.userPromptSubmit(session, pill, project);
        clock.setNow(to);
        store.stop(session);
    }
};

TEST_F(RecapStoreTest, ATurnCountsItsEventsAndIsWrittenInTheFileFormat) {
    auto store = open();
    const double start = clock.now();
    store->userPromptSubmit("s1", "claude", "web");
    clock.advance(60);
    // A second prompt without a stop continues the turn: its pill and project are ignored.
    store->userPromptSubmit("s1", "codex", "other");
    // Three of these six tool names count as commands, which gives the second 3 in the expected
    // turn.
    for (const char* tool : {"Bash", "Execute", "mcp__ide__executeCode", "bash", "Edit", "Read"})
        store->preToolUse("s1", tool);
    // Lines add up over every diff, but a file counts once: 3+4+1+10 makes 18 added, 1+0+2+0 makes
    // 3 removed, and a.cpp and b.cpp make 2 files.
    store->recordFileDiff("s1", "a.cpp", 3, 1);
    store->recordFileDiff("s1", "a.cpp", 4, 0);
    store->recordFileDiff("s1", "a.cpp", 1, 2);
    store->recordFileDiff("s1", "b.cpp", 10, 0);
    store->recordQuestionAnswered("s1");
    // Events of a session without a prompt change nothing.
    store->preToolUse("other", "Bash");
    store->recordQuestionAnswered("other");
    clock.advance(120);
    // An open turn lives in memory only; the stop below is what writes the file.
    EXPECT_FALSE(std::filesystem::exists(file));
    store->stop("s1");
    store->stop("never-prompted");

    ASSERT_EQ(store->turns().size(), 1u);
    // The end is the time of the stop, 60 + 120 seconds after the first prompt.
    const RecapTurn expected{"claude", "web", Date::fromTimeIntervalSince1970(start),
                             Date::fromTimeIntervalSince1970(start + 180), 2, 18, 3, 3, 1};
    EXPECT_EQ(store->turns()[0], expected);
    EXPECT_FALSE(store->hasDraft("s1"));

    const json disk = onDisk();
    std::vector<std::string> keys;
    for (auto it = disk.begin(); it != disk.end(); ++it) keys.push_back(it.key());
    // The file keeps the documented key order; dates count from 2001-01-01.
    const std::string raw = *readFile(file);
    // The order is checked in the raw text because the parsed object sorts its keys and would hide
    // it.
    EXPECT_LT(raw.find("\"turns\""), raw.find("\"decisions\""));
    EXPECT_LT(raw.find("\"decisions\""), raw.find("\"schemaVersion\""));
    EXPECT_EQ(raw.find('\n'), std::string::npos);
    // 978,307,200 is the number of seconds from 1970 to 2001.
    EXPECT_DOUBLE_EQ(disk["turns"][0]["start"].get<double>(), start - 978'307'200);
    EXPECT_EQ(disk["turns"][0]["filesChanged"], 2);
    EXPECT_EQ(disk["schemaVersion"], 1);

    // A later store reads back the same turn.
    auto again = open();
    EXPECT_EQ(again->turns(), store->turns());
}

TEST_F(RecapStoreTest, IdleTurnsCloseAtTheirLastEventOnlyWhenStrictlyOlderThanTwoHours) {
    auto store = open();
    const double start = clock.now();
    store->userPromptSubmit("exact", "claude", "web");
    clock.advance(0.5);
    // Opened half a second later, this session has been silent for 7199.501 seconds when the other
    // one is closed, so it stays open.
    store->userPromptSubmit("late", "codex", "api");
    // Exactly 7,200 s after "exact"'s last event: it stays open.
    clock.setNow(start + 7200);
    store->recordDecision("claude", "allow");
    EXPECT_TRUE(store->hasDraft("exact"));
    EXPECT_TRUE(store->turns().empty());
    // A millisecond later, any session's prompt closes it, ending at its last activity.
    clock.setNow(start + 7200.001);
    store->userPromptSubmit("third", "gemini", "");
    EXPECT_FALSE(store->hasDraft("exact"));
    EXPECT_TRUE(store->hasDraft("late"));
    ASSERT_EQ(store->turns().size(), 1u);
    EXPECT_EQ(store->turns()[0].pillId, "claude");
    // The prompt was this session's only event, so the turn ends where it began and the two idle
    // hours are not counted as work.
    EXPECT_DOUBLE_EQ(store->turns()[0].end.timeIntervalSince1970(), start);
    // Closing a stale draft writes the file even though the prompt itself writes nothing.
    EXPECT_EQ(onDisk()["turns"].size(), 1u);
    // The closed session's later stop finds no draft.
    store->stop("exact");
    EXPECT_EQ(store->turns().size(), 1u);
}

TEST_F(RecapStoreTest, TheSwitchStopsEveryEventAndOpenTurnsSurviveIt) {
    auto store = open();
    store->userPromptSubmit("s", "claude", "web");
    // The store is already open, so the switch has to be read at each event and not once at the
    // start.
    defaults.setBool("recapEnabled", false);
    EXPECT_FALSE(store->isEnabled());
    store->userPromptSubmit("t", "claude", "web");
    store->preToolUse("s", "Bash");
    store->recordDecision("claude", "deny");
    store->stop("s");
    // A stop that arrives while logging is off neither closes nor discards the draft.
    EXPECT_TRUE(store->hasDraft("s"));
    EXPECT_FALSE(store->hasDraft("t"));
    EXPECT_TRUE(store->decisions().empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    // Absent or not a Bool: logging is on.
    defaults.setString("recapEnabled", "no");
    EXPECT_TRUE(store->isEnabled());
    defaults.remove("recapEnabled");
    EXPECT_TRUE(store->isEnabled());
    clock.advance(30);
    store->stop("s");
    ASSERT_EQ(store->turns().size(), 1u);
    // The command sent while logging was off is lost for good; it is not added when the turn
    // closes later.
    EXPECT_EQ(store->turns()[0].commandsRun, 0);
}

TEST_F(RecapStoreTest, PruningKeepsTwelveWeeksByStartAndClearingLosesOpenTurns) {
    write(R"({"turns":[)"
          R"({"pillId":"old","project":"","start":0,"end":0,"filesChanged":0,"linesAdded":0,"linesRemoved":0,"commandsRun":0,"questions":0}],)"
          R"("decisions":[],"schemaVersion":7})");
    auto store = open();
    // The 2001 turn is dropped in memory at load; the version read is kept.
    EXPECT_TRUE(store->turns().empty());
    EXPECT_EQ(store->schemaVersion(), 7);

    const double now = clock.now();
    const double cutoff = now - 84 * kDay;
    // Twelve calendar weeks equal 84 days of 24 hours here because Paris has no clock change
    // between 17 December and 11 March. With one in between, the cutoff would be an hour off.
    ASSERT_EQ(Calendar::current().dateByAdding(CalendarComponent::weekOfYear, -12, Date::fromTimeIntervalSince1970(now))
                  ->timeIntervalSince1970(),
              cutoff);
    // Both turns are stopped an hour before now, so the start alone tells them apart: one second
    // before the cutoff is dropped, exactly on it is kept.
    turn(*store, cutoff - 1, now - kHour, "early");
    turn(*store, cutoff, now - kHour, "onTime");
    clock.setNow(now);
    // At the two stops the clock stood an hour earlier and "early" was still within its twelve
    // weeks. Recording at now is what leaves it one second outside.
    store->recordDecision("x", "allow");
    ASSERT_EQ(store->turns().size(), 1u);
    EXPECT_EQ(store->turns()[0].pillId, "onTime");
    // The version read from the file is written back as it was, not replaced by 1.
    EXPECT_EQ(onDisk()["schemaVersion"], 7);

    store->userPromptSubmit("open", "claude", "web");
    store->clearHistory();
    EXPECT_TRUE(store->turns().empty());
    EXPECT_TRUE(store->decisions().empty());
    EXPECT_EQ(store->schemaVersion(), 1);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Clearing also threw away the open draft, so this stop finds nothing to store.
    store->stop("open");
    EXPECT_TRUE(store->turns().empty());
}

TEST_F(RecapStoreTest, AnUndecodableFileIsMovedAsideAndTheStoreStartsEmpty) {
    // One fault rejects the whole file, not just the entry: a missing version, a date given as
    // text, a decision without its verdict, a version that is no integer, text that is not JSON,
    // or an array at the top.
    const std::string bad[] = {
        R"({"turns":[],"decisions":[]})",
        R"({"turns":[{"pillId":"a","project":"","start":"x","end":0,"filesChanged":0,"linesAdded":0,"linesRemoved":0,"commandsRun":0,"questions":0}],"decisions":[],"schemaVersion":1})",
        R"({"turns":[],"decisions":[{"pillId":"a","date":1}],"schemaVersion":1})",
        R"({"turns":[],"decisions":[],"schemaVersion":1.5})",
        "not json",
        "[]",
    };
    for (const std::string& bytes : bad) {
        SCOPED_TRACE(bytes);
        // The clock stands still, so every round uses the same name for the file moved aside;
        // emptying the folder keeps an earlier round's copy from satisfying the check.
        std::filesystem::remove_all(file.parent_path());
        write(bytes);
        auto store = open();
        EXPECT_TRUE(store->turns().empty());
        EXPECT_FALSE(std::filesystem::exists(file));
        // 2026-03-11 10:00 in Paris.
        const std::filesystem::path aside = file.parent_path() / "recap.corrupt-20260311-100000";
        ASSERT_TRUE(std::filesystem::exists(aside));
        // The moved file keeps its bytes unchanged, so its content can still be recovered by hand.
        EXPECT_EQ(*readFile(aside), bytes);
        // The store stays usable after the move, and its next write starts a new file.
        store->recordDecision("claude", "allow");
        EXPECT_EQ(onDisk()["decisions"].size(), 1u);
    }
}

// ---- Weekly summary

TEST_F(RecapStoreTest, MergedSecondsJoinOverlapsAndTouchingTurnsAndSkipEmptyOnes) {
    auto at = [](double h) { return Date::fromTimeIntervalSince1970(1'000'000 + h * kHour); };
    auto t = [&](double from, double to) { return RecapTurn{"p", "", at(from), at(to)}; };
    // Turns may come in any order. 10 to 11 and 10:30 to 12 cover two hours, not two and a half. A
    // gap of 30 seconds is left out: 3600 + 3570 makes 7170. A turn that ends when or before it
    // starts adds nothing, and one lying inside another adds nothing either, so 10 to 14 with 11
    // to 12 and 15 to 16 gives five hours.
    const struct {
        std::vector<RecapTurn> turns;
        double seconds;
    } cases[] = {
        {{}, 0},
        {{t(10, 11), t(10.5, 12)}, 2 * kHour},
        {{t(11, 12), t(10, 11)}, 2 * kHour},
        {{t(10, 11), t(11 + 30.0 / kHour, 12)}, 7170},
        {{t(10, 10), t(12, 11)}, 0},
        {{t(10, 14), t(11, 12), t(15, 16)}, 5 * kHour},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(RecapStore::mergedTotalSeconds(c.turns), c.seconds);
}

TEST_F(RecapStoreTest, TheLastCompleteWeekSumsItsTurnsAndDecisions) {
    auto store = open();
    // Week of Monday 2026-03-02.
    turn(*store, local(2026, 3, 3, 10), local(2026, 3, 3, 11), "claude", "web", "a");
    turn(*store, local(2026, 3, 3, 10, 30), local(2026, 3, 3, 12), "claude", "", "b");
    // A turn without length still counts as a session, and towards the top agent and project.
    turn(*store, local(2026, 3, 5, 9), local(2026, 3, 5, 9), "mystery-agent", "api", "c");
    turn(*store, local(2026, 3, 6, 9), local(2026, 3, 6, 9, 0, 59), "mystery-agent", "api", "d");
    turn(*store, local(2026, 3, 7, 9), local(2026, 3, 7, 9, 10), "mystery-agent", "", "e");
    // The current week is not summarised.
    turn(*store, local(2026, 3, 10, 9), local(2026, 3, 10, 10), "agent_claude-desktop", "web", "f");
    clock.setNow(local(2026, 3, 4, 12));
    // Three "allow" and one "always" make 4 allowed, and two "deny" make 2 denied. "ask" counts
    // for neither, nor does "Allow", since the match is case-sensitive.
    for (const char* d : {"allow", "allow", "allow", "always", "deny", "deny", "ask", "Allow"})
        store->recordDecision("claude", d);

    clock.setNow(local(2026, 3, 9, 8, 30));  // Monday morning
    const std::optional<WeeklySummary> s = store->weeklySummary();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->weekStart.timeIntervalSince1970(), local(2026, 3, 2));
    EXPECT_EQ(s->weekEnd.timeIntervalSince1970(), local(2026, 3, 8, 23, 59, 59));
    EXPECT_EQ(s->sessionCount, 5);
    // The two Tuesday turns overlap by half an hour, so they cover 120 minutes and not 60 + 90.
    EXPECT_EQ(s->totalMinutes, 120 + 0 + 10);  // the 59-second turn adds no whole minute
    // The longest session is a single turn, 10:30 to 12:00, and not the merged stretch of two
    // hours.
    EXPECT_EQ(s->longestSessionMinutes, 90);
    EXPECT_EQ(s->permissionsAllowed, 4);
    EXPECT_EQ(s->permissionsDenied, 2);
    // The number of turns decides, not the time: three short turns beat the two that cover 120
    // minutes.
    EXPECT_EQ(s->topAgent, "mystery-agent");
    // "api" has two turns and "web" one. Two turns have an empty project as well, but that is
    // never offered as a top project.
    EXPECT_EQ(s->topProject, "api");
    EXPECT_EQ(s->busiestDay, "Tuesday");

    // The week after holds the current week's turn only.
    clock.setNow(local(2026, 3, 16, 8));
    const auto next = store->weeklySummary();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->sessionCount, 1);
    // This id is shown under a readable name, while the unknown "mystery-agent" above came back as
    // it was.
    EXPECT_EQ(next->topAgent, "Claude Desktop");
    // Two weeks on, nothing started in the window.
    clock.setNow(local(2026, 3, 23, 8));
    // A week without turns gives no summary at all, not one filled with zeros.
    EXPECT_FALSE(store->weeklySummary());
}

TEST_F(RecapStoreTest, AWeekAcrossTheClockChangeAndATurnOverSundayMidnight) {
    auto store = open();
    // Summer time starts on Sunday 2026-03-29 in Paris: that week lasts 167 hours.
    turn(*store, local(2026, 3, 29, 23, 30), local(2026, 3, 30, 0, 45), "claude", "", "late");
    turn(*store, local(2026, 3, 30, 9), local(2026, 3, 30, 10), "claude", "", "monday");
    clock.setNow(local(2026, 3, 31, 9));
    const auto s = store->weeklySummary();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->weekStart.timeIntervalSince1970(), local(2026, 3, 23));
    // The end is the week's last second. Adding seven days of 24 hours instead would run an hour
    // into the next week.
    EXPECT_EQ(s->weekEnd.timeIntervalSince(s->weekStart), 167 * kHour - 1);
    // The Sunday turn counts wholly in the week it started in.
    EXPECT_EQ(s->sessionCount, 1);
    EXPECT_EQ(s->totalMinutes, 75);
    EXPECT_EQ(s->busiestDay, "Sunday");
    EXPECT_FALSE(s->topProject);

    // A date passed is the window's start as it is: Wednesday 15:00 to the next Wednesday 14:59:59.
    const auto fromWednesday = store->weeklySummary(Date::fromTimeIntervalSince1970(local(2026, 3, 25, 15)));
    ASSERT_TRUE(fromWednesday);
    // The window ends at the same wall clock time a week later, less one second, although the
    // clock change makes this span an hour shorter as well.
    EXPECT_EQ(fromWednesday->weekEnd.timeIntervalSince1970(), local(2026, 4, 1, 14, 59, 59));
    EXPECT_EQ(fromWednesday->sessionCount, 2);

    // Demo mode's override answers for any date, over an empty store too.
    store->clearHistory();
    WeeklySummary sample;
    sample.sessionCount = 42;
    store->demoSummaryOverride = sample;
    EXPECT_EQ(store->weeklySummary()->sessionCount, 42);
    EXPECT_EQ(store->weeklySummary(Date())->sessionCount, 42);
}

TEST_F(RecapStoreTest, FiguresOfADamagedLogStopAtTheLargestCountInsteadOfWrapping) {
    const double start = clock.now() - 978'307'200 - 3600;  // an hour ago, counted from 2001
    const std::string turn = R"({"pillId":"p","project":"","start":)" + std::to_string(start) +
                             R"(,"end":1e300,"filesChanged":0,"linesAdded":9000000000000000000,"linesRemoved":0,"commandsRun":0,"questions":0})";
    write(R"({"turns":[)" + turn + "," + turn + R"(],"decisions":[],"schemaVersion":1})");
    auto store = open();
    ASSERT_EQ(store->turns().size(), 2u);
    const RecapTotals totals = store->keptTotals();
    EXPECT_EQ(totals.minutes, INT64_MAX);
    EXPECT_EQ(totals.linesAdded, INT64_MAX);
    // The turns began an hour ago, in the current week, which a call without a date skips.
    // Starting the window one second before them takes them in.
    const auto week = store->weeklySummary(Date::fromTimeIntervalSinceReferenceDate(start - 1));
    ASSERT_TRUE(week);
    EXPECT_EQ(week->linesAdded, INT64_MAX);
    EXPECT_EQ(week->longestSessionMinutes, INT64_MAX);
}

TEST_F(RecapStoreTest, KeptTotalsCoverEverythingStored) {
    auto store = open();
    const RecapTotals empty = store->keptTotals();
    EXPECT_EQ(empty.sessions, 0);
    EXPECT_EQ(empty.minutes, 0);
    EXPECT_EQ(empty.approvals, 0);
    // An empty store gives zeros and no start date, unlike the weekly summary, which is then
    // missing altogether.
    EXPECT_FALSE(empty.since);

    clock.setNow(local(2026, 3, 1, 8));
    store->recordDecision("claude", "always");
    store->userPromptSubmit("s", "claude", "web");
    store->recordFileDiff("s", "a", 7, 1);
    clock.advance(3 * 60);
    store->stop("s");
    store->userPromptSubmit("open", "claude", "web");
    store->recordFileDiff("open", "b", 100, 0);
    const RecapTotals t = store->keptTotals();
    EXPECT_EQ(t.sessions, 1);
    EXPECT_EQ(t.minutes, 3);
    EXPECT_EQ(t.linesAdded, 7);  // the open turn is not counted
    // The "always" decision counts as an approval.
    EXPECT_EQ(t.approvals, 1);
    EXPECT_EQ(t.since->timeIntervalSince1970(), local(2026, 3, 1, 8));
}

}  // namespace
}  // namespace lf
