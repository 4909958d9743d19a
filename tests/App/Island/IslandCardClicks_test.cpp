// Clicks and keys on the island's waiting cards as the panel hosts them: a card that took the place of another under
// the pointer does not take a click or an option's digit meant for the card before it.
#include <gtest/gtest.h>

#include "App/Island/ApprovalOnTheIsland.h"
#include "App/Island/IslandTree.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;

namespace {

const std::string kAllowed = "allow";

bool answered(Relay& r) {
    return r.connection->hasEnded();
}

// An approval on the open island that showed no card before, allowed by a click at once.
void allowAFirstApproval(IslandTree& t) {
    Relay* first = showAnApproval(t);
    ASSERT_NE(first, nullptr) << "no approval waits";
    t.view->refresh();
    EXPECT_TRUE(t.view->click("approval.middle"));
    t.w.drainReplies();
    ASSERT_TRUE(answered(*first));
    EXPECT_NE(first->reply().value_or("").find(kAllowed), std::string::npos);
}

}  // namespace

TEST(IslandCardClicks, ACardThatReplacedAnotherTakesClicksOnlyAfterAMoment) {
    enum class Next { approval, question };
    for (const Next next : {Next::approval, Next::question}) {
        SCOPED_TRACE(next == Next::approval ? "approval after approval" : "question after approval");
        IslandTree t;
        // A card shown on an island that had none takes a click at once.
        allowAFirstApproval(t);
        if (HasFatalFailure()) return;

        // The next card comes up where the pointer still is.
        Relay* second = nullptr;
        std::string button;
        if (next == Next::approval) {
            second = &t.w.relay();
            t.w.model->processPermissionRequest(second->connection,
                                                permission({{"session_id", "s2"}, {"tool_input", {{"command", "make"}}}}));
            t.w.shell.loop.runPending();
            t.w.state->view = IslandView::approval;
            button = "approval.middle";
        } else {
            second = &t.ask();
            t.w.state->view = IslandView::question;
            button = "question.option1";
        }
        EXPECT_TRUE(t.cardGuard.holding.get());
        t.view->refresh();
        ASSERT_TRUE(t.view->has(button));
        t.view->click(button);
        t.w.shell.loop.advance(CardClickGuard::holdSeconds - 0.1);
        t.view->refresh();
        t.view->click(button);
        t.w.drainReplies();
        EXPECT_FALSE(answered(*second)) << "a click meant for the card before answered the one that replaced it";

        // Once the moment has passed, the card on screen takes its click.
        t.w.shell.loop.advance(0.2);
        t.view->refresh();
        EXPECT_TRUE(t.view->click(button));
        t.w.drainReplies();
        EXPECT_TRUE(answered(*second));
    }
}

TEST(IslandCardClicks, ACardAfterAPauseWithoutOneIsNotHeld) {
    IslandTree t;
    allowAFirstApproval(t);
    if (HasFatalFailure()) return;

    // The island shows another page for longer than the hold; a question that comes then is clicked at once.
    t.w.state->view = IslandView::overview;
    t.w.shell.loop.advance(CardClickGuard::holdSeconds + 0.1);
    Relay& question = t.ask();
    t.w.state->view = IslandView::question;
    EXPECT_FALSE(t.cardGuard.holding.get());
    // Clicked while its page is still fading in, well within the hold.
    t.view->refresh();
    t.w.shell.loop.advance(CardClickGuard::holdSeconds / 2);
    t.view->refresh();
    EXPECT_TRUE(t.view->click("question.option1"));
    t.w.drainReplies();
    EXPECT_TRUE(answered(question));
}

TEST(IslandCardClicks, AQuestionThatSupersededAnotherTakesItsDigitsOnlyAfterAMoment) {
    IslandTree t;
    Relay& first = t.ask("Which database?");
    t.show(IslandView::question);
    ASSERT_TRUE(t.view->has("question.option1"));

    // A second question takes the first one's place as its digit is typed: the first goes back to its terminal.
    Relay& second = t.ask("Which cache?");
    t.w.drainReplies();
    EXPECT_TRUE(answered(first));
    EXPECT_TRUE(t.cardGuard.holding.get());
    t.view->refresh();
    const ui::KeyEvent one{ui::Key::character, "1", {}};
    EXPECT_TRUE(t.view->key(one));  // swallowed, not passed on to another control
    t.w.drainReplies();
    EXPECT_FALSE(answered(second)) << "a digit meant for the question before answered the one that replaced it";

    t.w.shell.loop.advance(CardClickGuard::holdSeconds + 0.1);
    t.view->refresh();
    EXPECT_TRUE(t.view->key(one));
    t.w.drainReplies();
    ASSERT_TRUE(answered(second));
    EXPECT_NE(second.reply().value_or("").find("Postgres"), std::string::npos) << second.reply().value_or("");
}

// As the panel hosts the island: frames painted one after another, the tree built only where what a view observes
// changed, clicks taken by what the last painting placed. The card that replaced another must take its click once
// the moment has passed, although the hold's end changes nothing it draws.
TEST(IslandCardClicks, OnThePaintedIslandTheCardThatReplacedAnotherTakesAClickOnceTheMomentHasPassed) {
    IslandTree t;
    const ui::Size size{720, 560};
    ui::ViewGraph panel;
    panel.setRebuildOnlyWhenInvalidated(true);
    panel.setClock([&] { return t.w.shell.loop.clock().monotonic(); });
    panel.setRoot([s = t.services] { return IslandRootView(s); });
    auto paintFor = [&](double seconds) {
        for (double passed = 0; passed < seconds; passed += 1.0 / 60) {
            panel.draw(size, 1);
            t.w.shell.loop.advance(1.0 / 60);
        }
        panel.draw(size, 1);
    };
    // Where the last painting placed the card's Allow button, as assistive technology reads it.
    auto allowButton = [&]() -> std::optional<ui::Point> {
        for (const auto& e : panel.accessibilityElements())
            if (e.role == ui::AccessibilityRole::button && e.name == "Allow")
                return ui::Point{e.frame.midX(), e.frame.midY()};
        return std::nullopt;
    };

    Relay* first = showAnApproval(t);
    ASSERT_NE(first, nullptr);
    paintFor(1);
    const auto allow = allowButton();
    ASSERT_TRUE(allow) << "no Allow button painted";
    EXPECT_TRUE(panel.click(*allow));
    t.w.drainReplies();
    ASSERT_TRUE(answered(*first));

    // The next request takes the card's place under the pointer.
    Relay& second = t.w.relay();
    t.w.model->processPermissionRequest(second.connection,
                                        permission({{"session_id", "s2"}, {"tool_input", {{"command", "make"}}}}));
    t.w.shell.loop.runPending();
    t.w.state->view = IslandView::approval;
    ASSERT_TRUE(t.cardGuard.holding.get());
    paintFor(0.1);
    panel.click(*allow);
    t.w.drainReplies();
    EXPECT_FALSE(answered(second)) << "a click meant for the card before answered the one that replaced it";

    paintFor(CardClickGuard::holdSeconds + 0.5);
    ASSERT_FALSE(t.cardGuard.holding.get());
    ASSERT_EQ(allowButton(), allow);
    EXPECT_TRUE(panel.click(*allow)) << "the card on screen ignores clicks after the moment";
    t.w.drainReplies();
    EXPECT_TRUE(answered(second));
}
