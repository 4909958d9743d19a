/*
 * Records what the system is playing from the default output's monitor source and hands it to a
 * sink as 48 kHz stereo floats. start() opens the stream and starts a thread that blocks on each
 * read, splits the samples by channel and calls the sink.
 */
#include "Platform/Services/SystemAudio.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Foundation/Bundle.h"

namespace lf {

namespace {

class PulseMonitorCapture final : public SystemAudioCapture {
  public:
    ~PulseMonitorCapture() override { stop(); }

    std::optional<std::string> start(Sink sink) override {
        stop();
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = kRate;
        spec.channels = kChannels;
        // About 40 ms a read, like a device callback.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // 2048 frames of 2 floats are 16384 bytes, or about 42.7 ms at 48 kHz.
        attr.fragsize = kFrames * kChannels * sizeof(float);
        int error = 0;
        const std::string name = Bundle::displayName;
        stream_ = pa_simple_new(nullptr, name.c_str(), PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "meeting notes", &spec,
                                nullptr, &attr, &error);
        if (!stream_) return "monitor source (" + std::to_string(error) + ")";
        running_ = true;
        thread_ = std::thread([this, sink = std::move(sink)] { run(sink); });
        return std::nullopt;
    }

    void stop() override {
        // The thread must be joined before the stream it reads is freed. The sink must not call
        // this, as the thread would be joining itself.
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (stream_) pa_simple_free(stream_);
        stream_ = nullptr;
    }

  private:
    static constexpr uint32_t kRate = 48'000;
    static constexpr uint8_t kChannels = 2;
    static constexpr size_t kFrames = 2048;

    void run(const Sink& sink) {
        std::vector<float> interleaved(kFrames * kChannels);
        // Refilled for every read, so a sink must copy what it keeps.
        AudioPCMBuffer buffer;
        buffer.sampleRate = kRate;
        buffer.channels.assign(kChannels, std::vector<float>(kFrames));
        while (running_) {
            int error = 0;
            // An error ends the thread without telling the sink; stop() still frees the stream.
            if (pa_simple_read(stream_, interleaved.data(), interleaved.size() * sizeof(float), &error) < 0) break;
            for (size_t f = 0; f < kFrames; ++f)
                for (size_t c = 0; c < kChannels; ++c) buffer.channels[c][f] = interleaved[f * kChannels + c];
            sink(buffer);
        }
    }

    pa_simple* stream_ = nullptr;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<SystemAudioCapture> SystemAudioCapture::makeDefault() {
    return std::make_unique<PulseMonitorCapture>();
}

}  // namespace lf
