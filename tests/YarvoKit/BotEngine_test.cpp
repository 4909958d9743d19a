#include <gtest/gtest.h>

#include <cmath>

#include "YarvoKit/BotEngine.h"
#include "support/BotRig.h"

using namespace lf;
using test::BotRig;
using test::ScriptedRandom;

TEST(BotEngineEasing, CurvesMatchTheirFormulas) {
    struct Row {
        double (*ease)(double);
        double t, want;
    } rows[] = {
        {easeLinear, 0.3, 0.3},
        {easeOutCubic, 0, 0},
        {easeOutCubic, 0.5, 0.875},
        {easeOutCubic, 1, 1},
        {easeInOutCubic, 0.25, 0.0625},
        {easeInOutCubic, 0.5, 0.5},
        {easeInOutCubic, 0.75, 0.9375},
        {easeInOutCubic, 1, 1},
        {easeOutBack, 0, 0},
        {easeOutBack, 1, 1},
        {easeOutBack, 0.5, 1 - 2.7 / 8 + 1.7 / 4},
    };
    for (const auto& r : rows) EXPECT_NEAR(r.ease(r.t), r.want, 1e-12) << r.t;
    // Ease-out back overshoots past 1 before settling.
    double peak = 0;
    for (int i = 0; i <= 100; ++i) peak = std::max(peak, easeOutBack(i / 100.0));
    EXPECT_GT(peak, 1.09);
    EXPECT_LT(peak, 1.11);
}

TEST(BotEngineTweens, PropertiesByNameAndSegmentsSampledOverTime) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    const char* names[] = {"yaw",   "pitch", "roll",   "tilt",           "open",           "sx",
                           "sy",    "oy",    "ox",     "tint",           "morph",          "hands",
                           "blush", "es",    "badgeS", "outfitPresence", "listenHandRaise"};
    for (int i = 0; i < 17; ++i) {
        e.setProperty(names[i], 0.25 + i);
        EXPECT_DOUBLE_EQ(e.getProperty(names[i]), 0.25 + i) << names[i];
    }
    EXPECT_DOUBLE_EQ(e.tint, 9.25);
    EXPECT_DOUBLE_EQ(e.listenHandRaise, 16.25);
    e.rollTurns = 3;
    EXPECT_EQ(e.getProperty("rollTurns"), 0);
    e.setProperty("rollTurns", 5);
    EXPECT_EQ(e.rollTurns, 3);
    EXPECT_EQ(e.getProperty("nonsense"), 0);

    // tint is moved by nothing but its tween, so the samples show the key list alone.
    e.tint = 0;
    bool done = false;
    // Frames come every 50 ms; the segments end between frames, and the second starts at the frame that ends the
    // first (the rest of that frame's time is dropped).
    e.startTween("tint", {{1.0, 80, easeLinear}, {0.5, 180, easeOutCubic}}, [&] { done = true; });
    EXPECT_TRUE(e.isLocked("tint"));
    const struct {
        double at, want;
    } samples[] = {{0.05, 50.0 / 80},
                   {0.10, 1.0},
                   {0.20, 1 - 0.5 * easeOutCubic(100.0 / 180)},
                   {0.25, 1 - 0.5 * easeOutCubic(150.0 / 180)}};
    double t = 0;
    for (const auto& s : samples) {
        rig.run(s.at - t);
        t = s.at;
        EXPECT_NEAR(e.tint, s.want, 1e-9) << "at " << s.at;
        EXPECT_TRUE(e.isLocked("tint"));
        EXPECT_FALSE(done);
    }
    rig.frame();
    EXPECT_DOUBLE_EQ(e.tint, 0.5);
    EXPECT_FALSE(e.isLocked("tint"));
    EXPECT_EQ(e.tween("tint"), nullptr);
    EXPECT_TRUE(done);
}

