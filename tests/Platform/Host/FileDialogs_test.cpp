// The open and save panels, driven as a user would: the dialog is found while it runs and answered.
#include "Platform/Host/FileDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <fstream>

#include "support/TempHome.h"

using namespace lf;

namespace {
// Answers the next modal file dialog with a file name in its folder (accept), or cancels it (empty name).
void answerDialog(std::string name) {
    QTimer::singleShot(50, [name] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d) return answerDialog(name);
        if (name.empty()) return d->reject();
        // Typed into the name field, as a user would.
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) return answerDialog(name);
        edit->setText(QString::fromStdString(name));
        QMetaObject::invokeMethod(d, "accept");
    });
}
}  // namespace

TEST(FileDialogs, OpenAndSavePanelsReturnTheChoiceAndNothingWhenCancelled) {
    test::TempHome home;
    auto dir = home.path() / "docs";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "gowa") << "#!/bin/sh\n";
    host::OpenPanelOptions open;
    open.directory = dir.string();
    answerDialog("gowa");
    auto chosen = host::runOpenPanel(open);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], (dir / "gowa").string());
    answerDialog("");
    EXPECT_TRUE(host::runOpenPanel(open).empty());

    host::SavePanelOptions save;
    save.directory = dir.string();
    save.allowedExtensions = {"json"};
    answerDialog("export");
    auto path = host::runSavePanel(save);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (dir / "export.json").string());  // the extension is added
    answerDialog("");
    EXPECT_FALSE(host::runSavePanel(save));
}
