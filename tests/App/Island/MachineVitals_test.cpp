// The vitals sampler on virtual time, reading fixture folders in place of /proc and /sys.
#include "App/Island/MachineVitals.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Render.h"
#include "App/Island/VitalsHoverLine.h"
#include "YarvoKit/AgentTask.h"
#include "support/TempHome.h"

using namespace lf;
namespace fs = std::filesystem;

namespace {

// Drives one sampler through short scenarios and checks the mood, summary, sounds and emotes that
// come out. A test first writes the fixture files, then startVisible takes the sample that records
// the counters, and each nextSample writes a new load and lets three seconds pass so that the
// timer reads the files again. Processor and process figures are differences between two reads, so
// the order of writes and samples decides what is measured. The last test skips the fixture and
// calls the summary function directly with tables of moods and readings.
constexpr pid_t kOwnPid = 4000;

// Holds all that the sampler's environment points to, plus the lists that record what it does. The
// sampler itself is built by vitals() on first use, so a test can fill the folders, appNames or
// defaults before it exists.
class VitalsTest : public ::testing::Test {
  protected:
    VitalsTest() {
        setAppLanguage("en");
        // Puts a proc/stat in place (0 busy ticks of 1000) before any sampler runs. The first
        // sample takes these counters as its baseline, so the next load is measured from here.
        setLoad(0);
        emoteWatch =
            center.observe<BotEmote>("ledgeFinch.triggerEmote", [this](const BotEmote& e) { emotes.push_back(e); });
    }
    ~VitalsTest() override { setAppLanguage(""); }

