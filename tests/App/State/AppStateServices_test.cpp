#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "App/State/AppState.h"
#include "YarvoKit/PillColors.h"
#include "support/ScopedTimeZone.h"
#include "tests/App/Shell/ShellFixture.h"

using namespace lf;
using test::sessionTask;
using test::ShellFixture;
using test::utcInstant;

namespace {

// The local calendar, counting the questions asked of it.
class CountingCalendar final : public OutfitCalendar {
  public:
    std::optional<Day> dayOf(double t) const override {
        ++calls;
        return real.dayOf(t);
    }
    std::optional<double> startOfDay(const Day& d) const override {
        ++calls;
        return real.startOfDay(d);
    }
    std::optional<int64_t> wholeDays(double a, double b) const override {
        ++calls;
        return real.wholeDays(a, b);
    }
    std::optional<double> startOfNextDay(double t) const override {
        ++calls;
        return real.startOfNextDay(t);
    }
    LocalOutfitCalendar real;
    mutable int calls = 0;
};

std::string colorOf(const AppState& s, const std::string& id) {
    for (const auto& t : s.tasks.get())
        if (t.id == id) return t.color;
    return "-";
}

FileDiff diffOf(const std::string& path) {
    FileDiff d;
    d.id = 999;  // replaced by the state's own number
    d.path = path;
    d.added = 3;
    d.removed = 1;
    return d;
}

}  // namespace

TEST(AppStateServices, TheSeasonalOutfitIsWorkedOutOnceADay) {
    test::ScopedTimeZone tz("XYZ-2");  // local midnight is 22:00 UTC
    CountingCalendar calendar;
    ShellFixture f;
    f.loop.manualClock().setNow(utcInstant(2026, 12, 30, 21, 58));  // 23:58 on 30 December, local
    AppState& s = f.start(AppStateEnvironment{.calendar = &calendar});

    EXPECT_EQ(s.resolvedOutfit(), Outfit::none);
    const int asked = calendar.calls;
    EXPECT_GT(asked, 0);
    ASSERT_TRUE(s.seasonalCacheEntry());
    EXPECT_EQ(s.seasonalCacheEntry()->validUntil, utcInstant(2026, 12, 30, 22, 0));

    f.loop.advance(90);  // 23:59:30: still cached
    EXPECT_EQ(s.resolvedOutfit(), Outfit::none);
    EXPECT_EQ(calendar.calls, asked);

    f.loop.advance(60);  // 00:00:30 on 31 December
    EXPECT_EQ(s.resolvedOutfit(), Outfit::partyHat);
    EXPECT_GT(calendar.calls, asked);
    EXPECT_EQ(s.seasonalCacheEntry()->validUntil, utcInstant(2026, 12, 31, 22, 0));

    // A chosen outfit wins over the season, and the wardrobe's preview over both; neither asks the calendar.
    const int before = calendar.calls;
    s.dudadOutfitSelection = Outfit::bow;
    EXPECT_EQ(s.resolvedOutfit(), Outfit::bow);
    s.wardrobePreviewOutfit = Outfit::crown;
    EXPECT_EQ(s.resolvedOutfit(), Outfit::crown);
    s.dudadOutfitSelection = Outfit::automatic;
    EXPECT_EQ(s.resolvedOutfit(), Outfit::crown);
    s.wardrobePreviewOutfit.reset();
    EXPECT_EQ(s.resolvedOutfit(), Outfit::partyHat);
    EXPECT_EQ(calendar.calls, before);
}

