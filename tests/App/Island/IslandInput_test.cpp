// Mouse polling, hover, hot keys, island keys and clicks, on the virtual clock.
#include <gtest/gtest.h>

#include <fstream>

#include "App/State/QuestionLayout.h"
#include "App/Island/IslandKeys.h"
#include "App/Island/IslandWindowController.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Paths.h"
#include "support/IslandRig.h"
#include "support/RecordingIslandDrag.h"

using namespace lf;
using test::IslandRig;
using State = IslandStateMachine::State;
using V = IslandView;
using M = IslandMode;
using Strings = std::vector<std::string>;

namespace {

// On the 1512 × 982 notch screen the panel is (396, 422, 720, 560); the notch is 212 × 32.
const ui::Point kInNotch{360, 544};
const ui::Point kOverviewMascot{108, 459};
constexpr std::uint64_t cmd = 0x100000;

ApprovalInfo approval() {
    ApprovalInfo a;
    a.sessionId = "s1";
    return a;
}

std::vector<std::string> taskIds(const AppState& s) {
    std::vector<std::string> ids;
    for (auto& t : s.tasks.get()) ids.push_back(t.id);
    return ids;
}

}  // namespace

TEST(IslandPolling, HoverOpensAndClosesThroughTheHitArea) {
    IslandRig rig;
    rig.build();
    rig.state->mode = M::hidden;
    rig.log.clear();
    rig.pointerInPanel(kInNotch);  // the hidden notch can be hovered
    EXPECT_EQ(rig.machine(), State::petit);
    EXPECT_EQ(rig.mode(), M::compact);
    EXPECT_EQ(rig.sounds, (Strings{"peek"}));
    EXPECT_FALSE(rig.panel.ignoresMouse);
    EXPECT_TRUE(rig.log.has("panel.invalidateCursorRects"));
    EXPECT_TRUE(rig.island->pointer().inIsland());

    rig.pointerAway();
    EXPECT_TRUE(rig.panel.ignoresMouse);
    rig.loop.advance(59.9);  // polling ticks on its own timer meanwhile
    EXPECT_EQ(rig.mode(), M::compact);
    rig.loop.advance(0.2);
    EXPECT_EQ(rig.mode(), M::hidden);

    // Hover-open: straight to the open island, closed 0.6 s after the pointer leaves.
    rig.state->openOnHover = true;
    rig.pointerInPanel(kInNotch);
    EXPECT_EQ(rig.mode(), M::expanded);
    EXPECT_TRUE(rig.island->fsm.openedByHover);
    rig.pointerAway();
    rig.loop.advance(0.61);
    EXPECT_EQ(rig.mode(), M::compact);
}

TEST(IslandPolling, TheTimerPollsByItself) {
    IslandRig rig;
    rig.build();
    rig.state->mode = M::hidden;
    rig.screens.mouse = {396 + kInNotch.x, 422 + kInNotch.y};
    rig.loop.advance(0.05);
    EXPECT_EQ(rig.mode(), M::compact);
}

TEST(IslandPolling, HeldIslandOpensSilentlyAndOnClick) {
    IslandRig rig;
    rig.build();
    rig.state->mode = M::hidden;
    rig.state->pendingApproval = approval();
    rig.pointerInPanel(kInNotch);
    EXPECT_EQ(rig.machine(), State::home);  // silent: the mode does not change
    EXPECT_EQ(rig.mode(), M::hidden);
    rig.events.local(IslandMouseEvent::leftDown);
    rig.events.local(IslandMouseEvent::leftUp);
    EXPECT_EQ(rig.mode(), M::expanded);
    EXPECT_EQ(rig.page(), V::approval);
}

