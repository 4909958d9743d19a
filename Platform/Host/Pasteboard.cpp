#include "Platform/Host/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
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

SystemPasteboard& SystemPasteboard::shared() {
    static SystemPasteboard board;
    return board;
}

}  // namespace lf::host
