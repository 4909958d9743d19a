#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "Platform/Services/AudioIn.h"

namespace lf {

// A streaming converter of any capture to mono at one output rate (libsoxr). It keeps its filter state from one
// buffer to the next, so a capture converted buffer by buffer joins without seams; one converter per capture.
class SampleRateConverter {
  public:
    // Nothing when a rate is not above 0 or the channel count is not above 0.
    static std::unique_ptr<SampleRateConverter> make(double inputRate, int inputChannels, double outputRate);
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    double inputRate() const { return inputRate_; }
    double outputRate() const { return outputRate_; }
    int inputChannels() const { return channels_; }

    // Downmixes (the mean of the channels) and converts; appends at most `capacity` output frames to `out` and
    // returns how many. A buffer of another channel count or rate converts nothing. The filter holds back a few
    // milliseconds, which come out with the next buffer or flush().
    size_t convert(const AudioPCMBuffer& buffer, std::vector<float>& out, size_t capacity);
    // Interleaved-free mono input at the input rate (tests, files).
    size_t convertMono(const float* samples, size_t count, std::vector<float>& out, size_t capacity);
    // Ends the stream: what the filter still holds.
    size_t flush(std::vector<float>& out);

  private:
    struct Impl;
    SampleRateConverter(std::unique_ptr<Impl> impl, double in, int channels, double out);
    std::unique_ptr<Impl> impl_;
    double inputRate_;
    int channels_;
    double outputRate_;
    std::vector<float> mono_;
};

}  // namespace lf
