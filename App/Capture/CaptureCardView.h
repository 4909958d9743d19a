#pragma once
// The island's capture page: the screenshot's thumbnail, a hint, and Paste, Copy, Annotate and Ask.
#include "App/Capture/ScreenCapture.h"
#include "Platform/UI/View.h"

namespace lf {

class FlowDictation;

struct CaptureCardView {
    ScreenCapture* capture = nullptr;
    FlowDictation* flow = nullptr;  // none: no dictation hint

    std::string hint() const;
    ui::View body(ui::Context& ctx) const;
};

}  // namespace lf
