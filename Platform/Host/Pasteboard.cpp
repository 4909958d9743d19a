/*
 * Passes text to and from Qt's application clipboard, and puts pictures on it, through one board
 * shared by the process.
 */
#include "Platform/Host/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace lf::host {

std::optional<std::string> SystemPasteboard::string() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void SystemPasteboard::setString(const std::string& s) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(s));
}

void SystemPasteboard::setImage(const ui::Bitmap& image) {
    // The QImage only borrows the bitmap's pixels, four bytes each with no row padding; copy()
    // gives the clipboard its own.
    const QImage view(image.rgba.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    QGuiApplication::clipboard()->setImage(view.copy());
}

SystemPasteboard& SystemPasteboard::shared() {
    static SystemPasteboard board;
    return board;
}

}  // namespace lf::host
