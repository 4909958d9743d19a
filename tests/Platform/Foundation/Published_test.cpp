/*
 * These tests pin the order in which an assignment is announced, delivered to subscribers and
 * handled, and how sink options and a subscription's lifetime limit delivery. Each builds a Model,
 * attaches closures that record into locals, assigns, and compares the record. Delivery is
 * synchronous, so results can be checked right after the assignment.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Foundation/Published.h"

using namespace lf;

namespace {
struct Model : ObservableObject {
    Published<int> count{0, this};
    Published<std::vector<std::string>> names{{}, this};
};
}  // namespace

TEST(Published, AnnouncesBeforeStoringAndRunsHandlerAfterEveryAssignment) {
    Model m;
    std::vector<std::string> log;
    auto w = m.objectWillChange().sink([&] { log.push_back("will:" + std::to_string(m.count.get())); });
    // Without dropFirst the log would open with an entry for the current 0. Inside the sink, v is
    // the incoming value while get() still gives the old one.
    auto s = m.count.sink(
        [&](const int& v) { log.push_back("sink:" + std::to_string(v) + "/stored:" + std::to_string(m.count.get())); },
        {.dropFirst = true});
    m.count.setDidSet(
        [&](const int& old) { log.push_back("did:" + std::to_string(old) + "->" + std::to_string(m.count.get())); });
    m.count = 5;
    m.count = 5;  // an equal value is still an assignment
    EXPECT_EQ(log, (std::vector<std::string>{"will:0", "sink:5/stored:0", "did:0->5", "will:5", "sink:5/stored:5",
                                             "did:5->5"}));
}

TEST(Published, MutateIsAnAssignmentAndSinkOptionsFilter) {
    Model m;
    int handlerRuns = 0;
    m.names.setDidSet([&](const std::vector<std::string>& old) {
        ++handlerRuns;
        EXPECT_TRUE(old.empty());
    });
    std::vector<size_t> sizes;
    auto s = m.names.sink([&](const std::vector<std::string>& v) { sizes.push_back(v.size()); });
    m.names.mutate([](auto& v) { v.push_back("a"); });
    EXPECT_EQ(handlerRuns, 1);
    EXPECT_EQ(sizes, (std::vector<size_t>{0, 1}));  // current value first, then the change

    std::vector<int> distinct;
    auto d = m.count.sink([&](const int& v) { distinct.push_back(v); }, {.removeDuplicates = true});
    // Only neighbours are compared: subscribing delivers 0, the loop's 0 and the repeated 1 and 2
    // are skipped, and the last 1 passes because it follows a 2.
    for (int v : {0, 1, 1, 2, 2, 1}) m.count = v;
    EXPECT_EQ(distinct, (std::vector<int>{0, 1, 2, 1}));
}

TEST(Published, SubscriptionEndsOnDestructionAndMayCancelDuringDelivery) {
    Model m;
    int a = 0, b = 0;
    Subscription sa, sb;
    sa = m.count.onChange([&](const int&) {
        ++a;
        sb.cancel();  // cancelling a later subscriber mid-delivery stops it at once
    });
    sb = m.count.onChange([&](const int&) { ++b; });
    m.count = 1;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    // Assigning an empty Subscription ends the one it replaces, so a stays at 1.
    sa = Subscription();
    m.count = 2;
    EXPECT_EQ(a, 1);
}
