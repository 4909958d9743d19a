#include "App/Settings/SettingsWindow.h"

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Host/Panel.h"

namespace lf {

SettingsWindow::SettingsWindow(Defaults& defaults, const SettingsSections& sections,
                               std::function<void(SettingsSession&)> prepare)
    : defaults_(defaults), sections_(sections), prepare_(std::move(prepare)) {}

SettingsWindow::~SettingsWindow() = default;

Installed<SettingsWindow>& SettingsWindow::installed() {
    static Installed<SettingsWindow> slot("SettingsWindow");
    return slot;
}

SettingsWindow& SettingsWindow::shared() {
    return installed().get();
}

void SettingsWindow::show() {
    if (!window_) {
        window_ = std::make_unique<host::Window>(L("Settings"));
        // The sections read only what they observe: the graph is built anew only when that changes.
        window_->graph().setRebuildOnlyWhenInvalidated(true);
        window_->setMinimumSize({640, 440});
        window_->setFrame({0, 0, 780, 580});
        if (!window_->setFrameAutosaveName("LedgeFinchSettings", &defaults_)) window_->center();
        window_->setOnClose([this] { closed_ = true; });
        closed_ = true;
    }
    if (closed_ || !session_) {
        // A window shown again starts from fresh state, as a new view would; the old session's late answers
        // see it gone.
        auto fresh = std::make_unique<SettingsSession>(defaults_, sections_);
        if (prepare_) prepare_(*fresh);
        SettingsSession* s = fresh.get();
        window_->setRoot([s] { return ui::View(SettingsView{s, std::nullopt}); });
        session_ = std::move(fresh);
        closed_ = false;
    } else {
        // Open already: the section asked for was stored behind the view's back; it shows now, not at the next
        // click into the window.
        session_->objectWillChange().send();
    }
    window_->show();
    window_->makeKey();
    appendAppLog("[Settings] window shown on \"" + session_->storedSection() + "\"");
}

bool SettingsWindow::isVisible() const {
    return window_ && window_->isVisible();
}

}  // namespace lf
