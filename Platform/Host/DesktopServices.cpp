#include "Platform/Host/DesktopServices.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace lf {

bool revealInFileViewer(const std::filesystem::path& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

bool openURL(const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

}  // namespace lf
