/*
 * Feeds synthetic buffers to FlowAudioBands and compares its nine levels with values worked out by
 * hand. sineAtBin makes a tone at a known FFT bin, bandOf finds the band that owns the bin, and
 * expectedLevel gives the height the band should reach. Later tests cover which samples are read,
 * what a short buffer does, and how a new sample rate or a reset changes the state kept between
 * buffers.
 */
#include "App/Dictation/FlowAudioBands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "App/Dictation/FlowKeyLogic.h"

namespace lf {
namespace {

AudioPCMBuffer buffer(double rate, std::vector<float> samples) {
    AudioPCMBuffer b;
    b.sampleRate = rate;
    b.channels.push_back(std::move(samples));
    return b;
}

// The phase is counted in bins, not hertz, so one call fits any sample rate: bin 18 is 843.75 Hz
// at 48 kHz. A whole bin number completes whole cycles in 1,024 samples, which confines the tone
// to that bin and its two neighbours after windowing.
std::vector<float> sineAtBin(double bin, size_t frames, double amplitude) {
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = float(amplitude * std::sin(2 * std::numbers::pi * bin * double(i) / 1024));
    return s;
}

// Ranges include lower and exclude upper. A bin outside them gives -1, which must not be used as
// an index.
int bandOf(int bin, double rate) {
    auto ranges = FlowBands::binRanges(1024, rate, 9);
    for (int i = 0; i < int(ranges.size()); ++i)
        if (bin >= ranges[size_t(i)].lower && bin < ranges[size_t(i)].upper) return i;
    return -1;
}

// A sine centred on bin k through the periodic Hann window puts |X| = A·N/4 at k and A·N/8 at k ± 1; the meter's
// FFT doubles that and scales the power by 2^-20, so the band holds 0.375·A².
float expectedLevel(int band, double amplitude) {
    // With N = 1024 the doubled magnitudes are 512A and twice 256A; their squares add up to
    // 393216·A², and dividing by 2^20 leaves 0.375·A².
    const double energy = 0.375 * amplitude * amplitude;
    // Band 4 at amplitude 0.01: the energy is 3.75e-5 or -44.26 dB, so (8.8 - 44.26 + 78) / 48
    // gives about 0.886.
    return float(std::clamp((2.2 * band + 10 * std::log10(energy) + 78) / 48, 0.0, 1.0));
}

TEST(FlowAudioBands, StartsSilentAndSilenceStaysAtZero) {
    FlowAudioBands bands;
    for (float v : bands.levels()) EXPECT_EQ(v, 0.0f);
    bands.consume(buffer(48000, std::vector<float>(1024, 0.0f)));
    for (float v : bands.levels()) EXPECT_EQ(v, 0.0f);
}

TEST(FlowAudioBands, AKnownSineLightsItsOwnBandAtTheComputedLevel) {
    struct Case {
        double rate;
        int band;
        double amplitude;
    };
    // The amplitudes keep the expected levels below 1, the highest being about 0.994 for band 0 at
    // 0.05, so the clamp cannot hide a wrong result.
    for (Case c : {Case{48000, 4, 0.01}, Case{48000, 7, 0.003}, Case{44100, 2, 0.02}, Case{16000, 0, 0.05},
                   Case{16000, 8, 0.001}}) {
        // A bin in the middle of the band, so that the window's spread stays inside it.
        const auto range = FlowBands::binRanges(1024, c.rate, 9)[size_t(c.band)];
        const int bin = (range.lower + range.upper) / 2;
        ASSERT_EQ(bandOf(bin - 1, c.rate), c.band) << "the band must hold three bins";
        ASSERT_EQ(bandOf(bin + 1, c.rate), c.band);
        FlowAudioBands bands;
        bands.consume(buffer(c.rate, sineAtBin(bin, 1024, c.amplitude)));
        const auto levels = bands.levels();
        for (int i = 0; i < 9; ++i) {
            if (i == c.band)
                EXPECT_NEAR(levels[size_t(i)], expectedLevel(c.band, c.amplitude), 2e-3) << c.rate << " bin " << bin;
            else
                EXPECT_EQ(levels[size_t(i)], 0.0f) << c.rate << " band " << i;
        }
    }
}

TEST(FlowAudioBands, LoudBandsClampAtOne) {
    FlowAudioBands bands;
    // Even without the band's lift this gives about 72.8 / 48 = 1.52, well past the clamp.
    bands.consume(buffer(48000, sineAtBin(18, 1024, 0.9)));
    EXPECT_EQ(bands.levels()[size_t(bandOf(18, 48000))], 1.0f);
}

TEST(FlowAudioBands, AShortBufferLeavesTheLevelsAsTheyWere) {
    FlowAudioBands bands;
    bands.consume(buffer(48000, sineAtBin(18, 1024, 0.01)));
    // These levels are not zero, so a buffer that wrongly cleared the meter would show.
    const auto before = bands.levels();
    bands.consume(buffer(48000, std::vector<float>(512, 0.5f)));
    bands.consume(buffer(48000, {}));
    bands.consume(AudioPCMBuffer{48000, {}});
    EXPECT_EQ(bands.levels(), before);
}

// Only the newest 1,024 samples of a long buffer count.
TEST(FlowAudioBands, ALongBufferIsReadOnItsLastSamples) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.8f, 0.8f);
    std::vector<float> loudThenQuiet(4096, 0.0f);
    // The noise fills the first 3,072 samples and leaves exactly the last 1,024 silent; reading
    // any earlier part would raise the levels.
    for (size_t i = 0; i < 3072; ++i) loudThenQuiet[i] = noise(rng);
    FlowAudioBands bands;
    bands.consume(buffer(48000, loudThenQuiet));
    for (float v : bands.levels()) EXPECT_EQ(v, 0.0f);

