#include <gtest/gtest.h>

#include <cmath>

#include "YarvoKit/BotEngine.h"
#include "support/BotRig.h"

using namespace lf;
using test::BotRig;
using test::ScriptedRandom;

namespace {
// Keeps the ambient blink out of the way of a timeline.
void noBlinks(BotEngine& e) {
    e.nextBlink = 1e12;
}
}  // namespace

TEST(BotEmotes, EyeOverridesAndTweensOfEachEmote) {
    struct Row {
        BotEmote emote;
        EyeShape eye;
        const char* tweened;  // properties the emote animates
    } rows[] = {
        {BotEmote::love, EyeShape::heart, "blush oy"},
        {BotEmote::surprised, EyeShape::dot, "oy es"},
        {BotEmote::proud, EyeShape::star, "sy sx tilt blush"},
        {BotEmote::wink, EyeShape::wink, "tilt"},
        {BotEmote::yawn, EyeShape::tired, "sy sx"},
        {BotEmote::happy, EyeShape::happy, "blush"},
        {BotEmote::annoyed, EyeShape::line, ""},
        {BotEmote::listening, EyeShape::wide, "tilt es"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(rawValue(r.emote)));
        BotRig rig;
        BotEngine& e = *rig.engine;
        e.triggerEmote(r.emote);
        EXPECT_EQ(e.eyeOverride, r.eye);
        EXPECT_NEAR(e.eyeOverrideUntil - rig.now(), r.emote == BotEmote::annoyed ? 0.8 : 1.8, 1e-9);
        std::string want = r.tweened;
        for (const char* p : {"blush", "oy", "es", "sy", "sx", "tilt"})
            EXPECT_EQ(e.isLocked(p), want.find(p) != std::string::npos) << p;
    }
}

TEST(BotEmotes, AnnoyedShowsTheLineEyeForPointEightSecondsAndSoundsOnce) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.triggerEmote(BotEmote::annoyed, 5.0, true);
    rig.frame();
    EXPECT_TRUE(rig.sounds.empty());
    rig.frame();
    EXPECT_EQ(rig.sounds, std::vector<std::string>{"annoyed"});  // 0.06 s later, silent or not
    rig.run(0.65);
    EXPECT_EQ(e.eyeOverride, EyeShape::line);
    rig.run(0.1);
    EXPECT_FALSE(e.eyeOverride.has_value());
}

TEST(BotEmotes, LoveTimelineHoldsTheBlushForTheEmoteAndSendsFourHearts) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    noBlinks(e);
    e.triggerEmote(BotEmote::love, 1.8);
    ASSERT_EQ(e.particles.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(e.particles[size_t(i)].age, -0.14 * i, 1e-12);
        EXPECT_GE(e.particles[size_t(i)].life, 1.3);
        EXPECT_LE(e.particles[size_t(i)].life, 1.8);
    }
    const struct {
        double at, lo, hi;
    } samples[] = {{0.15, 0.5, 0.95}, {0.4, 1, 1}, {1.0, 1, 1}, {1.45, 1, 1}, {1.75, 0.01, 0.51}, {2.0, 0, 0}};
    double t = 0;
    for (const auto& s : samples) {
        rig.run(s.at - t);
        t = s.at;
        EXPECT_GE(e.blush, s.lo - 1e-9) << s.at;
        EXPECT_LE(e.blush, s.hi + 1e-9) << s.at;
    }
    EXPECT_FALSE(e.isLocked("blush"));
    EXPECT_FALSE(e.eyeOverride.has_value());
}

TEST(BotEmotes, DurationsShorterThanTheHeldSegmentDoNotStickTheirProperties) {
    // love holds for d - 0.6 s: a 0.3 s emote gives a negative segment, which must end at once.
    BotRig rig;
    BotEngine& e = *rig.engine;
    noBlinks(e);
    e.triggerEmote(BotEmote::love, 0.3);
    e.triggerEmote(BotEmote::proud, 0.2);
    rig.run(1.0);
    for (const char* p : {"blush", "tilt", "sy", "sx", "oy"}) EXPECT_FALSE(e.isLocked(p)) << p;
    EXPECT_NEAR(e.blush, 0, 1e-12);
}