TEST(IslandPolling, ClicksOnTheIsland) {
    IslandRig rig;
    rig.build();
    rig.state->mode = M::hidden;
    // A press outside the island is no click.
    rig.pointerAway();
    rig.events.local(IslandMouseEvent::leftDown);
    rig.events.local(IslandMouseEvent::leftUp);
    EXPECT_EQ(rig.mode(), M::hidden);

    rig.pointerInPanel(kInNotch);
    rig.events.local(IslandMouseEvent::leftDown);
    EXPECT_TRUE(rig.island->pointer().clickPending());
    rig.events.global(IslandMouseEvent::leftUp);  // the global release leaves the pending click alone
    EXPECT_TRUE(rig.island->pointer().clickPending());
    rig.events.local(IslandMouseEvent::leftUp);
    EXPECT_FALSE(rig.island->pointer().clickPending());
    EXPECT_EQ(rig.machine(), State::home);
    EXPECT_EQ(rig.mode(), M::expanded);
    EXPECT_EQ(rig.page(), V::overview);

    // Right click on the mascot: the wardrobe, and back to the overview from it.
    rig.pointerInPanel(kOverviewMascot);
    rig.events.local(IslandMouseEvent::rightDown);
    EXPECT_EQ(rig.page(), V::wardrobe);
    rig.pointerInPanel({108, 459});
    rig.events.local(IslandMouseEvent::rightDown);
    EXPECT_EQ(rig.page(), V::overview);
    rig.state->dudadOnDesktop = true;  // the mascot lives on the desktop: no wardrobe from here
    rig.events.local(IslandMouseEvent::rightDown);
    EXPECT_EQ(rig.page(), V::overview);
}

TEST(IslandPolling, EnteringWhileDraggingTheMascotIsNoEntry) {
    IslandRig rig;
    test::RecordingDrag drag;
    rig.drag = &drag;
    rig.build();
    // The mascot is dragged out of the open island, which then closes and hides.
    rig.island->fsm.forceOpen();
    rig.island->expand(V::overview);
    rig.pointerInPanel(kOverviewMascot);
    rig.events.local(IslandMouseEvent::leftDown);
    rig.screens.mouse = {50, 50};
    rig.events.local(IslandMouseEvent::leftDragged);
    ASSERT_TRUE(rig.island->mascotDrag().dragging());
    rig.island->pointer().poll();
    rig.island->collapse(true);
    rig.state->mode = M::hidden;
    rig.island->pointer().poll();
    ASSERT_EQ(rig.machine(), State::hidden);

    rig.pointerInPanel(kInNotch);
    EXPECT_EQ(rig.machine(), State::hidden);
    EXPECT_FALSE(rig.panel.ignoresMouse);  // the panel takes the mouse during a drag
    rig.events.local(IslandMouseEvent::leftUp);  // dropped back in the island
    rig.loop.runPending();
    ASSERT_FALSE(rig.island->mascotDrag().dragging());
    rig.pointerInPanel(kInNotch);
    EXPECT_EQ(rig.machine(), State::hidden);  // still inside: no edge, no entry
}

TEST(IslandPolling, SharedMousePositionAndSilentHide) {
    IslandRig rig;
    rig.build();
    rig.screens.mouse = {500, 300};
    rig.island->pointer().poll();
    EXPECT_EQ(rig.state->mousePosition, (Point{500, 682}));  // top-left based on the first screen
    rig.screens.mouse = {500.8, 300.9};
    rig.island->pointer().poll();
    EXPECT_EQ(rig.state->mousePosition, (Point{500, 682}));  // jitter is dropped
    rig.screens.mouse = {502, 300};
    rig.island->pointer().poll();
    EXPECT_EQ(rig.state->mousePosition, (Point{502, 682}));

    // The task list hid the island under a compact machine: the machine follows silently.
    rig.island->fsm.reveal();
    rig.state->mode = M::hidden;
    rig.island->pointer().poll();
    EXPECT_EQ(rig.machine(), State::hidden);
    EXPECT_FALSE(rig.island->fsm.petitHideWork);

    // Eyes follow between ticks too, except for a hidden island without a desktop mascot.
    rig.screens.mouse = {700, 300};
    rig.island->pointer().trackMouseLook();
    EXPECT_EQ(rig.state->mousePosition.x, 502);
    rig.state->dudadOnDesktop = true;
    rig.events.global(IslandMouseEvent::moved);
    EXPECT_EQ(rig.state->mousePosition.x, 700);
}