    std::vector<float> quietThenSine(4096, 0.0f);
    auto sine = sineAtBin(18, 1024, 0.01);
    std::copy(sine.begin(), sine.end(), quietThenSine.begin() + 3072);
    bands.consume(buffer(48000, quietThenSine));
    EXPECT_NEAR(bands.levels()[size_t(bandOf(18, 48000))], expectedLevel(bandOf(18, 48000), 0.01), 2e-3);
}

// A new input rate brings new bin ranges on its first buffer: a bin whose band differs between 48 and 44.1 kHz
// lights the 44.1 kHz band.
TEST(FlowAudioBands, ARateChangeRecomputesTheBands) {
    int bin = -1;
    for (int k = 2; k < 200 && bin < 0; ++k) {
        const int b44 = bandOf(k, 44100);
        // Both neighbours must share the 44.1 kHz band, or the window's spread would put part of
        // the energy into another band and lower the expected level.
        if (b44 >= 0 && b44 != bandOf(k, 48000) && bandOf(k - 1, 44100) == b44 && bandOf(k + 1, 44100) == b44) bin = k;
    }
    ASSERT_GE(bin, 0);
    FlowAudioBands bands;
    bands.consume(buffer(48000, sineAtBin(bin, 1024, 0.01)));
    bands.consume(buffer(44100, sineAtBin(bin, 1024, 0.01)));
    const int band = bandOf(bin, 44100);
    EXPECT_NEAR(bands.levels()[size_t(band)], expectedLevel(band, 0.01), 2e-3);
    // The band lit by the first buffer falls straight to zero: levels are replaced, not faded.
    EXPECT_EQ(bands.levels()[size_t(bandOf(bin, 48000))], 0.0f);
}

TEST(FlowAudioBands, ResetGivesNineZeros) {
    FlowAudioBands bands;
    bands.consume(buffer(48000, sineAtBin(18, 1024, 0.5)));
    bands.resetLevels();
    for (float v : bands.levels()) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace lf
