#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Host/RunningApplication.h"
#include "YarvoKit/StateRecords.h"

namespace lf {

class AppState;
class CardClickGuard;
class Clock;
class Defaults;
class MachineVitals;
class MainLoop;
class NotificationCenter;

// What the island's views read and post through, shared by every view of one island.
struct IslandViewServices {
    AppState* state = nullptr;
    NotificationCenter* center = nullptr;
    MainLoop* loop = nullptr;  // runs the countdown's timer; its clock is the time the bar counts with
    Defaults* defaults = nullptr;
    MachineVitals* vitals = nullptr;  // none: no hover line
    CardClickGuard* cardGuard = nullptr;  // none: cards take clicks as soon as they show
    // The front window of an application as chat context (the chat tab's pre-action).
    std::function<std::optional<PromptContext>(const RunningApplication&)> captureWindow;
};

using IslandServicesRef = std::shared_ptr<const IslandViewServices>;

}  // namespace lf