TEST(IslandPolling, PollRateFollowsThePointerAndPausesWhileScreensSleep) {
    IslandRig rig;
    rig.build();
    rig.screens.mouse = {50, 50};  // far from the panel and beside the island
    rig.island->pointer().poll();
    EXPECT_DOUBLE_EQ(rig.island->pointer().interval(), 0.125);
    rig.screens.mouse = {756, 322};  // 100 points below the panel
    rig.island->pointer().poll();
    EXPECT_DOUBLE_EQ(rig.island->pointer().interval(), 0.05);
    rig.island->expand(V::overview);
    rig.screens.mouse = {50, 50};
    rig.island->pointer().poll();
    EXPECT_DOUBLE_EQ(rig.island->pointer().interval(), 1.0 / 60);

    for (auto [off, on] : {std::pair{DesktopEvent::sessionLocked, DesktopEvent::sessionUnlocked},
                           std::pair{DesktopEvent::screensDidSleep, DesktopEvent::screensDidWake}}) {
        rig.events.fire(off);
        rig.loop.runPending();
        EXPECT_FALSE(rig.island->pointer().active());
        rig.island->pointer().start(1.0 / 60);  // recorded only
        EXPECT_FALSE(rig.island->pointer().active());
        rig.events.fire(on);
        rig.loop.runPending();
        EXPECT_TRUE(rig.island->pointer().active());
        EXPECT_DOUBLE_EQ(rig.island->pointer().interval(), 0.125);  // resumes slow; the next tick retunes
    }
}

