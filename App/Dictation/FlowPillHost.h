#pragma once
// The pill's desktop side: its panel on a host::Panel, the desktop's screens and pointer, the mouse monitors.
#include "App/Dictation/FlowPill.h"

namespace lf {

namespace host {
class EventMonitors;
}

// The real desktop for the pill. stopNote is left to the caller (the note-taker's stop).
FlowPillDesktop flowPillDesktop(ScreenProvider& screens, host::EventMonitors& monitors);

}  // namespace lf