TEST(BotEngineTweens, ReplacingACompletionThatRestartsAndZeroOrNegativeSegments) {
    BotRig rig;
    BotEngine& e = *rig.engine;

    // A replaced tween's completion never runs; the new tween keeps the lock.
    int first = 0, second = 0;
    e.startTween("morph", {{1, 100, easeLinear}}, [&] { ++first; });
    rig.frame();
    e.startTween("morph", {{0, 100, easeLinear}}, [&] { ++second; });
    EXPECT_TRUE(e.isLocked("morph"));
    rig.run(0.3);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(e.isLocked("morph"));

    // The completion runs after the tween and its lock are gone, so restarting the same property locks it again,
    // and the new tween is first advanced in the next frame.
    bool lockedInCompletion = true;
    e.blush = 0;
    e.startTween("blush", {{1, 50, easeLinear}}, [&] {
        lockedInCompletion = e.isLocked("blush");
        e.startTween("blush", {{0, 100, easeLinear}});
    });
    rig.frame();
    EXPECT_FALSE(lockedInCompletion);
    EXPECT_TRUE(e.isLocked("blush"));
    EXPECT_DOUBLE_EQ(e.blush, 1);
    rig.frame();
    EXPECT_NEAR(e.blush, 0.5, 1e-9);

    // Segments of no length or a negative length end in the first frame, never holding the lock.
    for (double duration : {0.0, -50.0, -1e9}) {
        bool finished = false;
        e.hands = 0;
        e.startTween("hands", {{0.7, duration, easeOutCubic}}, [&] { finished = true; });
        rig.frame();
        EXPECT_TRUE(finished) << duration;
        EXPECT_FALSE(e.isLocked("hands")) << duration;
        EXPECT_DOUBLE_EQ(e.hands, 0.7) << duration;
    }
    // ...also in the middle of a key list, where the next segment starts at once from the held value.
    e.hands = 0;
    e.startTween("hands", {{1, 40, easeLinear}, {1, -300, easeLinear}, {0, 80, easeLinear}});
    rig.frame();
    EXPECT_DOUBLE_EQ(e.hands, 1);
    rig.frame();
    EXPECT_DOUBLE_EQ(e.hands, 1);  // the negative segment ended at once, holding its target
    rig.frame();
    EXPECT_NEAR(e.hands, 1 - 50.0 / 80, 1e-9);
    rig.run(0.1);
    EXPECT_FALSE(e.isLocked("hands"));
    EXPECT_DOUBLE_EQ(e.hands, 0);
}

// A completion that starts and removes other properties' tweens, later and earlier in the engine's order: in its
// frame a tween removed before its turn does not move, a tween started then is first advanced in the next frame.
TEST(BotEngineTweens, ACompletionStartingAndRemovingOtherTweensTakesEffectFromTheNextFrame) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.nextBlink = 1e12;
    e.tint = 0, e.morph = 0, e.blush = 0, e.yaw = 0;
    e.startTween("morph", {{1, 200, easeLinear}});
    e.startTween("tint", {{1, 50, easeLinear}}, [&] {
        e.removeTween("morph");                       // after tint: not advanced in this frame
        e.startTween("blush", {{1, 100, easeLinear}});  // after tint: first advanced in the next frame
        e.startTween("yaw", {{-1, 100, easeLinear}});   // before tint: the same
    });
    rig.frame();
    EXPECT_DOUBLE_EQ(e.tint, 1);
    EXPECT_DOUBLE_EQ(e.morph, 0);  // removed before its turn
    EXPECT_FALSE(e.isLocked("morph"));
    EXPECT_EQ(e.tween("morph"), nullptr);
    EXPECT_DOUBLE_EQ(e.blush, 0);
    EXPECT_TRUE(e.isLocked("blush"));
    EXPECT_NE(e.tween("blush"), nullptr);
    EXPECT_TRUE(e.isLocked("yaw"));
    rig.frame();
    EXPECT_NEAR(e.blush, 0.5, 1e-9);
    EXPECT_NEAR(e.yaw, -0.5, 1e-9);
    EXPECT_DOUBLE_EQ(e.morph, 0);
    rig.run(0.1);
    for (const char* name : {"tint", "morph", "blush", "yaw"}) {
        EXPECT_FALSE(e.isLocked(name)) << name;
        EXPECT_EQ(e.tween(name), nullptr) << name;
    }
    EXPECT_DOUBLE_EQ(e.blush, 1);
}

