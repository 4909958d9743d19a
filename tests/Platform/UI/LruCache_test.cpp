// The view layer's bounded caches keep what was used last and drop the rest one entry at a time.
#include "Platform/UI/detail/LruCache.h"

#include <gtest/gtest.h>

#include <string>

using lf::ui::detail::LruCache;

TEST(LruCache, EvictsTheLeastRecentlyUsedEntryInsteadOfClearing) {
    LruCache<int, std::string> c(3);
    c.put(1, "one");
    c.put(2, "two");
    c.put(3, "three");
    ASSERT_NE(c.find(1), nullptr);  // 1 is now the most recently used; 2 the least
    c.put(4, "four");
    EXPECT_EQ(c.size(), 3u);
    EXPECT_FALSE(c.contains(2));
    ASSERT_NE(c.find(1), nullptr);
    EXPECT_EQ(*c.find(1), "one");
    EXPECT_TRUE(c.contains(3));
    EXPECT_TRUE(c.contains(4));
    // Replacing refreshes the entry without growing the cache; 4 is now the least recently used.
    c.put(3, "THREE");
    c.put(5, "five");
    EXPECT_EQ(c.size(), 3u);
    EXPECT_FALSE(c.contains(4));
    EXPECT_TRUE(c.contains(1));
    EXPECT_EQ(*c.find(3), "THREE");
    c.erase(3);
    EXPECT_FALSE(c.contains(3));
    EXPECT_EQ(c.size(), 2u);
}

TEST(LruCache, ABudgetInBytesEvictsAsManyOldEntriesAsNeeded) {
    LruCache<std::string, std::string> c(10, [](const std::string& v) { return v.size(); });
    c.put("a", "aaaa");
    c.put("b", "bbbb");
    EXPECT_EQ(c.used(), 8u);
    c.put("c", "cc");  // fits exactly
    EXPECT_EQ(c.used(), 10u);
    EXPECT_TRUE(c.contains("a"));
    c.put("d", "ddddddddd");  // needs all three older entries gone
    EXPECT_FALSE(c.contains("a"));
    EXPECT_FALSE(c.contains("b"));
    EXPECT_FALSE(c.contains("c"));
    EXPECT_EQ(c.used(), 9u);
    c.put("huge", std::string(11, 'h'));  // dearer than the whole budget: not kept, nothing evicted for it
    EXPECT_FALSE(c.contains("huge"));
    EXPECT_TRUE(c.contains("d"));
    EXPECT_EQ(c.used(), 9u);
    c.put("d", "dd");
    EXPECT_EQ(c.used(), 2u);
}

namespace {
double g_now = 0;
double fakeClock() {
    return g_now;
}
}  // namespace

// With an idle time, entries not used for longer go at the cache's next use, however much budget is left, while those
// used meanwhile stay; a clock that goes back (another caller's) lets nothing go early.
TEST(LruCache, EntriesUnusedForLongerThanTheIdleTimeGoAtItsNextUse) {
    g_now = 100;
    LruCache<int, std::string> c(1000, nullptr, 20, fakeClock);
    c.put(1, "one");
    c.put(2, "two");
    g_now = 115;
    c.put(3, "three");
    ASSERT_NE(c.find(1), nullptr);  // used again: its idle time starts anew
    g_now = 121;
    EXPECT_EQ(c.find(2), nullptr) << "unused for 21 s";
    EXPECT_TRUE(c.contains(1));
    EXPECT_TRUE(c.contains(3));
    EXPECT_EQ(c.used(), 2u);
    g_now = 50;
    c.put(4, "four");
    EXPECT_EQ(c.size(), 3u);
    g_now = 136;
    c.put(5, "five");  // 1 and 3 were last used at 115, 4 at 50
    EXPECT_FALSE(c.contains(1));
    EXPECT_FALSE(c.contains(3));
    EXPECT_FALSE(c.contains(4));
    EXPECT_TRUE(c.contains(5));
    EXPECT_EQ(c.used(), 1u);
}

namespace {
uint64_t g_owner = 0;
uint64_t fakeOwner() {
    return g_owner;
}
}  // namespace

