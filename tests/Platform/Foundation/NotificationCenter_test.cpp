/*
 * Checks a centre that passes an object, held in std::any, to the observers of a name.
 * addObserver() and observe() return a Subscription that ends when cancelled or destroyed, so the
 * tests keep each one in a variable. post() has called the observers by the time it returns, which
 * is why the logs are compared straight after it.
 */
#include "Platform/Foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace lf;

TEST(NotificationCenter, DeliversToObserversOfTheNameInRegistrationOrder) {
    NotificationCenter centre;
    std::vector<std::string> log;
    auto a1 = centre.addObserver("ledgeFinch.hookExpand", [&](const std::any& o) {
        log.push_back("a1:" + std::to_string(std::any_cast<int>(o)));
    });
    auto b = centre.addObserver("ledgeFinch.islandCollapse", [&](const std::any&) { log.push_back("b"); });
    auto a2 = centre.addObserver("ledgeFinch.hookExpand", [&](const std::any& o) {
        log.push_back("a2:" + std::to_string(std::any_cast<int>(o)));
    });
    auto a3 = centre.addObserver("ledgeFinch.hookExpand",
                                 [&](const std::any& o) { log.push_back(o.has_value() ? "a3:value" : "a3:empty"); });

    centre.post("ledgeFinch.hookExpand", 7);
    EXPECT_EQ(log, (std::vector<std::string>{"a1:7", "a2:7", "a3:value"}));

    log.clear();
    a2.cancel();
    { auto gone = std::move(a1); }  // a subscription ends with its lifetime
    // This post carries no object, so a1 and a2 must be gone by now: their std::any_cast<int>
    // would throw on an empty std::any. a3 asks has_value() first.
    centre.post("ledgeFinch.hookExpand");
    centre.post("ledgeFinch.unknown");
    EXPECT_EQ(log, (std::vector<std::string>{"a3:empty"}));
    EXPECT_EQ(centre.observerCount("ledgeFinch.hookExpand"), 1u);
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersOrAddNewOnesDuringDelivery) {
    NotificationCenter centre;
    std::vector<std::string> log;
    // Declared before the observers so that their callbacks can cancel or assign them by
    // reference.
    Subscription first, second, third, added;
    auto label = std::make_shared<std::string>("first");
    // label is captured by copy and so lives inside the callback. Reading it after first.cancel()
    // shows that the callback is kept alive until it returns.
    first = centre.addObserver("n", [&, label](const std::any&) {
        first.cancel();  // destroys nothing we still need: the captured label is read after cancelling
        third.cancel();
        log.push_back(*label);
    });
    second = centre.addObserver("n", [&](const std::any&) {
        log.push_back("second");
        // The guard keeps the second post from replacing the observer added during the first.
        if (!added.active()) added = centre.addObserver("n", [&](const std::any&) { log.push_back("added"); });
    });
    third = centre.addObserver("n", [&](const std::any&) { log.push_back("third"); });

    centre.post("n");
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));  // third removed before its turn; added waits

    log.clear();
    centre.post("n");
    EXPECT_EQ(log, (std::vector<std::string>{"second", "added"}));
}

TEST(NotificationCenter, TypedObserversIgnoreObjectsOfOtherTypes) {
    NotificationCenter centre;
    std::vector<std::string> texts;
    std::vector<int> numbers;
    auto t =
        centre.observe<std::string>("ledgeFinch.openFullSettings", [&](const std::string& s) { texts.push_back(s); });
    auto n = centre.observe<int>("ledgeFinch.openFullSettings", [&](const int& v) { numbers.push_back(v); });

    centre.post("ledgeFinch.openFullSettings", std::string("voice"));
    centre.post("ledgeFinch.openFullSettings", 3);
    // A double is not converted for the int observer: the type held must match exactly.
    centre.post("ledgeFinch.openFullSettings", 2.5);          // neither type
    centre.post("ledgeFinch.openFullSettings");               // no object
    centre.post("ledgeFinch.openFullSettings", "shortcuts");  // a C string arrives as std::string

    EXPECT_EQ(texts, (std::vector<std::string>{"voice", "shortcuts"}));
    EXPECT_EQ(numbers, (std::vector<int>{3}));
}

TEST(NotificationCenter, SeparateCentresAndSubscriptionsThatOutliveTheirCentre) {
    int sharedCalls = 0, ownCalls = 0;
    // The shared centre outlives this test, but s ends with it, so no callback is left holding
    // references to these locals.
    auto s = NotificationCenter::shared().addObserver("x", [&](const std::any&) { ++sharedCalls; });
    EXPECT_EQ(&NotificationCenter::shared(), &NotificationCenter::shared());

    // Declared outside the block so that it outlives the centre it came from.
    Subscription survivor;
    {
        NotificationCenter own;
        survivor = own.addObserver("x", [&](const std::any&) { ++ownCalls; });
        own.post("x");
    }
    // Both centres use the name "x", so one call each shows that neither post reached the other
    // centre's observer.
    NotificationCenter::shared().post("x");
    EXPECT_EQ(sharedCalls, 1);
    EXPECT_EQ(ownCalls, 1);
    survivor.cancel();  // the centre is gone; cancelling must be harmless
    EXPECT_FALSE(survivor.active());
}