TEST(BotEngineTweens, LockedPropertiesAreLeftToTheirTweenThenEaseFromTheLastValue) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.nextBlink = 1e12;  // no blinks moving things around
    e.lookX = 1;
    e.startTween("yaw", {{-0.5, 190, easeLinear}});
    rig.run(0.15);
    EXPECT_NEAR(e.yaw, -0.5 * 150 / 190, 1e-9);  // the 0.62 target does not pull it during the tween
    EXPECT_TRUE(e.isLocked("yaw"));
    EXPECT_NEAR(e.tgYaw, 0.62, 1e-12);
    // The frame that ends the tween eases from its last value, -0.5.
    rig.frame();
    EXPECT_FALSE(e.isLocked("yaw"));
    double a = 1 - std::pow(0.0025, 0.05);
    EXPECT_NEAR(e.yaw, -0.5 + (0.62 + 0.5) * a, 1e-9);
}

// Each step eases by its own length, however the steps of other engines in between run: one engine stepped by
// 0.05 s and another by 0.02 s, frame for frame, and a third that changes its step.
TEST(BotEngineUpdate, EachStepEasesByItsOwnLength) {
    BotRig a, b, c;
    for (BotRig* rig : {&a, &b, &c}) {
        rig->engine->nextBlink = 1e12;
        rig->engine->lookX = 1;
        rig->engine->oy = 0.1;  // settling back from a hop
    }
    for (int i = 0; i < 12; ++i)
        for (auto [rig, dt] : {std::pair{&a, 0.05}, {&b, 0.02}, {&c, i % 3 ? 0.05 : 0.033}}) {
            BotEngine& e = *rig->engine;
            const double yaw = e.yaw, oy = e.oy;
            rig->frame(dt);
            EXPECT_NEAR(e.yaw, yaw + (0.62 - yaw) * (1 - std::pow(0.0025, dt)), 1e-12) << "step " << dt << ", " << i;
            EXPECT_NEAR(e.oy, oy - oy * (1 - std::pow(0.0008, dt)), 1e-12) << "step " << dt << ", " << i;
        }
}

TEST(BotEngineUpdate, LookTargetsByStateAndPointer) {
    struct Row {
        const char* name;
        BotState state;
        bool mini;
        double lookX, lookY;
        double wantYaw, wantPitch;
    } rows[] = {
        {"idle follows the pointer", BotState::idle, false, 1, 0, 0.62, 0},
        {"idle, pointer low", BotState::idle, false, 0, -1, 0, -0.5},
        {"thinking looks aside even at a centred pointer", BotState::thinking, false, 0, 0, 0.3025, 0.275},
        {"thinking blends the pointer in", BotState::thinking, false, 1, 1, 0.35 * 0.62 + 0.3025, 0.3 * 0.5 + 0.275},
        {"sleeping looks down", BotState::sleeping, false, 1, 1, 0, -0.14},
    };
    for (const auto& r : rows) {
        BotRig rig;
        BotEngine& e = *rig.engine;
        e.isMini = r.mini;
        e.setState(r.state);
        e.lookX = r.lookX;
        e.lookY = r.lookY;
        rig.frame();
        EXPECT_NEAR(e.tgYaw, r.wantYaw, 1e-12) << r.name;
        EXPECT_NEAR(e.tgPitch, r.wantPitch, 1e-12) << r.name;
    }

    // Searching sweeps, dizzy wobbles; both by the ambient phase e = now - t0.
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.setState(BotState::searching);
    rig.frame();
    double ph = rig.now() - e.t0;
    EXPECT_NEAR(e.tgYaw, 0.6 * std::sin(2.6 * ph), 1e-9);
    EXPECT_NEAR(e.tgPitch, -0.06, 1e-12);
    e.setState(BotState::dizzy);
    e.lookY = 1;
    rig.frame();
    ph = rig.now() - e.t0;
    EXPECT_NEAR(e.tgYaw, 0.25 * std::sin(9 * ph), 1e-9);
    EXPECT_NEAR(e.tgPitch, 0.5, 1e-12);

    // A mini mascot glances at random targets and ignores the pointer.
    auto random = std::make_shared<ScriptedRandom>(0.5);
    BotRig mini(random);
    mini.engine->isMini = true;
    mini.engine->lookX = 1;
    random->push({1.0, 0.0, 0.0});  // glance (0.88, -0.55), next glance in 0.5 s
    mini.frame();
    EXPECT_NEAR(mini.engine->tgYaw, 0.62 * 0.88, 1e-12);
    EXPECT_NEAR(mini.engine->tgPitch, 0.5 * -0.55, 1e-12);
    EXPECT_NEAR(mini.engine->miniLookNextTime, mini.now() + 0.5, 1e-9);
}

