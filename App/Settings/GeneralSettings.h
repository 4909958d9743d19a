#pragma once
// The General section: sound, island behaviour, the island's screen, machine vitals, the island hot key, launch at
// login, the weekly recap log and the interface language.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Published.h"
#include "Platform/UI/View.h"
#include "YarvoKit/IslandDisplayChoice.h"

namespace lf {

class AppState;
class Defaults;
class HotKeyCenter;

struct GeneralSettingsEnvironment {
    AppState* state = nullptr;
    Defaults* defaults = nullptr;
    HotKeyCenter* hotKeys = nullptr;
    // Sounds: the user's folder shown in the file viewer; a reload that answers how many user sounds are in use.
    std::function<void()> revealSoundsFolder;
    std::function<int()> reloadSounds;
    std::function<int()> customSoundCount;
    std::function<void(const std::string&)> playSound;
    // The connected screens as (display UUID, name), and their changes.
    struct Screen {
        std::string uuid, name;
        bool operator==(const Screen&) const = default;
    };
    std::function<std::vector<Screen>()> screens;
    std::function<Subscription(std::function<void()>)> observeScreens;
    // Machine vitals: the switch's value and what follows its change (sampling started or stopped).
    std::function<void()> vitalsChanged;
    // Launch at login: the current state, and a change that answers the error's description on failure.
    std::function<bool()> launchAtLoginEnabled;
    std::function<std::optional<std::string>(bool)> setLaunchAtLogin;
    // The weekly recap log's clearing; none leaves the button out.
    std::function<void()> clearRecap;
    // Quits and starts the app again once this process has gone.
    std::function<void()> restart;
};

// The section's state for one settings view and what its controls do. Main thread only.
class GeneralSettingsModel final : public ObservableObject {
  public:
    GeneralSettingsModel(GeneralSettingsEnvironment env, std::function<void(std::string)> setStatus);

    // "Hide after … min": reads the absence interval in minutes; a value below 1 (or not a number) stores 1 minute.
    static double absenceMinutes(const AppState& state);
    static void setAbsenceMinutes(AppState& state, Defaults& defaults, double minutes);

    // The display picker's rows: the three fixed choices, a divider, the connected screens, and a row for a saved
    // screen that is not connected.
    struct DisplayRow {
        std::string title;  // a localization key for the fixed rows and the saved screen, the name otherwise
        bool localized = true;
        IslandDisplayChoice choice;
        bool divider = false;  // a divider, not a choice
    };
    static std::vector<DisplayRow> displayRows(const IslandDisplayChoice& current,
                                               const std::vector<GeneralSettingsEnvironment::Screen>& screens);
    std::vector<GeneralSettingsEnvironment::Screen> connectedScreens;
    void refreshConnectedScreens();

    int customSoundCount = 0;
    void reloadSounds();

    bool vitalsEnabled() const;
    void setVitalsEnabled(bool on);

    void setHotkeyEnabled(bool on);
    std::uint64_t hotkeyFlags() const;
    std::uint16_t hotkeyCode() const;
    void setHotkeyFlags(std::uint64_t flags);
    void setHotkeyCode(std::uint16_t code);

    bool launchAtStartup = false;
    void toggleStartup(bool enabled);

    // The language picker's rows (code, its own name); "" follows the system.
    static const std::vector<std::pair<std::string, std::string>>& languages();
    void setLanguage(const std::string& code);

    const GeneralSettingsEnvironment& env() const { return env_; }

  private:
    void changed() { objectWillChange().send(); }
    GeneralSettingsEnvironment env_;
    std::function<void(std::string)> setStatus_;
    Subscription screensWatch_;
};

struct GeneralSettingsSection {
    GeneralSettingsModel* model = nullptr;

    ui::View body(ui::Context&) const;
};

}  // namespace lf
