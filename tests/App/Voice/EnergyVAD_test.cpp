/*
 * Feeds a voice detector that compares each buffer's power with a learned background, first
 * directly and then through VoiceAudio with a fake microphone in front. A segment can open only
 * after the calibration buffers have set the noise floor, so the tests push quiet buffers first
 * when they need one. The detector counts in buffers, not seconds, so its limits follow the length
 * of the buffers that really arrive. Tests that expect callbacks run the manual main loop before
 * they read the final counters.
 */
#include "App/Voice/EnergyVAD.h"

#include <gtest/gtest.h>

#include "App/Voice/VoiceAudio.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "support/TempHome.h"
#include "tests/App/Voice/VoiceFakes.h"

using namespace lf;

// The limits stand for roughly fixed times: 0.5 s of calibration, 0.8 s of quiet and 30.2 s of
// activity. At 44100 / 1024 = 43.07 buffers a second, 1302 buffers last 30.2 s; at 10 a second the
// same time takes 302. Results go to the nearest whole buffer, so 4 a second gives 121.
TEST(EnergyVAD, TunesLimitsAndPrerollToTheRealBufferRate) {
    struct Case {
        double rate;
        size_t frames;
        int calib, silence, active;
        size_t preroll;
    };
    const Case cases[] = {
        {48000, 4800, 5, 8, 302, 5},    // 10 buffers a second
        {44100, 1024, 22, 35, 1302, 22},  // the tuning's own rate (43.07/s)
        {16000, 4000, 2, 3, 121, 2},    // 4 a second: the pre-roll's floor
        {16000, 3200, 3, 4, 151, 3},    // 5 a second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        test::TempHome home;
        ManualMainLoop loop;
        test::FakeAudioIn in;
        in.format = AudioFormat{c.rate, 1};
        auto audio = std::make_shared<VoiceAudio>(in);
        audio->start();
        // A single buffer must be enough to tune everything, because its frame count is what gives
        // the buffer rate.
        in.last->tap(test::toneBuffer(c.rate, c.frames, 1e-6));
        EXPECT_EQ(audio->vad().calibLimit, c.calib);
        EXPECT_EQ(audio->vad().silenceLimit, c.silence);
        EXPECT_EQ(audio->vad().activeLimit, c.active);
        EXPECT_EQ(audio->prerollCapacity(), c.preroll);
        if (c.rate == 48000) {
            EXPECT_NEAR(audio->vad().kCalib, 0.503, 0.001);
        }
    }
}

// 5040 frames would give 9.52 buffers a second and an active limit of 288, so a limit still at 302
// shows that the small change was ignored. Halving the length to 2400 doubles the rate, and the
// limits and the pre-roll double with it.
TEST(EnergyVAD, ReTunesOnlyWhenTheBufferLengthChangesByMoreThanFivePercent) {
    test::TempHome home;
    ManualMainLoop loop;
    test::FakeAudioIn in;
    auto audio = std::make_shared<VoiceAudio>(in);
    audio->start();
    in.last->tap(test::toneBuffer(48000, 4800, 1e-6));
    in.last->tap(test::toneBuffer(48000, 5040, 1e-6));  // +5 %: kept
    EXPECT_EQ(audio->vad().activeLimit, 302);
    in.last->tap(test::toneBuffer(48000, 2400, 1e-6));  // 20 a second
    EXPECT_EQ(audio->vad().activeLimit, 605);
    EXPECT_EQ(audio->prerollCapacity(), 10u);
}

TEST(EnergyVAD, CalibrationIsSilentAndASteadySoundBecomesTheBackground) {
    EnergyVAD vad;
    vad.setFrameRate(10);  // calib 5, silence 8, active 302
    for (int i = 0; i < vad.calibLimit; ++i) EXPECT_EQ(vad.feed(1.0), EnergyVAD::Event::none) << i;  // however loud
    EnergyVAD quiet;
    quiet.setFrameRate(10);
    for (int i = 0; i < quiet.calibLimit; ++i) quiet.feed(1e-6);
    EXPECT_EQ(quiet.feed(1e-3), EnergyVAD::Event::started);
    // Starts at 1 for the buffer that returned started; the one that returns ended is not counted.
    // With a limit of 302 the end therefore comes on the 302nd call after the start.
    int frames = 1;
    EnergyVAD::Event e = EnergyVAD::Event::none;
    while ((e = quiet.feed(1e-3)) == EnergyVAD::Event::none) ++frames;
    EXPECT_EQ(e, EnergyVAD::Event::ended);
    EXPECT_EQ(frames, quiet.activeLimit);
    EXPECT_NEAR(quiet.noisePower, 1e-3, 1e-6);
    // The floor has risen to the sound's own power, so the same 1e-3 that opened a segment no
    // longer stands out.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(quiet.feed(1e-3), EnergyVAD::Event::none);
}

