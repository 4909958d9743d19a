// The double-click interval follows the desktop's setting as Qt reports it.
#include <QGuiApplication>
#include <QStyleHints>
#include <gtest/gtest.h>

#include "Platform/Host/MouseMonitor.h"

TEST(DoubleClickInterval, FollowsTheDesktopSetting) {
    QStyleHints* hints = qGuiApp->styleHints();
    const int before = hints->mouseDoubleClickInterval();
    for (int ms : {250, 700}) {
        hints->setMouseDoubleClickInterval(ms);
        EXPECT_DOUBLE_EQ(lf::host::doubleClickInterval(), ms / 1000.0);
    }
    hints->setMouseDoubleClickInterval(before);
}
