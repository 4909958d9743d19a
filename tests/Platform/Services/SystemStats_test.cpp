// The readers of /proc and /sys, each on fixture folders written by the test.
#include "Platform/Services/SystemStats.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TempHome.h"

using namespace lf;
namespace fs = std::filesystem;

namespace {

// The readers get a root inside a temporary folder in place of the real /proc and /sys. dir must
// stay declared before stats: members are initialised in that order, and stats takes its paths
// from dir. Files may be written after stats exists, since the readers look at them on each call.
struct Fixture {
    test::TempDir dir;
    SystemStats stats{SystemStats::Roots{dir.path() / "proc", dir.path() / "sys"}};

    void write(const std::string& relative, const std::string& content) {
        fs::path p = dir.path() / relative;
        fs::create_directories(p.parent_path());
        // The stream is a temporary that closes at the end of the statement, so the content is on
        // disk before a reader is called. Writing a path again replaces its content.
        std::ofstream(p, std::ios::binary) << content;
    }
    // One file per property, each ending in a newline as in the kernel's own sysfs files. A
    // property left out of the map is a missing file, which several battery cases rely on.
    void supply(const std::string& name, std::map<std::string, std::string> files) {
        for (auto& [file, value] : files) write("sys/class/power_supply/" + name + "/" + file, value + "\n");
    }
    // Temperatures are in thousandths of a degree Celsius, so "95000" is 95 °C. They are passed as
    // text so that a case can leave one empty. Trips are numbered from 0 without gaps, in the
    // order given.
    void zone(int n, const std::string& temp, std::vector<std::pair<std::string, std::string>> trips) {
        std::string base = "sys/class/thermal/thermal_zone" + std::to_string(n) + "/";
        write(base + "type", "x86_pkg_temp\n");
        write(base + "temp", temp + "\n");
        for (size_t i = 0; i < trips.size(); ++i) {
            write(base + "trip_point_" + std::to_string(i) + "_type", trips[i].first + "\n");
            write(base + "trip_point_" + std::to_string(i) + "_temp", trips[i].second + "\n");
        }
    }
};

}  // namespace

// Idle and iowait count towards the total only. In the first case busy is 100 + 20 + 30 + 6 + 7 +
// 8 = 171 and the total 171 + 400 + 50 = 621; adding the guest fields would count 1,800 ticks
// twice. Four fields are enough, as the second case shows with 15 busy of 100, but three are not.
TEST(SystemStats, ProcessorTicksFromTheCpuLine) {
    struct Case {
        const char* stat;
        std::optional<CpuTicks> expected;
    };
    const Case cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice: guest is inside user already
        {"cpu  100 20 30 400 50 6 7 8 900 900\ncpu0 1 1 1 1 1 1 1 1 0 0\n", CpuTicks{171, 621}},
        // the aggregate line is found wherever it is; per-processor lines are ignored
        {"cpu0 9 9 9 9\ncpu  10 0 5 85\nintr 1 2 3\n", CpuTicks{15, 100}},
        {"cpu  10 0 5\n", std::nullopt},  // too few fields
        {"cpu  10 x 5 85\n", std::nullopt},
        {"intr 1 2 3\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.write("proc/stat", c.stat);
        EXPECT_EQ(f.stats.cpuTicks(), c.expected) << c.stat;
    }
    // Here the file itself is missing, unlike the empty one in the table; both give no reading.
    Fixture missing;
    EXPECT_EQ(missing.stats.cpuTicks(), std::nullopt);
}

TEST(SystemStats, ProcessesTheirTimesAndNames) {
    Fixture f;
    // utime and stime are fields 14 and 15 of the line. The id inside is 42 whatever the folder,
    // so the ids expected below can only come from the folder names.
    auto stat = [](const std::string& comm, int utime, int stime) {
        return "42 (" + comm + ") S 1 42 42 0 -1 4194560 100 0 0 0 " + std::to_string(utime) + " " +
               std::to_string(stime) + " 0 0 20 0 1 0 100 1000 10\n";
    };
    f.write("proc/9/stat", stat("bash", 5, 6));
    f.write("proc/9/comm", "bash\n");
    // Fields have to be counted from the last closing parenthesis. Counted from the first one, "
    // x)" would shift them by one and the sum would be 0 + 700 in place of 700 + 55 = 755.
    f.write("proc/10/stat", stat("Web (Content) x", 700, 55));  // parentheses and spaces inside the name
    f.write("proc/10/comm", "Web \xff Content\n");              // a byte that is not UTF-8
    f.write("proc/11/stat", "11 (broken) S 1 2\n");             // too short: unreadable
    f.write("proc/self/stat", stat("self", 1, 1));
    f.write("proc/sys/kernel", "x");
    f.write("proc/stat", "cpu 1 1 1 1\n");

    // Ids are sorted as numbers; as text, 10 and 11 would come before 9. Entries that aren't
    // numbers (self, sys, stat) are left out, while 11 stays listed although its times can't be
    // read.
    EXPECT_EQ(f.stats.processIds(), (std::vector<pid_t>{9, 10, 11}));
    EXPECT_EQ(f.stats.processTime(9), 11u);
    EXPECT_EQ(f.stats.processTime(10), 755u);
    EXPECT_EQ(f.stats.processTime(11), std::nullopt);
    EXPECT_EQ(f.stats.processTime(12), std::nullopt);  // ended
    EXPECT_EQ(f.stats.processName(9), "bash");
    // The bad byte becomes one U+FFFD and the rest of the name is kept, without the file's
    // trailing newline.
    EXPECT_EQ(f.stats.processName(10), "Web \xEF\xBF\xBD Content");
    EXPECT_EQ(f.stats.processName(12), std::nullopt);
}

