#include <gtest/gtest.h>

#include <cmath>

#include "YarvoKit/BotEngine.h"
#include "support/BotRig.h"

using namespace lf;
using test::BotRig;
using test::ScriptedRandom;

TEST(DudadMood, WhichVitalsCountInWhichState) {
    struct Row {
        BotState state;
        bool busyHotFull, tired;
    } rows[] = {
        {BotState::idle, true, true},       {BotState::working, true, false}, {BotState::thinking, true, false},
        {BotState::searching, true, false}, {BotState::finished, true, true}, {BotState::approval, false, false},
        {BotState::question, false, false}, {BotState::error, false, false},  {BotState::ratelimit, false, false},
        {BotState::sleeping, false, false}, {BotState::dizzy, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(rawValue(r.state)));
        BotRig rig;
        BotEngine& e = *rig.engine;
        e.setState(r.state);
        e.moodTarget = {1, 1, 1, 1, false};
        rig.run(3);
        // Eased half-way every 0.5 s: after 3 s a counted level is at 1 - 2^-6.
        double counted = 1 - std::pow(2.0, -6);
        EXPECT_NEAR(e.moodBusy, r.busyHotFull ? counted : 0, 1e-9);
        EXPECT_NEAR(e.moodHot, r.busyHotFull ? counted : 0, 1e-9);
        EXPECT_NEAR(e.moodFull, r.busyHotFull ? counted : 0, 1e-9);
        EXPECT_NEAR(e.moodTired, r.tired ? counted : 0, 1e-9);
    }

    // A mini mascot never changes its mood, hops or throws drops.
    BotRig mini;
    mini.engine->isMini = true;
    mini.engine->moodTarget = {1, 1, 1, 1, true};
    mini.run(3);
    EXPECT_EQ(mini.engine->moodBusy, 0);
    EXPECT_EQ(mini.engine->moodTired, 0);
    EXPECT_TRUE(mini.engine->moodDrops.empty());
    EXPECT_EQ(mini.engine->moodShiftApplied, 0);
    EXPECT_EQ(mini.engine->stressTremble, (ui::Point{0, 0}));
}

TEST(DudadMood, TiredEyesAfterHalfASecondAndTheFirstYawnMuchLater) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.setState(BotState::working);
    e.moodTarget.tired = 1;
    rig.run(2);
    EXPECT_EQ(e.moodTired, 0);  // not while working
    EXPECT_FALSE(e.eyeOverride.has_value());

    e.setState(BotState::idle);
    rig.run(0.45);
    EXPECT_LT(e.moodTired, 0.5);
    EXPECT_FALSE(e.eyeOverride.has_value());
    rig.run(0.1);
    EXPECT_GT(e.moodTired, 0.5);
    EXPECT_EQ(e.eyeOverride, EyeShape::tired);
    double tiredSince = rig.now();
    EXPECT_NEAR(e.tgPitch, -0.06 * e.moodTired, 1e-9);
    // The first time only sets the yawn timer, 24-36 s ahead.
    EXPECT_GE(e.nextMoodYawn - tiredSince, 24 - 0.05);
    EXPECT_LE(e.nextMoodYawn - tiredSince, 36);
    double yawnAt = e.nextMoodYawn;
    bool yawned = false;
    while (rig.now() < yawnAt + 0.1) {
        rig.frame();
        if (e.isLocked("sy") && e.tween("sy")->keys[0].target == 1.12) {
            yawned = true;
            EXPECT_GE(rig.now(), yawnAt);
            break;
        }
    }
    EXPECT_TRUE(yawned);
    // The override lapses 0.4 s after the mood stops renewing it.
    e.moodTarget.tired = 0;
    rig.run(4);
    EXPECT_FALSE(e.eyeOverride.has_value());
}

TEST(DudadMood, AsleepClosesTheEyesLowersTheHeadAndSendsZs) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.moodTarget.asleep = true;
    e.lookX = 1;
    rig.frame();
    EXPECT_EQ(e.eyeOverride, EyeShape::closed);
    EXPECT_EQ(e.tgYaw, 0);
    EXPECT_NEAR(e.tgPitch, -0.14, 1e-12);
    e.particles.clear();
    int zs = 0;
    for (int i = 0; i < 66; ++i) {  // 3.3 s; a z emitted in a frame has aged by that frame's step
        rig.frame();
        for (const auto& p : e.particles) zs += p.type == Particle::ParticleType::z && std::abs(p.age - 0.05) < 1e-9;
    }
    EXPECT_EQ(zs, 2);  // one every 1.6 s
    EXPECT_EQ(e.eyeOverride, EyeShape::closed);

    // An emote's own eye stays; only the pose and the zs apply.
    e.triggerEmote(BotEmote::love, 1.8);
    rig.run(0.5);
    EXPECT_EQ(e.eyeOverride, EyeShape::heart);
    EXPECT_NEAR(e.tgPitch, -0.14, 1e-12);

    // Not while working.
    BotRig busy;
    busy.engine->setState(BotState::working);
    busy.engine->moodTarget.asleep = true;
    busy.run(1);
    EXPECT_FALSE(busy.engine->eyeOverride.has_value());
}

