/*
 * Checks that a diff step survives being packed into one marked string and parsed back, and that
 * the parser returns nothing for text that departs from that layout.
 */
#include "YarvoKit/DiffStep.h"

#include <gtest/gtest.h>

using namespace lf;

TEST(DiffStep, EncodesMarkerNameTabAndCounts) {
    const std::string step = makeDiffStep("main.c", 12, 3, 7);
    // The \x81 escape stops at the m because m is no hex digit; a name starting with a to f would
    // be read as part of the escape.
    EXPECT_EQ(step, "\xEE\x80\x81main.c\t12:3:7");
    EXPECT_TRUE(isDiffStep(step));
    EXPECT_EQ(parseDiffStep(step), (DiffStepFields{"main.c", 12, 3, 7}));
    EXPECT_EQ(parseDiffStep(makeDiffStep("", 0, 0, 0)), (DiffStepFields{"", 0, 0, 0})) << "an empty name parses";
    EXPECT_FALSE(isDiffStep("Runs \u00B7 ls"));
    EXPECT_FALSE(isDiffStep(""));
}

TEST(DiffStep, ParsingRefusesAnythingElse) {
    const std::string m(diffStepMarker);
    struct Case {
        std::string text;
        bool parses;
    } cases[] = {
        {m + "a.txt\t1:2:3", true},
        {m + "a.txt\t1:2", false},
        {m + "a.txt\t1:2:3:4", false},
        {m + "a.txt 1:2:3", false},
        {"a.txt\t1:2:3", false},
        {m + "a\tb.txt\t1:2:3", false},  // a TAB inside the name
        {m + "a.txt\t1::3", false},
        {m + "a.txt\tx:2:3", false},
        {m + "a.txt\t1:2:3 ", false},
        {m + "a.txt\t+1:-2:3", true},
        {m + "a.txt\t1:2:99999999999999999999", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parseDiffStep(c.text).has_value(), c.parses) << c.text;
    EXPECT_EQ(parseDiffStep(m + "a.txt\t+1:-2:3")->removed, -2);
    // A colon inside the name is kept, since the counts start only after the TAB.
    EXPECT_EQ(parseDiffStep(m + "x:y\t1:2:3")->filename, "x:y");
}
