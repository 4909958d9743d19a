/*
 * Tests on-device speech recognition through a scripted runtime whose downloads and loads hang on
 * signals until a test fulfils them. A test starts work on a hand-driven main loop, which runs it
 * up to the signal, checks the state in between, then fulfils the signal and runs the loop again
 * to see the outcome. The scripted text states how many samples arrived, so padding and resampling
 * can be read from a result. The same scaffold carries the model's life cycle, microphone
 * recording and the choice between model and fall-back; the resampler is tested alone.
 */
#include "App/Dictation/ParakeetEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "App/Dictation/FlowAudioBands.h"
#include "App/Dictation/MacDictation.h"
#include "App/Dictation/ParakeetRecognition.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "support/AudioFiles.h"
#include "support/TempHome.h"

namespace lf {
namespace {

namespace fs = std::filesystem;

// The on-device package as a script: loads wait for the test, outcomes are chosen by it.
struct ScriptedRuntime final : ParakeetRuntime {
    bool runs = true;
    int loads = 0;
    // One entry for each call of load(), in call order, so index 1 is the retry after a first
    // failure.
    std::vector<Signal<bool>> pendingLoads;  // fulfilled with success or failure
    std::vector<std::vector<float>> transcribed;
    std::vector<std::vector<std::string>> hints;
    // Grows in step with progress: download() adds to both, so the same index names one download's
    // signal and its progress callback.
    std::vector<Signal<bool>> pendingDownloads;
    std::vector<std::function<void(double)>> progress;

    struct Recognizer final : ParakeetRuntime::Recognizer {
        // Not owned. The runtime must outlive each recogniser it hands out, because transcribe()
        // writes back into it.
        ScriptedRuntime* runtime;
        int decoderStates = 0;
        std::unique_ptr<DecoderState> makeDecoderState() override {
            ++decoderStates;
            return std::make_unique<DecoderState>();
        }
        Task<ParakeetTranscription> transcribe(std::vector<float> samples, DecoderState& state) override {
            // Samples and hints are noted before the result is returned, so a test sees exactly
            // what the recogniser was given, padding included.
            runtime->transcribed.push_back(samples);
            runtime->hints.push_back(state.hints);
            // Two words, the second one in two tokens, the last one in the padding.
            co_return ParakeetTranscription{"heard " + std::to_string(samples.size()),
                                            {{" heard", 0.1, 0.3, 1}, {" sam", 0.4, 0.5, 1}, {"ples", 0.5, 0.6, 1},
                                             {" pad", 60.0, 60.1, 1}}};
        }
    };

    bool canRun() const override { return runs; }
    std::string modelFolderName() const override { return "parakeet-test-v1"; }
    bool modelsPresent(const fs::path& folder) const override { return fs::exists(folder / "model.bin"); }
    // Suspends after storing its signal. An empty or false outcome throws, and that text becomes
    // the payload of the failed state; success writes the file that modelsPresent() looks for.
    Task<void> download(fs::path folder, std::function<void(double)> p) override {
        progress.push_back(p);
        Signal<bool> s;
        // The test fulfils this stored copy while the coroutine waits on the local one, which
        // works because copies of a Signal share their state.
        pendingDownloads.push_back(s);
        auto ok = co_await s.wait();
        if (!ok || !*ok) throw std::runtime_error("network down");
        fs::create_directories(folder);
        std::ofstream(folder / "model.bin") << "weights";
    }
    Task<std::shared_ptr<ParakeetRuntime::Recognizer>> load(fs::path folder) override {
        ++loads;
        Signal<bool> s;
        pendingLoads.push_back(s);
        auto ok = co_await s.wait();
        // Only the folder's last component goes into the message, so the expected text does not
        // depend on the temporary directory.
        if (!ok || !*ok) throw std::runtime_error("cannot load " + folder.filename().string());
        auto r = std::make_shared<Recognizer>();
        r->runtime = this;
        co_return r;
    }
};

// Holds what each test needs, with a model root inside a temporary directory. Members are built in
// order, so dir has to stay above root, which is made from its path.
struct World {
    ManualMainLoop loop;
    test::TempDir dir;
    ScriptedRuntime runtime;
    fs::path root = dir.path() / "Models";

