/*
 * Carries out the changes made in the general settings and builds the boxes that show them. The
 * section's body observes both the model and AppState and reads its values from them while it
 * builds. Plain switches bind straight to AppState's published values, while a change that must
 * also store a default, register a hot key or reach the system goes through a model method. Such a
 * method writes the new value first and only then tells the part that depends on it. The
 * environment's function hooks may be empty and are tested before each call, but its state,
 * defaults and hot key pointers are used untested and must be set.
 */
#include "App/Settings/GeneralSettings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "App/Settings/SettingsView.h"
#include "App/Settings/ShortcutRecorderButton.h"
#include "App/State/AppState.h"
#include "App/State/HotKeyCenter.h"
#include "App/State/ShortcutLogic.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

// Both values are read once, when the model is made; without their hooks they start as 0 and
// false. The body uses env_, because the parameter has already been moved from.
GeneralSettingsModel::GeneralSettingsModel(GeneralSettingsEnvironment env, std::function<void(std::string)> setStatus)
    : env_(std::move(env)), setStatus_(std::move(setStatus)) {
    customSoundCount = env_.customSoundCount ? env_.customSoundCount() : 0;
    launchAtStartup = env_.launchAtLoginEnabled && env_.launchAtLoginEnabled();
}

// AppState keeps the interval in seconds and the field shows minutes, so 180 is shown as 3.
// setAbsenceMinutes is the way back.
double GeneralSettingsModel::absenceMinutes(const AppState& state) {
    return state.absenceInterval / 60;
}

// One minute is the floor: 0.5 becomes 60 seconds, and so does a negative number. NaN needs its
// own test because std::max(NaN, 1.0) would return NaN. The same number of seconds goes to the
// running state and to the defaults, so both must keep that unit.
void GeneralSettingsModel::setAbsenceMinutes(AppState& state, Defaults& defaults, double minutes) {
    const double seconds = (std::isnan(minutes) ? 1.0 : std::max(minutes, 1.0)) * 60;
    state.absenceInterval = seconds;
    defaults.setDouble("absenceInterval", seconds);
}

// Lists the three fixed modes, a divider, the connected screens and, if needed, the saved screen
// that is gone. With two screens connected and a third one saved, that makes seven rows. System
// names are marked as not localized so that they are shown as they are.
std::vector<GeneralSettingsModel::DisplayRow> GeneralSettingsModel::displayRows(
    const IslandDisplayChoice& current, const std::vector<GeneralSettingsEnvironment::Screen>& screens) {
    std::vector<DisplayRow> rows = {
        {"Screen with the notch", true, island_display::Notch{}},
        {"Main screen (menu bar)", true, island_display::MenuBar{}},
        {"Follow the mouse", true, island_display::FollowMouse{}},
        {"", true, island_display::Notch{}, true},
    };
    for (const auto& s : screens) rows.push_back({s.name, false, island_display::Display{s.uuid}});
    // Screens are matched by uuid, so two with the same name stay distinct. The extra row carries
    // the current choice itself, which leaves the menu an entry to tick while that screen is
    // unplugged. For the other modes get_if gives null and nothing is added.
    if (const auto* saved = std::get_if<island_display::Display>(&current)) {
        bool connected = false;
        for (const auto& s : screens) connected = connected || s.uuid == saved->uuid;
        if (!connected) rows.push_back({"Saved screen (not connected)", true, current});
    }
    return rows;
}

void GeneralSettingsModel::refreshConnectedScreens() {
    // Followed from the first showing on, for the life of this view's state.
    if (!screensWatch_.active() && env_.observeScreens) screensWatch_ = env_.observeScreens([this] { refreshConnectedScreens(); });
    changed();
    // The list is replaced as a whole. Without the hook it is empty, and a saved screen then shows
    // up as not connected.
    connectedScreens = env_.screens ? env_.screens() : std::vector<GeneralSettingsEnvironment::Screen>{};
}

// The new count comes from the reload itself, and the sound is played last so that it follows the
// reload.
void GeneralSettingsModel::reloadSounds() {
    changed();
    customSoundCount = env_.reloadSounds ? env_.reloadSounds() : 0;
    if (env_.playSound) env_.playSound("pop");
}

bool GeneralSettingsModel::vitalsEnabled() const {
    return env_.defaults->boolValue("dudadFeelsTheMac", true);
}

// The default is stored before the hook runs, so a listener that reads it back finds the new
// value.
void GeneralSettingsModel::setVitalsEnabled(bool on) {
    changed();
    env_.defaults->setBool("dudadFeelsTheMac", on);
    if (env_.vitalsChanged) env_.vitalsChanged();
}

