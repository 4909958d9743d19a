#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Services/AudioIn.h"

namespace lf {

// What the desktop plays: the monitor of the default output, captured as float buffers of the output's own rate
// and channels (48 kHz stereo asked). Buffers reach the sink on the capture's own thread. Control calls come from
// one thread (the main thread).
class SystemAudioCapture {
  public:
    using Sink = std::function<void(const AudioPCMBuffer&)>;
    virtual ~SystemAudioCapture() = default;
    // Nothing when capturing, else what failed: a short step name and the sound server's code in brackets.
    virtual std::optional<std::string> start(Sink sink) = 0;
    // Stops and releases everything; harmless when not started, after a failed start, or twice.
    virtual void stop() = 0;

    // The sound server's monitor of the default output (PulseAudio, or PipeWire's PulseAudio service).
    static std::unique_ptr<SystemAudioCapture> makeDefault();
};

}  // namespace lf
