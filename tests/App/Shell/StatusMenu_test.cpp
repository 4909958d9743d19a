// The menu-bar menu as data, its opening, its icon and update hint.
#include "App/Shell/StatusMenu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "App/State/MacUpdater.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Localization.h"
#include "support/TempHome.h"

using namespace lf;
using host::MenuItem;

namespace {

// The part of a menu item the tests compare as text. Actions, symbols and submenus are left out,
// so the tests check those separately. The defaulted comparison goes field by field, which lets
// whole menus be compared as vectors.
struct Row {
    std::string id;
    std::string title;
    bool separator;
    bool hidden;
    std::string key;
    bool operator==(const Row&) const = default;
};

// Keeps the order of the items and does not go down into submenus; the dock test passes a submenu
// here itself.
std::vector<Row> rows(const std::vector<MenuItem>& items) {
    std::vector<Row> out;
    for (const auto& i : items) out.push_back({i.id, i.title, i.separator, i.hidden, i.keyEquivalent});
    return out;
}

// A status item that records what it was given (the tray itself needs a desktop's status area).
struct RecordingItem : host::StatusItem {
    // Must be set to false before the item is handed to the menu, since that is when the answer
    // matters.
    bool button = true;
    std::vector<host::StatusIcon> icons;
    // Stays empty until setMenu is called, so testing it as a bool tells whether a menu was ever
    // given.
    std::function<std::vector<MenuItem>()> menu;
    bool hasButton() const override { return button; }
    void setIcon(const host::StatusIcon& icon) override { icons.push_back(icon); }
    void setMenu(std::function<std::vector<MenuItem>()> items) override { menu = std::move(items); }
};

// The menus from make() call back into this fixture: their actions append to chosen, and their
// state functions read demoActive and newer.
class StatusMenuTest : public ::testing::Test {
  protected:
    StatusMenuTest() { setAppLanguage("en"); }
    ~StatusMenuTest() override { setAppLanguage(""); }

    // The actions and state functions capture this, so the returned menu must not be used after
    // the fixture is gone. The capture action and the dock builder stay unset, so menus made here
    // have neither entry.
    StatusMenu make(bool bridge) {
        StatusMenuActions a;
        // The inner lambda copies the name, because the parameter is gone by the time the entry is
        // chosen.
        auto record = [this](std::string name) { return [this, name] { chosen.push_back(name); }; };
        a.openUpdate = record("openUpdate");
        a.toggleDemoMode = record("toggleDemoMode");
        a.openIsland = record("openIsland");
        a.openWeeklyRecap = record("openWeeklyRecap");
        a.openFlowHub = record("openFlowHub");
        a.openClaudeAccounts = record("openClaudeAccounts");
        a.openSettings = record("openSettings");
        a.quit = record("quit");
        // The fields are read at each call, so a test can change them after make() and see the
        // effect at the next opening.
        StatusMenuState s{[this] { return demoActive; }, [this] { return newer; }};
        return StatusMenu(a, s, bridge);
    }

    std::vector<std::string> chosen;
    bool demoActive = false;
    std::optional<std::string> newer;
};

}  // namespace

TEST_F(StatusMenuTest, TheMenuInOrderWithTheAccountsEntryOnlyWhenTheBridgeIsThere) {
    // The columns are id, title, separator, hidden and key. Before the first opening the update
    // entry and its separator are hidden and have no title; the plain separators have no id.
    const std::vector<Row> withBridge = {
        {"update", "", false, true, ""},
        {"updateSeparator", "", true, true, ""},
        {"demo", L("Demo mode"), false, false, ""},
        {"", "", true, false, ""},
        {"openIsland", L("Open Yarvo"), false, false, ""},
        {"", "", true, false, ""},
        {"weeklyRecap", L("Weekly recap"), false, false, ""},
        {"hub", L("hub.menu"), false, false, ""},
        {"claudeAccounts", L("Claude accounts…"), false, false, ""},
        {"settings", L("Settings…"), false, false, ","},
        {"", "", true, false, ""},
        {"quit", L("Quit"), false, false, "q"},
    };
    EXPECT_EQ(rows(make(true).items()), withBridge);
    auto without = withBridge;
    // Index 8 is claudeAccounts, counting from update at 0 and including the separators.
    without.erase(without.begin() + 8);
    EXPECT_EQ(rows(make(false).items()), without);
    EXPECT_EQ(make(true).items()[0].symbol, "arrow.down.circle.fill");
    EXPECT_NE(L("hub.menu"), "hub.menu");  // the string table has the texts

    // Every entry reaches its own action.
    auto menu = make(true);
    // Hidden entries are run too, which is why openUpdate comes first in the result. Separators
    // have no action, and calling an empty std::function would throw.
    for (const auto& item : menu.items())
        if (item.action) item.action();
    // The names must come in menu order, so two entries with swapped actions would fail here
    // although every name is present.
    EXPECT_EQ(chosen, (std::vector<std::string>{"openUpdate", "toggleDemoMode", "openIsland", "openWeeklyRecap",
                                                "openFlowHub", "openClaudeAccounts", "openSettings", "quit"}));
}

