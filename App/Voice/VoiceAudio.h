#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "App/Voice/EnergyVAD.h"
#include "Platform/Services/AudioIn.h"

namespace lf {

class SampleRateConverter;

// The voice assistant's microphone: converts every buffer to 16 kHz mono, keeps half a second of pre-roll, and either
// finds voiced segments with the energy detector (wake mode) or forwards everything and reports a level (command
// mode, bypassVAD). One per listening pipeline; make it with std::make_shared (posted events hold it weakly).
class VoiceAudio : public std::enable_shared_from_this<VoiceAudio> {
  public:
    explicit VoiceAudio(AudioIn& audioIn);
    ~VoiceAudio();

    // Thrown by start() when the microphone cannot open.
    struct StartError {
        std::string domain;
        int code = 0;
        std::string description;
    };

    std::function<void()> onVoiceStart;
    std::function<void()> onVoiceEnd;
    std::function<void(const AudioPCMBuffer&)> onBuffer;  // on the capture thread
    std::function<void(double)> onMicLevel;
    std::function<void()> onConfigChange;

    void start();  // throws StartError
    void stop();
    bool running() const { return tapInstalled_; }

    std::atomic<bool> bypassVAD{false};
    std::atomic<bool> pendingVADReset{false};
    // Monotonic seconds; -infinity before the first.
    std::atomic<double> lastBufferTime;
    std::atomic<double> lastVoicedTime;

    std::vector<AudioPCMBuffer> takePreroll();
    size_t prerollCapacity() const;
    size_t prerollCount() const;

    // One capture buffer, as the tap delivers it (public so tests can drive the front end with buffers).
    void processTap(const AudioPCMBuffer& buffer);
    const EnergyVAD& vad() const { return vad_; }

  private:
    AudioPCMBuffer convertToMono16k(const AudioPCMBuffer& buffer, bool& ok);

    AudioIn& audioIn_;
    std::unique_ptr<AudioInputEngine> engine_;
    bool tapInstalled_ = false;
    std::unique_ptr<SampleRateConverter> converter_;
    EnergyVAD vad_;
    double smoothedLevel_ = 0;
    int levelFrameCount_ = 0;
    mutable std::mutex prerollLock_;
    std::vector<AudioPCMBuffer> prerollBuffers_;
    size_t prerollCapacity_ = 22;
    size_t tunedFrameLength_ = 0;
};

}  // namespace lf
