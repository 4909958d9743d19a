// The island mascot's frame steps and change handlers against the real central state, the pill mascots and the
// island's placement table.
#include "App/Mascot/BotCanvasView.h"

#include <gtest/gtest.h>

#include "App/State/IslandNotifications.h"
#include "Platform/UI/Render.h"
#include "YarvoKit/BotStates.h"
#include "YarvoKit/ColorHex.h"
#include "support/MascotRig.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;

namespace {

// Dereferences the parse result, so it takes valid hex colours only.
std::optional<BotColor> hexColor(const char* hex) {
    return BotColor::from(*cgColorFromHex(hex));
}

// The window's time lies an hour ahead of the shared clock, so the usage counts as current and not
// as run out.
PlanUsage usageAt(double pct) {
    PlanUsage u;
    u.fiveHour = PlanWindow{pct, Clock::shared().now() + 3600};
    return u;
}

}  // namespace

// Colours are read from the engine after a step, since setting the state alone is not what is
// under test. The plan card takes precedence while it is open; the focused task's colour counts
// only once it is closed.
TEST(IslandBotDriver, BodyColourFollowsThePlanCardAndTheFocusedIntegration) {
    MascotRig rig;
    IslandBotDriver d(*rig.state, rig.env);
    AppState& s = *rig.state;
    s.showingPlanDetail = true;
    // An empty pct stands for usage that is not known, which has a grey of its own.
    struct Case {
        std::optional<double> pct;
        const char* want;
    };
    // The pairs sit on both sides of each limit: 49.9 is still green and 50 amber, 79.9 still
    // amber and 80 red. The limits belong to the higher band.
    for (Case c : {Case{std::nullopt, "#6B7079"}, Case{49.9, "#22C55E"}, Case{50, "#F59E0B"}, Case{79.9, "#F59E0B"},
                   Case{80, "#F4505E"}}) {
        s.claudePlanUsage = c.pct ? std::optional<PlanUsage>(usageAt(*c.pct)) : std::nullopt;
        d.step();
        EXPECT_EQ(d.engine().bodyColor, hexColor(c.want)) << (c.pct ? *c.pct : -1);
    }
    // The Codex card asks the Codex gauge.
    rig.env.codexPlanColor = [](const AppState&) { return std::string("#112233"); };
    // The gauge was replaced after the driver was built, so the driver has to read it through the
    // rig's environment at each step. Its colour appears nowhere in the table above, so a match
    // can only come from this gauge.
    s.planDetailIsCodex = true;
    d.step();
    EXPECT_EQ(d.engine().bodyColor, hexColor("#112233"));

    // Plan card closed: the focused integration's colour, none for an agent.
    s.showingPlanDetail = false;
    // The two tasks differ in that only the integration is given a colour and the integration
    // flag. Moving the focus between them must therefore switch the body from pink to no colour at
    // all, not leave the last one behind.
    s.tasks = {makeTask("integration_x", BotState::idle, "#F472B6", true), makeTask("agent", BotState::working)};
    s.focusId = std::string("integration_x");
    d.step();
    EXPECT_EQ(d.engine().bodyColor, hexColor("#F472B6"));
    s.focusId = std::string("agent");
    d.step();
    EXPECT_EQ(d.engine().bodyColor, std::nullopt);
}

// The hint is on throughout; what changes is what holds it back. An open question blocks both the
// hint and its blue, and so does a working state, while an empty task list leaves the mascot idle
// and lets it show.
TEST(IslandBotDriver, UpdateHintWaitsForAnAnsweredQuestionAndAnIdleMascot) {
    MascotRig rig;
    IslandBotDriver d(*rig.state, rig.env);
    AppState& s = *rig.state;
    s.tasks = std::vector<AgentTask>{};
    rig.hint = true;
    s.pendingQuestion = AskQuestion{};
    d.step();
    EXPECT_FALSE(d.engine().updateHint);
    EXPECT_EQ(d.engine().bodyColor, std::nullopt);
    s.pendingQuestion = std::nullopt;
    d.step();
    EXPECT_TRUE(d.engine().updateHint);
    EXPECT_EQ(d.engine().bodyColor, updateBlue());
    s.stateOverride = BotState::working;
    d.step();
    EXPECT_FALSE(d.engine().updateHint);
}

