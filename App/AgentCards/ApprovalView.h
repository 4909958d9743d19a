#pragma once
// The island page "approval": the head of the approval queue with who asks, what it runs and how many wait; for
// a ready plan the plan card with its three ways on.
#include <optional>
#include <string>

#include "App/AgentCards/AgentCardEnvironment.h"
#include "Platform/UI/View.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

class AppState;

// For the island's page switch: `ApprovalView{&AppState::shared()}`. Each button sends its decision word with the
// id of the request shown to the hook model; the card never touches the queue itself.
struct ApprovalView {
    AppState* state = nullptr;
    const AgentCardEnvironment* env = nullptr;  // none: the shared one

    // The focus task, named after the request's project when it has one.
    std::optional<AgentTask> asker() const;
    bool isPlan() const;
    bool showsAlways() const;
    // "1/N" while two or more requests wait.
    std::optional<std::string> countText() const;
    ui::View body(ui::Context&) const;
};

}  // namespace lf