TEST(BotEngineUpdate, SleepingNeverBlinksButKeepsTheBlinkClockRunning) {
    auto random = std::make_shared<ScriptedRandom>(0.9);  // no second blinks (0.9 >= 0.22)
    BotRig rig(random);
    BotEngine& e = *rig.engine;
    e.setState(BotState::sleeping);
    rig.run(0.3);  // the state change's blink is over
    double before = e.nextBlink;
    int blinks = 0;
    for (int i = 0; i < 200; ++i) {
        rig.frame();
        if (e.isLocked("open")) ++blinks;
    }
    EXPECT_EQ(blinks, 0);
    EXPECT_GT(e.nextBlink, before);
    EXPECT_GT(e.nextBlink, rig.now());

    // Leaving sleeping blinks at the next scheduled time, not before.
    e.setState(BotState::idle);
    rig.run(0.3);
    double due = e.nextBlink;
    while (rig.now() + 0.05 <= due) {
        rig.frame();
        EXPECT_FALSE(e.isLocked("open"));
    }
    rig.frame();
    EXPECT_TRUE(e.isLocked("open"));
    // Next blink between 2.2 and 5.4 s later (here 2.2 + 0.9 * 3.2).
    EXPECT_NEAR(e.nextBlink - rig.now(), 2.2 + 0.9 * 3.2, 1e-9);
}

TEST(BotEngineUpdate, SecondBlinkComesWithProbabilityAndOverridesExpire) {
    auto random = std::make_shared<ScriptedRandom>(0.5);
    BotRig rig(random);
    BotEngine& e = *rig.engine;
    // The blink is due while another tween holds the eyes: no first blink, but the second one is still scheduled
    // (probability 0.22) and starts 0.23 s later, once the eyes are free.
    e.startTween("open", {{1, 120, easeLinear}});
    e.nextBlink = rig.now() + 0.01;
    random->push({0.1});
    rig.frame();
    ASSERT_NE(e.tween("open"), nullptr);
    EXPECT_EQ(e.tween("open")->keys[0].target, 1);
    rig.run(0.2);
    EXPECT_FALSE(e.isLocked("open"));
    rig.frame();  // the second blink started at 0.23 s after the first frame
    ASSERT_NE(e.tween("open"), nullptr);
    EXPECT_EQ(e.tween("open")->keys[0].target, 0.06);
    rig.run(0.3);
    // No second blink when the draw is 0.22 or more.
    e.startTween("open", {{1, 120, easeLinear}});
    e.nextBlink = rig.now() + 0.01;
    random->push({0.22});
    rig.run(0.4);
    EXPECT_FALSE(e.isLocked("open"));

    // A temporary override ends and gives the permanent eye back, which never expires.
    e.setPermanentEmote(BotEmote::love);
    e.triggerEmote(BotEmote::surprised, 0.5);
    EXPECT_EQ(e.eyeOverride, EyeShape::dot);
    rig.run(0.55);
    EXPECT_EQ(e.eyeOverride, EyeShape::heart);
    EXPECT_EQ(e.eyeOverrideUntil, BotEngine::kForever);
    rig.run(5);
    EXPECT_EQ(e.eyeOverride, EyeShape::heart);
}

