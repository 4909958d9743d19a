// The settings window's view: its first frame on a fresh view state (the sections' installed checks and Keychain
// reads included), and a switch from one section to another, both at 780 x 580 points, scale 2. Counter
// repainted_area: the square points a switch repaints (the window has 452,400).
#include <benchmark/benchmark.h>

#include "App/Installers/HookInstallers.h"
#include "App/Settings/SettingsView.h"
#include "App/Settings/StandardSettingsSections.h"
#include "App/State/AppState.h"
#include "App/State/HotKeyCenter.h"
#include "ViewBench.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"
#include "support/FakeHotKeyRegistrar.h"
#include "support/TempHome.h"

using namespace lf;
using namespace lf::ui;

namespace {

constexpr Size kWindow{780, 580};

// Members are built in the order declared, and later ones use earlier ones: defaults needs home's
// path, hotKeys needs registrar and defaults, installers needs loop's clock. Keep that order when
// adding one. state is a pointer because its environment is filled in the constructor's body.
struct Settings {
    test::TempHome home;
    Defaults defaults{home.path() / "defaults.json"};
    ManualMainLoop loop;
    std::unique_ptr<AppState> state;
    test::FakeHotKeyRegistrar registrar;
    HotKeyCenter hotKeys{registrar, defaults};
    HookInstallers installers{HookInstallers::Options{.clock = &loop.manualClock()}};
    SettingsSections sections;

    Settings() {
        bench::ensureGuiApp();
        AppStateEnvironment env;
        env.defaults = &defaults;
        env.clock = &loop.clock();
        env.loop = &loop;
        state = std::make_unique<AppState>(std::move(env));
        // The shortcuts are started with a handler that does nothing, as no action is to run here.
        hotKeys.start([](ShortcutAction) {});
        SettingsEnvironment e;
        e.state = state.get();
        e.defaults = &defaults;
        e.loop = &loop;
        e.hotKeys = &hotKeys;
        e.installers = &installers;
        addStandardSettingsSections(sections, e);
    }
};

void BM_SettingsFirstFrame(benchmark::State& st) {
    Settings s;
    // Stored before the sessions are made on these defaults, the warm-up one included.
    s.defaults.setString("settingsSection", "agents");
    {
        // The scope ends this session and graph before timing, so only what outlives them stays
        // warm.
        SettingsSession warm(s.defaults, s.sections);
        ViewGraph graph;
        graph.setRoot([&warm] { return View(SettingsView{&warm, std::nullopt}); });
        graph.draw(kWindow, 2);  // fonts and glyphs
    }
    for (auto _ : st) {
        // The session is declared before the graph, whose root refers to it, so the graph is
        // destroyed first. Building and destroying both are part of the time.
        SettingsSession session(s.defaults, s.sections);
        ViewGraph graph;
        graph.setRoot([&session] { return View(SettingsView{&session, std::nullopt}); });
        graph.draw(kWindow, 2);
    }
}
BENCHMARK(BM_SettingsFirstFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_SettingsSectionSwitch(benchmark::State& st) {
    Settings s;
    SettingsSession session(s.defaults, s.sections);
    ViewGraph graph;
    graph.setRoot([&session] { return View(SettingsView{&session, std::nullopt}); });
    const char* keys[] = {"general", "agents", "activepills", "shortcuts"};
    // Each section is drawn once beforehand, so the timed loop holds no section's first frame.
    for (const char* k : keys) {
        session.selectSection(k);
        graph.draw(kWindow, 2);
    }
    size_t i = 0;
    double area = 0;
    for (auto _ : st) {
        // The warm-up ended on "shortcuts", and i starts at "general", so the first pass is
        // already a real switch, as is every later one.
        session.selectSection(keys[i++ % 4]);
        graph.draw(kWindow, 2);
        area += graph.lastRepaintedArea();
    }
    // The mean per switch: 300,000 square points over 3 switches give 100,000. The max avoids
    // dividing by zero if the loop never ran.
    st.counters["repainted_area"] = area / double(std::max<size_t>(1, i));
}
BENCHMARK(BM_SettingsSectionSwitch)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
