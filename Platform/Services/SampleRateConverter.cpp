/*
 * Streams audio through one soxr resampler, averaging several channels to mono first. make() fixes
 * the rates and the channel count; convert() checks a buffer against them, downmixes into a reused
 * scratch vector and hands over to convertMono(), which appends to the caller's vector. flush()
 * tells soxr that the input has ended, so it belongs after the last buffer.
 */
#include "Platform/Services/SampleRateConverter.h"

#include <soxr.h>

#include <algorithm>

namespace lf {

struct SampleRateConverter::Impl {
    soxr_t soxr = nullptr;
    ~Impl() {
        if (soxr) soxr_delete(soxr);
    }
};

SampleRateConverter::SampleRateConverter(std::unique_ptr<Impl> impl, double in, int channels, double out)
    : impl_(std::move(impl)), inputRate_(in), channels_(channels), outputRate_(out) {}

SampleRateConverter::~SampleRateConverter() = default;

std::unique_ptr<SampleRateConverter> SampleRateConverter::make(double inputRate, int inputChannels,
                                                               double outputRate) {
    // Written as !(rate > 0) so that NaN, which fails the comparison, is refused too.
    if (!(inputRate > 0) || !(outputRate > 0) || inputChannels <= 0) return nullptr;
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // High quality, and no more: speech needs nothing above 8 kHz, and the filter's delay stays a few ms.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    auto impl = std::make_unique<Impl>();
    // One channel whatever the capture has, because the downmix comes before soxr.
    impl->soxr = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, &runtime);
    if (error || !impl->soxr) return nullptr;
    return std::unique_ptr<SampleRateConverter>(
        new SampleRateConverter(std::move(impl), inputRate, inputChannels, outputRate));
}

size_t SampleRateConverter::convertMono(const float* samples, size_t count, std::vector<float>& out,
                                        size_t capacity) {
    // An empty input may carry a null pointer, which soxr would take as the end of the stream.
    if (count == 0 || capacity == 0) return 0;
    const size_t start = out.size();
    // Makes room for the largest result and is cut back below to what was written, so an error
    // leaves the caller's samples as they were.
    out.resize(start + capacity);
    size_t done = 0;
    size_t written = 0;
    soxr_error_t error = soxr_process(impl_->soxr, samples, count, &done, out.data() + start, capacity, &written);
    if (error) written = 0;
    out.resize(start + written);
    return written;
}

size_t SampleRateConverter::convert(const AudioPCMBuffer& buffer, std::vector<float>& out, size_t capacity) {
    const size_t frames = buffer.frameLength();
    if (frames == 0 || buffer.channelCount() != channels_ || buffer.sampleRate != inputRate_) return 0;
    if (channels_ == 1) return convertMono(buffer.channelData(0), frames, out, capacity);
    mono_.assign(frames, 0.0f);
    // Scaling before adding gives the mean: 0.5 and 0.25 in stereo become 0.25 + 0.125 = 0.375.
    const float scale = 1.0f / float(channels_);
    for (int c = 0; c < channels_; ++c) {
        const float* data = buffer.channelData(c);
        for (size_t i = 0; i < frames; ++i) mono_[i] += data[i] * scale;
    }
    return convertMono(mono_.data(), frames, out, capacity);
}

size_t SampleRateConverter::flush(std::vector<float>& out) {
    size_t total = 0;
    // The null input marks the end of the stream; soxr is then asked for blocks of up to 1024
    // frames until it gives none. A remainder of 1500 could come as 1024, 476 and 0.
    for (;;) {
        const size_t start = out.size();
        out.resize(start + 1024);
        size_t written = 0;
        soxr_error_t error = soxr_process(impl_->soxr, nullptr, 0, nullptr, out.data() + start, 1024, &written);
        out.resize(start + (error ? 0 : written));
        total += error ? 0 : written;
        if (error || written == 0) break;
    }
    return total;
}

}  // namespace lf
