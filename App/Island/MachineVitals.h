#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Timer.h"
#include "Platform/Services/SystemStats.h"
#include "YarvoKit/DudadMood.h"
#include "YarvoKit/IslandConst.h"

namespace lf {

class Defaults;
class MainLoop;
class NotificationCenter;

// What the vitals read and whom they tell. The central state's `mode` and `dudadOnDesktop` decide visibility.
struct MachineVitalsEnvironment {
    MainLoop* loop = nullptr;
    Defaults* defaults = nullptr;
    NotificationCenter* notifications = nullptr;
    SystemStats* stats = nullptr;
    Published<IslandMode>* mode = nullptr;
    Published<bool>* onDesktop = nullptr;
    // Sent when the machine's thermal state changes (the app's ThermalStateWatch); none: changes are seen only at
    // the next sample.
    Subject<>* thermalStateChanged = nullptr;
    // Plays an interface sound by name; none keeps the vitals silent.
    std::function<void(const std::string&)> playSound;
    // The desktop's name for the application of a process, when it has windows; the process name is used otherwise.
    std::function<std::optional<std::string>(pid_t)> applicationName;
    pid_t ownPid = 0;  // 0: this process
};

// The mascot feels the machine: while it is visible, samples the processor load, the memory pressure, the thermal
// state and the battery every 3 s, and publishes the mood, a one-line summary for the hover line, and the hovered
// flag the island's poll tick writes. Main thread only.
//
// Linux readings behind the mood (see SystemStats): processor ticks from /proc/stat; thermal state from the worst
// thermal zone's trip points (hot 0.4 fair, 0.8 serious, 1.0 critical); memory level 0.6 on a warning and 1.0 on a
// critical pressure level from PSI and MemAvailable, read with every sample while sampling runs (Linux offers no
// unprivileged pressure event at this granularity, so the 3 s sample is the event source); the battery from
// /sys/class/power_supply; the busiest processes from /proc/<pid>/stat.
class MachineVitals final : public ObservableObject {
  public:
    static constexpr const char* enabledKey = "dudadFeelsTheMac";

    explicit MachineVitals(MachineVitalsEnvironment environment);
    ~MachineVitals() override;

    Published<DudadMood> mood{DudadMood{}, this};
    Published<std::optional<std::string>> summary{std::nullopt, this};
    Published<bool> hovered{false, this};

    // Subscribes to visibility and thermal changes, then starts or stops sampling. Called once at launch.
    void start();
    bool enabled() const;
    void setEnabled(bool on);
    void refreshRunning();

    void sample();
    bool isSampling() const { return timer_.isRunning(); }

    static std::optional<std::string> describe(const DudadMood& mood, double cpu,
                                               const std::optional<BatteryReading>& battery,
                                               const std::vector<std::string>& top);

    // Internal state, readable for tests and the hover line's colour logic.
    double cpu() const { return cpu_; }
    int busySamples() const { return busySamples_; }
    const std::vector<std::string>& topProcesses() const { return topProcesses_; }
    const std::optional<BatteryReading>& battery() const { return battery_; }
    double memoryLevel() const { return memoryLevel_; }

  private:
    bool mascotOnScreen() const;
    void watchMemory();
    std::vector<std::string> topProcessNames();
    std::optional<CpuTicks> cpuTicks() const { return env_.stats->cpuTicks(); }
    std::optional<BatteryReading> readBattery() const { return env_.stats->battery(); }
    void postToSelf(std::function<void(MachineVitals&)> fn);

    MachineVitalsEnvironment env_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    Timer timer_;
    std::vector<Subscription> subscriptions_;
    bool memoryWatched_ = false;
    double memoryLevel_ = 0;
    std::optional<CpuTicks> lastTicks_;
    double cpu_ = 0;
    int busySamples_ = 0;
    std::map<pid_t, std::uint64_t> lastProcessTimes_;
    std::vector<std::string> topProcesses_;
    std::optional<BatteryReading> battery_;
};

}  // namespace lf
