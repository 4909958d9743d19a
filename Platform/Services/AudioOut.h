#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lf {

class Clock;

// Decoded sound: interleaved float samples in -1...1.
struct AudioClip {
    std::string source;  // the file it came from
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;

    double duration() const {
        return sampleRate > 0 && channels > 0 ? static_cast<double>(samples.size()) / channels / sampleRate : 0;
    }
};

// Reads a sound file of any format libsndfile knows (WAV, AIFF, CAF, FLAC, Ogg, MP3, ...). Nothing when the file
// cannot be read, is not audio, or holds no frames.
std::optional<AudioClip> decodeAudioFile(const std::filesystem::path& path);

// One prepared player of one clip, main thread only. Times are in seconds.
class AudioPlayer {
  public:
    virtual ~AudioPlayer() = default;
    virtual bool isPlaying() const = 0;
    // Starts, or restarts, from the current time.
    virtual void play() = 0;
    // Stops playing; the current time stays where it was.
    virtual void stop() = 0;
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    virtual double duration() const = 0;
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    // Ramps the volume to the target over the duration while playing.
    virtual void fadeVolume(float target, double duration) = 0;
};

// Where sounds are played. The process's output is the system's default audio device through Qt Multimedia, or a
// silent sink when there is none.
class AudioOut {
  public:
    virtual ~AudioOut() = default;
    // A player ready to start at once; nothing when this output cannot play the clip.
    virtual std::shared_ptr<AudioPlayer> makePlayer(std::shared_ptr<const AudioClip> clip) = 0;
    virtual bool isSilent() const = 0;

    // Created on first use, on the main thread.
    static AudioOut& shared();
};

// What a silent sink's players were asked to do, in order.
struct AudioEvent {
    enum class Kind { play, stop, setVolume, fade };
    Kind kind = Kind::play;
    int player = 0;  // players are numbered from 0 in creation order
    std::string source;
    float volume = 0;     // the player's volume after the call (the fade's target for a fade)
    double duration = 0;  // the fade's duration
    double at = 0;        // monotonic time of the call
};

// The output without a device: players keep their state as a real one would (a play lasts the clip's length on the
// given clock) and make no sound. Every call can be observed.
class NullAudioOut final : public AudioOut {
  public:
    using Listener = std::function<void(const AudioEvent&)>;

    explicit NullAudioOut(const Clock& clock, Listener listener = {});
    std::shared_ptr<AudioPlayer> makePlayer(std::shared_ptr<const AudioClip> clip) override;
    bool isSilent() const override { return true; }
    int playersMade() const { return playersMade_; }

  private:
    const Clock& clock_;
    std::shared_ptr<Listener> listener_;
    int playersMade_ = 0;
};

}  // namespace lf
