#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "YarvoKit/BotEngine.h"
#include "YarvoKit/DudadOutfitDrawing.h"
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

// How far apart two renders are, in premultiplied channels out of 255: at most, at most where the first is flat
// (opaque, and its 3 x 3 neighbourhood within 6), and how many pixels differ by more than 18, of the first's inked.
struct Apart {
    int most = 0, mostWhereFlat = 0;
    size_t over18 = 0, inked = 0;
};
Apart apart(const ui::Bitmap& a, const ui::Bitmap& b) {
    auto at = [](const ui::Bitmap& m, int x, int y, int c) {
        const size_t i = (size_t(y) * size_t(m.width) + size_t(x)) * 4;
        return c == 3 ? int(m.rgba[i + 3]) : (m.rgba[i + size_t(c)] * m.rgba[i + 3] + 127) / 255;
    };
    Apart out;
    for (int y = 1; y + 1 < a.height; ++y)
        for (int x = 1; x + 1 < a.width; ++x) {
            int d = 0, spread = 0;
            for (int c = 0; c < 4; ++c) {
                d = std::max(d, std::abs(at(a, x, y, c) - at(b, x, y, c)));
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i)
                        spread = std::max(spread, std::abs(at(a, x + i, y + j, c) - at(a, x, y, c)));
            }
            out.most = std::max(out.most, d);
            if (spread <= 6 && at(a, x, y, 3) == 255) out.mostWhereFlat = std::max(out.mostWhereFlat, d);
            out.over18 += d > 18;
            out.inked += at(a, x, y, 3) > 0;
        }
    return out;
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
    for (Outfit worn : {Outfit::partyHat, Outfit::santaHat, Outfit::beanie, Outfit::witchHat})
    for (const Change& c : changes) {
        SCOPED_TRACE(std::string(c.what) + " in " + std::string(rawValue(worn)));
        BotRig rig;
        rig.engine->setOutfit(worn, false);
        rig.engine->setState(BotState::approval);
        settle(rig);
        BotEngine& e = *rig.engine;
        ASSERT_TRUE(e.keepsPose());
        // The bounce: the same pose a fraction of a pixel lower draws nothing anew once each eighth is kept. (This
        // mascot's eighths at scale 2 are more than the kept drawings' trial part holds: the first pass tries each,
        // the second keeps each as asked for again.)
        for (int pass = 0; pass < 2; ++pass)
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



// A kept pose takes its body's shell (colour, tint, shade, light, heat) from a picture of its own, which looking
// around and blinking leave as it is. Through changes of each thing the shell shows, one after another on one
// mascot, at scales 1, 1.5 and 2, each kept pose shows what drawing the whole body straight onto the canvas shows
// where the mascot stands on a whole pixel (so is kept with nothing moved), but for a gradient's level here and
// there, and between pixels, but for edges a sixteenth of a pixel away; and each new look draws the pose alone,
// copying the shell.
TEST(BotKeptDrawing, APosesShellComesFromItsOwnPictureAsDrawnStraight) {
    struct Change {
        const char* what;
        std::function<void(BotEngine&)> apply;
    };
    const std::vector<Change> changes = {
        {"waiting", [](BotEngine&) {}},
        {"another tint colour", [](BotEngine& e) { e.col = {0.2, 0.5, 0.9}; }},
        {"less tinted", [](BotEngine& e) { e.tint = 0.4; }},
        {"untinted", [](BotEngine& e) { e.tint = 0; }},
        {"hot", [](BotEngine& e) { e.moodHot = 0.7; }},
        {"as a pumpkin", [](BotEngine& e) { e.outfit = e.outfitTarget = Outfit::pumpkin; }},
        {"in a body colour",
         [](BotEngine& e) { e.outfit = e.outfitTarget = Outfit::none, e.bodyColor = BotColor::rgb(0.2, 0.6, 0.9); }},
        {"in another body colour", [](BotEngine& e) { e.bodyColor = BotColor::rgb(0.9, 0.3, 0.2); }},
        {"opening its slot", [](BotEngine& e) { e.bodyColor.reset(), e.morph = 0.4; }},
    };
    for (double scale : {1.0, 1.5, 2.0}) {
        BotRig rig;
        BotEngine& e = *rig.engine;
        e.setState(BotState::approval);
        settle(rig);
        e.removeTween("oy");
        e.ox = 0, e.oy = -0.06;  // the centre on (60, 60): a whole pixel at each scale
        e.sx = e.sy = 1;
        auto body = [&](bool straight, ui::Point off = {0, 0}) {
            e.cfg.breathes = straight;  // a pose that changes at every frame is drawn straight
            auto canvas = ui::Canvas([&](ui::GraphicsContext& ctx, ui::Size) {
                ctx.translateBy(off.x, off.y);
                e.draw(ctx, {120, 120});
            });
            return ui::renderToImage(canvas, {120, 120}, scale);
        };
        ui::Bitmap last;
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(scale));
            c.apply(e);
            for (int look = 0; look < 3; ++look) {
                e.yaw = -0.3 + 0.25 * look, e.pitch = 0.1 * look;
                const auto before = lf::ui::detail::keptDrawingCacheUse();
                const auto shells = BotEngine::shellPictures().use();
                const ui::Bitmap kept = body(false);
                EXPECT_EQ(lf::ui::detail::keptDrawingCacheUse().misses, before.misses + 1) << "the pose";
                if (look == 0) {
                    // The new shell, over its body colour's own picture the first time the outline is drawn.
                    EXPECT_GE(BotEngine::shellPictures().use().misses, shells.misses + 1);
                } else {
                    EXPECT_EQ(BotEngine::shellPictures().use().misses, shells.misses);
                    EXPECT_EQ(BotEngine::shellPictures().use().hits, shells.hits + 1) << "the shell copied";
                }
                // Drawn straight, a gradient's colours fall a level apart at a row here and there (where rounding
                // of its place picks the next colour); a shell a phase or a pixel off, or another pose's, is many.
                const Apart d = apart(body(true), kept);
                EXPECT_LE(d.most, 1) << "look " << look;
                EXPECT_GT(d.inked, size_t(1000 * scale * scale));
                if (look == 0 && !last.rgba.empty()) EXPECT_GT(differingPixels(kept, last), 100u) << "it shows";
                if (look == 0) last = kept;
            }
            // Between pixels the pose is kept on the nearest eighth, its shell with it: edges a sixteenth of a
            // pixel away at most.
            for (ui::Point off : {ui::Point{0.31, 0.19}, ui::Point{0.5, 0.77}}) {
                const Apart d = apart(body(true, off), body(false, off));
                EXPECT_LE(d.mostWhereFlat, 3);
                EXPECT_LE(d.most, 40);
                EXPECT_LE(d.over18, d.inked / 50) << "of " << d.inked;
            }
        }
    }
}

