// The hub window's costs, offscreen at scale 2: the first frame of the window on its home page (what opening it
// costs), a scroll step of the home page over 10,000 stored dictations, a frame of the whole window left idle beside
// a bare Qt program animating the header's region (on the home page with none or 10,000 dictations, and on the
// notes page with none or 400 notes), and one frame of the header's light backdrop (reported as the share of a core
// it takes at 60 frames a second).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "App/Dictation/FlowDictation.h"
#include "App/Dictation/FlowStore.h"
#include "App/Hub/HubPages.h"
#include "App/Notes/NotesPages.h"
#include "App/Shell/AppRun.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Services/DictationKeyEvents.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "bench/HubHeaderFloor.h"
#include "bench/ViewBench.h"
#include "bench/WeeklySyncNotes.h"
#include "support/FakeDictation.h"
#include "support/InstalledFor.h"
#include "support/TempHome.h"

namespace {

using namespace lf;
using namespace lf::ui;

// Large buffers go back to the system as in the app, whose allocator's policy its frames meet.
[[maybe_unused]] const bool largeBuffersApart = (setLargeBuffersApart(), true);

// Page faults the process took so far (each first touch of memory mapped anew).
long pageFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

// Processor time of the whole process (every thread that paints), seconds.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// HUB_BENCH_PAUSE_MS: a pause after each idle frame and floor frame, as between a window's frames at the display's
// rate (16 for 60 Hz): the caches then go cold between frames as on screen, which frames back to back hide. Read
// process_cpu_ms then: the time per iteration holds the pause.
useconds_t framePause() {
    const char* ms = std::getenv("HUB_BENCH_PAUSE_MS");
    return ms ? useconds_t(std::max(0, std::atoi(ms)) * 1000) : 0;
}

struct NoKeys final : DictationKeyEvents {
    Subscription subscribe(std::function<void(const DictationKeyEvent&)>) override { return {}; }
    bool available() const override { return true; }
};

struct Hub {
    bool app = (bench::ensureGuiApp(), true);
    ManualMainLoop loop;
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    ManualClock clock{1'780'000'000};
    FlowStore store{dir.path() / "Flow", defaults, clock};
    NoKeys keys;
    test::RecordingPill pill;
    std::unique_ptr<FlowDictation> flow;
    std::unique_ptr<test::InstalledFor<FlowStore>> a;
    std::unique_ptr<test::InstalledFor<FlowDictation>> b;
    HubRouter router;
    HubWindowState windowState;
    Size window{1100, 720};

    explicit Hub(int dictations) {
        FlowDictationServices s;
        s.defaults = &defaults;
        s.store = &store;
        s.pill = &pill;
        s.keys = &keys;
        s.checkTrust = [](bool) { return true; };
        flow = std::make_unique<FlowDictation>(std::move(s));
        a = std::make_unique<test::InstalledFor<FlowStore>>(store);
        b = std::make_unique<test::InstalledFor<FlowDictation>>(*flow);
        HubNeighbours::shared().engineDeps.loop = &loop;
        // The same lights and troupe in every run, so that runs can be held side by side.
        HubNeighbours::shared().engineDeps.random = std::make_shared<SeededRandom>(52);
        std::vector<FlowEntry> history;
        for (int i = 0; i < dictations; ++i)
            history.push_back(FlowEntry{UUID(), Date(1'780'000'000 - 600.0 * i),
                                        "Dictation number " + std::to_string(i) + ": remind the team about the review.",
                                        std::string(i % 3 ? "Slack" : "Mail"), 9, 3});
        store.history = history;
    }
    void root(ViewGraph& g) {
        g.setClock([this] { return loop.clock().monotonic(); });
        g.setRoot([this] { return View(FlowHubView{&router, &windowState}); });
    }
};

void BM_HubFirstFrame(benchmark::State& state) {
    Hub hub(200);
    const double start = processSeconds();
    for (auto _ : state) {
        ViewGraph g;
        hub.root(g);
        g.draw(hub.window, 2);
    }
    state.counters["process_cpu_ms"] = (processSeconds() - start) * 1000 / double(state.iterations());
}
BENCHMARK(BM_HubFirstFrame)->Unit(benchmark::kMillisecond);

// Arguments: 1 the header and the cards animate as on screen, 0 their clocks stopped (the scroll alone); the
// screen's scale.
void BM_HubHomeScroll10k(benchmark::State& state) {
    Hub hub(10'000);
    hub.windowState.visible = state.range(0) != 0;
    const double scale = double(state.range(1));
    ViewGraph g;
    hub.root(g);
    g.setRebuildOnlyWhenInvalidated(true);
    g.draw(hub.window, scale);
    double direction = 40;
    int steps = 0;
    const double start = processSeconds();
    for (auto _ : state) {
        if (!g.scroll({600, 500}, 0, direction) || ++steps % 200 == 0) direction = -direction;
        hub.loop.advance(1.0 / 60);
        g.draw(hub.window, scale);
    }
    state.counters["process_cpu_ms"] = (processSeconds() - start) * 1000 / double(state.iterations());
}
BENCHMARK(BM_HubHomeScroll10k)->Args({1, 1})->Args({0, 1})->Args({1, 2})->Args({0, 2})->Unit(benchmark::kMillisecond);

// Idle frames and their floor run a fixed 4 s of animation at 60 frames a second: a run of a few frames chosen by
// its time would hold a step of the glow (the header's surface drawn again) or not, by chance.
constexpr benchmark::IterationCount kIdleFrames = 240;

// Frames of the whole window left idle, as the desktop window runs it (rebuilt only when what it observes changes),
// one every 1/60 s, reported under `name`.
void idleFrames(benchmark::State& state, Hub& hub, double scale, const char* name) {
    ViewGraph g;
    hub.root(g);
    g.setRebuildOnlyWhenInvalidated(true);
    // The first frames settle what appearing sets off (a rebuild for it): the frames measured are those after.
    // HUB_BENCH_SETTLE_FRAMES sets how many (a window open for a while, its kept pictures of moving things made).
    const char* settleFrames = std::getenv("HUB_BENCH_SETTLE_FRAMES");
    const int settle = settleFrames ? std::max(std::atoi(settleFrames), 3) : 3;
    for (int i = 0; i < settle; ++i) {
        hub.loop.advance(1.0 / 60);
        g.draw(hub.window, scale);
    }
    bench::zeroCallgrindOnEveryThread();
    const double start = processSeconds();
    const uint64_t layersBefore = ui::detail::layerPixelsAcquired();
    const uint64_t buildsBefore = g.graph().builds();
    const uint64_t tickerSurveysBefore = g.graph().tickerSurveys();
    const long faultsBefore = pageFaults();
    double area = 0;
    const useconds_t pause = framePause();
    for (auto _ : state) {
        hub.loop.advance(1.0 / 60);
        g.draw(hub.window, scale);
        area += g.lastRepaintedArea();
        if (pause) usleep(pause);
    }
    CALLGRIND_DUMP_STATS_AT(name);
    state.counters["process_cpu_ms"] = (processSeconds() - start) * 1000 / double(state.iterations());
    // Page faults a frame: memory a frame maps anew and touches (lists Qt makes for a clip, mapped and unmapped at
    // each frame when they are larger than what the allocator keeps in its heap).
    state.counters["page_faults"] = double(pageFaults() - faultsBefore) / double(state.iterations());
    // The last frame's picture, to hold side by side with another build's (the runs draw the same frames).
    if (const char* folder = std::getenv("HUB_BENCH_PICTURES")) {
        const std::string file = std::string(name) + "-" + std::to_string(state.range(0)) + "-" + std::to_string(state.range(1));
        g.snapshot().savePNG(std::filesystem::path(folder) / (file + ".png"));
    }
    // What a frame paints anew, in square points (the window is 792,000).
    state.counters["repainted_area"] = area / double(state.iterations());
    // Pixels of offscreen layers a frame takes (clips, masks, blurs), each cleared, drawn and drawn back.
    state.counters["layer_pixels"] = double(ui::detail::layerPixelsAcquired() - layersBefore) / double(state.iterations());
    // Frames whose tree was built anew: none while nothing the page observes changes.
    state.counters["rebuilds"] = double(g.graph().builds() - buildsBefore) / double(state.iterations());
    // Frames whose damage came from walking the timelines alone instead of the whole tree.
    state.counters["ticker_surveys"] = double(g.graph().tickerSurveys() - tickerSurveysBefore) / double(state.iterations());
}

// The window idle on its home page. Arguments: stored dictations; the screen's scale. Beside it, its floor.
void BM_HubWindowIdleFrame(benchmark::State& state) {
    Hub hub(int(state.range(0)));
    idleFrames(state, hub, double(state.range(1)), "BM_HubWindowIdleFrame");
}
BENCHMARK(BM_HubWindowIdleFrame)->Args({0, 1})->Args({10'000, 1})->Args({0, 2})->Iterations(kIdleFrames)->Unit(benchmark::kMillisecond);

// The same window idle on its notes page, its list holding that many meeting notes. Arguments: notes; the
// screen's scale.
void BM_HubNotesPageIdleFrame(benchmark::State& state) {
    Hub hub(0);
    NoteTaker::Services s;
    s.folder = hub.dir.path() / "Notes";
    NoteTaker taker(s);
    taker.store().notes = bench::weeklySyncNotes(int(state.range(0)), bench::kWeeklySyncSummary);
    auto model = std::make_shared<NotesPageModel>();
    NotesPageEnvironment env;
    env.now = [] { return Date(1'780'003'600); };
    HubNeighbours::shared().notesPage = [&] { return View(NotesPage{&taker, model, env}); };
    hub.router.page = HubPage::notes;
    idleFrames(state, hub, double(state.range(1)), "BM_HubNotesPageIdleFrame");
    HubNeighbours::shared().notesPage = nullptr;
}
BENCHMARK(BM_HubNotesPageIdleFrame)
    ->Args({0, 1})
    ->Args({400, 1})
    ->Args({0, 2})
    ->Args({400, 2})
    ->Iterations(kIdleFrames)
    ->Unit(benchmark::kMillisecond);

// The floor of the idle window: a bare Qt program that animates only the header's region (1044 × 170 points) of a
// window-sized picture, with what the header shows drawn by hand: a dark wash, a pulsing glow in a corner and
// 40 rising dots of light. Argument: the screen's scale.
void BM_HubHeaderFloorFrame(benchmark::State& state) {
    bench::ensureGuiApp();
    const double scale = double(state.range(0));
    QImage window(QSize(int(1100 * scale), int(720 * scale)), QImage::Format_ARGB32_Premultiplied);
    window.setDevicePixelRatio(scale);
    window.fill(Qt::black);
    double t = 0;
    CALLGRIND_ZERO_STATS;
    const double start = processSeconds();
    const useconds_t pause = framePause();
    for (auto _ : state) {
        t += 1.0 / 60;
        {
            QPainter p(&window);
            p.setRenderHint(QPainter::Antialiasing);
            bench::paintHubHeaderFloor(p, t);
        }
        if (pause) usleep(pause);
    }
    CALLGRIND_DUMP_STATS_AT("BM_HubHeaderFloorFrame");
    state.counters["process_cpu_ms"] = (processSeconds() - start) * 1000 / double(state.iterations());
}
BENCHMARK(BM_HubHeaderFloorFrame)->Arg(1)->Arg(2)->Iterations(kIdleFrames)->Unit(benchmark::kMillisecond);

// Argument: the screen's scale.
void BM_HubBackdropFrame(benchmark::State& state) {
    const double scale = double(state.range(0));
    bench::ensureGuiApp();
    ManualMainLoop loop;
    auto light = std::make_shared<HubHeroLight>(loop.clock().monotonic());
    ViewGraph g;
    g.setClock([&] { return loop.clock().monotonic(); });
    g.setRoot(View(HubHeroBackdrop{Color::hex("#FB923C"), light, 18}));
    const Size size{1044, 170};
    g.draw(size, scale);
    light->target = Point{800, 90};
    const double start = processSeconds();
    for (auto _ : state) {
        loop.advance(1.0 / 60);
        g.draw(size, scale);
    }
    // Processor seconds per second of animation at 60 frames a second.
    state.counters["core_share_at_60hz"] = (processSeconds() - start) / double(state.iterations()) * 60;
}
BENCHMARK(BM_HubBackdropFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A frame of the home page's troupe of mascots alone over a dark surface, from 5 s after it appears (they have set
// off, and walk most of the time: their bodies drawn anew at each frame): what the walkers' drawing costs apart from
// the rest of the header. The only timeline of its window, it repaints its whole box at each frame. Argument: the
// screen's scale.
void BM_HubTroupeFrame(benchmark::State& state) {
    const double scale = double(state.range(0));
    bench::ensureGuiApp();
    ManualMainLoop loop;
    HubNeighbours::shared().engineDeps.loop = &loop;
    HubNeighbours::shared().engineDeps.random = std::make_shared<SeededRandom>(52);
    ViewGraph g;
    g.setClock([&] { return loop.clock().monotonic(); });
    g.setRoot([] {
        return View(ZStack(Alignment::bottomTrailing(),
                           {View(Color::hex("#101114")),
                            View(HubDudadScene{HubHeroTheme::of(HubPage::dictation).cast, 0, 1})
                                .frame(340, 128)
                                .padding(EdgeInsets{0, 0, 6, 18})})
                        .frame(1044, 170));
    });
    g.setRebuildOnlyWhenInvalidated(true);
    const Size size{1044, 170};
    for (int i = 0; i < 300; ++i) {
        loop.advance(1.0 / 60);
        g.draw(size, scale);
    }
    bench::zeroCallgrindOnEveryThread();
    const double start = processSeconds();
    for (auto _ : state) {
        loop.advance(1.0 / 60);
        g.draw(size, scale);
    }
    CALLGRIND_DUMP_STATS_AT("BM_HubTroupeFrame");
    state.counters["process_cpu_ms"] = (processSeconds() - start) * 1000 / double(state.iterations());
    HubNeighbours::shared().engineDeps = {};
}
BENCHMARK(BM_HubTroupeFrame)->Arg(1)->Arg(2)->Iterations(kIdleFrames)->Unit(benchmark::kMillisecond);

}  // namespace
