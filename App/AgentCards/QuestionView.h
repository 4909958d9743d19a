#pragma once
// The island page "question": the agent's pending questions one at a time, options, a free answer, then the
// answers sent together; or the questions handed back to the terminal.
#include <cstdint>
#include <string>
#include <vector>

#include "App/AgentCards/AgentCardEnvironment.h"
#include "Platform/UI/View.h"

namespace lf {

class AppState;

// For the island's page switch: `QuestionView{&AppState::shared()}`; the island sizes the page with
// QuestionLayout::height. Leaving the screen with the question unanswered hands it back to the terminal.
struct QuestionView {
    AppState* state = nullptr;
    const AgentCardEnvironment* env = nullptr;  // none: the shared one

    ui::View body(ui::Context&) const;
};

}  // namespace lf