TEST(DudadMood, NervousHopsGlancesBlinksAndTremble) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.moodTarget.busy = 0.35;  // above 0.3 (hops, glances), below 0.4 (no drops)
    rig.run(4);
    EXPECT_NEAR(e.moodBusy, 0.35, 0.01);
    EXPECT_TRUE(e.moodDrops.empty());
    double minOx = 0, maxOx = 0;
    bool glanced = false;
    for (int i = 0; i < 200; ++i) {
        rig.frame();
        minOx = std::min(minOx, e.ox);
        maxOx = std::max(maxOx, e.ox);
        glanced |= std::abs(e.tgYaw) > 0.1;
        // The mood offset is exactly what this frame added.
        EXPECT_NEAR(e.ox, e.moodShiftApplied, 1e-12);
        EXPECT_LE(std::abs(e.hop.to), 0.28);
    }
    EXPECT_LT(minOx, -0.02);
    EXPECT_GT(maxOx, 0.02);
    EXPECT_TRUE(glanced);
    double a = std::min(1.3 * e.moodBusy, 1.0);
    EXPECT_NEAR(e.stressTremble.x, a * 0.012 * std::sin(63 * rig.now()), 1e-9);
    EXPECT_NEAR(e.stressTremble.y, a * 0.01 * std::cos(51 * rig.now()), 1e-9);

    // With ox held by a tween the hop does not move the body, but the lean and the glances still apply.
    e.startTween("ox", {{0, 4000, easeLinear}});
    bool leaned = false;
    for (int i = 0; i < 60; ++i) {
        rig.frame();
        EXPECT_EQ(e.moodShiftApplied, 0);
        leaned |= !e.hop.landed && std::abs(e.tgTilt) > 0.001;
    }
    EXPECT_TRUE(leaned);
    rig.run(1.1);
    EXPECT_FALSE(e.isLocked("ox"));

    // Calming down: one last low hop to the centre, then the nervous code stops.
    e.moodTarget.busy = 0;
    rig.run(6);
    EXPECT_EQ(e.hop.to, 0);
    EXPECT_TRUE(e.hop.landed);
    EXPECT_EQ(e.stressTremble, (ui::Point{0, 0}));
    EXPECT_NEAR(e.ox, 0, 1e-12);
}

TEST(DudadMood, DropsFlyOffTheSidesAndAreCapped) {
    auto random = std::make_shared<ScriptedRandom>(0.5);
    BotRig rig(random);
    BotEngine& e = *rig.engine;
    e.moodHot = 0.7;
    e.moodTarget.hot = 0.7;
    e.nextMoodDrop = 0;
    // Draws: side (below 0.5: right), size class (0.3 or more: large), size, stretch, x, y, vx, vy, tint, alpha,
    // wobble.
    random->push({0.1, 0.9, 0.5, 0.5, 0.5, 0.0, 1.0, 0.0, 0.5, 0.5, 0.5});
    rig.frame();
    ASSERT_EQ(e.moodDrops.size(), 1u);
    const MoodDrop& d = e.moodDrops[0];
    EXPECT_NEAR(d.x, 0.985, 1e-9);  // right of the body, about 1 R out
    EXPECT_NEAR(d.y, -0.5, 1e-9);
    EXPECT_NEAR(d.vx, 1.0, 1e-9);   // outwards
    EXPECT_NEAR(d.vy, -1.5, 1e-9);  // upwards first
    EXPECT_NEAR(d.size, 0.205, 1e-9);
    EXPECT_NEAR(d.stretch, 1.275, 1e-9);
    EXPECT_GE(e.nextMoodDrop - rig.now(), 0.6);
    EXPECT_LE(e.nextMoodDrop - rig.now(), 1.1);
    // Gone by 1.6 s at the latest (here it falls below the body first).
    rig.run(1.65);
    for (const auto& m : e.moodDrops) EXPECT_LT(rig.now() - m.born, 1.6 + 1e-9);

    // Never more than 28: the oldest goes first.
    BotRig many;
    BotEngine& b = *many.engine;
    b.moodTarget.busy = 1;
    b.moodBusy = 1;
    size_t most = 0;
    for (int i = 0; i < 60; ++i) {
        many.frame();
        most = std::max(most, b.moodDrops.size());
    }
    EXPECT_LE(most, 28u);
    EXPECT_GT(most, 3u);
}

TEST(DudadMood, FullSquatsTheBody) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.moodFull = 1;
    e.moodTarget.full = 1;
    rig.frame();
    EXPECT_NEAR(e.tgSy, 1 - 0.035 * e.moodFull, 1e-12);
    EXPECT_NEAR(e.tgSx, 1 + 0.07 * e.moodFull, 1e-12);
    rig.run(3);
    EXPECT_LT(e.sy, 0.97);
    EXPECT_GT(e.sx, 1.06);
}
