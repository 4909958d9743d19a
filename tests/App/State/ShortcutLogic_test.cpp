#include "App/State/ShortcutLogic.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "App/State/AppState.h"
#include "App/State/HotKeyCenter.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Paths.h"
#include "support/FakeHotKeyRegistrar.h"
#include "support/TempHome.h"

using namespace lf;
using A = ShortcutAction;
using Combo = test::FakeHotKeyRegistrar::Combo;

namespace {

constexpr std::uint64_t cmdShift = 0x120000, ctrlOpt = 0xC0000;
constexpr std::uint32_t carbonCmdShift = 256 | 512, carbonCtrlOpt = 2048 | 4096;

struct Store {
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
};

std::string readLog() {
    AppLogWriter::drain();
    std::ifstream in(Paths::logsDir() / "lf.log");
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(ShortcutLogic, DefaultsAndStorageKeys) {
    struct Row {
        A action;
        const char* raw;
        std::uint16_t keyCode;
        std::uint64_t flags;
        bool enabled;
        const char* keyCodeKey;
    };
    const std::vector<Row> rows = {
        {A::toggleIsland, "toggleIsland", 45, cmdShift, false, "hotkeyCode"},
        {A::openChat, "openChat", 49, ctrlOpt, true, "shortcut.openChat.keyCode"},
        {A::goToAlert, "goToAlert", 0, ctrlOpt, true, "shortcut.goToAlert.keyCode"},
        {A::jumpToTerminal, "jumpToTerminal", 17, ctrlOpt, true, "shortcut.jumpToTerminal.keyCode"},
        {A::attachFrontWindow, "attachFrontWindow", 13, ctrlOpt, true, "shortcut.attachFrontWindow.keyCode"},
        {A::nextPill, "nextPill", 30, ctrlOpt, true, "shortcut.nextPill.keyCode"},
        {A::prevPill, "prevPill", 33, ctrlOpt, true, "shortcut.prevPill.keyCode"},
        {A::muteToggle, "muteToggle", 46, ctrlOpt, true, "shortcut.muteToggle.keyCode"},
        {A::desktopToggle, "desktopToggle", 2, ctrlOpt, true, "shortcut.desktopToggle.keyCode"},
        {A::wardrobeToggle, "wardrobeToggle", 5, ctrlOpt, true, "shortcut.wardrobeToggle.keyCode"},
        {A::talkToYarvo, "talkToYarvo", 9, ctrlOpt, false, "shortcut.talkToYarvo.keyCode"},
        {A::captureScreen, "captureScreen", 1, cmdShift, true, "shortcut.captureScreen.keyCode"},
    };
    ASSERT_EQ(rows.size(), allCases<A>().size());
    Store s;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.raw);
        EXPECT_EQ(allCases<A>()[i], r.action);
        EXPECT_EQ(hotKeyId(r.action), i);
        EXPECT_EQ(rawValue(r.action), r.raw);
        EXPECT_EQ(fromRaw<A>(r.raw), r.action);
        EXPECT_EQ(ShortcutLogic::defaults().at(r.action), (ShortcutSpec{r.keyCode, r.flags}));
        EXPECT_EQ(ShortcutLogic::hotKey(r.action, s.defaults), (ShortcutSpec{r.keyCode, r.flags}));
        EXPECT_EQ(enabledByDefault(r.action), r.enabled);
        EXPECT_EQ(ShortcutLogic::isEnabled(r.action, s.defaults), r.enabled);
        EXPECT_EQ(udKeyCode(r.action), r.keyCodeKey);
    }
    EXPECT_EQ(udFlags(A::toggleIsland), "hotkeyFlags");
    EXPECT_EQ(udEnabled(A::toggleIsland), "hotkeyEnabled");
    EXPECT_EQ(udFlags(A::muteToggle), "shortcut.muteToggle.flags");
    EXPECT_EQ(udEnabled(A::muteToggle), "shortcut.muteToggle.enabled");
    EXPECT_FALSE(fromRaw<A>("ToggleIsland"));
}

