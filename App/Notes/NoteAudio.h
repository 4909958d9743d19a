#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/SerialQueue.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Services/AudioIn.h"
#include "Platform/Services/SystemAudio.h"

namespace lf {

class WavWriter;

// One channel of a recording: its 16 kHz mono samples go to a WAV file (written on the channel's own serial queue)
// and to a live buffer that the live transcription cuts into chunks. Samples are placed on the recording's shared
// timeline: the first block is preceded by the silence between the origin and its capture.
class ChannelRecorder {
  public:
    static constexpr double kRate = 16'000;
    using Now = std::function<double()>;  // monotonic seconds

    struct Chunk {
        std::vector<float> samples;
        double start = 0;  // seconds from the origin
    };

    // Creates (or replaces) the file at once; nothing, with the reason, when it cannot.
    static std::unique_ptr<ChannelRecorder> make(const std::filesystem::path& url, const std::string& label,
                                                 double origin, Now now, std::string* error = nullptr);
    ~ChannelRecorder();

    // A block from a capture thread.
    void append(std::vector<float> block);
    // Finishes the file behind every write queued so far; the task resumes once it is done.
    CallbackAwait<bool> close();
    // The same, waiting on the calling thread (termination).
    void closeNow();
    float level() const;
    // The next live chunk: at least 4 s, cut at a quiet tail or from 18 s on; quiet chunks are dropped.
    std::optional<Chunk> takeChunk();
    // Samples appended so far, leading silence included.
    long long total() const;

    static float rms(const float* samples, size_t count);

  private:
    ChannelRecorder(std::unique_ptr<WavWriter> file, const std::string& label, double origin, Now now);

    struct Live {
        std::vector<float> pending;
        double pendingStart = 0;
        long long total = 0;
        float level = 0;
        bool started = false;
    };
    // Shared with the queue's work, which may outlive a close.
    struct FileBox {
        std::unique_ptr<WavWriter> file;
    };
    std::shared_ptr<FileBox> file_;
    std::unique_ptr<SerialQueue> queue_;
    double origin_;
    Now now_;
    mutable std::mutex lock_;
    Live live_;
};

// The microphone through the process's audio input, converted to 16 kHz mono.
class MicCapture {
  public:
    using Sink = std::function<void(std::vector<float>)>;
    explicit MicCapture(AudioIn& audio) : audio_(audio) {}
    ~MicCapture();
    // True when the engine runs.
    bool start(Sink sink);
    void stop();

  private:
    AudioIn& audio_;
    std::unique_ptr<AudioInputEngine> engine_;
};

// What the desktop plays, converted to 16 kHz mono.
class SystemAudioTap {
  public:
    using Sink = std::function<void(std::vector<float>)>;
    explicit SystemAudioTap(std::unique_ptr<SystemAudioCapture> capture) : capture_(std::move(capture)) {}
    ~SystemAudioTap();
    // Nothing when running, else the failure's description.
    std::optional<std::string> start(Sink sink);
    void stop();

  private:
    std::unique_ptr<SystemAudioCapture> capture_;
};

}  // namespace lf
