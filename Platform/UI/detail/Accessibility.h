#pragma once
// How controls describe themselves to assistive technology.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/detail/Core.h"

namespace lf::ui::detail {

struct AccessibleInfo {
    AccessibilityRole role = AccessibilityRole::button;
    std::shared_ptr<Element*> label;  // filled by labelSource(): the label that names the control
    std::string name;                 // used when there is no label (a field's placeholder)
    std::function<std::string()> value;
    std::optional<bool> checked;
    std::optional<AccessibilityRange> range;  // sliders and steppers
    std::function<void()> press, increment, decrement;
    std::function<void(const std::string&)> setValue;
};

// Records the view as one control, under the identity of the view itself (a text field keeps its focus id).
View accessible(View content, AccessibleInfo info);
// Builds the label and remembers its element in the slot, so the control it labels can read its text.
View labelSource(View label, std::shared_ptr<Element*> slot);

// Registers a control built as `element` under `id` (keyboardControl does so for the controls it makes).
void registerAccessible(BuildCtx& ctx, uint64_t id, Element* element, const AccessibleInfo& info, uint64_t focusId);

// The text a text element shows, for assistive technology; none for other elements (Text.cpp).
std::optional<std::string> staticTextOf(const Element* e);

}  // namespace lf::ui::detail
