#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Foundation/Published.h"

namespace lf::host {

// A key press: its virtual key code and modifier flags in the stored encoding (KeyCodes.h).
struct MonitoredKey {
    std::uint16_t keyCode = 0;
    std::uint64_t modifierFlags = 0;
};

enum class MonitoredMouse { moved, leftDragged, leftDown, leftUp, rightDown };

// Watches the keyboard and the pointer. Global monitors see what happens anywhere on the desktop, read from the
// X server's raw input events on the root window, so they never take anything away from other applications; a key
// typed while one of this process's windows has the keyboard is left to the local monitors. Local monitors see
// this process's own input before its windows do. Every handler runs on the main thread; a subscription ends on
// destruction.
class EventMonitors {
  public:
    virtual ~EventMonitors() = default;

    [[nodiscard]] virtual Subscription addGlobalKeyMonitor(std::function<void(const MonitoredKey&)> fn) = 0;
    [[nodiscard]] virtual Subscription addGlobalMouseMonitor(MonitoredMouse kind, std::function<void()> fn) = 0;
    // Returning true swallows the key: no window of this process sees it.
    [[nodiscard]] virtual Subscription addLocalKeyMonitor(std::function<bool(const MonitoredKey&)> fn) = 0;
    // Local mouse monitors pass their events on unchanged.
    [[nodiscard]] virtual Subscription addLocalMouseMonitor(MonitoredMouse kind, std::function<void()> fn) = 0;
    // The desktop's active window changed (_NET_ACTIVE_WINDOW).
    [[nodiscard]] virtual Subscription observeActiveWindow(std::function<void()> fn) = 0;

    // The pointer moving, also with the left button down (a drag reports no plain moves), as one subscription.
    [[nodiscard]] Subscription addGlobalPointerMotionMonitor(std::function<void()> fn);
    [[nodiscard]] Subscription addLocalPointerMotionMonitor(std::function<void()> fn);

    // Whether the global monitors and the active-window observer work here (an X11 session).
    virtual bool globalAvailable() const = 0;

    // A mark that changes whenever the pointer may have moved or a button changed anywhere on the desktop since it
    // was last read (input not yet handled counts). None where the desktop does not tell: then only asking where
    // the pointer is now can say.
    virtual std::optional<std::uint64_t> pointerActivity() { return std::nullopt; }

    // XInput2 on the X server of an X11 session, else local monitors only (the global side logs once that it is
    // unavailable and never fires).
    static EventMonitors& shared();
    // A fresh set on the process's display (tests); displayName nullptr: $DISPLAY.
    static std::unique_ptr<EventMonitors> open(const char* displayName = nullptr);
};

}  // namespace lf::host
