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
