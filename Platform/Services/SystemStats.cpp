/*
 * Turns small text files below the two roots into processor, process, memory, battery and thermal
 * readings. The file-local helpers build on one another: readSmallFile fetches the bytes, readLine
 * trims the first line and readNumber parses it, while readers of longer files split the text into
 * words. A missing file or malformed value travels upwards as an empty optional, and the reader
 * either skips that item or gives up. No reading is kept between calls, so callers compare
 * successive results themselves.
 */
#include "Platform/Services/SystemStats.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/Foundation/Text.h"

namespace lf {

namespace fs = std::filesystem;

namespace {

// Plain reads: the vitals read every process's stat file every few seconds, and a stream's set-up costs more than
// the read itself.
std::optional<std::string> readSmallFile(const fs::path& path) {
    // O_CLOEXEC keeps the descriptor out of a program that another thread may start during the
    // read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that arrives before any data is not a failure, so the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // Tested after the append, so the text can exceed 1 MiB by up to one 4096-byte buffer. The
        // shortened text is returned as a success.
        if (text.size() > (1u << 20)) break;  // sysfs and procfs entries are small; never read a runaway file
    }
    ::close(fd);
    return text;
}

// Leading blanks stay, since parseNumber skips them itself. Stripping the end lets callers compare
// whole words: "Battery\n" becomes "Battery". An empty file gives an empty string, not an empty
// optional.
std::string firstLine(std::string text) {
    auto end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

std::optional<std::string> readLine(const fs::path& path) {
    auto text = readSmallFile(path);
    if (!text) return std::nullopt;
    return firstLine(std::move(*text));
}

// The text must be one number with nothing but blanks around it: " 42\n" gives 42, "42 kB" gives
// nothing. from_chars ignores the locale, so a decimal point is read the same everywhere, and a
// value too large for T is refused instead of wrapped.
template <class T>
std::optional<T> parseNumber(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    T value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end == s.data()) return std::nullopt;
    for (const char* p = end; p != s.data() + s.size(); ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n') return std::nullopt;
    return value;
}

// An absent file and unparsable content look the same to the caller, who supplies a default or
// skips the entry.
template <class T>
std::optional<T> readNumber(const fs::path& path) {
    auto line = readLine(path);
    if (!line) return std::nullopt;
    return parseNumber<T>(*line);
}

// Runs of blanks count as one separator, so "cpu  10 5" gives three words and no empty one between
// them.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// Directory iteration has no fixed order, so sorting is what makes "the first battery" mean the
// same on every call. The order is by characters, not numbers: thermal_zone10 comes before
// thermal_zone2. An empty prefix takes every entry, and a missing directory gives an empty list.
std::vector<fs::path> sortedEntries(const fs::path& dir, std::string_view prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::optional<CpuTicks> SystemStats::cpuTicks() const {
    auto text = readSmallFile(roots_.proc / "stat");
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        auto w = words(line);
        // The exact match passes over the per-core lines such as "cpu0", which would give one core
        // instead of the machine.
        if (w.empty() || w[0] != "cpu") continue;
        // user nice system idle iowait irq softirq steal guest guest_nice; old kernels stop after idle
        std::uint64_t v[8] = {};
        // The line has at least its label here, so the subtraction cannot wrap below zero. Columns
        // beyond the eighth are dropped because guest time would count twice; missing ones stay 0.
        size_t n = std::min<size_t>(w.size() - 1, 8);
        if (n < 4) return std::nullopt;
        for (size_t i = 0; i < n; ++i) {
            auto x = parseNumber<std::uint64_t>(w[i + 1]);
            if (!x) return std::nullopt;
            v[i] = *x;
        }
        CpuTicks t;
        // For "cpu 100 0 50 800 50", busy is 100 + 0 + 50 = 150 and total is 150 + 800 + 50 =
        // 1000. Both only mean something as differences between two readings.
        t.busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
        t.total = t.busy + v[3] + v[4];
        return t;
    }
    return std::nullopt;
}

// The list is a snapshot: a process may end before its own files are read, so processTime and
// processName can answer nothing for an id found here.
std::vector<pid_t> SystemStats::processIds() const {
    std::vector<pid_t> ids;
    std::error_code ec;
    for (fs::directory_iterator it(roots_.proc, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Only directories named by digits are processes; this skips entries such as "self" and
        // "meminfo".
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (auto pid = parseNumber<pid_t>(name); pid && *pid > 0) ids.push_back(*pid);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<std::uint64_t> SystemStats::processTime(pid_t pid) const {
    auto text = readSmallFile(roots_.proc / std::to_string(pid) / "stat");
    if (!text) return std::nullopt;
    // The name in parentheses may itself hold spaces and parentheses: the fields resume after the last ')'.
    auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // The first word after the parenthesis is field 3, so field n of the whole line sits at w[n -
    // 3]: utime is w[11] and stime w[12].
    auto w = words(std::string_view(*text).substr(close + 1));
    // After the name: state(3) ppid ... utime is field 14 and stime field 15 of the whole line.
    if (w.size() < 13) return std::nullopt;
    auto utime = parseNumber<std::uint64_t>(w[11]);
    auto stime = parseNumber<std::uint64_t>(w[12]);
    if (!utime || !stime) return std::nullopt;
    return *utime + *stime;
}

std::optional<std::string> SystemStats::processName(pid_t pid) const {
    auto line = readLine(roots_.proc / std::to_string(pid) / "comm");
    if (!line) return std::nullopt;
    return Text::sanitized(*line);
}

std::optional<MemoryInfo> SystemStats::memory() const {
    auto text = readSmallFile(roots_.proc / "meminfo");
    if (!text) return std::nullopt;
    std::optional<std::uint64_t> total, available;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        auto w = words(line);
        if (w.size() < 2) continue;
        auto kb = parseNumber<std::uint64_t>(w[1]);
        if (!kb) continue;
        // The file counts in units of 1024 bytes: "MemTotal: 16384 kB" becomes 16777216 bytes. The
        // colon belongs to the word, so it is part of the comparison.
        if (w[0] == "MemTotal:") total = *kb * 1024;
        if (w[0] == "MemAvailable:") available = *kb * 1024;
    }
    // Both figures are required, and a total of 0 is refused because the available share is later
    // divided by it.
    if (!total || !available || *total == 0) return std::nullopt;
    return MemoryInfo{*total, *available};
}

std::optional<MemoryStall> SystemStats::memoryStall() const {
    auto text = readSmallFile(roots_.proc / "pressure" / "memory");
    if (!text) return std::nullopt;
    std::optional<double> some, full;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        auto w = words(line);
        // Lines look like "some avg10=1.50 avg60=...". Dropping the six characters "avg10=" leaves
        // "1.50" to parse.
        if (w.size() < 2 || w[1].rfind("avg10=", 0) != 0) continue;
        auto value = parseNumber<double>(std::string_view(w[1]).substr(6));
        if (!value) continue;
        if (w[0] == "some") some = *value;
        if (w[0] == "full") full = *value;
    }
    // The "some" line is required, while a missing "full" line counts as no full stall.
    if (!some) return std::nullopt;
    return MemoryStall{*some, full.value_or(0)};
}

MemoryPressureLevel SystemStats::pressureLevel(const std::optional<MemoryInfo>& memory,
                                               const std::optional<MemoryStall>& stall) {
    auto level = MemoryPressureLevel::normal;
    // The level can only rise, so the order of the tests below does not matter. This relies on the
    // enum listing its levels from mild to severe.
    auto raise = [&](MemoryPressureLevel l) { level = std::max(level, l); };
    if (stall) {
        if (stall->fullAvg10 >= 10) raise(MemoryPressureLevel::critical);
        if (stall->someAvg10 >= 10) raise(MemoryPressureLevel::warning);
    }
    if (memory && memory->totalBytes > 0) {
        // With 16 GiB in total and 1 GiB available the share is 0.0625, a warning. A full stall of
        // 12 % in the same reading would still make it critical.
        double share = static_cast<double>(memory->availableBytes) / static_cast<double>(memory->totalBytes);
        if (share < 0.05) raise(MemoryPressureLevel::critical);
        if (share < 0.10) raise(MemoryPressureLevel::warning);
    }
    return level;
}

std::optional<BatteryReading> SystemStats::battery() const {
    auto supplies = sortedEntries(roots_.sys / "class" / "power_supply", "");
    // Unset and false differ: unset means that no outside supply gave a reading, and the battery's
    // own status decides below.
    std::optional<bool> externalOnline;  // a mains or USB supply reported, and whether any is online
    for (const auto& dir : supplies) {
        auto type = readLine(dir / "type");
        if (!type || *type == "Battery") continue;
        if (readLine(dir / "scope").value_or("") == "Device") continue;
        // One supply online is enough: a mains adapter at 0 and a USB supply at 1 give true, in
        // either order.
        if (auto online = readNumber<int>(dir / "online")) externalOnline = externalOnline.value_or(false) || *online;
    }
    for (const auto& dir : supplies) {
        if (readLine(dir / "type").value_or("") != "Battery") continue;
        if (readLine(dir / "scope").value_or("") == "Device") continue;
        // A battery without a "present" file counts as present; only an explicit 0 marks an empty
        // bay.
        if (readNumber<int>(dir / "present").value_or(1) == 0) continue;
        std::optional<int> percent;
        if (auto capacity = readNumber<int>(dir / "capacity"); capacity && *capacity >= 0) {
            percent = std::min(*capacity, 100);
        } else {
            // Energy and charge use different units, so now and full must come from the same pair.
            // An energy_now of 30 with an energy_full of 40 rounds to 75 %.
            for (auto [now, full] : {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
                auto n = readNumber<std::int64_t>(dir / now);
                auto f = readNumber<std::int64_t>(dir / full);
                if (n && f && *f > 0 && *n >= 0) {
                    percent = static_cast<int>(std::lround(static_cast<double>(*n) / static_cast<double>(*f) * 100));
                    break;
                }
            }
        }
        // A battery without a usable level does not end the search; the next one by name may have
        // it.
        if (!percent) continue;
        // Without an outside supply, any status but "Discharging" counts as on power, including
        // "Full" and an unreadable status.
        bool onPower = externalOnline ? *externalOnline : readLine(dir / "status").value_or("") != "Discharging";
        return BatteryReading{*percent, onPower};
    }
    return std::nullopt;
}

ThermalState SystemStats::thermalState() const {
    auto worst = ThermalState::nominal;
    for (const auto& zone : sortedEntries(roots_.sys / "class" / "thermal", "thermal_zone")) {
        auto temp = readNumber<std::int64_t>(zone / "temp");
        if (!temp) continue;
        std::optional<std::int64_t> passive, hot;  // lowest trip of each kind, millidegrees
        // Trip points are numbered from 0, so the first missing type file ends the list. The fixed
        // bound limits the file reads per zone.
        for (int i = 0; i < 64; ++i) {
            auto base = zone / ("trip_point_" + std::to_string(i) + "_");
            auto type = readLine(base.string() + "type");
            if (!type) break;
            auto t = readNumber<std::int64_t>(base.string() + "temp");
            if (!t || *t <= 0) continue;
            // Points at the minimum this trip feeds, so one update line serves both kinds. It
            // stays null for other types.
            std::optional<std::int64_t>* slot = nullptr;
            if (*type == "passive") slot = &passive;
            if (*type == "hot" || *type == "critical") slot = &hot;
            if (!slot) continue;  // "active" trips are fan steps, reached in ordinary use
            *slot = *slot ? std::min(**slot, *t) : *t;
        }
        if (!passive && !hot) continue;
        auto level = ThermalState::nominal;
        // INT64_MAX fills in for the absent kind. At least one kind is set here, so the minimum is
        // a real trip temperature.
        std::int64_t lowest = std::min(passive.value_or(INT64_MAX), hot.value_or(INT64_MAX));
        // The most severe test comes first. With passive at 95000 and hot at 105000, a zone is
        // fair from 85000, serious from 95000 and critical from 105000.
        if (hot && *temp >= *hot)
            level = ThermalState::critical;
        else if (passive && *temp >= *passive)
            level = ThermalState::serious;
        else if (*temp >= lowest - 10000)
            level = ThermalState::fair;
        // One hot zone decides the result, however cool the others are. The comparison needs the
        // enum's order from nominal to critical.
        worst = std::max(worst, level);
    }
    return worst;
}

}  // namespace lf