    // Puts the model on disk without a download. A Parakeet made earlier is not told of it, so
    // tests call this before creating the one that should be ready.
    void installModel() {
        fs::create_directories(root / runtime.modelFolderName());
        std::ofstream(root / runtime.modelFolderName() / "model.bin") << "weights";
    }
    // Starts a task and runs the loop until nothing is pending. The returned cell is shared with
    // the task, so it may still be empty here and fill on a later turn of the loop, once a signal
    // is fulfilled. If the task throws, the assignment is never reached and the cell stays empty,
    // which is how tests recognise a failure.
    template <class T>
    std::shared_ptr<std::optional<T>> run(std::function<Task<T>()> make) {
        auto out = std::make_shared<std::optional<T>>();
        lf::start([make, out]() -> Task<void> { *out = co_await make(); }, loop);
        loop.runPending();
        return out;
    }
};

TEST(FlowEngine, RawValuesRoundTrip) {
    EXPECT_EQ(rawValue(FlowEngine::parakeet), "parakeet");
    EXPECT_EQ(fromRaw<FlowEngine>("apple"), FlowEngine::apple);
    // Matching is case-sensitive, and an unknown value gives an empty optional rather than a
    // default.
    EXPECT_EQ(fromRaw<FlowEngine>("Apple"), std::nullopt);
}

TEST(Parakeet, PaddingMakesShortAudioOneSecondAndLongerAudioLongerBy0_3s) {
    // The padded length is the larger of 16000 and the input plus 4800 samples. The two meet at
    // 11200, since 11200 + 4800 = 16000; one sample more gives 16001. Empty input still becomes a
    // full second of zeros.
    const std::pair<size_t, size_t> cases[] = {
        {0, 16000}, {8000, 16000}, {11200, 16000}, {11201, 16001}, {48000, 52800},
    };
    for (auto [in, out] : cases) {
        auto padded = Parakeet::padded(std::vector<float>(in, 0.5f));
        ASSERT_EQ(padded.size(), out) << in;
        for (size_t i = 0; i < in; ++i) ASSERT_EQ(padded[i], 0.5f);
        for (size_t i = in; i < out; ++i) ASSERT_EQ(padded[i], 0.0f);
    }
}

TEST(Parakeet, StateAtCreation) {
    World w;
    w.runtime.runs = false;
    // The state is settled in the constructor, so a temporary is enough to read it, and each
    // change of the world below needs a new Parakeet.
    EXPECT_EQ(*Parakeet(w.runtime, w.root).state, Parakeet::State::unsupported());
    // The build's own runtime: nothing can run.
    EXPECT_EQ(*Parakeet(ParakeetRuntime::unavailable(), w.root).state, Parakeet::State::unsupported());
    w.runtime.runs = true;
    EXPECT_EQ(*Parakeet(w.runtime, w.root).state, Parakeet::State::missing());
    w.installModel();
    EXPECT_EQ(*Parakeet(w.runtime, w.root).state, Parakeet::State::ready());
}

TEST(Parakeet, StatesCompareTheirPayloads) {
    EXPECT_EQ(Parakeet::State::downloading(0.5), Parakeet::State::downloading(0.5));
    EXPECT_NE(Parakeet::State::downloading(0.5), Parakeet::State::downloading(0.6));
    EXPECT_NE(Parakeet::State::failed("a"), Parakeet::State::failed("b"));
    EXPECT_NE(Parakeet::State::ready(), Parakeet::State::missing());
}

TEST(Parakeet, UnsupportedNeverLoads) {
    World w;
    w.runtime.runs = false;
    Parakeet p(w.runtime, w.root);
    p.preload();
    p.download();
    // Gives anything wrongly queued by the two calls its chance to run; without this turn a count
    // of 0 would prove little.
    w.loop.runPending();
    EXPECT_EQ(w.runtime.loads, 0);
    EXPECT_EQ(*p.state, Parakeet::State::unsupported());
}

TEST(Parakeet, ConcurrentCallersShareOneLoadAndAFailedLoadIsForgotten) {
    World w;
    w.installModel();
    Parakeet p(w.runtime, w.root);
    using R = std::shared_ptr<ParakeetRuntime::Recognizer>;
    auto a = w.run<R>([&] { return p.manager(); });
    // The second caller arrives while the first load still waits on its signal, so it has to join
    // that load instead of starting another.
    auto b = w.run<R>([&] { return p.manager(); });
    EXPECT_EQ(w.runtime.loads, 1);
    w.runtime.pendingLoads[0].fulfill(false);
    w.loop.runPending();
    EXPECT_FALSE(a->has_value());  // both threw
    EXPECT_FALSE(b->has_value());
    EXPECT_FALSE(p.isLoading());
    // The model on disk did not load: the hub shows why and offers it again.
    EXPECT_EQ(*p.state, Parakeet::State::failed("cannot load parakeet-test-v1"));

    auto c = w.run<R>([&] { return p.manager(); });
    auto d = w.run<R>([&] { return p.manager(); });
    // An assertion, not an expectation, because the next line indexes the second load. The count
    // of two shows that the failed load was not kept as the answer for later callers.
    ASSERT_EQ(w.runtime.loads, 2);
    w.runtime.pendingLoads[1].fulfill(true);
    w.loop.runPending();
    ASSERT_TRUE(c->has_value() && d->has_value());
    // Compares the shared pointers themselves: both callers hold one and the same recogniser, not
    // two equal ones.
    EXPECT_EQ(**c, **d);
    // A successful load also clears the earlier failed state.
    EXPECT_EQ(*p.state, Parakeet::State::ready());
    // Later calls get the same recogniser at once.
    auto e = w.run<R>([&] { return p.manager(); });
    ASSERT_TRUE(e->has_value());
    EXPECT_EQ(**e, **c);
    EXPECT_EQ(w.runtime.loads, 2);
}

TEST(Parakeet, RemoveCancelsTheLoadDeletesTheModelsAndResetsTheState) {
    World w;
    w.installModel();
    Parakeet p(w.runtime, w.root);
    p.preload();
    // The load begins on the loop, so this turn is needed before the counter and the pending
    // signal exist.
    w.loop.runPending();
    EXPECT_EQ(w.runtime.loads, 1);
    EXPECT_TRUE(p.isLoading());
    p.remove();
    EXPECT_FALSE(p.isLoading());
    // The whole root goes, not just the folder of this model.
    EXPECT_FALSE(fs::exists(w.root));
    EXPECT_EQ(*p.state, Parakeet::State::missing());
    w.runtime.pendingLoads[0].fulfill(true);  // the cancelled load's late end changes nothing
    w.loop.runPending();
    EXPECT_FALSE(p.isLoading());
    // A missing folder is no error.
    p.remove();
    EXPECT_EQ(*p.state, Parakeet::State::missing());
}

// Those who follow the model's readiness (the listener) hear of the end of a download and of a removal, not of its
// steps or of a failure.
TEST(Parakeet, DownloadReportsProgressThenReadyOrFailed) {
    World w;
    Parakeet p(w.runtime, w.root);
    std::vector<bool> readiness;
    auto watch = p.onReadinessChange([&](bool ready) { readiness.push_back(ready); });
    p.download();
    w.loop.runPending();
    EXPECT_EQ(*p.state, Parakeet::State::downloading(0));
    // No turn of the loop follows: a progress report made on this thread changes the state at
    // once.
    w.runtime.progress[0](0.4);
    EXPECT_EQ(*p.state, Parakeet::State::downloading(0.4));
    w.runtime.pendingDownloads[0].fulfill(false);
    w.loop.runPending();
    EXPECT_EQ(*p.state, Parakeet::State::failed("network down"));
    EXPECT_TRUE(readiness.empty());
    // A failed download may be started again; its signal and callback are at index 1.
    p.download();
    w.loop.runPending();
    w.runtime.progress[1](0.7);
    w.runtime.pendingDownloads[1].fulfill(true);
    w.loop.runPending();
    EXPECT_EQ(*p.state, Parakeet::State::ready());
    EXPECT_TRUE(fs::exists(w.root / "parakeet-test-v1" / "model.bin"));
    // A single entry: neither the 0.7 report nor the earlier failure added one.
    EXPECT_EQ(readiness, std::vector<bool>{true});
    p.remove();
    EXPECT_EQ(readiness, (std::vector<bool>{true, false}));
}

TEST(Parakeet, TranscriptionPadsAndUsesAFreshDecoderStateEachTime) {
    World w;
    w.installModel();
    Parakeet p(w.runtime, w.root);
    auto first = w.run<ParakeetTranscription>([&] { return p.transcribeWithTimings(std::vector<float>(8000, 0.1f)); });
    w.runtime.pendingLoads[0].fulfill(true);
    w.loop.runPending();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->text, "heard 16000");
    // Empty audio is still transcribed, as one second of silence. No second load needs fulfilling,
    // because the recogniser from the first call is kept.
    auto second = w.run<ParakeetTranscription>([&] { return p.transcribeWithTimings({}); });
    w.loop.runPending();
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ((*second)->text, "heard 16000");
    ASSERT_EQ(w.runtime.transcribed.size(), 2u);
    // Index 7999 is the last real sample and 8000 the first zero, so the padding goes behind the
    // audio and not in front of it.
    EXPECT_EQ(w.runtime.transcribed[0][7999], 0.1f);
    EXPECT_EQ(w.runtime.transcribed[0][8000], 0.0f);
}

// Adds a microphone, a model and a log of the start and end notifications. The observers capture
// this, so an instance must stay where it was built. They are declared after center and posted,
// and so are destroyed before both.
struct Recording : World {
    NotificationCenter center;
    std::vector<std::string> posted;
    Subscription s1 = center.addObserver(kDictationDidStart, [this](const std::any&) { posted.push_back("start"); });
    Subscription s2 = center.addObserver(kDictationDidEnd, [this](const std::any&) { posted.push_back("end"); });
    std::unique_ptr<FileAudioIn> mic;
    std::unique_ptr<Parakeet> parakeet;

