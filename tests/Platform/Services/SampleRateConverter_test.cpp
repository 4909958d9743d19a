#include "Platform/Services/SampleRateConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace lf {
namespace {

AudioPCMBuffer sineBuffer(double rate, int channels, size_t frames, size_t offset, double hz, double amp = 0.5) {
    AudioPCMBuffer b;
    b.sampleRate = rate;
    b.channels.assign(size_t(channels), std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        const float v = float(amp * std::sin(2 * std::numbers::pi * hz * double(offset + i) / rate));
        for (auto& ch : b.channels) ch[i] = v;
    }
    return b;
}

TEST(SampleRateConverter, RefusesRatesAndChannelsThatCannotBe) {
    EXPECT_FALSE(SampleRateConverter::make(0, 1, 16000));
    EXPECT_FALSE(SampleRateConverter::make(48000, 0, 16000));
    EXPECT_FALSE(SampleRateConverter::make(48000, 1, -1));
    EXPECT_TRUE(SampleRateConverter::make(44100, 2, 16000));
}

// Buffer by buffer, the output grows at the rate ratio: a little is held back by the filter, and flush() gives it.
TEST(SampleRateConverter, OutputLengthFollowsTheRatio) {
    struct Case {
        double rate;
        size_t buffers;
    };
    for (Case c : {Case{48000, 50}, Case{44100, 50}, Case{16000, 20}, Case{8000, 20}}) {
        auto conv = SampleRateConverter::make(c.rate, 1, 16000);
        ASSERT_TRUE(conv);
        std::vector<float> out;
        for (size_t i = 0; i < c.buffers; ++i) {
            auto b = sineBuffer(c.rate, 1, 1024, i * 1024, 440);
            conv->convert(b, out, size_t(1024 * 16000 / c.rate) + 64);
        }
        const double expected = double(c.buffers) * 1024 * 16000 / c.rate;
        EXPECT_LE(double(out.size()), expected + 1) << c.rate;
        EXPECT_GE(double(out.size()), expected - 0.1 * 16000) << c.rate;  // the filter holds back well under 0.1 s
        conv->flush(out);
        EXPECT_NEAR(double(out.size()), expected, 2) << c.rate;
    }
}

// The state carries over: a sine converted in 1,024-frame buffers is the same signal as converted at once, without a
// seam at the buffer joins.
TEST(SampleRateConverter, KeepsItsStateBetweenBuffers) {
    const double rate = 48000;
    auto whole = SampleRateConverter::make(rate, 1, 16000);
    auto pieces = SampleRateConverter::make(rate, 1, 16000);
    auto all = sineBuffer(rate, 1, 1024 * 40, 0, 300);
    std::vector<float> a, b;
    whole->convert(all, a, all.frameLength());
    whole->flush(a);
    for (size_t i = 0; i < 40; ++i) pieces->convert(sineBuffer(rate, 1, 1024, i * 1024, 300), b, 1024);
    pieces->flush(b);
    ASSERT_EQ(a.size(), b.size());
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, double(std::abs(a[i] - b[i])));
    EXPECT_LT(worst, 1e-4);
    // And it is the 300 Hz sine at 16 kHz (away from the filter's start), delayed by nothing.
    double err = 0;
    for (size_t i = 2000; i + 2000 < b.size(); ++i)
        err = std::max(err, std::abs(double(b[i]) - 0.5 * std::sin(2 * std::numbers::pi * 300 * double(i) / 16000)));
    EXPECT_LT(err, 0.01);
}

TEST(SampleRateConverter, DownmixesToTheMeanOfTheChannels) {
    auto conv = SampleRateConverter::make(16000, 2, 16000);
    AudioPCMBuffer b;
    b.sampleRate = 16000;
    b.channels = {std::vector<float>(4096, 0.6f), std::vector<float>(4096, -0.2f)};
    std::vector<float> out;
    conv->convert(b, out, 4096 + 64);
    conv->flush(out);
    ASSERT_GT(out.size(), 3000u);
    EXPECT_NEAR(out[out.size() / 2], 0.2f, 1e-3);
}

TEST(SampleRateConverter, ABufferOfAnotherFormatConvertsNothing) {
    auto conv = SampleRateConverter::make(48000, 1, 16000);
    std::vector<float> out;
    EXPECT_EQ(conv->convert(sineBuffer(44100, 1, 1024, 0, 440), out, 400), 0u);
    EXPECT_EQ(conv->convert(sineBuffer(48000, 2, 1024, 0, 440), out, 400), 0u);
    EXPECT_EQ(conv->convert(AudioPCMBuffer{48000, {}}, out, 400), 0u);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace lf