// A state's colour eases in over some forty frames, each drawing a shell no frame asks for again; those wait apart,
// so the shell of a state the mascot comes back to (a working mascot between its tools' other states) keeps its
// place among them: from its third time it is copied, however many shells were drawn once in between, and the
// shells keep to their budget.
TEST(BotKeptDrawing, ShellsDrawnOnceLeaveTheShellAskedForAgain) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.setState(BotState::working);
    settle(rig);
    e.ox = 0, e.oy = 0;
    const std::array<double, 3> settled = e.col;
    int look = 0;
    auto pose = [&] {
        e.yaw = 0.001 * ++look;  // a new look: the pose is drawn anew, over its shell
        ui::renderToImage(test::botCanvas(e), {94, 94}, 2);  // the island's mascot: R = 28.2
    };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 0; i < 30; ++i) {  // another state's colour easing in: 30 shells of 62 KB, each drawn once
            e.col = {0.3 + 0.01 * i + 0.001 * round, 0.4, 0.9};
            pose();
        }
        e.col = settled;
        const auto before = BotEngine::shellPictures().use();
        pose();
        if (round >= 2) EXPECT_EQ(BotEngine::shellPictures().use().misses, before.misses) << "the settled shell";
        EXPECT_LE(BotEngine::shellPictures().use().bytes, size_t(1) << 20);
    }
}

// A change of state eases the body into the new state's colour over some forty frames, set out from the colour it
// rested on: between two states (an approval card opening and closing on a working mascot) the same poses come at
// each change, more of them than the kept drawings hold. The frames past the first step are drawn straight, so that
// the first frame of each change (the frame after it, what the island's change costs) and the poses the mascot
// settles in stay kept: from the third change of each kind on, its first frame copies the body and its shell.
TEST(BotKeptDrawing, ColoursPassingToAStatesLeaveTheFirstFrameOfEachChangeKept) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.setState(BotState::working);
    settle(rig);
    auto frame = [&] {
        rig.frame();
        e.ox = 0, e.oy = 0;  // where a working mascot's bob leaves it at each change, here on one place
        e.nextBlink = 1e12;
        ui::renderToImage(test::botCanvas(e), {94, 94}, 2);  // the island's mascot: R = 28.2
    };
    for (int round = 0; round < 5; ++round)
        for (BotState to : {BotState::approval, BotState::working}) {
            SCOPED_TRACE("round " + std::to_string(round) + " to " + std::string(rawValue(to)));
            e.setState(to);
            const auto kept = lf::ui::detail::keptDrawingCacheUse();
            const auto shells = BotEngine::shellPictures().use();
            frame();
            EXPECT_EQ(e.colourSteps, 1);
            if (round >= 2) {
                EXPECT_EQ(lf::ui::detail::keptDrawingCacheUse().misses, kept.misses) << "the first frame's pose";
                EXPECT_EQ(BotEngine::shellPictures().use().misses, shells.misses);
            }
            for (int i = 0; i < 60; ++i) frame();
            EXPECT_EQ(e.colourSteps, 0) << "the colour settled";
        }
}

