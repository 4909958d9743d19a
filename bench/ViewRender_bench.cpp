// Frames of whole windows through the view layer, offscreen at scale 2 unless said: what a host pays per frame.
// "spinner": a spinner animating in a 900 × 700 window; counters repainted_area (square points per frame) and
//   window_area say how much of the window each frame paints.
// "scroll": a scroll view of 1,000 wrapped chat messages, scrolled by 40 points per frame, back up from the end; in a
//   plain stack (0) and in a lazy one (1), whose rows are measured as they come into view. The counter
//   scrolled_points says how far the frames went.
// "form toggle": an 80-row settings form in which one toggle flips per frame: the time per iteration is that of one
//   changed frame (the body run again, the tree built and laid out, what differs painted). Counters: builds (trees
//   built per changed frame, 1), views_measured (views measured anew per changed frame) and repainted_area (square
//   points painted per changed frame).
// Under callgrind the form benchmark dumps the instructions of its changed frames alone (painting thread included),
// one dump per run: divide the last one by the iterations reported.
//   valgrind --tool=callgrind --instr-atstart=no bench/ViewRender_bench --benchmark_filter=Form
#include <benchmark/benchmark.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "bench/ViewBench.h"

namespace {

using namespace lf;
using namespace lf::ui;

void SpinnerInABigWindow(benchmark::State& state) {
    bench::ensureGuiApp();
    ManualMainLoop loop;
    ViewGraph g;
    g.setClock([&loop] { return loop.clock().monotonic(); });
    g.setRoot(ZStack(Alignment::bottomTrailing(), {View(Color::hex("#1B1C1F")), ProgressView().padding(20)})
                  .frame(900, 700));
    for (int i = 0; i < 5; ++i) {
        g.draw({900, 700}, 2);
        loop.advance(1.0 / 60);
    }
    double area = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        g.draw({900, 700}, 2);
        area += g.lastRepaintedArea();
        ++frames;
        loop.advance(1.0 / 60);
    }
    state.counters["repainted_area"] = area / double(std::max<int64_t>(1, frames));
    state.counters["window_area"] = 900 * 700;
}
BENCHMARK(SpinnerInABigWindow)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

std::string message(int i) {
    std::string s = "Message " + std::to_string(i) + ": ";
    for (int w = 0; w < 12 + i % 30; ++w) s += (w % 5 == 0 ? "wrapped " : w % 3 == 0 ? "text " : "words ");
    return s;
}

void ScrollThousandMessages(benchmark::State& state) {
    bench::ensureGuiApp();
    const bool lazy = state.range(0) != 0;
    ManualMainLoop loop;
    ViewGraph g;
    g.setRebuildOnlyWhenInvalidated(true);
    g.setClock([&loop] { return loop.clock().monotonic(); });
    auto messages = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < 1000; ++i) messages->push_back(message(i));
    g.setRoot([messages, lazy] {
        std::vector<View> rows;
        for (size_t i = 0; i < messages->size(); ++i)
            rows.push_back(Text::verbatim((*messages)[i])
                               .font(Font::system(13))
                               .padding(10)
                               .background(RoundedRectangle(12).fill(Color::hex(i % 2 ? "#2A2B30" : "#3B82F6")))
                               .frame(FrameLimits{0, std::nullopt, 520, std::nullopt, std::nullopt, std::nullopt,
                                                  Alignment{i % 2 ? HAlign::leading : HAlign::trailing, VAlign::center}}));
        View stack = lazy ? LazyVStack(8, HAlign::leading, std::move(rows)) : VStack(8, HAlign::leading, std::move(rows));
        return ScrollView(stack.padding(16)).frame(560, 700);
    });
    const Size size{560, 700};
    g.draw(size, 2);
    double step = 40, scrolled = 0;
    for (auto _ : state) {
        // At either end the wheel turns round: the frames cover the whole list, not its first screens only.
        if (g.scroll({280, 350}, 0, step))
            scrolled += 40;
        else
            step = -step;
        g.draw(size, 2);
    }
    state.counters["scrolled_points"] = scrolled;
}
BENCHMARK(ScrollThousandMessages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

struct Settings : ObservableObject {
    Published<std::vector<bool>> values{std::vector<bool>(80, false), this};
};

struct SettingsForm {
    Settings* settings;
    View body(Context& ctx) const {
        ctx.observe(*settings);
        Settings* s = settings;
        std::vector<View> rows;
        for (size_t i = 0; i < 80; ++i)
            rows.push_back(
                HStack(8, VAlign::center,
                       {Text::verbatim("Setting number " + std::to_string(i)).font(Font::system(13)), Spacer(),
                        Toggle(Text::verbatim(""),
                               Binding<bool>([s, i] { return bool(s->values.get()[i]); },
                                             [s, i](bool v) { s->values.mutate([&](std::vector<bool>& x) { x[i] = v; }); }))})
                    .padding(6));
        return ScrollView(VStack(0, HAlign::leading, rows).padding(16)).frame(600, 700);
    }
};

void FormOneToggleChanges(benchmark::State& state) {
    bench::ensureGuiApp();
    ManualMainLoop loop;
    Settings settings;
    ViewGraph g;
    g.setRebuildOnlyWhenInvalidated(true);
    g.setClock([&loop] { return loop.clock().monotonic(); });
    g.setRoot(View(SettingsForm{&settings}));
    const Size size{600, 700};
    g.draw(size, 2);
    int i = 0;
    double area = 0;
    uint64_t builds = 0;
    double measured = 0;
    bench::zeroCallgrindOnEveryThread();
    for (auto _ : state) {
        const uint64_t before = g.graph().builds();
        CALLGRIND_START_INSTRUMENTATION;
        settings.values.mutate([&](std::vector<bool>& x) { x[3] = (i++ % 2) == 0; });
        g.draw(size, 2);
        CALLGRIND_STOP_INSTRUMENTATION;
        builds += g.graph().builds() - before;
        measured += double(g.graph().lastFrame()->measures);
        area += g.lastRepaintedArea();
        // The toggle's own animation runs to its end untimed.
        state.PauseTiming();
        loop.advance(1);
        g.draw(size, 2);
        state.ResumeTiming();
    }
    CALLGRIND_DUMP_STATS_AT("FormOneToggleChanges");
    const double n = double(std::max<int64_t>(1, state.iterations()));
    state.counters["builds"] = double(builds) / n;
    state.counters["views_measured"] = measured / n;
    state.counters["repainted_area"] = area / n;
}
BENCHMARK(FormOneToggleChanges)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