TEST(IslandBotDriver, DanceRuleTable) {
    MascotRig rig;
    AppState& s = *rig.state;
    s.tasks = {makeTask(PillId::music, BotState::idle), makeTask(PillId::spotify, BotState::idle),
               makeTask("agent", BotState::working)};
    // Whether Spotify plays is handed to the rule as an argument; the other inputs are written
    // into the state before each call.
    struct Case {
        const char* name;
        bool music, spotifyPlaying, spotifyActive;
        IslandMode mode;
        IslandView view;
        std::optional<std::string> focus;
        std::optional<BotState> override_;
        bool want;
    };
    auto M = IslandMode::compact, E = IslandMode::expanded, H = IslandMode::hidden;
    std::vector<Case> cases = {
        {"compact, music on", true, false, false, M, IslandView::overview, std::nullopt, std::nullopt, true},
        {"compact, approval", true, false, false, M, IslandView::overview, std::nullopt, BotState::approval, false},
        {"compact, working", true, false, false, M, IslandView::overview, std::nullopt, BotState::working, true},
        {"spotify on", false, true, true, M, IslandView::overview, std::nullopt, std::nullopt, true},
        {"spotify inactive", false, true, false, M, IslandView::overview, std::nullopt, std::nullopt, false},
        {"no music", false, false, true, M, IslandView::overview, std::nullopt, std::nullopt, false},
        {"hidden", true, false, false, H, IslandView::overview, std::nullopt, std::nullopt, false},
        {"expanded, music pill", true, false, false, E, IslandView::overview, PillId::music, std::nullopt, true},
        {"expanded, other pill", true, false, false, E, IslandView::overview, "agent", BotState::idle, false},
        {"expanded, spotify pill but music source", true, false, false, E, IslandView::overview, PillId::spotify,
         std::nullopt, false},
        {"expanded, other page", true, false, false, E, IslandView::wardrobe, PillId::music, std::nullopt, false},
    };
    // The state carries over from case to case, so each pass sets every input again, including the
    // empty focus and override.
    for (const auto& c : cases) {
        s.musicPlaying = c.music;
        // The set is copied, edited and stored back whole. Music is in it for every case, so only
        // Spotify's membership varies.
        auto active = s.activeIntegrations.get();
        active.insert(PillId::music);
        if (c.spotifyActive)
            active.insert(PillId::spotify);
        else
            active.erase(PillId::spotify);
        s.activeIntegrations = active;
        s.mode = c.mode;
        s.view = c.view;
        s.focusId = c.focus;
        s.stateOverride = c.override_;
        // Reading the table: in the compact island either source will do, but Spotify must be both
        // playing and active. Expanded, the overview page must be showing and the focused pill
        // must belong to the source that plays, so music playing with the Spotify pill focused
        // gives no dance. Approval stops the dance where working does not.
        EXPECT_EQ(islandDanceRule(s, c.spotifyPlaying), c.want) << c.name;
    }
    // The desktop rule ignores the island's mode, page and focus.
    s.mode = IslandMode::hidden;
    // The last case left the wardrobe page and the music focus in place, and the mode is now
    // hidden. Any of the page or mode would stop the island rule; here only the approval override
    // does.
    s.musicPlaying = true;
    s.stateOverride = BotState::working;
    EXPECT_TRUE(desktopDanceRule(s, false));
    s.stateOverride = BotState::approval;
    EXPECT_FALSE(desktopDanceRule(s, false));
}

