#include "App/Island/IslandKeys.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lf;
using C = IslandKeyCommand;
using V = IslandView;

namespace {
constexpr std::uint64_t cmd = 0x100000, ctrl = 0x40000, shift = 0x20000, opt = 0x80000;
constexpr std::uint64_t capsLock = 0x10000, numericPad = 0x200000;  // bits outside the four that count
}  // namespace

TEST(IslandKeys, KeyTable) {
    struct Row {
        std::uint16_t key;
        std::uint64_t flags;
        V page;
        IslandKeyRoute expected;
    };
    const std::vector<Row> rows = {
        {124, cmd, V::mail, {C::nextPill, 0, true}},
        {123, cmd, V::mail, {C::prevPill, 0, true}},
        {125, cmd, V::overview, {C::cardDown, 0, true}},
        {126, cmd, V::overview, {C::cardUp, 0, true}},
        {31, cmd, V::finished, {C::openCardSelection, 0, true}},
        {14, cmd, V::overview, {C::toggleDiff, 0, true}},
        {14, cmd, V::prompt, {}},  // command-E outside the overview reaches the focused control
        {36, cmd, V::prompt, {C::sendMessage, 0, true}},
        {36, cmd, V::overview, {}},
        {40, cmd, V::prompt, {C::newConversation, 0, true}},
        {40, cmd, V::empty, {}},
        {43, cmd, V::recap, {C::openSettings, 0, true}},
        {35, cmd, V::overview, {C::togglePin, 0, true}},
        {18, cmd, V::overview, {C::switchToPill, 1, true}},
        {23, cmd, V::overview, {C::switchToPill, 5, true}},
        {22, cmd, V::overview, {C::switchToPill, 6, true}},
        {25, cmd, V::overview, {C::switchToPill, 9, true}},
        {29, cmd, V::overview, {}},  // the 0 key has no pill
        {0, cmd, V::overview, {}},   // any other key with command alone
        {53, 0, V::prompt, {C::escape, 0, true}},
        {53, capsLock, V::prompt, {C::escape, 0, true}},
        {53, cmd, V::prompt, {}},
        {53, shift, V::prompt, {}},
        {124, 0, V::overview, {}},
        {124, cmd | shift, V::overview, {}},
        {124, cmd | ctrl, V::overview, {}},
        {124, opt, V::overview, {}},
        {124, cmd | numericPad, V::overview, {C::nextPill, 0, true}},  // arrows carry the numeric-pad bit
        // Control alone stands in for command on Linux, where Super with digits belongs to the desktop.
        {19, ctrl, V::overview, {C::switchToPill, 2, true}},
        {36, ctrl, V::prompt, {C::sendMessage, 0, true}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(routeIslandKey(r.key, r.flags, r.page), r.expected)
            << "key " << r.key << " flags " << std::hex << r.flags << " page " << rawValue(r.page);
    }
}

TEST(IslandKeys, DigitKeyCodes) {
    const std::vector<std::pair<std::uint16_t, int>> digits = {{18, 1}, {19, 2}, {20, 3}, {21, 4}, {23, 5},
                                                               {22, 6}, {26, 7}, {28, 8}, {25, 9}};
    for (auto [code, n] : digits) EXPECT_EQ(pillNumberForKeyCode(code), n) << code;
    for (std::uint16_t code : {17, 24, 27, 29, 82, 83}) EXPECT_FALSE(pillNumberForKeyCode(code)) << code;
}

TEST(IslandKeys, PillCycling) {
    const std::vector<std::string> ids = {"a", "b", "c", "d"};
    struct Row {
        std::optional<std::string> focus;
        int delta;
        std::optional<std::size_t> expected;
    };
    const std::vector<Row> rows = {
        {"a", -1, 3},                                 // the first pill's previous is the last
        {"d", 1, 0},                                  // and the last one's next the first
        {"b", 1, 2},           {std::nullopt, 1, 1},  // no focus: next is the second pill
        {std::nullopt, -1, 3},                        // and previous the last
        {"gone", 1, 1},                               // an unknown focus counts as the first
        {"", -1, 3},           {"c", 9, 3},          {"c", -10, 0},
    };
    for (const auto& r : rows) EXPECT_EQ(cycledPillIndex(ids, r.focus, r.delta), r.expected) << r.focus.value_or("-");
    EXPECT_FALSE(cycledPillIndex({}, "a", 1));
    EXPECT_EQ(cycledPillIndex({"only"}, "only", -1), 0u);
}
