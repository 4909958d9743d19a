/*
 * Decodes sound files into float clips and plays them, either on the default device or on a clock
 * that only keeps time. AudioOut::shared() picks the output once, and makePlayer wraps a shared,
 * read-only clip in a player. A QtPlayer's sink pulls bytes from its PcmSource, which keeps the
 * read position and gain behind a mutex, so seeks, fades and time queries all go through that
 * source. A NullPlayer moves no data: it works out its position from the clock when asked, and
 * reports plays, stops and volume changes to a listener.
 */
#include "Platform/Services/AudioOut.h"

#include <sndfile.h>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Clock.h"

namespace lf {

std::optional<AudioClip> decodeAudioFile(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return std::nullopt;
    AudioClip clip;
    clip.source = path.string();
    clip.sampleRate = info.samplerate;
    clip.channels = info.channels;
    if (info.frames > 0 && info.channels > 0 && info.samplerate > 0) {
        // Files that do not know their length report a huge frame count; read in chunks instead of trusting it.
        std::vector<float> chunk(static_cast<size_t>(4096) * static_cast<size_t>(info.channels));
        for (;;) {
            // The count is in frames, not samples: 4096 stereo frames fill 8192 floats. A chunk
            // can come back shorter, so only the part that was filled is appended.
            sf_count_t got = sf_readf_float(file, chunk.data(), 4096);
            if (got <= 0) break;
            clip.samples.insert(clip.samples.end(), chunk.begin(),
                                chunk.begin() + static_cast<std::ptrdiff_t>(got * info.channels));
        }
    }
    sf_close(file);
    if (clip.samples.empty()) return std::nullopt;
    return clip;
}

// ---------------------------------------------------------------------------------------------------------------
// Silent output

namespace {

class NullPlayer final : public AudioPlayer {
  public:
    NullPlayer(const Clock& clock, std::shared_ptr<const AudioClip> clip, int number,
               std::shared_ptr<NullAudioOut::Listener> listener)
        : clock_(clock), clip_(std::move(clip)), number_(number), listener_(std::move(listener)) {}

    // A 10 s clip started from 4 s at clock time 100 plays until 106, then counts as ended without
    // any call.
    bool isPlaying() const override { return playing_ && clock_.monotonic() < startedAt_ + (duration() - startPos_); }

    void play() override {
        if (!isPlaying()) {
            startPos_ = playing_ ? 0 : pos_;  // a play that ran to its end starts over
            // After a seek to the very end there would be no time left to play.
            if (startPos_ >= duration()) startPos_ = 0;
            startedAt_ = clock_.monotonic();
            playing_ = true;
        }
        report(AudioEvent::Kind::play, volume_, 0);
    }

    void stop() override {
        // Must run before playing_ is cleared, since isPlaying() and currentTime() both depend on
        // it. A clip that already ran out goes back to 0.
        if (playing_) pos_ = isPlaying() ? currentTime() : 0;
        playing_ = false;
        report(AudioEvent::Kind::stop, volume_, 0);
    }

    double currentTime() const override {
        if (!playing_) return pos_;
        if (!isPlaying()) return 0;
        return startPos_ + (clock_.monotonic() - startedAt_);
    }

    void setCurrentTime(double seconds) override {
        seconds = std::clamp(seconds, 0.0, duration());
        if (isPlaying()) {
            startPos_ = seconds;
            startedAt_ = clock_.monotonic();
        } else {
            // Drops the ended state too, otherwise play() would start at 0 and ignore this
            // position.
            playing_ = false;
            pos_ = seconds;
        }
    }

    double duration() const override { return clip_->duration(); }
    float volume() const override { return volume_; }

    void setVolume(float volume) override {
        volume_ = std::clamp(volume, 0.0f, 1.0f);
        report(AudioEvent::Kind::setVolume, volume_, 0);
    }

    void fadeVolume(float target, double duration) override {
        // Takes the target at once; the duration is only passed on to the listener.
        volume_ = std::clamp(target, 0.0f, 1.0f);
        report(AudioEvent::Kind::fade, volume_, duration);
    }

  private:
    void report(AudioEvent::Kind kind, float volume, double duration) const {
        if (listener_ && *listener_)
            (*listener_)(AudioEvent{kind, number_, clip_->source, volume, duration, clock_.monotonic()});
    }

