// Every test process runs with HOME and the XDG folders in a fresh temporary folder, so no test can touch the
// user's files, and with a Qt application object (offscreen in CI) for the code that needs one.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

#include "support/TempHome.h"

int main(int argc, char** argv) {
    lf::test::TempHome home;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
