/*
 * Turns the folder into a file URL and lets Qt's desktop services open it.
 */
#include "Platform/Host/FileViewer.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace lf {

bool revealInFileViewer(const std::filesystem::path& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

}  // namespace lf
