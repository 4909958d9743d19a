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
    return {};
}

std::string PillDefinition::sessionSubtitle() const {
    if (id == "integration_claude") return "Claude Code";
    if (id == "agent_cursor") return "Cursor";
    if (id == "agent_codex") return "Codex";
    if (id == "agent_hermes") return "Hermes";
    if (id == "agent_claude-desktop") return "Claude Desktop";
    return L("Agent");
}

const std::vector<PillDefinition>& PillCatalog::all() {
    static const std::vector<PillDefinition> entries = [] {
        using C = PillCategory;
        using S = AgentSource;
        struct Row {
            const char* id;
            const char* name;
            const char* color;
            C category;
            const char* subtitleKey;
            S source;
            bool githubOnly;
        };
        static constexpr Row rows[] = {
            {"integration_claude", "VS Code", "#F5F6F8", C::workspace, "Integration", S::claudeCode, false},
            {"agent_cursor", "Cursor", "#C0C4CC", C::workspace, "Integration", S::agent, false},
            {"agent_antigravity", "Antigravity", "#E879F9", C::workspace, "Integration", S::agent, true},
            {"agent_codex", "Codex", "#2DD4BF", C::workspace, "Integration", S::agent, true},
            {"agent_gemini", "Gemini CLI", "#8AB4F8", C::agent, "Agent", S::agent, true},
            {"agent_copilot", "Copilot CLI", "#818CF8", C::agent, "Agent", S::agent, true},
            {"agent_muse", "Muse Code", "#38BDF8", C::agent, "Agent", S::agent, true},
            {"agent_opencode", "OpenCode", "#4ADE80", C::agent, "Agent", S::agent, true},
            {"agent_amp", "Amp", "#F59E0B", C::agent, "Agent", S::agent, true},
            {"agent_hermes", "Hermes", "#C084FC", C::agent, "Agent", S::agent, true},
            {"agent_claude-desktop", "Claude Desktop", "#D97757", C::agent, "Agent", S::agent, false},
            {"ai_anthropic", "Anthropic", "#E07950", C::ai, "Chat", S::n8n, false},
            {"ai_google", "Google AI", "#4285F4", C::ai, "Chat", S::n8n, false},
            {"ai_openai", "OpenAI", "#10A37F", C::ai, "Chat", S::n8n, false},
            {"ai_ollama", "Ollama", "#FACC15", C::ai, "Chat", S::n8n, false},
            {"ai_lmstudio", "LM Studio", "#A3E635", C::ai, "Chat", S::n8n, false},
            {"integration_resend", "Resend", "#22C55E", C::service, "Integration", S::n8n, false},
            {"integration_n8n", "n8n", "#F29B38", C::service, "Integration", S::n8n, false},
            {"integration_vercel", "Vercel", "#7C5CFF", C::service, "Integration", S::n8n, false},
            {"integration_github", "GitHub", "#F4505E", C::service, "Integration", S::n8n, false},
            {"integration_notion", "Notion", "#8C8C8C", C::service, "Integration", S::n8n, false},
            {"integration_calcom", "Cal.com", "#C9956A", C::service, "Integration", S::n8n, false},
            {"integration_stripe", "Stripe", "#0570DE", C::service, "Integration", S::n8n, false},
            {"integration_music", "Apple Music", "#FA2D48", C::service, "Integration", S::n8n, true},
            {"integration_spotify", "Spotify", "#1DB954", C::service, "Integration", S::n8n, true},
            {"integration_mail", "Mail", "#2F8CFF", C::service, "Integration", S::n8n, true},
            {"integration_whatsapp", "WhatsApp", "#25D366", C::service, "Integration", S::n8n, true},
            {"integration_crypto", "Crypto", "#F7931A", C::service, "Integration", S::n8n, false},
            {"integration_portfolio", "Portfolio", "#FFD700", C::service, "Integration", S::n8n, false},
        };
        std::vector<PillDefinition> out;
        out.reserve(std::size(rows));
        for (const auto& r : rows)
            out.push_back(
                PillDefinition{r.id, r.name, r.color, r.category, L(r.subtitleKey), r.source, false, r.githubOnly});
        return out;
    }();
    return entries;
}

const PillDefinition* PillCatalog::definition(std::string_view id) {
    for (const auto& entry : all())
        if (entry.id == id) return &entry;
    return nullptr;
}

}  // namespace lf
