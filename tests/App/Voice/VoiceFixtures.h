/*
 * Builds a fixed list of pill definitions for voice tests to match spoken names against, returned
 * by value so that a test can change its own copy.
 */
#pragma once
#include <vector>

#include "YarvoKit/PillCatalog.h"

namespace lf::test {

// A small catalogue: three workspace pills, two pills whose names end in "Code", the music services and a few
// integrations.
inline std::vector<PillDefinition> voicePills() {
    // Sets three fields only; whatever else a PillDefinition holds keeps its default.
    auto pill = [](const char* id, const char* name, PillCategory category) {
        PillDefinition p;
        p.id = id;
        p.name = name;
        p.category = category;
        return p;
    };
    // "VS Code" and "Muse Code" share their last word but sit in different categories, so "code"
    // alone fits two entries. Renaming either removes that ambiguity.
    return {
        pill("integration_claude", "VS Code", PillCategory::workspace),
        pill("agent_cursor", "Cursor", PillCategory::workspace),
        pill("agent_codex", "Codex", PillCategory::workspace),
        pill("agent_muse", "Muse Code", PillCategory::agent),
        pill("agent_gemini", "Gemini CLI", PillCategory::agent),
        pill("integration_github", "GitHub", PillCategory::service),
        pill("integration_stripe", "Stripe", PillCategory::service),
        pill("integration_notion", "Notion", PillCategory::service),
        pill("integration_vercel", "Vercel", PillCategory::service),
        pill("integration_calcom", "Cal.com", PillCategory::service),
        pill("integration_music", "Apple Music", PillCategory::service),
        pill("integration_spotify", "Spotify", PillCategory::service),
    };
}

}  // namespace lf::test
