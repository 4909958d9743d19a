#pragma once
#include <optional>
#include <string>

#include "Platform/UI/View.h"

namespace lf {

class AppState;
class VoiceEngine;

// The breathing orange dot of the listening page; still at full size when its page is not the current one.
struct MicDotView {
    bool active = false;
    ui::View body(ui::Context&) const;
};

// The island's listening page: the dot, "Listening…", then the question awaiting an answer, the live transcript or
// an invitation to speak. Reads only.
struct VoiceListeningView {
    bool isActive = false;
    VoiceEngine* voice = nullptr;
    AppState* state = nullptr;

    std::optional<std::string> pendingQuestionText() const;
    ui::View body(ui::Context&) const;
};

// The island's result page: green with a check for a success, red with a cross otherwise, and the reply.
struct VoiceResultView {
    AppState* state = nullptr;
    ui::View body(ui::Context&) const;
};

}  // namespace lf