TEST(BotEngineUpdate, ParticlesSlotDanceAndSecondaryMotion) {
    auto random = std::make_shared<ScriptedRandom>(0.5);
    BotRig rig(random);
    BotEngine& e = *rig.engine;

    // An empty engine: no particles, springs at rest.
    rig.run(1);
    EXPECT_TRUE(e.particles.empty());
    EXPECT_EQ(e.slotH, 0);

    // Sleeping emits a z every 1.3 s (the last ambient check was at the first frame).
    e.setState(BotState::sleeping);
    e.particles.clear();
    rig.run(0.4);
    ASSERT_EQ(e.particles.size(), 1u);
    EXPECT_EQ(e.particles[0].type, Particle::ParticleType::z);
    rig.run(1.25);
    EXPECT_EQ(e.particles.size(), 1u);
    rig.run(0.1);
    ASSERT_EQ(e.particles.size(), 2u);
    EXPECT_EQ(e.particles[1].type, Particle::ParticleType::z);

    // Particles age by dt and leave at the end of their life.
    e.setState(BotState::idle);
    e.particles.clear();
    e.emit(Particle::ParticleType::star, 1);  // life 1.3 + 0.5 * 0.5
    EXPECT_NEAR(e.particles[0].life, 1.55, 1e-12);
    rig.run(1.5);
    ASSERT_EQ(e.particles.size(), 1u);
    EXPECT_NEAR(e.particles[0].age, 1.5, 1e-9);
    rig.run(0.1);
    EXPECT_TRUE(e.particles.empty());

    // The slot spring rises past its target, settles, and never goes below 0.
    e.slotHTarget = 0.42;
    double peak = 0;
    for (int i = 0; i < 40; ++i) {
        rig.frame();
        peak = std::max(peak, e.slotH);
    }
    // A 4 Hz spring with damping ratio 0.6 overshoots by about 9 %, then settles (at the hosts' fixed step too).
    EXPECT_GT(peak, 0.44);
    EXPECT_LT(peak, 0.47);
    EXPECT_NEAR(e.slotH, 0.42, 0.001);
    e.slotHTarget = 0;
    for (int i = 0; i < 40; ++i) {
        rig.frame();
        EXPECT_GE(e.slotH, 0);
    }

    // The dance level rises in 0.3 s and falls twice as fast per second.
    e.isDancing = true;
    rig.frame();
    EXPECT_NEAR(e.dancingLevel, 0.05 / 0.3, 1e-12);
    rig.run(0.3);
    EXPECT_EQ(e.dancingLevel, 1);
    e.isDancing = false;
    rig.frame();
    EXPECT_NEAR(e.dancingLevel, 0.9, 1e-12);
    rig.run(0.5);
    EXPECT_EQ(e.dancingLevel, 0);

    // A lean pulls the secondary motion the other way; a frame of no time stays finite.
    e.physDx = e.physVx = 0;
    e.startTween("tilt", {{0.3, 0, easeLinear}, {0.3, 2000, easeLinear}});
    rig.run(0.5);
    EXPECT_LT(e.physDx, -0.3);
    e.update(0);
    EXPECT_TRUE(std::isfinite(e.physDx));
    EXPECT_TRUE(std::isfinite(e.physDy));
}

