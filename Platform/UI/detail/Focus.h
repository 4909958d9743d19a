#pragma once
// Keyboard focus for controls: Tab stops, keys while focused, the focus ring.
#include <functional>

#include "Platform/UI/detail/Accessibility.h"

namespace lf::ui::detail {

struct ControlKeys {
    // Keys while the control has focus, with the control's frame in root coordinates (menus open below it).
    std::function<KeyPressResult(const KeyEvent&, const Rect&)> onKey;
    double ringRadius = 5;                 // the corner radius of the control's own shape
    std::optional<AccessibleInfo> access;  // how assistive technology sees it
};

// Makes a control a Tab stop that takes keys while focused and shows a focus ring. Controls inside a control (the
// button that opens a picker's menu) leave the keys to the outer one. Disabled controls take no focus.
View keyboardControl(View control, ControlKeys keys);

// True for a plain press of one of the keys that activate a focused control.
bool isPressKey(const KeyEvent& e, bool returnToo);

}  // namespace lf::ui::detail
