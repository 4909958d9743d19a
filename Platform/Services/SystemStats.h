#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lf {

// Processor time counters of the whole machine, in clock ticks since boot.
struct CpuTicks {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
    bool operator==(const CpuTicks&) const = default;
};

struct BatteryReading {
    int percent = 0;
    bool onPower = false;
    bool operator==(const BatteryReading&) const = default;
};

struct MemoryInfo {
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
    bool operator==(const MemoryInfo&) const = default;
};

// Pressure stall information for memory: the share of the last 10 s (in %) in which some or all tasks waited.
struct MemoryStall {
    double someAvg10 = 0;
    double fullAvg10 = 0;
    bool operator==(const MemoryStall&) const = default;
};

// The process-level thermal states the mascot knows, worst last.
enum class ThermalState { nominal, fair, serious, critical };
enum class MemoryPressureLevel { normal, warning, critical };

// The machine's vitals read from /proc and /sys. Both roots can be moved, so tests read fixture folders. Every
// reader answers nothing (or the calm value) when its files are missing or unreadable; none throws. Cheap enough to
// call from the main thread every few seconds; the per-process readers cost one small file read per process.
class SystemStats {
  public:
    struct Roots {
        std::filesystem::path proc = "/proc";
        std::filesystem::path sys = "/sys";
    };

    SystemStats() = default;
    explicit SystemStats(Roots roots) : roots_(std::move(roots)) {}

    // From the "cpu" line of /proc/stat: busy = user + nice + system + irq + softirq + steal (guest time is already
    // inside user and nice), total = busy + idle + iowait.
    std::optional<CpuTicks> cpuTicks() const;

    // The ids of the running processes, ascending.
    std::vector<pid_t> processIds() const;
    // User plus system time of one process, in clock ticks (/proc/<pid>/stat).
    std::optional<std::uint64_t> processTime(pid_t pid) const;
    // The process's short name (/proc/<pid>/comm), invalid UTF-8 repaired.
    std::optional<std::string> processName(pid_t pid) const;

    // MemTotal and MemAvailable from /proc/meminfo.
    std::optional<MemoryInfo> memory() const;
    // /proc/pressure/memory, present on kernels with PSI.
    std::optional<MemoryStall> memoryStall() const;
    MemoryPressureLevel memoryPressureLevel() const { return pressureLevel(memory(), memoryStall()); }
    // Critical: all tasks stalled at least 10 % of the last 10 s, or less than 5 % of memory available. Warning: some
    // task stalled at least 10 %, or less than 10 % available. The worse of the two readings wins.
    static MemoryPressureLevel pressureLevel(const std::optional<MemoryInfo>& memory,
                                             const std::optional<MemoryStall>& stall);

    // The machine's own battery: the first supply (by name) of type "Battery" whose scope is not "Device" (mice and
    // headsets report theirs), with "capacity", else energy or charge now/full, as the percentage. On power when a
    // mains or USB supply is online; on machines that report no such supply, when the battery is not discharging.
    std::optional<BatteryReading> battery() const;

    // The worst thermal zone: critical at or above a "hot" or "critical" trip point, serious at or above a
    // "passive" one (the kernel throttles there), fair within 10 °C below the lowest of those, else nominal. Zones
    // without such trip points (or with disabled ones, at 0) are not judged.
    ThermalState thermalState() const;

    const Roots& roots() const { return roots_; }

  private:
    Roots roots_;
};

}  // namespace lf