// The December hat's tip and the witch hat's bent cone swing with every bounce. Where their pictures are kept (the
// December hat's cone at the island's scale 1, the witch hat's at 1 and 2) the swinging part is kept with its tip on
// the nearest eighth of a device pixel: wherever the mascot stands and however the tip swings, it shows what drawing
// it anew shows but for edges up to a sixteenth of a pixel away; a swing within the tip's eighth is copied, one
// beyond it drawn anew; and a waiting mascot's bounce comes back to the pictures it has kept, the cone's among them.
TEST(BotKeptDrawing, SwingingHatsShowAsDrawnAnewFromAFewKeptPictures) {
    const double R = 28;  // the island's mascot
    struct Hat {
        Outfit outfit;
        void (*draw)(ui::GraphicsContext&, const DudadH&, const ui::Path&);
        std::vector<double> scales;
        double quarterSwing;  // a swing that moves the tip by a quarter of a pixel at scale 1
        uint64_t pictures;  // kept by the front pass
        const char* what;
        uint64_t framePictures;  // copied at each frame of the bounce
    };
    const std::vector<Hat> hats = {
        {Outfit::santaHat, drawSantaHatFront, {1}, 0.05, 4, "shade, cone, band and pompom", 6},
        {Outfit::witchHat, drawWitchHatFront, {1, 2}, 0.1, 2, "shaded brim and cone", 5},
    };
    for (const Hat& worn : hats) {
        for (double scale : worn.scales) {
            auto hat = [&](double x, double y, double swing, bool keep) {
                const DudadH H{R, 1.14 * R, 0.88 * R, -0.29, 0.21, -0.3, 0, swing, 0, keep};
                auto canvas = ui::Canvas([&](ui::GraphicsContext& ctx, ui::Size) {
                    ctx.translateBy(x, y);
                    worn.draw(ctx, H, dudadOutfitPath(H.rx, H.ry));
                });
                return ui::renderToImage(canvas, {120, 120}, scale);
            };
            // The bounce swings the tip by about 0.05 of its range; a fling, further.
            for (double swing : {-0.3, -0.05, -0.012, 0.0, 0.031, 0.054, 0.3})
                for (auto [x, y] :
                     {std::pair{60.0, 80.0}, {60.31, 80.19}, {60.5, 80.44}, {60.0, 80.77}, {60.31, 80.44}}) {
                    SCOPED_TRACE(std::string(rawValue(worn.outfit)) + " at scale " + std::to_string(scale) +
                                 ", swing " + std::to_string(swing) + " at " + std::to_string(x) + ", " +
                                 std::to_string(y));
                    auto asDrawnAnew = [&, x = x, y = y](const ui::Bitmap& kept, double swung) {
                        const Apart d = apart(hat(x, y, swung, false), kept);
                        EXPECT_LE(d.mostWhereFlat, 3);
                        EXPECT_LE(d.most, 40);
                        EXPECT_LE(d.over18, d.inked / 50) << "of " << d.inked;
                    };
                    lf::ui::detail::clearKeptDrawings();
                    const auto before = lf::ui::detail::keptDrawingCacheUse();
                    const ui::Bitmap kept = hat(x, y, swing, true);
                    EXPECT_EQ(lf::ui::detail::keptDrawingCacheUse().misses - before.misses, worn.pictures)
                        << worn.what << " kept";
                    asDrawnAnew(kept, swing);
                    // Moved by whole pixels, and swung within the tip's eighth: copied.
                    const auto still = lf::ui::detail::keptDrawingCacheUse();
                    const ui::Bitmap moved = hat(x - 3, y + 2, swing + 0.0004, true);
                    EXPECT_EQ(lf::ui::detail::keptDrawingCacheUse().misses, still.misses);
                    EXPECT_EQ(differingPixels(moved, hat(x - 3, y + 2, swing, true)), 0u);
                    // Swung by a quarter of a pixel: drawn anew, as it shows there.
                    const double further = swing + worn.quarterSwing / scale;
                    const auto held = lf::ui::detail::keptDrawingCacheUse();
                    const ui::Bitmap swung = hat(x, y, further, true);
                    EXPECT_GE(lf::ui::detail::keptDrawingCacheUse().misses, held.misses + 1);
                    asDrawnAnew(swung, further);
                }
        }

        SCOPED_TRACE(std::string(rawValue(worn.outfit)) + " bouncing");
        BotRig rig;
        rig.engine->setOutfit(worn.outfit, false);
        rig.engine->setState(BotState::approval);
        settle(rig);
        ASSERT_TRUE(rig.engine->keepsPose());
        for (double scale : worn.scales) {
            lf::ui::detail::clearKeptDrawings();
            auto bounce = [&](int frames) {
                for (int i = 0; i < frames; ++i) {
                    rig.frame();
                    rig.engine->nextBlink = 1e12;
                    ui::renderToImage(test::botCanvas(*rig.engine), {95, 95}, scale);  // R = 28.5
                }
            };
            bounce(300);  // some bounces keep what they show
            const auto warm = lf::ui::detail::keptDrawingCacheUse();
            bounce(250);
            const auto now = lf::ui::detail::keptDrawingCacheUse();
            // At scale 2 the witch hat's cone takes some 60 places, and since the swing and the bounce do not come
            // back together exactly, a bounce now and then finds one it had not taken: at most one frame in fifty.
            const uint64_t rare = worn.outfit == Outfit::witchHat && scale == 2 ? 250 / 50 : 0;
            EXPECT_LE(now.misses - warm.misses, rare) << "every place of the bounce kept at scale " << scale;
            EXPECT_GE(now.hits + now.misses - warm.hits - warm.misses, worn.framePictures * 250)
                << "body, badge and the hat's kept parts at each frame, at scale " << scale;
        }
    }
}

