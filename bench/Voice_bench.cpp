// The voice listener's costs: the microphone front end while it waits for speech (the energy detector in wake
// mode), and the way from the recogniser's wake result to the listening page drawn.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <thread>

#include "App/State/AppState.h"
#include "App/Voice/VoiceAudio.h"
#include "App/Voice/VoiceEngine.h"
#include "App/Voice/VoiceIslandView.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Render.h"
#include "tests/App/Shell/ShellFixture.h"
#include "tests/App/Voice/VoiceFakes.h"
#include "support/TempHome.h"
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

// A quiet room as a 16-bit WAV file at 48 kHz, mono.
void writeRoomWav(const std::filesystem::path& path, double seconds) {
    const uint32_t rate = 48000, frames = uint32_t(seconds * rate), bytes = frames * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (uint32_t i = 0; i < frames; ++i) u16(uint16_t(int16_t(16 * int((uint64_t(i) * 7919) % 200) / 200 - 8)));
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The whole listener while nobody speaks, counted on every thread of the process: a capture thread delivering the
// room's 48 kHz buffers as they would come from a device (a sound file stands in for the microphone), the front end
// with its energy detector, and the engine's own work on the main loop (its stall watchdog). core_share is processor
// seconds per second of listening.
void BM_ListeningWholeProcess(benchmark::State& state) {
    test::TempDir dir;
    const auto room = dir.path() / "room.wav";
    writeRoomWav(room, 30);
    test::ShellFixture shell;
    AppState& app = shell.start();
    NotificationCenter center;
    FileAudioIn mic(room);
    test::ScriptedRecognition speech;
    VoiceEngine::Services s;
    s.speech = &speech;
    s.audio = &mic;
    s.defaults = shell.defaults.get();
    s.center = &center;
    s.state = &app;
    VoiceEngine engine(std::move(s));
    engine.setEnabled(true);
    if (!engine.pipelineRunning()) {
        state.SkipWithError("the listener did not start");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the detector calibrates
    const double cpu0 = processSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shell.loop.advance(0.1);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.counters["core_share"] = (processSeconds() - cpu0) / wall;
    state.counters["windows"] = double(speech.windows.size());  // none: nobody spoke
    engine.setEnabled(false);
}
BENCHMARK(BM_ListeningWholeProcess)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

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