    void write(const std::string& relative, const std::string& content) {
        fs::path p = dir.path() / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    // The next sample sees this processor load since the previous one.
    void setLoad(double load) {
        // The counters only grow, as the kernel's do: each call adds 1000 ticks, of which load is
        // the busy share, so 0.85 adds 850 busy and 150 idle. Adding 0.5 before the cast rounds to
        // the nearest tick instead of cutting off. Two calls between samples would be seen as
        // their average.
        busy += static_cast<uint64_t>(load * 1000 + 0.5);
        total += 1000;
        uint64_t idle = total - busy;
        write("proc/stat", "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\n");
    }
    void setProcess(pid_t pid, const std::string& comm, uint64_t ticks) {
        // The ticks go into the user time field, the fourteenth, and system time stays 0. The name
        // may itself hold spaces and parentheses, as "Code Helper (Renderer)" does, so the fields
        // after it can only be counted from the last closing parenthesis.
        write("proc/" + std::to_string(pid) + "/stat", std::to_string(pid) + " (" + comm + ") R 1 1 1 0 -1 0 0 0 0 0 " +
                                                           std::to_string(ticks) + " 0 0 0 20 0 1 0 1 1 1\n");
        write("proc/" + std::to_string(pid) + "/comm", comm + "\n");
    }
    void setBattery(int percent, bool onPower) {
        write("sys/class/power_supply/AC/type", "Mains\n");
        write("sys/class/power_supply/AC/online", onPower ? "1\n" : "0\n");
        write("sys/class/power_supply/BAT0/type", "Battery\n");
        write("sys/class/power_supply/BAT0/capacity", std::to_string(percent) + "\n");
    }
    void setThermal(const std::string& milliDegrees) {
        // Temperatures are in thousandths of a degree. The trips stay at 90 degrees (passive) and
        // 100 degrees (critical), so a test picks its heat level by the zone's temperature alone.
        write("sys/class/thermal/thermal_zone0/temp", milliDegrees + "\n");
        write("sys/class/thermal/thermal_zone0/trip_point_0_type", "passive\n");
        write("sys/class/thermal/thermal_zone0/trip_point_0_temp", "90000\n");
        write("sys/class/thermal/thermal_zone0/trip_point_1_type", "critical\n");
        write("sys/class/thermal/thermal_zone0/trip_point_1_temp", "100000\n");
    }
    void setMemory(uint64_t totalKb, uint64_t availableKb) {
        write("proc/meminfo",
              "MemTotal: " + std::to_string(totalKb) + " kB\nMemAvailable: " + std::to_string(availableKb) + " kB\n");
    }

    // Builds the sampler once and hands back the same one until vitals_ is reset; the next call
    // then makes a new one on the same loop, folders and published values.
    MachineVitals& vitals() {
        if (!vitals_) {
            MachineVitalsEnvironment env;
            env.loop = &loop;
            env.defaults = &defaults;
            env.notifications = &center;
            env.stats = &stats;
            env.mode = &mode;
            env.onDesktop = &onDesktop;
            env.thermalStateChanged = &thermalChanged;
            env.playSound = [this](const std::string& name) { sounds.push_back(name); };
            // Stands in for looking up an application by its window. A process missing from
            // appNames gives nullopt, which leaves the sampler to work from the process's own
            // name.
            env.applicationName = [this](pid_t pid) -> std::optional<std::string> {
                if (auto it = appNames.find(pid); it != appNames.end()) return it->second;
                return std::nullopt;
            };
            env.ownPid = kOwnPid;
            vitals_ = std::make_unique<MachineVitals>(env);
        }
        return *vitals_;
    }
    // Starts with the island showing, runs the first sample (which only records the counters).
    void startVisible() {
        // The mode is set before start() so that the mascot is already visible then, and the
        // pending work run afterwards includes the first sample.
        mode = IslandMode::compact;
        vitals().start();
        loop.runPending();
        ASSERT_TRUE(vitals().isSampling());
    }
    void nextSample(double load) {
        // The file has to be written before the clock moves, because the sampling timer fires
        // inside advance and reads whatever is there at that moment.
        setLoad(load);
        loop.advance(3.0);
    }

    // The order of the members matters. The folder comes first because defaults and stats take
    // their paths from it, and vitals_ comes last so that it is destroyed first, while the loop,
    // the subjects and the published values it points to are still alive.
    test::TempDir dir;
    ManualMainLoop loop;
    Defaults defaults{dir.path() / "defaults.json"};
    NotificationCenter center;
    SystemStats stats{SystemStats::Roots{dir.path() / "proc", dir.path() / "sys"}};
    Published<IslandMode> mode{IslandMode::hidden};
    Published<bool> onDesktop{false};
    Subject<> thermalChanged;
    std::vector<std::string> sounds;
    std::vector<BotEmote> emotes;
    std::map<pid_t, std::string> appNames;
    Subscription emoteWatch;
    uint64_t busy = 0, total = 0;
    std::unique_ptr<MachineVitals> vitals_;
};

}  // namespace

TEST_F(VitalsTest, BusyRisesAfterTwoBusySamplesAndNamesTheBusiestAppsFromTheThird) {
    setProcess(100, "Code Helper (Renderer)", 0);
    setProcess(200, "firefox-bin", 0);
    setProcess(300, "sshd", 0);
    setProcess(kOwnPid, "ledgefinch", 0);
    appNames[200] = "Firefox";
    startVisible();
    EXPECT_EQ(vitals().cpu(), 0);  // the first sample only records the counters

    nextSample(0.85);
    EXPECT_DOUBLE_EQ(vitals().cpu(), 0.85);
    EXPECT_EQ(vitals().mood->busy, 0);  // one busy sample is not enough
    EXPECT_EQ(vitals().summary.get(), std::nullopt);

    // These 50 ticks are written before the sample that builds the process baseline, so they are
    // not counted later: the helper's 450 ticks below count as 400, behind Firefox's 700.
    setProcess(100, "Code Helper (Renderer)", 50);
    nextSample(0.85);
    EXPECT_NEAR(vitals().mood->busy, (0.85 - 0.6) / 0.3, 1e-9);
    EXPECT_TRUE(vitals().topProcesses().empty());  // this sample only builds the process baseline
    EXPECT_EQ(vitals().summary.get(), std::optional<std::string>("CPU 85 %"));

    // Since the baseline: our own process used most but never counts; then Firefox (by its window's name), then the
    // helper counted as its application.
    setProcess(kOwnPid, "ledgefinch", 9000);
    setProcess(100, "Code Helper (Renderer)", 450);
    setProcess(200, "firefox-bin", 700);
    setProcess(300, "sshd", 30);
    nextSample(0.95);
    // Uncapped, the same formula would give (0.95 - 0.6) / 0.3, about 1.17.
    EXPECT_EQ(vitals().mood->busy, 1);  // capped
    EXPECT_EQ(vitals().topProcesses(), (std::vector<std::string>{"Firefox", "Code"}));
    EXPECT_EQ(vitals().summary.get(), std::optional<std::string>("CPU 95 % · Firefox, Code"));

    // Calm again: the process table is dropped and busy falls at once.
    nextSample(0.2);
    EXPECT_EQ(vitals().busySamples(), 0);
    EXPECT_TRUE(vitals().topProcesses().empty());
    EXPECT_EQ(vitals().mood.get(), DudadMood{});
    EXPECT_EQ(vitals().summary.get(), std::nullopt);
}

TEST_F(VitalsTest, PluggingInTheChargerOnALowBatteryCheersOnce) {
    struct Case {
        int percent;
        bool cheers;
    };
    for (const Case c : {Case{19, true}, Case{20, false}, Case{5, true}}) {
        sounds.clear();
        emotes.clear();
        // A new sampler for each case, so that the power state seen in the case before cannot pass
        // for a change in this one.
        vitals_.reset();
        setBattery(c.percent, false);
        // The first sample must see the battery off power; the cheer comes from the change to
        // power in the next one. The limit lies between 19 and 20 percent.
        startVisible();
        setBattery(c.percent, true);
        nextSample(0.1);
        nextSample(0.1);  // still on power: no second cheer
        EXPECT_EQ(sounds, c.cheers ? std::vector<std::string>{"pop"} : std::vector<std::string>{}) << c.percent;
        EXPECT_EQ(emotes, c.cheers ? std::vector<BotEmote>{BotEmote::happy} : std::vector<BotEmote>{}) << c.percent;
        mode = IslandMode::hidden;
        loop.runPending();
    }
}

TEST_F(VitalsTest, ALowBatteryMakesTheMascotTiredThenAsleep) {
    setBattery(15, false);
    startVisible();
    EXPECT_EQ(vitals().mood.get(), (DudadMood{0, 0, 0, 1, false}));
    EXPECT_EQ(vitals().summary.get(), L("vitals.battery %lld", 15));

    setBattery(9, false);
    nextSample(0.1);
    EXPECT_EQ(vitals().mood.get(), (DudadMood{0, 0, 0, 1, true}));
    EXPECT_EQ(vitals().summary.get(), L("vitals.battery %lld", 9));
    // The checks above compare L with L, so they would hold even if the key had no entry and came
    // back as itself. This one would not.
    EXPECT_NE(L("vitals.battery %lld", 9), "vitals.battery 9");  // the string table has the text

    setBattery(9, true);  // on power at 9 %: neither tired nor asleep
    nextSample(0.1);
    EXPECT_EQ(vitals().mood.get(), DudadMood{});
    EXPECT_EQ(vitals().summary.get(), std::nullopt);
}

TEST_F(VitalsTest, HeatAndMemoryPressureAndTheTwoPartSummary) {
    setThermal("101000");       // past the critical trip
    setMemory(1000000, 80000);  // 8 % available: a warning
    startVisible();
    EXPECT_EQ(vitals().mood.get(), (DudadMood{0, 1.0, 0.6, 0, false}));
    EXPECT_EQ(vitals().summary.get(), L("vitals.hot") + " · " + L("vitals.memory-short"));

    // With a busy processor as well, only the processor and the heat are told.
    nextSample(0.9);
    nextSample(0.9);
    EXPECT_EQ(vitals().summary.get(), "CPU 90 % · " + L("vitals.hot"));

    struct Case {
        std::string temp;
        uint64_t available;
        double hot, full;
        std::optional<std::string> summary;
    };
    // The rows run one after another on the same sampler, so each also shows that the values of
    // the row before are replaced. With trips at 90 and 100 degrees, 82 gives 0.4 and 92 gives
    // 0.8, where 101 gave 1.0 above. 40000 of 1000000 kB is 4 % available and gives 1.0, where 8 %
    // gave 0.6.
    const Case cases[] = {
        {"50000", 500000, 0, 0, std::nullopt},
        {"82000", 500000, 0.4, 0, L("vitals.warm")},  // within 10 degrees of throttling
        {"92000", 40000, 0.8, 1.0, L("vitals.hot") + " · " + L("vitals.memory-full")},
        {"50000", 40000, 0, 1.0, L("vitals.memory-full")},
    };
    for (const auto& c : cases) {
        setThermal(c.temp);
        setMemory(1000000, c.available);
        nextSample(0.1);
        EXPECT_EQ(vitals().mood->hot, c.hot) << c.temp;
        EXPECT_EQ(vitals().mood->full, c.full) << c.available;
        EXPECT_EQ(vitals().summary.get(), c.summary) << c.temp << " " << c.available;
    }
}

TEST_F(VitalsTest, SamplesOnlyWhileTheMascotIsVisibleAndKeepsTheMoodWhenHidden) {
    setBattery(15, false);
    vitals().start();
    loop.runPending();
    EXPECT_FALSE(vitals().isSampling());
    EXPECT_EQ(vitals().summary.get(), std::nullopt);

    mode = IslandMode::expanded;
    loop.runPending();
    EXPECT_TRUE(vitals().isSampling());
    EXPECT_EQ(vitals().mood->tired, 1);

    nextSample(0.9);
    nextSample(0.9);
    EXPECT_GT(vitals().mood->busy, 0);
    const DudadMood busyMood = vitals().mood.get();

    // Hidden: sampling stops, the last mood and summary stay.
    mode = IslandMode::hidden;
    loop.runPending();
    EXPECT_FALSE(vitals().isSampling());
    // A charged battery on power would clear the tiredness if a sample read it; ten sampling
    // intervals then pass without one.
    setBattery(80, true);
    loop.advance(30);
    EXPECT_EQ(vitals().mood.get(), busyMood);
    EXPECT_TRUE(vitals().summary.get());

    // The mascot on the desktop counts as visible. The restart clears the tick baseline: its first sample keeps
    // the load from before and records the counters only.
    setLoad(0.0);
    onDesktop = true;
    loop.runPending();
    EXPECT_TRUE(vitals().isSampling());
    EXPECT_DOUBLE_EQ(vitals().cpu(), 0.9);
    // Two from the samples before hiding, and one more because the restart's first sample counts
    // the kept load of 0.9 again.
    EXPECT_EQ(vitals().busySamples(), 3);
    nextSample(0.1);
    EXPECT_DOUBLE_EQ(vitals().cpu(), 0.1);
    EXPECT_EQ(vitals().mood.get(), DudadMood{});
}

TEST_F(VitalsTest, SwitchingTheFeatureOffStopsAndClears) {
    EXPECT_TRUE(vitals().enabled());  // on when absent
    defaults.setString(MachineVitals::enabledKey, "yes");
    EXPECT_TRUE(vitals().enabled());  // on when not a Bool

    setBattery(15, false);
    startVisible();
    ASSERT_TRUE(vitals().summary.get());
    int changes = 0;
    auto watch = vitals().objectWillChange().sink([&] { ++changes; });

    vitals().setEnabled(false);
    EXPECT_EQ(defaults.findBool(MachineVitals::enabledKey), false);
    EXPECT_GE(changes, 1);
    EXPECT_FALSE(vitals().isSampling());
    EXPECT_EQ(vitals().mood.get(), DudadMood{});
    EXPECT_EQ(vitals().summary.get(), std::nullopt);
    // A battery this low would bring back both mood and summary if any of the three triggers below
    // (a direct call, a thermal change, the timer) led to a reading.
    setBattery(5, false);
    vitals().sample();  // does nothing while off
    thermalChanged.send();
    loop.advance(10);
    EXPECT_EQ(vitals().summary.get(), std::nullopt);

    // Back on while hidden, a sample from a thermal change still runs; switching off while hidden clears it.
    mode = IslandMode::hidden;
    loop.runPending();
    vitals().setEnabled(true);
    EXPECT_FALSE(vitals().isSampling());
    // The thermal change only queues a sample, which runs with the loop's pending work. It does
    // not start the timer, as the mascot is still hidden.
    thermalChanged.send();
    loop.runPending();
    EXPECT_EQ(vitals().summary.get(), L("vitals.battery %lld", 5));
    vitals().setEnabled(false);
    EXPECT_EQ(vitals().summary.get(), std::nullopt);
    EXPECT_EQ(vitals().mood.get(), DudadMood{});
}

TEST_F(VitalsTest, PublishesOnlyChanges) {
    startVisible();
    int moods = 0, summaries = 0;
    auto a = vitals().mood.onChange([&](const DudadMood&) { ++moods; });
    auto b = vitals().summary.onChange([&](const std::optional<std::string>&) { ++summaries; });
    // The load goes from 0 to 0.3 and stays there, below the 0.6 where busy begins, so the samples
    // have nothing new to tell the observers.
    for (int i = 0; i < 5; ++i) nextSample(0.3);
    EXPECT_EQ(moods, 0);
    EXPECT_EQ(summaries, 0);
    setBattery(12, false);
    nextSample(0.3);
    // This sample reads the same 12 percent again and must not publish a second time.
    nextSample(0.3);
    EXPECT_EQ(moods, 1);
    EXPECT_EQ(summaries, 1);
}

// The hover line under the island builds only for what it shows: while the pointer is elsewhere, a busy processor's
// samples (a new share every 3 s) build nothing; once the pointer rests on the island the line shows the summary and
// follows it.
TEST_F(VitalsTest, TheHoverLineBuildsNothingForSamplesWhileItIsHidden) {
    startVisible();
    nextSample(0.85);
    nextSample(0.85);
    ASSERT_EQ(vitals().summary.get(), std::optional<std::string>("CPU 85 %"));
    ui::ViewGraph graph;
    graph.setClock([this] { return loop.clock().monotonic(); });
    graph.setRebuildOnlyWhenInvalidated(true);
    graph.setRoot([this] { return ui::View(VitalsHoverLine{200, 40, &vitals()}); });
    const ui::Size size{400, 120};
    auto shown = [&]() -> std::optional<std::string> {
        for (const ui::TaggedFrame& f : graph.inspect(size))
            if (f.tag == "vitals.line") return f.text;
        return std::nullopt;
    };
    // The first draw builds the tree, so the count is taken after it and covers only what the
    // samples cause.
    graph.draw(size);
    const uint64_t builds = graph.buildCount();
    for (double load : {0.9, 0.95, 0.87}) {
        nextSample(load);
        graph.draw(size);
    }
    // Shows that the samples did change the summary while the line was hidden; without that, an
    // unchanged build count would prove nothing.
    EXPECT_EQ(vitals().summary.get(), std::optional<std::string>("CPU 87 %"));
    EXPECT_EQ(graph.buildCount(), builds) << "the hidden line was built for a sample";
    EXPECT_EQ(shown(), std::nullopt);

    vitals().hovered = true;
    graph.draw(size);
    EXPECT_GT(graph.buildCount(), builds);
    EXPECT_NE(shown().value_or("").find("CPU 87 %"), std::string::npos);
    nextSample(0.93);
    graph.draw(size);
    EXPECT_NE(shown().value_or("").find("CPU 93 %"), std::string::npos);
}

TEST_F(VitalsTest, DestroyedVitalsLeaveNoWorkBehind) {
    startVisible();
    // Queues a sample without running it, so that the sampler is destroyed with both that and its
    // timer outstanding.
    thermalChanged.send();
    ASSERT_EQ(loop.pendingTimers(), 1u);
    vitals_.reset();  // a queued sample and the timer must not touch the dead object
    EXPECT_EQ(loop.pendingTimers(), 0u);
    setLoad(0.5);
    loop.advance(10);
    EXPECT_EQ(loop.runPending(), 0);
}

TEST(VitalsDescribe, PartsInOrderAtMostTwo) {
    setAppLanguage("en");
    struct Case {
        DudadMood mood;
        double cpu;
        std::optional<BatteryReading> battery;
        std::vector<std::string> top;
        std::optional<std::string> expected;
    };
    // Looked up after the language is set, since the expected texts must come from the same table
    // that describe reads.
    const std::string hot = L("vitals.hot"), warm = L("vitals.warm"), full = L("vitals.memory-full"),
                      tight = L("vitals.memory-short");
    // The parts come in the order processor, heat, memory, battery, and the third and later ones
    // are dropped: warm, full memory and a battery at 7 percent give only the first two. The mood
    // decides whether a part appears and the reading only supplies its number, so a load of 0.3 or
    // a battery at 12 percent with a calm mood gives no text.
    const Case cases[] = {
        {{}, 0.3, std::nullopt, {}, std::nullopt},
        {{0.5, 0, 0, 0, false}, 0.92, std::nullopt, {"Xcode", "Safari"}, "CPU 92 % · Xcode, Safari"},
        {{0.5, 0, 0, 0, false}, 0.925, std::nullopt, {"Xcode"}, "CPU 93 % · Xcode"},  // halves round up
        {{0.5, 0, 0, 0, false}, 0.8149, std::nullopt, {}, "CPU 81 %"},
        {{0, 0.4, 0, 0, false}, 0, std::nullopt, {}, warm},
        {{0, 0.8, 0, 0, false}, 0, std::nullopt, {}, hot},
        {{0, 0, 0.6, 0, false}, 0, std::nullopt, {}, tight},
        {{0, 0, 1, 0, false}, 0, std::nullopt, {}, full},
        {{0, 0.4, 1, 1, true}, 0, BatteryReading{7, false}, {}, warm + " · " + full},
        {{0, 0, 0, 1, false}, 0, BatteryReading{12, false}, {}, L("vitals.battery %lld", 12)},
        {{0, 0, 0, 0, true}, 0, BatteryReading{8, false}, {}, L("vitals.battery %lld", 8)},
        {{0, 0, 0, 1, false}, 0, std::nullopt, {}, std::nullopt},  // tired without a battery reading tells nothing
        {{0, 0, 0, 0, false}, 0, BatteryReading{12, false}, {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MachineVitals::describe(c.mood, c.cpu, c.battery, c.top), c.expected);
    // A key without an entry could come back as itself on both sides of the comparisons above, so
    // the texts must not begin like keys.
    for (const auto& text : {hot, warm, full, tight}) EXPECT_EQ(text.rfind("vitals.", 0), std::string::npos);
    setAppLanguage("");
}
