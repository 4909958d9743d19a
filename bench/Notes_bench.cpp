// Meeting notes: what a recording costs per channel, processing an hour of recorded audio (echo removal on levels,
// words and lines, speaker lines; recognition excluded), one frame of the notes list of 1,000 notes, and a scroll
// step of that list through the window's graph, and a key typed into a line of a 3,000-line note.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "App/Dictation/ParakeetEngine.h"
#include "App/Notes/NoteAudio.h"
#include "App/Notes/NoteBuilder.h"
#include "App/Notes/NoteEcho.h"
#include "App/Notes/NotesPages.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"
#include "ViewBench.h"
#include "WeeklySyncNotes.h"

namespace {

using namespace lf;
namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
    const fs::path p = fs::temp_directory_path() / ("lf-notes-bench-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(p);
    return p;
}

// One second of a 48 kHz stereo capture, converted and appended as the capture thread does, block by block.
void BM_NotesRecordingOneSecondPerChannel(benchmark::State& state) {
    const fs::path dir = scratch("rec");
    auto recorder = ChannelRecorder::make(dir / "mic.wav", "bench.notetaker.mic", 0, [] { return 0.0; });
    auto resampler = Resampler16k::make({48'000, 2});
    AudioPCMBuffer block;
    block.sampleRate = 48'000;
    block.channels.assign(2, std::vector<float>(2048));
    for (size_t i = 0; i < 2048; ++i) block.channels[0][i] = block.channels[1][i] = 0.2f * std::sin(float(i) * 0.07f);
    const int blocks = 48'000 / 2048 + 1;
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b) recorder->append(resampler->convert(block));
        // The live buffer is cut as the live loop does.
        benchmark::DoNotOptimize(recorder->takeChunk());
    }
    recorder->closeNow();
    fs::remove_all(dir);
    state.SetLabel("one second of audio; % of a core = time / 10 ms");
}
BENCHMARK(BM_NotesRecordingOneSecondPerChannel)->Unit(benchmark::kMicrosecond);

void BM_NotesProcessingOneHour(benchmark::State& state) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> loud(0.02f, 0.4f);
    const size_t windows = 3600 * 50;
    std::vector<float> sys(windows, 0.0005f), mic(windows, 0.001f);
    for (size_t i = 0; i < windows; ++i)
        if ((i / 200) % 2) sys[i] = loud(rng);
    for (size_t i = 5; i < windows; ++i) mic[i] += sys[i - 5] / 3;
    std::vector<TimedWord> mine, others;
    for (int i = 0; i < 9000; ++i) {
        const double t = i * 0.4;
        mine.push_back({"word" + std::to_string(i % 300), t, t + 0.3});
        others.push_back({"word" + std::to_string((i + 7) % 300), t + 0.1, t + 0.35});
    }
    const auto person = [](long long n) { return "Person " + std::to_string(n); };
    for (auto _ : state) {
        auto removal = NoteEcho::removing(mine, mic, sys);
        auto kept = NoteBuilder::removingEchoWords(removal.words, others, 1.2, 3);
        auto result = NoteBuilder::build(kept, others, {}, "Me", person);
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel("3,600 s, 9,000 words a channel");
}
BENCHMARK(BM_NotesProcessingOneHour)->Unit(benchmark::kMillisecond)->Iterations(3);

// One whole frame of the notes page scrolled to the top: the list is lazy, so only the rows on screen are built.
void BM_NotesListFrameOf1000Notes(benchmark::State& state) {
    bench::ensureGuiApp();
    const fs::path dir = scratch("list");
    NoteTaker::Services s;
    s.folder = dir / "Notes";
    NoteTaker taker(s);
    taker.store().notes = bench::weeklySyncNotes(int(state.range(0)), bench::kWeeklySyncSummary);
    auto model = std::make_shared<NotesPageModel>();
    NotesPageEnvironment env;
    env.now = [] { return Date(1'780'003'600); };
    const ui::View page = NotesPage{&taker, model, env};
    for (auto _ : state) benchmark::DoNotOptimize(ui::renderToImage(page, {862, 700}, 1));
    fs::remove_all(dir);
}
// 1,000 notes, and a screenful (10) to compare with.
BENCHMARK(BM_NotesListFrameOf1000Notes)->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond);

// One frame of the window's graph while the list of 1,000 notes scrolls (40 points a step, back and forth), as the
// window draws it: only what changed is built again.
void BM_NotesListScroll1000(benchmark::State& state) {
    bench::ensureGuiApp();
    ManualMainLoop loop;
    const fs::path dir = scratch("scroll");
    NoteTaker::Services s;
    s.folder = dir / "Notes";
    NoteTaker taker(s);
    std::vector<Note> notes = bench::weeklySyncNotes(1000);
    for (Note& n : notes) n.speakers = {{"me", "Me", 0, true}, {"p1", "Ada", 1, false}};
    taker.store().notes = notes;
    auto model = std::make_shared<NotesPageModel>();
    NotesPageEnvironment env;
    env.now = [] { return Date(1'780'003'600); };
    ui::ViewGraph g;
    g.setClock([&] { return loop.clock().monotonic(); });
    g.setRoot(ui::View(NotesPage{&taker, model, env}));
    // 0: as the hub window runs its graph today (every frame rebuilds the page); 1: rebuilt only when invalidated.
    g.setRebuildOnlyWhenInvalidated(state.range(0) != 0);
    const ui::Size size{862, 700};
    g.draw(size, 1);
    double direction = 40;
    int steps = 0;
    for (auto _ : state) {
        if (!g.scroll({140, 350}, 0, direction) || ++steps % 200 == 0) direction = -direction;
        loop.advance(1.0 / 60);
        g.draw(size, 1);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_NotesListScroll1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One key typed into a line of a 3,000-line note's transcript, and the window's frame after it.
void BM_NotesTypingIn3000LineNote(benchmark::State& state) {
    bench::ensureGuiApp();
    ManualMainLoop loop;
    const fs::path dir = scratch("typing");
    NoteTaker::Services s;
    s.folder = dir / "Notes";
    NoteTaker taker(s);
    Note n;
    n.title = "All hands";
    n.start = Date(1'780'000'000);
    n.end = Date(1'780'010'800);
    n.status = Note::Status::ready;
    n.speakers = {{"me", "Me", 0, true}, {"p1", "Ada", 1, false}};
    for (int i = 0; i < 3000; ++i) {
        NoteLine l;
        l.speaker = i % 2 ? "p1" : "me";
        l.start = i * 3.0;
        l.end = l.start + 2.5;
        l.text = "Line " + std::to_string(i) + " of the meeting, where we go over the plan for the quarter.";
        n.lines.push_back(std::move(l));
    }
    taker.store().notes = std::vector<Note>{n};
    auto model = std::make_shared<NotesPageModel>();
    NotesPageEnvironment env;
    env.now = [] { return Date(1'780'020'000); };
    ui::ViewGraph g;
    g.setClock([&] { return loop.clock().monotonic(); });
    g.setRoot(ui::View(NotesPage{&taker, model, env}));
    // 0: as the hub window runs its graph today (every frame rebuilds the page); 1: rebuilt only when invalidated.
    g.setRebuildOnlyWhenInvalidated(state.range(0) != 0);
    const ui::Size size{862, 700};
    auto clickTag = [&](const std::string& tag) {
        if (auto f = ui::frameOfTag(g.inspect(size), tag)) g.click({f->midX(), f->midY()});
        g.draw(size, 1);
    };
    clickTag("segment." + L("notes.transcript"));
    const std::string line = n.lines[0].id.uuidString();
    clickTag("notes.line-text." + line);
    clickTag("notes.line-field." + line);
    if (!ui::frameOfTag(g.inspect(size), "notes.line-field." + line)) state.SkipWithError("the line's field did not open");
    for (auto _ : state) {
        g.insertText("a");
        loop.advance(1.0 / 60);
        g.draw(size, 1);
    }
    for (const auto& f : g.inspect(size))
        if (f.tag == "notes.line-field." + line && f.text.size() != n.lines[0].text.size() + size_t(state.iterations()))
            state.SkipWithError("the keys did not reach the line");
    fs::remove_all(dir);
}
BENCHMARK(BM_NotesTypingIn3000LineNote)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