// The driver must appear before the page changes for its handlers to be followed here, and each
// change is settled before the engine is read, because the handlers' work goes through the loop.
TEST(IslandBotDriver, PageChangesMorphAndListeningLooks) {
    MascotRig rig;
    IslandBotDriver d(*rig.state, rig.env);
    AppState& s = *rig.state;
    BotEngine& e = d.engine();
    d.appear();
    s.mode = IslandMode::expanded;
    s.view = IslandView::listening;
    rig.settle();
    EXPECT_TRUE(e.isInListeningMode);
    // Listening does not take hold of the morph, so the later rise to the upload page finds it
    // free.
    EXPECT_FALSE(e.isLocked("morph"));

    // Listening to upload: the morph rises and the listening look ends.
    rig.transcript = "open mail";
    s.view = IslandView::upload;
    rig.settle();
    EXPECT_FALSE(e.isInListeningMode);
    ASSERT_NE(e.tween("morph"), nullptr);
    EXPECT_EQ(e.tween("morph")->keys.at(0).target, 1.0);
    EXPECT_EQ(e.tween("morph")->keys.at(0).duration, 550);
    // Fourteen steps of 0.05 s make 0.7 s, past the 550 ms of the rise, so the morph has reached
    // its target and its tween is gone by the next check.
    for (int i = 0; i < 14; ++i) {
        rig.loop.advance(0.05);
        d.step();
    }
    EXPECT_NEAR(e.morph, 1.0, 1e-9);
    // The uploading page keeps the morph; another page eases it back.
    s.view = IslandView::uploading;
    rig.settle();
    // The morph is already at 1, so a tween here would mean that going from upload to uploading
    // had started it anew.
    EXPECT_EQ(e.tween("morph"), nullptr);
    s.view = IslandView::overview;
    rig.settle();
    ASSERT_NE(e.tween("morph"), nullptr);
    EXPECT_EQ(e.tween("morph")->keys.at(0).target, 0.0);

    // Collapsing cuts the morph at once.
    s.view = IslandView::upload;
    rig.settle();
    // 0.3 s is only part of the 550 ms, so the collapse below meets a morph still under way. That
    // is the harder case: a finished one would have no tween to remove.
    rig.loop.advance(0.3);
    d.step();
    EXPECT_GT(e.morph, 0.1);
    s.mode = IslandMode::compact;
    rig.settle();
    // No step runs between the collapse and this check, so the handler itself has to set the value
    // to 0, drop the tween and release the lock.
    EXPECT_EQ(e.morph, 0);
    EXPECT_FALSE(e.isLocked("morph"));
    EXPECT_EQ(e.tween("morph"), nullptr);

    // The upload page outside the expanded island does not start a morph.
    s.view = IslandView::overview;
    // Leaves the upload page first, since setting it again without this would be no change. The
    // mode is still compact from the collapse.
    rig.settle();
    s.view = IslandView::upload;
    rig.settle();
    EXPECT_EQ(e.tween("morph"), nullptr);
}

// Posted notifications act on the engine at once, without settling the loop, whereas a changed
// task or override reaches it only after a settle.
TEST(IslandBotDriver, NotificationsAndShownState) {
    MascotRig rig;
    IslandBotDriver d(*rig.state, rig.env);
    BotEngine& e = d.engine();
    d.appear();
    rig.center.post(IslandNotification::botMorphTo, 0.5);
    // The duration depends on the target: 0.5 still takes 650 ms and 0.51 takes 550, so the limit
    // itself belongs to the slower side.
    EXPECT_EQ(e.tween("morph")->keys.at(0).duration, 650);
    rig.center.post(IslandNotification::botMorphTo, 0.51);
    EXPECT_EQ(e.tween("morph")->keys.at(0).duration, 550);
    rig.center.post(IslandNotification::botMorphTo, std::string("1"));  // not a number: ignored
    // The target left by the last valid post stands, which shows that the text value neither
    // replaced nor cleared the tween.
    EXPECT_EQ(e.tween("morph")->keys.at(0).target, 0.51);
    rig.center.post(IslandNotification::botSetTgEs, 1.3);
    EXPECT_EQ(e.tgEs, 1.3);
    rig.center.post(IslandNotification::botBlink);
    ASSERT_NE(e.tween("open"), nullptr);
    EXPECT_EQ(e.tween("open")->keys.size(), 2u);
    // The first of the blink's two keys goes to 0.06 and not to zero.
    EXPECT_EQ(e.tween("open")->keys[0].target, 0.06);

    // The shown state: override, else the focused task, else idle; applied after the change is stored.
    rig.state->tasks = {makeTask("a", BotState::working)};
    // Still idle right after the assignment: the engine is updated from the loop, by which time
    // the state holds the new tasks.
    EXPECT_EQ(e.state, BotState::idle);
    rig.settle();
    EXPECT_EQ(e.state, BotState::working);
    rig.state->stateOverride = BotState::error;
    rig.settle();
    EXPECT_EQ(e.state, BotState::error);
    rig.state->stateOverride = std::nullopt;
    rig.state->tasks = std::vector<AgentTask>{};
    rig.settle();
    EXPECT_EQ(e.state, BotState::idle);
}

