// What the whole island tree draws where its pieces meet: cards over cards, and the island's shape.
#include <gtest/gtest.h>

#include "App/Island/IslandTree.h"
#include "App/State/IslandNotifications.h"

using namespace lf;
using namespace lf::test;

TEST(IslandTreeDrawing, TheDiffCardHidesTheSessionCardBeneathIt) {
    // The same diff over two session cards that say different things: what shows is the diff alone.
    std::optional<ui::Bitmap> shown[2];
    ui::Rect card;
    const std::vector<std::string> steps[2] = {{"ls -la", "Reads main.cpp"}, {"Runs the whole test suite", "Edits x"}};
    for (int i = 0; i < 2; ++i) {
        IslandTree t;
        t.focusTask("s1", steps[i]);
        t.w.state->sessionDiffs["s1"] = {FileDiff{7, "/w/proj/main.cpp", 1, 0, {}, false, false}};
        t.show(IslandView::overview);
        t.w.center.post(IslandNotification::islandToggleDiff);
        t.settle();
        ASSERT_TRUE(t.view->has("diff.back"));
        card = *t.view->frame("overview.card");
        shown[i] = t.view->png("island-diff-over-session-" + std::to_string(i) + ".png");
    }
    int differing = 0;
    for (double y = card.y; y < card.maxY(); y += 0.5)
        for (double x = card.x; x < card.maxX(); x += 0.5) {
            const ui::Color a = shown[0]->at(x, y), b = shown[1]->at(x, y);
            differing += std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue) > 0.05;
        }
    EXPECT_EQ(differing, 0);
}
