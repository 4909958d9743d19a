// The slot behind the app objects' shared(): what the composition root installs is what shared() answers, a maker
// runs once on first use, a bare fallback serves without counting as wiring, a test's borrowed object is put back,
// and an object nobody installed stops the process naming it.
#include "App/State/Installed.h"

#include <gtest/gtest.h>

#include "support/InstalledFor.h"

namespace lf {
namespace {

struct Thing {
    int value = 0;
    static Installed<Thing>& installed() {
        static Installed<Thing> slot("Thing");
        return slot;
    }
};

TEST(Installed, SharedAnswersWhatWasInstalledAndAMakerRunsOnceOnFirstUse) {
    // Static like the app's slots: what they install lives for the process.
    static Installed<Thing> slot("Thing");
    EXPECT_FALSE(slot.wired());
    static int made = 0;
    slot.installMaker([] {
        ++made;
        return std::make_unique<Thing>(Thing{7});
    });
    EXPECT_TRUE(slot.wired());
    EXPECT_EQ(slot.find(), nullptr);  // not made by installing its maker
    Thing& first = slot.get();
    EXPECT_EQ(first.value, 7);
    EXPECT_EQ(&slot.get(), &first);
    EXPECT_EQ(made, 1);

    static Installed<Thing> owned("Thing");
    Thing& installed = owned.install(std::make_unique<Thing>(Thing{3}));
    EXPECT_TRUE(owned.wired());
    EXPECT_EQ(&owned.get(), &installed);
}

TEST(Installed, ABareFallbackServesButIsNotWiring) {
    static Installed<Thing> slot("Thing", [] { return std::make_unique<Thing>(Thing{1}); });
    EXPECT_EQ(slot.get().value, 1);
    EXPECT_FALSE(slot.wired());
    slot.install(std::make_unique<Thing>(Thing{2}));
    EXPECT_EQ(slot.get().value, 2);
    EXPECT_TRUE(slot.wired());
}

TEST(Installed, ATestsObjectIsPutBack) {
    Thing outer{1}, inner{2};
    {
        test::InstalledFor<Thing> a(outer);
        EXPECT_EQ(&Thing::installed().get(), &outer);
        {
            test::InstalledFor<Thing> b(inner);
            EXPECT_EQ(&Thing::installed().get(), &inner);
        }
        EXPECT_EQ(&Thing::installed().get(), &outer);
    }
    EXPECT_EQ(Thing::installed().find(), nullptr);
}

TEST(InstalledDeathTest, AnObjectNobodyInstalledStopsTheProcessNamingIt) {
    Installed<Thing> slot("HookSessionModel");
    EXPECT_DEATH(slot.get(), "HookSessionModel::shared\\(\\) used before the composition root installed one");
}

}  // namespace
}  // namespace lf