    const Clock& clock_;
    std::shared_ptr<const AudioClip> clip_;
    int number_;
    // Shared with the output, so it stays valid for a player that outlives it.
    std::shared_ptr<NullAudioOut::Listener> listener_;
    // While playing_ is set, the position is startPos_ plus the clock time since startedAt_, and
    // pos_ is out of date; otherwise pos_ holds it. playing_ stays set after the clip runs out,
    // which is how play() tells an ended clip from a stopped one.
    bool playing_ = false;
    double startedAt_ = 0;
    double startPos_ = 0;
    double pos_ = 0;
    float volume_ = 1;
};

}  // namespace

NullAudioOut::NullAudioOut(const Clock& clock, Listener listener)
    : clock_(clock), listener_(std::make_shared<Listener>(std::move(listener))) {}

std::shared_ptr<AudioPlayer> NullAudioOut::makePlayer(std::shared_ptr<const AudioClip> clip) {
    if (!clip || clip->samples.empty()) return nullptr;
    return std::make_shared<NullPlayer>(clock_, std::move(clip), playersMade_++, listener_);
}

// ---------------------------------------------------------------------------------------------------------------
// The default device through Qt Multimedia

namespace {

// Serves a clip's samples to a sink, applying the player's gain (and its fade) per frame.
class PcmSource final : public QIODevice {
  public:
    PcmSource(std::shared_ptr<const AudioClip> clip, QAudioFormat::SampleFormat format)
        : clip_(std::move(clip)), format_(format) {}

    bool isSequential() const override { return true; }

    qint64 bytesAvailable() const override {
        std::lock_guard lock(mutex_);
        // framesLeft() and the other private helpers take no lock, because their callers hold this
        // non-recursive mutex. The base class adds what QIODevice has already buffered.
        return static_cast<qint64>(framesLeft() * frameBytes()) + QIODevice::bytesAvailable();
    }

    void seekFrame(size_t frame) {
        std::lock_guard lock(mutex_);
        // Keeps framesLeft(), an unsigned difference, from wrapping around.
        frame_ = std::min(frame, frameCount());
    }
    size_t frame() const {
        std::lock_guard lock(mutex_);
        return frame_;
    }
    float gain() const {
        std::lock_guard lock(mutex_);
        return rampLeft_ > 0 ? rampTo_ : gain_;
    }
    void setGain(float g) {
        std::lock_guard lock(mutex_);
        gain_ = g;
        rampLeft_ = 0;
    }
    void ramp(float to, size_t frames) {
        std::lock_guard lock(mutex_);
        if (frames == 0) {
            gain_ = to;
            rampLeft_ = 0;
            return;
        }
        rampTo_ = to;
        // Starts from the current gain, so a new fade can take over from a running one. From 1 to
        // 0 over 4 frames the step is -0.25, and the frames get 0.75, 0.5, 0.25 and 0.
        rampStep_ = (to - gain_) / static_cast<float>(frames);
        // Counted down in readData: a fade advances with the frames read and holds while nothing
        // is read.
        rampLeft_ = frames;
    }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        std::lock_guard lock(mutex_);
        const size_t channels = static_cast<size_t>(clip_->channels);
        // Whole frames only, so the channels stay aligned: for stereo floats, room for 100 bytes
        // gives 100 / 8 = 12 frames, or 96 bytes. At the end of the clip the result is 0.
        const size_t frames = std::min(static_cast<size_t>(maxSize) / frameBytes(), framesLeft());
        for (size_t f = 0; f < frames; ++f) {
            if (rampLeft_ > 0) {
                gain_ += rampStep_;
                // Lands exactly on the target, whatever rounding the additions gathered.
                if (--rampLeft_ == 0) gain_ = rampTo_;
            }
            for (size_t c = 0; c < channels; ++c) {
                const float s = std::clamp(clip_->samples[(frame_ + f) * channels + c] * gain_, -1.0f, 1.0f);
                const size_t at = f * channels + c;
                if (format_ == QAudioFormat::Float) {
                    std::memcpy(data + at * sizeof(float), &s, sizeof(float));
                } else {
                    // Scaling by 32767 fits both ends into int16_t: 1.0 gives 32767 and -1.0 gives
                    // -32767.
                    const auto v = static_cast<int16_t>(s * 32767.0f);
                    std::memcpy(data + at * sizeof(int16_t), &v, sizeof(int16_t));
                }
            }
        }
        frame_ += frames;
        return static_cast<qint64>(frames * frameBytes());
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    size_t frameCount() const { return clip_->samples.size() / static_cast<size_t>(clip_->channels); }
    size_t framesLeft() const { return frameCount() - frame_; }
    size_t frameBytes() const {
        return static_cast<size_t>(clip_->channels) *
               (format_ == QAudioFormat::Float ? sizeof(float) : sizeof(int16_t));
    }

