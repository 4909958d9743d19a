#pragma once
// Containers that give a window its shape: a sidebar column beside a detail area, and tabs.
#include <string>
#include <vector>

#include "Platform/UI/View.h"

namespace lf::ui {

// The sidebar column's width: fixed when minimum and maximum are equal, else the user drags the divider between them.
struct SidebarColumn {
    double minWidth = 200, idealWidth = 200, maxWidth = 200;
    static SidebarColumn fixed(double width) { return {width, width, width}; }
    bool resizable() const { return maxWidth > minWidth; }
};

// A sidebar column at the leading side, the full height, beside a detail area that takes the rest, with a 1-point
// divider between them. A resizable column is dragged by a grip a few points wide over the divider; `width`, when
// given, holds the column's width (so a window can remember it), else the view keeps it.
View NavigationSplitView(View sidebar, View detail, SidebarColumn column = {}, Binding<double> width = {});

// One tab: its title (a localization key), an optional symbol, and what it shows when chosen.
struct TabItem {
    std::string titleKey;
    std::string systemImage;
    View content;
};
// Tabs across the top of a content area that shows the chosen one. A click chooses a tab. The tab bar is one Tab
// stop: Left and Right choose the neighbouring tab, Home and End the first and last. Assistive technology sees each
// tab as a tab, checked while chosen, that can be pressed to choose it.
View TabView(std::vector<TabItem> tabs, Binding<int> selection);

}  // namespace lf::ui
