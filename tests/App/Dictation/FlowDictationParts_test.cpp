/*
 * Drives a real FlowPillController through FlowPillPort and reads the result from the pill's
 * model, which shows that the port translates between the two sets of types. Phase, edge, key
 * label and announcements go from the port to the model; actions come back when the test calls
 * them on the model.
 */
#include "App/Dictation/FlowDictationParts.h"

#include <gtest/gtest.h>

#include "App/Dictation/FlowAudioBands.h"
#include "App/Dictation/FlowPill.h"
#include "Platform/Foundation/ManualMainLoop.h"

namespace lf {
namespace {

using Phase = FlowDictationPill::Phase;
using Edge = FlowDictationPill::Edge;

TEST(FlowPillPort, DrivesThePillsModel) {
    ManualMainLoop loop;
    FlowPillController pill(std::make_shared<FlowAudioBands>(), FlowPillDesktop{});
    FlowPillPort port(pill);

    // Reading the phase back through the port also tests the reverse mapping. idle comes last, so
    // it is checked as a change from pastedAgain.
    const std::pair<Phase, FlowPillModel::Phase> phases[] = {
        {Phase::listening, FlowPillModel::Phase::listening}, {Phase::locked, FlowPillModel::Phase::locked},
        {Phase::thinking, FlowPillModel::Phase::thinking},   {Phase::failed, FlowPillModel::Phase::failed},
        {Phase::pastedAgain, FlowPillModel::Phase::pastedAgain}, {Phase::idle, FlowPillModel::Phase::idle},
    };
    for (const auto& [mine, theirs] : phases) {
        port.setPhase(mine);
        EXPECT_EQ(*pill.model().phase, theirs);
        EXPECT_EQ(port.phase(), mine);
    }

    port.setEdge(Edge::right);
    EXPECT_EQ(*pill.model().edge, FlowPillEdge::right);
    port.setKeyLabel("Right \u2325");
    EXPECT_EQ(*pill.model().keyLabel, "Right \u2325");

    // Separate counters reveal two callbacks wired the wrong way round.
    int dictated = 0, finished = 0;
    FlowDictationPill::Actions actions;
    actions.dictate = [&] { ++dictated; };
    actions.finishDictation = [&] { ++finished; };
    port.setActions(actions);
    pill.model().dictate();
    pill.model().finishDictation();
    EXPECT_EQ(dictated, 1);
    EXPECT_EQ(finished, 1);

    int acted = 0;
    const FlowDictationPill::Announcement a{UUID(), "lock.fill", "#FB923C", "No access", std::string("Allow")};
    port.announce(a, 8, [&] { ++acted; });
    ASSERT_TRUE(pill.model().announcement->has_value());
    // The first star reads the model's value, the second opens the optional. shown refers into the
    // model, so it must not be used after announcementAction below, which empties that optional.
    const auto& shown = **pill.model().announcement;
    EXPECT_EQ(shown.id, a.id.uuidString());
    EXPECT_EQ(shown.symbol, "lock.fill");
    EXPECT_EQ(shown.action, std::optional<std::string>("Allow"));
    pill.model().announcementAction();
    EXPECT_EQ(acted, 1);
    EXPECT_FALSE(pill.model().announcement->has_value()) << "the action dismisses the card";
}

}  // namespace
}  // namespace lf