TEST(ShortcutLogic, ReadsEachStoredFieldOnItsOwn) {
    Store s;
    auto& d = s.defaults;
    // A key code without flags keeps the default modifiers, and the reverse.
    d.setInteger("shortcut.openChat.keyCode", 12);
    d.setInteger("shortcut.goToAlert.flags", 0x100000);
    EXPECT_EQ(ShortcutLogic::hotKey(A::openChat, d), (ShortcutSpec{12, ctrlOpt}));
    EXPECT_EQ(ShortcutLogic::hotKey(A::goToAlert, d), (ShortcutSpec{0, 0x100000}));
    // Wrong kinds and out-of-range values fall back field by field.
    d.setString("shortcut.muteToggle.keyCode", "12");
    d.setBool("shortcut.muteToggle.flags", true);
    d.setInteger("shortcut.nextPill.keyCode", 70000);
    d.setInteger("shortcut.nextPill.flags", -1);
    d.setInteger("shortcut.prevPill.enabled", 0);
    EXPECT_EQ(ShortcutLogic::hotKey(A::muteToggle, d), (ShortcutSpec{46, ctrlOpt}));
    EXPECT_EQ(ShortcutLogic::hotKey(A::nextPill, d), (ShortcutSpec{30, ctrlOpt}));
    EXPECT_TRUE(ShortcutLogic::isEnabled(A::prevPill, d));
    // The island toggle lives under the hotkey* keys only; its family keys mean nothing.
    d.setBool("shortcut.toggleIsland.enabled", true);
    d.setInteger("shortcut.toggleIsland.keyCode", 3);
    EXPECT_FALSE(ShortcutLogic::isEnabled(A::toggleIsland, d));
    EXPECT_EQ(ShortcutLogic::hotKey(A::toggleIsland, d).keyCode, 45);
    d.setBool("hotkeyEnabled", true);
    d.setInteger("hotkeyCode", 3);
    EXPECT_TRUE(ShortcutLogic::isEnabled(A::toggleIsland, d));
    EXPECT_EQ(ShortcutLogic::hotKey(A::toggleIsland, d), (ShortcutSpec{3, cmdShift}));
}

TEST(ShortcutLogic, SavingWritesTheKeysAndAnnouncesTheChange) {
    Store s;
    std::vector<A> announced;
    auto sub = ShortcutLogic::changes().sink([&](const A& a) { announced.push_back(a); });
    ShortcutLogic::save({31, 0x140000}, A::toggleIsland, s.defaults);
    EXPECT_EQ(s.defaults.findInteger("hotkeyCode"), 31);
    EXPECT_EQ(s.defaults.findInteger("hotkeyFlags"), 0x140000);
    EXPECT_FALSE(s.defaults.has("hotkeyEnabled"));  // save leaves the enabled flag alone
    ShortcutLogic::setEnabled(A::openChat, false, s.defaults);
    EXPECT_EQ(s.defaults.findBool("shortcut.openChat.enabled"), false);
    EXPECT_EQ(announced, (std::vector<A>{A::toggleIsland, A::openChat}));
    // A fresh read sees the new values: no copy anywhere else to fall out of step.
    EXPECT_EQ(ShortcutLogic::hotKey(A::toggleIsland, s.defaults), (ShortcutSpec{31, 0x140000}));
}

