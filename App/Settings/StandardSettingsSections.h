#pragma once
// The settings sections this subsystem fills itself (general, active pills, agents, shortcuts) and what they need.
#include <functional>
#include <optional>
#include <string>

#include "App/Settings/GeneralSettings.h"
#include "App/Settings/SettingsSections.h"

namespace lf {

class AppState;
class Defaults;
class HookInstallers;
class HotKeyCenter;
class MainLoop;

struct SettingsEnvironment {
    AppState* state = nullptr;
    Defaults* defaults = nullptr;
    MainLoop* loop = nullptr;
    HotKeyCenter* hotKeys = nullptr;
    // The one holder of every agent's pending preview, shared by all settings views.
    HookInstallers* installers = nullptr;
    // Runs blocking work (the Hermes probe) off the main thread.
    std::function<void(std::function<void()>)> runInBackground;
    // The desktop chat watcher's box of the Agents section; optional: none leaves it out.
    std::function<ui::View()> desktopChatBox;
    // The Active pills section's neighbours: whether Spotify is installed, a Keychain item (none when absent).
    std::function<bool()> spotifyInstalled;
    std::function<std::optional<std::string>(const std::string&)> keychainGet;
    // The General section's services (its state, defaults and hot keys are the ones above).
    GeneralSettingsEnvironment general;
};

// Adds the blocks of the sections above to the registry.
void addStandardSettingsSections(SettingsSections& sections, const SettingsEnvironment& env);

// What a settings view does each time it comes on screen: the plan relay's flag is read again from the file.
void settingsAppeared(const SettingsEnvironment& env);

}  // namespace lf
