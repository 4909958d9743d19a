#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Render.h"

namespace lf::host {

// One entry of a menu, as data: App code builds and updates these, the host shows them.
struct MenuItem {
    std::string id;     // the owner's handle on the item
    std::string title;  // shown as it is (already localized)
    bool separator = false;
    bool hidden = false;
    // A key that chooses the item while the menu is open, with ⌘ (shown and typed as Ctrl on Linux): "," or "q".
    std::string keyEquivalent;
    std::string symbol;  // a system symbol name shown beside the title, or none
    std::function<void()> action;
    // Entries of a sub-menu this item opens (then it has no action of its own).
    std::vector<MenuItem> submenu;

    static MenuItem separatorItem(std::string id = {}) {
        MenuItem m;
        m.id = std::move(id);
        m.separator = true;
        return m;
    }
};

// The status item's icon: an image file, else a system symbol; `tint` paints the image's own shape in one colour
// (hex "#RRGGBB"), otherwise it is drawn as a template in the panel's foreground colour.
struct StatusIcon {
    std::optional<std::filesystem::path> image;
    std::string symbol;
    std::optional<std::string> tint;
    std::string accessibilityDescription;
    bool operator==(const StatusIcon&) const = default;
};

// The pixels the status area is given for `icon`: 24 × 18 points at twice their size; the image file when it loads,
// else the symbol.
ui::Bitmap statusIconPixels(const StatusIcon& icon);

// Where the tray's menu opens (its top-left corner, in screen points): against the icon where the tray says where
// it is, on the side toward the screen's middle; else at the pointer where it is known (X11); else (a Wayland
// session, whose status-area host tells its apps nothing) in the far corner of the panel edge the work area leaves
// out, where desktops put the status area. Kept on the screen.
ui::Point trayMenuOrigin(std::optional<ui::Rect> icon, ui::Rect screen, ui::Rect available, ui::Size menu,
                         std::optional<ui::Point> pointer);

// An icon with a menu in the desktop's status area (the system tray). Main thread only.
class StatusItem {
  public:
    virtual ~StatusItem() = default;

    // False when the desktop shows no status area: then the item shows nothing at all.
    virtual bool hasButton() const = 0;
    virtual void setIcon(const StatusIcon& icon) = 0;
    // The menu asks `items` for its entries each time it is about to open, so titles and visibility set there show.
    virtual void setMenu(std::function<std::vector<MenuItem>()> items) = 0;

    // The tray-backed item (QSystemTrayIcon and QMenu).
    static std::unique_ptr<StatusItem> create();
};

}  // namespace lf::host
