/*
 * Runs a microphone tap and turns its buffers into voice events, forwarded audio and a level. The
 * tap calls processTap, which tunes itself to the buffer size, converts the audio, stores it as
 * pre-roll and then follows either the bypass path or the detector path. Buffers are handed on
 * directly from the tap, while start, end and level events are posted to the main loop. The
 * pre-roll is the state shared between threads and is guarded by prerollLock_; the mode and reset
 * flags and the timestamps are atomics.
 */
#include "App/Voice/VoiceAudio.h"

#include <cmath>
#include <limits>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Services/SampleRateConverter.h"

namespace lf {

namespace {
constexpr double kTargetRate = 16000;
double now() {
    return Clock::shared().monotonic();
}
}  // namespace

// With minus infinity as the start value, the time elapsed since the last buffer comes out
// infinite, so a fresh object never looks as if it had just heard something.
VoiceAudio::VoiceAudio(AudioIn& audioIn)
    : lastBufferTime(-std::numeric_limits<double>::infinity()),
      lastVoicedTime(-std::numeric_limits<double>::infinity()),
      audioIn_(audioIn) {}

VoiceAudio::~VoiceAudio() {
    if (engine_) {
        engine_->removeTap();
        engine_->stop();
    }
}

void VoiceAudio::start() {
    if (tapInstalled_) return;
    engine_ = audioIn_.makeEngine();
    auto format = engine_ ? engine_->inputFormat() : std::nullopt;
    if (!format) throw StartError{"LedgeFinchAudio", -10851, "no audio input device"};
    const int rate = static_cast<int>(format->sampleRate);
    converter_ = SampleRateConverter::make(format->sampleRate, format->channels, kTargetRate);
    if (converter_)
        appendAppLog("[Voice] audio format: input " + std::to_string(rate) + " Hz " +
                     std::to_string(format->channels) + "ch → 16000 Hz 1ch");
    else
        appendAppLog("[Voice] audio converter unavailable: " + std::to_string(rate) + " Hz " +
                     std::to_string(format->channels) + "ch — feeding raw");
    // The engine belongs to this object and keeps these handlers, so capturing a shared pointer
    // would make a cycle that never frees either.
    std::weak_ptr<VoiceAudio> weak = weak_from_this();
    engine_->installTap(1024, [weak](const AudioPCMBuffer& buffer) {
        if (auto self = weak.lock()) self->processTap(buffer);
    });
    // Set before the engine starts, because stop() returns early without it and could not remove
    // the tap after a failed start.
    tapInstalled_ = true;
    engine_->setConfigurationChangeHandler([weak] {
        if (auto self = weak.lock(); self && self->onConfigChange) self->onConfigChange();
    });
    if (!engine_->start()) throw StartError{"LedgeFinchAudio", -10868, "the microphone could not be opened"};
    appendAppLog("[Voice] engine started (" + std::to_string(rate) + " Hz " + std::to_string(format->channels) + "ch)");
}

void VoiceAudio::stop() {
    if (!tapInstalled_) return;
    // The engine and tap go first, since processTap uses converter_ without a lock.
    if (engine_) {
        engine_->stop();
        engine_->removeTap();
    }
    tapInstalled_ = false;
    converter_.reset();
    {
        std::lock_guard g(prerollLock_);
        prerollBuffers_.clear();
    }
    // Closes a segment that is still open, so a listener that was told of a start also gets an
    // end.
    if (vad_.isActive) {
        vad_.isActive = false;
        vad_.silentCount = vad_.activeCount = vad_.segmentPowerCount = 0;
        vad_.segmentPowerSum = 0;
        std::weak_ptr<VoiceAudio> weak = weak_from_this();
        MainLoop::shared().post([weak] {
            if (auto self = weak.lock(); self && self->onVoiceEnd) self->onVoiceEnd();
        });
    }
}

// Swapping under the lock empties the store in one step, so each kept buffer is handed out once.
std::vector<AudioPCMBuffer> VoiceAudio::takePreroll() {
    std::lock_guard g(prerollLock_);
    std::vector<AudioPCMBuffer> out;
    out.swap(prerollBuffers_);
    return out;
}

size_t VoiceAudio::prerollCapacity() const {
    std::lock_guard g(prerollLock_);
    return prerollCapacity_;
}

size_t VoiceAudio::prerollCount() const {
    std::lock_guard g(prerollLock_);
    return prerollBuffers_.size();
}

// With ok left false the result must not be used: the converter is absent, the buffer's rate or
// channel count differs from the converter's, or nothing was produced. processTap then forwards
// the captured buffer instead.
AudioPCMBuffer VoiceAudio::convertToMono16k(const AudioPCMBuffer& buffer, bool& ok) {
    ok = false;
    AudioPCMBuffer out;
    if (!converter_ || buffer.sampleRate != converter_->inputRate() ||
        buffer.channelCount() != converter_->inputChannels())
        return out;
    out.sampleRate = kTargetRate;
    out.channels.resize(1);
    // Rounded up with 16 spare frames: 1024 frames at 48000 Hz give 341.33, so 342 + 16 = 358.
    const size_t capacity = size_t(std::ceil(double(buffer.frameLength()) * kTargetRate / buffer.sampleRate)) + 16;
    out.channels[0].reserve(capacity);
    if (converter_->convert(buffer, out.channels[0], capacity) == 0) return out;
    ok = true;
    return out;
}

void VoiceAudio::processTap(const AudioPCMBuffer& buffer) {
    const double t = now();
    lastBufferTime.store(t);
    const size_t frames = buffer.frameLength();
    // Tunes on the first usable buffer, then only when the length moves more than 5% from the last
    // tuned one. After tuning to 1024 the margin is 51.2 frames, so 1000 changes nothing and 960
    // tunes again.
    if (frames > 0 && buffer.sampleRate > 0 &&
        (tunedFrameLength_ == 0 ||
         std::abs(double(frames) - double(tunedFrameLength_)) > 0.05 * double(tunedFrameLength_))) {
        tunedFrameLength_ = frames;
        const double fps = buffer.sampleRate / double(frames);
        vad_.setFrameRate(fps);
        {
            std::lock_guard g(prerollLock_);
            // Half a second counted in buffers, at least 2: 48000 Hz with 1024 frames is 46.875
            // per second, which gives 24.
            const double capacity = std::ceil(0.5 * fps);
            prerollCapacity_ = capacity < 3 ? 2 : size_t(capacity);
        }
        appendAppLog("[Voice] tap buffers: " + std::to_string(frames) + " frames (" +
                     std::to_string(std::lround(fps)) + "/s)");
    }
    // The exchange reads and clears the request together, so one request causes one reset, done
    // here where the detector is used. The learned noise power is kept.
    if (pendingVADReset.exchange(false)) {
        vad_.isActive = false;
        vad_.silentCount = vad_.activeCount = vad_.segmentPowerCount = 0;
        vad_.segmentPowerSum = 0;
        smoothedLevel_ = 0;
        levelFrameCount_ = 0;
    }
    bool converted = false;
    AudioPCMBuffer mono = convertToMono16k(buffer, converted);
    const AudioPCMBuffer& forward = converted ? mono : buffer;
    {
        std::lock_guard g(prerollLock_);
        // A loop, because tuning can shrink the capacity: with 24 buffers held and a new capacity
        // of 5, 20 are dropped before this one is added.
        while (!prerollBuffers_.empty() && prerollBuffers_.size() >= prerollCapacity_)
            prerollBuffers_.erase(prerollBuffers_.begin());
        prerollBuffers_.push_back(forward);
    }
    // Measured on the captured buffer, so detection does not depend on whether conversion worked.
    const double power = meanSquarePower(buffer);
    std::weak_ptr<VoiceAudio> weak = weak_from_this();
    // The detector is not fed in this mode, so no start or end is posted and the noise power used
    // for lastVoicedTime stays as it was.
    if (bypassVAD.load()) {
        if (onBuffer) onBuffer(forward);
        if (power > 5 * vad_.noisePower) lastVoicedTime.store(t);
        smoothedLevel_ = 0.4 * power + 0.6 * smoothedLevel_;
        // Posts on every second buffer to spare the main loop. Two buffers of power 0.0005 after a
        // reset smooth to 0.0002 and 0.00032, so the level posted is 0.64.
        if (++levelFrameCount_ % 2 == 0) {
            const double level = std::min(smoothedLevel_ * 2000, 1.0);
            MainLoop::shared().post([weak, level] {
                if (auto self = weak.lock(); self && self->onMicLevel) self->onMicLevel(level);
            });
        }
        return;
    }
    if (power > 5 * vad_.noisePower) lastVoicedTime.store(t);
    const EnergyVAD::Event event = vad_.feed(power);
    if (event == EnergyVAD::Event::started)
        MainLoop::shared().post([weak] {
            if (auto self = weak.lock(); self && self->onVoiceStart) self->onVoiceStart();
        });
    else if (event == EnergyVAD::Event::ended)
        MainLoop::shared().post([weak] {
            if (auto self = weak.lock(); self && self->onVoiceEnd) self->onVoiceEnd();
        });
    // Reads the state after feed. onBuffer runs at once while onVoiceStart waits for the main
    // loop, so audio can arrive before its start event, and this buffer is already in the
    // pre-roll.
    if (vad_.isActive && onBuffer) onBuffer(forward);
}

}  // namespace lf