    std::shared_ptr<const AudioClip> clip_;
    QAudioFormat::SampleFormat format_;
    mutable std::mutex mutex_;
    size_t frame_ = 0;
    float gain_ = 1;
    float rampTo_ = 1;
    float rampStep_ = 0;
    size_t rampLeft_ = 0;
};

class QtPlayer final : public AudioPlayer {
  public:
    QtPlayer(const QAudioDevice& device, const QAudioFormat& format, std::shared_ptr<const AudioClip> clip)
        : clip_(clip),
          source_(std::make_unique<PcmSource>(clip, format.sampleFormat())),
          sink_(std::make_unique<QAudioSink>(device, format)) {
        source_->open(QIODevice::ReadOnly);
    }
    ~QtPlayer() override { sink_->stop(); }

    bool isPlaying() const override { return sink_->state() == QAudio::ActiveState; }

    void play() override {
        if (isPlaying()) return;
        if (source_->frame() >= frameCount()) source_->seekFrame(0);
        sink_->stop();
        sink_->start(source_.get());
    }
    void stop() override { sink_->stop(); }

    double currentTime() const override {
        return static_cast<double>(source_->frame()) / static_cast<double>(clip_->sampleRate);
    }
    void setCurrentTime(double seconds) override {
        // Negative times become 0 and seekFrame holds late ones to the end; 1.5 s at 44100 Hz is
        // frame 66150.
        source_->seekFrame(static_cast<size_t>(std::max(0.0, seconds) * clip_->sampleRate));
    }
    double duration() const override { return clip_->duration(); }
    float volume() const override { return source_->gain(); }
    void setVolume(float volume) override { source_->setGain(std::clamp(volume, 0.0f, 1.0f)); }
    void fadeVolume(float target, double duration) override {
        // The sink runs at the clip's own rate, so 0.5 s at 48000 Hz is a ramp of 24000 frames.
        source_->ramp(std::clamp(target, 0.0f, 1.0f), static_cast<size_t>(std::max(0.0, duration) * clip_->sampleRate));
    }

  private:
    size_t frameCount() const { return clip_->samples.size() / static_cast<size_t>(clip_->channels); }

    std::shared_ptr<const AudioClip> clip_;
    std::unique_ptr<PcmSource> source_;
    // Declared after source_ so that it is destroyed first, while the source it reads from still
    // exists.
    std::unique_ptr<QAudioSink> sink_;
};

class QtAudioOut final : public AudioOut {
  public:
    explicit QtAudioOut(QAudioDevice device) : device_(std::move(device)) {}

    std::shared_ptr<AudioPlayer> makePlayer(std::shared_ptr<const AudioClip> clip) override {
        if (!clip || clip->samples.empty()) return nullptr;
        QAudioFormat format;
        format.setSampleRate(clip->sampleRate);
        format.setChannelCount(clip->channels);
        format.setSampleFormat(QAudioFormat::Float);
        // Float needs no conversion, so it is tried first. Rate and channel count stay the clip's
        // own, because PcmSource neither resamples nor remixes.
        if (!device_.isFormatSupported(format)) format.setSampleFormat(QAudioFormat::Int16);
        if (!device_.isFormatSupported(format)) return nullptr;
        return std::make_shared<QtPlayer>(device_, format, std::move(clip));
    }
    bool isSilent() const override { return false; }

  private:
    QAudioDevice device_;
};

}  // namespace

AudioOut& AudioOut::shared() {
    // Chosen once for the process: a device that appears later does not change the output.
    static AudioOut* out = []() -> AudioOut* {
        QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            appendAppLog("[Sound] no audio output device; sounds stay silent");
            static SystemClock clock;
            return new NullAudioOut(clock);
        }
        return new QtAudioOut(device);
    }();
    return *out;
}

}  // namespace lf
