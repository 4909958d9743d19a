/*
 * Draws a status icon into pixels and shows it in the system tray with a menu built from data.
 * iconImage feeds both statusIconPixels and the tray item's setIcon, so both get the same picture.
 * The menu keeps no entries of its own: setMenu stores a function, and rebuild empties the QMenu
 * and fills it from that function whenever it is about to show. A plain click goes through popUp,
 * which measures the filled menu and has trayMenuOrigin, plain geometry without Qt, choose the
 * corner.
 */
#include "Platform/Host/StatusItem.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cstring>

#include "Platform/Host/HotKeyRegistrar.h"
#include "Platform/UI/Render.h"

namespace lf::host {

namespace {

constexpr int kWidthPoints = 24, kHeightPoints = 18, kPixelScale = 2;

QImage symbolImage(const std::string& name) {
    using namespace ui;
    Bitmap b = renderToImage(View(Image::systemName(name)).foregroundColor(Color::white()),
                             {kWidthPoints, kHeightPoints}, kPixelScale);
    // This QImage only borrows the bitmap's bytes. copy() gives the result its own, since b is
    // gone once the function returns.
    QImage image(b.rgba.data(), b.width, b.height, b.width * 4, QImage::Format_RGBA8888);
    return image.copy();
}

// The icon at 24 × 18 points (48 × 36 pixels); a tint paints only the image's own shape (source-atop).
QImage iconImage(const StatusIcon& icon) {
    QImage source;
    if (icon.image) source.load(QString::fromStdString(icon.image->string()));
    // A null source covers both no image file and one that failed to load. The symbol is returned
    // here in white, before the tint is looked at.
    if (source.isNull()) return symbolImage(icon.symbol.empty() ? "circle.fill" : icon.symbol);
    QImage out(kWidthPoints * kPixelScale, kHeightPoints * kPixelScale, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The file is stretched over the whole 48 × 36 pixels without keeping its proportions: a 36 ×
    // 36 image comes out a third wider.
    p.drawImage(out.rect(), source);
    QColor colour = icon.tint ? QColor(QString::fromStdString(*icon.tint)) : QColor(0xF5, 0xF6, 0xF8);
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(out.rect(), colour);
    return out;
}

}  // namespace

ui::Bitmap statusIconPixels(const StatusIcon& icon) {
    const QImage image = iconImage(icon).convertToFormat(QImage::Format_RGBA8888);
    ui::Bitmap b;
    b.width = image.width();
    b.height = image.height();
    b.scale = kPixelScale;
    b.rgba.resize(size_t(b.width) * size_t(b.height) * 4);
    // Copied row by row, so the packed buffer does not depend on the image's own row stride. At 48
    // pixels wide a row is 192 bytes, and row 1 starts at byte 192.
    for (int y = 0; y < b.height; ++y)
        std::memcpy(b.rgba.data() + size_t(y) * size_t(b.width) * 4, image.constScanLine(y), size_t(b.width) * 4);
    return b;
}

ui::Point trayMenuOrigin(std::optional<ui::Rect> icon, ui::Rect screen, ui::Rect available, ui::Size menu,
                         std::optional<ui::Point> pointer) {
    ui::Point at;
    // An icon rectangle without area says nothing about the place, so it counts as no icon.
    if (icon && icon->width > 0 && icon->height > 0) {
        // On a 1920 × 1080 screen, a 24 × 24 icon at (1800, 0) lies in the top right part: a 200 ×
        // 300 menu opens below it, right edges aligned, at (1824 - 200, 24) = (1624, 24).
        const bool below = icon->midY() < screen.midY();
        const bool right = icon->midX() < screen.midX();
        at = {right ? icon->x : icon->maxX() - menu.width, below ? icon->maxY() : icon->y - menu.height};
    } else if (pointer) {
        at = *pointer;
    } else {
        // The edge the work area leaves out is the panel's; its right end holds the status area.
        const bool bottomPanel = available.maxY() < screen.maxY() && available.y <= screen.y;
        // With a work area of 1920 × 1040 on a 1920 × 1080 screen the panel is at the bottom, and
        // a 200 × 300 menu goes to (1720, 740).
        at = {available.maxX() - menu.width, bottomPanel ? available.maxY() - menu.height : available.y};
    }
    // std::clamp needs its lower bound to be no greater than its upper one. The inner max ensures
    // that for a menu wider than the screen, which then starts at the left edge.
    at.x = std::clamp(at.x, screen.x, std::max(screen.x, screen.maxX() - menu.width));
    at.y = std::clamp(at.y, screen.y, std::max(screen.y, screen.maxY() - menu.height));
    return at;
}

namespace {

class TrayStatusItem final : public StatusItem {
  public:
    TrayStatusItem() {
        // Asked once, at construction: without a tray both pointers stay null for the object's
        // whole life, and the other methods must check tray_ before using either.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
        tray_ = std::make_unique<QSystemTrayIcon>();
        menu_ = std::make_unique<QMenu>();
        tray_->setContextMenu(menu_.get());
        QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] { rebuild(); });
        // A menu-bar item opens its menu on a plain click too, not only on the secondary one.
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, menu_.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // Only the plain click is handled here; the secondary one opens the
                             // menu through setContextMenu.
                             if (reason == QSystemTrayIcon::Trigger) popUp();
                         });
    }

    bool hasButton() const override { return tray_ != nullptr; }

    void setIcon(const StatusIcon& icon) override {
        if (!tray_) return;
        QImage image = iconImage(icon);
        // Marks the 48 × 36 pixels as 24 × 18 points, so high-density panels get the full detail.
        image.setDevicePixelRatio(kPixelScale);
        tray_->setIcon(QIcon(QPixmap::fromImage(image)));
        tray_->setToolTip(QString::fromStdString(icon.accessibilityDescription));
        tray_->show();  // shown with its first icon: the tray refuses an item without one
    }

    void setMenu(std::function<std::vector<MenuItem>()> items) override {
        items_ = std::move(items);
        if (tray_) rebuild();
    }

  private:
    // At the tray, not wherever the pointer last was over one of the app's own windows.
    void popUp() {
        const QRect icon = tray_->geometry();
        QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
        if (!screen) screen = QGuiApplication::primaryScreen();
        // No rebuild is needed on this path, as popup() emits aboutToShow, which fills the menu.
        if (!screen) return menu_->popup(QCursor::pos());
        // Must come before sizeHint(), or the place is worked out from the previous entries.
        // popup() then rebuilds once more through aboutToShow, so the items function runs twice
        // for a click and should be cheap and free of side effects.
        rebuild();
        std::optional<ui::Point> pointer;
        // A Wayland session's pointer is known to XWayland only over X11 windows: a stale place.
        if (!isWaylandSession()) pointer = ui::Point{double(QCursor::pos().x()), double(QCursor::pos().y())};
        const auto rectOf = [](const QRect& r) {
            return ui::Rect{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
        };
        const QSize size = menu_->sizeHint();
        const ui::Point at = trayMenuOrigin(icon.isValid() ? std::optional(rectOf(icon)) : std::nullopt,
                                            rectOf(screen->geometry()), rectOf(screen->availableGeometry()),
                                            {double(size.width()), double(size.height())}, pointer);
        menu_->popup(QPoint(int(at.x), int(at.y)));
    }

    void rebuild() {
        menu_->clear();
        // clear() drops the actions but not the sub-menu widgets, which are children of the menu.
        for (QMenu* sub : menu_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) sub->deleteLater();
        if (items_) fill(*menu_, items_());
    }

    static void fill(QMenu& menu, const std::vector<MenuItem>& items) {
        for (const auto& item : items) {
            // Tested first, so a hidden separator or sub-menu is left out too.
            if (item.hidden) continue;
            if (item.separator) {
                menu.addSeparator();
                continue;
            }
            // An item with entries becomes a sub-menu, filled by recursion; its symbol, key and
            // action are not used.
            if (!item.submenu.empty()) {
                QMenu* sub = menu.addMenu(QString::fromStdString(item.title));
                fill(*sub, item.submenu);
                continue;
            }
            QAction* action = menu.addAction(QString::fromStdString(item.title));
            if (!item.symbol.empty()) action->setIcon(QIcon(QPixmap::fromImage(symbolImage(item.symbol))));
            if (!item.keyEquivalent.empty())
                action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(item.keyEquivalent)));
            // The connection holds its own copy of the function, so it outlives the items vector,
            // and it ends when the action is deleted.
            if (item.action) QObject::connect(action, &QAction::triggered, action, item.action);
        }
    }

    std::unique_ptr<QMenu> menu_;  // outlives the tray icon that shows it
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::function<std::vector<MenuItem>()> items_;
};

}  // namespace

// Returns an object even without a tray; callers learn that from hasButton().
std::unique_ptr<StatusItem> StatusItem::create() {
    return std::make_unique<TrayStatusItem>();
}

}  // namespace lf::host
