#include "Platform/Services/AudioIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <mutex>
#include <thread>

#include "Platform/Foundation/Files.h"
#include "support/AudioFiles.h"
#include "support/TempHome.h"

namespace lf {
namespace {

struct Received {
    std::mutex mutex;
    std::vector<AudioPCMBuffer> buffers;
    size_t count() {
        std::lock_guard lock(mutex);
        return buffers.size();
    }
};

bool waitFor(const std::function<bool()>& pred) {
    for (int i = 0; i < 3000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
}

// A stereo file: left ramps up, right is its negative, so order and channel split are both visible.
std::filesystem::path rampFile(const test::TempDir& dir, size_t frames) {
    std::vector<float> interleaved;
    for (size_t i = 0; i < frames; ++i) {
        const float v = float(i % 1000) / 2000.0f;
        interleaved.push_back(v);
        interleaved.push_back(-v);
    }
    auto path = dir.path() / "ramp.wav";
    EXPECT_TRUE(test::writeWav(path, 8000, 2, interleaved));
    return path;
}

TEST(FileAudioIn, DeliversTheFileInTapBuffersThenSilence) {
    test::TempDir dir;
    auto path = rampFile(dir, 2500);
    FileAudioIn in(path, /*realTime=*/false, /*thenSilence=*/true);
    auto engine = in.makeEngine();
    auto format = engine->inputFormat();
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, (AudioFormat{8000, 2}));

    Received got;
    engine->installTap(1024, [&](const AudioPCMBuffer& b) {
        std::lock_guard lock(got.mutex);
        if (got.buffers.size() < 5) got.buffers.push_back(b);
    });
    ASSERT_TRUE(engine->start());
    ASSERT_TRUE(waitFor([&] { return got.count() >= 5; }));
    engine->stop();
    EXPECT_FALSE(engine->isRunning());

    std::lock_guard lock(got.mutex);
    // 1,024 + 1,024 + the last 452 frames of the file, then full buffers of silence.
    ASSERT_EQ(got.buffers[0].frameLength(), 1024u);
    EXPECT_EQ(got.buffers[2].frameLength(), 452u);
    EXPECT_EQ(got.buffers[3].frameLength(), 1024u);
    EXPECT_EQ(got.buffers[0].sampleRate, 8000);
    ASSERT_EQ(got.buffers[1].channelCount(), 2);
    // Frame 1,030 of the file is frame 6 of the second buffer: 30 / 2000 on the left, its negative on the right.
    EXPECT_NEAR(got.buffers[1].channels[0][6], 0.015f, 1e-3);
    EXPECT_NEAR(got.buffers[1].channels[1][6], -0.015f, 1e-3);
    for (float v : got.buffers[4].channels[0]) EXPECT_EQ(v, 0.0f);
}

TEST(FileAudioIn, WithoutSilenceItEndsWithTheFile) {
    test::TempDir dir;
    auto path = rampFile(dir, 3000);
    FileAudioIn in(path, false, false);
    auto engine = in.makeEngine();
    std::atomic<size_t> frames{0};
    engine->installTap(512, [&](const AudioPCMBuffer& b) { frames += b.frameLength(); });
    ASSERT_TRUE(engine->start());
    ASSERT_TRUE(waitFor([&] { return frames.load() == 3000; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(frames.load(), 3000u);
    engine->stop();
}

// Stopping waits for the tap in progress, and a removed tap is not called any more.
TEST(FileAudioIn, RemovedTapIsNotCalledAgain) {
    test::TempDir dir;
    auto path = rampFile(dir, 1000);
    FileAudioIn in(path, false, true);
    auto engine = in.makeEngine();
    std::atomic<int> calls{0};
    engine->installTap(256, [&](const AudioPCMBuffer&) { ++calls; });
    ASSERT_TRUE(engine->start());
    ASSERT_TRUE(waitFor([&] { return calls.load() > 3; }));
    engine->removeTap();
    const int after = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(calls.load(), after);
    engine->stop();
}

// With a cue the file is said once in the room: until the cue it sounds as its first quarter second, however long
// that lasts, then the rest follows once; an engine started later (a listener starting again) hears the room where it
// is then, never the file from its start.
TEST(FileAudioIn, ACuedFileIsSaidOnceFromTheCueAndALaterEngineHearsTheRoomWhereItIs) {
    test::TempDir dir;
    std::vector<float> samples(2000, 0.01f);  // the first quarter second at 8 kHz: a quiet room
    samples.insert(samples.end(), 4000, 0.5f);  // then the words
    const auto path = dir.path() / "said.wav";
    ASSERT_TRUE(test::writeWav(path, 8000, 1, samples));
    const auto cue = dir.path() / "cue";
    FileAudioIn in(path, /*realTime=*/true, /*thenSilence=*/true, cue);
    struct Heard {
        std::mutex mutex;
        size_t room = 0, words = 0, silence = 0, wordsBeforeCue = 0;
        bool cued = false;
        void add(const AudioPCMBuffer& b) {
            std::lock_guard lock(mutex);
            for (float v : b.channels[0]) {
                if (std::abs(v - 0.5f) < 1e-3) {
                    ++words;
                    wordsBeforeCue += !cued;
                } else if (std::abs(v - 0.01f) < 1e-3) {
                    ++room;
                } else if (v == 0.0f) {
                    ++silence;
                }
            }
        }
        size_t get(size_t Heard::*field) {
            std::lock_guard lock(mutex);
            return this->*field;
        }
    };
    Heard first, later;
    auto a = in.makeEngine();
    a->installTap(256, [&](const AudioPCMBuffer& b) { first.add(b); });
    ASSERT_TRUE(a->start());
    // Longer than the whole file: still the room.
    ASSERT_TRUE(waitFor([&] { return first.get(&Heard::room) >= 8000; }));
    {
        std::lock_guard lock(first.mutex);
        first.cued = true;
    }
    ASSERT_FALSE(writeFileAtomically(cue, ""));
    ASSERT_TRUE(waitFor([&] { return first.get(&Heard::words) >= 2000; }));  // halfway through the words
    auto b = in.makeEngine();
    b->installTap(256, [&](const AudioPCMBuffer& buffer) { later.add(buffer); });
    ASSERT_TRUE(b->start());
    ASSERT_TRUE(waitFor([&] { return first.get(&Heard::silence) >= 4000 && later.get(&Heard::silence) >= 4000; }));
    a->stop();
    b->stop();
    EXPECT_EQ(first.get(&Heard::wordsBeforeCue), 0u);
    EXPECT_EQ(first.get(&Heard::words), 4000u);
    EXPECT_EQ(later.get(&Heard::room), 0u);
    EXPECT_LT(later.get(&Heard::words), 4000u);
}

TEST(FileAudioIn, AFileThatCannotBeReadFailsToStart) {
    test::TempDir dir;
    std::filesystem::path bogus = dir.path() / "not-audio.wav";
    FILE* f = std::fopen(bogus.c_str(), "w");
    std::fputs("hello", f);
    std::fclose(f);
    for (auto path : {bogus, dir.path() / "missing.wav"}) {
        FileAudioIn in(path);
        auto engine = in.makeEngine();
        EXPECT_FALSE(engine->inputFormat());
        EXPECT_FALSE(engine->start());
        EXPECT_FALSE(engine->isRunning());
    }
}

}  // namespace
}  // namespace lf
