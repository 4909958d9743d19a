#pragma once
// The settings sections this subsystem fills itself (general, active pills, agents, shortcuts) and what they need.
#include <functional>

#include "App/Settings/SettingsSections.h"

namespace lf {

class HotKeyCenter;
class Defaults;

struct SettingsEnvironment {
    Defaults* defaults = nullptr;
    HotKeyCenter* hotKeys = nullptr;
};

// Adds the blocks of the sections above to the registry.
void addStandardSettingsSections(SettingsSections& sections, const SettingsEnvironment& env);

}  // namespace lf