// A busy, hot machine's mood eases away once the mascot waits on an approval, which the vitals do not reach: the
// levels come to 0 within seconds rather than halving for minutes, and the waiting mascot's bounce copies its kept
// pictures again (the body's is keyed by the levels).
TEST(BotKeptDrawing, AMoodThatEasesAwayComesToRest) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.setOutfit(Outfit::witchHat, false);
    e.moodTarget = {1, 1, 0, 0, false};
    rig.run(3);  // idle on a busy machine: it hops, trembles and sweats
    ASSERT_GT(e.moodBusy, 0.9);
    ASSERT_GT(e.moodHot, 0.9);
    e.setState(BotState::approval);
    e.nextBlink = 1e12;
    rig.run(12);  // 240 frames: 4 s at 60 a second
    EXPECT_EQ(e.moodBusy, 0);
    EXPECT_EQ(e.moodHot, 0);
    ASSERT_TRUE(e.keepsPose());
    lf::ui::detail::clearKeptDrawings();
    auto bounce = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            rig.frame();
            e.nextBlink = 1e12;
            ui::renderToImage(test::botCanvas(e), {95, 95}, 1);
        }
    };
    bounce(300);
    const auto warm = lf::ui::detail::keptDrawingCacheUse();
    bounce(100);
    EXPECT_EQ(lf::ui::detail::keptDrawingCacheUse().misses, warm.misses);
}

// What an outfit draws that holds with the pose (the beanie's knit, the crown with its shade, the pumpkin, the
// scarf's band, the witch hat's brim behind and in front, the glasses) is kept; wherever the mascot stands it shows
// what drawing it anew shows, but for edges up to a sixteenth of a pixel away.
TEST(BotKeptDrawing, StillHatsShowAsDrawnAnew) {
    const double R = 28;
    for (Outfit worn : {Outfit::beanie, Outfit::crown, Outfit::pumpkin, Outfit::scarf, Outfit::witchHat,
                        Outfit::sunglasses, Outfit::roundGlasses})
        for (auto [x, y] : {std::pair{60.0, 80.0}, {60.31, 80.19}, {60.5, 80.44}, {60.0, 80.77}}) {
            SCOPED_TRACE(std::string(rawValue(worn)) + " at " + std::to_string(x) + ", " + std::to_string(y));
            auto hat = [&, x = x, y = y](bool keep) {
                const DudadH H{R, 1.14 * R, 0.88 * R, -0.29, 0.21, -0.3, 0, 0, 0, keep};
                auto canvas = ui::Canvas([&](ui::GraphicsContext& ctx, ui::Size) {
                    drawOutfitBehindStatic(ctx, worn, H, x, y, 0, 1, 1, 0, 0, false, 1, 0);
                    drawOutfitFrontStatic(ctx, worn, H, x, y, 0, 1, 1, 0, 0, false, 1, 0);
                });
                return ui::renderToImage(canvas, {120, 120}, 1);
            };
            lf::ui::detail::clearKeptDrawings();
            const auto before = lf::ui::detail::keptDrawingCacheUse();
            const ui::Bitmap kept = hat(true);
            EXPECT_GE(lf::ui::detail::keptDrawingCacheUse().misses, before.misses + 1);
            const Apart d = apart(hat(false), kept);
            EXPECT_LE(d.mostWhereFlat, 3);
            EXPECT_LE(d.most, 40);
            // The crown's spikes and jewels are mostly edges; the round glasses, thin rims, nearly all.
            const size_t edges = worn == Outfit::roundGlasses ? 8 : 6;
            EXPECT_LE(d.over18, d.inked * edges / 100) << "of " << d.inked;
        }
}

// The party hat is kept by its pose, and where each pose's picture lies is kept beside it, so that a pose that holds
// copies its picture without working out the hat's outline. Through more poses (looks and swings) than those kept
// places, at the island's full and compact sizes (the latter simplified) and at scales 1 and 2, each pose's picture,
// made again after the pictures went (its place then known), is the one made first, pixel for pixel; and but at the
// compact size at scale 1 (see below) it shows what drawing it anew shows, but for edges a sixteenth of a pixel away.
TEST(BotKeptDrawing, APartyHatThroughManyPosesShowsAsDrawnAnew) {
    struct Pose {
        double yaw, pitch, swing;
    };
    std::vector<Pose> poses;
    for (double yaw : {-0.5, -0.25, 0.0, 0.2, 0.45})
        for (double pitch : {-0.1, 0.25})
            for (double swing : {-0.4, -0.1, 0.15, 0.5}) poses.push_back({yaw, pitch, swing});
    for (double R : {28.0, 10.0})
        for (double scale : {1.0, 2.0}) {
            auto hat = [&](const Pose& p, bool keep) {
                const DudadH H{R, 1.14 * R, 0.88 * R, p.yaw, p.pitch, -0.3, p.swing, 0, 0, keep};
                auto canvas = ui::Canvas([&](ui::GraphicsContext& ctx, ui::Size) {
                    drawOutfitFrontStatic(ctx, Outfit::partyHat, H, 60.31, 80.44, 0, 1, 1, 0, 0, false, 1, 0);
                });
                return ui::renderToImage(canvas, {120, 120}, scale);
            };
            std::vector<ui::Bitmap> first;
            for (int pass = 0; pass < 2; ++pass) {
                lf::ui::detail::clearKeptDrawings();
                for (size_t i = 0; i < poses.size(); ++i) {
                    SCOPED_TRACE("R " + std::to_string(R) + " at scale " + std::to_string(scale) + ", pass " +
                                 std::to_string(pass) + ", pose " + std::to_string(i));
                    const auto before = lf::ui::detail::keptDrawingCacheUse();
                    const ui::Bitmap kept = hat(poses[i], true);
                    EXPECT_EQ(lf::ui::detail::keptDrawingCacheUse().misses, before.misses + 1) << "a pose of its own";
                    if (pass == 1) {
                        EXPECT_EQ(differingPixels(kept, first[i]), 0u);
                        continue;
                    }
                    first.push_back(kept);
                    // The compact size's hat is a hundred-odd pixels at scale 1, nearly all edges: drawn anew it
                    // shows up to 72 levels apart from its kept pictures (at its band's ends, a stroke under a pixel
                    // wide), as it did before their places were kept. It is held to its own first pictures only.
                    if (R < 16 && scale == 1) continue;
                    const Apart d = apart(hat(poses[i], false), kept);
                    EXPECT_GT(d.inked, size_t(R * R * scale * scale / 2));
                    EXPECT_LE(d.mostWhereFlat, 3);
                    EXPECT_LE(d.most, 40);
                    EXPECT_LE(d.over18, d.inked * 6 / 100) << "of " << d.inked;
                }
            }
        }
}

