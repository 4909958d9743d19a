#pragma once
// The accessibility tree of a host window for Qt's accessibility bridge (AT-SPI on the desktop).
class QAccessibleInterface;
class QWidget;

namespace lf::ui {
class ViewGraph;
}

namespace lf::host {

// The window and, as its children, the controls its views show: role, name, value, state and actions.
QAccessibleInterface* makeHostAccessible(QWidget* window, ui::ViewGraph& graph);
// Tells assistive technology that keyboard focus moved to another view of the window (or to none of them).
void announceFocus(QWidget* window);

}  // namespace lf::host
