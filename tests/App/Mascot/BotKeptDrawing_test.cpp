#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "YarvoKit/BotEngine.h"
#include "support/BotRig.h"

using namespace lf;
using test::BotRig;

namespace {

// Settles an engine into a still pose: the state's one-shot reaction is over and no blink is due.
void settle(BotRig& rig) {
    rig.engine->nextBlink = 1e12;
    rig.run(2.5);
    rig.engine->nextBlink = 1e12;
}

ui::Bitmap render(const BotEngine& e) {
    return ui::renderToImage(test::botCanvas(e), {200, 200}, 2);
}

size_t differingPixels(const ui::Bitmap& a, const ui::Bitmap& b) {
    if (a.rgba.size() != b.rgba.size()) return std::max(a.rgba.size(), b.rgba.size());
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.rgba.size(); i += 4)
        n += a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2] ||
             a.rgba[i + 3] != b.rgba[i + 3];
    return n;
}

}  // namespace

// A mascot waiting in a still pose draws its body, outfit and badge from kept pictures; each change of what they
// show (a look, a blink, a swing of the hat, a colour, an eye, a badge, another hat, a fade) draws what a fresh
// drawing of the new pose gives, never a kept picture of the pose before; the bounce moves them without drawing.
TEST(BotKeptDrawing, EachNewPoseShowsAsAFreshDrawingWould) {
    struct Change {
        const char* what;
        std::function<void(BotEngine&)> apply;
    };
    const std::vector<Change> changes = {
        // Each a small change of one value, so that the drawing keeps its bounds.
        {"a look to the side", [](BotEngine& e) { e.yaw += 0.08; }},
        {"a look up", [](BotEngine& e) { e.pitch -= 0.06; }},
        {"a blink", [](BotEngine& e) { e.open = 0.2; }},
        {"the hat swinging", [](BotEngine& e) { e.physDx = 0.01; }},
        {"a body colour", [](BotEngine& e) { e.bodyColor = BotColor::rgb(0.2, 0.6, 0.9); }},
        {"wide eyes", [](BotEngine& e) { e.es = 1.25; }},
        {"happy eyes", [](BotEngine& e) { e.eyeOverride = EyeShape::happy, e.eyeOverrideUntil = BotEngine::kForever; }},
        {"a question badge", [](BotEngine& e) { e.badge = BadgeType::question(e.badge->color); }},
        {"another hat", [](BotEngine& e) { e.outfit = e.outfitTarget = e.outfit == Outfit::partyHat ? Outfit::santaHat : Outfit::partyHat; }},
        {"a beanie or a crown", [](BotEngine& e) { e.outfit = e.outfitTarget = e.outfit == Outfit::beanie ? Outfit::crown : Outfit::beanie; }},
        {"tinted", [](BotEngine& e) { e.col = {0.9, 0.3, 0.2}; }},
        {"the hat fading", [](BotEngine& e) { e.outfitPresence = 0.3; }},
    };
    for (Outfit worn : {Outfit::partyHat, Outfit::santaHat, Outfit::beanie})
    for (const Change& c : changes) {
        SCOPED_TRACE(std::string(c.what) + " in " + std::string(rawValue(worn)));
        BotRig rig;
        rig.engine->setOutfit(worn, false);
        rig.engine->setState(BotState::approval);
        settle(rig);
        BotEngine& e = *rig.engine;
        ASSERT_TRUE(e.keepsPose());
        // The bounce: the same pose a fraction of a pixel lower draws nothing anew once each eighth is kept.
        for (double oy : {0.0, -0.01, -0.02, -0.03, -0.04}) {
            e.oy = oy;
            render(e);
        }
        const auto kept = lf::ui::detail::keptDrawingCacheUse();
        e.oy = -0.02;
        const ui::Bitmap before = render(e);
        EXPECT_EQ(lf::ui::detail::keptDrawingCacheUse().misses, kept.misses);
        EXPECT_GE(lf::ui::detail::keptDrawingCacheUse().hits, kept.hits + 3) << "body, hat (or its still parts) and badge";
        c.apply(e);
        const ui::Bitmap after = render(e);
        EXPECT_GT(differingPixels(after, before), 20u) << "the change must show";
        lf::ui::detail::clearKeptDrawings();
        const ui::Bitmap fresh = render(e);
        EXPECT_EQ(differingPixels(after, fresh), 0u);
    }
}