TEST(SystemStats, MemoryAndItsPressureLevel) {
    Fixture f;
    // Nothing is written yet: missing readings are no value, and the level falls back to normal
    // instead of raising an alarm.
    EXPECT_EQ(f.stats.memory(), std::nullopt);
    EXPECT_EQ(f.stats.memoryStall(), std::nullopt);
    EXPECT_EQ(f.stats.memoryPressureLevel(), MemoryPressureLevel::normal);

    f.write("proc/meminfo", "MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    1200000 kB\n");
    f.write("proc/pressure/memory",
            "some avg10=3.50 avg60=1.00 avg300=0.10 total=1234\nfull avg10=0.25 avg60=0.00 avg300=0.00 total=9\n");
    // The kernel's kB are units of 1,024 bytes. The second number is MemAvailable: taking MemFree,
    // a mere 100 kB here, would ignore memory that can be reclaimed.
    EXPECT_EQ(f.stats.memory(), (MemoryInfo{16000000ull * 1024, 1200000ull * 1024}));
    // Only the ten-second averages are used, first from the "some" line and then from the "full"
    // line.
    EXPECT_EQ(f.stats.memoryStall(), (MemoryStall{3.5, 0.25}));
    EXPECT_EQ(f.stats.memoryPressureLevel(), MemoryPressureLevel::warning);  // 7.5 % available

    struct Case {
        std::optional<MemoryInfo> memory;
        std::optional<MemoryStall> stall;
        MemoryPressureLevel expected;
    };
    // The cases sit on both sides of the limits: 10 % available is normal and 9 % a warning, a
    // "some" stall of 10 is a warning and 9.99 is not. Either reading may be missing, and the
    // other then decides alone.
    const Case cases[] = {
        {MemoryInfo{100, 50}, MemoryStall{0, 0}, MemoryPressureLevel::normal},
        {MemoryInfo{100, 10}, std::nullopt, MemoryPressureLevel::normal},  // exactly 10 % is still fine
        {MemoryInfo{100, 9}, std::nullopt, MemoryPressureLevel::warning},
        {MemoryInfo{100, 4}, std::nullopt, MemoryPressureLevel::critical},
        {MemoryInfo{100, 50}, MemoryStall{10, 0}, MemoryPressureLevel::warning},
        {MemoryInfo{100, 50}, MemoryStall{9.99, 9.99}, MemoryPressureLevel::normal},
        {MemoryInfo{100, 50}, MemoryStall{40, 10}, MemoryPressureLevel::critical},
        {std::nullopt, MemoryStall{12, 0}, MemoryPressureLevel::warning},
        {MemoryInfo{100, 3}, MemoryStall{12, 0}, MemoryPressureLevel::critical},  // the worse reading wins
        {std::nullopt, std::nullopt, MemoryPressureLevel::normal},
    };
    // pressureLevel is static and takes the readings as arguments, so these cases need no files.
    for (const auto& c : cases) EXPECT_EQ(SystemStats::pressureLevel(c.memory, c.stall), c.expected);
}