// A mini mascot that its host keeps where it stands copies its body (and, asleep, its closed eyes with it) from
// pictures kept at each level of its breathing, and its eyes that look around from pictures of each eye. Through a
// whole breath, idle (holding one look) and asleep, at scales 1 and 2 and wherever it stands, every frame shows what
// drawing it anew shows but for edges a fraction of a pixel away (its breath on a sixteenth of a point, its place on
// an eighth of a pixel); the next breath copies only pictures the first one kept; and a mascot its host does not
// keep still draws nothing from them.
TEST(BotKeptDrawing, AStillMiniBreathesFromPicturesKeptAtEachLevel) {
    for (BotState state : {BotState::idle, BotState::sleeping})
        for (double scale : {1.0, 2.0})
            for (auto [atX, atY] : {std::pair{0.0, 0.0}, {0.31, 0.44}}) {
                const double x = atX, y = atY;
                SCOPED_TRACE(std::string(rawValue(state)) + " at scale " + std::to_string(scale) + ", " +
                             std::to_string(x) + ", " + std::to_string(y));
                BotRig rig;
                BotEngine& e = *rig.engine;
                e.isMini = true;
                e.bodyColor = BotColor::rgb(0.984, 0.573, 0.235);
                e.setState(state, true);
                settle(rig);
                // Its eyes hold one look, which each eye keeps pictures of its own for (looks that come and go are
                // the next test's).
                e.miniLookNextTime = 1e12;
                settle(rig);
                auto store = std::make_shared<ui::KeptDrawingStore>(size_t(16) << 20);
                auto render = [&](bool kept) {
                    e.stillPictures = kept ? store : nullptr;
                    auto canvas = ui::Canvas([&](ui::GraphicsContext& ctx, ui::Size) {
                        ctx.translateBy(7 + x, 5 + y);
                        e.draw(ctx, {66, 66});
                    });
                    return ui::renderToImage(canvas, {80, 80}, scale);
                };
                // A breath lasts under 3.5 s: 216 frames at 60 a second, each stepping the engine as the hub does.
                auto breathe = [&](bool check) {
                    for (int i = 0; i < 216; ++i) {
                        rig.loop.advance(1.0 / 60);
                        e.update(0.05);
                        e.nextBlink = 1e12;
                        const ui::Bitmap kept = render(true);
                        if (!check) continue;
                        const Apart d = apart(render(false), kept);
                        EXPECT_LE(d.mostWhereFlat, 3) << "at frame " << i;
                        EXPECT_LE(d.most, 40) << "at frame " << i;
                        EXPECT_LE(d.over18, d.inked * 4 / 100) << "of " << d.inked << " at frame " << i;
                    }
                };
                const double sy0 = e.sy;
                breathe(true);
                EXPECT_GT(std::abs(e.sy - sy0) + std::abs(e.sx - 1), 0.005) << "it breathes";
                const size_t first = store->use().bytes;
                EXPECT_GT(first, 0u);
                breathe(false);
                EXPECT_EQ(store->use().bytes, first) << "a picture the first breath had not kept";
                e.stillPictures = nullptr;
                const ui::Bitmap anew = render(false);
                EXPECT_EQ(store->use().bytes, first);
                EXPECT_GT(apart(anew, render(true)).inked, 0u);
            }
}

