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