// The shortcuts page saves every combination each time it shows: a save that changes nothing stored leaves the
// preferences file as it is (the same file, not rewritten), and one that changes a field writes it.
TEST(ShortcutLogic, SavingWhatIsStoredLeavesTheFileAlone) {
    Store s;
    std::vector<A> announced;
    auto sub = ShortcutLogic::changes().sink([&](const A& a) { announced.push_back(a); });
    const auto file = s.dir.path() / "defaults.json";
    auto identity = [&file] {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return std::pair{st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1'000'000'000L};
    };
    // Nothing stored: the defaults become explicit values.
    const ShortcutSpec standard = ShortcutLogic::defaults().at(A::openChat);
    ShortcutLogic::save(standard, A::openChat, s.defaults);
    EXPECT_TRUE(s.defaults.has(udKeyCode(A::openChat)));
    EXPECT_TRUE(s.defaults.has(udFlags(A::openChat)));
    const auto written = identity();

    ShortcutLogic::save(standard, A::openChat, s.defaults);
    EXPECT_EQ(identity(), written);

    struct Case {
        const char* what;
        ShortcutSpec spec;
    };
    for (const Case& c : {Case{"another key", {uint16_t(standard.keyCode + 1), standard.nsFlags}},
                          Case{"other flags", {uint16_t(standard.keyCode + 1), standard.nsFlags ^ 0x20000}}}) {
        SCOPED_TRACE(c.what);
        const auto before = identity();
        ShortcutLogic::save(c.spec, A::openChat, s.defaults);
        EXPECT_NE(identity(), before);
        EXPECT_EQ(ShortcutLogic::hotKey(A::openChat, Defaults(file)), c.spec);  // what a new launch reads
    }
    EXPECT_EQ(announced, std::vector<A>(4, A::openChat));  // every save is announced, written or not
}

TEST(ShortcutLogic, DuplicatesModifiersAndNavigation) {
    ShortcutSpec space{49, ctrlOpt}, m{46, ctrlOpt};
    EXPECT_EQ(ShortcutLogic::duplicates({{A::openChat, space}, {A::goToAlert, space}, {A::muteToggle, m}}),
              (std::set<A>{A::openChat, A::goToAlert}));
    EXPECT_EQ(ShortcutLogic::duplicates({{A::openChat, space}, {A::goToAlert, space}, {A::muteToggle, space}}),
              (std::set<A>{A::openChat, A::goToAlert, A::muteToggle}));
    // Same key, flags differing in a bit the hot key ignores: still two different specs.
    EXPECT_TRUE(ShortcutLogic::duplicates({{A::openChat, space}, {A::goToAlert, {49, ctrlOpt | 0x1}}}).empty());
    EXPECT_TRUE(ShortcutLogic::duplicates({}).empty());

    struct Mod {
        std::uint64_t ns;
        std::uint32_t carbon;
    };
    for (auto [ns, carbon] : std::vector<Mod>{{0x100000, 256},
                                              {0x20000, 512},
                                              {0x80000, 2048},
                                              {0x40000, 4096},
                                              {cmdShift, carbonCmdShift},
                                              {ctrlOpt, carbonCtrlOpt},
                                              {0x1E0000 | 0x10000 | 0x800000 | 0xFF, 256 | 512 | 2048 | 4096},
                                              {0, 0}})
        EXPECT_EQ(ShortcutLogic::carbonModifiers(ns), carbon) << std::hex << ns;

    struct Nav {
        std::optional<int> selection;
        int delta, count;
        std::optional<int> expected;
    };
    for (const auto& n : std::vector<Nav>{{std::nullopt, -1, 5, 4},
                                          {std::nullopt, 0, 5, 4},
                                          {std::nullopt, 1, 5, 0},
                                          {3, 5, 5, 4},
                                          {0, -1, 5, 0},
                                          {2, 1, 5, 3},
                                          {2, 1, 0, std::nullopt},
                                          {std::nullopt, 1, 0, std::nullopt},
                                          {std::nullopt, 1, -3, std::nullopt}})
        EXPECT_EQ(ShortcutLogic::navigate(n.selection, n.delta, n.count), n.expected)
            << n.selection.value_or(-99) << " " << n.delta << " " << n.count;
}

TEST(ShortcutLogic, IslandShortcutTexts) {
    const auto& list = ShortcutLogic::islandShortcuts();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0].combination, "Ctrl+\u2192 / Ctrl+\u2190");
    EXPECT_EQ(list[1].combination, "Ctrl+1 \u2013 Ctrl+9");  // en dash, a space on each side
    EXPECT_EQ(list[5].combination, "Ctrl+Return");
    EXPECT_EQ(list[9].combination, "Esc");
    EXPECT_EQ(list[9].descriptionKey, "shortcut.island.close");
    // Linux keyboards have no keys with these symbols.
    for (const auto& row : list)
        for (const char* glyph : {"\u2318", "\u2325", "\u2303", "\u21E7", "\u238B", "\u21A9"})
            EXPECT_EQ(row.combination.find(glyph), std::string::npos) << row.combination;
}

