#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lf {

// The format of a capture: 32-bit float samples at a rate, in one or more channels.
struct AudioFormat {
    double sampleRate = 0;
    int channels = 0;
    bool operator==(const AudioFormat&) const = default;
};

// One buffer of captured audio, non-interleaved: channels[c][i] is frame i of channel c, every channel holding
// frameLength() frames. A tap gets a reference that is valid during the call only.
struct AudioPCMBuffer {
    double sampleRate = 0;
    std::vector<std::vector<float>> channels;

    size_t frameLength() const { return channels.empty() ? 0 : channels.front().size(); }
    int channelCount() const { return static_cast<int>(channels.size()); }
    // The samples of a channel; nullptr when there is no such channel.
    const float* channelData(int channel) const {
        return channel >= 0 && channel < channelCount() ? channels[channel].data() : nullptr;
    }
};

// One capture engine of the microphone: a tap on its input, then start and stop. The tap runs on the engine's own
// audio thread with buffers of the asked frame count (the last one of a finite source may be shorter). Control
// calls come from one thread (the main thread).
class AudioInputEngine {
  public:
    using Tap = std::function<void(const AudioPCMBuffer&)>;
    virtual ~AudioInputEngine() = default;
    // The format buffers will have; nothing when there is no input device.
    virtual std::optional<AudioFormat> inputFormat() = 0;
    // Replaces any tap already installed.
    virtual void installTap(size_t bufferFrames, Tap tap) = 0;
    // Once it returns the tap is not called any more.
    virtual void removeTap() = 0;
    // Opens the device and starts delivering; false when it cannot (no device, refused, busy).
    virtual bool start() = 0;
    // Stops delivering; the tap stays installed. Waits for a tap call in progress.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Called on the main thread when, while the engine runs, the desktop's inputs change (one came or went, the
    // default changed) or the device stops with an error. Set before start(); engines without devices never call it.
    virtual void setConfigurationChangeHandler(std::function<void()> handler) { (void)handler; }
};

// Where microphone engines come from. The process's one is the desktop's default input through Qt Multimedia, or,
// when LEDGEFINCH_FAKE_MIC names a sound file, that file played as the microphone in real time (then silence), so
// tests and end-to-end runs can speak to the app.
class AudioIn {
  public:
    virtual ~AudioIn() = default;
    virtual std::unique_ptr<AudioInputEngine> makeEngine() = 0;
    // The desktop asks no permission for the microphone; an input that cannot open fails at start() instead.
    virtual bool requestRecordPermission() { return true; }

    static AudioIn& shared();
};

// The variable that turns the process's microphone into a sound file.
inline constexpr const char* kFakeMicrophoneVariable = "LEDGEFINCH_FAKE_MIC";
// With the fake microphone: a path whose appearance is the cue for the file's words (see FileAudioIn's `cue`).
inline constexpr const char* kFakeMicrophoneCueVariable = "LEDGEFINCH_FAKE_MIC_CUE";

// A sound file as a microphone: buffers of the file's own rate and channels, paced like a device when `realTime`
// (else as fast as the tap takes them), followed by silence until stopped when `thenSilence`. The file is read at
// start(); one that cannot be read fails it.
// Without a cue, every engine plays the file from its start. With one, the file is said once in the room, from the
// moment the `cue` path appears (a test says when), as a real microphone would hear it: until then the room sounds
// like the file's first quarter second, and an engine started later (a listener that starts again) hears the room
// where it is then, not the file from its start.
class FileAudioIn final : public AudioIn {
  public:
    explicit FileAudioIn(std::filesystem::path file, bool realTime = true, bool thenSilence = true,
                         std::filesystem::path cue = {});
    std::unique_ptr<AudioInputEngine> makeEngine() override;

    // When the file began in the room, shared by its engines.
    struct Room;

  private:
    std::filesystem::path file_;
    bool realTime_;
    bool thenSilence_;
    std::shared_ptr<Room> room_;
};

// The desktop's default input through Qt Multimedia, in its preferred format as float samples.
class SystemAudioIn final : public AudioIn {
  public:
    std::unique_ptr<AudioInputEngine> makeEngine() override;
};

}  // namespace lf