// Eyes that look around, or show a shape of their own, are copied eye by eye from pictures kept at the eye's size
// and place, both on eighths of a pixel; one that comes near the outline is kept clipped to it. For every eye shape,
// at the size of an island pill's mascot and of a hub mascot, at scales 1 and 2 and with the mascot on each eighth
// of a pixel across and down, every frame of a look that keeps moving (and of a blink, and of the shapes that turn,
// which are drawn anew) shows what drawing it anew shows but for edges a fraction of a pixel away.
TEST(BotKeptDrawing, EyesThatLookAroundShowAsDrawnAnewFromPicturesOfEachEye) {
    for (double side : {20.0, 66.0})
        for (double scale : {1.0, 2.0})
            for (const auto& [shape, name] : RawCases<EyeShape>::table) {
                SCOPED_TRACE(std::string(name) + " eyes, " + std::to_string(int(side)) + " points at scale " +
                             std::to_string(scale));
                BotRig rig;
                BotEngine& e = *rig.engine;
                e.isMini = true;
                e.bodyColor = BotColor::rgb(0.204, 0.827, 0.6);
                settle(rig);
                e.eyeOverride = shape;
                e.eyeOverrideUntil = BotEngine::kForever;
                auto store = std::make_shared<ui::KeptDrawingStore>(size_t(16) << 20);
                const int box = int(side) + 14;
                // An island pill's mascot is some fifteen pixels across at scale 1: its outline's and its eyes'
                // edges are over a third of its pixels (a hub mascot's, under a tenth).
                const size_t edges = side < 30 ? 12 : 4;
                for (int phase = 0; phase < 8; ++phase) {
                    const double x = (phase + 0.3) / (8 * scale), y = (7 - phase + 0.6) / (8 * scale);
                    auto render = [&](bool kept) {
                        e.stillPictures = kept ? store : nullptr;
                        auto canvas = ui::Canvas([&](ui::GraphicsContext& ctx, ui::Size) {
                            ctx.translateBy(7 + x, 5 + y);
                            e.draw(ctx, {side, side});
                        });
                        return ui::renderToImage(canvas, {double(box), double(box)}, scale);
                    };
                    for (int i = 0; i < 10; ++i) {
                        if (i % 4 == 0) e.miniLookNextTime = 0;  // a new look, eased toward over the next frames
                        e.nextBlink = i == 6 ? 0 : 1e12;
                        rig.loop.advance(1.0 / 60);
                        e.update(0.05);
                        const ui::Bitmap kept = render(true);
                        const Apart d = apart(render(false), kept);
                        EXPECT_LE(d.mostWhereFlat, 3) << "at " << phase << "/8, frame " << i;
                        EXPECT_LE(d.most, 40) << "at " << phase << "/8, frame " << i;
                        EXPECT_LE(d.over18, d.inked * edges / 100)
                            << "of " << d.inked << " at " << phase << "/8, frame " << i;
                    }
                }
                if (shape != EyeShape::spiral && shape != EyeShape::star)
                    EXPECT_GT(store->use().entries, 8u) << "each eye kept at its sizes and places";
            }
}

// The two eyes of a shape that draws both sides alike share their pictures: a mini looking straight ahead, sized so
// that its eyes stand a whole number of pixels apart (the same place within a pixel), copies its second eye from
// the picture of its first. A line, turned by its side, draws each side apart, each from a picture of its own. Each
// shows what drawing it anew shows.
TEST(BotKeptDrawing, EyesThatDrawBothSidesAlikeShareTheirPictures) {
    for (double scale : {1.0, 2.0})
        for (EyeShape shape : {EyeShape::pill, EyeShape::dot, EyeShape::flat, EyeShape::line}) {
            SCOPED_TRACE(std::string(rawValue(shape)) + " at scale " + std::to_string(scale));
            BotRig rig;
            BotEngine& e = *rig.engine;
            e.isMini = true;
            e.eyeOverride = shape;
            e.eyeOverrideUntil = BotEngine::kForever;
            e.yaw = e.pitch = e.roll = 0;
            e.sx = e.sy = e.es = e.open = 1;
            // The eyes' centres at ±sin(0.37) cos(0.12) rx, rx = 1.14 R, R = 0.3 of the canvas: 10 pixels apart.
            const double side = 10 / (2 * std::sin(0.37) * std::cos(0.12) * 1.14 * 0.3 * scale);
            auto store = std::make_shared<ui::KeptDrawingStore>(size_t(16) << 20);
            auto render = [&](bool kept) {
                e.stillPictures = kept ? store : nullptr;
                auto canvas = ui::Canvas([&](ui::GraphicsContext& ctx, ui::Size) {
                    ctx.translateBy(4.3, 3.6);
                    e.draw(ctx, {side, side});
                });
                return ui::renderToImage(canvas, {side + 8, side + 8}, scale);
            };
            const ui::Bitmap kept = render(true);
            const bool apart = shape == EyeShape::line;
            EXPECT_EQ(store->use().misses, apart ? 3u : 2u) << "the body and its eyes' pictures";
            EXPECT_EQ(store->use().hits, apart ? 0u : 1u);
            const Apart d = ::apart(render(false), kept);
            EXPECT_LE(d.mostWhereFlat, 3);
            EXPECT_LE(d.most, 40);
            EXPECT_LE(d.over18, d.inked * 12 / 100) << "of " << d.inked;
        }
}

