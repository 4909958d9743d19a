/*
 * Runs Qt's modal file dialogs from plain option structs and gives the chosen paths back as
 * strings. Both panels share the helpers for the name filter and the start folder, and block in
 * exec() until the user has finished.
 */
#include "Platform/Host/FileDialogs.h"

#include <QDir>
#include <QFileDialog>

namespace lf::host {

namespace {
// Joins the extensions into one glob list: "png" and "json" give "*.png *.json". No extensions
// give an empty string, on which the callers set no filter.
QString filterFor(const std::vector<std::string>& extensions) {
    if (extensions.empty()) return {};
    QStringList globs;
    for (const auto& e : extensions) globs << QStringLiteral("*.") + QString::fromStdString(e);
    return globs.join(QLatin1Char(' '));
}
QString startDir(const std::string& dir) {
    return dir.empty() ? QDir::homePath() : QString::fromStdString(dir);
}
}  // namespace

std::vector<std::string> runOpenPanel(const OpenPanelOptions& o) {
    // Qt's own dialog: the same on every desktop, and it runs without a portal.
    QFileDialog d(nullptr, QString::fromStdString(o.title), startDir(o.directory));
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    d.setAcceptMode(QFileDialog::AcceptOpen);
    if (o.canChooseDirectories && !o.canChooseFiles) {
        d.setFileMode(QFileDialog::Directory);
        d.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        d.setFileMode(o.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (auto f = filterFor(o.allowedExtensions); !f.isEmpty()) d.setNameFilter(f);
    std::vector<std::string> out;
    if (d.exec() != QDialog::Accepted) return out;
    for (const QString& p : d.selectedFiles()) out.push_back(p.toStdString());
    return out;
}

std::optional<std::string> runSavePanel(const SavePanelOptions& o) {
    QFileDialog d(nullptr, QString::fromStdString(o.title), startDir(o.directory));
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setFileMode(QFileDialog::AnyFile);
    if (!o.fileName.empty()) d.selectFile(QString::fromStdString(o.fileName));
    if (auto f = filterFor(o.allowedExtensions); !f.isEmpty()) d.setNameFilter(f);
    // A name typed without an extension gets the first allowed one: "notes" with "json" and "txt"
    // allowed becomes "notes.json".
    if (!o.allowedExtensions.empty()) d.setDefaultSuffix(QString::fromStdString(o.allowedExtensions.front()));
    // The emptiness check comes before front() below, which must not be called on an empty list.
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
    return d.selectedFiles().front().toStdString();
}

}  // namespace lf::host
