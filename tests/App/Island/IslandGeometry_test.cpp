/*
 * Checks the arithmetic that takes the island from a screen to a place on it and then to what the
 * pointer touches. A screen gives a notch size, the user's display choice gives a target screen,
 * and the two lead to the panel's frame, the island's size and its rectangle in the panel. The hit
 * areas and the polling interval build on those rectangles. Screen and panel coordinates have y
 * growing upwards from the bottom edge, while island coordinates start at the top left. Most cases
 * are tables of literal inputs and fake screens; the system screen test reads the real provider
 * and needs a running QGuiApplication.
 */
#include "App/Island/IslandGeometry.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "Platform/Foundation/UUID.h"
#include "support/FakeScreenProvider.h"

using namespace lf;
using namespace lf::island_display;
using test::FakeScreenProvider;

namespace {

// Equals the size panelFrame returns below, so the island's top edge lies at y = 560 in panel
// coordinates.
const ui::Size kPanel{720, 560};

}  // namespace

// Without a notch the width is a fixed 80 and the height is the menu bar's, or the status bar's
// when the menu bar is 0, capped at 24: 37 gives 24, 20 stays 20, and 0 with a status bar of 22
// gives 22. With a notch the two areas beside it decide the width; if one is missing or the result
// is implausible, 184 is used instead.
TEST(IslandGeometry, NotchOfAScreen) {
    struct Row {
        const char* name;
        ScreenInfo screen;
        double statusBar;
        IslandScreenGeometry expected;
    };
    auto noNotch = [](double menuBar) { return FakeScreenProvider::plain("s", {0, 0, 1920, 1080}, menuBar); };
    auto notch = FakeScreenProvider::notched("n");
    // Each variant is a copy that spoils one input, so the untouched screen still serves the row
    // that expects 212.
    auto notchNoAux = notch;
    notchNoAux.auxiliaryTopRightArea.reset();
    auto notchTooWide = notch;  // menu-bar halves that cover the whole width: w = 0
    // The screen is 1512 points wide, so two halves of 756 leave nothing between them.
    notchTooWide.auxiliaryTopLeftArea->width = 756;
    notchTooWide.auxiliaryTopRightArea->width = 756;
    auto notchFullWidth = notch;  // halves of width 0: w = the screen width, not strictly inside
    notchFullWidth.auxiliaryTopLeftArea->width = 0;
    notchFullWidth.auxiliaryTopRightArea->width = 0;
    const std::vector<Row> rows = {
        {"menu bar 37", noNotch(37), 24, {false, 80, 24}},
        {"menu bar 20", noNotch(20), 24, {false, 80, 20}},
        {"menu bar 0, status bar 22", noNotch(0), 22, {false, 80, 22}},
        {"menu bar 0, status bar 30", noNotch(0), 30, {false, 80, 24}},
        {"notch", notch, 24, {true, 212, 32}},
        {"notch, no right area", notchNoAux, 24, {true, 184, 32}},
        {"notch, areas cover the width", notchTooWide, 24, {true, 184, 32}},
        {"notch, areas of width 0", notchFullWidth, 24, {true, 184, 32}},
    };
    for (const auto& r : rows) EXPECT_EQ(screenGeometry(r.screen, r.statusBar), r.expected) << r.name;
}