TEST(BotEmotes, YawnClosesTheEyesAfterPointSevenSecondsAndSendsTwoZs) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.triggerEmote(BotEmote::yawn, 1.8);
    rig.run(0.65);
    EXPECT_EQ(e.eyeOverride, EyeShape::tired);
    EXPECT_TRUE(e.particles.empty());
    rig.run(0.1);
    EXPECT_EQ(e.eyeOverride, EyeShape::closed);
    ASSERT_EQ(e.particles.size(), 2u);
    EXPECT_EQ(e.particles[0].type, Particle::ParticleType::z);
    EXPECT_GT(e.particles[0].age, 0);
    EXPECT_LT(e.particles[1].age, e.particles[0].age);  // the second one appears 0.14 s later
    rig.run(1.0);
    EXPECT_EQ(e.eyeOverride, EyeShape::closed);
    rig.run(0.1);  // past d = 1.8
    EXPECT_FALSE(e.eyeOverride.has_value());
}

TEST(BotEmotes, PermanentEmotes) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.triggerEmote(BotEmote::happy, 1.0);
    e.setPermanentEmote(BotEmote::wink);  // keeps whatever eye is shown
    EXPECT_EQ(e.eyeOverride, EyeShape::happy);
    EXPECT_FALSE(e.permanentEye.has_value());
    e.setPermanentEmote(BotEmote::love);  // replaces a temporary override at once
    EXPECT_EQ(e.eyeOverride, EyeShape::heart);
    EXPECT_EQ(e.eyeOverrideUntil, BotEngine::kForever);
    e.setPermanentEmote(std::nullopt);  // a lasting override goes
    EXPECT_FALSE(e.eyeOverride.has_value());
    EXPECT_EQ(e.eyeOverrideUntil, 0);

    e.triggerEmote(BotEmote::surprised, 1.0);
    e.setPermanentEmote(std::nullopt);  // a temporary one runs on until its end
    EXPECT_EQ(e.eyeOverride, EyeShape::dot);
    rig.run(0.9);
    EXPECT_EQ(e.eyeOverride, EyeShape::dot);
    rig.run(0.2);
    EXPECT_FALSE(e.eyeOverride.has_value());

    double before = rig.now();
    e.setPermanentEmote(BotEmote::happy);
    EXPECT_GE(e.miniNextBehavior, before + 0.8);
    EXPECT_LE(e.miniNextBehavior, before + 2.5);
}

TEST(BotEmotes, EmitPlacesParticlesFromTheRandomSource) {
    auto random = std::make_shared<ScriptedRandom>(0.0);
    BotRig rig(random);
    BotEngine& e = *rig.engine;
    e.particles.clear();
    // x, y, vx, vy, life, rot, size for each particle.
    random->push({1, 1, 1, 1, 1, 0.5, 1});
    e.emit(Particle::ParticleType::z, 1);
    ASSERT_EQ(e.particles.size(), 1u);
    const Particle& z = e.particles[0];
    EXPECT_NEAR(z.x, 0.45 + 0.55, 1e-12);
    EXPECT_NEAR(z.y, -0.9, 1e-12);
    EXPECT_NEAR(z.vx, 0.175 + 0.18, 1e-12);
    EXPECT_NEAR(z.vy, -0.8, 1e-12);
    EXPECT_NEAR(z.life, 1.8, 1e-12);
    EXPECT_NEAR(z.rot, M_PI, 1e-12);
    EXPECT_NEAR(z.size, 0.23, 1e-12);
    e.emit(Particle::ParticleType::spark, 3);  // all draws 0
    ASSERT_EQ(e.particles.size(), 4u);
    EXPECT_NEAR(e.particles[1].x, -0.45, 1e-12);
    EXPECT_NEAR(e.particles[3].age, -0.28, 1e-12);
    e.emit(Particle::ParticleType::star, 0);
    e.emit(Particle::ParticleType::star, -2);
    EXPECT_EQ(e.particles.size(), 4u);
}