// reregister is given only the action, not the new value, so the state has to be written before
// it. It runs for switching off as well as for switching on.
void GeneralSettingsModel::setHotkeyEnabled(bool on) {
    changed();
    env_.state->hotkeyEnabled = on;
    env_.hotKeys->reregister(ShortcutAction::toggleIsland);
}

std::uint64_t GeneralSettingsModel::hotkeyFlags() const {
    return env_.state->hotkeyFlags();
}

std::uint16_t GeneralSettingsModel::hotkeyCode() const {
    return env_.state->hotkeyCode();
}

// An unchanged value returns early and causes no new registration. Flags and key code are set
// separately, so changing both registers twice, the first time with one new part and one old.
void GeneralSettingsModel::setHotkeyFlags(std::uint64_t flags) {
    if (flags == hotkeyFlags()) return;
    changed();
    env_.state->setHotkeyFlags(flags);
    env_.hotKeys->reregister(ShortcutAction::toggleIsland);
}

void GeneralSettingsModel::setHotkeyCode(std::uint16_t code) {
    if (code == hotkeyCode()) return;
    changed();
    env_.state->setHotkeyCode(code);
    env_.hotKeys->reregister(ShortcutAction::toggleIsland);
}

// The switch moves first and the system is asked afterwards. An empty optional means success, and
// a missing hook counts as the failure "unavailable": switching on then ends with the switch off
// again and that word in the status line.
void GeneralSettingsModel::toggleStartup(bool enabled) {
    changed();
    launchAtStartup = enabled;
    std::optional<std::string> failure =
        env_.setLaunchAtLogin ? env_.setLaunchAtLogin(enabled) : std::optional<std::string>("unavailable");
    if (!failure) return;
    // The switch shows the former state again; that is no change of the user's, so nothing is called again.
    launchAtStartup = !enabled;
    if (setStatus_) setStatus_("\u274C Startup: " + *failure);
}

// The empty code stands for the system's language, and setLanguage relies on it. The table is
// built on the first call and lives until the program ends, so the returned reference stays valid.
const std::vector<std::pair<std::string, std::string>>& GeneralSettingsModel::languages() {
    static const std::vector<std::pair<std::string, std::string>> rows = {
        {"", "System"},           {"en", "English"},
        {"zh-Hans", "简体中文"},  {"zh-Hant", "繁體中文"},
        {"hi", "हिन्दी"},           {"es", "Español"},
        {"ar", "العربية"},         {"fr", "Français"},
        {"bn", "বাংলা"},           {"pt-BR", "Português (Brasil)"},
        {"ru", "Русский"},        {"id", "Bahasa Indonesia"},
        {"de", "Deutsch"},        {"tr", "Türkçe"},
        {"th", "ไทย"},
    };
    return rows;
}

// AppleLanguages is the list macOS consults for an app's language. Removing the app's own entry
// lets the system's order apply again, which is why the empty code is not stored as a list.
void GeneralSettingsModel::setLanguage(const std::string& code) {
    changed();
    env_.state->appLanguage = code;
    // Read back at the next launch; the interface keeps its language until then.
    if (code.empty())
        env_.defaults->remove("AppleLanguages");
    else
        env_.defaults->setStringArray("AppleLanguages", {code});
}

// ---- View

namespace {

using namespace settings_style;

// The closures keep a bare pointer to the published value, so its owner must outlive every view
// built with this binding.
template <class T>
Binding<T> bind(Published<T>& value) {
    Published<T>* p = &value;
    return Binding<T>([p] { return p->get(); }, [p](T v) { *p = std::move(v); });
}

// %g drops trailing zeros and keeps six significant digits: 3.0 gives "3" and 1.5 gives "1.5". A
// large value such as 1000000 gives "1e+06", which parseNumber can read back.
std::string numberText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The whole text has to be one finite number. "12" and "1.5" pass; an empty field, "12abc", "nan"
// and "1e400", which overflows to infinity, give nullopt. The callers then leave the stored value
// alone, so a half-typed entry does no harm to it.
std::optional<double> parseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

View row(std::vector<View> items) {
    return HStack(8, VAlign::center, std::move(items));
}

View label(const std::string& key, double width) {
    return Text::verbatim(L(key)).font(Font::system(12)).frame(width, std::nullopt, Alignment::leading());
}

View toggle(const std::string& key, Binding<bool> on, const std::string& tag) {
    return Toggle(Text::verbatim(L(key)).font(Font::system(12)), on).testTag(tag);
}

}  // namespace