// The outfit is a question of page and focus, not only of the saved choice. The crown is worn at
// the start, comes off for an agent's pill on the expanded overview, and is back on the wardrobe
// page whatever the focus.
TEST(IslandBotDriver, OutfitComesOffForAnotherPillAndSwapsAtOnceInTheWardrobe) {
    MascotRig rig;
    AppState& s = *rig.state;
    s.dudadOutfitSelection = Outfit::crown;
    IslandBotDriver d(s, rig.env);
    d.appear();
    EXPECT_EQ(d.engine().outfit, Outfit::crown);
    s.tasks = {makeTask("agent", BotState::working)};
    s.focusId = std::string("agent");
    s.mode = IslandMode::expanded;
    // The rule is asked directly, so no step is needed; only the last check goes through the
    // engine.
    EXPECT_EQ(islandOutfitRule(s), Outfit::none);
    s.view = IslandView::wardrobe;
    EXPECT_EQ(islandOutfitRule(s), Outfit::crown);
    // A preview outranks the saved crown while the wardrobe is open, and a single step is enough
    // to show it.
    s.wardrobePreviewOutfit = Outfit::beanie;
    d.step();
    EXPECT_EQ(d.engine().outfit, Outfit::beanie);  // no fade on the wardrobe page
}

TEST(IslandBotDriver, LookFollowsThePointerFromTheMascotsPlace) {
    MascotRig rig;
    AppState& s = *rig.state;
    s.mode = IslandMode::compact;
    IslandBotDriver d(s, rig.env);
    // Compact on a 1512 × 982 screen: the mascot sits 40 points into an island of notch + 160 width, 16 down.
    double bx = 756 - 0.5 * (s.notchWidth + 160) + 40;
    // Screen coordinates grow upwards, so 982 − 16 is 16 points below the top edge. With a notch
    // of 184 the island is 344 wide and the mascot sits at 756 − 172 + 40 = 624. The pointer is
    // 260 to the right and level, and since 260 is the horizontal scale, that gives tanh(1) and 0.
    rig.screens.mouse = {bx + 260, 982 - 16};
    auto [x, y] = d.lookXY();
    EXPECT_NEAR(x, std::tanh(1.0), 1e-12);
    EXPECT_NEAR(y, 0, 1e-12);
    // The prompt page measures the depth for the island the chat will need.
    s.mode = IslandMode::expanded;
    s.view = IslandView::prompt;
    s.chatHistory = {ChatMessage{}};
    double depth280 = (280 - 42 - 84) * 0.5 + 84;
    // The island is 640 wide, so its left edge is at 756 − 320 and the mascot 52 further in. The
    // depth is (280 − 42 − 84) × 0.5 + 84 = 161. The pointer is put 200 above that, one vertical
    // scale length, so looking up is positive.
    rig.screens.mouse = {756 - 320 + 52, 982 - depth280 + 200};
    EXPECT_NEAR(d.lookXY().second, std::tanh(1.0), 1e-12);
    // With an origin given, the pointer position of the central state is measured from it.
    d.lookOriginOverride = ui::Point{100, 100};
    // This position grows downwards, unlike the screen's: 300 against an origin of 100 is 200
    // below the mascot, hence the negative result.
    s.mousePosition = {100, 300};
    EXPECT_NEAR(d.lookXY().second, -std::tanh(1.0), 1e-12);
}

