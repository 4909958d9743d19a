// One mascot frame as the island host runs it: update(0.05), the dance transform and the five drawing passes, on a
// 120 x 160 point canvas (40 points of particle room) at scale 2.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include "bench/ViewBench.h"
#ifndef CALLGRIND_DUMP_STATS_AT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "YarvoKit/BotEngine.h"

using namespace lf;

namespace {

enum Scenario { idle, working, question, crown, crownFadingIn, hotAndBusy, partyHatGreeting, santaHat };

// An engine on a loop of its own with seeded chance, so every run sees the same moves.
struct Mascot {
    ManualMainLoop loop;
    NotificationCenter center;
    BotEngine engine{deps()};
    BotEngineDeps deps() {
        BotEngineDeps d;
        d.loop = &loop;
        d.random = std::make_shared<SeededRandom>(1);
        d.notifications = &center;
        return d;
    }
};

// The mascot as the island draws it: the dance transform and the five drawing passes.
auto mascotCanvas(BotEngine& engine) {
    return ui::Canvas([&engine](ui::GraphicsContext& ctx, ui::Size size) {
        ui::GraphicsContext c = ctx;
        engine.applyDance(c, size);
        engine.drawHandsBehind(c, size);
        engine.drawOutfitBehind(c, size);
        engine.draw(c, size);
        engine.drawOutfitFront(c, size);
        engine.drawHandsAndExtras(c, size);
    });
}

void setUp(BotEngine& e, Scenario s) {
    switch (s) {
        case idle:
            break;
        case working:
            e.setState(BotState::working);
            break;
        case question:
            e.setState(BotState::question);
            break;
        case crown:
        case crownFadingIn:
            e.setOutfit(Outfit::crown, false);
            break;
        case hotAndBusy:
            e.moodTarget = {1, 1, 0.5, 0, false};
            break;
        case partyHatGreeting:
            e.setOutfit(Outfit::partyHat, false);
            break;
        case santaHat:
            e.setOutfit(Outfit::santaHat, false);
            break;
    }
}

void BM_BotEngineFrame(benchmark::State& state) {
    bench::ensureGuiApp();
    auto scenario = Scenario(state.range(0));

    Mascot m;
    BotEngine& engine = m.engine;
    ManualMainLoop& loop = m.loop;
    engine.particleOverhang = 40;
    setUp(engine, scenario);
    for (int i = 0; i < 60; ++i) {  // past the state's reaction and the badge's pop
        loop.advance(0.05);
        engine.update(0.05);
    }

    ui::ViewGraph graph;
    graph.setRepaintsWhole(true);  // a static root is otherwise painted once and kept
    graph.setRoot(mascotCanvas(engine));
    const ui::Size size{120, 160};
    graph.draw(size, 2);  // warm caches (fonts, glyphs)
    int frame = 0;
    for (auto _ : state) {
        if (scenario == crownFadingIn) engine.outfitPresence = 0.2;
        if (scenario == partyHatGreeting && frame++ % 40 == 0) engine.greet();
        loop.advance(0.05);
        engine.update(0.05);
        graph.draw(size, 2);
    }
}
BENCHMARK(BM_BotEngineFrame)
    ->ArgName("scenario")
    ->Arg(idle)
    ->Arg(working)
    ->Arg(question)
    ->Arg(crown)
    ->Arg(crownFadingIn)
    ->Arg(hotAndBusy)
    ->Arg(partyHatGreeting)
    ->Arg(santaHat)
    ->Unit(benchmark::kMicrosecond);

// A pose drawn for the first time: at every frame the look moves by a step no frame has taken before, so the pose's
// kept pictures (the body with its eyes, the December hat's parts that turn with the head) are drawn anew rather than
// copied, as the island's mascot's are in the frame after a state change, the desktop mascot's as it walks and a
// card's mascot's as it looks around. Arguments: the mascot's size (R, in
// points: 28 the island's, 36 the desktop mascot's), the scale and the outfit (0 none, 1 the December hat). Counter
// misses_per_frame: the shared kept drawings drawn anew at each frame, hits_per_frame: those copied (the body's
// shell, kept apart, is copied at each frame but the first).
// Under callgrind each run of the case dumps its frames alone (the last dump is the run reported, of as many frames
// as its iterations): valgrind --tool=callgrind bench/BotEngine_bench --benchmark_filter=BM_BotFirstPose
void BM_BotFirstPose(benchmark::State& state) {
    bench::ensureGuiApp();
    const double R = double(state.range(0)), scale = double(state.range(1));

    Mascot m;
    BotEngine& engine = m.engine;
    ManualMainLoop& loop = m.loop;
    engine.particleOverhang = 40;
    engine.setState(BotState::approval);
    if (state.range(2) == 1) engine.setOutfit(Outfit::santaHat, false);
    for (int i = 0; i < 60; ++i) {  // past the state's reaction and the badge's pop
        loop.advance(0.05);
        engine.update(0.05);
    }
    engine.nextBlink = 1e12;

    ui::ViewGraph graph;
    graph.setRepaintsWhole(true);
    graph.setRoot(mascotCanvas(engine));
    const ui::Size size{R / 0.3, R / 0.3 + 40};
    graph.draw(size, scale);  // warm caches (fonts, glyphs)
    const double yaw = engine.yaw, pitch = engine.pitch;
    const ui::detail::CacheUse before = ui::detail::keptDrawingCacheUse();
    // Counted on across the runs of a case, so that no run takes a look an earlier one took.
    static int64_t frame = 0;
    const int64_t first = frame;
    bench::zeroCallgrindOnEveryThread();
    for (auto _ : state) {
        // Never the same look twice: a step of a thousandth of a radian, over a sweep of 0.4 radians each way.
        ++frame;
        engine.yaw = yaw + 0.001 * double(frame % 401 - 200) + 1e-7 * double(frame / 401);
        engine.pitch = pitch + 0.0005 * double(frame % 97);
        graph.draw(size, scale);
    }
    CALLGRIND_DUMP_STATS_AT("BM_BotFirstPose");
    const ui::detail::CacheUse after = ui::detail::keptDrawingCacheUse();
    const double frames = double(std::max<int64_t>(1, frame - first));
    state.counters["misses_per_frame"] = double(after.misses - before.misses) / frames;
    state.counters["hits_per_frame"] = double(after.hits - before.hits) / frames;
}
BENCHMARK(BM_BotFirstPose)
    ->ArgNames({"R", "scale", "outfit"})
    ->Args({28, 2, 0})
    ->Args({28, 2, 1})
    ->Args({36, 1, 0})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The frame step alone.
void BM_BotEngineUpdate(benchmark::State& state) {
    Mascot m;
    BotEngine& engine = m.engine;
    ManualMainLoop& loop = m.loop;
    engine.moodTarget = {0.6, 0.7, 0.3, 0, false};
    for (auto _ : state) {
        loop.advance(0.05);
        engine.update(0.05);
    }
}
BENCHMARK(BM_BotEngineUpdate)->Unit(benchmark::kNanosecond);

}  // namespace