TEST(BotEmotes, SlapsTurnIntoDizzinessOnTheThirdWithinTheWindow) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.slap();
    EXPECT_EQ(rig.soundCount("slap"), 1);
    EXPECT_EQ(e.eyeOverride, EyeShape::line);
    EXPECT_TRUE(e.isLocked("sy"));
    EXPECT_NEAR(e.physVy, 0.6 - 1.2, 1e-12);
    EXPECT_NEAR(std::abs(e.physVx), 0.7, 1e-12);
    rig.run(0.1);
    EXPECT_EQ(rig.soundCount("annoyed"), 1);
    rig.run(0.7);
    e.slap();
    rig.run(0.75);
    e.slap();  // 1.55 s after the first: the third within 1.7 s
    EXPECT_EQ(rig.dizzyPosts, 1);
    EXPECT_TRUE(e.slapTimes.empty());
    rig.run(0.1);
    EXPECT_EQ(rig.soundCount("annoyed"), 2);  // the dizzy slap is not annoyed
    e.slap();                                 // first of a new series
    EXPECT_EQ(e.slapTimes.size(), 1u);
    EXPECT_EQ(rig.dizzyPosts, 1);

    // Slaps spread wider than 1.7 s never add up.
    rig.run(2);
    e.slapTimes.clear();
    for (int i = 0; i < 4; ++i) {
        e.slap();
        rig.run(0.9);
    }
    EXPECT_EQ(rig.dizzyPosts, 1);
    EXPECT_EQ(e.slapTimes.size(), 2u);

    // While dizzy, slaps are ignored entirely.
    e.setState(BotState::dizzy);
    size_t sounds = rig.sounds.size();
    e.slap();
    EXPECT_EQ(rig.sounds.size(), sounds);
    EXPECT_EQ(e.slapTimes.size(), 2u);
}

TEST(BotEmotes, GreetingTimelineAndInterruptions) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    double start = rig.now();
    e.greet();
    EXPECT_NEAR(e.waveStart, start + 0.45, 1e-9);
    EXPECT_NEAR(e.waveUntil, start + 1.55, 1e-9);
    EXPECT_EQ(e.eyeOverride, EyeShape::happy);
    rig.run(0.3);
    EXPECT_EQ(rig.soundCount("greet"), 1);
    EXPECT_TRUE(e.isLocked("hands"));
    rig.run(0.4);  // 0.7 s: waving, the lean follows the wave
    EXPECT_NEAR(e.tgTilt, 0.07 * std::sin(2 * M_PI * 1.2 * (rig.now() - e.waveStart)) - 0.06, 1e-9);
    EXPECT_NEAR(e.hands, 1, 1e-9);
    rig.run(0.9);  // 1.6 s: the wave is over and the hands go down
    EXPECT_EQ(e.waveUntil, 0);
    EXPECT_EQ(e.tween("hands")->keys[0].target, 0.0);
    rig.run(0.2);  // 1.8 s: a short happy look again
    EXPECT_EQ(e.eyeOverride, EyeShape::happy);
    EXPECT_LT(e.eyeOverrideUntil, rig.now() + 0.3);

    // Greeting twice: only the second one's delayed steps act.
    BotRig twice;
    twice.engine->greet();
    twice.frame();
    twice.engine->greet();
    twice.run(2);
    EXPECT_EQ(twice.soundCount("greet"), 1);

    // A slap during a greeting ends it: the hands go down in 150 ms and the late steps do nothing.
    BotRig slapped;
    BotEngine& s = *slapped.engine;
    s.greet();
    slapped.run(0.6);
    s.slap();
    EXPECT_EQ(s.waveUntil, 0);
    EXPECT_EQ(s.waveStart, 0);
    ASSERT_NE(s.tween("hands"), nullptr);
    EXPECT_EQ(s.tween("hands")->keys[0].duration, 150);
    slapped.run(0.2);
    EXPECT_EQ(s.hands, 0);
    slapped.run(1.5);
    EXPECT_EQ(s.hands, 0);
    EXPECT_NE(s.eyeOverride, EyeShape::happy);

    // Without a greeting running, interruptGreet does nothing.
    BotRig idle;
    int token = idle.engine->greetToken;
    idle.engine->interruptGreet();
    EXPECT_EQ(idle.engine->greetToken, token);
    EXPECT_FALSE(idle.engine->isLocked("hands"));
}

