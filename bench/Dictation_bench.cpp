// Dictation's audio costs: recognition of about five seconds of speech with pocketsphinx on one thread (reported as
// the real-time factor: CPU seconds of work per second of speech), and the level meter's work per microphone buffer
// (reported as the share of one core it takes at 48 kHz, 1,024-frame buffers, about 47 a second).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "App/Dictation/FlowAudioBands.h"
#include "App/Dictation/FlowPill.h"
#include "App/Dictation/FlowPillView.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"
#include "bench/ViewBench.h"
#include "Platform/Services/AudioOut.h"
#include "Platform/Services/SampleRateConverter.h"
#include "Platform/Services/SpeechRecognizer.h"

using namespace lf;

namespace {

std::filesystem::path scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lf-dictation-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// About five seconds of speech from espeak-ng, as 16 kHz mono.
std::vector<float> speech16k() {
    const auto wav = scratch() / "speech.wav";
    const std::string command =
        "espeak-ng -v en-us+f2 -s 150 -w '" + wav.string() +
        "' 'please send the report to the team before the meeting on friday and remember to book a room for "
        "the review' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    auto clip = decodeAudioFile(wav);
    if (!clip) return {};
    auto conv = SampleRateConverter::make(clip->sampleRate, clip->channels, 16000);
    std::vector<float> out;
    const size_t frames = clip->samples.size() / size_t(clip->channels);
    AudioPCMBuffer b{double(clip->sampleRate), std::vector<std::vector<float>>(size_t(clip->channels))};
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < clip->channels; ++c) b.channels[size_t(c)].push_back(clip->samples[i * size_t(clip->channels) + size_t(c)]);
    conv->convert(b, out, frames);
    conv->flush(out);
    return out;
}

void BM_PocketSphinxFiveSecondsOfSpeech(benchmark::State& state) {
    PocketSphinxRecognition recognition;
    if (!recognition.modelInstalled()) {
        state.SkipWithError("no pocketsphinx en-us model");
        return;
    }
    const auto samples = speech16k();
    if (samples.empty()) {
        state.SkipWithError("espeak-ng could not speak");
        return;
    }
    recognition.recognize(samples);  // loads the decoder once, as a running app has
    std::string text;
    for (auto _ : state) {
        auto result = recognition.recognize(samples);
        text = result ? result->formattedString : "";
        benchmark::DoNotOptimize(text);
    }
    const double speechSeconds = double(samples.size()) / 16000;
    state.counters["speech_s"] = speechSeconds;
    state.counters["rtf"] = benchmark::Counter(double(state.iterations()) * speechSeconds,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(text);
}
BENCHMARK(BM_PocketSphinxFiveSecondsOfSpeech)->Unit(benchmark::kMillisecond)->MinTime(5);

// One microphone buffer through the meter, as the audio thread hands it over, plus one bar frame of the pill per
// 60th of a second (the smoother reads the levels).
void BM_LevelMeterPerBuffer(benchmark::State& state) {
    FlowAudioBands bands;
    AudioPCMBuffer buffer{48000, {std::vector<float>(1024)}};
    for (size_t i = 0; i < 1024; ++i)
        buffer.channels[0][i] = float(0.1 * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000));
    for (auto _ : state) {
        bands.consume(buffer);
        benchmark::DoNotOptimize(bands.levels());
    }
    // Buffers a second at 48 kHz: seconds of work per second of listening, as a share of one core.
    state.counters["core_share"] =
        benchmark::Counter(double(state.iterations()) / (48000.0 / 1024), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LevelMeterPerBuffer)->Unit(benchmark::kMicrosecond);

void BM_LevelBarsFrame(benchmark::State& state) {
    FlowAudioBands bands;
    FlowLevelSmoother smoother;
    double t = 1e9;
    for (auto _ : state) {
        const auto levels = bands.levels();
        t += 1.0 / 60;
        benchmark::DoNotOptimize(smoother.frame(t, std::vector<float>(levels.begin(), levels.end()), false));
    }
    state.counters["core_share"] =
        benchmark::Counter(double(state.iterations()) / 60, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LevelBarsFrame)->Unit(benchmark::kMicrosecond);

// The pill while listening, as its panel draws it: every 60th of a second a frame of the bars (the smoother reads
// the meter), the meter fed a buffer every 1,024 / 48,000 s. Reported as the share of one core for the drawing and
// the meter together.
void BM_PillListeningFrame(benchmark::State& state) {
    bench::ensureGuiApp();
    ManualMainLoop loop;  // the pill's mascot engine schedules on the main loop
    auto model = std::make_shared<FlowPillModel>();
    auto bands = std::make_shared<FlowAudioBands>();
    auto smoother = std::make_shared<FlowLevelSmoother>();
    model->phase = FlowPillModel::Phase::listening;
    ui::ViewGraph graph;
    double now = 1000;
    graph.setClock([&now] { return now; });
    graph.setRebuildOnlyWhenInvalidated(true);
    graph.setRoot(ui::View(FlowPillView{model, bands, smoother}));
    const ui::Size size = FlowPillController::size(FlowPillEdge::bottom);
    // A few tones in turn, made before timing starts.
    std::vector<AudioPCMBuffer> buffers;
    for (int t = 0; t < 7; ++t) {
        AudioPCMBuffer b{48000, {std::vector<float>(1024)}};
        for (size_t i = 0; i < 1024; ++i)
            b.channels[0][i] = float(0.05 * std::sin(2 * std::numbers::pi * (200 + 40 * t) * double(i) / 48000));
        buffers.push_back(std::move(b));
    }
    graph.draw(size, 2);  // fonts and symbols load with the first frame, once per process
    double audioDue = 0;
    int k = 0;
    for (auto _ : state) {
        now += 1.0 / 60;
        while (audioDue < now) {
            bands->consume(buffers[size_t(k++ % 7)]);
            audioDue += 1024.0 / 48000;
        }
        graph.draw(size, 2);
    }
    state.counters["core_share"] =
        benchmark::Counter(double(state.iterations()) / 60, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PillListeningFrame)->Unit(benchmark::kMicrosecond)->MinTime(3)->MeasureProcessCPUTime();

}  // namespace
