/*
 * Turns raw machine readings into the mascot's mood and a short text while the mascot can be seen
 * and the feature is on. start() hooks up the triggers, refreshRunning() decides whether the timer
 * runs, and sample() reads the counters, then publishes mood and summary if they differ from the
 * last ones. Triggers and timer ticks go through postToSelf(), so their work happens in a later
 * turn of the loop and lapses with the object. Processor and process figures are differences
 * between two samples, so they need a baseline first.
 */
#include "App/Island/MachineVitals.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

namespace {
constexpr double kSampleInterval = 3.0;
constexpr double kBusyLoad = 0.8;
}  // namespace

// env_ is declared before timer_, so the moved environment is in place when timer_ dereferences
// its loop, which must not be null.
MachineVitals::MachineVitals(MachineVitalsEnvironment environment) : env_(std::move(environment)), timer_(*env_.loop) {
    if (env_.ownPid == 0) env_.ownPid = getpid();
}

MachineVitals::~MachineVitals() = default;

void MachineVitals::postToSelf(std::function<void(MachineVitals&)> fn) {
    // The weak token is checked before this is touched, so a callback still queued when the object
    // dies does nothing.
    std::weak_ptr<int> alive = life_;
    env_.loop->post([this, alive, fn = std::move(fn)] {
        if (alive.lock()) fn(*this);
    });
}

bool MachineVitals::enabled() const {
    return env_.defaults->findBool(enabledKey).value_or(true);
}

void MachineVitals::setEnabled(bool on) {
    env_.defaults->setBool(enabledKey, on);
    // The flag lives in the defaults rather than in a Published member, so observers have to be
    // told by hand.
    objectWillChange().send();
    refreshRunning();
}

// A publisher that was not supplied counts as not showing the mascot; with neither, sampling does
// not start.
bool MachineVitals::mascotOnScreen() const {
    bool islandShown = env_.mode && env_.mode->get() != IslandMode::hidden;
    bool onDesktop = env_.onDesktop && env_.onDesktop->get();
    return islandShown || onDesktop;
}

void MachineVitals::start() {
    SinkOptions distinct{.removeDuplicates = true};
    if (env_.mode)
        subscriptions_.push_back(env_.mode->sink(
            [this](const IslandMode&) { postToSelf([](MachineVitals& v) { v.refreshRunning(); }); }, distinct));
    if (env_.onDesktop)
        subscriptions_.push_back(env_.onDesktop->sink(
            [this](const bool&) { postToSelf([](MachineVitals& v) { v.refreshRunning(); }); }, distinct));
    if (env_.thermalStateChanged)
        subscriptions_.push_back(
            env_.thermalStateChanged->sink([this] { postToSelf([](MachineVitals& v) { v.sample(); }); }));
    refreshRunning();
}

void MachineVitals::refreshRunning() {
    bool on = enabled();
    if (on && mascotOnScreen()) {
        if (timer_.isRunning()) return;
        // Old baselines would average the hidden stretch into the first new sample, so both are
        // dropped.
        lastTicks_.reset();
        lastProcessTimes_.clear();
        // Must precede sample(), which reads the pressure level only while memoryWatched_ is set.
        watchMemory();
        sample();
        timer_.start(kSampleInterval, [this] { postToSelf([](MachineVitals& v) { v.sample(); }); });
        return;
    }
    if (timer_.isRunning()) {
        timer_.stop();
        memoryWatched_ = false;
    }
    // Switching off returns the mascot to its neutral mood; merely hiding it keeps the last mood
    // and summary.
    if (!on) {
        if (mood.get() != DudadMood{}) mood = DudadMood{};
        if (summary.get()) summary = std::nullopt;
    }
}

void MachineVitals::watchMemory() {
    // The pressure level is read with each sample while this "source" is live (see the class comment).
    memoryWatched_ = true;
}

