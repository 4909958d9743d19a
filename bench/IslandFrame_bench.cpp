// The island as the panel draws it, in this process on a virtual clock: expanded with five pills and an approval
// card waiting for the user, 720 × 560 points.
// "frame": one frame built, laid out and drawn at the given scale while the clock moves on by a display period.
// "waiting": how many frames the graph asks for per second of a card left waiting (counter frames_per_s, of which
// painted_frames_per_s painted anything, as a window is sent them, and alone_percent painted the mascot alone over a
// kept picture of what lies under it, and kept_copied_percent of its kept drawings were copied rather than drawn;
// kept_kb: the bytes its kept drawings take, against kept_budget_kb) and what they cost (counter busy_percent: drawing
// time per second of waiting), at scale 1 and 2, beside a bare QPainter drawing of the mascot's box for as many
// frames (floor_busy_percent, ratio).
// "state change": the frame after an agent's event changes what the open island shows (another agent's pill, the
// focused card's step, an approval card opening or closing: third argument), as the panel hosts the island (its drop
// surface around it; what changed built in place, or with a second argument of 0 the whole tree), beside a
// hand-drawn floor: the same card's shapes,
// gradient and text painted with QPainter at the same scale, in the same run (counters in milliseconds of the
// process's processor time: the island paints on its paint thread).
// "card events": the focused card's own tool events at 20 a second through the hook model, counted per event (frames,
// builds, surveys and walks beyond what the open island does anyway) with the main thread's processor time.
// Under callgrind each benchmark dumps the instructions of its measured frames alone (the scene's set-up and
// settling are zeroed on every thread, so the dump's summary and totals agree):
// valgrind --tool=callgrind bench/IslandFrame_bench --benchmark_filter=...
#include <benchmark/benchmark.h>

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <thread>
#include <ctime>
#include <vector>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#define CALLGRIND_TOGGLE_COLLECT
#define RUNNING_ON_VALGRIND 0
#endif

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "App/Hooks/HookSessionModel.h"
#include "App/Island/CompactMiniGrid.h"
#include "App/Island/IslandRootView.h"
#include "App/Mascot/MascotEnvironment.h"
#include "App/Overview/OverviewServices.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "YarvoKit/PillCatalog.h"
#include "bench/AgentHookEvent.h"
#include "bench/MascotBoxFloor.h"
#include "bench/ViewBench.h"
#include "support/IslandRig.h"

namespace {

using namespace lf;

// A Bash permission request of the bench's session for the pill.
ApprovalInfo benchApproval(const std::string& command, const std::string& pill) {
    ApprovalInfo a;
    a.sessionId = "bench";
    a.tool = "Bash";
    a.command = command;
    a.pillId = pill;
    a.projectName = "proj";
    return a;
}

struct IslandScene {
    bool app = (bench::ensureGuiApp(), true);
    test::IslandRig rig;
    std::shared_ptr<IslandViewServices> services;
    ui::ViewGraph graph;
    ui::Size panel{720, 560};