    // A second of a 48 kHz stereo tone as the microphone, delivered as fast as the tap takes it.
    Recording() {
        installModel();
        std::vector<float> tone;
        for (int i = 0; i < 48000; ++i) {
            const float v = 0.3f * float(std::sin(2 * M_PI * 440 * i / 48000.0));
            // Pushed twice because the samples are interleaved: one value for the left channel and
            // one for the right, 96000 in all for 48000 frames.
            tone.push_back(v);
            tone.push_back(v);
        }
        test::writeWav(dir.path() / "mic.wav", 48000, 2, tone);
        mic = std::make_unique<FileAudioIn>(dir.path() / "mic.wav", false, false);
        parakeet = std::make_unique<Parakeet>(runtime, root);
    }
    std::shared_ptr<ParakeetDictation> make() {
        // The services are raw pointers, so the Recording has to outlive the dictation. Tests
        // declare it first for that reason.
        return std::make_shared<ParakeetDictation>(ParakeetDictation::Services{mic.get(), &center, parakeet.get()});
    }
};

TEST(ParakeetDictation, RecordsSixteenKilohertzMonoAndTranscribesItOnFinish) {
    Recording r;
    auto d = r.make();
    d->bands = std::make_shared<FlowAudioBands>();
    // start() yields no value, but run() stores its result in an optional, which cannot hold void.
    // The wrapper returns a bool to satisfy it.
    r.run<bool>([d]() -> Task<bool> {
        co_await d->start();
        co_return true;
    });
    ASSERT_TRUE(d->isRecording());
    EXPECT_EQ(r.posted, (std::vector<std::string>{"start"}));
    // The whole second arrives, but for what the filter holds back (tens of milliseconds).
    ASSERT_TRUE(r.loop.runUntil([&] { return d->samples().size() >= 15000; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    float sum = 0;
    for (float v : d->bands->levels()) sum += v;
    EXPECT_GT(sum, 0.0f);

    auto text = r.run<std::string>([d] { return d->finish(); });
    // Recording has already ended while the text is still waiting for the model to load.
    EXPECT_FALSE(d->isRecording());
    r.runtime.pendingLoads[0].fulfill(true);
    r.loop.runPending();
    ASSERT_TRUE(text->has_value());
    ASSERT_EQ(r.runtime.transcribed.size(), 1u);
    // Subtracting 4800 is right only because the recording is longer than 11200 samples; a shorter
    // one would be filled up to 16000 instead. For example, 15900 recorded samples arrive as
    // 20700.
    const size_t recorded = r.runtime.transcribed[0].size() - 4800;
    EXPECT_LE(recorded, 16000u);
    EXPECT_GE(recorded, 16000u - 1600);
    EXPECT_EQ(**text, "heard " + std::to_string(recorded + 4800));
    EXPECT_EQ(r.posted, (std::vector<std::string>{"start", "end"}));
}

TEST(ParakeetDictation, FailedRecognitionGivesEmptyTextAndFinishWithoutStartPostsNothing) {
    Recording r;
    auto idle = r.make();
    // With nothing recorded, finish() completes at once with empty text instead of waiting for a
    // load.
    auto nothing = r.run<std::string>([idle] { return idle->finish(); });
    ASSERT_TRUE(nothing->has_value());
    EXPECT_EQ(**nothing, "");
    EXPECT_TRUE(r.posted.empty());

    auto d = r.make();
    r.run<bool>([d]() -> Task<bool> {
        co_await d->start();
        co_return true;
    });
    auto text = r.run<std::string>([d] { return d->finish(); });
    r.runtime.pendingLoads[0].fulfill(false);
    r.loop.runPending();
    // A value is present, so finish() returned normally: the load's exception is turned into empty
    // text and does not reach the caller.
    ASSERT_TRUE(text->has_value());
    EXPECT_EQ(**text, "");
}

TEST(ParakeetDictation, AbandonDropsTheSamplesWithoutTranscribing) {
    Recording r;
    auto d = r.make();
    r.run<bool>([d]() -> Task<bool> {
        co_await d->start();
        co_return true;
    });
    ASSERT_TRUE(r.loop.runUntil([&] { return !d->samples().empty(); }));
    d->abandon();
    EXPECT_FALSE(d->isRecording());
    EXPECT_TRUE(d->samples().empty());
    EXPECT_EQ(r.posted, (std::vector<std::string>{"start", "end"}));
    // Neither starting nor abandoning asks for the model; in these tests the load is first
    // requested by finish().
    EXPECT_EQ(r.runtime.loads, 0);
    d->abandon();  // not recording: nothing more
    EXPECT_EQ(r.posted.size(), 2u);
}

TEST(ParakeetDictation, AMicrophoneThatCannotOpenLeavesItIdle) {
    Recording r;
    // Must come before make(), which hands over the raw pointer; the microphone built by the
    // constructor is destroyed here.
    r.mic = std::make_unique<FileAudioIn>(r.dir.path() / "missing.wav");
    auto d = r.make();
    r.run<bool>([d]() -> Task<bool> {
        co_await d->start();
        co_return true;
    });
    // start() still completes, so the failure shows only in the idle state and the absent start
    // notification.
    EXPECT_FALSE(d->isRecording());
    EXPECT_TRUE(r.posted.empty());
}

// A 48 kHz input gives a ratio of a third and 405 frames of room for a 1,024-frame buffer; 0 Hz gives none.
TEST(Resampler16k, RatioAndCapacity) {
    auto r = Resampler16k::make({48000, 1});
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->ratio(), 1.0 / 3);
    // 1024 / 3 is about 341, so the capacity leaves 64 frames beyond what the ratio alone would
    // give.
    EXPECT_EQ(r->capacity(1024), 405u);
    EXPECT_FALSE(Resampler16k::make({0, 1}));
    // A buffer without frames, or with a rate other than the one the resampler was made for,
    // yields no samples rather than an error.
    EXPECT_TRUE(r->convert(AudioPCMBuffer{48000, {std::vector<float>{}}}).empty());
    EXPECT_TRUE(r->convert(AudioPCMBuffer{44100, {std::vector<float>(1024)}}).empty()) << "another rate";
}

// Buffer after buffer, the total follows the ratio without gaps.
TEST(Resampler16k, LengthsAddUpAcrossBuffers) {
    for (double rate : {48000.0, 44100.0, 16000.0}) {
        // One resampler serves all 100 buffers, so what its filter holds back from one buffer can
        // come out with the next.
        auto r = Resampler16k::make({rate, 2});
        size_t total = 0;
        for (int i = 0; i < 100; ++i) total += r->convert(AudioPCMBuffer{rate, {std::vector<float>(1024, 0.1f), std::vector<float>(1024, 0.1f)}}).size();
        // At 48000 Hz this is 102400 / 3, about 34133 samples. The product before the division is
        // computed in int and reaches 1,638,400,000; more than 131 buffers of this size would
        // overflow it.
        const double expected = 100 * 1024 * 16000 / rate;
        EXPECT_LE(double(total), expected + 1) << rate;
        // The allowance of 1600 samples covers the whole run. Losing more than 16 samples on each
        // buffer would therefore fail.
        EXPECT_GE(double(total), expected - 0.1 * 16000) << rate;  // the filter holds back well under 0.1 s
    }
}

}  // namespace
}  // namespace lf

namespace lf {
namespace {

// A fall-back that only counts what is asked of it.
struct CountingFallback final : SpeechRecognition {
    int made = 0, released = 0;
    std::vector<std::string> supportedLocales() const override { return {"en-US"}; }
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::string&) override {
        ++made;
        return nullptr;
    }
    std::unique_ptr<SpeechRecognizer> makeDefaultRecognizer() override { return nullptr; }
    bool authorized() const override { return true; }
    void releaseUnused() override { ++released; }
};

TEST(ParakeetRecognition, TheReadyModelHearsItsLanguagesWithHintsAndPartialsTheRestGoToTheFallBack) {
    World w;
    CountingFallback fallback;
    Parakeet p(w.runtime, w.root);
    ParakeetRecognition recognition([&] { return &p; }, fallback, &w.loop);
    // Before the model is there: the fall-back alone.
    EXPECT_EQ(recognition.supportedLocales(), std::vector<std::string>{"en-US"});
    EXPECT_FALSE(recognition.makeRecognizer("fr-FR"));
    EXPECT_EQ(fallback.made, 1);

    w.installModel();
    // A second Parakeet is needed because the first settled on missing when it was created, before
    // the files were there.
    Parakeet ready(w.runtime, w.root);
    ParakeetRecognition withModel([&] { return &ready; }, fallback, &w.loop);
    const auto locales = withModel.supportedLocales();
    EXPECT_NE(std::find(locales.begin(), locales.end(), "fr-FR"), locales.end());
    EXPECT_FALSE(withModel.makeRecognizer("ja-JP"));  // not the model's: asked of the fall-back
    EXPECT_EQ(fallback.made, 2);
    auto recognizer = withModel.makeRecognizer("fr-FR");
    ASSERT_TRUE(recognizer);
    EXPECT_TRUE(recognizer->isAvailable());
    // Still 2: a language the ready model speaks is served without asking the fall-back.
    EXPECT_EQ(fallback.made, 2);

    auto request = recognizer->makeRequest();
    request->contextualStrings = {"OK Yarvo", "GitHub"};
    // The handler fills these from another thread and captures them by reference, so they are
    // declared before the task and read under the mutex.
    std::mutex mutex;
    std::vector<SpeechRecognitionResult> results;
    std::optional<std::string> error;
    auto task = recognizer->recognitionTask(request, [&](const std::optional<SpeechRecognitionResult>& r,
                                                         const std::optional<std::string>& e) {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(w.loop.isMainThread()) << "reports come from the recogniser's own thread";
        if (r) results.push_back(*r);
        if (e) error = e;
    });
    ASSERT_TRUE(task);
    w.loop.runPending();
    auto loaded = [&] {
        // The check matters because back() on an empty vector is undefined.
        if (!w.runtime.pendingLoads.empty()) w.runtime.pendingLoads.back().fulfill(true);
    };
    // 1.5 s at 48 kHz stereo: one partial (every second of new audio), then the final one over all of it.
    AudioPCMBuffer buffer;
    buffer.sampleRate = 48'000;
    // 24000 frames in each channel, which is half a second; three such buffers make the 1.5 s.
    buffer.channels.assign(2, std::vector<float>(48'000 / 2, 0.1f));
    for (int i = 0; i < 3; ++i) request->append(buffer);
    w.loop.runPending();
    loaded();
    // Waits for the partial before ending the audio. Otherwise the end could overtake it and leave
    // one result where two are expected.
    ASSERT_TRUE(w.loop.runUntil([&] { return w.runtime.transcribed.size() >= 1; }, 10));
    request->endAudio();
    ASSERT_TRUE(w.loop.runUntil([&] {
        // Locked only for the length of one check, so the reporting thread can get in between two
        // polls.
        std::lock_guard lock(mutex);
        return !results.empty() && results.back().isFinal;
    }, 10));
    std::lock_guard lock(mutex);
    EXPECT_FALSE(error);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].isFinal);
    const auto& final = results[1];
    // All the audio (1.5 s as 16 kHz samples, less the resampler's few milliseconds of delay), padded by 0.3 s.
    ASSERT_EQ(w.runtime.transcribed.size(), 2u);
    EXPECT_NEAR(double(w.runtime.transcribed.back().size()), 24'000 + 4'800, 800);
    EXPECT_EQ(final.formattedString, "heard " + std::to_string(w.runtime.transcribed.back().size()));
    ASSERT_EQ(final.segments.size(), 2u);  // the word in the padding is dropped
    // A token with a leading space opens a word and one without continues it, so " sam" and "ples"
    // join. The word starts at 0.4 with its first token and ends at 0.6 with its last, hence the
    // duration of 0.2.
    EXPECT_EQ(final.segments[1].substring, "samples");
    EXPECT_DOUBLE_EQ(final.segments[1].timestamp, 0.4);
    EXPECT_NEAR(final.segments[1].duration, 0.2, 1e-9);
    ASSERT_EQ(w.runtime.hints.size(), 2u);
    // The hints reach the recogniser through the decoder state, for the partial as well as the
    // final transcription.
    EXPECT_EQ(w.runtime.hints.back(), (std::vector<std::string>{"OK Yarvo", "GitHub"}));
    withModel.releaseUnused();
    EXPECT_EQ(fallback.released, 1);
}

}  // namespace
}  // namespace lf