TEST(IslandGeometry, DisplayResolver) {
    using C = IslandDisplayCandidate;
    // The fields are the UUID, whether the screen has a notch and whether the pointer is on it.
    // Two candidates have a notch, so the expected index 1 also fixes that the first of them wins.
    const std::vector<C> plainThenNotch = {{"A", false, false}, {"B", true, true}, {std::nullopt, true, false}};
    const std::vector<C> noNotch = {{"A", false, false}, {"B", false, false}};
    struct Row {
        const char* name;
        IslandDisplayChoice choice;
        std::vector<C> candidates;
        std::optional<std::size_t> expected;
    };
    // A choice that can't be met falls back to the first notch and then to no index at all; the
    // resolver never picks a plain screen as a substitute. The menu bar choice is different: it
    // takes index 0 whenever the list isn't empty.
    const std::vector<Row> rows = {
        {"empty", Notch{}, {}, std::nullopt},
        {"empty menu bar", MenuBar{}, {}, std::nullopt},
        {"notch", Notch{}, plainThenNotch, 1},
        {"notch without one", Notch{}, noNotch, std::nullopt},
        {"menu bar even with a notch elsewhere", MenuBar{}, plainThenNotch, 0},
        {"follow mouse", FollowMouse{}, plainThenNotch, 1},
        {"follow mouse, pointer nowhere", FollowMouse{}, {{"A", false, false}, {"B", true, false}}, 1},
        {"follow mouse, pointer nowhere, no notch", FollowMouse{}, noNotch, std::nullopt},
        {"display", island_display::Display{"A"}, plainThenNotch, 0},
        {"display not connected", island_display::Display{"Z"}, plainThenNotch, 1},
        {"display not connected, no notch", island_display::Display{"Z"}, noNotch, std::nullopt},
        {"a screen without UUID is never chosen by UUID",
         island_display::Display{""},
         {{std::nullopt, false, false}},
         std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(IslandDisplayResolver::index(r.choice, r.candidates), r.expected) << r.name;
}

// Adds the steps after the resolver: when it finds no index, the main screen is taken, then the
// first in the list, and an empty list gives no target.
TEST(IslandGeometry, TargetScreenFallsBackToNotchMainAndFirst) {
    FakeScreenProvider p;
    auto left = FakeScreenProvider::plain("left", {-1920, 0, 1920, 1080}, 24, "L");
    auto builtIn = FakeScreenProvider::notched("built-in", 0, "N");
    auto right = FakeScreenProvider::plain("right", {1512, 0, 2560, 1440}, 24, "R");
    // The order matters: the menu bar choice means the first entry, so it gives "left" although
    // the main screen is "right".
    p.list = {left, builtIn, right};
    p.main = right;
    p.mouse = {-5000, -5000};  // on no screen

    // Captures the provider by reference, so later changes to its list, main screen and pointer
    // take effect. A missing target turns into a default id and fails the comparison instead of
    // dereferencing an empty optional.
    auto target = [&](IslandDisplayChoice c) { return IslandScreens::targetScreen(c, p).value_or(ScreenInfo{}).id; };
    EXPECT_EQ(target(FollowMouse{}), "built-in");
    EXPECT_EQ(target(MenuBar{}), "left");
    EXPECT_EQ(target(island_display::Display{"R"}), "right");
    EXPECT_EQ(target(island_display::Display{"gone"}), "built-in");
    // Inside the right screen, whose frame runs from x = 1512 up to but not including 4072.
    p.mouse = {2000, 500};
    EXPECT_EQ(target(FollowMouse{}), "right");
    // The frame's top and right edges are outside, as in the platform's rectangles.
    p.mouse = {1512 + 2560, 500};
    EXPECT_EQ(target(FollowMouse{}), "built-in");
    EXPECT_EQ(IslandScreens::notchScreen(p).value_or(ScreenInfo{}).id, "built-in");

    p.list = {left, right};  // no notch anywhere: the main screen, then the first
    p.mouse = {-5000, 0};
    EXPECT_EQ(target(FollowMouse{}), "right");
    EXPECT_EQ(target(Notch{}), "right");
    p.main.reset();
    EXPECT_EQ(target(Notch{}), "left");
    p.list.clear();
    EXPECT_FALSE(IslandScreens::targetScreen(Notch{}, p));
}

TEST(IslandGeometry, IslandFrameInThePanel) {
    // Centred at the top of the 1512 × 982 screen: (1512 - 720) / 2 = 396 and 982 - 560 = 422.
    EXPECT_EQ(panelFrame(FakeScreenProvider::notched("n")), (ui::Rect{396, 422, 720, 560}));
    IslandLook prompt{IslandMode::expanded, IslandView::prompt};
    for (auto [messages, height] :
         std::vector<std::pair<std::size_t, double>>{{0, 240}, {1, 280}, {2, 300}, {9, 300}}) {
        prompt.chatMessages = messages;
        EXPECT_EQ(islandSize(prompt, 184, 32), (ui::Size{640, height})) << messages;
    }
    // The compact size ignores the page and its five messages: the notch's 184 points plus 160, at
    // the notch's height.
    EXPECT_EQ(islandSize({IslandMode::compact, IslandView::prompt, std::nullopt, 5}, 184, 32), (ui::Size{344, 32}));
    EXPECT_EQ(islandSize({IslandMode::hidden}, 80, 24), (ui::Size{80, 24}));
    // A height given for the question page is used as it is; the next case shows the 160 points
    // taken without one.
    EXPECT_EQ(islandSize({IslandMode::expanded, IslandView::question, 420.0}, 184, 32), (ui::Size{640, 420}));
    EXPECT_EQ(islandSize({IslandMode::expanded, IslandView::question}, 184, 32), (ui::Size{640, 160}));
    EXPECT_EQ(islandSize({IslandMode::expanded, IslandView::mail}, 184, 32), (ui::Size{640, 240}));

    // Centred and hung from the panel's top edge: (720 - 344) / 2 = 188 and 560 - 32 = 528.
    EXPECT_EQ(currentIslandFrame(kPanel, {344, 32}), (ui::Rect{188, 528, 344, 32}));
    EXPECT_EQ(currentIslandFrame(kPanel, {640, 160}), (ui::Rect{40, 400, 640, 160}));
    EXPECT_EQ(windowToIsland({40, 560}, kPanel), (ui::Point{0, 0}));
    // The y axis flips here: 360 - 40 = 320 across and 560 - 472 = 88 down from the top.
    EXPECT_EQ(windowToIsland({360, 472}, kPanel), (ui::Point{320, 88}));
}

// The margin of 6 applies when there is a notch or the island is expanded. For the compact island
// at a notch, 188 - 6 = 182 and 344 + 12 = 356.
TEST(IslandGeometry, HitRectangle) {
    const ui::Rect compact{188, 528, 344, 32}, hiddenNotch{268, 528, 184, 32}, expanded{40, 400, 640, 160};
    struct Row {
        const char* name;
        ui::Rect island;
        bool hasNotch;
        IslandMode mode;
        ui::Rect expected;
    };
    const std::vector<Row> rows = {
        {"compact, no notch: the island itself", compact, false, IslandMode::compact, compact},
        {"hidden, no notch", {320, 536, 80, 24}, false, IslandMode::hidden, {320, 536, 80, 24}},
        {"compact, notch: 6 points around", compact, true, IslandMode::compact, {182, 522, 356, 44}},
        {"hidden notch can be hovered", hiddenNotch, true, IslandMode::hidden, {262, 522, 196, 44}},
        {"expanded, no notch: 6 points around", expanded, false, IslandMode::expanded, {34, 394, 652, 172}},
    };
    for (const auto& r : rows) EXPECT_EQ(islandHitRect(r.island, r.hasNotch, r.mode), r.expected) << r.name;
    // Half-open like the platform's rectangles: the far edges are outside.
    EXPECT_TRUE(compact.contains({188, 528}));
    // 188 + 344 = 532 is the first x past the right edge.
    EXPECT_FALSE(compact.contains({532, 540}));
}

// The centres follow from the island's frame in the panel. The compact island starts at x = 188
// and its mascot sits 40 points in, at 228, halfway up the 32 points: 560 - 16 = 544.
TEST(IslandGeometry, MascotHitCircle) {
    struct Row {
        const char* name;
        IslandLook look;
        ui::Size island;
        bool hasNotch;
        double progress;
        ui::Point centre;  // in the panel
        double radius;
    };
    const std::vector<Row> rows = {
        {"hidden, notch", {IslandMode::hidden}, {184, 32}, true, 0, {314, 544}, 5},
        {"hidden, no notch", {IslandMode::hidden}, {80, 24}, false, 0, {360, 548}, 15},
        {"compact", {IslandMode::compact}, {344, 32}, true, 0, {228, 544}, 20 / 0.6 / 2},
        {"compact, 4-point strip", {IslandMode::compact}, {244, 4}, false, 0, {278, 558}, 0},
        {"overview: centred between header and footer",
         {IslandMode::expanded, IslandView::overview},
         {640, 160},
         true,
         0,
         {108, 459},
         58 / 0.6 / 2},
        {"upload: the row's own y",
         {IslandMode::expanded, IslandView::upload},
         {640, 176},
         true,
         0,
         {180, 456},
         62 / 0.6 / 2},
        {"uploading halfway",
         {IslandMode::expanded, IslandView::uploading},
         {640, 176},
         true,
         0.5,
         {339, 442},
         20 / 0.6 / 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto hit = [&](double dx, double dy) {
            return isBotHit({r.centre.x + dx, r.centre.y + dy}, kPanel, r.look, r.island, r.hasNotch, r.progress);
        };
        // Holds for the 4-point strip too: its radius is 0, and a point at distance 0 still counts
        // as on the boundary.
        EXPECT_TRUE(hit(0, 0));
        // Just inside the circle: 0.59² + 0.79² is about 0.97.
        EXPECT_TRUE(hit(r.radius * 0.59, r.radius * 0.79));
        // On the boundary: a hit (checked where the radius and the offsets are exact in binary).
        if (r.radius == 5 || r.radius == 15) {
            // 0.6² + 0.8² = 1 puts the point exactly on the circle; for radius 5 the offsets are 3
            // and 4.
            EXPECT_TRUE(hit(r.radius * 0.6, r.radius * 0.8));
        }
        EXPECT_FALSE(hit(r.radius + 0.01, 0));
        EXPECT_FALSE(hit(0, -r.radius - 0.01));
    }
}

TEST(IslandGeometry, PollRate) {
    const ui::Rect panel{396, 422, 720, 560};  // on the 1512 × 982 notch screen
    // In panel coordinates, unlike the pointer and the panel. On the screen this island spans x
    // from 584 to 928 and y from 950 to 982.
    const ui::Rect compact{188, 528, 344, 32};
    PollRateInputs in{{100, 900}, panel, compact};
    EXPECT_DOUBLE_EQ(pollInterval(in), kIdlePoll);  // far from the panel and beside the island
    in.mouse = {756, 322};                          // 100 points below the panel
    EXPECT_DOUBLE_EQ(pollInterval(in), kNearPoll);
    // 1100 - 928 = 172 points from the island's right edge.
    in.mouse = {1100, 960};  // within 200 points beside the island
    EXPECT_DOUBLE_EQ(pollInterval(in), kFastPoll);
    in.mouse = {100, 900};
    // From the idle position, each flag alone is enough for the fast rate, whatever the distance.
    for (int which = 0; which < 3; ++which) {
        PollRateInputs busy = in;
        if (which == 0) busy.expanded = true;
        if (which == 1) busy.dragging = true;
        if (which == 2) busy.machineBusy = true;
        EXPECT_DOUBLE_EQ(pollInterval(busy), kFastPoll) << which;
    }
}

// The desktop's own screens: under the offscreen platform one screen without a notch, so the no-notch branch is
// the one that runs.
TEST(IslandGeometry, SystemScreensHaveNoNotch) {
    // Qt lists screens through the application object, so the test stops here without one.
    ASSERT_NE(QGuiApplication::instance(), nullptr);
    auto& provider = ScreenProvider::system();
    auto screens = provider.screens();
    ASSERT_FALSE(screens.empty());
    const ScreenInfo& first = screens.front();
    EXPECT_EQ(first.frame.y, 0);  // the first screen is the reference: its bottom edge is y = 0
    EXPECT_GT(first.frame.width, 0);
    EXPECT_EQ(first.safeAreaTopInset, 0);
    EXPECT_EQ(provider.screens().front(), first);  // stable between reads

    auto geometry = screenGeometry(first, provider.statusBarThickness());
    EXPECT_FALSE(geometry.hasNotch);
    EXPECT_EQ(geometry.notchWidth, 80);
    EXPECT_LE(geometry.notchHeight, 24);
    EXPECT_GT(geometry.notchHeight, 0);

    EXPECT_FALSE(IslandScreens::notchScreen(provider));
    auto target = IslandScreens::targetScreen(Notch{}, provider);
    ASSERT_TRUE(target);
    // With no notch to find, the notch choice ends at the main screen.
    EXPECT_EQ(target->id, provider.mainScreen()->id);
    // The offscreen screen reports no identity, so it has no UUID and is reached only by position.
    if (first.displayUUID) {
        EXPECT_EQ(IslandScreens::targetScreen(island_display::Display{*first.displayUUID}, provider)->id, first.id);
    } else {
        EXPECT_EQ(IslandScreens::targetScreen(island_display::Display{"X"}, provider)->id, provider.mainScreen()->id);
    }
}

// The UUID is computed from the monitor's identity, so a stored display choice can find the same
// monitor again.
TEST(IslandGeometry, DerivedDisplayUUIDs) {
    auto dell = derivedDisplayUUID("DEL", "DELL U2720Q", "ABC123", "DP-1");
    ASSERT_TRUE(dell);
    auto parsed = UUID::fromString(*dell);
    ASSERT_TRUE(parsed);
    // The high four bits of byte 6 hold the UUID version, 8 for custom layouts; the top two bits
    // of byte 8 hold the variant, binary 10.
    EXPECT_EQ(parsed->bytes()[6] >> 4, 8);
    EXPECT_EQ(parsed->bytes()[8] >> 6, 2);
    // The same monitor on another connector keeps its UUID; another serial number does not.
    EXPECT_EQ(derivedDisplayUUID("DEL", "DELL U2720Q", "ABC123", "HDMI-1"), dell);
    EXPECT_NE(derivedDisplayUUID("DEL", "DELL U2720Q", "ABC124", "DP-1"), dell);
    // Without an identity the output name decides; without either there is none.
    EXPECT_TRUE(derivedDisplayUUID("", "", "", "eDP-1"));
    // With the output name as the sole input, two connectors must give two different UUIDs.
    EXPECT_NE(derivedDisplayUUID("", "", "", "eDP-1"), derivedDisplayUUID("", "", "", "DP-1"));
    EXPECT_FALSE(derivedDisplayUUID("", "", "", ""));
}
