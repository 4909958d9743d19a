// The island as the panel draws it, in this process on a virtual clock: expanded with five pills and an approval
// card waiting for the user, 720 × 560 points.
// "frame": one frame built, laid out and drawn at the given scale while the clock moves on by a display period.
// "waiting": how many frames the graph asks for per second of a card left waiting (counter frames_per_s) and what
// they cost (counter busy_percent: drawing time per second of waiting).
// Under callgrind each benchmark dumps the instructions of its measured frames alone (the scene's set-up and
// settling are zeroed): valgrind --tool=callgrind bench/IslandFrame_bench --benchmark_filter=...
#include <benchmark/benchmark.h>

#include <chrono>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "App/Island/IslandRootView.h"
#include "App/Overview/OverviewServices.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "bench/ViewBench.h"
#include "support/IslandRig.h"

namespace {

using namespace lf;

struct IslandScene {
    bool app = (bench::ensureGuiApp(), true);
    test::IslandRig rig;
    std::shared_ptr<IslandViewServices> services = std::make_shared<IslandViewServices>();
    ui::ViewGraph graph;
    ui::Size panel{720, 560};

    IslandScene() {
        rig.buildState();
        services->state = rig.state.get();
        services->center = &rig.center;
        services->loop = &rig.loop;
        services->defaults = &rig.defaults;
        OverviewServices::shared().center = &rig.center;
        OverviewServices::shared().keychainGet = [](const std::string&) { return std::nullopt; };
        OverviewServices::shared().hooksInstalled = [](const std::string&) { return false; };
        graph.setClock([this] { return rig.loop.clock().monotonic(); });
        // As the island's panel hosts it: the root reads only observed state.
        graph.graph().rebuildOnlyWhenInvalidated = true;
        graph.setRoot(IslandRootView(services));

        AppState& s = *rig.state;
        std::vector<AgentTask> tasks;
        const char* colours[] = {"#D97757", "#8B5CF6", "#10A37F", "#F5F6F8", "#3B82F6"};
        const char* ids[] = {"integration_claude", "integration_github", "agent_codex", "integration_vercel",
                             "agent_gemini"};
        for (int i = 0; i < 5; ++i) {
            AgentTask t;
            t.id = ids[i];
            t.name = ids[i];
            t.color = colours[i];
            t.isIntegration = i != 2 && i != 4;
            tasks.push_back(t);
        }
        s.tasks = tasks;
        s.focusId = std::string("integration_claude");
        ApprovalInfo a;
        a.sessionId = "bench";
        a.tool = "Bash";
        a.command = "make test";
        a.pillId = "integration_claude";
        a.projectName = "proj";
        s.pendingApproval = a;
        s.mode = IslandMode::expanded;
        s.view = IslandView::approval;
        s.isPinned = true;  // as the hook model keeps the island while a request waits: no auto-close countdown
        settle();
    }
    ~IslandScene() { OverviewServices::reset(); }

    // Lets the opening animations finish.
    void settle() {
        for (int i = 0; i < 240; ++i) step(1);
    }
    void step(double scale) {
        graph.draw(panel, scale);
        rig.loop.advance(1.0 / 60);
    }
};

void IslandExpandedFrame(benchmark::State& state) {
    IslandScene scene;
    const double scale = double(state.range(0));
    double area = 0;
    int64_t frames = 0;
    scene.step(scale);  // the frame that changes scale repaints the whole window: not a steady frame
    CALLGRIND_ZERO_STATS;
    for (auto _ : state) {
        scene.step(scale);
        area += scene.graph.lastRepaintedArea();
        ++frames;
    }
    CALLGRIND_DUMP_STATS_AT("IslandExpandedFrame");
    state.counters["repainted_area"] = area / double(std::max<int64_t>(1, frames));
    state.counters["window_area"] = scene.panel.width * scene.panel.height;
}
BENCHMARK(IslandExpandedFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The card waits: frames are drawn only when the graph asks for one, as the panel draws them.
void ApprovalCardWaiting(benchmark::State& state) {
    IslandScene scene;
    const double seconds = 10;
    double frames = 0, busy = 0;
    CALLGRIND_ZERO_STATS;
    for (auto _ : state) {
        frames = 0, busy = 0;
        double t = 0;
        while (t < seconds) {
            ui::ViewGraph& g = scene.graph;
            double now = scene.rig.loop.clock().monotonic();
            double wait = 1.0 / 60;
            if (g.isDirty()) {
                wait = 0;
            } else if (auto next = g.nextFrameTime()) {
                wait = std::max(1.0 / 60, *next - now);
            } else {
                wait = seconds - t;  // nothing asks: sleeps to the end
                scene.rig.loop.advance(wait);
                t += wait;
                continue;
            }
            scene.rig.loop.advance(wait);
            t += wait;
            auto start = std::chrono::steady_clock::now();
            g.draw(scene.panel, 2);
            busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++frames;
        }
    }
    CALLGRIND_DUMP_STATS_AT("ApprovalCardWaiting");
    state.counters["frames_per_s"] = frames / seconds;
    state.counters["busy_percent"] = 100 * busy / seconds;
}
BENCHMARK(ApprovalCardWaiting)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
