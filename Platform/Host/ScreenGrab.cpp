/*
 * Turns the desktop or a picture file into a tightly packed, fully opaque RGBA bitmap. On X11 the
 * pixels come at once from the root window; on a Wayland session the desktop portal writes a file,
 * which is loaded, removed if it looks newly written, and handed to the callback later. Both ways
 * end in opaqueBitmap, so the pixel layout is the same, and crop works on that layout by copying
 * pieces of rows.
 */
#include "Platform/Host/ScreenGrab.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cstring>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Host/HotKeyRegistrar.h"
#include "Platform/Services/DesktopPortal.h"

namespace lf::host {

namespace {

// A screen's picture has no alpha: every pixel is opaque.
std::optional<ui::Bitmap> opaqueBitmap(const QImage& image, double scale) {
    // The image must already be in Format_RGBA8888, as its callers convert it: the copy below
    // takes four bytes per pixel as they stand.
    if (image.isNull()) return std::nullopt;
    ui::Bitmap out;
    out.width = image.width();
    out.height = image.height();
    out.scale = scale;
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    // QImage has its own row stride while the bitmap's rows touch, so each row is copied by
    // itself: at width 3, row 2 starts at byte 24.
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.rgba.data() + static_cast<size_t>(y) * out.width * 4, image.constScanLine(y),
                    static_cast<size_t>(out.width) * 4);
    for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
    return out;
}

}  // namespace

std::optional<ui::Bitmap> grabDesktop() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || QGuiApplication::platformName() != "xcb") {
        // Logged once per process, so that repeated grabs do not fill the log.
        static bool said = false;
        if (!said) appendAppLog("[Capture] screen grab unavailable on this platform");
        said = true;
        return std::nullopt;
    }
    // Window 0 is the root window: every screen of the X display at once.
    const QRect all = screen->virtualGeometry();
    const QImage grabbed =
        screen->grabWindow(0, all.x(), all.y(), all.width(), all.height()).toImage().convertToFormat(QImage::Format_RGBA8888);
    return opaqueBitmap(grabbed, screen->devicePixelRatio());
}

std::optional<ui::Bitmap> loadPicture(const std::string& path, double scale) {
    QImage image;
    if (!image.load(QString::fromStdString(path))) return std::nullopt;
    return opaqueBitmap(image.convertToFormat(QImage::Format_RGBA8888), scale);
}

std::optional<ui::Bitmap> takePortalScreenshot(const std::string& path, double scale,
                                               std::filesystem::file_time_type requested) {
    auto picture = loadPicture(path, scale);
    if (!picture) return picture;
    std::error_code ec;
    // This looks at a link itself, so a link is not a regular file and stays. The next call
    // overwrites ec, but a failed status is not a regular file either.
    const auto status = std::filesystem::symlink_status(path, ec);
    const auto written = std::filesystem::last_write_time(path, ec);
    // File times are coarse on some file systems: a second of slack.
    if (!ec && std::filesystem::is_regular_file(status) && written >= requested - std::chrono::seconds(1)) {
        // A failed removal is only logged; the picture is already in memory and is still returned.
        if (!std::filesystem::remove(path, ec) || ec)
            appendAppLog("[Capture] the desktop's screenshot could not be removed: " + path);
    }
    return picture;
}

void grabDesktop(std::function<void(std::optional<ui::Bitmap>)> done) {
    // Outside Wayland, done runs before this function returns.
    if (!isWaylandSession()) return done(grabDesktop());
    // XWayland's root window shows no Wayland window: the desktop itself takes the picture.
    QScreen* screen = QGuiApplication::primaryScreen();
    const double scale = screen ? screen->devicePixelRatio() : 1.0;
    // Taken before the request goes out and on the file clock, so it compares directly with the
    // saved file's write time.
    const auto requested = std::filesystem::file_time_type::clock::now();
    DesktopPortal::shared().screenshot([done, scale, requested](std::optional<std::string> path, std::string error) {
        if (!path) {
            appendAppLog("[Capture] the desktop gave no screenshot: " + error);
            return done(std::nullopt);
        }
        auto picture = takePortalScreenshot(*path, scale, requested);
        if (!picture) appendAppLog("[Capture] the desktop's screenshot could not be read: " + *path);
        done(std::move(picture));
    });
}

std::optional<ui::Bitmap> crop(const ui::Bitmap& image, int x, int y, int width, int height) {
    // Both corners are clamped to the picture: x = -10 with width 30 gives columns 0 to 20, so 20
    // pixels remain.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(image.width, x + width), y1 = std::min(image.height, y + height);
    // Also catches a zero or negative width or height.
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    ui::Bitmap out;
    out.width = x1 - x0;
    out.height = y1 - y0;
    out.scale = image.scale;
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    for (int row = 0; row < out.height; ++row)
        std::memcpy(out.rgba.data() + static_cast<size_t>(row) * out.width * 4,
                    image.rgba.data() + (static_cast<size_t>(y0 + row) * image.width + x0) * 4,
                    static_cast<size_t>(out.width) * 4);
    return out;
}

}  // namespace lf::host
