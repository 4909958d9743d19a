// Where the tray's menu opens: at the icon, at the pointer, or at the panel's status corner.
#include <gtest/gtest.h>

#include "Platform/Host/StatusItem.h"

using lf::host::trayMenuOrigin;
using lf::ui::Point;
using lf::ui::Rect;

TEST(TrayMenuOrigin, OpensAtTheTrayWhereverTheDesktopPutsIt) {
    const Rect screen{0, 0, 1280, 800};
    // The origin is top-left: a top panel moves the area's y to 32, a bottom one only shortens it.
    const Rect topBar{0, 32, 1280, 768};     // a panel along the top (GNOME)
    const Rect bottomBar{0, 0, 1280, 756};   // a panel along the bottom (Plasma)
    const Rect noPanel = screen;
    const lf::ui::Size menu{200, 300};
    struct Case {
        const char* what;
        std::optional<Rect> icon;
        Rect available;
        std::optional<Point> pointer;
        Point want;
    };
    // Worked out: the first icon ends at x 1224, less the menu's 200 gives 1024, and y is 4 + 24 =
    // 28. Below the second, the menu would end at 1094, past 800, so it opens at 770 - 300 = 470.
    // The pointer at (1270, 790) is held to 1280 - 200 and 800 - 300.
    const Case cases[] = {
        {"icon top right: below it, right-aligned", Rect{1200, 4, 24, 24}, topBar, Point{5, 5}, {1024, 28}},
        {"icon bottom right: above it", Rect{1240, 770, 24, 24}, bottomBar, std::nullopt, {1064, 470}},
        {"icon top left: below it, left-aligned", Rect{10, 0, 24, 24}, topBar, std::nullopt, {10, 24}},
        {"no icon place, pointer known (X11)", std::nullopt, topBar, Point{600, 10}, {600, 10}},
        {"pointer near the edge: kept on the screen", std::nullopt, topBar, Point{1270, 790}, {1080, 500}},
        {"Wayland, top panel: its right end", std::nullopt, topBar, std::nullopt, {1080, 32}},
        {"Wayland, bottom panel: above its right end", std::nullopt, bottomBar, std::nullopt, {1080, 456}},
        {"Wayland, no panel: the top right corner", std::nullopt, noPanel, std::nullopt, {1080, 0}},
        {"an empty icon rectangle counts as none", Rect{0, 0, 0, 0}, topBar, std::nullopt, {1080, 32}},
    };
    for (const auto& c : cases) {
        // The first case passes both an icon and a pointer, which shows that the icon wins.
        const Point at = trayMenuOrigin(c.icon, screen, c.available, menu, c.pointer);
        EXPECT_EQ(at.x, c.want.x) << c.what;
        EXPECT_EQ(at.y, c.want.y) << c.what;
    }
}