// Eyes that lie inside the outline with a point to spare are drawn without clipping to it (as are their kept
// pictures, which are then shared wherever the eye stands on the body); a pill's or a dot's rounded ends let it come
// nearer the outline than its box's corners. Looking all the way to each side, up and down, at three eye sizes, for
// the mini and the full-size mascot at scales 1 and 2, wherever within a pixel the body stands, every eye shape
// drawn as it chooses shows exactly what it shows clipped to the outline.
TEST(BotKeptDrawing, EyesDrawnUnclippedShowAsClippedToTheOutline) {
    for (bool mini : {true, false})
        for (double scale : {1.0, 2.0})
            for (EyeShape shape : {EyeShape::pill, EyeShape::wide, EyeShape::dot, EyeShape::flat, EyeShape::wink,
                                   EyeShape::cup, EyeShape::line, EyeShape::heart}) {
                SCOPED_TRACE(std::string(rawValue(shape)) + (mini ? " mini" : "") + " eyes at scale " +
                             std::to_string(scale));
                BotRig rig;
                BotEngine& e = *rig.engine;
                e.isMini = mini;
                e.eyeOverride = shape;
                e.eyeOverrideUntil = BotEngine::kForever;
                // The island's mini (R 6) and a hub mascot's size.
                const double R = mini ? 6 : 19.8, rx = 1.14 * R, ry = 0.88 * R;
                const ui::Path outline = BotEngine::dudadPath(rx, ry, 0, R);
                const double box = 2 * rx + 6;
                // Each look in a cell of its own, on one canvas per eye size and pitch.
                std::vector<double> yaws;
                for (int i = 0; i <= 64; ++i) yaws.push_back(-1.3 + 2.6 * i / 64);
                const int columns = 13, rows = int(2 * yaws.size() + columns - 1) / columns;
                size_t inked = 0;
                for (double es : {0.72, 1.0, 1.25})
                    for (double pitch : {-0.45, -0.1, 0.3}) {
                        auto render = [&](bool clipped) {
                            auto canvas = ui::Canvas([&](ui::GraphicsContext& ctx, ui::Size) {
                                for (size_t i = 0; i < 2 * yaws.size(); ++i) {
                                    e.es = es, e.pitch = pitch, e.yaw = yaws[i / 2];
                                    // Every other cell's body off the pixel grid.
                                    const double at = i % 2 ? 0.37 / scale : 0;
                                    ui::GraphicsContext g = ctx;
                                    g.translateBy(double(i % columns) * box + box / 2 + at,
                                                  double(i / columns) * box + box / 2 + 0.6 * at);
                                    if (clipped) g.clip(outline);
                                    e.drawEyes(g, outline, R, rx, ry);
                                }
                            });
                            return ui::renderToImage(canvas, {columns * box, rows * box}, scale);
                        };
                        const ui::Bitmap chosen = render(false), clipped = render(true);
                        EXPECT_EQ(differingPixels(chosen, clipped), 0u) << "es " << es << ", pitch " << pitch;
                        for (size_t i = 3; i < chosen.rgba.size(); i += 4) inked += chosen.rgba[i] > 0;
                    }
                EXPECT_GT(inked, 0u);
            }
}

// Once a mascot has looked around for a while, most eyes are copies: a hub mascot standing in its place, a minute
// into its looks, copies its body and its eyes at most frames, from pictures of a few hundred kilobytes.
TEST(BotKeptDrawing, AMiniLookingAroundSoonCopiesMostOfItsEyes) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        BotRig rig;
        BotEngine& e = *rig.engine;
        e.isMini = true;
        e.bodyColor = BotColor::rgb(0.984, 0.573, 0.235);
        e.stillPictures = std::make_shared<ui::KeptDrawingStore>(size_t(16) << 20);
        auto canvas = ui::Canvas([&](ui::GraphicsContext& ctx, ui::Size) {
            ctx.translateBy(7.3, 5.6);
            e.draw(ctx, {52, 52});
        });
        auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) {
                rig.loop.advance(1.0 / 60);
                e.update(0.05);
                ui::renderToImage(canvas, {66, 66}, scale);
            }
            return e.stillPictures->use();
        };
        frames(60 * 60);
        const auto before = e.stillPictures->use();
        const auto after = frames(60 * 20);
        const double copied = double(after.hits - before.hits), made = double(after.misses - before.misses);
        EXPECT_GT(copied, 2.0 * 60 * 20) << "the body and its eyes, at most frames";
        EXPECT_LT(made, copied / 3);
        EXPECT_LT(after.bytes, size_t(scale * scale * 512 * 1024));
    }
}

// A mini's kept eye that comes within a point of the outline but inks only device pixels inside it is kept
// unclipped (a rounded box's or a circle's; the other shapes stay clipped): for every eye shape kept in pictures, at
// the island's mini size and a larger one, at scales 1, 1.5 and 2, through its breath's levels, looking all the way
// to each side, up and down at three eye sizes, with the body wherever within a pixel, the eyes show exactly what
// they show clipped to the outline at the same places.
TEST(BotKeptDrawing, KeptEyesClearOfTheOutlineOnTheDeviceShowAsClipped) {
    std::vector<double> yaws;
    for (int i = 0; i <= 48; ++i) yaws.push_back(-1.3 + 2.6 * i / 48);
    size_t unclipped = 0;
    for (double side : {20.0, 34.0})
        for (double scale : {1.0, 1.5, 2.0})
            for (EyeShape shape : {EyeShape::pill, EyeShape::wide, EyeShape::dot, EyeShape::flat, EyeShape::wink,
                                   EyeShape::cup, EyeShape::line, EyeShape::heart, EyeShape::tired}) {
                SCOPED_TRACE(std::string(rawValue(shape)) + " eyes, " + std::to_string(int(side)) +
                             " points at scale " + std::to_string(scale));
                BotRig rig;
                BotEngine& e = *rig.engine;
                e.isMini = true;
                e.bodyColor = BotColor::rgb(0.204, 0.827, 0.6);
                e.eyeOverride = shape;
                e.eyeOverrideUntil = BotEngine::kForever;
                const double box = side + 4;
                const int columns = 14, rows = int(yaws.size() + columns - 1) / columns;
                for (auto [breathX, breathY] : {std::pair{1.0, 1.0}, {0.988, 1.021}, {1.013, 0.976}})
                    for (double es : {0.72, 1.0, 1.25})
                        for (double pitch : {-0.45, -0.1, 0.3}) {
                            const double sx = breathX, sy = breathY;
                            size_t made[2] = {0, 0};
                            auto render = [&](bool clear) {
                                e.clearOnDevice = clear;
                                e.stillPictures = std::make_shared<ui::KeptDrawingStore>(size_t(16) << 20);
                                auto canvas = ui::Canvas([&](ui::GraphicsContext& ctx, ui::Size) {
                                    for (size_t i = 0; i < yaws.size(); ++i) {
                                        e.sx = sx, e.sy = sy, e.es = es, e.pitch = pitch, e.yaw = yaws[i];
                                        // Each cell's body at another place within a pixel.
                                        const double fx = std::fmod(0.2137 * double(i), 1.0) / scale;
                                        const double fy = std::fmod(0.7191 * double(i), 1.0) / scale;
                                        ui::GraphicsContext g = ctx;
                                        g.translateBy(double(i % columns) * box + 2 + fx,
                                                      double(i / columns) * box + 2 + fy);
                                        e.draw(g, {side, side});
                                    }
                                });
                                const ui::Bitmap out = ui::renderToImage(canvas, {columns * box, rows * box}, scale);
                                made[clear] = e.stillPictures->use().entries;
                                return out;
                            };
                            const ui::Bitmap clipped = render(false), chosen = render(true);
                            EXPECT_EQ(differingPixels(chosen, clipped), 0u)
                                << "breath " << sx << " x " << sy << ", es " << es << ", pitch " << pitch;
                            // Pictures unclipped are shared by the eyes of both sides, and wherever they stand.
                            unclipped += made[0] - std::min(made[0], made[1]);
                        }
            }
    EXPECT_GT(unclipped, 50u) << "eyes kept unclipped that a point to spare would clip";
}