TEST(EnergyVAD, ASegmentEndsAfterTheQuietLimitAndLoudFramesRestartTheCount) {
    EnergyVAD vad;
    vad.setFrameRate(10);
    for (int i = 0; i < vad.calibLimit; ++i) vad.feed(1e-6);
    ASSERT_EQ(vad.feed(1e-3), EnergyVAD::Event::started);
    // The quiet limit is 8 here, so seven quiet frames must not end the segment. If the loud frame
    // did not restart the count, the first quiet frame after it would be the eighth and would end
    // it too soon.
    for (int i = 0; i < vad.silenceLimit - 1; ++i) EXPECT_EQ(vad.feed(1e-7), EnergyVAD::Event::none);
    EXPECT_EQ(vad.feed(1e-3), EnergyVAD::Event::none);  // loud again: the quiet count restarts
    for (int i = 0; i < vad.silenceLimit - 1; ++i) EXPECT_EQ(vad.feed(1e-7), EnergyVAD::Event::none);
    EXPECT_EQ(vad.feed(1e-7), EnergyVAD::Event::ended);
    EXPECT_FALSE(vad.isActive);
}

TEST(VoiceAudio, WakeModeForwardsOnlyTheSegmentAndStopEndsItOnce) {
    test::TempHome home;
    ManualMainLoop loop;
    test::FakeAudioIn in;
    auto audio = std::make_shared<VoiceAudio>(in);
    int starts = 0, ends = 0, forwarded = 0, levels = 0;
    audio->onVoiceStart = [&] { ++starts; };
    audio->onVoiceEnd = [&] { ++ends; };
    audio->onBuffer = [&](const AudioPCMBuffer& b) {
        ++forwarded;
        EXPECT_EQ(b.sampleRate, 16000);
        EXPECT_EQ(b.channelCount(), 1);
    };
    audio->onMicLevel = [&](double) { ++levels; };
    audio->start();
    audio->start();  // a second start does nothing
    EXPECT_EQ(in.made, 1);
    in.push(1e-6, 5);  // calibration
    in.push(1e-6, 3);
    EXPECT_EQ(forwarded, 0);
    // Eight buffers went in before these four, so a total of exactly 4 also shows that calibration
    // and idle buffers are held back.
    in.push(1e-2, 4);
    loop.runPending();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(forwarded, 4);  // the buffer that starts a segment is forwarded
    EXPECT_EQ(audio->prerollCount(), 5u);
    EXPECT_EQ(levels, 0);  // no level in wake mode
    // Stopping inside an open segment has to report its end, or a listener that saw the start
    // would never see it close. The second stop finds nothing open.
    audio->stop();
    audio->stop();
    loop.runPending();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(audio->prerollCount(), 0u);
}

TEST(VoiceAudio, CommandModeForwardsEverythingAndReportsAClampedLevelEverySecondBuffer) {
    test::TempHome home;
    ManualMainLoop loop;
    test::FakeAudioIn in;
    auto audio = std::make_shared<VoiceAudio>(in);
    int starts = 0, forwarded = 0;
    std::vector<double> levels;
    audio->onVoiceStart = [&] { ++starts; };
    audio->onBuffer = [&](const AudioPCMBuffer&) { ++forwarded; };
    audio->onMicLevel = [&](double l) { levels.push_back(l); };
    audio->start();
    in.push(1e-6, 5);
    // Switched on after calibration, so the count below covers only the six buffers pushed in this
    // mode.
    audio->bypassVAD = true;
    in.push(0.1, 6);  // loud: 0.1 × 2000 is far above 1
    loop.runPending();
    EXPECT_EQ(forwarded, 6);
    EXPECT_EQ(starts, 0);
    ASSERT_EQ(levels.size(), 3u);
    for (double l : levels) EXPECT_DOUBLE_EQ(l, 1.0);
    EXPECT_GT(audio->lastVoicedTime.load(), 0);
}

TEST(VoiceAudio, AResetRequestDuringASegmentSendsNoEndAndKeepsTheFloor) {
    test::TempHome home;
    ManualMainLoop loop;
    test::FakeAudioIn in;
    auto audio = std::make_shared<VoiceAudio>(in);
    int starts = 0, ends = 0;
    audio->onVoiceStart = [&] { ++starts; };
    audio->onVoiceEnd = [&] { ++ends; };
    audio->start();
    in.push(1e-6, 5);
    in.push(1e-2, 2);
    const double floor = audio->vad().noisePower;
    // The flag is only a request: the next buffer carries it out, hence the extra push before the
    // checks.
    audio->pendingVADReset = true;
    in.push(1e-6, 1);
    loop.runPending();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 0);
    EXPECT_FALSE(audio->vad().isActive);
    EXPECT_NEAR(audio->vad().noisePower, floor, floor * 0.05);  // one idle frame of smoothing, no reset
    // A full count means the detector goes on listening with the floor it has, without a new
    // calibration period.
    EXPECT_EQ(audio->vad().calibCount, audio->vad().calibLimit);
}

TEST(VoiceAudio, AMicrophoneThatCannotOpenThrows) {
    test::TempHome home;
    ManualMainLoop loop;
    test::FakeAudioIn in;
    in.format.reset();
    auto audio = std::make_shared<VoiceAudio>(in);
    EXPECT_THROW(audio->start(), VoiceAudio::StartError);
}