TEST_F(StatusMenuTest, ACaptureEntryFollowsTheIslandWhenCaptureIsOffered) {
    StatusMenuActions a;
    // Setting this action is what makes the entry appear; there is no separate switch for it.
    a.captureScreen = [this] { chosen.push_back("captureScreen"); };
    StatusMenu menu(a, {}, false);
    const auto& items = menu.items();
    auto at = std::find_if(items.begin(), items.end(), [](const host::MenuItem& m) { return m.id == "capture"; });
    // An assertion that ends the test, because the lines below dereference the iterator.
    ASSERT_NE(at, items.end());
    EXPECT_EQ(std::prev(at)->id, "openIsland");
    EXPECT_EQ(at->title, L("shortcut.capture"));
    at->action();
    EXPECT_EQ(chosen, std::vector<std::string>{"captureScreen"});
}

TEST_F(StatusMenuTest, OpeningTheMenuUpdatesTheDemoTitleAndTheUpdateEntry) {
    auto menu = make(false);
    struct Case {
        bool demo;
        std::optional<std::string> newer;
        std::string demoTitle;
        bool updateShown;
        std::string updateTitle;
    };
    // The cases run in order on one menu, and the last depends on the one before: with no newer
    // release the entry is hidden again but keeps its 2.1.0 title, as only the hidden flag
    // changes.
    const Case cases[] = {
        {false, std::nullopt, L("Demo mode"), false, ""},
        {true, std::nullopt, L("demo.stop"), false, ""},
        {true, "2.1.0", L("demo.stop"), true, L("update.menu %@", std::string("2.1.0"))},
        {false, std::nullopt, L("Demo mode"), false, L("update.menu %@", std::string("2.1.0"))},  // hidden again
    };
    for (const auto& c : cases) {
        demoActive = c.demo;
        newer = c.newer;
        const auto& items = menu.menuWillOpen();
        EXPECT_EQ(items[2].title, c.demoTitle);
        EXPECT_EQ(items[0].hidden, !c.updateShown);
        EXPECT_EQ(items[1].hidden, !c.updateShown);
        EXPECT_EQ(items[0].title, c.updateTitle);
    }
}

TEST_F(StatusMenuTest, TheIconAndTheUpdateHint) {
    test::TempDir dir;
    auto image = dir.path() / "MenuBarIcon.png";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is used. Its content is no real image: icon() goes by whether the file exists and does not
    // decode it.
    std::ofstream(image) << "png";

    struct Case {
        std::optional<std::filesystem::path> image;
        bool hint;
        host::StatusIcon expected;
    };
    // The expected icon lists image, symbol, tint and the app's name. With a missing file the
    // fallback symbol gets no tint even when the hint is on.
    const Case cases[] = {
        {image, false, {image, "", std::nullopt, "Yarvo"}},
        {image, true, {image, "", "#3B82F6", "Yarvo"}},
        {dir.path() / "missing.png", true, {std::nullopt, "circle.fill", std::nullopt, "Yarvo"}},
        {std::nullopt, false, {std::nullopt, "circle.fill", std::nullopt, "Yarvo"}},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusMenu::icon(c.image, c.hint), c.expected);

    auto menu = make(true);
    RecordingItem item;
    Published<bool> hint{false};
    // The menu gets a pointer to the hint, so the hint is declared before the watch and outlives
    // it.
    auto watch = menu.install(item, image, &hint);
    ASSERT_TRUE(item.menu);
    EXPECT_EQ(item.menu().size(), menu.items().size());
    // Set-up, then the hint's current value at once; the same value again draws nothing.
    ASSERT_EQ(item.icons.size(), 2u);
    hint = true;
    hint = true;
    hint = false;
    // Two icons from the installation, one for the change to true, none for the repeat and one for
    // the change to false make four.
    ASSERT_EQ(item.icons.size(), 4u);
    EXPECT_EQ(item.icons[2].tint, "#3B82F6");
    EXPECT_EQ(item.icons[3].tint, std::nullopt);
    watch.cancel();
    hint = true;
    EXPECT_EQ(item.icons.size(), 4u);

    // Without a button: no icon, no menu, no hint subscription.
    RecordingItem none;
    none.button = false;
    auto nothing = menu.install(none, image, &hint);
    // The returned watch is an inactive one, so a caller needs no special case for a missing
    // button.
    EXPECT_FALSE(nothing.active());
    EXPECT_TRUE(none.icons.empty());
    EXPECT_FALSE(none.menu);

    // Here (offscreen, no status area) the tray-backed item has no button.
    EXPECT_FALSE(host::StatusItem::create()->hasButton());
}

