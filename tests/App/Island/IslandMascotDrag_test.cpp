// The mascot drag's rules on the virtual clock, against a recorder of its windows and a scripted desktop.
#include <gtest/gtest.h>

#include "support/IslandRig.h"
#include "support/RecordingIslandDrag.h"

using namespace lf;
using test::IslandRig;
using test::RecordingDrag;
using M = IslandMode;
using V = IslandView;
using Strings = std::vector<std::string>;

namespace {

// On the 1512 × 982 notch screen the panel is (396, 422, 720, 560); the overview's mascot sits at (108, 459) in it.
const ui::Point kMascot{396 + 108, 422 + 459};

struct DragRig {
    IslandRig rig;
    RecordingDrag drag;
    DragRig() {
        rig.drag = &drag;
        rig.build();
        rig.island->fsm.forceOpen();
        rig.island->expand(V::overview);
        rig.sounds.clear();
    }
    void moveTo(ui::Point p) {
        rig.screens.mouse = p;
        rig.island->pointer().poll();
    }
    void press() {
        moveTo(kMascot);
        rig.events.local(IslandMouseEvent::leftDown);
    }
    void dragTo(ui::Point p) {
        rig.screens.mouse = p;
        rig.events.local(IslandMouseEvent::leftDragged);
        rig.island->pointer().poll();
    }
    void release() {
        rig.events.local(IslandMouseEvent::leftUp);
        rig.loop.runPending();
    }
};

}  // namespace

TEST(IslandMascotDrag, ThreePointsIsAClickFourStartTheDrag) {
    DragRig t;
    t.press();
    EXPECT_EQ(t.rig.island->mascotDrag().armedAt(), std::optional<ui::Point>(kMascot));
    EXPECT_EQ(t.rig.postedCount("ledgeFinch.triggerSlap"), 1);  // a press on the open island's mascot slaps it
    t.dragTo({kMascot.x + 3, kMascot.y});
    EXPECT_FALSE(t.rig.island->mascotDrag().dragging());
    EXPECT_FALSE(t.drag.ghost);
    t.dragTo({kMascot.x + 4, kMascot.y});
    EXPECT_TRUE(t.rig.island->mascotDrag().dragging());
    EXPECT_EQ(t.rig.emotes(), (std::vector<BotEmote>{BotEmote::love}));
    ASSERT_TRUE(t.drag.ghost);
    EXPECT_TRUE(t.rig.state->isDraggingBot.get());
    EXPECT_NEAR(t.drag.ghost->width, 200.0 / 3, 1e-9);
    // The ghost follows the pointer, centred on it.
    t.dragTo({900, 300});
    EXPECT_NEAR(t.drag.ghost->x, 900 - 100.0 / 3, 1e-9);
    EXPECT_NEAR(t.drag.ghost->y, 300 - 100.0 / 3, 1e-9);

    // The mascot on the desktop can be neither armed nor slapped from the island.
    DragRig other;
    other.rig.state->dudadOnDesktop = true;
    other.press();
    EXPECT_FALSE(other.rig.island->mascotDrag().armedAt());
    EXPECT_EQ(other.rig.postedCount("ledgeFinch.triggerSlap"), 0);
}

TEST(IslandMascotDrag, DropsAttachReturnOrLeaveTheMascotOnTheDesktop) {
    struct Case {
        const char* name;
        ui::Point drop;
        bool attached;
        bool toDesktop;
    };
    const Case cases[] = {
        {"on a window", {200, 200}, true, false},
        {"in the panel away from the island", {420, 430}, false, false},
        {"on the desktop", {1300, 100}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DragRig t;
        t.drag.windows = {{{100, 100, 300, 300}, 42, "Editor"}};
        t.rig.state->stateOverride = BotState::dizzy;
        t.press();
        t.dragTo({800, 500});
        t.dragTo(c.drop);
        t.rig.island->collapse(true);
        // The press took the keyboard, as a press into the closed island does on the desktop.
        t.rig.panel.key = true;
        t.release();
        // An island left closed gives the keyboard back; one opened on the chat page keeps it.
        EXPECT_EQ(t.rig.panel.key, c.attached);
        EXPECT_FALSE(t.rig.island->mascotDrag().dragging());
        EXPECT_FALSE(t.rig.island->mascotDrag().armedAt());
        EXPECT_FALSE(t.rig.state->stateOverride.get());
        EXPECT_FALSE(t.drag.ghost);
        EXPECT_FALSE(t.rig.state->isDraggingBot.get());
        EXPECT_EQ(t.drag.log.has("ghost.toDesktop"), c.toDesktop);
        if (c.attached) {
            EXPECT_EQ(t.rig.state->promptContext.get(),
                      std::optional<PromptContext>(prompt_context::Window{"Editor", "front", std::nullopt}));
            EXPECT_EQ(t.rig.sounds, (Strings{"close", "approve", "open"}));
            EXPECT_EQ(t.rig.emotes().back(), BotEmote::happy);
            EXPECT_EQ(t.rig.mode(), M::expanded);
            EXPECT_EQ(t.rig.page(), V::prompt);
        } else {
            EXPECT_FALSE(t.rig.state->promptContext.get());
            EXPECT_EQ(t.rig.mode(), M::compact);
        }
        // A second release (the global monitor) finds no drag and changes nothing.
        t.drag.log.clear();
        t.rig.events.global(IslandMouseEvent::leftUp);
        t.rig.loop.runPending();
        EXPECT_TRUE(t.drag.log.calls.empty());
    }
}

TEST(IslandMascotDrag, TheOutlineFollowsWindowsAndApplications) {
    DragRig t;
    t.drag.windows = {{{100, 100, 200, 200}, 7, "A"}, {{300, 100, 200, 200}, 7, "A"}, {{600, 100, 200, 200}, 9, "B"}};
    t.press();
    t.dragTo({150, 150});
    EXPECT_EQ(t.drag.log.count("highlight.show"), 1);
    EXPECT_EQ(t.rig.island->mascotDrag().highlightedPid(), 7);
    // A still pointer is not rescanned within 0.25 s; after that it is.
    const int scans = t.drag.log.count("scan");
    t.rig.island->pointer().poll();
    EXPECT_EQ(t.drag.log.count("scan"), scans);
    t.rig.loop.advance(0.2);
    EXPECT_EQ(t.drag.log.count("scan"), scans);
    t.rig.loop.advance(0.1);
    EXPECT_GT(t.drag.log.count("scan"), scans);
    // Another window of the same application: the outline moves; another application: it is made anew.
    const int moves = t.drag.log.count("highlight.move");
    t.dragTo({350, 150});
    EXPECT_EQ(t.drag.log.count("highlight.move"), moves + 1);
    EXPECT_EQ(t.drag.log.count("highlight.show"), 1);
    EXPECT_EQ(t.drag.highlight, (std::optional<ui::Rect>(ui::Rect{300, 100, 200, 200})));
    t.dragTo({650, 150});
    EXPECT_EQ(t.drag.log.count("highlight.close"), 1);
    EXPECT_EQ(t.drag.log.count("highlight.show"), 2);
    EXPECT_EQ(t.rig.island->mascotDrag().highlightedPid(), 9);
    // Nothing under the pointer: the outline fades out.
    t.dragTo({1000, 700});
    EXPECT_EQ(t.drag.log.count("highlight.fadeOut"), 1);
    EXPECT_EQ(t.rig.island->mascotDrag().highlightedPid(), 0);
}
