#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "App/Voice/VoiceIntent.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

// What the running conversation remembers: the last executed intent, so that "et GitHub aussi" or "annule ça" can
// be completed into a whole intent.
struct ConversationContext {
    std::optional<VoiceIntent> lastIntent;

    // Whether the dispatch records this intent as the last one.
    static bool isRecordable(const VoiceIntent& intent);

    // The follow-up intent, or nothing; changes nothing.
    std::optional<VoiceIntent> resolveRelative(std::string_view text, const std::vector<PillDefinition>& pills) const;

  private:
    std::optional<VoiceIntent> applyLastIntent(const std::string& id) const;
    std::optional<VoiceIntent> resolveReverse(const std::string& norm) const;
    static std::optional<VoiceIntent> inverse(const VoiceIntent& intent);
};

}  // namespace lf