// The menu is installed before the updater exists (the island creates it later), with no hint; once the updater is
// there the menu follows it: its hint paints the icon, its newest release shows as the update entry.
TEST_F(StatusMenuTest, TheMenuFollowsTheUpdaterCreatedAfterIt) {
    test::TempDir dir;
    auto image = dir.path() / "MenuBarIcon.png";
    std::ofstream(image) << "png";
    StatusMenuActions actions;
    actions.openUpdate = [this] { chosen.push_back("openUpdate"); };
    // The state has no functions at all, so whatever the update entry shows later can only come
    // from the updater.
    StatusMenu menu(actions, StatusMenuState{}, false);
    RecordingItem item;
    auto watch = menu.install(item, image, nullptr);
    // One icon, not two: without a hint there is no current value to draw after the set-up.
    ASSERT_EQ(item.icons.size(), 1u);

    ManualMainLoop loop;
    Defaults defaults(dir.path() / "defaults.json");
    NotificationCenter center;
    // The environment holds addresses, so the defaults, loop and notification center are declared
    // first and outlive the updater.
    MacUpdater updater(MacUpdater::Environment{&defaults, &loop.clock(), &center, [](const std::string&) {}});
    // The new watch replaces the one from the installation in the same variable.
    watch = menu.followUpdater(item, image, updater);
    ASSERT_EQ(item.icons.size(), 2u);  // the hint's current value, at once
    EXPECT_EQ(item.icons.back().tint, std::nullopt);
    EXPECT_TRUE(menu.menuWillOpen()[0].hidden);

    // Consent and a newer release: the hint turns on and the entry offers that version.
    updater.answer(true);
    updater.latest = MacUpdate::Release{"999.2", "v999.2", "https://github.com/o/r/a.zip", 1, "https://github.com/o/r",
                                        std::nullopt};
    // The hint follows the assignment to latest directly; the main loop is not run in between.
    ASSERT_TRUE(updater.hintActive.get());
    EXPECT_EQ(item.icons.back().tint, "#3B82F6");
    const auto& items = menu.menuWillOpen();
    EXPECT_FALSE(items[0].hidden);
    EXPECT_EQ(items[0].title, L("update.menu %@", "999.2"));
    EXPECT_FALSE(items[1].hidden);

    // Postponed: the hint goes off, the entry stays while the release is newer.
    updater.prepareCard();
    updater.later();
    ASSERT_FALSE(updater.hintActive.get());
    EXPECT_EQ(item.icons.back().tint, std::nullopt);
    // Hint and entry are decided separately: later() ends the hint, but latest still holds 999.2,
    // so opening the menu still offers it.
    EXPECT_FALSE(menu.menuWillOpen()[0].hidden);

    // A release no newer than this build: no entry.
    updater.latest = MacUpdate::Release{"0.0.1", "v0.0.1", "https://github.com/o/r/a.zip", 1, "https://github.com/o/r",
                                        std::nullopt};
    EXPECT_TRUE(menu.menuWillOpen()[0].hidden);

    // Without a button nothing is followed.
    RecordingItem none;
    none.button = false;
    EXPECT_FALSE(menu.followUpdater(none, image, updater).active());
    EXPECT_TRUE(none.icons.empty());
}