    // `session`: the focused card is a Claude Code session's (its steps in a ticker) instead of the Claude
    // integration's.
    explicit IslandScene(IslandView page = IslandView::approval, bool session = false) {
        rig.buildState();
        services = rig.viewServices();
        graph.setClock([this] { return rig.loop.clock().monotonic(); });
        // As the island's panel hosts it: the root reads only observed state.
        graph.graph().rebuildOnlyWhenInvalidated = true;
        // The panel's file-drop surface wraps the whole tree, as IslandDesktopPanel hosts it.
        graph.setRoot([services = services]() -> ui::View {
            return ui::View(IslandRootView(services))
                .frame(ui::FrameLimits{.maxWidth = ui::infinity, .maxHeight = ui::infinity})
                .onDrop({ui::DropType::fileURL}, ui::DropDelegate{});
        });

        AppState& s = *rig.state;
        std::vector<AgentTask> tasks;
        const char* colours[] = {"#D97757", "#8B5CF6", "#10A37F", "#F5F6F8", "#3B82F6"};
        const char* ids[] = {"integration_claude", "integration_github", "agent_codex", "integration_vercel",
                             "agent_gemini"};
        // Named as the app names them: integrations from the catalogue, agents by the name their hooks give.
        const char* agentNames[] = {"", "", "codex", "", "gemini"};
        for (int i = 0; i < 5; ++i) {
            AgentTask t;
            t.id = ids[i];
            t.isIntegration = i != 2 && i != 4;
            t.name = t.isIntegration ? PillCatalog::definition(ids[i])->name : agentNames[i];
            t.color = colours[i];
            tasks.push_back(t);
        }
        if (session) {
            AgentTask t;
            t.id = "claude-bench-session";
            t.name = "proj";
            t.color = "#D97757";
            t.source = AgentSource::claudeCode;
            t.state = BotState::working;
            t.steps = {"Read README.md", "Bash make", "Edit src/main.cpp"};
            t.stepIndex = 2;
            t.stepSerial = 3;
            tasks.insert(tasks.begin(), t);
        }
        // The pill a request waits on shows it, as the hook model marks it.
        if (page == IslandView::approval) tasks[0].state = BotState::approval;
        s.tasks = tasks;
        s.focusId = tasks[0].id;
        if (page == IslandView::approval) s.pendingApproval = benchApproval("make test", tasks[0].id);
        s.mode = IslandMode::expanded;
        s.view = page;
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
    bench::zeroCallgrindOnEveryThread();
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

// Processor time of the whole process: the frame is painted on the paint thread while this one waits.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
// Processor time of the calling thread alone.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The floor of a waiting card: a bare QPainter program animating the mascot's box (104 x 144 points) at 60 frames
// a second into a kept picture of the island's size (MascotBoxFloor.h).
void drawMascotBoxByHand(QImage& image, double t) {
    QPainter p(&image);
    bench::paintMascotBoxFloor(p, t);
}

// The scene's frames drawn as the display asks for them over `seconds` of its clock (none while nothing asks), each
// at the time it was drawn; `busy` gets the processor time they took, `areas` (when given) what each repainted.
// `paced`: each frame also waits for its time on the wall clock, as the running app's frames do: after a sleep a
// frame finds much less of its code and data in the processor's caches than right after the last one, and costs
// several times as much.
std::vector<double> drawFramesAsAsked(IslandScene& scene, double scale, double seconds, double& busy,
                                      std::vector<double>* areas = nullptr, bool paced = false) {
    std::vector<double> drawnAt;
    double t = 0;
    auto due = std::chrono::steady_clock::now();
    while (t < seconds) {
        ui::ViewGraph& g = scene.graph;
        const double now = scene.rig.loop.clock().monotonic();
        double wait = 1.0 / 60;
        if (g.isDirty()) {
            wait = 0;
        } else if (auto next = g.nextFrameTime()) {
            wait = std::max(1.0 / 60, *next - now);
        } else {
            scene.rig.loop.advance(seconds - t);  // nothing asks: sleeps to the end
            break;
        }
        scene.rig.loop.advance(wait);
        t += wait;
        if (paced) {
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait));
            std::this_thread::sleep_until(due);
        }
        const double t0 = processSeconds();
        g.draw(scene.panel, scale);
        busy += processSeconds() - t0;
        drawnAt.push_back(t);
        if (areas) areas->push_back(g.lastRepaintedArea());
    }
    return drawnAt;
}

// The card waits: frames are drawn only when the graph asks for one, as the panel draws them; beside it, the bare
// mascot box drawn by hand for as many frames at the same scale and the same times (counters floor_busy_percent
// and ratio). Under callgrind the app's frames and the floor's are dumped apart ("ApprovalCardWaiting.app" and
// "ApprovalCardWaiting.floor"): divide each by frames_per_s x 10 for a frame's instructions. The scene's own clock
// falls on the party hat's day; ApprovalCardWaitingInASantaHat dresses the mascot for December.
void waitingCard(benchmark::State& state, std::optional<Outfit> outfit) {
    // What the case keeps is its own, not the kept pictures of a case before.
    ui::detail::clearKeptDrawings();
    IslandScene scene;
    if (outfit) {
        scene.rig.state->dudadOutfitSelection = *outfit;
        scene.settle();
    }
    const double scale = double(state.range(0));
    const double seconds = 10;
    double frames = 0, painted = 0, busy = 0, floorBusy = 0;
    QImage floorImage(int(720 * scale), int(560 * scale), QImage::Format_ARGB32_Premultiplied);
    floorImage.setDevicePixelRatio(scale);
    floorImage.fill(Qt::transparent);
    drawMascotBoxByHand(floorImage, 0);  // the floor's first frame loads what the app has loaded while settling
    const uint64_t aloneBefore = scene.graph.graph().tickerAloneFrames();
    const ui::detail::CacheUse keptBefore = ui::detail::keptDrawingCacheUse();
    for (auto _ : state) {
        frames = 0, busy = 0, floorBusy = 0;
        bench::zeroCallgrindOnEveryThread();
        std::vector<double> areas;
        const std::vector<double> drawnAt = drawFramesAsAsked(scene, scale, seconds, busy, &areas);
        frames = double(drawnAt.size());
        painted = double(std::count_if(areas.begin(), areas.end(), [](double a) { return a > 0; }));
        CALLGRIND_DUMP_STATS_AT("ApprovalCardWaiting.app");
        for (double at : drawnAt) {
            double t0 = processSeconds();
            drawMascotBoxByHand(floorImage, at);
            floorBusy += processSeconds() - t0;
        }
        CALLGRIND_DUMP_STATS_AT("ApprovalCardWaiting.floor");
    }
    state.counters["frames_per_s"] = frames / seconds;
    // Of those, the frames that painted anything: the others are those in which the mascot moved less than its kept
    // pictures' eighth of a device pixel (near the top of a bounce), which a window is then sent nothing of.
    state.counters["painted_frames_per_s"] = painted / seconds;
    // Of those frames, the ones that painted the mascot alone over what lies under it.
    state.counters["alone_percent"] = 100 * double(scene.graph.graph().tickerAloneFrames() - aloneBefore) /
                                      std::max(1.0, frames);
    // Of the mascot's kept drawings (body, hat, badge) asked for, the ones copied rather than drawn.
    const ui::detail::CacheUse kept = ui::detail::keptDrawingCacheUse();
    const double asked = double(kept.hits + kept.misses - keptBefore.hits - keptBefore.misses);
    state.counters["kept_copied_percent"] = asked > 0 ? 100 * double(kept.hits - keptBefore.hits) / asked : 0;
    // What the waiting card's own kept pictures take (those of the opening left out): kept anew over 4 s of waiting,
    // against their budget.
    ui::detail::clearKeptDrawings();
    for (int i = 0; i < 240; ++i) scene.step(scale);
    state.counters["kept_kb"] = double(ui::detail::keptDrawingCacheUse().bytes) / 1024;
    state.counters["kept_budget_kb"] = double(kept.budget) / 1024;
    state.counters["busy_percent"] = 100 * busy / seconds;
    state.counters["floor_busy_percent"] = 100 * floorBusy / seconds;
    state.counters["ratio"] = floorBusy > 0 ? busy / floorBusy : 0;
}
void ApprovalCardWaiting(benchmark::State& state) {
    waitingCard(state, std::nullopt);
}
BENCHMARK(ApprovalCardWaiting)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
// The same in the December hat, whose tip and pompom swing with every bounce (its fur band holds still).
void ApprovalCardWaitingInASantaHat(benchmark::State& state) {
    waitingCard(state, Outfit::santaHat);
}
BENCHMARK(ApprovalCardWaitingInASantaHat)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
// The same in each outfit a user can choose (second argument: Outfit's value, from none to the bunny ears).
void ApprovalCardWaitingInOutfit(benchmark::State& state) {
    waitingCard(state, Outfit(state.range(1)));
}
BENCHMARK(ApprovalCardWaitingInOutfit)
    ->ArgsProduct({{1, 2}, benchmark::CreateDenseRange(int(Outfit::none), int(Outfit::bunnyEars), 1)})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The compact island at rest: the small mascot at its left end and the grid of the four other pills' mascots at its
// right end move at every frame, nothing else. Frames are drawn only when the graph asks for one; beside them, the
// bar's moving boxes drawn by hand (MascotBoxFloor.h) for as many frames at the same scale and times. Under
// callgrind: "CompactIslandAtRest.app" and "CompactIslandAtRest.floor". Under a notch (the rig's screen: a bar of
// 344 x 32 points), or with `low` on a screen without one (240 x 24 points, the island's bar on most Linux desktops;
// CompactIslandAtRestWithoutNotch).
void compactIslandAtRest(benchmark::State& state, bool low, bool paced = false) {
    // The mascots' looks and idle tricks from one seed, so that each run draws the same frames and its
    // instructions can be held against another build's.
    MascotEnvironment::shared().engineDeps.random = std::make_shared<SeededRandom>(52);
    struct Unseeded {
        ~Unseeded() { MascotEnvironment::shared().engineDeps.random.reset(); }
    } unseeded;
    IslandScene scene(IslandView::overview);
    scene.rig.state->isPinned = false;
    if (low) {
        // As the window controller takes a screen without a notch (IslandGeometry's screenGeometry).
        scene.rig.state->hasNotch = false;
        scene.rig.state->notchWidth = 80;
        scene.rig.state->notchHeight = 24;
    }
    scene.rig.state->mode = IslandMode::compact;
    scene.settle();
    const bench::CompactFloor& look = low ? bench::kCompactLow : bench::kCompactNotched;
    const double scale = double(state.range(0));
    const double seconds = 10;
    double frames = 0, busy = 0, floorBusy = 0;
    std::vector<double> areas;
    QImage floorImage(int(720 * scale), int(560 * scale), QImage::Format_ARGB32_Premultiplied);
    floorImage.setDevicePixelRatio(scale);
    floorImage.fill(Qt::transparent);
    {
        QPainter p(&floorImage);
        bench::paintCompactBar(p, look);
        bench::paintCompactFloor(p, 0, look);
    }
    const ui::KeptDrawingStore::Use minisBefore = CompactMiniGrid::pictures()->use();
    for (auto _ : state) {
        frames = 0, busy = 0, floorBusy = 0;
        bench::zeroCallgrindOnEveryThread();
        areas.clear();
        const std::vector<double> drawnAt = drawFramesAsAsked(scene, scale, seconds, busy, &areas, paced);
        frames = double(drawnAt.size());
        CALLGRIND_DUMP_STATS_AT("CompactIslandAtRest.app");
        auto due = std::chrono::steady_clock::now();
        double last = 0;
        for (double at : drawnAt) {
            if (paced) {
                due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(at - last));
                last = at;
                std::this_thread::sleep_until(due);
            }
            const double t0 = processSeconds();
            QPainter p(&floorImage);
            bench::paintCompactFloor(p, at, look);
            p.end();
            floorBusy += processSeconds() - t0;
        }
        CALLGRIND_DUMP_STATS_AT("CompactIslandAtRest.floor");
    }
    state.counters["frames_per_s"] = frames / seconds;
    // Of those frames, the ones that repainted nothing (no mascot's drawing changed), and what a frame repainted.
    const double quiet = double(std::count(areas.begin(), areas.end(), 0.0));
    state.counters["quiet_percent"] = 100 * quiet / std::max(1.0, frames);
    state.counters["repainted_area"] = std::accumulate(areas.begin(), areas.end(), 0.0) / std::max(1.0, frames);
    // The minis' kept pictures (bodies at their breaths, eyes at their places): drawn anew a second, and what they
    // hold against their budget.
    const ui::KeptDrawingStore::Use minis = CompactMiniGrid::pictures()->use();
    state.counters["minis_drawn_per_s"] = double(minis.misses - minisBefore.misses) / seconds;
    state.counters["minis_kept_kb"] = double(minis.bytes) / 1024;
    state.counters["minis_budget_kb"] = double(minis.budget) / 1024;
    state.counters["minis_kept"] = double(minis.entries);
    state.counters["busy_percent"] = 100 * busy / seconds;
    state.counters["floor_busy_percent"] = 100 * floorBusy / seconds;
    state.counters["ratio"] = floorBusy > 0 ? busy / floorBusy : 0;
    // And once the bar has rested as long as the running app's figure waits before it measures (30 s more): the
    // pictures drawn anew a second over the next ten seconds, the mascots' looks still coming to sizes and places
    // not kept yet.
    double later = 0;
    drawFramesAsAsked(scene, scale, 30, later);
    const ui::KeptDrawingStore::Use rested = CompactMiniGrid::pictures()->use();
    drawFramesAsAsked(scene, scale, seconds, later);
    state.counters["minis_drawn_per_s_rested"] =
        double(CompactMiniGrid::pictures()->use().misses - rested.misses) / seconds;
}
void CompactIslandAtRest(benchmark::State& state) {
    compactIslandAtRest(state, false);
}
BENCHMARK(CompactIslandAtRest)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
void CompactIslandAtRestWithoutNotch(benchmark::State& state) {
    compactIslandAtRest(state, true);
}
BENCHMARK(CompactIslandAtRestWithoutNotch)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
// The same frames (and the floor's) each at its time on the wall clock, 20 s of it: a frame's cost as the running
// app pays it at the display's rate (busy_percent is then the share of a core the frames take in the app).
void CompactIslandAtRestPaced(benchmark::State& state) {
    compactIslandAtRest(state, true, true);
}
BENCHMARK(CompactIslandAtRestPaced)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a card's change costs drawn by hand: a rounded card with a gradient and a border, a pill's dot and two
// lines of text, into a picture of the open island's size at `scale`; seen through `opacity` and grown by `grown`
// about the card's centre (a page fading in as it grows).
void drawCardByHand(QImage& image, int step, double opacity = 1, double grown = 1) {
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setOpacity(opacity);
    if (grown != 1) {
        p.translate(360, 100);
        p.scale(grown, grown);
        p.translate(-360, -100);
    }
    const QRectF card(40, 0, 640, 200);
    QPainterPath shape;
    shape.addRoundedRect(card, 24, 24);
    QLinearGradient fill(card.topLeft(), card.bottomLeft());
    fill.setColorAt(0, QColor("#18191C"));
    fill.setColorAt(1, QColor("#0E0F11"));
    p.fillPath(shape, fill);
    p.setPen(QPen(QColor(255, 255, 255, 30), 1));
    p.drawPath(shape);
    for (int i = 0; i < 5; ++i) {
        const QRectF pill(60 + i * 120, 60, 108, 30);
        QPainterPath pp;
        pp.addRoundedRect(pill, 15, 15);
        p.fillPath(pp, QColor(255, 255, 255, 18));
        p.setBrush(QColor(i == 2 ? "#10A37F" : "#D97757"));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(pill.x() + 15, pill.center().y()), 6, 6);
        p.setPen(QColor("#E8E9EC"));
        p.setFont(QFont("DejaVu Sans", 11));
        p.drawText(pill.adjusted(28, 0, -6, 0), Qt::AlignVCenter, i == 2 ? QString("step %1").arg(step) : "idle");
    }
    p.setFont(QFont("DejaVu Sans", 13));
    p.drawText(QRectF(60, 110, 600, 24), Qt::AlignVCenter, QString("Running make test, step %1").arg(step));
}

