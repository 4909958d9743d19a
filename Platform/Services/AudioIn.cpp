/*
 * Supplies microphone engines that run on a thread of their own: one plays a decoded sound file,
 * the other reads the desktop's input through Qt. Both pass interleaved floats to a TapSlot, which
 * splits them by channel and calls the tap with its mutex held. Starting and stopping is not
 * locked and relies on a single control thread; stop() waits for the audio thread to finish before
 * the engine's members may go. AudioIn::shared() chooses between the two kinds from the
 * environment.
 */
#include "Platform/Services/AudioIn.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Services/AudioOut.h"

namespace lf {

namespace {

// The tap and the buffer it is handed, shared by the control thread and the audio thread.
struct TapSlot {
    // Held during the tap call too, so once clear() returns no call is in progress. For the same
    // reason a tap must not install or remove a tap on its own engine: it would wait for itself.
    std::mutex mutex;
    AudioInputEngine::Tap tap;
    size_t frames = 1024;
    // Kept between deliveries so that the channel vectors reuse their memory; the next delivery
    // overwrites it.
    AudioPCMBuffer buffer;

    void set(size_t f, AudioInputEngine::Tap t) {
        std::lock_guard lock(mutex);
        // A size of 0 would make the chunk in CaptureWorker::read() empty and its loop endless, so
        // it becomes 1024.
        frames = f == 0 ? 1024 : f;
        tap = std::move(t);
    }
    void clear() {
        std::lock_guard lock(mutex);
        tap = nullptr;
    }
    size_t bufferFrames() {
        std::lock_guard lock(mutex);
        return frames;
    }
    // Hands interleaved frames to the tap as one non-interleaved buffer.
    void deliver(const float* interleaved, size_t count, int channels, double rate) {
        std::lock_guard lock(mutex);
        // Without a tap the frames are dropped while the engine keeps running, so a tap installed
        // later joins at the current moment.
        if (!tap) return;
        buffer.sampleRate = rate;
        buffer.channels.resize(size_t(channels));
        // Stereo input lies as L0 R0 L1 R1, so frame 1 of channel 1 comes from index 1 * 2 + 1 =
        // 3.
        for (int c = 0; c < channels; ++c) {
            auto& ch = buffer.channels[size_t(c)];
            ch.resize(count);
            for (size_t i = 0; i < count; ++i) ch[i] = interleaved[i * size_t(channels) + size_t(c)];
        }
        tap(buffer);
    }
};

// ---------------------------------------------------------------------------------------------------------------
// A sound file as the microphone

}  // namespace

struct FileAudioIn::Room {
    std::filesystem::path cue;
    std::mutex mutex;
    // Set once and never cleared: removing the cue afterwards does not stop or restart the file.
    // It holds the moment an engine noticed the cue, not the moment the cue was created.
    std::optional<std::chrono::steady_clock::time_point> began;

    // When the file began, once the cue is there (looked for at most this often by each engine).
    std::optional<std::chrono::steady_clock::time_point> beganAt() {
        std::lock_guard lock(mutex);
        if (!began) {
            std::error_code ec;
            // The overload with an error code does not throw, so a path that cannot be examined
            // counts as a cue that is not there yet.
            if (std::filesystem::exists(cue, ec)) began = std::chrono::steady_clock::now();
        }
        return began;
    }
};

namespace {

// The playing thread reads clip_ without a lock. That holds because start() loads it before
// creating the thread and load() never replaces a clip it already has.
class FileEngine final : public AudioInputEngine {
  public:
    FileEngine(std::filesystem::path file, bool realTime, bool thenSilence, std::shared_ptr<FileAudioIn::Room> room)
        : file_(std::move(file)), realTime_(realTime), thenSilence_(thenSilence), room_(std::move(room)) {}
    ~FileEngine() override { stop(); }

    std::optional<AudioFormat> inputFormat() override {
        if (!load()) return std::nullopt;
        return AudioFormat{double(clip_->sampleRate), clip_->channels};
    }
    void installTap(size_t bufferFrames, Tap tap) override { slot_.set(bufferFrames, std::move(tap)); }
    void removeTap() override { slot_.clear(); }

