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

}  // namespace
