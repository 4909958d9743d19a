#pragma once
// The titled window that shows the settings view with its sidebar. Made on the first request and kept, hidden when
// closed; a window opened again starts a fresh view state (its installed checks and pending previews).
#include <functional>
#include <memory>

#include "App/Settings/SettingsView.h"
#include "App/State/Installed.h"

namespace lf {

class Defaults;
namespace host {
class Window;
}

class SettingsWindow {
  public:
    // `prepare` runs on every new session (the composition root gives it its appearance work).
    SettingsWindow(Defaults& defaults, const SettingsSections& sections,
                   std::function<void(SettingsSession&)> prepare = nullptr);
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    static SettingsWindow& shared();
    static Installed<SettingsWindow>& installed();

    // Shows the window on the section stored under "settingsSection" and gives it the keyboard.
    void show();
    bool isVisible() const;
    // The session of the window shown, none before the first show.
    SettingsSession* session() const { return session_.get(); }
    host::Window* window() const { return window_.get(); }

  private:
    Defaults& defaults_;
    const SettingsSections& sections_;
    std::function<void(SettingsSession&)> prepare_;
    std::unique_ptr<host::Window> window_;
    std::unique_ptr<SettingsSession> session_;
    bool closed_ = false;
};

}  // namespace lf