TEST(SystemStats, TheMachinesOwnBattery) {
    using Files = std::map<std::string, std::string>;
    struct Supply {
        std::string name;
        Files files;
    };
    struct Case {
        const char* what;
        std::vector<Supply> supplies;
        std::optional<BatteryReading> expected;
    };
    // The expected flag tells whether the machine is on external power. Supplies that report
    // online decide it, and one of them being online is enough; without such a supply the
    // battery's status does. Without a capacity file the percentage is now / full: 12600 / 40000 =
    // 31.5 %, rounded to 32, and 1000 / 4000 = 25 %. A full value of 0 can't be divided by, so
    // that battery is passed over. In the last case BAT1 is written first, so the choice of BAT0
    // comes from its name and not from creation order.
    const Case cases[] = {
        {"no supplies", {}, std::nullopt},
        {"desktop on mains", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, std::nullopt},
        {"laptop on battery",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}},
          {"BAT0", {{"type", "Battery"}, {"capacity", "19"}, {"status", "Discharging"}}}},
         BatteryReading{19, false}},
        {"laptop plugged in",
         {{"ADP1", {{"type", "Mains"}, {"online", "1"}}},
          {"BAT0", {{"type", "Battery"}, {"capacity", "19"}, {"status", "Charging"}}}},
         BatteryReading{19, true}},
        {"a mains supply wins over a stale status",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}},
          {"BAT0", {{"type", "Battery"}, {"capacity", "55"}, {"status", "Not charging"}}}},
         BatteryReading{55, false}},
        {"USB-C charger online",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}},
          {"ucsi-source-psy-1", {{"type", "USB"}, {"online", "1"}}},
          {"BAT1", {{"type", "Battery"}, {"capacity", "80"}, {"status", "Charging"}}}},
         BatteryReading{80, true}},
        {"no external supply reported: the status decides",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "9"}, {"status", "Discharging"}}}},
         BatteryReading{9, false}},
        {"no external supply, full",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "100"}, {"status", "Full"}}}},
         BatteryReading{100, true}},
        {"energy counters when there is no capacity file, rounded half away from zero",
         {{"BAT0",
           {{"type", "Battery"}, {"energy_now", "12600"}, {"energy_full", "40000"}, {"status", "Discharging"}}}},
         BatteryReading{32, false}},
        {"charge counters",
         {{"BAT0", {{"type", "Battery"}, {"charge_now", "1000"}, {"charge_full", "4000"}, {"status", "Discharging"}}}},
         BatteryReading{25, false}},
        {"a peripheral's battery is not the machine's",
         {{"hidpp_battery_0",
           {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}, {"status", "Discharging"}}}},
         std::nullopt},
        {"an absent battery and one without a reading are skipped",
         {{"BAT0", {{"type", "Battery"}, {"present", "0"}, {"capacity", "50"}}},
          {"BAT1", {{"type", "Battery"}, {"energy_now", "5"}, {"energy_full", "0"}}},
          {"BAT2", {{"type", "Battery"}, {"capacity", "64"}, {"status", "Discharging"}}}},
         BatteryReading{64, false}},
        {"the first battery by name",
         {{"BAT1", {{"type", "Battery"}, {"capacity", "70"}, {"status", "Discharging"}}},
          {"BAT0", {{"type", "Battery"}, {"capacity", "30"}, {"status", "Discharging"}}}},
         BatteryReading{30, false}},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that supplies of an earlier one can't supply the answer.
        Fixture f;
        for (const auto& s : c.supplies) f.supply(s.name, s.files);
        EXPECT_EQ(f.stats.battery(), c.expected) << c.what;
    }
}

TEST(SystemStats, ThermalStateFromTripPoints) {
    using Trips = std::vector<std::pair<std::string, std::string>>;
    struct Zone {
        std::string temp;
        Trips trips;
    };
    struct Case {
        const char* what;
        std::vector<Zone> zones;
        ThermalState expected;
    };
    // With these trips the states begin at 85 °C (fair, 10 below passive), 95 °C (serious) and 105
    // °C (critical), each limit included.
    const Trips laptop = {{"active", "50000"}, {"passive", "95000"}, {"critical", "105000"}};
    // If the disabled passive trip at 0 were believed, 50 °C would already count as throttling. In
    // the worst-zone case the hottest zone is in the middle, so neither the first nor the last
    // zone read may simply set the result.
    const Case cases[] = {
        {"no zones", {}, ThermalState::nominal},
        {"cool, even above an active (fan) trip", {{"60000", laptop}}, ThermalState::nominal},
        {"within 10 degrees of throttling", {{"85000", laptop}}, ThermalState::fair},
        {"throttling", {{"95000", laptop}}, ThermalState::serious},
        {"at the critical trip", {{"105000", laptop}}, ThermalState::critical},
        {"a hot trip counts as critical", {{"91000", {{"hot", "90000"}}}}, ThermalState::critical},
        {"zones without judging trips are ignored",
         {{"120000", {{"active", "40000"}}}, {"99000", {}}},
         ThermalState::nominal},
        {"disabled trips at 0 are ignored",
         {{"50000", {{"passive", "0"}, {"critical", "-273000"}}}},
         ThermalState::nominal},
        {"the worst zone wins", {{"40000", laptop}, {"96000", laptop}, {"86000", laptop}}, ThermalState::serious},
        {"an unreadable temperature skips the zone", {{"", laptop}}, ThermalState::nominal},
    };
    for (const auto& c : cases) {
        Fixture f;
        for (size_t i = 0; i < c.zones.size(); ++i) f.zone(static_cast<int>(i), c.zones[i].temp, c.zones[i].trips);
        EXPECT_EQ(f.stats.thermalState(), c.expected) << c.what;
    }
}

TEST(SystemStats, ReadsThisMachine) {
    // The real /proc of the test machine parses: ticks advance, this process is listed with a name.
    SystemStats stats;
    auto ticks = stats.cpuTicks();
    ASSERT_TRUE(ticks);
    // Strictly greater, since a running machine has had some idle or waiting ticks since boot.
    EXPECT_GT(ticks->total, ticks->busy);
    auto ids = stats.processIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), getpid()), ids.end());
    // Checks that the optional holds a value, so a process that has used zero ticks so far still
    // passes.
    EXPECT_TRUE(stats.processTime(getpid()));
    EXPECT_TRUE(stats.processName(getpid()));
    EXPECT_TRUE(stats.memory());
}
