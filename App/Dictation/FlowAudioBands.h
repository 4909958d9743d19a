#pragma once
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Services/AudioIn.h"

namespace lf {

class RealFFT;

// Nine loudness levels (0 … 1) of the microphone, low to high frequency, for the pill's bars. The recording's
// audio tap calls consume() for every buffer on the audio thread; the pill reads levels() on the main thread.
class FlowAudioBands {
  public:
    static constexpr int kBands = 9;
    static constexpr int kLog2n = 10;
    static constexpr int kSize = 1 << kLog2n;
    using Levels = std::array<float, kBands>;

    FlowAudioBands();
    ~FlowAudioBands();
    FlowAudioBands(const FlowAudioBands&) = delete;
    FlowAudioBands& operator=(const FlowAudioBands&) = delete;

    // Audio thread. Buffers shorter than 1,024 frames, or without a channel, change nothing; a longer one is
    // analysed on its last 1,024 samples of the first channel.
    void consume(const AudioPCMBuffer& buffer);
    // A copy of the current levels, taken under the lock.
    Levels levels() const;
    // Nine zeros, under the lock (a new recording starts from silence).
    void resetLevels();

  private:
    struct Range {
        int lower = 0;
        int upper = 0;
    };
    std::unique_ptr<RealFFT> fft_;
    std::vector<float> window_;
    mutable std::mutex lock_;
    Levels levels_{};
    std::vector<Range> ranges_;
    double rate_ = 0;
    std::vector<float> frame_;
    std::vector<float> real_;
    std::vector<float> imag_;
    std::vector<float> power_;
};

}  // namespace lf