    bool start() override {
        if (running_) return true;
        if (!load()) {
            appendAppLog("[Audio] the fake microphone's file cannot be read: " + file_.string());
            return false;
        }
        // No thread is running at this point, so the flag needs no lock; a restart after stop()
        // would otherwise end at once.
        stopping_ = false;
        running_ = true;
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stop() override {
        if (!running_) return;
        {
            // Setting the flag under the mutex keeps it from slipping in between the thread's
            // check and its wait, where the wake-up would be lost until the buffer is due.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // Waits for a tap call in progress, so stop() must not be called from the tap.
        if (thread_.joinable()) thread_.join();
        running_ = false;
    }
    bool isRunning() const override { return running_; }

  private:
    // Decodes on first use and keeps the clip; a failure is not remembered, so the next call tries
    // again. Zero channels or a zero rate are refused because run() divides by both.
    bool load() {
        if (!clip_) {
            auto clip = decodeAudioFile(file_);
            if (!clip || clip->channels <= 0 || clip->sampleRate <= 0) return false;
            clip_ = std::make_shared<AudioClip>(std::move(*clip));
        }
        return true;
    }

    void run() {
        const int channels = clip_->channels;
        const double rate = clip_->sampleRate;
        // Counted in frames, not samples: 96000 stereo samples are 48000 frames.
        const size_t total = clip_->samples.size() / size_t(channels);
        // Before a cued file begins: its first quarter second, over and over.
        const size_t leadIn = std::max<size_t>(1, std::min(total, size_t(rate / 4)));
        std::vector<float> silence, waiting;
        size_t position = 0;  // frames delivered, file and silence
        // Frames sent since this engine started, which set the pace. It differs from position once
        // a cue places the file elsewhere on the engine's timeline.
        size_t delivered = 0;
        std::optional<long long> fileStart;  // with a cue: the delivered frame at which the file's first frame falls
        // Each due time is counted from here and not from the previous wake-up, so delays do not
        // add up. With 1024 frames at 48000 Hz, buffers fall due after 21.3 ms, 42.7 ms and so on.
        const auto began = std::chrono::steady_clock::now();
        for (;;) {
            const size_t frames = slot_.bufferFrames();
            if (realTime_) {
                // A device delivers a buffer once it is full: the frames up to its end must have played.
                auto due = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(double(delivered + frames) / rate));
                std::unique_lock lock(mutex_);
                // The result is that of the predicate: true means stop, while reaching the due
                // time gives false and goes on to deliver.
                if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
            } else {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            if (room_ && !fileStart) {
                if (auto cued = room_->beganAt()) {
                    // Where the room is now, counted in this engine's frames (an engine started after the cue
                    // comes in partway through the file, or after it).
                    const double since = std::chrono::duration<double>(began - *cued).count();
                    // At 48000 Hz, an engine started 2 s before the cue has since = -2 and
                    // fileStart = 96000. One started 1 s after it has fileStart = -48000 and
                    // begins at position 48000.
                    fileStart = std::llround(-since * rate);
                    // delivered does not yet include the buffer that has just fallen due, so a cue
                    // noticed now lies ahead of it. With fileStart 2048 and delivered 1024 the
                    // difference is -1024, and the file starts at frame 0.
                    position = size_t(std::max<long long>(0, (long long)delivered - *fileStart));
                } else {
                    waiting.clear();
                    for (size_t f = 0; f < frames; ++f) {
                        // Counting from delivered carries the loop across buffers. A quarter
                        // second at 48000 Hz is 12000 frames, so after 11264 delivered frames,
                        // frame 736 of the next buffer wraps to 0.
                        const size_t at = (delivered + f) % leadIn;
                        waiting.insert(waiting.end(), clip_->samples.begin() + long(at * size_t(channels)),
                                       clip_->samples.begin() + long((at + 1) * size_t(channels)));
                    }
                    slot_.deliver(waiting.data(), frames, channels, rate);
                    delivered += frames;
                    continue;
                }
            }
            if (position < total) {
                // The last buffer of the file may be short: 2500 frames in buffers of 1024 go out
                // as 1024, 1024 and 452.
                const size_t count = std::min(frames, total - position);
                slot_.deliver(clip_->samples.data() + position * size_t(channels), count, channels, rate);
                position += count;
                delivered += count;
            } else if (thenSilence_) {
                silence.assign(frames * size_t(channels), 0.0f);
                slot_.deliver(silence.data(), frames, channels, rate);
                position += frames;
                delivered += frames;
            } else {
                // Ends only the thread; running_ stays true until stop() joins it.
                return;
            }
        }
    }

    std::filesystem::path file_;
    bool realTime_;
    bool thenSilence_;
    std::shared_ptr<FileAudioIn::Room> room_;
    std::shared_ptr<AudioClip> clip_;
    TapSlot slot_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_, as both threads use it; running_ belongs to the control thread alone.
    bool stopping_ = false;
    bool running_ = false;
};

// ---------------------------------------------------------------------------------------------------------------
// The desktop's microphone

// Lives on the capture thread: reads what the source has and cuts it into tap buffers.
class CaptureWorker : public QObject {
  public:
    CaptureWorker(TapSlot& slot, QAudioDevice device, QAudioFormat format)
        : slot_(slot), device_(std::move(device)), format_(format) {}

    // Has to run on the capture thread, after the worker was moved there: the source created here
    // belongs to the calling thread, whose event loop then brings its signals.
    bool open() {
        source_ = new QAudioSource(device_, format_, this);
        // The size takes effect when the source starts, so it is set first.
        source_->setBufferSize(format_.bytesForFrames(2048));
        io_ = source_->start();
        if (!io_ || source_->error() != QAudio::NoError) {
            delete source_;
            source_ = nullptr;
            return false;
        }
        // Connected only after a successful start, so a device that fails to open is reported
        // through the return value and not through onFailure.
        QObject::connect(io_, &QIODevice::readyRead, this, [this] { read(); });
        // A device that goes away stops the source with an error: the owner builds its capture again.
        QObject::connect(source_, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
            // The error test keeps an ordinary stop from being reported as a lost device.
            if (state == QAudio::StoppedState && source_ && source_->error() != QAudio::NoError && onFailure)
                onFailure();
        });
        return true;
    }
    // Called on the capture thread.
    std::function<void()> onFailure;
    void close() {
        if (source_) {
            source_->stop();
            delete source_;
            source_ = nullptr;
            // The device returned by start() belongs to the source and went with it, so the
            // pointer is only cleared.
            io_ = nullptr;
        }
    }

  private:
    void read() {
        if (!io_) return;
        const QByteArray bytes = io_->readAll();
        const int channels = format_.channelCount();
        const size_t frameBytes = sizeof(float) * size_t(channels);
        pending_.insert(pending_.end(), reinterpret_cast<const float*>(bytes.constData()),
                        reinterpret_cast<const float*>(bytes.constData()) + size_t(bytes.size()) / sizeof(float));
        (void)frameBytes;
        const size_t frames = slot_.bufferFrames();
        const size_t chunk = frames * size_t(channels);
        size_t offset = 0;
        // What does not fill a buffer waits for the next read. In stereo with 1024 frames a chunk
        // is 2048 samples: of 5000 pending, two chunks go out and 904 stay.
        while (pending_.size() - offset >= chunk) {
            slot_.deliver(pending_.data() + offset, frames, channels, format_.sampleRate());
            offset += chunk;
        }
        // Erased once after the loop, so the remainder is moved to the front a single time.
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(offset));
    }

