/*
 * Turns text into speech with espeak-ng and plays it one utterance after another. speak() queues
 * an utterance on the main thread, next() hands the front one to a worker thread unless it is
 * blank, and the worker renders it to a clip and posts that back to the main loop. ClipPlayback
 * then plays it and reports its end, which starts the next. Stopping rests on generation counters:
 * results that carry an old number are dropped when they arrive. One mutex guards espeak-ng's
 * process-wide state for the worker and for callers on other threads.
 */
#include "Platform/Services/SpeechSynthesizer.h"

#include <espeak-ng/speak_lib.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Services/AudioOut.h"

namespace lf {

// ---------------------------------------------------------------------------------------------------------------
// Playing a clip to its end

ClipPlayback::ClipPlayback(AudioOut& out, MainLoop& loop) : out_(out), loop_(loop) {}

ClipPlayback::~ClipPlayback() {
    stop();
}

bool ClipPlayback::play(std::shared_ptr<const AudioClip> clip, std::function<void()> onEnd) {
    // Ends the clip before, if there is one; its onEnd is then never called.
    stop();
    if (!clip) return false;
    // Read before the clip is moved into makePlayer().
    const double duration = clip->duration();
    player_ = out_.makePlayer(std::move(clip));
    if (!player_) return false;
    onEnd_ = std::move(onEnd);
    player_->play();
    // Players say nothing when they run out: look once the clip should be over, then often until it is.
    watch(duration + 0.02);
    return true;
}

void ClipPlayback::watch(double after) {
    std::weak_ptr<int> generation = generation_;
    const int mine = *generation_;
    loop_.postAfter(after, [this, generation, mine] {
        auto g = generation.lock();
        if (!g || *g != mine || !player_) return;
        if (player_->isPlaying()) {
            watch(0.03);
            return;
        }
        player_.reset();
        // The callback is taken out and the state cleared before it is called, so it may start
        // another clip here or destroy this object; no member is touched after done().
        auto done = std::move(onEnd_);
        onEnd_ = nullptr;
        ++*generation_;
        if (done) done();
    });
}

void ClipPlayback::stop() {
    ++*generation_;
    if (player_) player_->stop();
    player_.reset();
    onEnd_ = nullptr;
}

// Stays true until watch() notices the end, which can be slightly after the sound has run out.
bool ClipPlayback::isPlaying() const {
    return player_ != nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Recording output

namespace {

// Leaves playing to a NullAudioOut, so callers see a clip last its real time. The samples of all
// clips stay in memory and the whole WAV is written anew for each clip, which leaves a complete
// file after each one.
class RecordingAudioOut final : public AudioOut {
  public:
    explicit RecordingAudioOut(std::filesystem::path file) : file_(std::move(file)), silent_(clock_) {}

    std::shared_ptr<AudioPlayer> makePlayer(std::shared_ptr<const AudioClip> clip) override {
        if (!clip || clip->samples.empty() || clip->channels <= 0) return nullptr;
        auto player = silent_.makePlayer(clip);
        // Recorded when the player is made, so a clip that is stopped early is still in the file
        // in full.
        append(*clip);
        return player;
    }
    bool isSilent() const override { return true; }

  private:
    void append(const AudioClip& clip) {
        std::lock_guard lock(mutex_);
        if (rate_ == 0) rate_ = clip.sampleRate;
        const size_t frames = clip.samples.size() / size_t(clip.channels);
        // Picks the frame at or before each position, without interpolation. With a first clip at
        // 22050 Hz, a later one at 44100 gives a step of 2 and every other frame is taken; one at
        // 11025 gives 0.5 and each frame is used twice.
        const double step = double(clip.sampleRate) / rate_;
        // Mono at the first clip's rate; a gap of a tenth of a second between clips keeps them apart.
        samples_.insert(samples_.end(), size_t(rate_ / 10), 0.0f);
        for (double at = 0; at < double(frames); at += step) {
            const size_t f = size_t(at);
            float sum = 0;
            for (int c = 0; c < clip.channels; ++c) sum += clip.samples[f * size_t(clip.channels) + size_t(c)];
            samples_.push_back(sum / float(clip.channels));
        }
        SF_INFO info{};
        info.samplerate = rate_;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        // Written beside the target and then renamed over it, so a reader finds the old file or
        // the new one, not a half-written one. A failed rename does not throw and leaves the old
        // file.
        const std::string tmp = file_.string() + ".part";
        SNDFILE* f = sf_open(tmp.c_str(), SFM_WRITE, &info);
        if (!f) return;
        sf_writef_float(f, samples_.data(), sf_count_t(samples_.size()));
        sf_close(f);
        std::error_code ec;
        std::filesystem::rename(tmp, file_, ec);
    }

    std::filesystem::path file_;
    // Must stay declared before silent_, which is constructed from it: members are initialised in
    // this order.
    SystemClock clock_;
    NullAudioOut silent_;
    std::mutex mutex_;
    int rate_ = 0;
    std::vector<float> samples_;
};

}  // namespace

std::unique_ptr<AudioOut> makeRecordingAudioOut(std::filesystem::path file) {
    return std::make_unique<RecordingAudioOut>(std::move(file));
}

AudioOut& speechAudioOut() {
    // Chosen at the first call and kept for the life of the process; changing the variable later
    // has no effect.
    static AudioOut* out = []() -> AudioOut* {
        const char* fake = std::getenv(kFakeSpeakerVariable);
        if (fake && *fake) {
            appendAppLog(std::string("[Audio] speech is written to the file ") + fake);
            return makeRecordingAudioOut(fake).release();
        }
        return &AudioOut::shared();
    }();
    return *out;
}

// ---------------------------------------------------------------------------------------------------------------
// espeak-ng

namespace {

// espeak-ng keeps one global state: one synthesis at a time in the process, under this lock.
std::mutex& espeakMutex() {
    static std::mutex m;
    return m;
}

// What collect() needs during one espeak_Synth call. A null stopGeneration means that this
// synthesis cannot be stopped.
struct Collector {
    std::vector<short>* samples = nullptr;
    const std::atomic<std::uint64_t>* stopGeneration = nullptr;
    std::uint64_t generation = 0;
};
Collector* gCollector = nullptr;  // guarded by espeakMutex()

// espeak-ng calls this with each piece of sound; returning 1 ends the synthesis, 0 goes on. The
// last call of a synthesis has a null wav.
int collect(short* wav, int count, espeak_EVENT*) {
    Collector* c = gCollector;
    if (!c) return 1;
    if (c->stopGeneration && c->stopGeneration->load() != c->generation) return 1;  // stopped: abort at once
    if (wav && count > 0) c->samples->insert(c->samples->end(), wav, wav + count);
    return 0;
}

// The sample rate, or 0 when espeak-ng cannot start (no data). Called under espeakMutex().
int espeakRate() {
    // Runs once, so a failed start is remembered as 0 and not tried again. Synchronous output
    // makes espeak_Synth return only after collect() has had all the samples, and DONT_EXIT keeps
    // the library from ending the process when its data is missing.
    static int rate = [] {
        const int r = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (r <= 0) {
            appendAppLog("[Voice] espeak-ng could not start: no speech data");
            return 0;
        }
        espeak_SetSynthCallback(collect);
        return r;
    }();
    return rate;
}

// "en-us" → "en-US", "vi-vn-x-central" → "vi-VN-x-central".
std::string bcp47(const std::string& espeakLanguage) {
    std::string out;
    size_t start = 0;
    bool first = true, privateUse = false;
    // The last part sets start to size + 1, which ends the loop; an empty string goes round once
    // and stays empty.
    while (start <= espeakLanguage.size()) {
        size_t end = espeakLanguage.find('-', start);
        if (end == std::string::npos) end = espeakLanguage.size();
        std::string part = espeakLanguage.substr(start, end - start);
        // Parts after an "x" keep their case, even those of two letters.
        if (part == "x") privateUse = true;
        if (!first && !privateUse && part.size() == 2)
            for (char& ch : part) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        if (!first) out += '-';
        out += part;
        first = false;
        start = end + 1;
    }
    return out;
}

std::string lower(std::string s) {
    // The cast keeps bytes above 127 within the range tolower() accepts.
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

}  // namespace

std::optional<std::string> espeakPhonemes(const std::string& text, const std::string& language) {
    // Held to the end, since the voice set here is global and must stay in force for every clause.
    // render() sets its own voice each time, so nothing has to be restored.
    std::lock_guard lock(espeakMutex());
    if (espeakRate() == 0) return std::nullopt;
    if (espeak_SetVoiceByName(language.c_str()) != EE_OK) return std::nullopt;
    std::string out;
    const void* next = text.c_str();
    // One clause a call, up to the end of the text.
    while (next) {
        // Moves next to the following clause and sets it to null after the last. The separator
        // character is passed in the bits above the low byte.
        const char* phonemes = espeak_TextToPhonemes(&next, espeakCHARS_UTF8, espeakPHONEMES_IPA | ('_' << 8));
        if (!phonemes) break;
        if (!out.empty() && *phonemes) out += ' ';
        out += phonemes;
    }
    return out;
}

namespace {

std::vector<SynthesisVoice> listVoices() {
    std::lock_guard lock(espeakMutex());
    if (espeakRate() == 0) return {};
    std::vector<SynthesisVoice> out;
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (int i = 0; list && list[i]; ++i) {
        const espeak_VOICE* v = list[i];
        if (!v->languages || !v->identifier || !v->name) continue;
        // A voice can list several languages, each ended by a zero byte; the string stops at the
        // first, so only that one is used.
        const std::string language = bcp47(v->languages + 1);  // the first byte is the language's priority
        const std::string id = v->identifier;
        if (id.rfind("mb/", 0) == 0) {
            // An MBROLA voice: a recorded diphone set, clearly better than the formant voices.
            SynthesisVoice voice{id, v->name, language, SynthesisVoice::Gender::unspecified,
                                 SynthesisVoice::Quality::enhanced};
            if (v->gender == 1) voice.gender = SynthesisVoice::Gender::male;
            if (v->gender == 2) voice.gender = SynthesisVoice::Gender::female;
            out.push_back(voice);
            continue;
        }
        // Each other voice becomes two entries. The suffix names an espeak-ng variant: "gmw/en-US"
        // is listed as "gmw/en-US+m3" and "gmw/en-US+f3", and render() passes that string on
        // unchanged.
        out.push_back({id + "+m3", std::string(v->name) + " Male", language, SynthesisVoice::Gender::male,
                       SynthesisVoice::Quality::standard});
        out.push_back({id + "+f3", std::string(v->name) + " Female", language, SynthesisVoice::Gender::female,
                       SynthesisVoice::Quality::standard});
    }
    return out;
}

// True for empty text too, which is how speak() makes an utterance finish when espeak-ng is
// missing.
bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

// Held by shared_ptr so that callbacks waiting in the main loop can refer to it weakly and do
// nothing once it is gone. mutex guards jobs and quitting; stopGeneration is atomic because
// collect() reads it in the middle of a synthesis.
struct EspeakSynthesizer::Impl : std::enable_shared_from_this<Impl> {
    struct Job {
        UtteranceId id;
        std::uint64_t generation;
        SpeechUtterance utterance;
    };

    AudioOut& out;
    MainLoop& loop;
    ClipPlayback playback;
    Delegate* delegate = nullptr;  // the owner's; cleared when it goes

    // Main thread.
    std::deque<std::pair<UtteranceId, SpeechUtterance>> queue;
    // Set from the moment next() takes an utterance until it finishes or is stopped, so it covers
    // both synthesis and playback.
    std::optional<UtteranceId> current;
    UtteranceId nextId = 1;
    // Raised by each stop(); stopGeneration is the copy the worker sees.
    std::uint64_t generation = 0;
    std::optional<std::vector<SynthesisVoice>> voices;

    // Shared with the synthesis thread.
    std::atomic<std::uint64_t> stopGeneration{0};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool quitting = false;
    std::thread worker;

    Impl(AudioOut& o, MainLoop& l) : out(o), loop(l), playback(o, l) {}

    // Not part of the constructor, because weak_from_this() is empty until a shared_ptr owns the
    // object. The thread may use the raw pointer since the owner joins it before letting go; the
    // posted results can outlive that and so use the weak one.
    void startWorker() {
        worker = std::thread([weak = weak_from_this(), self = this] {
            for (;;) {
                Job job;
                {
                    std::unique_lock lock(self->mutex);
                    self->wake.wait(lock, [self] { return self->quitting || !self->jobs.empty(); });
                    // Checked before the jobs, so those still waiting at shutdown are dropped.
                    if (self->quitting) return;
                    job = std::move(self->jobs.front());
                    self->jobs.pop_front();
                }
                // Runs without the queue's mutex, so next() and stop() need not wait for a
                // synthesis to get at the jobs.
                auto clip = self->render(job.utterance, job.generation);
                self->loop.post([weak, job = std::move(job), clip = std::move(clip)]() mutable {
                    if (auto impl = weak.lock()) impl->synthesized(job.id, job.generation, std::move(clip));
                });
            }
        });
    }

    void stopWorker() {
        {
            std::lock_guard lock(mutex);
            // Set under the lock so that the worker cannot miss the wake-up between testing the
            // condition and going to sleep.
            quitting = true;
        }
        wake.notify_all();
        if (worker.joinable()) worker.join();
    }

    // Any thread.
    std::optional<AudioClip> render(const SpeechUtterance& u, std::optional<std::uint64_t> gen) {
        std::lock_guard lock(espeakMutex());
        const int rate = espeakRate();
        if (rate == 0) return std::nullopt;
        if (u.voice) espeak_SetVoiceByName(u.voice->identifier.c_str());
        else espeak_SetVoiceByName("gmw/en-US");
        // espeak-ng's own default rate is 175 words a minute and its middle pitch 50.
        espeak_SetParameter(espeakRATE, std::clamp(int(175 * u.rate + 0.5), 80, 450), 0);
        // Rounded, then clamped: a multiplier of 1.2 gives 60 and 2.5 is held at 100, just as a
        // rate of 3 above gives 525 and is held at 450.
        espeak_SetParameter(espeakPITCH, std::clamp(int(50 * u.pitchMultiplier + 0.5), 0, 100), 0);
        std::vector<short> samples;
        // Lives on this stack frame, so gCollector must be cleared before returning. Without a
        // generation the synthesis runs to its end. A stopped one still returns the samples it
        // has, and synthesized() drops them by their old number.
        Collector c{&samples, gen ? &stopGeneration : nullptr, gen.value_or(0)};
        gCollector = &c;
        espeak_Synth(u.text.c_str(), u.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
        gCollector = nullptr;
        AudioClip clip;
        clip.source = "speech";
        clip.sampleRate = rate;
        clip.channels = 1;
        clip.samples.reserve(samples.size());
        // Maps 16-bit samples to -1 up to just under 1: 16384 becomes 0.5.
        for (short s : samples) clip.samples.push_back(float(s) / 32768.0f);
        return clip;
    }

    void next() {
        // Called after every speak() and every finish; this test is what keeps one utterance going
        // at a time.
        if (current || queue.empty()) return;
        auto [id, utterance] = std::move(queue.front());
        queue.pop_front();
        current = id;
        if (blank(utterance.text)) {
            finishLater(id);
            return;
        }
        {
            std::lock_guard lock(mutex);
            jobs.push_back({id, generation, std::move(utterance)});
        }
        wake.notify_one();
    }

    void finishLater(UtteranceId id) {
        const std::uint64_t gen = generation;
        // Posted so that the report does not come from inside speak(). If stop() runs first, it
        // reports the id as cancelled and the changed generation silences this one.
        loop.post([weak = weak_from_this(), id, gen] {
            if (auto impl = weak.lock(); impl && impl->generation == gen) impl->finished(id);
        });
    }

    void synthesized(UtteranceId id, std::uint64_t gen, std::optional<AudioClip> clip) {
        if (gen != generation || current != id) return;  // stopped meanwhile; its cancel was told
        // A failed or empty rendering counts as finished, so that the queue moves on.
        if (!clip || clip->samples.empty()) {
            finished(id);
            return;
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        // play() drops the callback when it returns false, so just one of the two paths finishes
        // the utterance.
        if (!playback.play(std::make_shared<const AudioClip>(std::move(*clip)), [weak, id] {
                if (auto impl = weak.lock()) impl->finished(id);
            }))
            finished(id);
    }

    void finished(UtteranceId id) {
        if (current != id) return;
        // Cleared before the delegate is told, so a speak() from inside didFinish can start the
        // front of the queue; the next() below then finds current set and returns.
        current.reset();
        if (delegate && delegate->didFinish) delegate->didFinish(id);
        next();
    }

    void stop() {
        // The number goes up first: it makes collect() abort the running synthesis and marks a
        // clip already posted as out of date.
        ++generation;
        stopGeneration.store(generation);
        {
            std::lock_guard lock(mutex);
            jobs.clear();
        }
        playback.stop();
        // The current one first and then the queue, so cancels are told in the order of speaking.
        std::vector<UtteranceId> cancelled;
        if (current) cancelled.push_back(*current);
        for (const auto& item : queue) cancelled.push_back(item.first);
        current.reset();
        queue.clear();
        if (cancelled.empty()) return;
        loop.post([weak = weak_from_this(), cancelled] {
            auto impl = weak.lock();
            if (!impl) return;
            for (UtteranceId id : cancelled)
                if (impl->delegate && impl->delegate->didCancel) impl->delegate->didCancel(id);
        });
    }
};

EspeakSynthesizer::EspeakSynthesizer() : EspeakSynthesizer(Options{}) {}

EspeakSynthesizer::EspeakSynthesizer(Options options)
    : impl_(std::make_shared<Impl>(options.out ? *options.out : speechAudioOut(),
                                   options.loop ? *options.loop : MainLoop::shared())) {
    // Points at the base class's member, so a delegate set later is seen as well.
    impl_->delegate = &delegate_;
    impl_->startWorker();
}

EspeakSynthesizer::~EspeakSynthesizer() {
    // The order matters. Clearing the pointer keeps late reports away from the delegate_ that dies
    // with this object, stop() aborts a running synthesis so the join need not wait for its end,
    // and the join must come before impl_ is released because the worker uses it by raw pointer.
    impl_->delegate = nullptr;
    impl_->stop();
    impl_->stopWorker();
}

bool EspeakSynthesizer::available() const {
    // The mutex is not recursive: do not call this while holding it.
    std::lock_guard lock(espeakMutex());
    return espeakRate() != 0;
}

std::vector<SynthesisVoice> EspeakSynthesizer::voices() const {
    if (!impl_->voices) impl_->voices = listVoices();
    return *impl_->voices;
}

std::optional<SynthesisVoice> EspeakSynthesizer::voiceForLanguage(const std::string& language) const {
    const std::string wanted = lower(language);
    // Without a "-" find() gives npos and the whole string is the base.
    const std::string base = wanted.substr(0, wanted.find('-'));
    const auto all = voices();
    // espeak-ng's own voice of a language is its male variant.
    for (const auto& v : all)
        if (v.gender == SynthesisVoice::Gender::male && lower(v.language) == wanted) return v;
    // Otherwise a voice of the same language in another region ("fr" or "fr-CA" finds "fr-FR").
    for (const auto& v : all) {
        const std::string theirs = lower(v.language);
        if (v.gender == SynthesisVoice::Gender::male && theirs.substr(0, theirs.find('-')) == base) return v;
    }
    return std::nullopt;
}

SpeechSynthesizer::UtteranceId EspeakSynthesizer::speak(const SpeechUtterance& utterance) {
    const UtteranceId id = impl_->nextId++;
    SpeechUtterance u = utterance;
    if (!available()) u.text.clear();  // nothing can be said: it finishes at once
    impl_->queue.emplace_back(id, std::move(u));
    impl_->next();
    return id;
}

void EspeakSynthesizer::stopSpeaking() {
    impl_->stop();
}

// Already true while the sound is still being made.
bool EspeakSynthesizer::isSpeaking() const {
    return impl_->current.has_value();
}

std::optional<AudioClip> EspeakSynthesizer::synthesize(const SpeechUtterance& utterance) {
    // Carries no generation, so stopSpeaking() does not cut it short.
    return impl_->render(utterance, std::nullopt);
}

SpeechSynthesizer& SpeechSynthesizer::shared() {
    // Never deleted, so its worker is not joined while the process tears down its statics.
    static EspeakSynthesizer* synth = new EspeakSynthesizer();
    return *synth;
}

}  // namespace lf
