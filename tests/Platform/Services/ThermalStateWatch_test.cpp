// The thermal watch on virtual time over a fixture /sys, alone and feeding the vitals sampler while the island is
// hidden.
#include "Platform/Services/ThermalStateWatch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "App/Island/MachineVitals.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "support/TempHome.h"

using namespace lf;
namespace fs = std::filesystem;

namespace {

struct Rig {
    test::TempDir dir;
    ManualMainLoop loop;
    SystemStats stats{SystemStats::Roots{dir.path() / "proc", dir.path() / "sys"}};
    ThermalStateWatch watch{stats, loop, 5};
    std::vector<ThermalState> seen;
    Subscription sub = watch.changed().sink([this] { seen.push_back(stats.thermalState()); });

    void write(const std::string& relative, const std::string& content) {
        fs::path p = dir.path() / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    // One zone with a passive trip at 90 °C and a critical one at 100 °C.
    void setTemperature(const std::string& milliDegrees) {
        write("sys/class/thermal/thermal_zone0/temp", milliDegrees + "\n");
        write("sys/class/thermal/thermal_zone0/trip_point_0_type", "passive\n");
        write("sys/class/thermal/thermal_zone0/trip_point_0_temp", "90000\n");
        write("sys/class/thermal/thermal_zone0/trip_point_1_type", "critical\n");
        write("sys/class/thermal/thermal_zone0/trip_point_1_temp", "100000\n");
    }
};

}  // namespace

TEST(ThermalStateWatch, SendsOnlyWhenTheStateChanges) {
    Rig r;
    r.setTemperature("101000");  // already critical at start: that is the starting point, not a change
    r.watch.start();
    r.loop.advance(5);
    EXPECT_TRUE(r.seen.empty());

    r.setTemperature("40000");
    r.loop.advance(4);
    EXPECT_TRUE(r.seen.empty());  // not read yet
    r.loop.advance(1);
    EXPECT_EQ(r.seen, std::vector<ThermalState>{ThermalState::nominal});
    r.setTemperature("41000");  // warmer, same state
    r.loop.advance(10);
    EXPECT_EQ(r.seen.size(), 1u);

    r.setTemperature("101000");
    r.loop.advance(5);
    EXPECT_EQ(r.seen, (std::vector<ThermalState>{ThermalState::nominal, ThermalState::critical}));

    r.watch.stop();
    r.setTemperature("40000");
    r.loop.advance(20);
    EXPECT_EQ(r.seen.size(), 2u);
}

TEST(ThermalStateWatch, TheVitalsLearnOfHeatWhileTheIslandIsHidden) {
    Rig r;
    r.write("proc/stat", "cpu  100 0 0 900 0 0 0 0 0 0\n");
    r.setTemperature("40000");
    Defaults defaults{r.dir.path() / "defaults.json"};
    NotificationCenter center;
    Published<IslandMode> mode{IslandMode::hidden};
    Published<bool> onDesktop{false};
    MachineVitalsEnvironment env;
    env.loop = &r.loop;
    env.defaults = &defaults;
    env.notifications = &center;
    env.stats = &r.stats;
    env.mode = &mode;
    env.onDesktop = &onDesktop;
    env.thermalStateChanged = &r.watch.changed();
    MachineVitals vitals(env);
    r.watch.start();
    vitals.start();
    r.loop.runPending();
    ASSERT_FALSE(vitals.isSampling());  // hidden: no timed samples

    r.setTemperature("101000");
    r.loop.advance(5);
    EXPECT_EQ(vitals.mood.get().hot, 1.0);
    r.setTemperature("95000");  // past the passive trip only
    r.loop.advance(5);
    EXPECT_EQ(vitals.mood.get().hot, 0.8);
}