// Checks the placement as a plain function of state and island size, with nothing drawn. The
// middle two values of a result are the mascot's centre.
TEST(BotPlacement, GeometryTable) {
    MascotRig rig;
    AppState& s = *rig.state;
    struct Case {
        const char* name;
        IslandMode mode;
        IslandView view;
        bool notch;
        double w, h;
        BotPlacementGeometry want;
    };
    // Hidden and compact islands centre the mascot vertically: a height of 32 gives 16 and 26
    // gives 13. On the expanded overview it is centred below the top 42 points, so a height of 200
    // gives 42 + 158 / 2 = 121. Hidden, a notch moves it to a quarter of the width, 46 of 184, and
    // makes the last value 0; without one it sits in the middle, 100 of 200. At a height of 4 the
    // first value stops at 0.
    std::vector<Case> cases = {
        {"hidden with notch", IslandMode::hidden, IslandView::overview, true, 184, 32, {6, 46, 16, 0}},
        {"hidden without notch", IslandMode::hidden, IslandView::overview, false, 200, 40, {20, 100, 20, 1}},
        {"compact 26", IslandMode::compact, IslandView::overview, true, 344, 26, {20, 40, 13, 1}},
        {"compact 30", IslandMode::compact, IslandView::overview, true, 344, 30, {20, 40, 15, 1}},
        {"compact 4", IslandMode::compact, IslandView::overview, true, 344, 4, {0, 40, 2, 1}},
        {"expanded without botY", IslandMode::expanded, IslandView::overview, true, 640, 200, {58, 68, 121, 1}},
        {"expanded upload", IslandMode::expanded, IslandView::upload, true, 640, 176, {62, 140, 104, 1}},
    };
    for (const auto& c : cases) {
        s.mode = c.mode;
        s.view = c.view;
        s.hasNotch = c.notch;
        EXPECT_EQ(botPlacementGeometry(s, c.w, c.h), c.want) << c.name;
    }
    s.mode = IslandMode::expanded;
    s.view = IslandView::uploading;
    s.uploadProgress = 0.5;
    EXPECT_EQ(botPlacementGeometry(s, 640, 176), (BotPlacementGeometry{20, 299, 118, 1}));
    // One of two is halfway between 299 and 562: 299 + 263 / 2 = 430.5. A first argument beyond
    // the second, such as 5 of 2, is held at the end position.
    EXPECT_DOUBLE_EQ(uploadingBotX(1, 2), 430.5);
    EXPECT_DOUBLE_EQ(uploadingBotX(2, 2), 562);
    EXPECT_DOUBLE_EQ(uploadingBotX(5, 2), 562);
    EXPECT_DOUBLE_EQ(botGlowOpacity(BotState::dizzy), 0);
    EXPECT_DOUBLE_EQ(botGlowOpacity(BotState::question), 0.65);
    EXPECT_EQ(botGlowColor(BotState::question), ui::Color::white());
    EXPECT_DOUBLE_EQ(botGlowOpacity(BotState::sleeping), 0.15);
}