TEST(AppStateServices, PillColoursAreNormalisedStoredAndAppliedToThePills) {
    ShellFixture f;
    AppState& s = f.start();
    s.tasks.mutate([](std::vector<AgentTask>& list) { list.push_back(sessionTask("session-A")); });
    const struct {
        std::optional<std::string_view> hex;
        std::map<std::string, std::string> stored;
        std::string color;
    } rows[] = {
        {" ff0000\n", {{"integration_github", "#FF0000"}}, "#FF0000"},
        {"#00ff00", {{"integration_github", "#00FF00"}}, "#00FF00"},
        {"#f4505e", {}, "#F4505E"},  // the catalogue's own colour clears the override
        {"00FF00", {{"integration_github", "#00FF00"}}, "#00FF00"},
        {"green", {}, "#F4505E"},
        {"#00FF00", {{"integration_github", "#00FF00"}}, "#00FF00"},
        {"#0F0", {}, "#F4505E"},
        {"#00FF00", {{"integration_github", "#00FF00"}}, "#00FF00"},
        {std::nullopt, {}, "#F4505E"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.hex ? std::string(*r.hex) : "none");
        s.setPillColor("integration_github", r.hex);
        EXPECT_EQ(s.pillColors.get(), r.stored);
        EXPECT_EQ(colorOf(s, "integration_github"), r.color);
        Defaults now(f.file);
        if (r.stored.empty()) {
            EXPECT_FALSE(now.has("pillColors"));
        } else {
            EXPECT_EQ(PillColors::stored(now), r.stored);
        }
    }
    EXPECT_EQ(colorOf(s, "session-A"), "#123456");  // sessions keep theirs

    // Unknown pills are ignored; invalid entries in the dictionary are dropped by the next change.
    s.setPillColor("integration_nope", "#123123");
    EXPECT_TRUE(s.pillColors->empty());
    s.pillColors = std::map<std::string, std::string>{{"", "#FFFFFF"}, {"agent_amp", "blue"}};
    s.setPillColor("integration_n8n", "#010203");
    EXPECT_EQ(s.pillColors.get(), (std::map<std::string, std::string>{{"integration_n8n", "#010203"}}));
    EXPECT_EQ(colorOf(s, "integration_n8n"), "#010203");

    // The same colour again changes no pill, so the list is not published again.
    int republished = 0;
    auto watch = s.tasks.onChange([&](const auto&) { ++republished; });
    s.setPillColor("integration_n8n", "010203");
    EXPECT_EQ(republished, 0);
    s.setPillColor("integration_n8n", "010204");
    EXPECT_EQ(republished, 1);

    // Pills made at the next launch take the stored colour.
    AppState& again = f.start();
    EXPECT_EQ(colorOf(again, "integration_n8n"), "#010204");
    EXPECT_EQ(colorOf(again, "integration_github"), "#F4505E");
}

TEST(AppStateServices, EachSessionKeepsItsLastFiftyDiffs) {
    ShellFixture f;
    AppState& s = f.start();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(s.appendSessionDiff(diffOf("f" + std::to_string(i)), "A"), i);
    EXPECT_EQ(s.sessionDiffs["A"].size(), 50u);
    EXPECT_EQ(s.appendSessionDiff(diffOf("f50"), "A"), 50);  // the 51st
    const auto& list = s.sessionDiffs["A"];
    ASSERT_EQ(list.size(), 50u);
    EXPECT_EQ(list.front().path, "f1");
    EXPECT_EQ(list.front().id, 1);
    EXPECT_EQ(list.back().path, "f50");
    EXPECT_EQ(list.back().id, 50);
    EXPECT_EQ(list.back().added, 3);

    // Numbers are shared by all sessions and never reused, also after a clear.
    EXPECT_EQ(s.appendSessionDiff(diffOf("b"), "B"), 51);
    s.clearSessionDiffs("A");
    s.clearSessionDiffs("never-seen");
    EXPECT_FALSE(s.sessionDiffs.contains("A"));
    EXPECT_EQ(s.appendSessionDiff(diffOf("a"), "A"), 52);
}