// The closures capture the model and state pointers, not this section, so the section may be gone
// when a control is used, but the model and the state may not.
View GeneralSettingsSection::body(Context& ctx) const {
    GeneralSettingsModel* m = model;
    ctx.observe(*m);
    AppState& state = *m->env().state;
    ctx.observe(state);
    std::vector<View> groups;

    // Sound
    {
        const bool on = state.soundEnabled.get();
        std::vector<View> rows;
        rows.push_back(toggle("Enable sounds", bind(state.soundEnabled), "general.sound"));
        // The slider's top of 0.2 counts as 100 percent, so 0.1 shows 50. The cast cuts off the
        // fraction: 0.033 shows 16.
        const long long percent = static_cast<long long>(state.soundVolume.get() / 0.2 * 100);
        rows.push_back(row({
            label("Volume", 56),
            Slider(bind(state.soundVolume), 0, 0.2).disabled(!on).testTag("general.volume"),
            Text::verbatim(L("%lld %", percent))
                .font(Font::system(12))
                .monospacedDigit()
                .frame(36, std::nullopt, Alignment::trailing())
                .testTag("general.volume-percent"),
        }));
        std::vector<View> buttons{
            Button([m] { if (m->env().revealSoundsFolder) m->env().revealSoundsFolder(); },
                   Text::verbatim(L("Open sounds folder")).font(Font::system(12)))
                .buttonStyle(ButtonStyle::bordered),
            Button([m] { m->reloadSounds(); }, Text::verbatim(L("Reload sounds")).font(Font::system(12)))
                .buttonStyle(ButtonStyle::bordered)
                .testTag("general.reload-sounds"),
        };
        if (m->customSoundCount >= 1)
            buttons.push_back(
                captionVerbatim(L("%lld custom", static_cast<long long>(m->customSoundCount))).testTag("general.custom"));
        rows.push_back(row(std::move(buttons)).disabled(!on));
        rows.push_back(caption("Drop a file named like one of Dudad's sounds (finish.wav, approval.mp3, greet.m4a…) in "
                               "the sounds folder to replace it, then Reload."));
        groups.push_back(groupBox("Sound", std::move(rows)));
    }

    // Behavior
    {
        std::vector<View> rows;
        rows.push_back(toggle("Open on hover", bind(state.openOnHover), "general.hover")
                           .help(L("Hovering the island opens it; it folds again shortly after the pointer leaves. "
                                   "Click inside to keep it open.")));
        rows.push_back(toggle("alerts.all-pills", bind(state.alertsFromAllPills), "general.all-pills")
                           .help(L("alerts.all-pills.help")));
        AppState* st = &state;
        Binding<std::string> close([st] { return numberText(st->autoCloseInterval.get()); },
                                   [st](std::string text) {
                                       if (auto v = parseNumber(text)) st->autoCloseInterval = *v;
                                   });
        rows.push_back(row({label("Close after", 90), TextField("60", close).frame(64, std::nullopt),
                            captionVerbatim(L("s inactive"))}));
        Defaults* defaults = m->env().defaults;
        // Both directions work in minutes. Typing 0.5 stores 60 seconds, and the field then reads
        // back as 1.
        Binding<std::string> hide([st] { return numberText(GeneralSettingsModel::absenceMinutes(*st)); },
                                  [st, defaults](std::string text) {
                                      if (auto v = parseNumber(text))
                                          GeneralSettingsModel::setAbsenceMinutes(*st, *defaults, *v);
                                  });
        rows.push_back(row({label("Hide after", 90), TextField("3", hide).frame(48, std::nullopt).testTag("general.hide"),
                            captionVerbatim(L("min without movement"))}));
        groups.push_back(groupBox("Behavior", std::move(rows)));
    }

    // Display
    {
        std::vector<MenuItem> items;
        const IslandDisplayChoice current = state.islandDisplay.get();
        std::string shown;
        AppState* st = &state;
        for (const auto& r : GeneralSettingsModel::displayRows(current, m->connectedScreens)) {
            // The divider row also holds a notch choice as filler. It must be skipped before the
            // comparison below, or it would match while the notch is chosen and leave the menu
            // with an empty title.
            if (r.divider) {
                items.push_back(MenuItem::divider());
                continue;
            }
            const std::string title = r.localized ? L(r.title) : r.title;
            // The choice is copied into the closure because r belongs to a temporary list that
            // ends with the loop.
            MenuItem item = MenuItem::button(title, [st, choice = r.choice] { st->islandDisplay = choice; });
            item.checked = r.choice == current;
            if (item.checked) shown = title;
            items.push_back(std::move(item));
        }
        std::vector<View> rows;
        rows.push_back(row({label("Show Dudad on", 110),
                            Menu(Text::verbatim(shown).font(Font::system(12)), std::move(items))
                                .fixedSize()
                                .testTag("general.display"),
                            Spacer()}));
        rows.push_back(caption("On a screen without a notch, Dudad sits in a small bar at the top. Follow the mouse "
                               "moves it to your cursor's screen while it is closed."));
        // The constructor does not read the screens; the box's appearance does, and it also starts
        // the watch for later changes.
        groups.push_back(groupBox("Display", std::move(rows)).onAppear([m] { m->refreshConnectedScreens(); }));
    }

    // Vitals
    {
        Binding<bool> vitals([m] { return m->vitalsEnabled(); }, [m](bool on) { m->setVitalsEnabled(on); });
        groups.push_back(
            groupBox("vitals.title", {toggle("vitals.toggle", vitals, "general.vitals"), caption("vitals.about")}));
    }

    // Hot key
    {
        std::vector<View> rows;
        Binding<bool> enabled([st = &state] { return st->hotkeyEnabled.get(); },
                              [m](bool on) { m->setHotkeyEnabled(on); });
        rows.push_back(toggle("Show island with shortcut", enabled, "general.hotkey"));
        // The recorder row exists only while the shortcut is on; the recorded keys stay in the
        // state meanwhile.
        if (state.hotkeyEnabled.get()) {
            Binding<std::uint64_t> flags([m] { return m->hotkeyFlags(); }, [m](std::uint64_t f) { m->setHotkeyFlags(f); });
            Binding<std::uint16_t> code([m] { return m->hotkeyCode(); }, [m](std::uint16_t c) { m->setHotkeyCode(c); });
            rows.push_back(row({label("Shortcut", 70), View(ShortcutRecorderButton{flags, code}).testTag("general.recorder"),
                                captionVerbatim(L("presses this → island opens"))}));
        }
        groups.push_back(groupBox("Hotkey", std::move(rows)));
    }

    // Startup
    {
        // The getter reads the model's flag, so after a refused change the switch shows the
        // restored value.
        Binding<bool> startup([m] { return m->launchAtStartup; }, [m](bool on) { m->toggleStartup(on); });
        groups.push_back(groupBox("Startup", {toggle("Launch at Mac startup", startup, "general.startup")}));
    }

    // Weekly recap
    {
        std::vector<View> rows;
        rows.push_back(toggle("Keep a history of my coding sessions", bind(state.recapEnabled), "general.recap"));
        rows.push_back(caption("Stored locally on your Mac. Nothing leaves your Mac. Retained for 12 weeks."));
        // Without a history the switch is disabled but still shows its stored value.
        rows.push_back(toggle("Hide project names in shared images", bind(state.recapHideProjects),
                              "general.recap-hide")
                           .disabled(!state.recapEnabled.get()));
        if (m->env().clearRecap)
            rows.push_back(Button([m] { m->env().clearRecap(); },
                                  Text::verbatim(L("Clear history")).font(Font::system(12)))
                               .buttonStyle(ButtonStyle::bordered)
                               .testTag("general.clear-recap"));
        groups.push_back(groupBox("Weekly recap", std::move(rows)));
    }

    // Language
    {
        std::vector<PickerOption<std::string>> options;
        for (const auto& [code, name] : GeneralSettingsModel::languages())
            options.push_back({code, code.empty() ? L(name) : name});
        Binding<std::string> language([st = &state] { return st->appLanguage.get(); },
                                      [m](std::string code) { m->setLanguage(code); });
        std::vector<View> rows;
        rows.push_back(Picker(EmptyView(), language, options).frame(FrameLimits{.maxWidth = 250}).testTag("general.language"));
        rows.push_back(row({Button([m] { if (m->env().restart) m->env().restart(); },
                                   Text::verbatim(L("Restart Yarvo")).font(Font::system(12)))
                                .buttonStyle(ButtonStyle::bordered)
                                .fixedSize()
                                .testTag("general.restart"),
                            captionVerbatim(L("Applies on next launch"))}));
        groups.push_back(groupBox("Language", std::move(rows)));
    }

    return VStack(18, HAlign::leading, std::move(groups));
}

}  // namespace lf
