#pragma once
#include <cstdint>
#include <functional>

#include "Platform/Foundation/Published.h"

namespace lf::host {

enum class MouseEventKind { leftDown, leftDragged, leftUp, rightDown };

// One mouse event of this application: the native window it went to and the click count of its press (2 for the
// second press of a double click; a release carries the count of its press).
struct MouseEventInfo {
    MouseEventKind kind = MouseEventKind::leftDown;
    uint64_t windowId = 0;
    int clickCount = 1;
};

// Sees every mouse event sent to this application's windows before they handle it, and never consumes it (a local
// event monitor). Main thread only; needs the application object.
[[nodiscard]] Subscription addLocalMouseMonitor(std::function<void(const MouseEventInfo&)> fn);

// The desktop's double-click interval in seconds; 0.4 without the application object.
double doubleClickInterval();

}  // namespace lf::host