TEST(AppStateServices, DiffsAreClearedAnHourAfterTheNewestOne) {
    ShellFixture f;
    AppState& s = f.start();
    s.appendSessionDiff(diffOf("a1"), "A");
    s.appendSessionDiff(diffOf("b1"), "B");
    f.loop.advance(59 * 60);
    s.appendSessionDiff(diffOf("a2"), "A");  // postpones A's clear to an hour from now
    f.loop.advance(2 * 60);                  // 61 minutes after the first diffs
    EXPECT_EQ(s.sessionDiffs["A"].size(), 2u);
    EXPECT_FALSE(s.sessionDiffs.contains("B"));
    f.loop.advance(57 * 60);  // 59 minutes after a2
    EXPECT_TRUE(s.sessionDiffs.contains("A"));
    f.loop.advance(60 + 1);
    EXPECT_FALSE(s.sessionDiffs.contains("A"));

    // A session that ends is cleared at once, and its pending clear cannot hit a later list.
    s.appendSessionDiff(diffOf("c1"), "C");
    f.loop.advance(10);
    s.clearSessionDiffs("C");
    EXPECT_FALSE(s.sessionDiffs.contains("C"));
    f.loop.advance(1800);
    s.appendSessionDiff(diffOf("c2"), "C");
    f.loop.advance(1800);  // the first clear would have been due now
    ASSERT_TRUE(s.sessionDiffs.contains("C"));
    EXPECT_EQ(s.sessionDiffs["C"].front().path, "c2");

    // A clear that comes due after the state is gone does nothing.
    f.state.reset();
    f.loop.advance(7200);
}

TEST(AppStateServices, TheCodexPlanIsReadAtMostOnceAMinute) {
    std::mutex m;
    std::condition_variable cv;
    int released = 0;
    std::atomic<int> reads{0};
    std::optional<CodexPlanUsage> answer;
    ShellFixture f;
    AppState& s = f.start(AppStateEnvironment{.readCodexPlan = [&]() -> std::optional<CodexPlanUsage> {
        const int n = ++reads;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return released >= n; });
        return answer;
    }});
    // Lets a blocked reader go whatever happens, so the state can join it when the test ends early.
    struct ReleaseAll {
        std::mutex& m;
        std::condition_variable& cv;
        int& released;
        ~ReleaseAll() {
            {
                std::lock_guard lock(m);
                released = 1 << 20;
            }
            cv.notify_all();
        }
    } releaseAll{m, cv, released};
    const auto finishRead = [&] {
        {
            std::lock_guard lock(m);
            ++released;
        }
        cv.notify_all();
        ASSERT_TRUE(f.loop.runUntil([&] { return !s.codexFetchInFlight(); }));
    };

    s.refreshCodexPlanUsage();  // the first call of a run always starts a read
    ASSERT_TRUE(f.loop.runUntil([&] { return reads == 1; }));
    EXPECT_TRUE(s.codexFetchInFlight());
    s.refreshCodexPlanUsage();  // in flight
    finishRead();               // fails: nothing read
    EXPECT_FALSE(s.codexPlanUsage->has_value());

    f.loop.advance(30);
    s.refreshCodexPlanUsage();
    EXPECT_FALSE(s.codexFetchInFlight());
    f.loop.advance(30);  // exactly 60 s after the attempt: still too soon
    s.refreshCodexPlanUsage();
    EXPECT_FALSE(s.codexFetchInFlight());
    EXPECT_EQ(reads, 1);

    f.loop.advance(1);
    CodexPlanUsage usage;
    usage.planType = "plus";
    usage.fiveHour = PlanWindow{40, f.loop.clock().now() + 3600};
    usage.updatedAt = f.loop.clock().now();
    answer = usage;
    s.refreshCodexPlanUsage();
    ASSERT_TRUE(f.loop.runUntil([&] { return reads == 2; }));
    finishRead();
    ASSERT_TRUE(s.codexPlanUsage->has_value());
    EXPECT_EQ(s.codexPlanUsage.get()->planType, "plus");

    // A failed read keeps the last reading.
    answer.reset();
    f.loop.advance(61);
    s.refreshCodexPlanUsage();
    ASSERT_TRUE(f.loop.runUntil([&] { return reads == 3; }));
    finishRead();
    EXPECT_EQ(s.codexPlanUsage.get()->planType, "plus");

    // A reading younger than a minute is fresh enough, even when the last attempt is long past.
    f.loop.advance(600);
    usage.updatedAt = f.loop.clock().now() - 59;
    s.codexPlanUsage = usage;
    s.refreshCodexPlanUsage();
    f.loop.runPending();
    EXPECT_FALSE(s.codexFetchInFlight());
    EXPECT_EQ(reads, 3);
    usage.updatedAt = f.loop.clock().now() - 60;
    s.codexPlanUsage = usage;
    s.refreshCodexPlanUsage();
    ASSERT_TRUE(f.loop.runUntil([&] { return reads == 4; }));
    finishRead();
}