// Samples single points of the rendered picture instead of comparing whole images, so small
// changes in the drawing do not break it.
TEST(BotPlacement, DrawsTheMascotAndHidesItOnTheDesktop) {
    MascotRig rig;
    AppState& s = *rig.state;
    s.mode = IslandMode::expanded;
    s.view = IslandView::overview;
    s.stateOverride = BotState::working;
    // At a height of 160 the centre is 42 + 118 / 2 = 101 down and 68 across, which is where the
    // colour is read. The scale of 2 affects the pixels, not the coordinates used for sampling.
    auto view = ui::View(BotPlacement{&s, 640, 160, &rig.env});
    ui::Bitmap shot = ui::renderToImage(view, {640, 160}, 2);
    shot.savePNG(artifactsDir() / "island-placement-working.png");
    // The body's light grey at the mascot's centre (68, 101).
    ui::Color c = shot.at(68, 101);
    EXPECT_GT(c.red, 0.6);
    EXPECT_GT(c.alpha, 0.9);
    // The blue glow just below the body.
    ui::Color g = shot.at(68, 134);
    EXPECT_GT(g.alpha, 0.03);
    EXPECT_GT(g.blue, g.red);

    // Only this flag changes between the two pictures, so the difference at the same point is the
    // body itself.
    s.dudadOnDesktop = true;
    ui::Bitmap gone = ui::renderToImage(ui::View(BotPlacement{&s, 640, 160, &rig.env}), {640, 160}, 2);
    // Only the glow is left: blue, not the body's grey.
    ui::Color left = gone.at(68, 101);
    // The red limit of 0.5 lies below the 0.6 that the body exceeded above, so a body still drawn
    // there would fail.
    EXPECT_LT(left.red, 0.5);
    EXPECT_GT(left.blue, 0.9);
}

// The sample is near the middle of a 40-point square. The task's red is F4, about 0.96, and its
// green 45, about 0.27, so limits of 0.7 and 0.5 leave room for shading.
TEST(MiniBotCanvasView, DrawsTheTasksColour) {
    MascotRig rig;
    auto task = makeTask("a", BotState::idle, "#F4505E");
    ui::Bitmap shot = ui::renderToImage(ui::View(MiniBotCanvasView{task, false, &rig.env}), {40, 40}, 2);
    ui::Color c = shot.at(20, 21);
    EXPECT_GT(c.red, 0.7);
    EXPECT_LT(c.green, 0.5);
    // Text that is no colour must not fail or turn the body black. The green limit of 0.6 is above
    // what the red task colour allows, so the two results cannot be confused.
    task.color = "not a colour";
    ui::Bitmap plain = ui::renderToImage(ui::View(MiniBotCanvasView{task, false, &rig.env}), {40, 40}, 2);
    ui::Color p = plain.at(20, 21);
    EXPECT_GT(p.green, 0.6);  // the engine's own light grey
}