namespace lf {
namespace {

// A fall-back whose recognisers count the recognitions they are asked for.
struct FallbackWithRecognizers final : SpeechRecognition {
    // Shared with each recogniser handed out, so their recognitions all add to one count.
    std::shared_ptr<int> tasks = std::make_shared<int>(0);
    struct Request final : SpeechAudioRequest {
        void append(const AudioPCMBuffer&) override {}
        void endAudio() override {}
    };
    // Inside this struct the name hides the coroutine type lf::Task.
    struct Task final : SpeechRecognitionTask {
        void cancel() override {}
    };
    struct Recognizer final : SpeechRecognizer {
        std::shared_ptr<int> tasks;
        std::string locale() const override { return "en-US"; }
        bool isAvailable() const override { return true; }
        bool supportsOnDeviceRecognition() const override { return true; }
        std::shared_ptr<SpeechAudioRequest> makeRequest() override { return std::make_shared<Request>(); }
        std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioRequest>,
                                                               SpeechResultHandler) override {
            // The result handler is dropped, so this fall-back counts requests but never reports
            // anything.
            ++*tasks;
            return std::make_shared<Task>();
        }
    };
    std::vector<std::string> supportedLocales() const override { return {"en-US"}; }
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::string& locale) override {
        // Refusing other languages is what makes French unavailable until the model is ready.
        if (locale != "en-US") return nullptr;
        auto r = std::make_unique<Recognizer>();
        r->tasks = tasks;
        return r;
    }
    std::unique_ptr<SpeechRecognizer> makeDefaultRecognizer() override { return makeRecognizer("en-US"); }
    bool authorized() const override { return true; }
    void releaseUnused() override {}
};