TEST(BotEngineStates, EveryStateHasItsLook) {
    using K = BadgeType::Kind;
    struct Row {
        BotState state;
        double r, g, b, tint;
        EyeShape eye;
        std::optional<K> badge;
        bool bounces, scans, breathes, zz, sweat;
        std::optional<ui::Point> look;
        double tilt;
        const char* sound;
        bool whiteBadge;
        double glowOpacity;
    } rows[] = {
        {BotState::idle, 0.902, 0.914, 0.933, 0, EyeShape::pill, {}, 0, 0, 0, 0, 0, {}, 0, nullptr, true, 0.25},
        {BotState::working, 0.231, 0.62, 1.0, 0.72, EyeShape::pill, K::dots, 0, 0, 0, 0, 0, {}, 0, "work", false, 0.55},
        {BotState::thinking, 0.545, 0.361, 0.965, 0.72, EyeShape::pill, K::dots, 0, 0, 0, 0, 0, ui::Point{0.55, 0.55},
         0, "think", false, 0.5},
        {BotState::searching,
         0.388,
         0.396,
         0.949,
         0.72,
         EyeShape::pill,
         K::dots,
         0,
         1,
         0,
         0,
         0,
         {},
         0,
         "search",
         false,
         0.55},
        {BotState::approval,
         0.961,
         0.647,
         0.141,
         0.78,
         EyeShape::wide,
         K::bang,
         1,
         0,
         0,
         0,
         0,
         {},
         0,
         "approval",
         false,
         0.6},
        {BotState::question,
         0.133,
         0.827,
         0.933,
         0.75,
         EyeShape::pill,
         K::question,
         0,
         0,
         0,
         0,
         0,
         {},
         0.17,
         "question",
         false,
         0.55},
        {BotState::error,
         0.957,
         0.314,
         0.369,
         0.78,
         EyeShape::flat,
         K::dot,
         0,
         0,
         0,
         0,
         0,
         {},
         0,
         "error",
         false,
         0.55},
        {BotState::finished,
         0.204,
         0.831,
         0.6,
         0.35,
         EyeShape::happy,
         K::dot,
         0,
         0,
         0,
         0,
         0,
         {},
         0,
         "finish",
         false,
         0.5},
        {BotState::ratelimit,
         0.984,
         0.573,
         0.235,
         0.72,
         EyeShape::tired,
         K::dot,
         0,
         0,
         0,
         0,
         1,
         {},
         0,
         "rate",
         false,
         0.45},
        {BotState::sleeping, 0.58, 0.635, 0.722, 0.32, EyeShape::closed, {}, 0, 0, 1, 1, 0, {}, 0, "sleep", true, 0.2},
        {BotState::dizzy, 0.957, 0.447, 0.714, 0.7, EyeShape::spiral, {}, 0, 0, 0, 0, 0, {}, 0, "dizzy", true, 0.55},
    };
    EXPECT_EQ(BotStates().size(), std::size(rows));
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(rawValue(r.state)));
        const BotStateCfg& c = botStateCfg(r.state);
        EXPECT_EQ(c.color, BotColor::rgb(r.r, r.g, r.b));
        EXPECT_EQ(c.tint, r.tint);
        EXPECT_EQ(c.eye, r.eye);
        ASSERT_EQ(c.badge.has_value(), r.badge.has_value());
        if (r.badge) {
            EXPECT_EQ(c.badge->kind, *r.badge);
            EXPECT_EQ(c.badge->color, c.color);  // a state's badge wears the state colour
        }
        EXPECT_EQ(c.bounces, r.bounces);
        EXPECT_EQ(c.scans, r.scans);
        EXPECT_EQ(c.breathes, r.breathes);
        EXPECT_EQ(c.zz, r.zz);
        EXPECT_EQ(c.sweat, r.sweat);
        EXPECT_EQ(c.look, r.look);
        EXPECT_EQ(c.tilt, r.tilt);
        EXPECT_EQ(c.sound, r.sound ? std::optional<std::string>(r.sound) : std::nullopt);
        EXPECT_EQ(c.badgeColor, r.whiteBadge ? BotColor::gray(1) : c.color);
        EXPECT_EQ(c.glow, r.state == BotState::idle ? BotColor::rgb(1, 1, 1, 0.35) : c.color);
        EXPECT_EQ(c.glowOpacity, r.glowOpacity);
    }
    EXPECT_EQ(updateBlue(), BotColor::rgb(0.231, 0.51, 0.965));

    // The engine starts in the idle look.
    BotRig rig;
    EXPECT_EQ(rig.engine->state, BotState::idle);
    EXPECT_EQ(rig.engine->cfg.eye, EyeShape::pill);
    EXPECT_EQ(rig.engine->badgeKey, "none");
}

