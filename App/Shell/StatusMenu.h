#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Published.h"
#include "Platform/Host/StatusItem.h"

namespace lf {

class MacUpdater;

// What the menu-bar menu's entries do and what its opening looks at.
struct StatusMenuActions {
    std::function<void()> openUpdate, toggleDemoMode, openIsland, openWeeklyRecap, openFlowHub, openClaudeAccounts,
        openSettings, quit;
    // When set, an entry starts a screen capture: on desktops without global shortcuts its key never comes.
    std::function<void()> captureScreen;
};

struct StatusMenuState {
    std::function<bool()> demoActive;
    // The version of a newer release the updater knows, if any.
    std::function<std::optional<std::string>()> newerVersion;
    // The Dock menu, built anew at each opening; none leaves its entry out.
    std::function<std::vector<host::MenuItem>()> dockMenu;
};

// What the Dock menu's entries do and what its recording entry looks at.
struct DockMenuActions {
    std::function<void()> openFlowHub, openNotes, toggleCallRecording, openIsland, openSettings;
    // When set, the dictation entry starts a dictation instead of opening the hub's dictation page.
    std::function<void()> startDictation;
    std::function<bool()> isRecording;
};

// The status item's menu, its icon and the update hint. The menu is built once (the accounts entry only when the
// bridge was available then) and adjusted each time it opens. Linux has no Dock: the Dock menu is offered as a
// sub-menu of the status item's menu, just before its last separator. Main thread only.
class StatusMenu {
  public:
    // Item ids, in menu order.
    static constexpr const char* update = "update";
    static constexpr const char* updateSeparator = "updateSeparator";
    static constexpr const char* demo = "demo";
    static constexpr const char* openIsland = "openIsland";
    static constexpr const char* capture = "capture";
    static constexpr const char* weeklyRecap = "weeklyRecap";
    static constexpr const char* hub = "hub";
    static constexpr const char* claudeAccounts = "claudeAccounts";
    static constexpr const char* settings = "settings";
    static constexpr const char* dock = "dock";
    static constexpr const char* quit = "quit";
    // Dock menu item ids, in menu order.
    static constexpr const char* dockDictation = "dock.dictation";
    static constexpr const char* dockNotes = "dock.notes";
    static constexpr const char* dockRecording = "dock.recording";
    static constexpr const char* dockOpenIsland = "dock.openIsland";
    static constexpr const char* dockSettings = "dock.settings";

    // The menu-bar icon among the app's resources.
    static constexpr const char* iconResource = "Images/MenuBarIcon.png";

    StatusMenu(StatusMenuActions actions, StatusMenuState state, bool bridgeAvailable);

    const std::vector<host::MenuItem>& items() const { return items_; }
    // The demo title and the update entry, as they must read when the menu opens; returns the items.
    const std::vector<host::MenuItem>& menuWillOpen();

    // The Dock menu as it must read now (the recording entry's title follows the note taker).
    static std::vector<host::MenuItem> dockMenu(const DockMenuActions& actions);

    // The menu-bar icon: "MenuBarIcon" when the image exists, else the "circle.fill" symbol; with the hint, the
    // image painted blue (no hint without the image).
    static host::StatusIcon icon(const std::optional<std::filesystem::path>& menuBarIcon, bool hintActive);

    // Shows the icon and the menu on the status item and follows the updater's hint; nothing when the item has no
    // button. The status item must outlive the returned subscription.
    Subscription install(host::StatusItem& item, const std::optional<std::filesystem::path>& menuBarIcon,
                         Published<bool>* hintActive);
    // Follows the updater once it exists (it is created after the menu): its hint on the icon, its newest release
    // in the update entry. Nothing on an item without a button. The updater must outlive the returned subscription.
    Subscription followUpdater(host::StatusItem& item, const std::optional<std::filesystem::path>& menuBarIcon,
                               MacUpdater& updater);

  private:
    host::MenuItem* find(const char* id);
    static Subscription followHint(host::StatusItem& item, const std::optional<std::filesystem::path>& menuBarIcon,
                                   Published<bool>& hintActive);

    StatusMenuActions actions_;
    StatusMenuState state_;
    std::vector<host::MenuItem> items_;
};

}  // namespace lf
