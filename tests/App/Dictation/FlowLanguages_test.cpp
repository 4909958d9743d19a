/*
 * Pins the table of dictation languages: its size and order, the lookup by code, and the sorting
 * by display name. The counts are fixed numbers, so adding or removing a language means changing
 * them here too.
 */
#include "App/Dictation/FlowLanguages.h"

#include <gtest/gtest.h>

#include <set>

namespace lf {
namespace {

TEST(FlowLanguages, TableHasEveryTargetOnce) {
    const auto& all = FlowLanguages::all();
    EXPECT_EQ(all.size(), 73u);
    std::set<std::string> codes;
    for (const auto& l : all) codes.insert(l.code);
    // A set drops duplicates, so equal sizes prove that no code appears twice.
    EXPECT_EQ(codes.size(), all.size());
    EXPECT_EQ(all.front().code, "en-US");
    EXPECT_EQ(all.back().code, "af");
    int hinted = 0;
    for (const auto& l : all) hinted += !l.hint.empty();
    EXPECT_EQ(hinted, 45);
}

TEST(FlowLanguages, LookupIsExact) {
    const std::pair<const char*, bool> cases[] = {
        {"en-GB", true}, {"en-gb", false}, {"EN-GB", false}, {"", false}, {"nb", true}, {"xx", false},
    };
    for (const auto& [code, found] : cases) EXPECT_EQ(FlowLanguages::language(code).has_value(), found) << code;
    EXPECT_EQ(FlowLanguages::language("en-GB")->hint, "British spelling and vocabulary (colour, organise, flat).");
    // A language without a hint is still found; its hint is empty, which is different from the
    // missing value for an unknown code.
    EXPECT_EQ(FlowLanguages::language("tr")->hint, "");
}

TEST(FlowLanguages, SortedByEnglishNames) {
    const auto sorted = FlowLanguages::sorted(Locale{"en_US"});
    ASSERT_EQ(sorted.size(), 73u);
    // The last entry of the table comes first here, so the list really was reordered.
    EXPECT_EQ(sorted.front().code, "af");
    // The English variants follow each other, in the order of their names.
    std::vector<std::string> english;
    std::size_t first = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i].code.rfind("en-", 0) == 0) {
            // Remembers where the first English variant stands. Eight variants in total and eight
            // "en-" codes in a row from that place mean that nothing sorts between them.
            if (english.empty()) first = i;
            english.push_back(sorted[i].code);
        }
    ASSERT_EQ(english.size(), 8u);
    for (std::size_t i = 0; i < english.size(); ++i) EXPECT_EQ(sorted[first + i].code.substr(0, 3), "en-");
    EXPECT_EQ(english.front(), "en-AU");  // English (Australia) comes first
    EXPECT_EQ(FlowLanguages::displayName("fr-CA", Locale{"en_US"}), "French (Canada)");
}

}  // namespace
}  // namespace lf