// Callgrind collects per thread: the frame is painted on a thread of Qt's pool, so under valgrind that pool keeps
// one thread and its collection is switched with this one's.
void toggleCollectWithPaintThread() {
    CALLGRIND_TOGGLE_COLLECT;
    if (RUNNING_ON_VALGRIND) ui::detail::runOnPaintThread([] { CALLGRIND_TOGGLE_COLLECT; });
}

// The scene settled at the scale (the frame that changes scale repaints the whole window: no case's), and the
// hand-drawn card's picture at that scale, drawn once so that fonts and glyph caches are loaded before the first
// measured frame.
QImage settleBesideTheFloor(IslandScene& scene, double scale) {
    scene.step(scale);
    for (int i = 0; i < 60; ++i) scene.step(scale);
    QImage floorImage(int(720 * scale), int(560 * scale), QImage::Format_ARGB32_Premultiplied);
    floorImage.setDevicePixelRatio(scale);
    drawCardByHand(floorImage, 0);
    return floorImage;
}

// The change an agent makes on the open island (third argument):
// 0: another agent's step, its pill turning to working with a new step line and back to thinking at the next, with the
//    Claude integration's card focused;
// 1: the same with a Claude Code session's card focused;
// 2: that focused card's own step (its ticker rolls a new line in; its mascot keeps working);
// 3: a permission request of the focused session opening the approval card, and its answer closing it, in turns;
// 4: nothing, with the session's card focused: a frame of what runs anyway (the mascots, the card's shimmering step).
// The frame that follows, then the hand-drawn floor, interleaved.
void IslandStateChangeFrame(benchmark::State& state) {
    if (RUNNING_ON_VALGRIND) QThreadPool::globalInstance()->setMaxThreadCount(1);
    const int change = int(state.range(2));
    IslandScene scene(IslandView::overview, change != 0);
    const double scale = double(state.range(0));
    scene.graph.graph().buildInPlace = state.range(1) != 0;
    QImage floorImage = settleBesideTheFloor(scene, scale);
    double app = 0, main = 0, floor = 0, area = 0;
    int64_t n = 0;
    const uint64_t builds = scene.graph.graph().builds(), inPlace = scene.graph.graph().buildsInPlace();
    // What the change frames drew anew where a picture of it was not kept: kept drawings (the mascots' poses, eyes,
    // badges), the bodies' shells and colours (kept apart), glow discs blurred.
    uint64_t keptDrawn = 0, shellsDrawn = 0, discsBlurred = 0;
    AppState& s = *scene.rig.state;
    const std::string focused = s.focusId.get().value_or("");
    auto mutateTask = [&](const std::string& id, const std::function<void(AgentTask&)>& fn) {
        s.tasks.mutate([&](std::vector<AgentTask>& tasks) {
            for (AgentTask& t : tasks)
                if (t.id == id) fn(t);
        });
    };
    for (auto _ : state) {
        ++n;
        if (change == 3) {
            if (n % 2) {
                mutateTask(focused, [](AgentTask& t) { t.state = BotState::approval; });
                s.pendingApproval = benchApproval("rm -rf build " + std::to_string(n), focused);
                s.view = IslandView::approval;
            } else {
                s.pendingApproval = std::nullopt;
                mutateTask(focused, [](AgentTask& t) { t.state = BotState::working; });
                s.view = IslandView::overview;
            }
        } else if (change != 4) {
            mutateTask(change == 2 ? focused : std::string("agent_codex"), [&](AgentTask& t) {
                // A session's tools keep its mascot working (the hook model sets it at each start and end).
                t.state = change == 2 || n % 2 ? BotState::working : BotState::thinking;
                t.steps.push_back("Bash make test " + std::to_string(n));
                if (t.steps.size() > 4) t.steps.erase(t.steps.begin());
                t.stepIndex = int64_t(t.steps.size()) - 1;
                ++t.stepSerial;
            });
        }
        scene.rig.loop.runPending();
        scene.rig.loop.advance(1.0 / 60);
        const uint64_t kept = ui::detail::keptDrawingCacheUse().misses;
        const uint64_t shells = BotEngine::shellPictures().use().misses;
        const uint64_t discs = ui::detail::blurredDiscCacheUse().misses;
        // Under callgrind with --collect-atstart=no, only these two are counted (the frame's functions, on both
        // threads, beside drawCardByHand's).
        toggleCollectWithPaintThread();
        double t0 = processSeconds();
        const double m0 = threadSeconds();
        scene.graph.draw(scene.panel, scale);
        main += threadSeconds() - m0;
        const double frame = processSeconds() - t0;
        app += frame;
        area += scene.graph.lastRepaintedArea();
        t0 = processSeconds();
        drawCardByHand(floorImage, int(n));
        floor += processSeconds() - t0;
        toggleCollectWithPaintThread();
        keptDrawn += ui::detail::keptDrawingCacheUse().misses - kept;
        shellsDrawn += BotEngine::shellPictures().use().misses - shells;
        discsBlurred += ui::detail::blurredDiscCacheUse().misses - discs;
        // This iteration's own time: the reported mean of the iterations is then frame_ms.
        state.SetIterationTime(frame);
        // The change's own animations run out before the next change, as between an agent's events.
        for (int i = 0; i < 60; ++i) scene.step(scale);
    }
    state.counters["frame_ms"] = app / double(std::max<int64_t>(1, n)) * 1e3;
    state.counters["floor_ms"] = floor / double(std::max<int64_t>(1, n)) * 1e3;
    // Of frame_ms, the building thread's part (the painting thread takes the rest).
    state.counters["main_ms"] = main / double(std::max<int64_t>(1, n)) * 1e3;
    state.counters["ratio"] = floor > 0 ? app / floor : 0;
    state.counters["repainted_area"] = area / double(std::max<int64_t>(1, n));
    // Of the builds the changes made, the share that built only the components whose keys changed.
    const uint64_t built = scene.graph.graph().builds() - builds;
    state.counters["in_place_percent"] =
        built ? 100.0 * double(scene.graph.graph().buildsInPlace() - inPlace) / double(built) : 0;
    state.counters["builds_per_change"] = double(built) / double(std::max<int64_t>(1, n));
    state.counters["kept_drawn_per_change"] = double(keptDrawn) / double(std::max<int64_t>(1, n));
    state.counters["shells_drawn_per_change"] = double(shellsDrawn) / double(std::max<int64_t>(1, n));
    state.counters["discs_blurred_per_change"] = double(discsBlurred) / double(std::max<int64_t>(1, n));
    state.counters["window_area"] = scene.panel.width * scene.panel.height;
}
// Second argument 0: the same changes built as a whole tree, for comparison.
BENCHMARK(IslandStateChangeFrame)
    ->Args({1, 1, 0})
    ->Args({2, 1, 0})
    ->Args({2, 0, 0})
    ->Args({2, 1, 1})
    ->Args({2, 1, 2})
    ->Args({2, 0, 2})
    ->Args({2, 1, 3})
    ->Args({2, 1, 4})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The mascot's glow in a colour it has not shown before, at one of the few places between pixels its centre takes
