#pragma once
#include "Platform/UI/View.h"

namespace lf {

class DemoEngine;

// The general settings' demo box: what demo mode does, and one button that starts or stops it.
struct DemoSettingsBox {
    DemoEngine* engine = nullptr;

    ui::View body(ui::Context& ctx) const;
};

}  // namespace lf
