/*
 * Checks the choice of where the island is shown and its text form in storage. Three choices are
 * stored as a fixed word, and a particular display as a prefix followed by its UUID. Reading is
 * strict about case and spaces and turns a text it does not know into the notch, which is also the
 * default, so a damaged setting still yields a usable choice.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "YarvoKit/IslandDisplayChoice.h"

using namespace lf;
using namespace lf::island_display;

TEST(IslandDisplayChoice, DefaultIsTheNotch) {
    EXPECT_EQ(IslandDisplayChoice{}, IslandDisplayChoice{Notch{}});
}

TEST(IslandDisplayChoice, StorageTextOfEachChoice) {
    EXPECT_EQ(storageValue(Notch{}), "notch");
    EXPECT_EQ(storageValue(MenuBar{}), "menuBar");
    EXPECT_EQ(storageValue(FollowMouse{}), "followMouse");
    EXPECT_EQ(storageValue(Display{"37D8832A-2D66-02CA-B9F7-8F30A301B230"}),
              "display:37D8832A-2D66-02CA-B9F7-8F30A301B230");
}

TEST(IslandDisplayChoice, ReadingStoredTexts) {
    // Just the first prefix is cut off and the rest is kept as it is, so "display::" gives the
    // UUID ":" and a lone space survives.
    const struct {
        const char* text;
        IslandDisplayChoice choice;
    } rows[] = {
        {"menuBar", MenuBar{}},
        {"followMouse", FollowMouse{}},
        {"display:ABC-123", Display{"ABC-123"}},
        {"display:x", Display{"x"}},
        {"display::", Display{":"}},
        {"display: ", Display{" "}},
        {"notch", Notch{}},
        {"display:", Notch{}},  // nothing after the prefix
        {"Notch", Notch{}},
        {"MenuBar", Notch{}},
        {"menubar", Notch{}},
        {" menuBar", Notch{}},
        {"followMouse ", Notch{}},
        {"Display:ABC", Notch{}},
        {"display", Notch{}},
        {"", Notch{}},
    };
    for (const auto& r : rows) EXPECT_EQ(islandDisplayChoiceFromStorage(r.text), r.choice) << '"' << r.text << '"';
}

TEST(IslandDisplayChoice, StorageTextRoundTrips) {
    // The display whose UUID is "notch" is stored as "display:notch", so it can't be mistaken for
    // the plain word.
    for (const IslandDisplayChoice& c :
         {IslandDisplayChoice{Notch{}}, IslandDisplayChoice{MenuBar{}}, IslandDisplayChoice{FollowMouse{}},
          IslandDisplayChoice{Display{"37D8832A-2D66-02CA-B9F7-8F30A301B230"}}, IslandDisplayChoice{Display{"notch"}}})
        EXPECT_EQ(islandDisplayChoiceFromStorage(storageValue(c)), c) << storageValue(c);
}

TEST(IslandDisplayChoice, DisplaysAreEqualByUuidAndHashAsSetMembers) {
    EXPECT_EQ(IslandDisplayChoice{Display{"A"}}, IslandDisplayChoice{Display{"A"}});
    EXPECT_NE(IslandDisplayChoice{Display{"A"}}, IslandDisplayChoice{Display{"a"}});
    EXPECT_NE(IslandDisplayChoice{Display{"notch"}}, IslandDisplayChoice{Notch{}});
    // Seven values go in; the second A and the second notch are dropped as duplicates, leaving
    // five.
    std::unordered_set<IslandDisplayChoice, IslandDisplayChoiceHash> set{
        Notch{}, MenuBar{}, FollowMouse{}, Display{"A"}, Display{"B"}, Display{"A"}, Notch{}};
    EXPECT_EQ(set.size(), 5u);
    // Equal values must hash alike, or the set could fail to find them.
    EXPECT_EQ(IslandDisplayChoiceHash{}(Display{"A"}), IslandDisplayChoiceHash{}(Display{"A"}));
}