    TapSlot& slot_;
    QAudioDevice device_;
    QAudioFormat format_;
    QAudioSource* source_ = nullptr;
    QIODevice* io_ = nullptr;
    std::vector<float> pending_;
};

// thread_ doubles as the running flag and is set only once the device has opened. The worker is
// opened, closed and deleted by calls that the control thread posts to the capture thread and
// waits for.
class QtEngine final : public AudioInputEngine {
  public:
    ~QtEngine() override { stop(); }

    std::optional<AudioFormat> inputFormat() override {
        if (!QCoreApplication::instance()) return std::nullopt;
        // Device and format are looked up once and kept for the engine's life, so following a new
        // default input takes a new engine.
        if (!format_) {
            device_ = QMediaDevices::defaultAudioInput();
            if (device_.isNull()) return std::nullopt;
            QAudioFormat f = device_.preferredFormat();
            // CaptureWorker::read() interprets the bytes as floats, so the device's preferred
            // sample type is replaced.
            f.setSampleFormat(QAudioFormat::Float);
            if (f.sampleRate() <= 0 || f.channelCount() <= 0) return std::nullopt;
            format_ = f;
        }
        return AudioFormat{double(format_->sampleRate()), format_->channelCount()};
    }
    void installTap(size_t bufferFrames, Tap tap) override { slot_.set(bufferFrames, std::move(tap)); }
    void removeTap() override { slot_.clear(); }