// The mascots move with time, never with painting: repainting a frame again (an expose, a second window pass) draws
// the same pose, however often; a pill mascot on a page that is kept but not shown holds its pose; time moving on
// moves them.
TEST(MascotMotion, PaintingAgainMovesNothingAndTimeMovesThem) {
    MascotRig rig;
    AppState& s = *rig.state;
    s.mode = IslandMode::expanded;
    s.view = IslandView::overview;
    s.stateOverride = BotState::working;  // bounces at every frame
    auto task = makeTask("a", BotState::working, "#F4505E");
    // The view is kept as a function because the graph takes its root that way and can build it
    // again.
    struct Case {
        const char* what;
        std::function<ui::View()> make;
        bool movesWithTime;
    };
    const std::vector<Case> cases = {
        {"the island mascot", [&] { return ui::View(BotCanvasView{&s, 40, std::nullopt, false, &rig.env}); }, true},
        {"a pill mascot", [&] { return ui::View(MiniBotCanvasView{task, false, &rig.env}); }, true},
        {"a pill mascot on a page not shown",
         [&] { return ui::View(MiniBotCanvasView{task, false, &rig.env}).environment(islandViewActive, false); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh graph for each case, so no pose or cached drawing passes from one mascot to the
        // next.
        ui::ViewGraph g;
        // Without this a repeated render could reuse what was drawn before, and equal pictures
        // would prove nothing about painting.
        g.setRepaintsWhole(true);
        // Ties the graph to the rig's virtual clock, so time passes only where the loop is
        // advanced.
        g.setClock([&rig] { return rig.loop.clock().monotonic(); });
        g.setRoot(c.make);
        const ui::Size size{90, 130};
        // Thirty frames of 1/60 s give the animation half a second to get going before the
        // reference picture is taken.
        for (int i = 0; i < 30; ++i) {  // under way
            g.render(size, 2);
            rig.loop.advance(1.0 / 60);
        }
        const ui::Bitmap first = g.render(size, 2);
        for (int again = 0; again < 4; ++again) EXPECT_EQ(g.render(size, 2).rgba, first.rgba) << "painting " << again;
        bool moved = false;
        // Two neighbouring frames may look alike, so up to 20 frames, a third of a second, are
        // tried and the first difference ends the search. For the page not shown, all 20 must
        // equal the reference.
        for (int i = 0; i < 20 && !moved; ++i) {
            rig.loop.advance(1.0 / 60);
            moved = g.render(size, 2).rgba != first.rgba;
        }
        EXPECT_EQ(moved, c.movesWithTime);
    }
}

// The mascot shows the override, else the focused task's state: a change of it reaches the engine once the state
// holds it; an agent's step on another pill, or a new step line of the focused task in the same state, asks the
// loop for nothing.
TEST(IslandBotDriver, ShowsTheFocusedTasksStateAndAStepThatChangesNoneOfItPostsNothing) {
    MascotRig rig;
    AppState& s = *rig.state;
    s.tasks = {makeTask("agent_a", BotState::working), makeTask("agent_b", BotState::working)};
    s.focusId = std::string("agent_a");
    IslandBotDriver d(*rig.state, rig.env);
    d.appear();
    // Runs what appearing has posted, so that the counts below belong to the cases alone.
    rig.loop.runPending();
    // Writes into the stored list through mutate, as a real agent step would, so observers of the
    // tasks are told even though the shown state stays the same.
    auto step = [&](const char* id, const char* line) {
        s.tasks.mutate([&](std::vector<AgentTask>& list) {
            for (AgentTask& t : list)
                if (t.id == id) t.steps.push_back(line), ++t.stepSerial;
        });
    };
    auto turn = [&](const char* id, BotState st) {
        s.tasks.mutate([&](std::vector<AgentTask>& list) {
            for (AgentTask& t : list)
                if (t.id == id) t.state = st;
        });
    };
    // The cases run in order and build on each other. Both agents have finished by the time the
    // focus moves, so that move changes nothing shown; agent_b then works behind the override,
    // which is why working appears when the override goes. In the end agent_a, first in the list
    // and still finished, is shown for want of a focus.
    struct Case {
        const char* what;
        std::function<void()> change;
        bool posts;
        BotState shown;
    } cases[] = {
        {"a step on the other pill", [&] { step("agent_b", "Bash ls"); }, false, BotState::working},
        {"the other pill's turn ends", [&] { turn("agent_b", BotState::finished); }, false, BotState::working},
        {"a new step line of the focused task", [&] { step("agent_a", "Bash make"); }, false, BotState::working},
        {"the focused task's turn ends", [&] { turn("agent_a", BotState::finished); }, true, BotState::finished},
        {"the focus moves to a pill in the same state", [&] { s.focusId = std::string("agent_b"); }, false,
         BotState::finished},
        {"an override", [&] { s.stateOverride = BotState::approval; }, true, BotState::approval},
        {"the focused task works again behind the override", [&] { turn("agent_b", BotState::working); }, false,
         BotState::approval},
        {"the override goes", [&] { s.stateOverride = std::nullopt; }, true, BotState::working},
        {"a change and its undoing in one turn",
         [&] {
             // The first change already asks the loop for an update, and undoing it does not take
             // that back. The update reads the state when it runs, so error never reaches the
             // engine.
             turn("agent_b", BotState::error);
             turn("agent_b", BotState::working);
         },
         true, BotState::working},
        {"no focus: the first pill's", [&] { s.focusId = std::nullopt; }, true, BotState::finished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // The call both counts and runs the posted work, so it has to come before the engine's
        // state is read.
        EXPECT_EQ(rig.loop.runPending() > 0, c.posts);
        EXPECT_EQ(d.engine().state, c.shown);
        // The state's own answer must agree with the engine's, also in the cases where nothing was
        // posted.
        EXPECT_EQ(shownState(s), c.shown);
    }
}
