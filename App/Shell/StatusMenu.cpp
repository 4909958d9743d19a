/*
 * Builds the status item's menu as a fixed list and refreshes it in place whenever the menu is
 * about to open. The constructor decides which entries exist; menuWillOpen finds them by id and
 * rewrites titles, hidden flags and the Dock sub-menu from the callbacks in state_. install ties
 * menu and icon to a status item, and followUpdater can later give state_ a source of newer
 * versions. Both use followHint to repaint the icon as the hint changes.
 */
#include "App/Shell/StatusMenu.h"

#include "App/State/MacUpdater.h"
#include "Platform/Foundation/Localization.h"

namespace lf {

namespace {

// The title key is resolved here, once, so an entry whose text depends on state needs its title
// set again in menuWillOpen.
host::MenuItem entry(const char* id, const std::string& titleKey, std::function<void()> action,
                     std::string keyEquivalent = {}) {
    host::MenuItem m;
    m.id = id;
    m.title = L(titleKey);
    m.action = std::move(action);
    m.keyEquivalent = std::move(keyEquivalent);
    return m;
}

}  // namespace

StatusMenu::StatusMenu(StatusMenuActions actions, StatusMenuState state, bool bridgeAvailable)
    : actions_(std::move(actions)), state_(std::move(state)) {
    // The update entry and its separator are created hidden, so showing them later only flips
    // flags and the list keeps its order.
    host::MenuItem updateItem = entry(update, "", actions_.openUpdate);
    updateItem.title.clear();
    updateItem.symbol = "arrow.down.circle.fill";
    updateItem.hidden = true;
    items_.push_back(updateItem);
    auto updateSep = host::MenuItem::separatorItem(updateSeparator);
    updateSep.hidden = true;
    items_.push_back(updateSep);
    items_.push_back(entry(demo, "Demo mode", actions_.toggleDemoMode));
    items_.push_back(host::MenuItem::separatorItem());
    items_.push_back(entry(openIsland, "Open Yarvo", actions_.openIsland));
    if (actions_.captureScreen) items_.push_back(entry(capture, "shortcut.capture", actions_.captureScreen));
    items_.push_back(host::MenuItem::separatorItem());
    items_.push_back(entry(weeklyRecap, "Weekly recap", actions_.openWeeklyRecap));
    items_.push_back(entry(hub, "hub.menu", actions_.openFlowHub));
    if (bridgeAvailable) items_.push_back(entry(claudeAccounts, "Claude accounts…", actions_.openClaudeAccounts));
    items_.push_back(entry(settings, "Settings…", actions_.openSettings, ","));
    if (state_.dockMenu) {
        host::MenuItem dockItem = entry(dock, "menu.dock", nullptr);
        dockItem.submenu = state_.dockMenu();
        items_.push_back(dockItem);
    }
    items_.push_back(host::MenuItem::separatorItem());
    items_.push_back(entry(quit, "Quit", actions_.quit, "q"));
}

// The pointer leads into items_ and stays valid because the list does not grow after construction.
// menuWillOpen counts on the constructor having added demo, update and updateSeparator, and dock
// whenever state_.dockMenu is set.
host::MenuItem* StatusMenu::find(const char* id) {
    for (auto& item : items_)
        if (item.id == id) return &item;
    return nullptr;
}

const std::vector<host::MenuItem>& StatusMenu::menuWillOpen() {
    bool demoOn = state_.demoActive && state_.demoActive();
    find(demo)->title = L(demoOn ? "demo.stop" : "Demo mode");
    auto newer = state_.newerVersion ? state_.newerVersion() : std::nullopt;
    auto* updateItem = find(update);
    if (newer) updateItem->title = L("update.menu %@", *newer);
    updateItem->hidden = !newer;
    find(updateSeparator)->hidden = !newer;
    if (state_.dockMenu) find(dock)->submenu = state_.dockMenu();
    return items_;
}

// Without startDictation the dictation entry falls back to opening the hub; without isRecording
// the recording entry gets its not-recording title.
std::vector<host::MenuItem> StatusMenu::dockMenu(const DockMenuActions& actions) {
    const bool recording = actions.isRecording && actions.isRecording();
    return {
        entry(dockDictation, "hub.page.dictation", actions.startDictation ? actions.startDictation : actions.openFlowHub),
        entry(dockNotes, "hub.page.notes", actions.openNotes),
        entry(dockRecording, recording ? "notes.stop" : "hub.record-call", actions.toggleCallRecording),
        host::MenuItem::separatorItem(),
        entry(dockOpenIsland, "Open Yarvo", actions.openIsland),
        entry(dockSettings, "Settings…", actions.openSettings),
    };
}

host::StatusIcon StatusMenu::icon(const std::optional<std::filesystem::path>& menuBarIcon, bool hintActive) {
    host::StatusIcon i;
    i.accessibilityDescription = "Yarvo";
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as missing and yields
    // the symbol instead of throwing.
    if (menuBarIcon && std::filesystem::exists(*menuBarIcon, ec)) {
        i.image = *menuBarIcon;
        if (hintActive) i.tint = "#3B82F6";
    } else {
        i.symbol = "circle.fill";
    }
    return i;
}

Subscription StatusMenu::install(host::StatusItem& item, const std::optional<std::filesystem::path>& menuBarIcon,
                                 Published<bool>* hintActive) {
    if (!item.hasButton()) return {};
    item.setIcon(icon(menuBarIcon, false));
    // The closure holds this object by pointer, so the StatusMenu must live as long as the item
    // can open its menu.
    item.setMenu([this] { return menuWillOpen(); });
    if (!hintActive) return {};
    return followHint(item, menuBarIcon, *hintActive);
}

Subscription StatusMenu::followHint(host::StatusItem& item, const std::optional<std::filesystem::path>& menuBarIcon,
                                    Published<bool>& hintActive) {
    // The path is captured by value because the caller's may be gone when the hint changes; the
    // item is only referenced.
    return hintActive.sink([&item, menuBarIcon](const bool& on) { item.setIcon(icon(menuBarIcon, on)); },
                           SinkOptions{.removeDuplicates = true});
}

Subscription StatusMenu::followUpdater(host::StatusItem& item, const std::optional<std::filesystem::path>& menuBarIcon,
                                       MacUpdater& updater) {
    if (!item.hasButton()) return {};
    // Replaces the earlier version source. menuWillOpen calls this closure at each opening, so the
    // updater must live as long as the menu can open. A latest release that is not newer gives
    // nullopt, which hides the entry.
    state_.newerVersion = [&updater]() -> std::optional<std::string> {
        const auto& latest = updater.latest.get();
        if (latest && MacUpdate::isNewer(latest->version, MacUpdater::currentVersion())) return latest->version;
        return std::nullopt;
    };
    return followHint(item, menuBarIcon, updater.hintActive);
}

}  // namespace lf