TEST(BotEmotes, SomersaultsRestartAndOnlyTheLastOneLands) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.doRoll(0.5, 1);
    rig.run(0.25);
    EXPECT_GT(e.roll, 0);
    e.doRoll(1.0, 3);
    EXPECT_EQ(e.roll, 0);
    EXPECT_EQ(e.rollTurns, 3);
    rig.run(0.5);
    EXPECT_FALSE(e.isLocked("sy"));  // the first landing never came
    EXPECT_NEAR(e.roll, 3 * M_PI, 0.6);
    rig.run(0.55);
    EXPECT_EQ(e.roll, 0);
    EXPECT_TRUE(e.isLocked("sy"));  // landed with a squash
}

TEST(BotEmotes, GulpOpensTheSlotThenChews) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.gulp();
    EXPECT_EQ(e.slotHTarget, 0.42);
    EXPECT_TRUE(e.isLocked("sy"));
    EXPECT_TRUE(e.isLocked("open"));
    rig.run(0.4);
    EXPECT_EQ(e.slotHTarget, 0.42);
    EXPECT_FALSE(e.isChewing);
    rig.run(0.1);
    EXPECT_EQ(e.slotHTarget, 0);
    EXPECT_TRUE(e.isChewing);
    rig.run(0.75);
    EXPECT_TRUE(e.isChewing);
    rig.run(0.1);
    EXPECT_FALSE(e.isChewing);
}

TEST(BotBehaviours, ListeningPoseAndItsEnd) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.setPermanentEmote(BotEmote::love);
    e.enterListening();
    EXPECT_TRUE(e.isInListeningMode);
    EXPECT_EQ(e.permanentEmote, BotEmote::listening);
    EXPECT_EQ(e.eyeOverride, EyeShape::wide);
    EXPECT_EQ(rig.soundCount("question"), 1);
    EXPECT_GE(e.nextBlink - rig.now(), 2.5);
    EXPECT_LE(e.nextBlink - rig.now(), 3.5);
    rig.run(0.4);
    EXPECT_NEAR(e.listenHandRaise, 1, 1e-9);
    EXPECT_NEAR(e.hands, 1, 1e-9);
    // Waiting for words: the head sways and drops; the microphone level widens the eyes.
    e.lookX = e.lookY = 0;
    e.listeningLevel = 0.5;
    rig.frame();
    double ph = rig.now() - e.t0;
    EXPECT_NEAR(e.tgYaw, 0.06 * std::sin(1.1 * ph), 1e-9);
    EXPECT_NEAR(e.tgPitch, -0.12, 1e-12);
    EXPECT_NEAR(e.tgEs, 1.075, 1e-12);
    e.listeningHasWords = true;
    rig.frame();
    EXPECT_EQ(e.tgYaw, 0);

    e.exitListening(true);
    EXPECT_FALSE(e.isInListeningMode);
    EXPECT_EQ(e.listeningLevel, 0);
    EXPECT_EQ(e.permanentEmote, BotEmote::love);
    EXPECT_EQ(e.eyeOverride, EyeShape::happy);  // a pleased nod
    EXPECT_TRUE(e.isLocked("blush"));
    rig.run(1.1);
    EXPECT_EQ(e.eyeOverride, EyeShape::heart);  // the lasting emote is back
    EXPECT_NEAR(e.listenHandRaise, 0, 1e-9);

    e.enterListening();
    e.exitListening(false);
    EXPECT_EQ(e.tween("sy")->keys[0].target, 0.93);  // a small sag
    EXPECT_FALSE(e.isLocked("blush"));
}

