// The voice listener's costs: the microphone front end while it waits for speech (the energy detector in wake
// mode), and the way from the recogniser's wake result to the listening page drawn.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "App/State/AppState.h"
#include "App/Voice/VoiceAudio.h"
#include "App/Voice/VoiceEngine.h"
#include "App/Voice/VoiceIslandView.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Render.h"
#include "tests/App/Shell/ShellFixture.h"
#include "tests/App/Voice/VoiceFakes.h"
#include "ViewBench.h"

using namespace lf;

namespace {

// A quiet room at 48 kHz in the tap's 1024-frame buffers, mono or stereo.
AudioPCMBuffer roomBuffer(int channels, size_t index) {
    AudioPCMBuffer b;
    b.sampleRate = 48000;
    b.channels.assign(size_t(channels), std::vector<float>(1024));
    for (auto& ch : b.channels)
        for (size_t i = 0; i < 1024; ++i) ch[i] = 0.0005f * float(((index * 1024 + i) * 7919) % 200) / 200.0f;
    return b;
}

// One microphone buffer through the listener's front end while nobody speaks: conversion to 16 kHz mono, the
// pre-roll ring, the power and the energy detector. core_share is seconds of work per second of listening.
void BM_ListeningPerBuffer(benchmark::State& state) {
    const int channels = int(state.range(0));
    test::FakeAudioIn mic;
    mic.format = AudioFormat{48000, channels};
    auto audio = std::make_shared<VoiceAudio>(mic);
    audio->start();
    std::vector<AudioPCMBuffer> buffers;
    for (size_t i = 0; i < 64; ++i) buffers.push_back(roomBuffer(channels, i));
    size_t n = 0;
    for (auto _ : state) audio->processTap(buffers[n++ % buffers.size()]);
    state.counters["core_share"] = benchmark::Counter(double(state.iterations()) / (48000.0 / 1024),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    audio->stop();
}
BENCHMARK(BM_ListeningPerBuffer)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// From the recogniser's result holding the wake phrase (delivered on a thread of its own, as pocketsphinx does) to
// the listening page drawn: the spotter's hand-over to the main loop, the wake, "ledgeFinch.voiceWoke", the island
// switching to its listening page, and one frame of that page at the open island's size.
void BM_WakeToListeningPage(benchmark::State& state) {
    bench::ensureGuiApp();
    test::ShellFixture shell;
    AppState& app = shell.start();
    NotificationCenter center;
    test::FakeAudioIn mic;
    test::ScriptedRecognition speech;
    VoiceEngine::Services s;
    s.speech = &speech;
    s.audio = &mic;
    s.defaults = shell.defaults.get();
    s.center = &center;
    s.state = &app;
    VoiceEngine engine(std::move(s));
    engine.setEnabled(true);
    bool drawn = false;
    auto woke = center.addObserver(kVoiceWoke, [&](const std::any&) {
        // What the island does on the wake: its listening page, open.
        app.mode = IslandMode::expanded;
        app.view = IslandView::listening;
        ui::Bitmap frame = ui::renderToImage(ui::View(VoiceListeningView{true, &engine, &app}), {640, 160}, 2);
        benchmark::DoNotOptimize(frame.rgba.data());
        drawn = true;
    });
    double worst = 0, total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A voiced segment opens a wake window.
        mic.push(1e-7, 6);
        mic.push(1e-3, 1);
        shell.loop.runPending();
        drawn = false;
        const auto& window = speech.windows.back();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::thread recogniser([&window] { window.partial("ok yarvo"); });
        recogniser.join();
        while (!drawn) shell.loop.runPending();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        worst = std::max(worst, ms);
        total += ms;
        engine.endCommand(false);
        app.mode = IslandMode::hidden;
        mic.push(1e-7, 40);  // the segment ends
        shell.loop.advance(1);
        state.ResumeTiming();
    }
    state.counters["mean_ms"] = total / double(state.iterations());
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_WakeToListeningPage)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
