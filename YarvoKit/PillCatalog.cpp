/*
 * Turns a fixed table of pills into one shared list of definitions. The first call of all() copies
 * the rows into PillDefinition values and passes each subtitle key through L; later calls return
 * that same list, so subtitles keep the text L gave the first time. definition() searches the list
 * by id, while headings and session labels are worked out on each call.
 */
#include "YarvoKit/PillCatalog.h"

#include "Platform/Foundation/Localization.h"

namespace lf {

std::string title(PillCategory category) {
    switch (category) {
        case PillCategory::workspace:
            return L("Where you code");
        case PillCategory::agent:
            return L("Agents");
        case PillCategory::ai:
            return L("AI for the chat");
        case PillCategory::service:
            return L("Services");
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer; the
    // heading is then empty.
    return {};
}

// Compares the id's text, not the pill's name, because the two can differ: the entry with id
// "integration_claude" is named "VS Code", yet its sessions are labelled "Claude Code". Product
// names stay untranslated; ids not listed here, such as "agent_gemini", get the localized general
// label.
std::string PillDefinition::sessionSubtitle() const {
    if (id == PillId::claude) return "Claude Code";
    if (id == PillId::cursor) return "Cursor";
    if (id == PillId::codex) return "Codex";
    if (id == PillId::hermes) return "Hermes";
    if (id == PillId::claudeDesktop) return "Claude Desktop";
    return L("Agent");
}

const std::vector<PillDefinition>& PillCatalog::all() {
    static const std::vector<PillDefinition> entries = [] {
        using C = PillCategory;
        using S = AgentSource;
        // Holds only pointers and plain values so that the table can be constexpr; the strings and
        // the L lookup have to wait until run time.
        struct Row {
            const char* id;
            const char* name;
            const char* color;
            C category;
            const char* subtitleKey;
            S source;
            bool githubOnly;
        };
        // Row order is both the display order and the search order, so a repeated id would hide
        // the later row from definition(). The group comes from the category column, not from the
        // id's prefix: "agent_codex" sits under workspace.
        static constexpr Row rows[] = {
            {PillId::claude, "VS Code", "#F5F6F8", C::workspace, "Integration", S::claudeCode, false},
            {PillId::cursor, "Cursor", "#C0C4CC", C::workspace, "Integration", S::agent, false},
            {PillId::antigravity, "Antigravity", "#E879F9", C::workspace, "Integration", S::agent, true},
            {PillId::codex, "Codex", "#2DD4BF", C::workspace, "Integration", S::agent, true},
            {PillId::gemini, "Gemini CLI", "#8AB4F8", C::agent, "Agent", S::agent, true},
            {PillId::copilot, "Copilot CLI", "#818CF8", C::agent, "Agent", S::agent, true},
            {PillId::muse, "Muse Code", "#38BDF8", C::agent, "Agent", S::agent, true},
            {PillId::opencode, "OpenCode", "#4ADE80", C::agent, "Agent", S::agent, true},
            {PillId::amp, "Amp", "#F59E0B", C::agent, "Agent", S::agent, true},
            {PillId::hermes, "Hermes", "#C084FC", C::agent, "Agent", S::agent, true},
            {PillId::claudeDesktop, "Claude Desktop", "#D97757", C::agent, "Agent", S::agent, false},
            {PillId::anthropic, "Anthropic", "#E07950", C::ai, "Chat", S::n8n, false},
            {PillId::google, "Google AI", "#4285F4", C::ai, "Chat", S::n8n, false},
            {PillId::openai, "OpenAI", "#10A37F", C::ai, "Chat", S::n8n, false},
            {PillId::ollama, "Ollama", "#FACC15", C::ai, "Chat", S::n8n, false},
            {PillId::lmstudio, "LM Studio", "#A3E635", C::ai, "Chat", S::n8n, false},
            {PillId::resend, "Resend", "#22C55E", C::service, "Integration", S::n8n, false},
            {"integration_n8n", "n8n", "#F29B38", C::service, "Integration", S::n8n, false},
            {PillId::vercel, "Vercel", "#7C5CFF", C::service, "Integration", S::n8n, false},
            {PillId::github, "GitHub", "#F4505E", C::service, "Integration", S::n8n, false},
            {PillId::notion, "Notion", "#8C8C8C", C::service, "Integration", S::n8n, false},
            {PillId::calcom, "Cal.com", "#C9956A", C::service, "Integration", S::n8n, false},
            {PillId::stripe, "Stripe", "#0570DE", C::service, "Integration", S::n8n, false},
            {PillId::music, "Apple Music", "#FA2D48", C::service, "Integration", S::n8n, true},
            {PillId::spotify, "Spotify", "#1DB954", C::service, "Integration", S::n8n, true},
            {PillId::mail, "Mail", "#2F8CFF", C::service, "Integration", S::n8n, true},
            {PillId::whatsapp, "WhatsApp", "#25D366", C::service, "Integration", S::n8n, true},
            {PillId::crypto, "Crypto", "#F7931A", C::service, "Integration", S::n8n, false},
            {PillId::portfolio, "Portfolio", "#FFD700", C::service, "Integration", S::n8n, false},
        };
        std::vector<PillDefinition> out;
        out.reserve(std::size(rows));
        // The aggregate is filled by position, so the values must follow the member order of
        // PillDefinition. The literal false is comingSoon, which no row can set.
        for (const auto& r : rows)
            out.push_back(
                PillDefinition{r.id, r.name, r.color, r.category, L(r.subtitleKey), r.source, false, r.githubOnly});
        return out;
    }();
    return entries;
}

// A linear scan that gives null for an unknown id. The pointer leads into the static list, which
// is never resized, so callers may keep it while the program runs.
const PillDefinition* PillCatalog::definition(std::string_view id) {
    for (const auto& entry : all())
        if (entry.id == id) return &entry;
    return nullptr;
}

}  // namespace lf