    bool start() override {
        if (thread_) return true;
        // Also fills device_ and format_, which the worker is built from below.
        if (!inputFormat()) return false;
        auto thread = std::make_unique<QThread>();
        thread->setObjectName("lf.audio-in");
        thread->start(QThread::TimeCriticalPriority);
        auto worker = std::make_unique<CaptureWorker>(slot_, device_, *format_);
        // Posted to the main thread, never called from inside a signal: the handler may stop and drop this engine.
        std::weak_ptr<std::function<void()>> weakHandler = changed_;
        auto report = [weakHandler] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weakHandler] {
                    if (auto handler = weakHandler.lock(); handler && *handler) (*handler)();
                },
                Qt::QueuedConnection);
        };
        // Nothing of the worker runs on the other thread yet, so its handler can be set without a
        // lock.
        worker->onFailure = report;
        worker->moveToThread(thread.get());
        bool opened = false;
        // Waiting for the call keeps the reference to `opened` valid and makes the result
        // available on the next line.
        QMetaObject::invokeMethod(
            worker.get(), [&opened, w = worker.get()] { opened = w->open(); }, Qt::BlockingQueuedConnection);
        if (!opened) {
            QMetaObject::invokeMethod(
                worker.get(), [w = worker.release()] { delete w; }, Qt::BlockingQueuedConnection);
            thread->quit();
            // A QThread may be destroyed only after its thread has finished.
            thread->wait();
            return false;
        }
        thread_ = std::move(thread);
        worker_ = worker.release();
        // Inputs coming and going (a headset plugged in, the default input changed), seen on the main thread; only
        // watched for an owner that asked.
        if (!*changed_) return true;
        // A handler set after start() still hears of a failing device, because the report looks it
        // up when it runs, but not of inputs coming and going.
        devices_ = std::make_unique<QMediaDevices>();
        QObject::connect(devices_.get(), &QMediaDevices::audioInputsChanged, devices_.get(), report);
        return true;
    }
    void stop() override {
        if (!thread_) return;
        // The order matters: the device watcher goes first, then the worker on its own thread
        // while that still has an event loop, and the thread last.
        devices_.reset();
        // Waits behind a read() in progress, so no tap call is left afterwards. Called from the
        // capture thread itself, it would block forever.
        QMetaObject::invokeMethod(
            worker_,
            [w = worker_] {
                w->close();
                delete w;
            },
            Qt::BlockingQueuedConnection);
        worker_ = nullptr;
        thread_->quit();
        thread_->wait();
        thread_.reset();
    }
    bool isRunning() const override { return static_cast<bool>(thread_); }
    // Writes into the shared function object, so reports already posted find the new handler; one
    // posted before stop() can still arrive while the engine exists.
    void setConfigurationChangeHandler(std::function<void()> handler) override { *changed_ = std::move(handler); }

  private:
    TapSlot slot_;
    QAudioDevice device_;
    std::optional<QAudioFormat> format_;
    // Shared with the posts of the capture thread, which find it gone once the engine is.
    std::shared_ptr<std::function<void()>> changed_ = std::make_shared<std::function<void()>>();
    std::unique_ptr<QMediaDevices> devices_;
    std::unique_ptr<QThread> thread_;
    CaptureWorker* worker_ = nullptr;
};

}  // namespace

FileAudioIn::FileAudioIn(std::filesystem::path file, bool realTime, bool thenSilence, std::filesystem::path cue)
    : file_(std::move(file)), realTime_(realTime), thenSilence_(thenSilence) {
    // Without a cue room_ stays null, and each engine plays the file from its first frame.
    if (!cue.empty()) {
        room_ = std::make_shared<Room>();
        room_->cue = std::move(cue);
    }
}

std::unique_ptr<AudioInputEngine> FileAudioIn::makeEngine() {
    // The engines share the room but decode the file separately; the shared pointer keeps the room
    // alive even if this object goes first.
    return std::make_unique<FileEngine>(file_, realTime_, thenSilence_, room_);
}

std::unique_ptr<AudioInputEngine> SystemAudioIn::makeEngine() {
    return std::make_unique<QtEngine>();
}

// The environment is read on the first call only, and the object is never deleted, so the
// reference stays valid until the process ends.
AudioIn& AudioIn::shared() {
    static AudioIn* in = []() -> AudioIn* {
        const char* fake = std::getenv(kFakeMicrophoneVariable);
        // A variable that is set but empty counts as not set, here and for the cue.
        if (fake && *fake) {
            const char* cue = std::getenv(kFakeMicrophoneCueVariable);
            appendAppLog(std::string("[Audio] the microphone is the file ") + fake +
                         (cue && *cue ? std::string(", said once ") + cue + " appears" : std::string()));
            return new FileAudioIn(fake, true, true, cue && *cue ? std::filesystem::path(cue) : std::filesystem::path());
        }
        return new SystemAudioIn();
    }();
    return *in;
}

}  // namespace lf
