#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Published.h"
#include "Platform/Host/StatusItem.h"

namespace lf {

// What the menu-bar menu's entries do and what its opening looks at.
struct StatusMenuActions {
    std::function<void()> openUpdate, toggleDemoMode, openIsland, openWeeklyRecap, openFlowHub, openClaudeAccounts,
        openSettings, quit;
};

struct StatusMenuState {
    std::function<bool()> demoActive;
    // The version of a newer release the updater knows, if any.
    std::function<std::optional<std::string>()> newerVersion;
};

// The status item's menu, its icon and the update hint. The menu is built once (the accounts entry only when the
// bridge was available then) and adjusted each time it opens. The Dock menu has no Linux counterpart and is not
// built. Main thread only.
class StatusMenu {
  public:
    // Item ids, in menu order.
    static constexpr const char* update = "update";
    static constexpr const char* updateSeparator = "updateSeparator";
    static constexpr const char* demo = "demo";
    static constexpr const char* openIsland = "openIsland";
    static constexpr const char* weeklyRecap = "weeklyRecap";
    static constexpr const char* hub = "hub";
    static constexpr const char* claudeAccounts = "claudeAccounts";
    static constexpr const char* settings = "settings";
    static constexpr const char* quit = "quit";

    StatusMenu(StatusMenuActions actions, StatusMenuState state, bool bridgeAvailable);

    const std::vector<host::MenuItem>& items() const { return items_; }
    // The demo title and the update entry, as they must read when the menu opens; returns the items.
    const std::vector<host::MenuItem>& menuWillOpen();

    // The menu-bar icon: "MenuBarIcon" when the image exists, else the "circle.fill" symbol; with the hint, the
    // image painted blue (no hint without the image).
    static host::StatusIcon icon(const std::optional<std::filesystem::path>& menuBarIcon, bool hintActive);

    // Shows the icon and the menu on the status item and follows the updater's hint; nothing when the item has no
    // button. The status item must outlive the returned subscription.
    Subscription install(host::StatusItem& item, const std::optional<std::filesystem::path>& menuBarIcon,
                         Published<bool>* hintActive);

  private:
    host::MenuItem* find(const char* id);

    StatusMenuActions actions_;
    StatusMenuState state_;
    std::vector<host::MenuItem> items_;
};

}  // namespace lf