TEST(BotBehaviours, CompactVoiceLookAndItsPhases) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.exitVoiceCompact();  // without an enter: nothing
    EXPECT_FALSE(e.isLocked("es"));

    e.setPermanentEmote(BotEmote::happy);
    e.enterVoiceCompact();
    e.setPermanentEmote(BotEmote::wink);
    e.enterVoiceCompact();  // twice: the first saved emote stays
    EXPECT_EQ(e.voicePrevPermanentEmote, BotEmote::happy);
    EXPECT_EQ(e.tween("es")->keys[0].target, 1.06);
    rig.run(0.25);
    EXPECT_GT(e.es, 1.05);

    e.voiceSubState = BotVoiceSubState::speaking;
    double at = rig.now();
    rig.frame();
    EXPECT_EQ(e.prevVoiceSubState, BotVoiceSubState::speaking);
    EXPECT_EQ(e.tween("es")->keys[0].target, 0.72);
    EXPECT_LE(e.nextBlink, at + 0.05 + 0.12 + 1e-9);
    rig.run(0.15);
    EXPECT_TRUE(e.isLocked("open"));  // blinks within about 0.12 s

    e.voiceSubState = BotVoiceSubState::thinking;
    rig.frame();
    EXPECT_EQ(e.tween("es")->keys[0].target, 0.86);
    EXPECT_NEAR(e.tgPitch, 0.1, 1e-12);

    e.exitVoiceCompact();
    EXPECT_EQ(e.permanentEmote, BotEmote::happy);
    EXPECT_FALSE(e.voicePrevPermanentEmote.has_value());
    EXPECT_EQ(e.voiceSubState, BotVoiceSubState::none);

    // A phase written while the look is off is not acted on; after entering, the first phase acts.
    e.voiceSubState = BotVoiceSubState::thinking;
    rig.run(0.5);
    EXPECT_EQ(e.prevVoiceSubState, BotVoiceSubState::none);
    e.enterVoiceCompact();
    e.voiceSubState = BotVoiceSubState::listening;
    rig.frame();
    EXPECT_EQ(e.prevVoiceSubState, BotVoiceSubState::listening);
    EXPECT_EQ(e.tween("es")->keys[0].target, 1.06);
}

