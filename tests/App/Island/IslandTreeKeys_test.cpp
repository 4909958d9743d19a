// Keys typed into the whole island tree as the panel hosts it, with the real session model holding a relay's
// question: only the page on screen answers them.
#include <gtest/gtest.h>

#include "App/Island/IslandTree.h"
#include "App/Mail/MailCompose.h"
#include "App/State/IslandNotifications.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;


TEST(IslandTreeKeys, DigitsReachTheQuestionOnlyWhileItsPageIsShown) {
    IslandTree t;
    Relay& r = t.ask();
    ASSERT_TRUE(t.w.state->pendingQuestion.get().has_value());

    // The question's card stays in the tree behind these pages; its digits must not answer it.
    for (IslandView page : {IslandView::approval, IslandView::overview, IslandView::settings}) {
        t.show(page);
        EXPECT_FALSE(t.view->typeCharacter("1")) << rawValue(page);
        t.w.drainReplies();
        EXPECT_TRUE(t.w.state->pendingQuestion.get().has_value()) << rawValue(page);
        EXPECT_FALSE(r.connection->hasEnded()) << rawValue(page);
    }

    t.show(IslandView::question);
    ASSERT_TRUE(t.view->typeCharacter("2"));
    auto reply = r.reply();
    ASSERT_TRUE(reply && !reply->empty());
    EXPECT_EQ(json::parse(*reply)["answers"], json({{"Which database?", "SQLite"}}));
}

TEST(IslandTreeKeys, EscapeGoesToThePageOnScreen) {
    IslandTree t;
    AgentTask task;
    task.id = "s1";
    task.name = "proj";
    task.color = "#8B5CF6";
    t.w.state->tasks = std::vector<AgentTask>{task};
    t.w.state->setFocus("s1");
    t.w.state->sessionDiffs["s1"] = {FileDiff{7, "/w/proj/main.cpp", 1, 0, {}, false, false}};

    // The overview alone has nothing to cancel: the key goes on, so the island closes.
    t.show(IslandView::overview);
    EXPECT_FALSE(t.escape());

    // Its diff card closes on Escape.
    t.w.center.post(IslandNotification::islandToggleDiff);
    t.settle();
    ASSERT_TRUE(t.view->has("diff.back"));
    EXPECT_TRUE(t.escape());
    t.settle();
    EXPECT_FALSE(t.view->has("diff.back"));

    // The wardrobe takes Escape back to the overview while it is shown, and its hovered hat goes with it.
    t.w.state->dudadOutfitSelection = Outfit::none;
    t.show(IslandView::wardrobe);
    auto tile = t.view->frame("tile-" + std::string(rawValue(Outfit::crown)));
    ASSERT_TRUE(tile);
    t.view->graph.hover(ui::Point{tile->midX(), tile->midY()});
    ASSERT_EQ(t.w.state->wardrobePreviewOutfit, Outfit::crown);
    EXPECT_TRUE(t.escape());
    EXPECT_EQ(t.w.state->view.get(), IslandView::overview);
    t.settle();
    EXPECT_FALSE(t.w.state->wardrobePreviewOutfit.has_value());
    EXPECT_EQ(t.w.state->resolvedOutfit(), Outfit::none);
    EXPECT_FALSE(t.escape());
}

// The compose card's fields as the island hosts them: a click into To gives it the keys, what is typed reaches
// the card's form, and it stays there once focus moves on to the body. The chat page, whose field asks for the
// focus as it appears, was shown first.
TEST(IslandTreeKeys, TypingIntoTheComposeCardFillsItsForm) {
    IslandTree t;
    t.show(IslandView::prompt);
    t.w.state->droppedFile = DroppedFile{"/tmp/report.txt", "report.txt"};
    t.show(IslandView::mail);
    ASSERT_TRUE(t.view->has("compose.to"));
    t.view->click("compose.to");
    for (const char* c : {"a", "n", "n", "@", "x", ".", "o", "r", "g"}) EXPECT_TRUE(t.view->typeCharacter(c)) << c;
    t.settle();
    const std::shared_ptr<MailCompose> form = *MailComposeServices::shared().form;
    ASSERT_TRUE(form);
    EXPECT_EQ(form->to.get(), "ann@x.org");
    EXPECT_EQ(t.view->text("compose.to"), "ann@x.org");

    t.view->click("compose.body");
    t.view->typeCharacter("h");
    t.settle();
    EXPECT_EQ(form->to.get(), "ann@x.org");
    EXPECT_EQ(form->bodyText.get(), "h");
    EXPECT_EQ(t.view->text("compose.to"), "ann@x.org");
}