// With a trial part, entries stored and not used again take no more than its budget, the oldest of them going
// first, while the entries used again stay however many of those pass; an entry that went from trial unused and is
// stored again is kept as one used twice, and what leaves by any way is taken off both parts' costs.
TEST(LruCache, EntriesUsedOnceTakeNoMoreThanTheTrialPart) {
    auto cost = [](const std::string& v) { return v.size(); };
    LruCache<int, std::string> c(100, cost);
    c.setTrial(20, 8);
    c.put(1, std::string(10, 'a'));
    ASSERT_NE(c.find(1), nullptr);  // used again: out of trial
    EXPECT_EQ(c.trialUsed(), 0u);
    // A run of entries each stored once (an animation's frames): only the newest two fit the trial part.
    for (int k = 100; k < 130; ++k) c.put(k, std::string(10, 'f'));
    EXPECT_EQ(c.used(), 30u);
    EXPECT_EQ(c.trialUsed(), 20u);
    EXPECT_TRUE(c.contains(1));
    EXPECT_TRUE(c.contains(128));
    EXPECT_TRUE(c.contains(129));
    EXPECT_FALSE(c.contains(127));
    // The newest entry is kept on trial whatever it costs.
    c.put(200, std::string(50, 'b'));
    EXPECT_EQ(c.trialUsed(), 50u);
    EXPECT_FALSE(c.contains(129));
    // 127 went unused, among the last 8 to go: stored again, it is kept as used twice and outlasts what is on trial.
    c.put(127, std::string(10, 'g'));
    EXPECT_EQ(c.trialUsed(), 50u);
    for (int k = 300; k < 310; ++k) c.put(k, std::string(10, 'f'));
    EXPECT_TRUE(c.contains(127));
    EXPECT_TRUE(c.contains(1));
    EXPECT_EQ(c.used(), 40u);
    // 100 went too long ago to be remembered: stored again, it is on trial as a new entry.
    c.put(100, std::string(10, 'h'));
    EXPECT_EQ(c.trialUsed(), 20u);
    // The entries used again keep to what the trial part leaves of the budget, the least recently used going as
    // another is used again; over the whole budget (two dear newest entries), those on trial go first.
    LruCache<int, std::string> d(30, cost);
    d.setTrial(10, 8);
    for (int k = 1; k <= 3; ++k) {
        d.put(k, std::string(10, 'a'));
        ASSERT_NE(d.find(k), nullptr);
    }
    EXPECT_FALSE(d.contains(1));
    EXPECT_EQ(d.used(), 20u);
    ASSERT_NE(d.find(2), nullptr);
    d.put(4, std::string(10, 'd'));
    d.put(5, std::string(10, 'e'));
    EXPECT_FALSE(d.contains(4));
    ASSERT_NE(d.find(5), nullptr);  // 3 is the least recently used of those used again
    EXPECT_FALSE(d.contains(3));
    EXPECT_TRUE(d.contains(2));
    d.put(6, std::string(25, 'f'));
    EXPECT_EQ(d.used(), 25u);
    EXPECT_EQ(d.trialUsed(), 25u);
    // Erased, replaced, let go of by their owner or idle: the costs of both parts follow.
    g_now = 0;
    g_owner = 1;
    LruCache<int, std::string> e(100, cost, 20, fakeClock, fakeOwner);
    e.setTrial(40, 8);
    e.put(1, std::string(10, 'a'));
    e.put(2, std::string(10, 'b'));
    ASSERT_NE(e.find(2), nullptr);
    g_owner = 2;
    e.put(3, std::string(10, 'c'));
    e.put(4, std::string(10, 'd'));
    ASSERT_NE(e.find(4), nullptr);
    g_owner = 1;
    e.put(1, std::string(5, 'A'));  // replaced: still on trial
    EXPECT_EQ(e.trialUsed(), 15u);
    e.put(2, std::string(5, 'B'));  // replaced: still used again
    EXPECT_EQ(e.trialUsed(), 15u);
    EXPECT_EQ(e.used(), 30u);
    e.releaseOwner(1);  // 1 and 2 were owner 1's alone
    EXPECT_FALSE(e.contains(1));
    EXPECT_FALSE(e.contains(2));
    EXPECT_EQ(e.trialUsed(), 10u);
    EXPECT_EQ(e.used(), 20u);
    e.erase(3);
    EXPECT_EQ(e.trialUsed(), 0u);
    e.put(5, std::string(10, 'e'));
    g_now = 25;
    EXPECT_EQ(e.trim(), 20u);
    EXPECT_EQ(e.size(), 0u);
    EXPECT_EQ(e.used(), 0u);
    EXPECT_EQ(e.trialUsed(), 0u);
}
