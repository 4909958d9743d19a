// One mascot frame as the island host runs it: update(0.05), the dance transform and the five drawing passes, on a
// 120 x 160 point canvas (40 points of particle room) at scale 2.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QThreadPool>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Render.h"
#include "YarvoKit/BotEngine.h"

using namespace lf;

namespace {

enum Scenario { idle, working, question, crown, crownFadingIn, hotAndBusy, partyHatGreeting, santaHat };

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
    int argc = 1;
    char arg0[] = "bench";
    char* argv[] = {arg0, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    auto scenario = Scenario(state.range(0));

    ManualMainLoop loop;
    NotificationCenter center;
    BotEngineDeps deps;
    deps.loop = &loop;
    deps.random = std::make_shared<SeededRandom>(1);
    deps.notifications = &center;
    BotEngine engine(deps);
    engine.particleOverhang = 40;
    setUp(engine, scenario);
    for (int i = 0; i < 60; ++i) {  // past the state's reaction and the badge's pop
        loop.advance(0.05);
        engine.update(0.05);
    }

    ui::ViewGraph graph;
    graph.setRepaintsWhole(true);  // a static root is otherwise painted once and kept
    graph.setRoot(ui::Canvas([&engine](ui::GraphicsContext& ctx, ui::Size size) {
        ui::GraphicsContext c = ctx;
        engine.applyDance(c, size);
        engine.drawHandsBehind(c, size);
        engine.drawOutfitBehind(c, size);
        engine.draw(c, size);
        engine.drawOutfitFront(c, size);
        engine.drawHandsAndExtras(c, size);
    }));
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

// The frame step alone.
void BM_BotEngineUpdate(benchmark::State& state) {
    ManualMainLoop loop;
    NotificationCenter center;
    BotEngineDeps deps;
    deps.loop = &loop;
    deps.random = std::make_shared<SeededRandom>(1);
    deps.notifications = &center;
    BotEngine engine(deps);
    engine.moodTarget = {0.6, 0.7, 0.3, 0, false};
    for (auto _ : state) {
        loop.advance(0.05);
        engine.update(0.05);
    }
}
BENCHMARK(BM_BotEngineUpdate)->Unit(benchmark::kNanosecond);

}  // namespace
