#pragma once
#include <functional>

#include "Platform/UI/View.h"

namespace lf {

class FlowDictation;

// A compact settings panel for push-to-talk dictation: the switch, the key, how to dictate, the permission to
// paste, and the way to the hub.
struct FlowSettingsBox {
    FlowDictation* flow = nullptr;
    // Opens the hub window on its current page.
    std::function<void()> openHub;

    ui::View body(ui::Context& ctx) const;
};

}  // namespace lf
