#pragma once
// Keys on a Wayland desktop through its portals: global hot keys and the dictation hold key as global shortcuts,
// the paste keystroke through a remote-desktop session. Main thread only.
#include <memory>
#include <string>

#include "Platform/Host/HotKeyRegistrar.h"
#include "Platform/Services/DictationKeyEvents.h"
#include "Platform/Services/SyntheticInput.h"

namespace lf {

class DesktopPortal;

// The portal's preferred-trigger text of a combination ("CTRL+ALT+space"), or empty for a key it cannot name.
std::string portalTrigger(std::uint16_t virtualKey, std::uint64_t modifierFlags);

// Each registration becomes one global shortcut of the portal, with its combination as the preferred trigger; the
// desktop (or its user) has the last word on the keys. Registration answers ok: the portal's answer comes later
// and is logged.
std::unique_ptr<host::HotKeyRegistrar> portalHotKeys(DesktopPortal& portal);

// The dictation key as one shortcut ("dictation") the user binds in the desktop's dialog: its press and release
// arrive as the dictation key going down and up (kDictationHoldKey).
std::unique_ptr<DictationKeyEvents> portalDictationKeys(DesktopPortal& portal);

// Keystrokes through a remote-desktop session, started (with the desktop's consent dialog) on the first trust
// check; untrusted until the desktop agreed.
std::unique_ptr<SyntheticInput> portalKeystrokes(DesktopPortal& portal);

}  // namespace lf