// Where the desktop reports pointer input, a pointer at rest away from the island is polled every 0.5 s; a motion
// or a change of the island polls at once and the usual rate comes back. Without such reports it never rests.
TEST(IslandPolling, APointerAtRestAwayFromTheIslandIsPolledSlowlyUntilItMovesOrTheIslandChanges) {
    const ui::Point notch{396 + kInNotch.x, 422 + kInNotch.y};
    struct Case {
        const char* what;
        std::function<void(IslandRig&)> act;  // from rest
        double interval;                      // polled at once, at this rate
        std::optional<M> mode;                // and what the tick did
    };
    const Case cases[] = {
        {"a motion near the panel",
         [](IslandRig& r) {
             r.screens.mouse = {756, 322};
             ++*r.screens.activity;
             r.events.global(IslandMouseEvent::moved);
         },
         0.05, std::nullopt},
        {"a motion onto the hidden notch",
         [notch](IslandRig& r) {
             r.screens.mouse = notch;
             ++*r.screens.activity;
             r.events.global(IslandMouseEvent::moved);
         },
         1.0 / 60, M::compact},
        {"the island opening", [](IslandRig& r) { r.island->expand(V::overview); }, 1.0 / 60, M::expanded},
        {"a button pressed anywhere", [](IslandRig& r) { ++*r.screens.activity; r.island->pointer().poll(); }, 0.125,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IslandRig rig;
        rig.build();
        rig.state->mode = M::hidden;
        rig.screens.activity = 0;
        rig.screens.mouse = {50, 50};
        rig.island->pointer().poll();
        EXPECT_DOUBLE_EQ(rig.island->pointer().interval(), 0.125);
        rig.loop.advance(0.6);
        ASSERT_TRUE(rig.island->pointer().resting());
        c.act(rig);
        rig.loop.runPending();
        EXPECT_DOUBLE_EQ(rig.island->pointer().interval(), c.interval);
        if (c.mode) {
            EXPECT_EQ(rig.mode(), *c.mode);
        }
    }

    // Moved without any report (another program warped it): seen at the next resting tick.
    IslandRig rig;
    rig.build();
    rig.state->mode = M::hidden;
    rig.screens.activity = 0;
    rig.screens.mouse = {50, 50};
    rig.loop.advance(1);
    ASSERT_TRUE(rig.island->pointer().resting());
    rig.screens.mouse = notch;
    rig.loop.advance(0.51);
    EXPECT_EQ(rig.mode(), M::compact);

    // No reports of pointer input: the usual rate whatever rests.
    IslandRig plain;
    plain.build();
    plain.screens.mouse = {50, 50};
    plain.loop.advance(5);
    EXPECT_FALSE(plain.island->pointer().resting());
    EXPECT_DOUBLE_EQ(plain.island->pointer().interval(), 0.125);
}

TEST(IslandPolling, MascotHoverAndTheLoveReaction) {
    IslandRig rig;
    rig.build();
    rig.island->fsm.click();  // opened through the machine, so the pointer's entry does not fold it
    ASSERT_EQ(rig.page(), V::overview);
    rig.sounds.clear();
    rig.pointerInPanel(kOverviewMascot);
    EXPECT_TRUE(rig.island->pointer().botHovering());
    EXPECT_EQ(rig.sounds, (Strings{"hover"}));
    EXPECT_EQ(rig.postedCount("ledgeFinch.botBlink"), 1);
    EXPECT_TRUE(rig.neighbours.hovered);  // the vitals line shows while the mascot is hovered

    rig.loop.advance(1.89);
    EXPECT_TRUE(rig.emotes().empty());
    rig.loop.advance(0.02);
    EXPECT_EQ(rig.emotes(), (std::vector<BotEmote>{BotEmote::love}));
    rig.loop.advance(10);  // resting longer: still one
    EXPECT_EQ(rig.emotes().size(), 1u);

    // Moving on by more than 40 points and resting again, more than 6 s later: a second one.
    rig.pointerInPanel({kOverviewMascot.x, kOverviewMascot.y - 45});
    rig.loop.advance(1.95);
    EXPECT_EQ(rig.emotes().size(), 2u);
    EXPECT_EQ(rig.sounds, (Strings{"hover", "love", "love"}));

    // Leaving the mascot resets the target value and the vitals line.
    int tgEsBefore = rig.postedCount("ledgeFinch.botSetTgEs");
    rig.pointerAway();
    EXPECT_FALSE(rig.island->pointer().botHovering());
    EXPECT_EQ(rig.postedCount("ledgeFinch.botSetTgEs"), tgEsBefore + 1);
    EXPECT_FALSE(rig.neighbours.hovered);

    // A new hover within 6 s of the last love reaction is recorded but plays nothing.
    rig.sounds.clear();
    rig.pointerInPanel(kOverviewMascot);
    EXPECT_TRUE(rig.island->pointer().botHovering());
    EXPECT_TRUE(rig.sounds.empty());
}

TEST(IslandPolling, FollowMouseAndDisplayChoice) {
    IslandRig rig;
    auto external = test::FakeScreenProvider::plain("external", {1512, 0, 2560, 1440}, 30, "E");
    rig.screens.list.push_back(external);
    rig.buildState();
    rig.state->islandDisplay = island_display::FollowMouse{};
    rig.screens.mouse = {100, 100};
    rig.build();
    EXPECT_EQ(IslandWindowController::currentScreen->id, "built-in");

    rig.screens.mouse = {2000, 500};
    rig.island->pointer().poll();
    EXPECT_EQ(IslandWindowController::currentScreen->id, "external");
    EXPECT_EQ(rig.panel.frameValue, (ui::Rect{1512 + 1280 - 360, 1440 - 560, 720, 560}));
    EXPECT_FALSE(rig.island->hasNotch);
    EXPECT_EQ(rig.state->notchWidth, 80);
    EXPECT_EQ(rig.state->notchHeight, 24);
    EXPECT_EQ(rig.postedCount("ledgeFinch.islandScreenChanged"), 1);

    // Expanded, the island stays; the first tick after it closes moves it.
    rig.island->expand(V::overview);
    rig.screens.mouse = {100, 100};
    rig.island->pointer().poll();
    EXPECT_EQ(IslandWindowController::currentScreen->id, "external");
    rig.island->collapse(true);
    rig.island->pointer().poll();
    EXPECT_EQ(IslandWindowController::currentScreen->id, "built-in");

    // A choice made while the mascot is dragged is not applied, not even after the drag.
    rig.island->mascotDrag().arm({1, 1});
    rig.state->islandDisplay = island_display::Display{"E"};
    rig.loop.runPending();
    ASSERT_FALSE(rig.island->mascotDrag().release());  // armed only: released, nothing dropped
    rig.loop.runPending();
    EXPECT_EQ(IslandWindowController::currentScreen->id, "built-in");

    // A change of screens applies the stored choice.
    rig.screens.screensChanged();
    rig.loop.runPending();
    EXPECT_EQ(IslandWindowController::currentScreen->id, "external");
    rig.state->islandDisplay = island_display::MenuBar{};
    rig.loop.runPending();
    EXPECT_EQ(IslandWindowController::currentScreen->id, "built-in");
    EXPECT_TRUE(rig.state->hasNotch);
    EXPECT_EQ(rig.state->notchWidth, 212);
}

TEST(IslandPolling, MonitorsAndWorkLeftForLaterDoNothingOnceTheIslandIsGone) {
    IslandRig rig;
    test::RecordingDrag drag;
    rig.drag = &drag;
    rig.build();
    rig.island->fsm.click();
    rig.pointerInPanel(kOverviewMascot);  // the love reaction is due in 1.9 s
    rig.events.local(IslandMouseEvent::leftDown);
    rig.screens.mouse = {50, 50};
    rig.events.local(IslandMouseEvent::leftDragged);
    ASSERT_TRUE(drag.ghost);
    rig.events.globalKey({KeyCode::escape, 0});  // its collapse waits on the loop
    rig.events.global(IslandMouseEvent::leftUp);  // and so does the drop
    rig.events.fire(DesktopEvent::screensDidSleep);
    rig.island.reset();
    rig.sounds.clear();
    rig.posted.clear();
    rig.log.clear();
    drag.log.clear();

    // The desktop's monitors and the hot-key centre outlive the island.
    for (auto kind : {IslandMouseEvent::moved, IslandMouseEvent::leftDown, IslandMouseEvent::leftDragged,
                      IslandMouseEvent::leftUp, IslandMouseEvent::rightDown}) {
        rig.events.local(kind);
        rig.events.global(kind);
    }
    rig.events.globalKey({KeyCode::escape, 0});
    EXPECT_FALSE(rig.events.localKey({KeyCode::escape, 0}));
    rig.events.fire(DesktopEvent::screensDidWake);
    rig.registrar.press(49, 2048 | 4096);
    rig.loop.advance(3);

    EXPECT_TRUE(rig.sounds.empty());
    EXPECT_TRUE(rig.posted.empty());
    EXPECT_TRUE(rig.log.calls.empty());
    EXPECT_TRUE(drag.log.calls.empty());
    EXPECT_EQ(rig.mode(), M::expanded);
}

TEST(IslandHotKeys, GlobalHotKeys) {
    struct QuestionGuard {
        ~QuestionGuard() { QuestionLayout::height.reset(); }
    } guard;
    IslandRig rig;
    rig.build();

    // Go to alert: nothing pending → annoyed and "error", the island unchanged.
    rig.island->keys().handleHotKey(ShortcutAction::goToAlert);
    EXPECT_EQ(rig.mode(), M::compact);
    EXPECT_EQ(rig.emotes(), (std::vector<BotEmote>{BotEmote::annoyed}));
    EXPECT_EQ(rig.sounds, (Strings{"error"}));
    // Both pending: the approval page.
    rig.state->pendingQuestion = AskQuestion{{AskQuestionItem{"Q?", "H", {{"A", ""}, {"B", ""}}, false}}};
    rig.state->pendingApproval = approval();
    rig.island->keys().handleHotKey(ShortcutAction::goToAlert);
    EXPECT_EQ(rig.page(), V::approval);
    EXPECT_EQ(rig.machine(), State::home);
    EXPECT_TRUE(rig.panel.key);

    // Toggle on an island held open by the approval closes it.
    rig.island->keys().handleHotKey(ShortcutAction::toggleIsland);
    EXPECT_EQ(rig.mode(), M::compact);
    rig.state->pendingApproval = std::nullopt;
    rig.island->keys().handleHotKey(ShortcutAction::goToAlert);
    EXPECT_EQ(rig.page(), V::question);
    rig.state->pendingQuestion = std::nullopt;
    rig.island->collapse(false);
    rig.island->keys().handleHotKey(ShortcutAction::toggleIsland);
    EXPECT_EQ(rig.mode(), M::expanded);
    EXPECT_EQ(rig.page(), V::overview);

    // Wardrobe: opens it, and closes the island when it is open.
    rig.island->keys().handleHotKey(ShortcutAction::wardrobeToggle);
    EXPECT_EQ(rig.page(), V::wardrobe);
    rig.island->keys().handleHotKey(ShortcutAction::wardrobeToggle);
    EXPECT_EQ(rig.mode(), M::compact);

    rig.island->keys().handleHotKey(ShortcutAction::openChat);
    EXPECT_EQ(rig.page(), V::prompt);

    // Mute: off plays nothing, on plays "tick" with the new setting.
    rig.sounds.clear();
    rig.posted.clear();
    rig.island->keys().handleHotKey(ShortcutAction::muteToggle);
    EXPECT_FALSE(rig.state->soundEnabled);
    EXPECT_EQ(rig.defaults.findBool("soundEnabled"), false);
    rig.island->keys().handleHotKey(ShortcutAction::muteToggle);
    EXPECT_TRUE(rig.state->soundEnabled);
    EXPECT_EQ(rig.sounds, (Strings{"tick"}));
    EXPECT_EQ(rig.emotes(), (std::vector<BotEmote>{BotEmote::annoyed, BotEmote::happy}));

    rig.log.clear();
    rig.neighbours.phase = DesktopPhase::flyingOut;
    rig.island->keys().handleHotKey(ShortcutAction::desktopToggle);
    rig.neighbours.phase = DesktopPhase::onDesktop;
    rig.island->keys().handleHotKey(ShortcutAction::desktopToggle);
    rig.neighbours.phase = DesktopPhase::home;
    rig.island->keys().handleHotKey(ShortcutAction::desktopToggle);
    EXPECT_EQ(rig.defaults.findBool("dudadOnDesktop"), true);
    rig.island->keys().handleHotKey(ShortcutAction::talkToYarvo);
    rig.island->keys().handleHotKey(ShortcutAction::captureScreen);
    EXPECT_EQ(rig.log.calls, (Strings{"desktopMascotFlyHome", "desktopMascotLaunchFlyIfNeeded", "stopSpeaking",
                                      "startListeningDirectly(3)", "beginScreenCapture"}));
    AppLogWriter::drain();
    std::ifstream logFile(Paths::logsDir() / "lf.log");
    std::string text{std::istreambuf_iterator<char>(logFile), {}};
    EXPECT_NE(text.find("[Capture] shortcut pressed"), std::string::npos);
}

TEST(IslandHotKeys, PressesArriveThroughTheHotKeyCentre) {
    IslandRig rig;
    rig.build();
    // ⌃⌥ Space is the chat's default combination.
    EXPECT_EQ(rig.registrar.press(49, 2048 | 4096), HotKeyStatus::noErr);
    EXPECT_EQ(rig.mode(), M::expanded);
    EXPECT_EQ(rig.page(), V::prompt);
}

TEST(IslandHotKeys, JumpToTerminalAndAttachFrontWindow) {
    IslandRig rig;
    rig.build();
    auto tasks = rig.state->tasks.get();
    rig.state->tasks = std::vector<AgentTask>{};
    rig.sounds.clear();
    rig.island->keys().handleHotKey(ShortcutAction::jumpToTerminal);
    EXPECT_EQ(rig.sounds, (Strings{"error"}));
    EXPECT_EQ(rig.emotes(), (std::vector<BotEmote>{BotEmote::annoyed}));
    EXPECT_EQ(rig.mode(), M::compact);

    tasks.front().sessionBundleId = "org.gnome.Terminal";
    tasks.front().sessionTerminalTab = {":1.9", "", "/org/gnome/Terminal/screen/tab"};
    rig.state->tasks = tasks;
    rig.state->setFocus(tasks.front().id);
    rig.island->expand(V::overview);
    rig.neighbours.terminalRuns = false;
    rig.log.clear();
    rig.island->keys().handleHotKey(ShortcutAction::jumpToTerminal);
    EXPECT_EQ(rig.neighbours.lastSessionBundleId, "org.gnome.Terminal");
    EXPECT_EQ(rig.neighbours.lastTerminalTab.session, "/org/gnome/Terminal/screen/tab");
    EXPECT_TRUE(rig.log.has("openSystemTerminal"));
    EXPECT_EQ(rig.mode(), M::compact);

    rig.sounds.clear();
    rig.island->keys().handleHotKey(ShortcutAction::attachFrontWindow);  // no other application seen yet
    EXPECT_EQ(rig.sounds, (Strings{"error"}));
    rig.events.activate({"code", "Code", 99});
    rig.island->keys().handleHotKey(ShortcutAction::attachFrontWindow);  // nothing captured
    EXPECT_EQ(rig.sounds, (Strings{"error", "error"}));
    rig.neighbours.frontWindow = prompt_context::Window{"Code", "main.cpp", std::nullopt};
    rig.island->keys().handleHotKey(ShortcutAction::attachFrontWindow);
    EXPECT_EQ(rig.state->promptContext.get(), rig.neighbours.frontWindow);
    EXPECT_EQ(rig.page(), V::prompt);
    EXPECT_EQ(rig.sounds, (Strings{"error", "error", "approve", "open"}));
}

TEST(IslandKeysRouting, KeysTypedIntoTheIsland) {
    IslandRig rig;
    rig.build();
    const auto ids = taskIds(*rig.state);
    ASSERT_GE(ids.size(), 3u);
    rig.state->setFocus(ids[0]);
    rig.island->expand(V::overview);

    // Only while the panel is the key window.
    EXPECT_FALSE(rig.events.localKey({124, cmd}));
    EXPECT_EQ(rig.state->focusId.get(), ids[0]);

    rig.panel.key = true;
    rig.state->cardSelection = 2;
    EXPECT_TRUE(rig.events.localKey({124, cmd}));
    EXPECT_EQ(rig.state->focusId.get(), ids[1]);
    EXPECT_FALSE(rig.state->cardSelection.get());
    EXPECT_TRUE(rig.events.localKey({123, cmd}));
    EXPECT_TRUE(rig.events.localKey({123, cmd}));
    EXPECT_EQ(rig.state->focusId.get(), ids.back());  // wraps to the last pill

    EXPECT_TRUE(rig.events.localKey({20, cmd}));  // ⌘3
    EXPECT_EQ(rig.state->focusId.get(), ids[2]);
    EXPECT_TRUE(rig.events.localKey({25, cmd}));  // ⌘9 beyond the pills: swallowed, nothing happens
    EXPECT_EQ(rig.state->focusId.get(), ids[2]);

    // Card rows.
    EXPECT_TRUE(rig.events.localKey({125, cmd}));  // no rows: nothing
    EXPECT_FALSE(rig.state->cardSelection.get());
    rig.state->cardItemCount = 3;
    EXPECT_TRUE(rig.events.localKey({126, cmd}));
    EXPECT_EQ(rig.state->cardSelection.get(), 2);
    EXPECT_TRUE(rig.events.localKey({125, cmd}));
    EXPECT_EQ(rig.state->cardSelection.get(), 2);  // clamped
    EXPECT_TRUE(rig.events.localKey({31, cmd}));
    EXPECT_EQ(rig.postedCount("ledgeFinch.islandActivateCardSelection"), 1);

    // Page-bound keys.
    EXPECT_TRUE(rig.events.localKey({14, cmd}));
    EXPECT_EQ(rig.postedCount("ledgeFinch.islandToggleDiff"), 1);
    EXPECT_FALSE(rig.events.localKey({36, cmd}));  // ⌘↩ outside the prompt reaches the control
    rig.island->expand(V::prompt);
    EXPECT_FALSE(rig.events.localKey({14, cmd}));
    EXPECT_TRUE(rig.events.localKey({36, cmd}));
    EXPECT_TRUE(rig.events.localKey({40, cmd}));
    EXPECT_EQ(rig.postedCount("ledgeFinch.islandSendMessage"), 1);
    EXPECT_EQ(rig.postedCount("ledgeFinch.islandNewConversation"), 1);
    EXPECT_TRUE(rig.events.localKey({43, cmd}));
    EXPECT_EQ(rig.postedCount("ledgeFinch.openFullSettings"), 1);
    EXPECT_TRUE(rig.events.localKey({35, cmd}));
    EXPECT_TRUE(rig.state->isPinned);
    EXPECT_FALSE(rig.events.localKey({0, 0}));  // plain typing goes to the field
}

TEST(IslandKeysRouting, EscapeRules) {
    IslandRig rig;
    rig.build();
    rig.island->expand(V::prompt);
    rig.panel.key = true;

    // A text field cancels its editing first; the island stays open.
    rig.panel.textFieldTakesCancel = true;
    EXPECT_TRUE(rig.events.localKey({53, 0}));
    EXPECT_EQ(rig.mode(), M::expanded);
    rig.panel.textFieldTakesCancel = false;

    // Pinned without an approval: stays open, the key still counts as used.
    rig.state->isPinned = true;
    EXPECT_TRUE(rig.events.localKey({53, 0}));
    EXPECT_EQ(rig.mode(), M::expanded);
    // Pinned with an approval: closes.
    rig.state->pendingApproval = approval();
    EXPECT_TRUE(rig.events.localKey({53, 0}));
    EXPECT_EQ(rig.mode(), M::compact);
    EXPECT_FALSE(rig.events.localKey({53, cmd}));  // Escape with a modifier is not the island's

    // Escape in another application: closes an expanded, unpinned island, never one held by an approval.
    rig.island->expand(V::overview);
    rig.events.globalKey({53, cmd});
    rig.loop.runPending();
    EXPECT_EQ(rig.mode(), M::expanded);
    rig.state->pendingApproval = std::nullopt;
    rig.state->isPinned = true;
    rig.events.globalKey({53, 0});
    rig.loop.runPending();
    EXPECT_EQ(rig.mode(), M::expanded);  // pinned
    rig.state->isPinned = false;
    rig.events.globalKey({12, 0});  // another key: nothing
    rig.loop.runPending();
    EXPECT_EQ(rig.mode(), M::expanded);
    rig.events.globalKey({53, 0});
    EXPECT_EQ(rig.mode(), M::expanded);  // lands after the current event
    rig.loop.runPending();
    EXPECT_EQ(rig.mode(), M::compact);
}
