#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "App/Hooks/HookContext.h"

namespace lf {

// Which of the server's hand-offs is being routed: the three follow different rules about which agents get a
// card and which are sent back to their terminal.
enum class HookMessageKind { event, permission, question };

// The settings routing reads, passed in so the rules stay a pure function.
struct PillRoutingSettings {
    bool terminalCards = false;   // "terminalCardsEnabled"
    bool hermesApprovals = false;  // "hermesApprovalsEnabled" and the relay has a transport for the answer
};

struct PillRoute {
    enum class Outcome {
        pill,            // the message belongs to `pill`
        ignore,          // an event from no host we know
        askInTerminal,   // a held request the relay is told to ask in its terminal
    };
    Outcome outcome = Outcome::ignore;
    std::string pill;
    // A pill of an agent of its own (named after the agent, no working folder) rather than a workspace pill.
    bool external = false;
    std::string agentName;  // the agent's name, for external pills
    std::optional<std::string> hostApp;  // the terminal that hosts the session

    bool operator==(const PillRoute&) const = default;
};

// An agent name the relay may send for a pill of its own: short lower-case letters, digits and dashes, never
// "claude".
std::optional<std::string> validAgentName(std::string_view name);

// The pill a hook message goes to, from what the relay reported about its agent and host.
PillRoute routePill(HookMessageKind kind, const hook_context::Session& session, const PillRoutingSettings& settings);

}  // namespace lf
