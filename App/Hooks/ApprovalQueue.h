#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Hooks/HeldConnection.h"
#include "Platform/Foundation/UUID.h"

namespace lf {

// One permission request waiting on the card, its relay held open.
struct QueuedApproval {
    UUID id;
    std::shared_ptr<HeldConnection> connection;
    std::string sessionId;
    std::string pillId;
    std::string projectName;
    std::string cwd;
    std::string tool;
    std::string command;   // what the card shows
    std::string inputKey;  // this exact tool call
    std::optional<std::string> hostApp;
    std::string bundleId;
    double received = 0;  // seconds since 1970

    bool operator==(const QueuedApproval&) const = default;
};

// The waiting permission requests, oldest first; the head is the one on the card.
struct ApprovalQueue {
    static constexpr std::size_t maxEntries = 5;

    std::vector<QueuedApproval> entries;

    bool hasEntries(const std::string& pillId) const;
    // Removes and returns the first entry with that id.
    std::optional<QueuedApproval> remove(const UUID& id);
    // The entries an event with these values shows were answered in the terminal, in queue order: the exact call
    // for PostToolUse and PostToolUseFailure, every request of the session's turn for Stop, StopFailure,
    // UserPromptSubmit, SessionEnd and Interrupt.
    std::vector<QueuedApproval> resolved(const std::string& event, const std::string& sessionId,
                                         const std::string& pillId, const std::string& tool,
                                         const std::string& inputKey) const;
};

}  // namespace lf
