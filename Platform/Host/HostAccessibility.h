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

}  // namespace lf::host
