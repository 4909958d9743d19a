/*
 * Checks the transform's size limits, packed output and scaling, and the window function, on
 * inputs whose results can be worked out by hand.
 */
#include "Platform/Services/RealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace lf {
namespace {

TEST(RealFFT, SizesOutsideTheRangeAreRefused) {
    EXPECT_FALSE(RealFFT::make(0));
    EXPECT_FALSE(RealFFT::make(21));
    // The argument is the power of two, not the length: 2^10 = 1024.
    auto fft = RealFFT::make(10);
    ASSERT_TRUE(fft);
    EXPECT_EQ(fft->size(), 1024u);
}

// Packed form, magnitudes twice the plain DFT's: DC and Nyquist share bin 0.
TEST(RealFFT, PacksConstantAndNyquistIntoBinZeroAtTwiceTheDft) {
    auto fft = RealFFT::make(3);
    // Eight real samples need only four complex bins, because bin 0 holds two real values: the
    // constant in re[0] and Nyquist in im[0].
    std::vector<float> in{1, 1, 1, 1, 1, 1, 1, 1}, re(4), im(4);
    fft->forward(in.data(), re.data(), im.data());
    EXPECT_FLOAT_EQ(re[0], 16);  // 2 × 8
    EXPECT_FLOAT_EQ(im[0], 0);
    std::vector<float> alt{1, -1, 1, -1, 1, -1, 1, -1};
    fft->forward(alt.data(), re.data(), im.data());
    EXPECT_FLOAT_EQ(re[0], 0);
    EXPECT_FLOAT_EQ(im[0], 16);  // the Nyquist bin
}

TEST(RealFFT, ACosineAtABinGivesTwiceHalfTheLengthThere) {
    auto fft = RealFFT::make(10);
    std::vector<float> in(1024), re(512), im(512);
    // Exactly 40 cycles fit the 1024 samples, so nothing leaks into bin 39.
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(std::cos(2 * std::numbers::pi * 40 * double(i) / 1024));
    fft->forward(in.data(), re.data(), im.data());
    EXPECT_NEAR(re[40], 1024, 1e-2);  // 2 × N/2
    EXPECT_NEAR(std::hypot(re[39], im[39]), 0, 1e-2);
}

TEST(RealFFT, HannWindowIsPeriodicWithPeakOne) {
    std::vector<float> w(8);
    hannWindow(w.data(), w.size());
    // Periodic means dividing by 8, not 7: w[1] = (1 - cos(2π/8)) / 2 ≈ 0.146, with the peak at
    // index 4.
    const float expected[] = {0, 0.1464466f, 0.5f, 0.8535534f, 1, 0.8535534f, 0.5f, 0.1464466f};
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(w[i], expected[i], 1e-6) << i;
}

}  // namespace
}  // namespace lf
