/*
 * Pins down the fixed tables and small calculations behind the island's size and the project
 * colours. The page layout table is compared in full, and the size is worked out from mode, page
 * and an optional question height. The other tests follow a project name on its way to a colour: a
 * name that equals or contains a known key gets that key's colour, and any other name is hashed,
 * with the hash picking one of four fallback colours.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "YarvoKit/IslandConst.h"

using namespace lf;

TEST(IslandConst, ViewLayoutsHaveTheRowOfEveryPage) {
    using V = IslandView;
    using A = AgentLayoutMode;
    const auto none = std::nullopt;
    // The first number of a row is the page's expanded height: islandSize gives 640 by 240 for
    // mail and 640 by 232 for whatsNew. A new page needs a row here as well as a new count below.
    const std::pair<IslandView, ViewLayout> expected[] = {
        {V::overview, {160, 68, none, 58, A::pills}},   {V::empty, {160, 70, none, 62, A::none}},
        {V::approval, {160, 62, none, 56, A::column}},  {V::question, {160, 62, none, 56, A::column}},
        {V::error, {160, 62, none, 58, A::column}},     {V::finished, {160, 62, none, 58, A::column}},
        {V::confused, {160, 76, none, 66, A::column}},  {V::upload, {176, 140, 104, 62, A::column}},
        {V::uploading, {176, 46, 118, 20, A::none}},    {V::choose, {176, 60, 101, 52, A::column}},
        {V::mail, {240, 56, none, 46, A::column}},      {V::prompt, {160, 52, none, 44, A::column}},
        {V::searching, {160, 52, none, 44, A::column}}, {V::result, {160, 52, none, 44, A::column}},
        {V::note, {160, 60, none, 50, A::column}},      {V::settings, {160, 54, none, 46, A::none}},
        {V::greeting, {150, 320, 90, 0, A::none}},      {V::wardrobe, {160, 68, none, 58, A::none}},
        {V::recap, {160, 62, none, 58, A::column}},     {V::listening, {160, 68, none, 58, A::none}},
        {V::voiceResult, {160, 68, none, 58, A::none}}, {V::capture, {160, 58, none, 52, A::none}},
        {V::update, {160, 62, none, 58, A::none}},      {V::whatsNew, {232, 62, none, 58, A::none}},
    };
    // Taken by reference so that the last check can compare addresses; a copy would have an
    // address of its own.
    const auto& layouts = IslandConst::viewLayouts();
    EXPECT_EQ(layouts.size(), 24u);
    for (const auto& [page, row] : expected) {
        SCOPED_TRACE(std::string(rawValue(page)));
        // ASSERT stops the test when a page has no row, because at() on the next line would throw
        // for a missing key.
        ASSERT_TRUE(layouts.count(page));
        EXPECT_EQ(layouts.at(page), row);
    }
    EXPECT_EQ(&IslandConst::viewLayouts(), &layouts);  // built once
}

TEST(IslandConst, IslandSizeForModeAndPage) {
    // Hidden keeps the given 184 by 32 and ignores the page's 240.
    EXPECT_EQ(IslandConst::islandSize(IslandMode::hidden, IslandView::mail, 184, 32, std::nullopt),
              (IslandSize{184, 32}));
    // Compact adds 160 to the width, 184 + 160 = 344, and keeps the height of 32; the 300.0 passed
    // as question height has no effect here.
    EXPECT_EQ(IslandConst::islandSize(IslandMode::compact, IslandView::mail, 184, 32, 300.0), (IslandSize{344, 32}));
    EXPECT_EQ(IslandConst::islandSize(IslandMode::expanded, IslandView::mail, 184, 32, std::nullopt),
              (IslandSize{640, 240}));
    // The question card's own height while a question is pending, the table's 160 once it is cleared.
    EXPECT_EQ(IslandConst::islandSize(IslandMode::expanded, IslandView::question, 184, 32, 412.5),
              (IslandSize{640, 412.5}));
    EXPECT_EQ(IslandConst::islandSize(IslandMode::expanded, IslandView::question, 184, 32, std::nullopt),
              (IslandSize{640, 160}));
    // Only the question page follows it.
    EXPECT_EQ(IslandConst::islandSize(IslandMode::expanded, IslandView::whatsNew, 184, 32, 412.5),
              (IslandSize{640, 232}));
}

TEST(IslandConst, ProjectColorsUseOnlyTheGivenColours) {
    // A multiset, because projects share colours: ten keys map to six distinct values, and a plain
    // set would hide a lost or extra key.
    std::multiset<std::string> colors;
    for (const auto& [key, color] : IslandConst::projectColors()) {
        std::string lower = key;
        // The cast to unsigned char is needed because tolower has undefined behaviour for most
        // negative values, and a non-ASCII byte can be negative as a char.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(key, lower) << "keys are lower case";
        colors.insert(color);
    }
    EXPECT_EQ(colors, (std::multiset<std::string>{"#FF5A4E", "#2EC4A0", "#F29B38", "#7C5CFF", "#7C5CFF", "#38BDF8",
                                                  "#38BDF8", "#EC4899", "#EC4899", "#EC4899"}));
    // Keys that occur inside one another carry the same colour, so the order of the substring search is moot.
    for (const auto& [a, ca] : IslandConst::projectColors())
        for (const auto& [b, cb] : IslandConst::projectColors())
            if (a != b && b.find(a) != std::string::npos) {
                EXPECT_EQ(ca, cb) << a << " in " << b;
            }
}

TEST(IslandConst, ColorForProjectMatchesExactlyThenBySubstring) {
    const struct {
        const char* name;
        const char* color;
    } rows[] = {
        {"ledgefinch", "#FF5A4E"},      {"  LedgeFinch\t", "#FF5A4E"},  // trimmed and lower-cased
        {"ledgefinch-site", "#FF5A4E"},                                 // key at the start
        {"my-ledgefinch", "#FF5A4E"},                                   // key inside
        {"YarvoKit", "#7C5CFF"},        {"old-hookrelay-v2", "#38BDF8"}, {"dudad-web", "#EC4899"},
        {"PILLBOX", "#F29B38"},         {"notchbar", "#2EC4A0"},
    };
    for (const auto& r : rows) EXPECT_EQ(IslandConst::colorForProject(r.name), r.color) << r.name;
}

TEST(IslandConst, NameHashIsFnv1aOfTheUtf8Bytes) {
    // An empty name has no bytes to mix in, so the 64-bit offset basis comes back unchanged. For
    // other names each byte is XORed in first and the multiplication by the prime follows; that
    // order separates FNV-1a from FNV-1.
    EXPECT_EQ(IslandConst::nameHash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(IslandConst::nameHash("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(IslandConst::nameHash("foobar"), 0x85944171f73967e8ull);
}

TEST(IslandConst, FallbackIndexIsTheSignedMagnitudeModuloFour) {
    // Reading the hash as signed matters: all bits set is -1, magnitude 1, index 1, where an
    // unsigned remainder would give 3. The most negative value has no positive counterpart in 64
    // signed bits, so its magnitude can't be formed by negating a signed number; 2^63 modulo 4 is
    // 0.
    const struct {
        uint64_t hash;
        std::size_t index;
    } rows[] = {
        {0, 0},
        {5, 1},
        {0x7FFFFFFFFFFFFFFFull, 3},  // largest positive
        {0x8000000000000000ull, 0},  // most negative: magnitude 2^63 still computes
        {0x8000000000000001ull, 3},  // -(2^63 - 1)
        {0xFFFFFFFFFFFFFFFFull, 1},  // -1
        {0xFFFFFFFFFFFFFFFEull, 2},  // -2
        {0xFFFFFFFFFFFFFFFDull, 3},  // -3
        {0xFFFFFFFFFFFFFFFCull, 0},  // -4
    };
    for (const auto& r : rows) EXPECT_EQ(IslandConst::fallbackIndex(r.hash), r.index) << std::hex << r.hash;
}

// Take the name a: its hash af63dc4c8601ec8c has the top bit set and so is negative, the last hex
// digit c makes the magnitude a multiple of 4, and index 0 is #22C55E. The word blog lands on
// index 3, but with spaces round it on index 1, since the spaces are hashed too.
TEST(IslandConst, UnknownProjectsGetAFallbackColourFromTheUntrimmedName) {
    // Expected indices come from FNV-1a of each name, read as signed: positive and negative hashes of every index.
    const struct {
        const char* name;
        const char* color;
    } rows[] = {
        {"Weather App", "#22C55E"},  // positive hash, index 0
        {"a", "#22C55E"},            // negative, 0
        {"cli-tools", "#EAB308"},    // negative, 1
        {"notes", "#60A5FA"},        // positive, 2
        {"acme-shop", "#60A5FA"},    // negative, 2
        {"terraform", "#E879F9"},    // positive, 3
        {"blog", "#E879F9"},         // negative, 3
        {"  blog  ", "#EAB308"},     // the hash takes the name unchanged
    };
    for (const auto& r : rows) {
        EXPECT_EQ(IslandConst::colorForProject(r.name), r.color) << r.name;
        EXPECT_EQ(IslandConst::colorForProject(r.name), r.color) << "stable: " << r.name;
    }
    // The index is a position in this array, so changing the order would recolour unknown
    // projects.
    EXPECT_EQ(IslandConst::fallbackColors(), (std::array<std::string, 4>{"#22C55E", "#EAB308", "#60A5FA", "#E879F9"}));
}
