#pragma once
// The island pages "finished" and "error": how the focused pill's work ended, the way back to where it ran, and
// "OK". Every button closes the island through "ledgeFinch.islandCollapse".
#include <optional>
#include <string>

#include "App/AgentCards/AgentCardEnvironment.h"
#include "Platform/UI/View.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

class AppState;

// For the island's page switch: `FinishedView{&AppState::shared()}`.
struct FinishedView {
    AppState* state = nullptr;
    const AgentCardEnvironment* env = nullptr;  // none: the shared one

    // The final line (even an empty one), else the newest step that is not a diff step, else "Session finished".
    std::string summary() const;
    ui::View body(ui::Context&) const;
};

// For the island's page switch: `ErrorView{&AppState::shared()}`.
struct ErrorView {
    AppState* state = nullptr;
    const AgentCardEnvironment* env = nullptr;  // none: the shared one

    std::string label() const;
    std::string title() const;
    std::string detail() const;
    // The address of "Open in n8n": the "n8n-url" item when it is a web address; read when the card is drawn.
    std::optional<std::string> n8nAddress() const;
    ui::View body(ui::Context&) const;
};

// Brings the application of a task's session to the front: the Claude Code pill's host terminal, else the
// session's terminal or the first known terminal running, else the desktop's own terminal.
void openSessionApp(const std::optional<AgentTask>& task, const AgentCardEnvironment& env);

}  // namespace lf
