/*
 * Takes sound from the microphone and the system as 16 kHz mono blocks and records a channel to
 * disk and to a live buffer. The two capture classes convert each buffer and hand it to a sink;
 * ChannelRecorder::append puts the samples into the live state under a lock and queues the file
 * write on a serial queue. takeChunk drains the live buffer independently of the file. Closing
 * goes through the same queue and so runs behind the writes already queued.
 */
#include "App/Notes/NoteAudio.h"

#include <cmath>

#include "App/Dictation/ParakeetEngine.h"
#include "Platform/Services/WavFile.h"

namespace lf {

std::unique_ptr<ChannelRecorder> ChannelRecorder::make(const std::filesystem::path& url, const std::string& label,
                                                       double origin, Now now, std::string* error) {
    auto file = WavWriter::create(url, static_cast<int>(kRate), error);
    if (!file) return nullptr;
    return std::unique_ptr<ChannelRecorder>(new ChannelRecorder(std::move(file), label, origin, std::move(now)));
}

ChannelRecorder::ChannelRecorder(std::unique_ptr<WavWriter> file, const std::string& label, double origin, Now now)
    : file_(std::make_shared<FileBox>()),
      queue_(std::make_unique<SerialQueue>(label)),
      origin_(origin),
      now_(std::move(now)) {
    file_->file = std::move(file);
}

ChannelRecorder::~ChannelRecorder() {
    closeNow();
}

float ChannelRecorder::rms(const float* samples, size_t count) {
    if (count == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
    return static_cast<float>(std::sqrt(sum / double(count)));
}

void ChannelRecorder::append(std::vector<float> block) {
    if (block.empty()) return;
    bool first = false;
    double lead = 0;
    {
        std::lock_guard hold(lock_);
        if (!live_.started) {
            live_.started = true;
            first = true;
            // The block is taken to end now, so its capture began one block length earlier. With
            // an origin of 100 and a first block of 1,600 samples arriving at 100.5, the lead is
            // 0.5 - 0.1 = 0.4 seconds, or 6,400 zeros.
            lead = (now_() - origin_) - double(block.size()) / kRate;
        }
    }
    if (first) {
        // The silence is capped at 10 seconds; a lead of 10 ms or less, negative ones included,
        // adds none.
        if (!(lead < 10.0)) lead = 10.0;  // also not a number
        if (lead > 0.01) {
            const auto zeros = static_cast<long long>(std::floor(lead * kRate));
            if (zeros >= 1) block.insert(block.begin(), static_cast<size_t>(zeros), 0.f);
        }
    }
    const float level = rms(block.data(), block.size());
    {
        std::lock_guard hold(lock_);
        live_.pending.insert(live_.pending.end(), block.begin(), block.end());
        live_.total += static_cast<long long>(block.size());
        live_.level = level;
    }
    queue_->async([box = file_, samples = std::move(block)] {
        // The work owns the box and the samples, so it does not need the recorder. A block that
        // reaches the queue after a close finds the file shut and is dropped.
        if (box->file && box->file->isOpen()) (void)box->file->write(samples.data(), samples.size());
    });
}

CallbackAwait<bool> ChannelRecorder::close() {
    return awaitCallback<bool>([this](std::function<void(bool)> done) {
        queue_->async([box = file_, done = std::move(done)] {
            if (box->file) box->file->close();
            done(true);
        });
        return CancelHandle::make();
    });
}

void ChannelRecorder::closeNow() {
    queue_->sync([box = file_] {
        if (box->file) box->file->close();
    });
}

float ChannelRecorder::level() const {
    std::lock_guard hold(lock_);
    return live_.level;
}

long long ChannelRecorder::total() const {
    std::lock_guard hold(lock_);
    return live_.total;
}

std::optional<ChannelRecorder::Chunk> ChannelRecorder::takeChunk() {
    std::lock_guard hold(lock_);
    const size_t n = live_.pending.size();
    // Five seconds of samples are cut only if the last half second (8,000 samples) has an rms
    // below 0.012, which keeps the cut out of running speech. From 18 seconds on the cut is made
    // whatever the tail.
    if (double(n) / kRate < 4.0) return std::nullopt;
    const size_t tail = std::min<size_t>(n, 8000);
    const float tailLevel = rms(live_.pending.data() + (n - tail), tail);
    if (double(n) / kRate < 18.0 && tailLevel >= 0.012f) return std::nullopt;
    Chunk chunk{live_.pending, live_.pendingStart};
    // Everything appended so far is consumed, so the next chunk starts at the total: 80,000
    // samples give 5.0 seconds. This precedes the quiet test so that a dropped chunk still moves
    // the timeline on.
    live_.pendingStart = double(live_.total) / kRate;
    live_.pending.clear();  // keeps its capacity
    if (rms(chunk.samples.data(), chunk.samples.size()) < 0.004f) return std::nullopt;
    return chunk;
}

MicCapture::~MicCapture() { stop(); }

bool MicCapture::start(Sink sink) {
    engine_ = audio_.makeEngine();
    if (!engine_) return false;
    auto format = engine_->inputFormat();
    std::shared_ptr<Resampler16k> resampler = format ? Resampler16k::make(*format) : nullptr;
    if (!resampler) {
        // Each failure path resets the engine, so a later stop finds nothing to undo.
        engine_.reset();
        return false;
    }
    engine_->installTap(2048, [resampler, sink = std::move(sink)](const AudioPCMBuffer& buffer) {
        sink(resampler->convert(buffer));
    });
    if (!engine_->start()) {
        engine_->removeTap();
        engine_.reset();
        return false;
    }
    return true;
}

void MicCapture::stop() {
    // Makes a repeated stop harmless, such as an explicit one followed by the destructor's.
    if (!engine_) return;
    engine_->removeTap();
    engine_->stop();
    engine_.reset();
}

SystemAudioTap::~SystemAudioTap() { stop(); }

std::optional<std::string> SystemAudioTap::start(Sink sink) {
    if (!capture_) return "system audio (0)";
    // One converter for the whole capture, made at the first buffer (the server's format is known then).
    auto state = std::make_shared<std::pair<std::unique_ptr<Resampler16k>, AudioFormat>>();
    return capture_->start([state, sink = std::move(sink)](const AudioPCMBuffer& buffer) {
        const AudioFormat format{buffer.sampleRate, buffer.channelCount()};
        // A change of format in mid-capture gets a new converter. If none can be made the buffer
        // is dropped, and the next buffer tries again.
        if (!state->first || !(state->second == format)) {
            state->first = Resampler16k::make(format);
            state->second = format;
        }
        if (state->first) sink(state->first->convert(buffer));
    });
}

void SystemAudioTap::stop() {
    if (capture_) capture_->stop();
}

}  // namespace lf
