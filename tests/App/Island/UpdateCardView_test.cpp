// The island's update card follows the self-updater it observes, and the island's neighbours read the updater's hint
// and prepare its card.
#include "App/Island/UpdateCardView.h"

#include <gtest/gtest.h>

#include "App/Shell/DesktopIslandNeighbours.h"
#include "App/Shell/NotInThisBuild.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"
#include "tests/App/Shell/ShellFixture.h"

using namespace lf;
using namespace lf::ui;

namespace {

MacUpdate::Release release(std::string version, std::optional<std::string> headline = std::nullopt) {
    return {version, "v" + version, "https://github.com/o/r/releases/download/v" + version + "/app.zip", 1000,
            "https://github.com/o/r/releases/tag/v" + version, std::move(headline)};
}

struct Rig {
    ManualMainLoop loop;
    test::FastTempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    NotificationCenter center;
    int collapses = 0;
    Subscription watch = center.addObserver("ledgeFinch.islandCollapse", [this](const std::any&) { ++collapses; });
    MacUpdater updater{MacUpdater::Environment{&defaults, &loop.clock(), &center, [](const std::string&) {}}};
};

std::string textOf(const std::vector<TaggedFrame>& frames, const std::string& tag) {
    for (const auto& f : frames)
        if (f.tag == tag) return f.text;
    return "<no " + tag + ">";
}

}  // namespace

TEST(UpdateCardView, ShowsTheUpdatersPhaseAndItsButtonsDriveTheUpdater) {
    Rig r;
    ViewGraph graph;
    graph.setRoot(View(UpdateCardView{&r.updater}).frame(620, 98));
    auto frames = graph.inspect({620, 98});
    EXPECT_TRUE(frameOfTag(frames, "update.heading"));  // idle: up to date
    EXPECT_FALSE(frameOfTag(frames, "update.title"));

    // A known release put on the card shows on the same card, with the updater's headline.
    r.updater.latest = release("999.1", "Faster island");
    r.updater.prepareCard();
    graph.render({620, 98});
    frames = graph.inspect({620, 98});
    EXPECT_FALSE(frameOfTag(frames, "update.heading"));
    EXPECT_NE(textOf(frames, "update.title").find("999.1"), std::string::npos) << textOf(frames, "update.title");
    EXPECT_NE(textOf(frames, "update.sub").find("Faster island"), std::string::npos);

    // Later postpones that release in the updater's store and closes the island; the card is back to idle.
    Rect later = *frameOfTag(frames, "update.later");
    ASSERT_TRUE(graph.click({later.midX(), later.midY()}));
    EXPECT_EQ(r.defaults.stringValue("updateLaterVersion", ""), "999.1");
    EXPECT_EQ(r.collapses, 1);
    graph.render({620, 98});
    EXPECT_TRUE(frameOfTag(graph.inspect({620, 98}), "update.heading"));

    // The consent question answers into the updater.
    r.updater.phase = MacUpdater::Asking{};
    graph.render({620, 98});
    frames = graph.inspect({620, 98});
    Rect yes = *frameOfTag(frames, "update.ask.yes");
    ASSERT_TRUE(graph.click({yes.midX(), yes.midY()}));
    EXPECT_EQ(r.updater.consent(), std::optional<bool>(true));
    EXPECT_TRUE(std::holds_alternative<MacUpdater::Idle>(r.updater.phase.get()));
    EXPECT_EQ(r.collapses, 2);
}

TEST(UpdateCardView, TheIslandsNeighboursReadTheUpdatersHintAndPrepareItsCard) {
    Rig r;
    NotInThisBuild gaps;
    DesktopIslandNeighbours neighbours({nullptr, nullptr, nullptr, &gaps});
    EXPECT_FALSE(neighbours.updateHintActive());  // before the updater exists
    neighbours.prepareUpdateCard();
    neighbours.setUpdater(&r.updater);
    EXPECT_FALSE(neighbours.updateHintActive());

    r.updater.answer(true);
    r.updater.latest = release("999.2");
    ASSERT_TRUE(r.updater.hintActive.get());
    EXPECT_TRUE(neighbours.updateHintActive());
    neighbours.prepareUpdateCard();
    EXPECT_EQ(r.updater.phase.get(), MacUpdater::Phase(MacUpdater::Available{release("999.2")}));

    // Postponed: the hint goes off for the island too.
    r.updater.later();
    EXPECT_FALSE(neighbours.updateHintActive());
}
