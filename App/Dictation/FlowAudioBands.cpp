/*
 * Turns the newest stretch of microphone samples into one level per frequency band: window,
 * transform, power per bin, sum per band, decibels, then a 0 to 1 scale. Only levels_ is shared
 * between threads and guarded by the lock; the work buffers and ranges_ belong to consume(), which
 * must therefore not run on two threads at once.
 */
#include "App/Dictation/FlowAudioBands.h"

#include <algorithm>
#include <cmath>

#include "App/Dictation/FlowKeyLogic.h"
#include "Platform/Services/RealFFT.h"

namespace lf {

FlowAudioBands::FlowAudioBands()
    : fft_(RealFFT::make(kLog2n)),
      window_(kSize),
      frame_(kSize),
      real_(kSize / 2),
      imag_(kSize / 2),
      power_(kSize / 2) {
    hannWindow(window_.data(), window_.size());
    ranges_.reserve(kBands);
}

FlowAudioBands::~FlowAudioBands() = default;

void FlowAudioBands::consume(const AudioPCMBuffer& buffer) {
    const size_t frames = buffer.frameLength();
    const float* samples = buffer.channelData(0);
    if (!fft_ || !samples || frames < size_t(kSize)) return;

    // The bins of each band depend on the sample rate, so they are computed again only when it
    // changes.
    if (buffer.sampleRate != rate_) {
        rate_ = buffer.sampleRate;
        ranges_.clear();
        for (const auto& r : FlowBands::binRanges(kSize, rate_, kBands)) ranges_.push_back({r.lower, r.upper});
    }

    const float* last = samples + (frames - size_t(kSize));
    for (int i = 0; i < kSize; ++i) frame_[size_t(i)] = last[i] * window_[size_t(i)];
    fft_->forward(frame_.data(), real_.data(), imag_.data());
    for (size_t k = 0; k < power_.size(); ++k) power_[k] = real_[k] * real_[k] + imag_[k] * imag_[k];

    Levels next{};
    const int half = kSize / 2;
    for (int i = 0; i < kBands; ++i) {
        float energy = 1e-12f;
        if (size_t(i) < ranges_.size() && ranges_[size_t(i)].upper > ranges_[size_t(i)].lower) {
            float sum = 0;
            for (int bin = ranges_[size_t(i)].lower; bin < ranges_[size_t(i)].upper && bin < half; ++bin)
                sum += power_[size_t(bin)];
            // The divisor is kSize squared and must follow a change of kLog2n. The floor keeps
            // log10 away from zero.
            energy = std::max(sum * (1.0f / 1048576.0f), 1e-12f);
        }
        // Band 0 runs from 0 at -78 dB to 1 at -30 dB; band 8 gets 17.6 dB extra and is full at
        // -47.6 dB.
        const float level = (2.2f * float(i) + 10.0f * std::log10(energy) + 78.0f) / 48.0f;
        // NaN fails both comparisons and reads as silence.
        next[size_t(i)] = level >= 1.0f ? 1.0f : (level > 0.0f ? level : 0.0f);
    }
    std::lock_guard lock(lock_);
    levels_ = next;
}

FlowAudioBands::Levels FlowAudioBands::levels() const {
    std::lock_guard lock(lock_);
    return levels_;
}

void FlowAudioBands::resetLevels() {
    std::lock_guard lock(lock_);
    levels_.fill(0.0f);
}

}  // namespace lf