TEST(ShortcutLogic, LabelsComeFromTheStringTables) {
    setAppLanguage("fr");
    reloadLocalization();
    EXPECT_EQ(displayName(A::openChat), "Ouvrir le chat");
    setAppLanguage("en");
    reloadLocalization();
    EXPECT_EQ(displayName(A::openChat), "Open the chat");
    // Every label and island description has a text of its own in both tables.
    for (const char* language : {"en", "fr"}) {
        setAppLanguage(language);
        reloadLocalization();
        for (auto action : allCases<A>()) EXPECT_NE(displayName(action).rfind("shortcut.", 0), 0u) << language;
        for (const auto& row : ShortcutLogic::islandShortcuts())
            EXPECT_NE(L(row.descriptionKey), row.descriptionKey) << language;
    }
    setAppLanguage("");
    reloadLocalization();
}

TEST(HotKeyCenter, RegistersTheEnabledActionsWithNothingStored) {
    Store s;
    test::FakeHotKeyRegistrar registrar;
    HotKeyCenter center(registrar, s.defaults);
    center.start([](A) {});
    EXPECT_EQ(registrar.registeredCount(), 10u);
    EXPECT_FALSE(center.isRegistered(A::toggleIsland));
    EXPECT_FALSE(center.isRegistered(A::talkToYarvo));
    EXPECT_TRUE(registrar.grabbed(Combo{0, carbonCtrlOpt}));   // go to alert, ⌃⌥A
    EXPECT_TRUE(registrar.grabbed(Combo{1, carbonCmdShift}));  // capture, ⌘⇧S
    EXPECT_FALSE(registrar.grabbed(Combo{45, carbonCmdShift}));
    EXPECT_TRUE(center.conflicts().empty());

    // The island toggle comes on through hotkeyEnabled only.
    s.defaults.setBool("shortcut.toggleIsland.enabled", true);
    center.reregister(A::toggleIsland);
    EXPECT_FALSE(center.isRegistered(A::toggleIsland));
    s.defaults.setBool("hotkeyEnabled", true);
    center.reregister(A::toggleIsland);
    EXPECT_TRUE(registrar.grabbed(Combo{45, carbonCmdShift}));
}