TEST(BotEngineStates, BadgeKeysAndEquality) {
    EXPECT_EQ(badgeKey(std::nullopt), "none");
    EXPECT_EQ(badgeKey(BadgeType::dots(BotColor::rgb(1.0, 0.5, 0.0))), "dots-255.127.0");
    EXPECT_EQ(badgeKey(BadgeType::bang(BotColor::rgb(0.961, 0.647, 0.141))), "bang-245.164.35");
    EXPECT_EQ(badgeKey(BadgeType::question(BotColor::rgb(0, 0, 1))), "q-0.0.255");
    EXPECT_EQ(badgeKey(BadgeType::dot(BotColor::rgb(0.204, 0.831, 0.6))), "dot-52.211.153");
    EXPECT_EQ(badgeKey(BadgeType::arrow(updateBlue())), "arrow-58.130.246");
    EXPECT_EQ(badgeKey(BadgeType::dot(BotColor::gray(0.5))), "dot-?");
    EXPECT_EQ(BadgeType::dot(BotColor::rgb(1, 0, 0)), BadgeType::dot(BotColor::rgb(0, 1, 0)));
    EXPECT_NE(BadgeType::dot(BotColor::rgb(1, 0, 0)), BadgeType::bang(BotColor::rgb(1, 0, 0)));
}

TEST(BotEngineStates, StateChangesApplyLookBadgeAndReaction) {
    BotRig rig;
    BotEngine& e = *rig.engine;

    // Same state without force: nothing at all.
    e.setState(BotState::idle);
    EXPECT_EQ(e.badgeToken, 0);
    EXPECT_FALSE(e.isLocked("open"));
    // Forced idle to idle reapplies but does not blink.
    e.setState(BotState::idle, true);
    EXPECT_FALSE(e.isLocked("open"));

    e.setState(BotState::working);
    EXPECT_EQ(e.tint, 0.72);
    EXPECT_EQ(e.colT, (std::array<double, 3>{0.231, 0.62, 1.0}));
    EXPECT_EQ(e.badgeKey, badgeKey(botStateCfg(BotState::working).badge));
    EXPECT_TRUE(e.isLocked("open"));  // a blink
    EXPECT_TRUE(e.isLocked("badgeS"));
    EXPECT_FALSE(e.badge.has_value());  // pops in 0.1 s later
    rig.run(0.15);
    ASSERT_TRUE(e.badge.has_value());
    EXPECT_EQ(e.badge->kind, BadgeType::Kind::dots);
    EXPECT_EQ(e.tween("badgeS")->keys[0].target, 1.0);
    rig.run(0.25);
    EXPECT_NEAR(e.badgeS, 1, 1e-12);
    // The state colour eases into col.
    EXPECT_NEAR(e.col[2], 1.0, 0.01);

    // Forced: the reaction plays again and the badge key is unchanged (no pop).
    int token = e.badgeToken;
    e.setState(BotState::working, true);
    EXPECT_EQ(e.badgeToken, token);
    EXPECT_TRUE(e.isLocked("open"));

    // A running tint tween keeps the tint; the lean still follows the new state.
    e.startTween("tint", {{0.1, 1000, easeLinear}});
    e.setState(BotState::question);
    EXPECT_EQ(e.tint, 0.72);  // not question's 0.75
    EXPECT_EQ(e.tgTilt, 0.17);

    // Reactions.
    e.setState(BotState::approval);
    ASSERT_NE(e.tween("oy"), nullptr);
    EXPECT_EQ(e.tween("oy")->keys[0].target, -0.2);
    EXPECT_EQ(e.tween("oy")->keys[0].duration, 150);
    e.setState(BotState::error);
    ASSERT_NE(e.tween("ox"), nullptr);
    EXPECT_EQ(e.tween("ox")->keys.size(), 4u);
    e.setState(BotState::ratelimit);
    ASSERT_FALSE(e.particles.empty());
    EXPECT_EQ(e.particles.back().type, Particle::ParticleType::sweat);

    // Finished: a one-turn somersault in 0.95 s that lands with a squash, and five sparks after 0.5 s.
    e.particles.clear();
    e.setState(BotState::finished);
    EXPECT_EQ(e.rollTurns, 1);
    EXPECT_NEAR(e.tween("roll")->keys[0].target, 2 * M_PI, 1e-12);
    EXPECT_EQ(e.tween("roll")->keys[0].duration, 950);
    rig.run(0.4);
    EXPECT_TRUE(e.particles.empty());
    rig.run(0.15);
    EXPECT_EQ(e.particles.size(), 5u);
    rig.run(0.5);
    EXPECT_EQ(e.roll, 0);
    EXPECT_TRUE(e.isLocked("sy"));  // the landing squash

    // Dizzy: two turns in 1.3 s, and the badge goes.
    e.setState(BotState::dizzy);
    EXPECT_EQ(e.rollTurns, 2);
    EXPECT_NEAR(e.tween("roll")->keys[0].target, 4 * M_PI, 1e-12);
    rig.run(0.15);
    EXPECT_FALSE(e.badge.has_value());
}

