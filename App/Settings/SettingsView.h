#pragma once
// The settings view: a sidebar of the sections beside the chosen one, with a title and the one status line; or a
// single section without sidebar and title, where another window embeds it.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "App/Settings/SettingsSections.h"
#include "Platform/Foundation/Published.h"
#include "Platform/UI/View.h"

namespace lf {

class Defaults;

// What one settings view shares between its sections while it lives: the status line, the section chosen, and each
// section's own state, which outlives a switch to another section. Main thread only.
class SettingsSession final : public ObservableObject {
  public:
    SettingsSession(Defaults& defaults, const SettingsSections& sections);
    ~SettingsSession() override;

    // The status line; a message that begins with "❌" is a failure and shows red.
    const std::string& statusMessage() const { return status_; }
    // The section stored when the status was set: the line belongs to it and is not shown on another one.
    const std::string& statusSection() const { return statusSection_; }
    void setStatus(std::string message);
    static bool isFailure(const std::string& message);

    // The key stored under "settingsSection" ("general" when none).
    std::string storedSection() const;
    // A pick in the sidebar: stores the key and empties the status line.
    void selectSection(const std::string& key);
    // The section shown for a key in force: its own when some block fills it, else general.
    std::string shownSection(const std::string& key) const;
    // The title of the key in force: its section's, "General" for a key that names no section.
    std::string titleFor(const std::string& key) const;

    // A section's state for the life of this session, made on first use.
    template <class T>
    T& slot(const std::string& name, const std::function<std::unique_ptr<T>()>& make) {
        auto& held = slots_[name];
        if (!held) held = std::shared_ptr<T>(make());
        return *static_cast<T*>(held.get());
    }

    // Work that answers late (a probe, a fetch) holds this and writes nothing once it has expired.
    std::weak_ptr<void> lifetime() const { return lifetime_; }

    // Run each time the view comes on screen (the plan-relay flag is read again there).
    std::function<void()> onAppear;

    Defaults& defaults() const { return defaults_; }
    const SettingsSections& sections() const { return sections_; }

  private:
    Defaults& defaults_;
    const SettingsSections& sections_;
    std::string status_;
    std::string statusSection_;
    std::map<std::string, std::shared_ptr<void>> slots_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

struct SettingsView {
    SettingsSession* session = nullptr;
    // Set by a host that shows one section alone: no sidebar, no title, the stored choice ignored.
    std::optional<std::string> embeddedSection;

    ui::View body(ui::Context&) const;
};

// The settings' colours (the app's dark window style).
namespace settings_style {
ui::Color secondary();
ui::Color primary();
ui::Color windowBackground();
ui::Color sidebarBackground();
// A caption: 11 points, secondary colour, wrapping.
ui::View caption(const std::string& key);
ui::View captionVerbatim(const std::string& text);
// A titled group box of the settings (its rows 10 points apart, inset 6).
ui::View groupBox(const std::string& titleKey, std::vector<ui::View> rows, double spacing = 10);
}  // namespace settings_style

}  // namespace lf
