// The General section's rules: the absence minutes, the display picker's rows, the island hot key's
// re-registration, launch at login's rollback, and the language key.
#include <gtest/gtest.h>

#include <cmath>

#include "App/Settings/GeneralSettings.h"
#include "App/State/AppState.h"
#include "App/State/HotKeyCenter.h"
#include "App/State/ShortcutLogic.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "support/FakeHotKeyRegistrar.h"
#include "support/TempHome.h"

using namespace lf;

namespace {

// The General section's model over a fake hot key registrar and a scripted launch-at-login. The
// hot key center refers to the registrar and defaults, and the model to all of them, so the
// declaration order is also the safe order of construction and, reversed, of destruction.
struct General {
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    ManualMainLoop loop;
    std::unique_ptr<AppState> state;
    test::FakeHotKeyRegistrar registrar;
    HotKeyCenter hotKeys{registrar, defaults};
    std::string status;
    std::vector<bool> loginCalls;
    // What the next launch-at-login change answers: empty means it worked, a text is the reason it
    // failed.
    std::optional<std::string> loginFailure;
    std::unique_ptr<GeneralSettingsModel> model;

    General() {
        AppStateEnvironment env;
        env.defaults = &defaults;
        env.clock = &loop.clock();
        env.loop = &loop;
        state = std::make_unique<AppState>(std::move(env));
        // The handler does nothing because the tests look only at which keys are registered, never
        // at what pressing one does.
        hotKeys.start([](ShortcutAction) {});
        GeneralSettingsEnvironment g;
        g.state = state.get();
        g.defaults = &defaults;
        g.hotKeys = &hotKeys;
        // Always answers off, so a test that ends with launchAtStartup true is seeing the model's
        // own value.
        g.launchAtLoginEnabled = [] { return false; };
        g.setLaunchAtLogin = [this](bool on) {
            // Logged before the answer is returned, so failed attempts are counted too.
            loginCalls.push_back(on);
            return loginFailure;
        };
        model = std::make_unique<GeneralSettingsModel>(g, [this](std::string s) { status = std::move(s); });
    }
};

using Screen = GeneralSettingsEnvironment::Screen;

}  // namespace

TEST(GeneralSettings, AbsenceMinutes) {
    // Minutes entered against seconds stored. 3 gives 3 * 60 = 180, while 0.5 and -2 are raised to
    // the one-minute minimum, 60. NAN needs its own row because every ordered comparison with it
    // is false, so a carelessly written minimum could let it through.
    const std::pair<double, double> cases[] = {{0.5, 60}, {-2, 60}, {1, 60}, {3, 180}, {10, 600}, {NAN, 60}};
    for (const auto& [minutes, seconds] : cases) {
        General g;
        GeneralSettingsModel::setAbsenceMinutes(*g.state, g.defaults, minutes);
        // Exact comparison of doubles is fine here, since every expected value is a whole number.
        // The state and the stored default are checked separately because both must hold the
        // corrected value.
        EXPECT_EQ(g.state->absenceInterval, seconds) << minutes;
        EXPECT_EQ(g.defaults.findDouble("absenceInterval"), seconds) << minutes;
        EXPECT_EQ(GeneralSettingsModel::absenceMinutes(*g.state), seconds / 60) << minutes;
    }
}

