/*
 * Checks two things: which files decode into a clip, and how the silent output's players keep
 * time. Decoding is tried on a bundled sound, on tones written in three formats and on inputs that
 * must be refused. The player test needs no sound device and no waiting: a manual clock moves the
 * positions, and a callback collects the events that are compared at the end.
 */
#include "Platform/Services/AudioOut.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Files.h"
#include "support/AudioFiles.h"
#include "support/TempHome.h"

using namespace lf;
namespace fs = std::filesystem;

TEST(AudioOut, DecodesTheBuiltInSoundsAndCommonFormatsAndRefusesTheRest) {
    auto pop = decodeAudioFile(Bundle::resource("Sounds/pop.wav"));
    ASSERT_TRUE(pop);
    EXPECT_EQ(pop->sampleRate, 22050);
    EXPECT_EQ(pop->channels, 1);
    EXPECT_NEAR(pop->duration(), 0.06, 0.001);
    EXPECT_TRUE(pop->source.ends_with("pop.wav"));

    test::TempDir dir;
    for (auto [name, kind] : {std::pair{"t.wav", test::AudioFileKind::wav},
                              {"t.aiff", test::AudioFileKind::aiff},
                              {"t.mp3", test::AudioFileKind::mp3}}) {
        ASSERT_TRUE(test::writeTone(dir.path() / name, kind, 0.25)) << name;
        auto clip = decodeAudioFile(dir.path() / name);
        ASSERT_TRUE(clip) << name;
        EXPECT_NEAR(clip->duration(), 0.25, 0.06) << name;  // MP3 frames pad the end
    }

    // The write returns something that is false on success, so these asserts make sure the bad
    // files really exist before decoding them.
    ASSERT_FALSE(writeFileAtomically(dir.path() / "notes.wav", "not a sound at all"));
    ASSERT_FALSE(writeFileAtomically(dir.path() / "empty.wav", ""));
    for (const char* bad : {"notes.wav", "empty.wav", "missing.wav"})
        EXPECT_FALSE(decodeAudioFile(dir.path() / bad)) << bad;
    EXPECT_FALSE(decodeAudioFile(dir.path()));  // a folder
}

TEST(AudioOut, TheSilentOutputsPlayersKeepTimeLikeRealOnes) {
    ManualClock clock;
    std::vector<AudioEvent> events;
    NullAudioOut out(clock, [&](const AudioEvent& e) { events.push_back(e); });
    auto clip = std::make_shared<AudioClip>();
    clip->source = "one-second";
    clip->sampleRate = 1000;
    clip->channels = 1;
    // 1,000 mono samples at 1,000 Hz last exactly one second, so each clock step below reads
    // directly as a position.
    clip->samples.assign(1000, 0.1f);

    EXPECT_FALSE(out.makePlayer(std::make_shared<AudioClip>()));  // nothing to play
    auto a = out.makePlayer(clip);
    auto b = out.makePlayer(clip);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(out.playersMade(), 2);
    EXPECT_DOUBLE_EQ(a->duration(), 1.0);

    a->setVolume(0.3f);
    a->play();
    EXPECT_TRUE(a->isPlaying());
    clock.advance(0.4);
    EXPECT_NEAR(a->currentTime(), 0.4, 1e-9);
    a->stop();  // keeps its place
    EXPECT_FALSE(a->isPlaying());
    clock.advance(5);
    EXPECT_NEAR(a->currentTime(), 0.4, 1e-9);
    a->play();  // resumes: 0.6 s left
    clock.advance(0.59);
    EXPECT_TRUE(a->isPlaying());
    // 0.59 + 0.02 passes the 0.6 s that were left. Reaching the end puts the position back to 0,
    // unlike stop().
    clock.advance(0.02);
    EXPECT_FALSE(a->isPlaying());
    EXPECT_EQ(a->currentTime(), 0);

    b->play();
    clock.advance(0.9);
    b->setCurrentTime(0);  // seeking a playing player restarts its second
    // Without the seek 0.9 + 0.5 would be past the end; with it the player is only at 0.5.
    clock.advance(0.5);
    EXPECT_TRUE(b->isPlaying());
    b->fadeVolume(0, 0.25);
    // The clock has not moved since the fade began, so volume() already reports the target.
    EXPECT_EQ(b->volume(), 0);

    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0].kind, AudioEvent::Kind::setVolume);
    EXPECT_EQ(events[1].kind, AudioEvent::Kind::play);
    // Players are numbered from 0 in the order they were made: a is 0, b is 1.
    EXPECT_EQ(events[1].player, 0);
    EXPECT_FLOAT_EQ(events[1].volume, 0.3f);
    EXPECT_EQ(events[1].source, "one-second");
    EXPECT_EQ(events.back().kind, AudioEvent::Kind::fade);
    EXPECT_EQ(events.back().player, 1);
    EXPECT_DOUBLE_EQ(events.back().duration, 0.25);
}
