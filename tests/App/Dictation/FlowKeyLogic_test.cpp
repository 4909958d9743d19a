/*
 * Checks two pieces of pure logic without a loop or a clock: the state machine behind the
 * dictation key, and the split of a spectrum into frequency bands. Key presses are given as plain
 * times in seconds, so the deadline can be tested exactly. The band tests go from the geometric
 * edges to the ranges of FFT bins, including a sample rate too low for the top bands.
 */
#include "App/Dictation/FlowKeyLogic.h"

#include <gtest/gtest.h>

namespace lf {
namespace {

using Phase = FlowKeyLogic::Phase;
using Action = FlowKeyLogic::Action;

// One row is a whole transition: the phase before, the time of the press, and the phase and action
// it must give. Phases are compared with their times, so Holding{9.0} and Holding{10.0} differ.
struct PressCase {
    const char* name;
    Phase before;
    double at;
    Phase after;
    Action action;
};

TEST(FlowKeyLogic, PressTransitions) {
    const PressCase cases[] = {
        {"idle starts holding", FlowKeyLogic::Idle{}, 10.0, FlowKeyLogic::Holding{10.0}, Action::start},
        {"holding repeats nothing", FlowKeyLogic::Holding{9.0}, 10.0, FlowKeyLogic::Holding{9.0}, Action::none},
        {"tap wait before the deadline locks", FlowKeyLogic::TapWait{10.4}, 10.2, FlowKeyLogic::Locked{}, Action::lock},
        {"tap wait at the deadline still locks", FlowKeyLogic::TapWait{10.4}, 10.4, FlowKeyLogic::Locked{},
         Action::lock},
        {"tap wait a microsecond late restarts", FlowKeyLogic::TapWait{10.4}, 10.400001,
         FlowKeyLogic::Holding{10.400001}, Action::restart},
        {"locked finishes", FlowKeyLogic::Locked{}, 12.0, FlowKeyLogic::Idle{}, Action::finish},
    };
    for (const auto& c : cases) {
        // Each row starts from a fresh machine, so the rows can be reordered or extended freely.
        FlowKeyLogic logic{c.before};
        EXPECT_EQ(logic.keyDown(c.at), c.action) << c.name;
        EXPECT_EQ(logic.phase, c.after) << c.name;
    }
}

TEST(FlowKeyLogic, StartsIdle) {
    FlowKeyLogic logic;
    EXPECT_TRUE(logic.isIdle());
}

TEST(FlowBands, EdgesAreGeometric) {
    // Two bands need three edges, each the same factor above the last: the square root of 400 /
    // 100 is 2, giving 100, 200, 400.
    const auto e = FlowBands::edges(2, 100, 400);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_DOUBLE_EQ(e[0], 100);
    EXPECT_DOUBLE_EQ(e[1], 200);
    EXPECT_DOUBLE_EQ(e[2], 400);
}

TEST(FlowBands, BinRangesAt48kHz) {
    const auto r = FlowBands::binRanges(1024, 48000, 9);
    ASSERT_EQ(r.size(), 9u);
    // Bin width 46.875 Hz: 90 Hz lies in bin 1, and bin 0 never belongs to a band.
    EXPECT_EQ(r.front().lower, 1);
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_LT(r[i].lower, r[i].upper) << i;
        EXPECT_LT(r[i].upper, 512) << "no band reaches bin 512";
        if (i > 0) {
            EXPECT_EQ(r[i].lower, r[i - 1].upper) << "bands are adjacent at " << i;
        }
    }
    // ceil(7000 / 46.875) = 150
    EXPECT_EQ(r.back().upper, 150);
}

TEST(FlowBands, ZeroCountIsEmpty) {
    EXPECT_TRUE(FlowBands::binRanges(1024, 48000, 0).empty());
}

TEST(FlowBands, LowRateKeepsBandsInsideHalf) {
    // At 8 kHz the top edges pass half the FFT size; every band stays within it.
    for (const auto& band : FlowBands::binRanges(1024, 8000, 9)) {
        // 8000 / 1024 is 7.8125 Hz a bin, so 7000 Hz would be bin 896. Both limits may equal 512
        // here, which allows an empty band at the top.
        EXPECT_LE(band.lower, 512);
        EXPECT_LE(band.upper, 512);
    }
}

}  // namespace
}  // namespace lf