// The rows come in a fixed order: three general choices, a divider, the connected screens as
// given, and last a row for a saved screen that is not among them.
TEST(GeneralSettings, DisplayRowsShowASavedScreenThatIsNotConnected) {
    const std::vector<Screen> two = {{"UUID-A", "HDMI-1"}, {"UUID-B", "eDP-1"}};
    struct Case {
        const char* name;
        IslandDisplayChoice current;
        std::vector<Screen> screens;
        std::vector<std::string> titles;  // "—" for the divider
    };
    const Case cases[] = {
        {"a fixed choice", island_display::FollowMouse{}, two,
         {"Screen with the notch", "Main screen (menu bar)", "Follow the mouse", "—", "HDMI-1", "eDP-1"}},
        {"a connected screen", island_display::Display{"UUID-B"}, two,
         {"Screen with the notch", "Main screen (menu bar)", "Follow the mouse", "—", "HDMI-1", "eDP-1"}},
        {"a screen unplugged", island_display::Display{"UUID-C"}, two,
         {"Screen with the notch", "Main screen (menu bar)", "Follow the mouse", "—", "HDMI-1", "eDP-1",
          "Saved screen (not connected)"}},
        {"the comparison is exact", island_display::Display{"uuid-a"}, two,
         {"Screen with the notch", "Main screen (menu bar)", "Follow the mouse", "—", "HDMI-1", "eDP-1",
          "Saved screen (not connected)"}},
        {"no screen at all", island_display::Display{"UUID-A"}, {},
         {"Screen with the notch", "Main screen (menu bar)", "Follow the mouse", "—", "Saved screen (not connected)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> titles;
        const auto rows = GeneralSettingsModel::displayRows(c.current, c.screens);
        // A divider has no title worth comparing, so it is turned into a dash. That lets one list
        // of strings check both the texts and the divider's place.
        for (const auto& r : rows) titles.push_back(r.divider ? "—" : r.title);
        EXPECT_EQ(titles, c.titles);
        // The saved row stands for the stored choice itself, so the picker can show it chosen.
        if (titles.back() == "Saved screen (not connected)") {
            EXPECT_EQ(rows.back().choice, c.current);
        }
    }
}

TEST(GeneralSettings, IslandHotKeyChangesRegisterAgain) {
    General g;
    // The center has already been started, but the hot key is off until the preference is set.
    EXPECT_FALSE(g.hotKeys.isRegistered(ShortcutAction::toggleIsland));
    g.model->setHotkeyEnabled(true);
    EXPECT_TRUE(g.hotKeys.isRegistered(ShortcutAction::toggleIsland));
    EXPECT_TRUE(g.defaults.boolValue("hotkeyEnabled"));
    // A recording of Command+Shift+K: both values stored, the hot key grabbed with the new combination.
    g.model->setHotkeyFlags(0x120000);
    // Flags and code arrive through separate setters, so the registration must follow each one.
    // After the second, the grab has to match the complete pair.
    g.model->setHotkeyCode(40);
    EXPECT_EQ(g.defaults.findInteger("hotkeyCode"), 40);
    EXPECT_EQ(g.defaults.findInteger("hotkeyFlags"), 0x120000);
    EXPECT_EQ(ShortcutLogic::hotKey(ShortcutAction::toggleIsland, g.defaults), (ShortcutSpec{40, 0x120000}));
    // The registrar takes the converted modifiers and not the stored flags, so the expected value
    // goes through the same conversion.
    EXPECT_TRUE(g.registrar.grabbed({40, ShortcutLogic::carbonModifiers(0x120000)}));
    g.model->setHotkeyEnabled(false);
    EXPECT_FALSE(g.hotKeys.isRegistered(ShortcutAction::toggleIsland));
}

// First a failed attempt, then a successful one on the same model, to show that the rollback
// leaves the switch usable.
TEST(GeneralSettings, LaunchAtLoginFailureRollsBackOnce) {
    General g;
    g.loginFailure = "the autostart folder is read-only";
    g.model->toggleStartup(true);
    EXPECT_FALSE(g.model->launchAtStartup);
    EXPECT_EQ(g.status, "\u274C Startup: the autostart folder is read-only");
    // One entry, true. If the rollback went through the normal toggle path, a second entry, false,
    // would follow it.
    EXPECT_EQ(g.loginCalls, std::vector<bool>{true});  // setting it back calls nothing
    g.loginFailure.reset();
    // Success sets no status, so the old failure text has to be cleared for the last check to mean
    // anything.
    g.status.clear();
    g.model->toggleStartup(true);
    EXPECT_TRUE(g.model->launchAtStartup);
    EXPECT_EQ(g.status, "");
}

TEST(GeneralSettings, LanguageKey) {
    General g;
    g.model->setLanguage("pt-BR");
    // The choice is stored as a list with one entry, while the app state holds the plain code.
    EXPECT_EQ(g.defaults.findStringArray("AppleLanguages"), std::vector<std::string>{"pt-BR"});
    EXPECT_EQ(g.state->appLanguage.get(), "pt-BR");
    g.model->setLanguage("");
    // The key is removed altogether and not left behind as an empty list.
    EXPECT_FALSE(g.defaults.has("AppleLanguages"));
    EXPECT_EQ(GeneralSettingsModel::languages().size(), 15u);
    // Index 9 is the tenth entry, so this pins the order of the list as well as the pairing of a
    // code with the language's own name.
    EXPECT_EQ(GeneralSettingsModel::languages()[9], (std::pair<std::string, std::string>{"pt-BR", "Português (Brasil)"}));
}