// Where a mascot's eyes go is worked out once for each pose a thread draws, and taken again when the same pose is
// drawn again (a frame sums a drawing up, then paints it). Two mascots apart in one thing the placement reads,
// drawn one after the other, each show what the same pose shows drawn with nothing placed before; a mini and a hub
// mascot, with their eyes drawn anew and from kept pictures.
TEST(BotKeptDrawing, EyesPlacedForOnePoseAreNeverTakenForAnothers) {
    struct Change {
        const char* what;
        std::function<void(BotEngine&)> apply;
    };
    const std::vector<Change> changes = {
        {"a look to the side", [](BotEngine& e) { e.yaw += 0.08; }},
        {"a look up", [](BotEngine& e) { e.pitch -= 0.06; }},
        {"a roll that hides the eyes", [](BotEngine& e) { e.roll += 1.6; }},
        {"wider eyes", [](BotEngine& e) { e.es *= 1.2; }},
        {"half open", [](BotEngine& e) { e.open = 0.5; }},
        {"morphed", [](BotEngine& e) { e.morph = 0.3; }},
        {"a tremble across", [](BotEngine& e) { e.stressTremble.x += 0.03; }},
        {"a tremble down", [](BotEngine& e) { e.stressTremble.y += 0.03; }},
        {"busy", [](BotEngine& e) { e.moodBusy = 0.8; }},
        {"another eye", [](BotEngine& e) { e.eyeOverride = EyeShape::pill; }},
    };
    for (bool mini : {true, false})
        for (bool kept : {false, true})
            for (const Change& c : changes) {
                // A mini's eyes are not narrowed by a busy mood; only minis keep pictures of their eyes.
                if ((mini && std::string(c.what) == "busy") || (!mini && kept)) continue;
                SCOPED_TRACE(std::string(c.what) + (mini ? ", a mini" : ", a hub mascot") +
                             (kept ? ", eyes kept" : ", eyes drawn anew"));
                auto make = [&](bool changed) {
                    auto rig = std::make_unique<BotRig>();
                    BotEngine& e = *rig->engine;
                    e.isMini = mini;
                    settle(*rig);
                    e.eyeOverride = EyeShape::wide;
                    e.eyeOverrideUntil = BotEngine::kForever;
                    e.yaw = 0.2, e.pitch = 0.1;
                    if (changed) c.apply(e);
                    e.stillPictures = kept ? std::make_shared<ui::KeptDrawingStore>(size_t(16) << 20) : nullptr;
                    return rig;
                };
                const auto a = make(false), b = make(true);
                // (Forgotten where the drawing runs: on the painting thread. A hub mascot's kept body, eyes and all,
                // is let go, so that its eyes are placed at each drawing.)
                auto render = [](const BotEngine& e, bool afresh) {
                    lf::ui::detail::clearKeptDrawings();
                    return ui::renderToImage(ui::Canvas([&e, afresh](ui::GraphicsContext& ctx, ui::Size) {
                                                 if (afresh) BotEngine::forgetEyePlacements();
                                                 ctx.translateBy(7.3, 5.6);
                                                 e.draw(ctx, {66, 66});
                                             }),
                                             {80, 80}, 2);
                };
                const ui::Bitmap freshA = render(*a->engine, true), freshB = render(*b->engine, true);
                ASSERT_GT(differingPixels(freshA, freshB), 0u) << "the change must show";
                for (int i = 0; i < 2; ++i) {
                    EXPECT_EQ(differingPixels(render(*a->engine, false), freshA), 0u) << "round " << i;
                    EXPECT_EQ(differingPixels(render(*b->engine, false), freshB), 0u) << "round " << i;
                }
            }
}