TEST(BotBehaviours, MiniPerformancesByLastingEmote) {
    struct Row {
        std::optional<BotEmote> emote;
        const char* tweened;
        double nextLo, nextHi;
    } rows[] = {
        {BotEmote::love, "tilt", 2.6, 4.1}, {BotEmote::wink, "tilt", 2.2, 4.2}, {BotEmote::happy, "oy sy sx", 2.2, 3.4},
        {BotEmote::annoyed, "yaw", 3, 5.5}, {BotEmote::listening, "", 3, 5},    {std::nullopt, "", 3, 5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.emote ? std::string(rawValue(*r.emote)) : "none");
        BotRig rig;
        BotEngine& e = *rig.engine;
        e.isMini = true;
        e.permanentEmote = r.emote;
        e.particles.clear();
        e.doMiniBehaviorLoop();
        std::string want = r.tweened;
        for (const char* p : {"tilt", "oy", "sy", "sx", "yaw"})
            EXPECT_EQ(e.isLocked(p), want.find(p) != std::string::npos) << p;
        EXPECT_GE(e.miniNextBehavior - rig.now(), r.nextLo);
        EXPECT_LE(e.miniNextBehavior - rig.now(), r.nextHi);
        EXPECT_EQ(e.particles.size(), r.emote == BotEmote::love ? 2u : 0u);
        if (r.emote == BotEmote::wink) {
            EXPECT_EQ(e.eyeOverride, EyeShape::wink);
        }
    }

    // A happy pill retries 0.4 s later while oy is held; an annoyed one 0.5 s later while yaw is held.
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.isMini = true;
    e.permanentEmote = BotEmote::happy;
    e.startTween("oy", {{0, 1000, easeLinear}});
    e.doMiniBehaviorLoop();
    EXPECT_NEAR(e.miniNextBehavior - rig.now(), 0.4, 1e-9);
    EXPECT_FALSE(e.isLocked("sy"));
    e.permanentEmote = BotEmote::annoyed;
    e.startTween("yaw", {{0, 1000, easeLinear}});
    e.doMiniBehaviorLoop();
    EXPECT_NEAR(e.miniNextBehavior - rig.now(), 0.5, 1e-9);

    // Driven by update: a happy pill hops every 2.2-3.4 s.
    BotRig pill;
    BotEngine& p = *pill.engine;
    p.isMini = true;
    p.setPermanentEmote(BotEmote::happy);
    int hops = 0;
    bool wasLocked = false;
    for (int i = 0; i < 400; ++i) {  // 20 s
        pill.frame();
        bool locked = p.tween("sx") && p.tween("sx")->keys.size() == 4;
        if (locked && !wasLocked) ++hops;
        wasLocked = locked;
    }
    EXPECT_GE(hops, 6);
    EXPECT_LE(hops, 9);
}

TEST(BotBehaviours, OutfitChangesFadeOutAndIn) {
    BotRig rig;
    BotEngine& e = *rig.engine;
    e.setOutfit(Outfit::crown, false);
    EXPECT_EQ(e.outfit, Outfit::crown);
    EXPECT_EQ(e.outfitPresence, 1);
    e.setOutfit(Outfit::none, false);
    EXPECT_EQ(e.outfitPresence, 0);

    // From none: fades in, then lands with a squash. Calling it every frame starts one fade only.
    e.setOutfit(Outfit::beanie, true);
    EXPECT_EQ(e.outfit, Outfit::beanie);
    EXPECT_EQ(e.outfitPresence, 0);
    for (int i = 0; i < 4; ++i) {
        rig.frame();
        e.setOutfit(Outfit::beanie, true);
    }
    EXPECT_GT(e.outfitPresence, 0.3);
    EXPECT_LT(e.outfitPresence, 1);
    rig.run(0.2);
    EXPECT_EQ(e.outfitPresence, 1);
    EXPECT_TRUE(e.isLocked("sy"));

    // A -> B, then B -> C before the fade-out ends: B never shows.
    e.setOutfit(Outfit::crown, true);
    rig.run(0.1);
    EXPECT_EQ(e.outfit, Outfit::beanie);
    double mid = e.outfitPresence;
    EXPECT_LT(mid, 1);
    e.setOutfit(Outfit::scarf, true);
    bool sawCrown = false;
    for (int i = 0; i < 20; ++i) {
        rig.frame();
        sawCrown |= e.outfit == Outfit::crown;
    }
    EXPECT_FALSE(sawCrown);
    EXPECT_EQ(e.outfit, Outfit::scarf);
    EXPECT_EQ(e.outfitPresence, 1);
    EXPECT_EQ(e.outfitTarget, Outfit::scarf);

    // To none: still worn during the 180 ms fade, then cleared with presence 0.
    e.setOutfit(Outfit::none, true);
    rig.run(0.15);
    EXPECT_EQ(e.outfit, Outfit::scarf);
    rig.run(0.1);
    EXPECT_EQ(e.outfit, Outfit::none);
    EXPECT_EQ(e.outfitPresence, 0);
}
