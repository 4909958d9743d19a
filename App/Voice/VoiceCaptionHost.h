#pragma once
// The captions' desktop side: the panel on a host::Panel, the pointer and the mouse monitors.
#include "App/Voice/VoiceCaption.h"

namespace lf {

class ScreenProvider;
namespace host {
class EventMonitors;
}

VoiceCaptionDesktop voiceCaptionDesktop(ScreenProvider& screens, host::EventMonitors& monitors);

}  // namespace lf