// (the frame of a state's first change): its disc filled and blurred once (then kept), at scale 1 and 2. Each
// iteration takes a colour no other took. The island's mascot: d = 56 points, the glow 2.2 d across, its gradient
// clear past 0.62 of 1.1 d, blurred by a radius of 6 points.
void GlowFirstBlur(benchmark::State& state) {
    bench::ensureGuiApp();
    const double k = double(state.range(0)), d = 56;
    const double reach = 1.1 * d * 0.62, sigma = ui::detail::sigmaForRadius(6) * k;
    const int size = 2 * int(std::ceil(reach * k + 3 * sigma + 3));
    static int serial = 0;  // across the runs of the case too
    for (auto _ : state) {
        ++serial;
        const QColor c(serial % 256, (serial / 256) % 256, 200);
        QRadialGradient glow(QPointF(0, 0), 1.1 * d);
        glow.setColorAt(0, c);
        glow.setColorAt(0.62, QColor(c.red(), c.green(), c.blue(), 0));
        benchmark::DoNotOptimize(ui::detail::blurredDiscOf(glow, 0, k, sigma, size, QPointF(0.5, 0.5)));
    }
    state.counters["pixels"] = double(size) * size;
}
BENCHMARK(GlowFirstBlur)->Arg(1)->Arg(2)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// A page coming on the open island: an approval card opening, and in turns the overview coming back as it closes,
// every frame from the change until its animations have run out (60 frames at 60 a second: the island taking its
// size, the page's 0.16 s wait, then its fade in and its growth from 97 % to its size on a spring), as the panel
// hosts the island at the given scale; beside it, the hand-drawn card painted for as many frames under the same
// opacity and scale (floor). Counters in milliseconds of the process's processor time per change: change_ms (all of
// its frames; card_ms and overview_ms: the approval card's coming and the overview's), floor_ms and ratio. Under
// callgrind with --collect-atstart=no only the island's frames are counted.
void IslandPageEntrySpring(benchmark::State& state) {
    if (RUNNING_ON_VALGRIND) QThreadPool::globalInstance()->setMaxThreadCount(1);
    IslandScene scene(IslandView::overview, true);
    const double scale = double(state.range(0));
    scene.graph.graph().buildInPlace = true;
    QImage floorImage = settleBesideTheFloor(scene, scale);
    AppState& s = *scene.rig.state;
    const std::string focused = s.focusId.get().value_or("");
    auto setState = [&](BotState to) {
        s.tasks.mutate([&](std::vector<AgentTask>& tasks) {
            for (AgentTask& t : tasks)
                if (t.id == focused) t.state = to;
        });
    };
    constexpr int kFrames = 60;
    const ui::Animation entry = ui::Animation::spring(0.4, 0.8).delay(0.16);
    double app = 0, floor = 0, opening = 0, closing = 0;
    int64_t n = 0;
    for (auto _ : state) {
        ++n;
        // A request comes at any moment between two frames: each change's frames fall at other times of its spring
        // (the same times at each, the sizes a spring passes would come back at every other change).
        scene.rig.loop.advance(std::fmod(double(n) * 0.618034, 1.0) / 60);
        if (n % 2) {
            setState(BotState::approval);
            s.pendingApproval = benchApproval("rm -rf build " + std::to_string(n), focused);
            s.view = IslandView::approval;
        } else {
            s.pendingApproval = std::nullopt;
            setState(BotState::working);
            s.view = IslandView::overview;
        }
        scene.rig.loop.runPending();
        double change = 0;
        for (int i = 0; i < kFrames; ++i) {
            scene.rig.loop.advance(1.0 / 60);
            toggleCollectWithPaintThread();
            const double t0 = processSeconds();
            scene.graph.draw(scene.panel, scale);
            change += processSeconds() - t0;
            toggleCollectWithPaintThread();
        }
        app += change;
        (n % 2 ? opening : closing) += change;
        for (int i = 0; i < kFrames; ++i) {
            const double t = entry.progress((i + 1) / 60.0);
            const double t0 = processSeconds();
            drawCardByHand(floorImage, int(n), std::clamp(t, 0.0, 1.0), 0.97 + 0.03 * t);
            floor += processSeconds() - t0;
        }
        state.SetIterationTime(change);
    }
    const double changes = double(std::max<int64_t>(1, n));
    state.counters["change_ms"] = app / changes * 1e3;
    // Of which the approval card's coming, and the overview's.
    state.counters["card_ms"] = opening / std::max(1.0, std::ceil(changes / 2)) * 1e3;
    state.counters["overview_ms"] = closing / std::max(1.0, std::floor(changes / 2)) * 1e3;
    state.counters["floor_ms"] = floor / changes * 1e3;
    state.counters["ratio"] = floor > 0 ? app / floor : 0;
}
BENCHMARK(IslandPageEntrySpring)->Arg(1)->Arg(2)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every frame of the focused card's ticker roll (its 0.5 s after a step, at 60 frames a second), then as many quiet
// frames of the same open island (mascots and the shimmering step only), beside the hand-drawn card for as many
// frames: what a roll adds to the frames the island draws anyway (counters roll_frame_ms, quiet_frame_ms, floor_ms,
// per frame, and builds_per_roll). Second argument 1: a step comes at each 50 ms (an agent's tools at 20 events a
// second, of which the roll takes the first and leaves the rest), as on the running app.
// Under callgrind only the roll's frames are counted (with LF_BENCH_COLLECT_QUIET set, only the quiet frames after
// them, as many): divide by roll_frames for a frame's instructions.
void IslandTickerRoll(benchmark::State& state) {
    if (RUNNING_ON_VALGRIND) QThreadPool::globalInstance()->setMaxThreadCount(1);
    // The mascots' looks and idle tricks from one seed, as at rest: the same frames in every run.
    MascotEnvironment::shared().engineDeps.random = std::make_shared<SeededRandom>(52);
    struct Unseeded {
        ~Unseeded() { MascotEnvironment::shared().engineDeps.random.reset(); }
    } unseeded;
    IslandScene scene(IslandView::overview, true);
    const double scale = double(state.range(0));
    const bool paced = state.range(1) != 0;
    QImage floorImage = settleBesideTheFloor(scene, scale);
    AppState& s = *scene.rig.state;
    const std::string focused = s.focusId.get().value_or("");
    int64_t n = 0, frames = 0;
    double roll = 0, quiet = 0, floor = 0;
    auto addStep = [&] {
        ++n;
        s.tasks.mutate([&](std::vector<AgentTask>& tasks) {
            for (AgentTask& t : tasks)
                if (t.id == focused) {
                    t.state = BotState::working;
                    t.steps.push_back("Bash make test " + std::to_string(n));
                    if (t.steps.size() > 20) t.steps.erase(t.steps.begin());
                    t.stepIndex = int64_t(t.steps.size()) - 1;
                    ++t.stepSerial;
                }
        });
    };
    // A full list, as a session's after its first twenty tools.
    for (int i = 0; i < 20; ++i) addStep();
    for (int i = 0; i < 60; ++i) scene.step(scale);
    uint64_t rollBuilds = 0;
    const bool quietCollected = std::getenv("LF_BENCH_COLLECT_QUIET") != nullptr;
    for (auto _ : state) {
        addStep();
        const uint64_t before = scene.graph.graph().builds();
        const double rollBefore = roll;
        const int64_t framesBefore = frames;
        for (int i = 0; i < 30; ++i) {
            if (paced && i > 0 && i % 3 == 0) addStep();
            scene.rig.loop.runPending();
            if (!quietCollected) toggleCollectWithPaintThread();
            double t0 = processSeconds();
            scene.graph.draw(scene.panel, scale);
            roll += processSeconds() - t0;
            if (!quietCollected) toggleCollectWithPaintThread();
            scene.rig.loop.advance(1.0 / 60);
            ++frames;
        }
        rollBuilds += scene.graph.graph().builds() - before;
        for (int i = 0; i < 30; ++i) {
            if (quietCollected) toggleCollectWithPaintThread();
            double t0 = processSeconds();
            scene.graph.draw(scene.panel, scale);
            quiet += processSeconds() - t0;
            if (quietCollected) toggleCollectWithPaintThread();
            scene.rig.loop.advance(1.0 / 60);
        }
        for (int i = 0; i < 30; ++i) {
            double t0 = processSeconds();
            drawCardByHand(floorImage, int(n));
            floor += processSeconds() - t0;
        }
        state.SetIterationTime((roll - rollBefore) / double(std::max<int64_t>(1, frames - framesBefore)));
    }
    const double f = double(std::max<int64_t>(1, frames));
    state.counters["roll_frames"] = f;
    state.counters["roll_frame_ms"] = roll / f * 1e3;
    state.counters["quiet_frame_ms"] = quiet / f * 1e3;
    state.counters["floor_ms"] = floor / f * 1e3;
    state.counters["builds_per_roll"] = double(rollBuilds) / double(std::max<int64_t>(1, int64_t(state.iterations())));
}
BENCHMARK(IslandTickerRoll)->Args({2, 0})->Args({2, 1})->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// An agent's hook event as the relay sends it from a kitty window, with its command when given (a tool's); another
// agent's session, folder and name when `agent` is given.
nlohmann::json hookEvent(const std::string& fixture, const std::string& agent, const std::string& name,
                         const std::string& command = {}) {
    std::ifstream in(std::string(LF_FIXTURES_DIR) + "/" + fixture, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return bench::agentHookEvent(nlohmann::json::parse(text.str()), agent, name, command);
}

// The open island's focused card receiving its own session's tool events at 20 a second through the hook model
// (each start a new step in its ticker, each end the same task), as HookPath_bench's AppPacedEventsOpen/1 sends them
// to the running app, here on the virtual clock with frames drawn as the panel draws them (when the graph asks, at
// most 60 a second): quiet windows of 2.5 s and busy ones of as long (and half a second more for the last event's
// roll) take turns. Counters per event, beyond what as long a quiet window does: frames, builds (in place or whole),
// whole surveys, surveys of the moving views, surveys of the timelines alone, frames that painted nothing, and the
// main thread's processor time (main_ms; the events' handling, builds, surveys and damage); of every window, the
// frames a second. Under callgrind only the busy windows' frames and events are counted (with LF_BENCH_COLLECT_QUIET
// set, only the quiet windows'): the difference over the events is an event's instructions.
void IslandCardToolEvents(benchmark::State& state) {
    if (RUNNING_ON_VALGRIND) QThreadPool::globalInstance()->setMaxThreadCount(1);
    MascotEnvironment::shared().engineDeps.random = std::make_shared<SeededRandom>(52);
    struct Unseeded {
        ~Unseeded() { MascotEnvironment::shared().engineDeps.random.reset(); }
    } unseeded;
    test::TempHome home;  // the hook model's log lines
    IslandScene scene(IslandView::overview, false);
    AppState& s = *scene.rig.state;
    s.tasks = std::vector<AgentTask>{};
    s.focusId = std::nullopt;
    HookSessionModel model({.state = &s, .loop = &scene.rig.loop, .defaults = &scene.rig.defaults,
                            .center = &scene.rig.center});
    const std::string pre = "claude_PreToolUse_Bash.json";
    // The Claude Code session first: it takes the focus and keeps it; two other agents' pills beside it.
    for (const std::string agent : {"", "codex", "gemini"})
        for (const char* name : {"SessionStart", "UserPromptSubmit", "PreToolUse"})
            model.processEvent(name, hookEvent(pre, agent, name));
    s.mode = IslandMode::expanded;
    s.view = IslandView::overview;
    const double scale = double(state.range(0));
    std::vector<std::pair<std::string, nlohmann::json>> events;
    for (int i = 0; i < 400; ++i) {
        const std::string command = "npm test -- --shard=" + std::to_string(i / 2 + 1);
        const char* name = i % 2 ? "PostToolUse" : "PreToolUse";
        events.emplace_back(name, hookEvent(i % 2 ? "claude_PostToolUse_Bash.json" : pre, "", name, command));
    }
    ui::ViewGraph& g = scene.graph;
    ui::detail::Graph& graph = g.graph();
    for (int i = 0; i < 300; ++i) scene.step(scale);  // the opening and the first steps' rolls end
    struct Counts {
        double frames = 0, builds = 0, inPlace = 0, surveys = 0, movers = 0, tickers = 0, walks = 0, quiet = 0;
        double unpainted = 0, stillSkips = 0, clippedSkips = 0, area = 0;
        double main = 0, process = 0, seconds = 0;
        Counts& operator+=(const Counts& c) {
            frames += c.frames, builds += c.builds, inPlace += c.inPlace, surveys += c.surveys;
            movers += c.movers, tickers += c.tickers, walks += c.walks, quiet += c.quiet, unpainted += c.unpainted;
            stillSkips += c.stillSkips, clippedSkips += c.clippedSkips, area += c.area;
            main += c.main, process += c.process, seconds += c.seconds;
            return *this;
        }
    };
    auto graphCounts = [&] {
        Counts c;
        c.frames = double(graph.frames()), c.builds = double(graph.builds()), c.inPlace = double(graph.buildsInPlace());
        c.surveys = double(graph.surveys()), c.movers = double(graph.moverSurveys());
        c.tickers = double(graph.tickerSurveys()), c.quiet = double(graph.quietFramesKept());
        c.walks = double(graph.recordedWalks()), c.stillSkips = double(graph.stillSkips());
        c.clippedSkips = double(graph.clippedSkips());
        return c;
    };
    size_t sent = 0;
    // One window of `seconds`: frames as the panel draws them (when the graph asks for one, on the display's
    // cadence), and with `busy` an event at each 50 ms, each landing between two frames.
    auto window = [&](double seconds, bool busy) {
        Counts c;
        const Counts before = graphCounts();
        const double start = scene.rig.loop.clock().monotonic();
        double nextEvent = start + 0.008;
        const double eventsEnd = start + seconds - 0.5;
        constexpr double period = 1.0 / 60;
        for (double t = start + period; t <= start + seconds + 1e-9; t += period) {
            const double t0 = processSeconds(), m0 = threadSeconds();
            while (busy && nextEvent < eventsEnd && nextEvent <= t) {
                const auto& [name, payload] = events[sent++ % events.size()];
                model.processEvent(name, payload);
                nextEvent += 0.05;
            }
            c.main += threadSeconds() - m0, c.process += processSeconds() - t0;
            scene.rig.loop.advance(t - scene.rig.loop.clock().monotonic());
            const double t1 = processSeconds(), m1 = threadSeconds();
            scene.rig.loop.runPending();
            const bool asks = g.isDirty() || (g.nextFrameTime() && *g.nextFrameTime() <= t + 1e-6);
            if (asks && graph.settleKeyedChanges()) {
                g.draw(scene.panel, scale);
                if (g.lastRepaintedArea() == 0) ++c.unpainted;
                c.area += g.lastRepaintedArea();
            }
            c.main += threadSeconds() - m1, c.process += processSeconds() - t1;
        }
        const Counts after = graphCounts();
        c.frames = after.frames - before.frames, c.builds = after.builds - before.builds;
        c.inPlace = after.inPlace - before.inPlace, c.surveys = after.surveys - before.surveys;
        c.movers = after.movers - before.movers, c.tickers = after.tickers - before.tickers;
        c.quiet = after.quiet - before.quiet, c.walks = after.walks - before.walks;
        c.stillSkips = after.stillSkips - before.stillSkips;
        c.clippedSkips = after.clippedSkips - before.clippedSkips;
        c.seconds = seconds;
        return c;
    };
    // A session's first twenty tools fill its list of steps (its card shows the last of them): measured after.
    window(3.0, true);
    window(2.5, false);
    const bool quietCollected = std::getenv("LF_BENCH_COLLECT_QUIET") != nullptr;
    Counts quiet, busy;
    size_t events0 = sent;
    bench::zeroCallgrindOnEveryThread();
    for (auto _ : state) {
        if (quietCollected) toggleCollectWithPaintThread();
        quiet += window(2.5, false);
        if (quietCollected) toggleCollectWithPaintThread();
        const size_t sentBefore = sent;
        if (!quietCollected) toggleCollectWithPaintThread();
        const Counts round = window(3.0, true);
        if (!quietCollected) toggleCollectWithPaintThread();
        busy += round;
        state.SetIterationTime(round.process / double(std::max<size_t>(1, sent - sentBefore)));
    }
    const double n = double(std::max<size_t>(1, sent - events0));
    const double k = busy.seconds / std::max(1e-9, quiet.seconds);
    auto perEvent = [&](double Counts::*part) { return (busy.*part - quiet.*part * k) / n; };
    state.counters["events"] = n;
    state.counters["frames_per_event"] = perEvent(&Counts::frames);
    state.counters["builds_per_event"] = perEvent(&Counts::builds);
    state.counters["in_place_per_event"] = perEvent(&Counts::inPlace);
    state.counters["surveys_per_event"] = perEvent(&Counts::surveys);
    state.counters["mover_surveys_per_event"] = perEvent(&Counts::movers);
    state.counters["ticker_surveys_per_event"] = perEvent(&Counts::tickers);
    state.counters["recorded_walks_per_event"] = perEvent(&Counts::walks);
    // Views the surveys of moving views took where they lie without walking what they hold.
    state.counters["still_skips_per_event"] = perEvent(&Counts::stillSkips);
    // Moving views they took as the box of the clip around them, not walked.
    state.counters["clipped_skips_per_event"] = perEvent(&Counts::clippedSkips);
    state.counters["repainted_area_per_event"] = perEvent(&Counts::area);
    state.counters["quiet_kept_per_event"] = perEvent(&Counts::quiet);
    state.counters["unpainted_per_event"] = perEvent(&Counts::unpainted);
    state.counters["main_ms"] = perEvent(&Counts::main) * 1e3;
    state.counters["app_ms"] = perEvent(&Counts::process) * 1e3;
    state.counters["quiet_frames_per_s"] = quiet.frames / std::max(1e-9, quiet.seconds);
    state.counters["busy_frames_per_s"] = busy.frames / std::max(1e-9, busy.seconds);
}
BENCHMARK(IslandCardToolEvents)->Arg(1)->Arg(2)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
