// The wardrobe page: its header texts, hover previews and picks against the real central state, the page under the
// pointer and Escape, and the outfit icons.
#include "App/Mascot/WardrobeView.h"

#include <gtest/gtest.h>

#include "App/State/IslandNotifications.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Render.h"
#include "support/MascotRig.h"
#include "support/ScopedTimeZone.h"

using namespace lf;
using namespace lf::test;

namespace {

// Noon UTC of a day in 2026.
double noon(int month, int day) {
    static const int cumulative[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    return 1767225600.0 + (cumulative[month - 1] + day - 1) * 86400.0 + 12 * 3600;
}

struct WardrobeRig : MascotRig {
    ScopedTimeZone tz{"UTC"};
    LocalOutfitCalendar calendar;
    std::vector<std::any> emotes;
    Subscription watch =
        center.addObserver(IslandNotification::triggerEmote, [this](const std::any& o) { emotes.push_back(o); });
    WardrobeLogic logic(double now) { return WardrobeLogic{*state, env, calendar, now}; }
};

std::string headerOf(ui::ViewGraph& g) {
    for (const auto& f : g.inspect({640, 160}))
        if (f.tag == "wardrobeHeader") return f.text;
    return "<none>";
}

}  // namespace

TEST(WardrobeLogic, HeaderTextsHoverAndPick) {
    WardrobeRig rig;
    AppState& s = *rig.state;
    EXPECT_EQ(rig.logic(noon(10, 31)).headerRight(std::nullopt), "Auto \u00B7 Witch hat");
    EXPECT_EQ(rig.logic(noon(3, 15)).headerRight(std::nullopt), "Auto \u00B7 None");

    // Hovering auto on 24 December: the header names the season's outfit and the mascot wears it.
    auto dec = rig.logic(noon(12, 24));
    auto hovered = dec.hover(Outfit::automatic, true);
    EXPECT_EQ(dec.headerRight(hovered), "Auto \u00B7 follows the seasons (now: Santa hat)");
    EXPECT_EQ(s.wardrobePreviewOutfit, Outfit::santaHat);
    EXPECT_EQ(s.resolvedOutfit(), Outfit::santaHat);

    // Hovering the crown, then leaving it.
    hovered = dec.hover(Outfit::crown, true);
    EXPECT_EQ(dec.headerRight(hovered), "Crown");
    EXPECT_EQ(s.resolvedOutfit(), Outfit::crown);
    hovered = dec.hover(Outfit::crown, false);
    EXPECT_EQ(hovered, std::nullopt);
    EXPECT_EQ(s.wardrobePreviewOutfit, std::nullopt);
    EXPECT_EQ(dec.headerRight(hovered), "Auto \u00B7 Santa hat");

    // Hovering none while the choice is the crown: nothing worn until the pointer leaves.
    s.dudadOutfitSelection = Outfit::crown;
    dec.hover(Outfit::none, true);
    EXPECT_EQ(s.resolvedOutfit(), Outfit::none);
    dec.hover(Outfit::none, false);
    EXPECT_EQ(s.resolvedOutfit(), Outfit::crown);
    EXPECT_EQ(dec.headerRight(std::nullopt), "Crown");

    // Picking the current choice does nothing; another plays "pop" once, stores it and makes the mascot proud.
    dec.tap(Outfit::crown);
    EXPECT_EQ(rig.soundCount("pop"), 0);
    EXPECT_TRUE(rig.emotes.empty());
    dec.tap(Outfit::beanie);
    EXPECT_EQ(rig.soundCount("pop"), 1);
    ASSERT_EQ(rig.emotes.size(), 1u);
    EXPECT_EQ(std::any_cast<BotEmote>(rig.emotes[0]), BotEmote::proud);
    EXPECT_EQ(rig.defaults.stringValue("dudadOutfit"), "beanie");
    EXPECT_EQ(s.dudadOutfitSelection.get(), Outfit::beanie);
}

TEST(WardrobeView, PointerPreviewsEscapeLeavesAndRemovalClears) {
    WardrobeRig rig;
    AppState& s = *rig.state;
    s.mode = IslandMode::expanded;
    s.view = IslandView::wardrobe;
    s.dudadOutfitSelection = Outfit::beanie;
    ui::ViewGraph g;
    bool shown = true;
    WardrobeView page;
    page.state = &s;
    page.env = &rig.env;
    page.calendar = &rig.calendar;
    g.setRoot([&] {
        return ui::ZStack({ui::View(ui::Color::hex("#0B0C0E")), shown ? ui::View(page) : ui::EmptyView()});
    });
    ui::Bitmap shot = g.render({640, 160}, 2);
    shot.savePNG(artifactsDir() / "wardrobe-page.png");
    auto frames = g.inspect({640, 160});
    auto crown = ui::frameOfTag(frames, "tile-crown");
    auto autoTile = ui::frameOfTag(frames, "tile-auto");
    ASSERT_TRUE(crown);
    ASSERT_TRUE(autoTile);
    // The thirteen tiles in one row right of the mascot's 108 points, 35 points apart: the 485-point grid centred
    // in the 504 points left inside the page's insets.
    EXPECT_NEAR(autoTile->x, 108 + 8 + (504 - 485) / 2.0, 0.5);
    EXPECT_NEAR(crown->x - autoTile->x, 4 * 35, 0.5);
    EXPECT_EQ(headerOf(g), "Beanie");

    g.hover(ui::Point{crown->midX(), crown->midY()});
    g.render({640, 160}, 2).savePNG(artifactsDir() / "wardrobe-page-hover-crown.png");
    EXPECT_EQ(headerOf(g), "Crown");
    EXPECT_EQ(s.wardrobePreviewOutfit, Outfit::crown);
    g.hover(std::nullopt);
    g.render({640, 160}, 2);
    EXPECT_EQ(s.wardrobePreviewOutfit, std::nullopt);
    EXPECT_EQ(headerOf(g), "Beanie");

    // A click on the crown picks it.
    EXPECT_TRUE(g.click({crown->midX(), crown->midY()}));
    EXPECT_EQ(s.dudadOutfitSelection.get(), Outfit::crown);
    EXPECT_EQ(rig.soundCount("pop"), 1);

    // Escape goes back to the overview; removing the page clears a preview left behind.
    g.hover(ui::Point{crown->midX(), crown->midY()});
    g.render({640, 160}, 2);
    EXPECT_TRUE(g.key(ui::KeyEvent{ui::Key::escape, "", {}}));
    EXPECT_EQ(s.view.get(), IslandView::overview);
    shown = false;
    g.render({640, 160}, 2);
    EXPECT_EQ(s.wardrobePreviewOutfit, std::nullopt);
}

TEST(OutfitIcon, CasesDrawnInATile) {
    auto render = [](Outfit o, Outfit seasonal, const std::string& name) {
        auto v = ui::ZStack(
            {ui::View(ui::Color::hex("#202226")), ui::Canvas([o, seasonal](ui::GraphicsContext& g, ui::Size size) {
                 drawOutfitIcon(g, size, o, seasonal);
             })});
        ui::Bitmap b = ui::renderToImage(v, {30, 30}, 8);
        b.savePNG(artifactsDir() / ("outfit-icon-" + name + ".png"));
        return b;
    };
    // None: the grey ring, nothing at the centre, no body below it.
    ui::Bitmap none = render(Outfit::none, Outfit::crown, "none");
    ui::Color ring = none.at(15 - 5.33, 15);
    EXPECT_NEAR(ring.red, 0x45 / 255.0, 0.08);
    EXPECT_NEAR(none.at(15, 26).red, 0x20 / 255.0, 0.02);
    // Pumpkin: an orange body.
    ui::Bitmap pumpkin = render(Outfit::pumpkin, Outfit::none, "pumpkin");
    ui::Color body = pumpkin.at(8, 25);
    EXPECT_GT(body.red, 0.8);
    EXPECT_LT(body.blue, 0.3);
    // Crown: the light grey body.
    ui::Bitmap crown = render(Outfit::crown, Outfit::none, "crown");
    ui::Color grey = crown.at(8, 25);
    EXPECT_GT(grey.blue, 0.6);
    EXPECT_NEAR(grey.red, grey.blue, 0.08);
    // Auto with the pumpkin as season: light body, pumpkin parts, the dark badge below the centre.
    ui::Bitmap autoPumpkin = render(Outfit::automatic, Outfit::pumpkin, "auto-pumpkin");
    EXPECT_GT(autoPumpkin.at(4.5, 21.2).blue, 0.5);
    ui::Color badge = autoPumpkin.at(15, 29.85);  // under the text
    EXPECT_LT(badge.red, 0.45);
    // The seasonal argument is ignored for any other outfit.
    ui::Bitmap crown2 = render(Outfit::crown, Outfit::pumpkin, "crown-2");
    EXPECT_EQ(crown2.rgba, crown.rgba);
    ui::Bitmap autoNone = render(Outfit::automatic, Outfit::none, "auto-none");
    ui::Bitmap autoAuto = render(Outfit::automatic, Outfit::automatic, "auto-auto");
    EXPECT_EQ(autoNone.rgba, autoAuto.rgba);
}