TEST(BotEngineStates, BadgeChangesAndTheUpdateHint) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    auto red = BadgeType::dot(BotColor::rgb(1, 0, 0));
    e.setBadge(red);
    rig.run(0.15);
    ASSERT_TRUE(e.badge.has_value());
    rig.run(0.3);
    int token = e.badgeToken;
    e.setBadge(BadgeType::dot(BotColor::rgb(1, 0, 0)));  // same case and colour: nothing
    EXPECT_EQ(e.badgeToken, token);
    e.setBadge(BadgeType::dot(BotColor::rgb(0, 0, 1)));  // another colour: out and in again
    EXPECT_EQ(e.badgeToken, token + 1);
    EXPECT_EQ(e.tween("badgeS")->keys[0].target, 0.0);
    EXPECT_EQ(e.tween("badgeS")->keys[0].duration, 90);

    // setBadge(none) clears after 0.1 s, unless a newer badge comes first.
    e.setBadge(std::nullopt);
    rig.frame();
    e.setBadge(BadgeType::bang(BotColor::rgb(0, 1, 0)));
    rig.run(0.15);
    ASSERT_TRUE(e.badge.has_value());
    EXPECT_EQ(e.badge->kind, BadgeType::Kind::bang);
    e.setBadge(std::nullopt);
    rig.run(0.15);
    EXPECT_FALSE(e.badge.has_value());
    EXPECT_FALSE(e.isLocked("badgeS"));

    // The update hint shows the blue arrow in any state, and blinks.
    e.setState(BotState::working);
    rig.run(0.5);
    e.setUpdateHint(true);
    EXPECT_TRUE(e.isLocked("open"));
    rig.run(0.15);
    ASSERT_TRUE(e.badge.has_value());
    EXPECT_EQ(e.badge->kind, BadgeType::Kind::arrow);
    // Another state replaces it with its own badge; idle and sleeping keep the arrow.
    e.setState(BotState::error);
    rig.run(0.15);
    EXPECT_EQ(e.badge->kind, BadgeType::Kind::dot);
    e.setState(BotState::sleeping);
    rig.run(0.15);
    EXPECT_EQ(e.badge->kind, BadgeType::Kind::arrow);
    e.setUpdateHint(false);
    rig.run(0.15);
    EXPECT_FALSE(e.badge.has_value());
    // Without the hint, idle removes the badge.
    e.setState(BotState::working);
    rig.run(0.15);
    e.setState(BotState::idle);
    rig.run(0.15);
    EXPECT_FALSE(e.badge.has_value());
}

TEST(BotEngineLifetime, DelayedStepsOfAGoneEngineDoNothing) {
    BotRig rig;
    rig.engine->greet();
    rig.engine->setState(BotState::finished);
    rig.engine.reset();
    rig.loop.advance(3);  // the pending greeting and sparks find no engine
    EXPECT_TRUE(rig.sounds.empty());
}