void MachineVitals::sample() {
    if (!enabled()) return;

    if (auto t = cpuTicks()) {
        // Going from 100 busy of 1000 total ticks to 340 of 1300 gives 240 / 300 = 0.8. If the
        // total has not advanced, the former share stays; the min() keeps a falling busy counter
        // from producing a negative difference.
        if (lastTicks_ && t->total > lastTicks_->total)
            cpu_ = static_cast<double>(t->busy - std::min(t->busy, lastTicks_->busy)) /
                   static_cast<double>(t->total - lastTicks_->total);
        lastTicks_ = *t;
    }
    // Counts busy samples in a row; a single one below the limit starts again at zero, so a short
    // spike does not change the mood.
    busySamples_ = cpu_ >= kBusyLoad ? busySamples_ + 1 : 0;

    if (memoryWatched_) {
        switch (env_.stats->memoryPressureLevel()) {
            case MemoryPressureLevel::critical:
                memoryLevel_ = 1.0;
                break;
            case MemoryPressureLevel::warning:
                memoryLevel_ = 0.6;
                break;
            case MemoryPressureLevel::normal:
                memoryLevel_ = 0;
                break;
        }
    }

    // Taken before battery_ is overwritten: the happy emote needs a low reading on battery
    // directly followed by one on power. A failed reading in between loses it.
    bool wasLow = battery_ && !battery_->onPower && battery_->percent < 20;
    battery_ = readBattery();
    if (wasLow && battery_ && battery_->onPower) {
        if (env_.notifications) env_.notifications->post(IslandNotification::triggerEmote, BotEmote::happy);
        if (env_.playSound) env_.playSound("pop");
    }

    // Process times are gathered only from the second busy sample on. That one merely sets the
    // baseline, so with busy samples at 0, 3 and 6 s the names first appear at 6 s.
    if (busySamples_ < 2) {
        lastProcessTimes_.clear();
        topProcesses_.clear();
    } else {
        topProcesses_ = topProcessNames();
    }

    DudadMood next;
    // Two busy samples imply a share of at least 0.8, so this cannot go negative: 0.8 gives about
    // 0.67, and from about 0.9 it is capped at 1.
    next.busy = busySamples_ > 1 ? std::min((cpu_ - 0.6) / 0.3, 1.0) : 0;
    switch (env_.stats->thermalState()) {
        case ThermalState::nominal:
            next.hot = 0;
            break;
        case ThermalState::fair:
            next.hot = 0.4;
            break;
        case ThermalState::serious:
            next.hot = 0.8;
            break;
        case ThermalState::critical:
            next.hot = 1.0;
            break;
    }
    next.full = memoryLevel_;
    bool onBattery = battery_ && !battery_->onPower;
    next.tired = onBattery && battery_->percent < 20 ? 1 : 0;
    next.asleep = onBattery && battery_->percent < 10;
    if (next != mood.get()) mood = next;

    auto s = describe(next, cpu_, battery_, topProcesses_);
    if (s != summary.get()) summary = s;
}

// Ranks processes by the processor time they gained since the previous call and returns up to two
// distinct names. The fresh map replaces the old one, so ended processes drop out.
std::vector<std::string> MachineVitals::topProcessNames() {
    struct Note {
        pid_t pid;
        std::uint64_t delta;
    };
    std::vector<Note> notes;
    std::map<pid_t, std::uint64_t> times;
    for (pid_t pid : env_.stats->processIds()) {
        if (pid <= 0 || pid == env_.ownPid) continue;
        auto time = env_.stats->processTime(pid);
        if (!time) continue;  // ended meanwhile, or unreadable
        times[pid] = *time;
        // A process seen for the first time, or whose counter has not risen, gets a new baseline
        // but no rank.
        if (auto it = lastProcessTimes_.find(pid); it != lastProcessTimes_.end() && it->second < *time)
            notes.push_back({pid, *time - it->second});
    }
    lastProcessTimes_ = std::move(times);
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.delta > b.delta; });

    std::vector<std::string> names;
    for (const auto& note : notes) {
        std::optional<std::string> name;
        if (env_.applicationName) name = env_.applicationName(note.pid);
        if (!name) name = env_.stats->processName(note.pid);
        if (!name) continue;
        // "Foo Helper (Renderer)" becomes "Foo", so an application and its helpers take one place;
        // the first hit sets the rank and their times are not added up.
        if (auto cut = name->find(" Helper"); cut != std::string::npos) name->resize(cut);
        if (name->empty() || std::find(names.begin(), names.end(), *name) != names.end()) continue;
        names.push_back(*name);
        if (names.size() == 2) break;
    }
    return names;
}

// Builds the parts in a fixed order of processor, heat, memory, battery and keeps the first two. A
// busy, hot machine at 9 % battery therefore shows no battery part; with no part there is no
// summary.
std::optional<std::string> MachineVitals::describe(const DudadMood& mood, double cpu,
                                                   const std::optional<BatteryReading>& battery,
                                                   const std::vector<std::string>& top) {
    std::vector<std::string> parts;
    if (mood.busy > 0) {
        std::string part = "CPU " + std::to_string(std::lround(cpu * 100)) + " %";
        if (!top.empty()) {
            part += " · " + top[0];
            if (top.size() > 1) part += ", " + top[1];
        }
        parts.push_back(part);
    }
    if (mood.hot >= 0.8)
        parts.push_back(L("vitals.hot"));
    else if (mood.hot > 0)
        parts.push_back(L("vitals.warm"));
    if (mood.full >= 1)
        parts.push_back(L("vitals.memory-full"));
    else if (mood.full > 0)
        parts.push_back(L("vitals.memory-short"));
    if (battery && (mood.tired > 0 || mood.asleep)) parts.push_back(L("vitals.battery %lld", battery->percent));
    if (parts.empty()) return std::nullopt;
    if (parts.size() == 1) return parts[0];
    return parts[0] + " · " + parts[1];
}

}  // namespace lf
