/*
 * Gives the reason a wake is refused, or none: a pending approval blocks it in every mode, the
 * page shown only while the island is expanded.
 */
#include "App/Voice/VoiceWakeFilter.h"

namespace lf::VoiceWakeFilter {

std::optional<std::string> wakeBlocked(IslandView view, IslandMode mode, bool pendingApproval) {
    if (pendingApproval) return "approval shown";
    if (mode != IslandMode::expanded) return std::nullopt;
    if (view == IslandView::approval) return "approval shown";
    if (view == IslandView::question) return "question shown";
    if (view == IslandView::prompt) return "chat shown";
    return std::nullopt;
}

}  // namespace lf::VoiceWakeFilter
