#pragma once
#include <optional>
#include <string>

#include "App/State/AppState.h"

namespace lf {

// Whether the island's page leaves room for a wake: an approval, question or chat on display blocks it.
namespace VoiceWakeFilter {
std::optional<std::string> wakeBlocked(IslandView view, IslandMode mode, bool pendingApproval);
}

}  // namespace lf