TEST(HotKeyCenter, RefusedCombinationsBecomeConflicts) {
    Store s;
    test::FakeHotKeyRegistrar registrar;
    registrar.heldElsewhere.insert({46, carbonCtrlOpt});  // ⌃⌥M taken by another application
    // openChat moved onto goToAlert's combination: the app itself holds it by then.
    ShortcutLogic::save({0, ctrlOpt}, A::openChat, s.defaults);
    HotKeyCenter center(registrar, s.defaults);
    center.start([](A) {});

    EXPECT_EQ(center.conflicts(), (std::set<A>{A::goToAlert, A::muteToggle}));
    EXPECT_TRUE(center.isRegistered(A::openChat));
    EXPECT_EQ(registrar.registeredCount(), 8u);
    std::string log = readLog();
    EXPECT_NE(log.find("[Hotkey] muteToggle not registered (status -9878): another app holds these keys"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Hotkey] goToAlert not registered (status -9878)"), std::string::npos);

    // The user switches muteToggle off: registration and conflict mark go, nothing is registered.
    s.defaults.setBool("shortcut.muteToggle.enabled", false);
    center.reregister(A::muteToggle);
    EXPECT_EQ(center.conflicts(), (std::set<A>{A::goToAlert}));
    EXPECT_FALSE(center.isRegistered(A::muteToggle));

    // Moving openChat away frees ⌃⌥A for goToAlert at its next registration.
    ShortcutLogic::save({49, ctrlOpt}, A::openChat, s.defaults);
    center.reregister(A::openChat);
    center.reregister(A::goToAlert);
    EXPECT_TRUE(center.conflicts().empty());
    EXPECT_TRUE(center.isRegistered(A::goToAlert));

    // unregisterAll keeps the conflict marks for the settings page until the next registerAll.
    registrar.heldElsewhere.insert({49, carbonCtrlOpt});
    center.reregister(A::openChat);
    center.unregisterAll();
    EXPECT_EQ(registrar.registeredCount(), 0u);
    EXPECT_EQ(center.conflicts(), (std::set<A>{A::openChat}));
    registrar.heldElsewhere.clear();
    center.registerAll();
    EXPECT_TRUE(center.conflicts().empty());
}

TEST(HotKeyCenter, PressesReachTheLatestCallback) {
    Store s;
    test::FakeHotKeyRegistrar registrar;
    HotKeyCenter center(registrar, s.defaults);
    std::vector<std::pair<int, A>> got;
    center.start([&](A a) { got.emplace_back(1, a); });
    EXPECT_EQ(registrar.press(46, carbonCtrlOpt), HotKeyStatus::noErr);
    EXPECT_EQ(registrar.press(46, carbonCmdShift), HotKeyStatus::eventNotHandledErr);  // not a held combination

    // A second start replaces the callback, installs no second handler and re-registers everything.
    center.start([&](A a) { got.emplace_back(2, a); });
    EXPECT_EQ(registrar.registeredCount(), 10u);
    EXPECT_EQ(registrar.press(1, carbonCmdShift), HotKeyStatus::noErr);
    EXPECT_EQ(got, (std::vector<std::pair<int, A>>{{1, A::muteToggle}, {2, A::captureScreen}}));

    // An id the table does not know (its action was unregistered) is passed on.
    EXPECT_EQ(center.handlePress({HotKeyCenter::kSignature, hotKeyId(A::talkToYarvo)}),
              HotKeyStatus::eventNotHandledErr);
    EXPECT_EQ(center.handlePress({0, hotKeyId(A::openChat)}), HotKeyStatus::noErr);  // signature not compared
    center.unregisterAll();
    EXPECT_EQ(center.handlePress({HotKeyCenter::kSignature, hotKeyId(A::openChat)}), HotKeyStatus::eventNotHandledErr);
    EXPECT_EQ(HotKeyCenter::kSignature, 0x56494D42u);
}

TEST(HotKeyCenter, ACentreThatIsGoneReceivesNoPress) {
    Store s;
    test::FakeHotKeyRegistrar registrar;
    int presses = 0;
    {
        HotKeyCenter center(registrar, s.defaults);
        center.start([&](A) { ++presses; });
    }
    EXPECT_EQ(registrar.registeredCount(), 0u);
    EXPECT_EQ(registrar.press(46, carbonCtrlOpt), HotKeyStatus::eventNotHandledErr);
    EXPECT_EQ(presses, 0);
}

TEST(HotKeyCenter, ADesktopWithoutGlobalShortcutsIsNoConflictAndNamesTheCommandToBind) {
    Store s;
    UnavailableHotKeyRegistrar registrar;
    HotKeyCenter center(registrar, s.defaults);
    std::vector<A> ran;
    EXPECT_FALSE(center.perform(A::captureScreen));  // nothing to run before the island started the centre
    const size_t before = readLog().size();  // the process's log holds the earlier tests' lines too
    center.start([&](A a) { ran.push_back(a); });
    EXPECT_TRUE(center.conflicts().empty());
    EXPECT_EQ(center.unavailable().size(), 10u);
    EXPECT_TRUE(center.unavailable().contains(A::captureScreen));
    std::string log = readLog().substr(before);
    EXPECT_NE(log.find("[Hotkey] captureScreen not registered (status -9870): the desktop offers no global shortcuts "
                       "here; bind `ledgefinch --capture` in the desktop's keyboard settings instead"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("another app holds"), std::string::npos) << log;

    // The command line runs an action as its key would.
    EXPECT_TRUE(center.perform(A::captureScreen));
    EXPECT_EQ(ran, std::vector<A>{A::captureScreen});

    // Switching a shortcut off drops its mark; a desktop that gains hot keys is asked again at the next start.
    s.defaults.setBool("shortcut.muteToggle.enabled", false);
    center.reregister(A::muteToggle);
    EXPECT_FALSE(center.unavailable().contains(A::muteToggle));
}

TEST(ShortcutLogic, EveryActionHasItsOwnCommandLineOption) {
    std::set<std::string> seen;
    for (const auto& [a, raw] : RawCases<A>::table) {
        const std::string option = commandLineOption(a);
        ASSERT_EQ(option.rfind("--", 0), 0u) << raw;
        EXPECT_TRUE(seen.insert(option).second) << option;
        EXPECT_EQ(actionForCommandLine(option), a) << option;
    }
    EXPECT_EQ(commandLineOption(A::toggleIsland), "--toggle-island");
    EXPECT_EQ(commandLineOption(A::captureScreen), "--capture");
    for (const char* other : {"--login-item", "toggle-island", "--Capture", "--capture=1", ""})
        EXPECT_FALSE(actionForCommandLine(other)) << other;
}

// The island toggle's keys are shown and written by two views: the general settings (through the central state)
// and the shortcuts page (through the shortcut logic). Both go through one owner, so neither keeps a stale copy.
TEST(IslandHotKey, TheSettingsSectionAndTheShortcutsPageShareOneOwner) {
    Store s;
    ManualMainLoop loop;
    AppStateEnvironment env;
    env.defaults = &s.defaults;
    env.clock = &loop.clock();
    env.loop = &loop;
    AppState state(std::move(env));
    test::FakeHotKeyRegistrar registrar;
    HotKeyCenter center(registrar, s.defaults);
    center.start([](A) {});
    std::vector<bool> enabledSeen;
    int announcements = 0;
    auto enabledWatch = state.hotkeyEnabled.onChange([&](const bool& v) { enabledSeen.push_back(v); });
    auto changeWatch = state.objectWillChange().sink([&] { ++announcements; });

    // The shortcuts page switches the toggle on and records ⌃⌘P: the general section sees both at once.
    ShortcutLogic::setEnabled(A::toggleIsland, true, s.defaults);
    center.reregister(A::toggleIsland);
    EXPECT_TRUE(state.hotkeyEnabled);
    EXPECT_EQ(enabledSeen, (std::vector<bool>{true}));
    EXPECT_TRUE(registrar.grabbed(Combo{45, carbonCmdShift}));
    announcements = 0;
    ShortcutLogic::save({35, 0x140000}, A::toggleIsland, s.defaults);
    EXPECT_EQ(state.hotkeyCode(), 35);
    EXPECT_EQ(state.hotkeyFlags(), 0x140000u);
    EXPECT_GE(announcements, 1);  // views showing the combination redraw

    // The general section records ⌃⌘L and switches the toggle off: the page reads the same values.
    state.setHotkeyCode(37);
    center.reregister(A::toggleIsland);
    EXPECT_EQ(ShortcutLogic::hotKey(A::toggleIsland, s.defaults), (ShortcutSpec{37, 0x140000}));
    EXPECT_TRUE(registrar.grabbed(Combo{37, 256 | 4096}));
    state.hotkeyEnabled = false;
    center.reregister(A::toggleIsland);
    EXPECT_FALSE(ShortcutLogic::isEnabled(A::toggleIsland, s.defaults));
    EXPECT_EQ(s.defaults.findBool("hotkeyEnabled"), false);
    EXPECT_FALSE(center.isRegistered(A::toggleIsland));
    EXPECT_EQ(enabledSeen, (std::vector<bool>{true, false}));

    // The next launch restores the same three values.
    AppStateEnvironment again;
    again.defaults = &s.defaults;
    again.clock = &loop.clock();
    again.loop = &loop;
    AppState restored(std::move(again));
    EXPECT_FALSE(restored.hotkeyEnabled);
    EXPECT_EQ(restored.hotkeyCode(), 37);
    EXPECT_EQ(restored.hotkeyFlags(), 0x140000u);
}
