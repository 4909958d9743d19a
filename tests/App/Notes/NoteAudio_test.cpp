/*
 * Drives a channel recorder through its whole life on a fake clock, then checks the resampler that
 * feeds such audio. Blocks go in through append, which places the first one by the clock and
 * counts samples from then on. The same samples leave by two routes: takeChunk hands out live
 * pieces, and the WAV file is read back with WavReader. Closing ends only the file route, so total
 * can grow past the frames on disk. Times become sample counts at 16,000 per second throughout.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "App/Dictation/ParakeetEngine.h"
#include "App/Notes/NoteAudio.h"
#include "App/Notes/NoteSpeech.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Services/WavFile.h"
#include "support/TempHome.h"

namespace lf {
namespace {

namespace fs = std::filesystem;

// A recorder on a clock the test sets.
struct Rig {
    // The clock callback made below holds this Rig's address, so the Rig must stay in place and
    // outlive its recorder. Each test declares the recorder after the Rig, so it is destroyed
    // first.
    test::TempDir dir;
    double clock = 100.0;
    std::unique_ptr<ChannelRecorder> make(double origin = 100.0) {
        return ChannelRecorder::make(dir.path() / "mic.wav", "test.notetaker.mic", origin, [this] { return clock; });
    }
};

// The factor sqrt(2) makes amplitude the RMS level and not the peak: 0.1 gives peaks near 0.141.
std::vector<float> tone(size_t count, float amplitude) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = amplitude * std::sin(float(i) * 0.05f) * std::sqrt(2.f);
    return out;
}

TEST(ChannelRecorder, TheFirstBlockSitsAtItsCaptureTimeOnTheSharedTimeline) {
    struct Case {
        double captureAt;  // seconds after the origin of the block's first sample
        long long zeros;
    };
    // Expected silence is the capture time in samples, with a limit at both ends. 0.3 s gives
    // 4,800 zeros, 0.005 s (80 samples) is too small to pad, and 25 s stops at 160,000 zeros,
    // which is 10 s.
    for (const auto& c : std::vector<Case>{{0.3, 4800}, {0.005, 0}, {25.0, 160'000}}) {
        Rig rig;
        auto rec = rig.make(0.0);
        // The block of 8,000 samples (0.5 s) is handed over once it has been captured.
        rig.clock = c.captureAt + 0.5;
        rec->append(std::vector<float>(8000, 0.5f));
        EXPECT_EQ(rec->total(), 8000 + c.zeros) << c.captureAt;
        rec->closeNow();
        auto reader = WavReader::open(rig.dir.path() / "mic.wav");
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->frames(), 8000 + c.zeros);
    }
    // An empty block changes nothing: no silence, no level.
    Rig rig;
    auto rec = rig.make();
    rig.clock = 101.0;
    rec->append({});
    EXPECT_EQ(rec->total(), 0);
    EXPECT_EQ(rec->level(), 0.f);
}

TEST(ChannelRecorder, LiveChunksAreCutAtPausesOrFromEighteenSeconds) {
    struct Case {
        double pendingSeconds;
        float tailLevel;
        bool cut;
    };
    // Rows sit on both sides of the two limits. Silence at 3.9 s is still too early, 4.0 s is
    // enough with a tail as quiet as 0.011, and from 18.0 s even a loud tail no longer holds the
    // cut back.
    const std::vector<Case> cases = {
        {3.9, 0.0f, false}, {4.0, 0.011f, true}, {17.9, 0.2f, false}, {18.0, 0.2f, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto rec = rig.make();
        const auto n = static_cast<size_t>(c.pendingSeconds * 16'000);
        auto samples = tone(n, 0.1f);
        // Overwrites the last 0.5 s with alternating signs, so RMS and peak of the tail both equal
        // tailLevel.
        for (size_t i = n - 8000; i < n; ++i) samples[i] = c.tailLevel * (i % 2 ? 1.f : -1.f);
        // The clock moves by exactly the block's length, so the block starts at the origin: no
        // padding, and chunk->start is 0.
        rig.clock = 100.0 + c.pendingSeconds;
        rec->append(samples);
        auto chunk = rec->takeChunk();
        EXPECT_EQ(chunk.has_value(), c.cut) << c.pendingSeconds;
        if (chunk) {
            EXPECT_EQ(chunk->start, 0.0);
            EXPECT_EQ(chunk->samples.size(), n);
        }
    }
    // A quiet chunk is dropped, and the next one starts after it.
    Rig rig;
    auto rec = rig.make();
    rig.clock = 105.0;
    std::vector<float> quiet(80'000);
    for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = i % 2 ? 0.003f : -0.003f;
    rec->append(quiet);
    // Five seconds would be long enough to cut, but the level of 0.003 is too low to hand out. The
    // samples are still used up, or the next chunk would start at 0.
    EXPECT_FALSE(rec->takeChunk());
    auto loud = tone(80'000, 0.1f);
    // A silent last half second gives the loud block the pause it needs to be cut before 18 s.
    for (size_t i = 72'000; i < 80'000; ++i) loud[i] = 0;
    rec->append(loud);
    auto next = rec->takeChunk();
    ASSERT_TRUE(next);
    // 80,000 dropped samples / 16,000 = 5.0. The clock was not moved for the second block, so its
    // place comes from the samples counted so far.
    EXPECT_DOUBLE_EQ(next->start, 5.0);
}

TEST(ChannelRecorder, TheFileIsAPrivateValidWavWhileRecordingAndAfterClose) {
    ManualMainLoop loop;
    Rig rig;
    auto rec = rig.make();
    const auto samples = tone(48'000, 0.25f);
    // With the clock still at the origin, the block would begin 2 s before it. That adds no
    // padding, so frame counts below equal the samples appended.
    rig.clock = 100.0;
    rec->append({samples.begin(), samples.begin() + 32'000});
    // While recording: the header already counts what has been written.
    EXPECT_TRUE(loop.runUntil([&] {
        auto r = WavReader::open(rig.dir.path() / "mic.wav");
        return r && r->frames() == 32'000;
    }));
    rec->append({samples.begin() + 32'000, samples.end()});
    bool closed = false;
    start([&]() -> Task<void> {
        co_await rec->close();
        closed = true;
    }, loop);
    // Closing is asynchronous and finishes only while the loop is driven; reading the file before
    // that could miss the last block.
    ASSERT_TRUE(loop.runUntil([&] { return closed; }));
    auto reader = WavReader::open(rig.dir.path() / "mic.wav");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->sampleRate(), 16'000);
    EXPECT_EQ(reader->frames(), 48'000);
    std::vector<float> back;
    // Each read appends to back, so the loop gathers the whole file until a read returns 0.
    while (reader->read(back, 10'000) > 0) {
    }
    ASSERT_EQ(back.size(), samples.size());
    for (size_t i = 0; i < samples.size(); i += 997) EXPECT_NEAR(back[i], samples[i], 1.0 / 16'000);
    struct stat st {};
    ASSERT_EQ(::stat((rig.dir.path() / "mic.wav").c_str(), &st), 0);
    // Masking with 0777 drops the file type bits; what remains must be read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // After the close, blocks only reach the live state.
    rec->append(std::vector<float>(1000, 0.1f));
    // Closing a second time must leave the finished file as it is.
    rec->closeNow();
    EXPECT_EQ(WavReader::open(rig.dir.path() / "mic.wav")->frames(), 48'000);
    EXPECT_EQ(rec->total(), 49'000);
    // The levels of the file, window by window across block edges: 3 s gives 150.
    EXPECT_EQ(fileLevels(rig.dir.path() / "mic.wav").size(), 150u);
    // A file that cannot be opened yields an empty list and no error.
    EXPECT_TRUE(fileLevels(rig.dir.path() / "missing.wav").empty());
}

TEST(ChannelRecorder, TheResamplerJoinsBuffersWithoutSeams) {
    // A 440 Hz tone at 48 kHz, converted whole and in capture-sized buffers: the same samples.
    std::vector<float> source(48'000 * 2);
    for (size_t i = 0; i < source.size(); ++i) source[i] = 0.5f * std::sin(2 * M_PI * 440 * double(i) / 48'000);
    auto whole = Resampler16k::make({48'000, 1});
    // A second instance is needed because a resampler carries state from one buffer to the next,
    // and that carry is what is being tested.
    auto pieces = Resampler16k::make({48'000, 1});
    ASSERT_TRUE(whole && pieces);
    AudioPCMBuffer all;
    all.sampleRate = 48'000;
    all.channels = {source};
    const auto expected = whole->convert(all);
    std::vector<float> joined;
    for (size_t at = 0; at < source.size(); at += 2048) {
        AudioPCMBuffer b;
        b.sampleRate = 48'000;
        b.channels = {std::vector<float>(source.begin() + long(at),
                                         source.begin() + long(std::min(source.size(), at + 2048)))};
        auto out = pieces->convert(b);
        joined.insert(joined.end(), out.begin(), out.end());
    }
    // The two outputs may differ in length by what is still held back at the end, so only the
    // common part is compared. Two seconds would be 32,000 samples; more than 31,000 must have
    // come out.
    const size_t n = std::min(expected.size(), joined.size());
    ASSERT_GT(n, 31'000u);
    double worst = 0;
    for (size_t i = 0; i < n; ++i) worst = std::max(worst, double(std::abs(expected[i] - joined[i])));
    EXPECT_LT(worst, 1e-3);
}

}  // namespace
}  // namespace lf