// The app's own menu-bar icon loads from its resources and is what the tray gets: the image's shape in the panel's
// foreground colour (blue with the hint), not the fallback symbol's dot.
TEST_F(StatusMenuTest, TheTrayShowsTheAppsMenuBarIconNotTheFallback) {
    const auto path = Bundle::resource(StatusMenu::iconResource);
    // Loaded directly from the file as the reference that the tray's pixels are compared with.
    const auto file = ui::Bitmap::loadPNG(path);
    ASSERT_TRUE(file) << path << " is missing or unreadable";

    const ui::Bitmap fallback = host::statusIconPixels(StatusMenu::icon(std::nullopt, false));
    for (bool hint : {false, true}) {
        SCOPED_TRACE(hint ? "hint" : "no hint");
        const ui::Bitmap shown = host::statusIconPixels(StatusMenu::icon(path, hint));
        ASSERT_EQ(shown.width, 48);
        ASSERT_EQ(shown.height, 36);
        ASSERT_EQ(file->width, shown.width);
        int inked = 0, unlikeFallback = 0;
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x) {
                const ui::Color p = shown.pixel(x, y), f = file->pixel(x, y);
                // Opacity alone carries the shape, so it must match in both passes whatever the
                // colour. The tolerance of 0.02 is about 5 steps of 255.
                EXPECT_NEAR(p.alpha, f.alpha, 0.02) << x << "," << y;
                // Counts the pixels whose opacity differs from the fallback's by more than half;
                // the comparison adds 0 or 1.
                unlikeFallback += std::abs(p.alpha - fallback.pixel(x, y).alpha) > 0.5;
                // Soft edges and empty pixels are left out of the colour check, but they have
                // already been counted against the fallback above.
                if (p.alpha < 0.9) continue;
                ++inked;
                // With the hint, red must be near 59/255 = 0.23 and blue near 246/255 = 0.96.
                // Without it the three channels must add up to more than 2.8 of 3, so nearly
                // white.
                if (hint)
                    EXPECT_TRUE(std::abs(p.red - 0x3B / 255.0) < 0.02 && std::abs(p.blue - 0xF6 / 255.0) < 0.02)
                        << x << "," << y;
                else
                    EXPECT_GT(p.red + p.green + p.blue, 2.8) << x << "," << y;
            }
        // Without this floor an image with no opaque pixels would pass, as the colour checks would
        // never run. 200 is roughly an eighth of the 48 × 36 = 1728 pixels.
        EXPECT_GT(inked, 200);
        EXPECT_GT(unlikeFallback, 100) << "the tray got the fallback symbol";
    }
}

TEST_F(StatusMenuTest, TheDockMenuIsASubMenuBuiltAnewAtEachOpening) {
    bool recording = false;
    DockMenuActions dock;
    auto record = [this](std::string name) { return [this, name] { chosen.push_back(name); }; };
    dock.openFlowHub = record("dock.openFlowHub");
    dock.openNotes = record("dock.openNotes");
    dock.toggleCallRecording = record("dock.toggleCallRecording");
    dock.openIsland = record("dock.openIsland");
    dock.openSettings = record("dock.openSettings");
    dock.isRecording = [&] { return recording; };
    int built = 0;
    // The third function builds the submenu. It captures dock by reference, so an action set on
    // dock later is in the next build.
    StatusMenuState state{[] { return false; }, [] { return std::optional<std::string>(); },
                          [&] {
                              ++built;
                              return StatusMenu::dockMenu(dock);
                          }};
    StatusMenu menu({}, state, false);

    // Just before the last separator, after the settings entry.
    const auto& items = menu.items();
    ASSERT_GE(items.size(), 3u);
    // Counted from the end: quit is at size - 1, its separator at size - 2, dock at size - 3 and
    // settings at size - 4.
    EXPECT_EQ(items[items.size() - 4].id, "settings");
    EXPECT_EQ(items[items.size() - 3].id, "dock");
    EXPECT_EQ(items[items.size() - 3].title, L("menu.dock"));
    EXPECT_NE(L("menu.dock"), "menu.dock");

    // The settings entry has no key here, unlike the one in the main menu.
    const std::vector<Row> idle = {
        {"dock.dictation", L("hub.page.dictation"), false, false, ""},
        {"dock.notes", L("hub.page.notes"), false, false, ""},
        {"dock.recording", L("hub.record-call"), false, false, ""},
        {"", "", true, false, ""},
        {"dock.openIsland", L("Open Yarvo"), false, false, ""},
        {"dock.settings", L("Settings…"), false, false, ""},
    };
    EXPECT_EQ(rows(menu.menuWillOpen()[items.size() - 3].submenu), idle);

    // The recording entry follows the note taker at the next opening.
    recording = true;
    // Compared with a count taken just before, so that only the next opening is measured, however
    // often the submenu was built earlier.
    const int before = built;
    auto stop = idle;
    stop[2].title = L("notes.stop");
    EXPECT_EQ(rows(menu.menuWillOpen()[items.size() - 3].submenu), stop);
    EXPECT_EQ(built, before + 1);
    EXPECT_NE(L("notes.stop"), L("hub.record-call"));

    for (const auto& item : menu.items()[items.size() - 3].submenu)
        if (item.action) item.action();
    // With no startDictation set, the dictation entry falls back to openFlowHub, hence the first
    // name.
    EXPECT_EQ(chosen, (std::vector<std::string>{"dock.openFlowHub", "dock.openNotes", "dock.toggleCallRecording",
                                                "dock.openIsland", "dock.openSettings"}));

    // Where dictation can be started, its entry starts one.
    dock.startDictation = record("dock.startDictation");
    chosen.clear();
    // The menu has to be opened again here: the submenu built earlier still has the fallback
    // action.
    menu.menuWillOpen()[items.size() - 3].submenu.front().action();
    EXPECT_EQ(chosen, std::vector<std::string>{"dock.startDictation"});
}