// A recogniser made before the model was ready (the listener keeps its own for as long as voice is on) uses the
// model from its first request after the model is ready; a language only the model speaks has none before.
TEST(ParakeetRecognition, ARecognizerKeptFromBeforeTheModelUsesItOnceReady) {
    World w;
    FallbackWithRecognizers fallback;
    Parakeet absent(w.runtime, w.root);
    Parakeet* current = &absent;
    // Reads current at each call, so pointing it at another Parakeet later changes the model
    // without rebuilding the recognition or its recognisers.
    ParakeetRecognition recognition([&] { return current; }, fallback, &w.loop);
    EXPECT_FALSE(recognition.makeRecognizer("fr-FR"));
    auto kept = recognition.makeRecognizer("en-US");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->isAvailable());
    kept->recognitionTask(kept->makeRequest(), [](auto&&, auto&&) {});
    EXPECT_EQ(*fallback.tasks, 1);
    EXPECT_TRUE(w.runtime.transcribed.empty());

    // The download ends: the model is in its folder and ready.
    w.installModel();
    Parakeet ready(w.runtime, w.root);
    current = &ready;
    // Made after the switch, from the recogniser that was kept: this is the request that should go
    // to the model.
    auto request = kept->makeRequest();
    request->contextualStrings = {"OK Yarvo"};
    // Atomic because the handler sets it on the recogniser's own thread while the loop polls it
    // here.
    std::atomic<bool> final{false};
    auto task = kept->recognitionTask(request, [&](const std::optional<SpeechRecognitionResult>& r,
                                                   const std::optional<std::string>&) {
        if (r && r->isFinal) final = true;
    });
    ASSERT_TRUE(task);
    AudioPCMBuffer buffer;
    buffer.sampleRate = 16'000;
    // Half a second at 16 kHz, too short for a partial, so the final result is what the test waits
    // for.
    buffer.channels.assign(1, std::vector<float>(8'000, 0.1f));
    request->append(buffer);
    request->endAudio();
    w.loop.runPending();
    if (!w.runtime.pendingLoads.empty()) w.runtime.pendingLoads.back().fulfill(true);
    ASSERT_TRUE(w.loop.runUntil([&] { return final.load(); }, 10));
    EXPECT_EQ(*fallback.tasks, 1) << "the fall-back was not asked again";
    ASSERT_FALSE(w.runtime.hints.empty());
    EXPECT_EQ(w.runtime.hints.back(), std::vector<std::string>{"OK Yarvo"});
    // The same object refused this language above, before the model was ready.
    EXPECT_TRUE(recognition.makeRecognizer("fr-FR"));
}

}  // namespace
}  // namespace lf
