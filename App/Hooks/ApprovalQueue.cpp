/*
 * Finds waiting requests by linear scan of the vector. resolved() only copies its matches, so an
 * entry leaves the queue here solely through remove().
 */
#include "App/Hooks/ApprovalQueue.h"

#include <algorithm>

namespace lf {

bool ApprovalQueue::hasEntries(const std::string& pillId) const {
    return std::any_of(entries.begin(), entries.end(), [&](const QueuedApproval& e) { return e.pillId == pillId; });
}

std::optional<QueuedApproval> ApprovalQueue::remove(const UUID& id) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const QueuedApproval& e) { return e.id == id; });
    if (it == entries.end()) return std::nullopt;
    // Moved out before the erase, which invalidates the iterator; the later entries shift down and
    // keep their order.
    QueuedApproval removed = std::move(*it);
    entries.erase(it);
    return removed;
}

std::vector<QueuedApproval> ApprovalQueue::resolved(const std::string& event, const std::string& sessionId,
                                                    const std::string& pillId, const std::string& tool,
                                                    const std::string& inputKey) const {
    const bool exactCall = event == "PostToolUse" || event == "PostToolUseFailure";
    const bool turnMovedOn = event == "Stop" || event == "StopFailure" || event == "UserPromptSubmit" ||
                             event == "SessionEnd" || event == "Interrupt";
    std::vector<QueuedApproval> out;
    // An event name in neither group resolves nothing.
    if (!exactCall && !turnMovedOn) return out;
    for (const QueuedApproval& e : entries) {
        if (e.pillId != pillId || e.sessionId != sessionId) continue;
        // Tool and input key count only for an exact call; a turn event takes every entry of the
        // same pill and session.
        if (exactCall && (e.tool != tool || e.inputKey != inputKey)) continue;
        out.push_back(e);
    }
    return out;
}

}  // namespace lf
