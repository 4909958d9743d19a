#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "YarvoKit/AgentTask.h"
#include "YarvoKit/RawEnum.h"

namespace lf {

// The catalogue's pill ids, for the code that names a particular pill.
namespace PillId {
inline constexpr const char* claude = "integration_claude";
inline constexpr const char* cursor = "agent_cursor";
inline constexpr const char* antigravity = "agent_antigravity";
inline constexpr const char* codex = "agent_codex";
inline constexpr const char* gemini = "agent_gemini";
inline constexpr const char* copilot = "agent_copilot";
inline constexpr const char* muse = "agent_muse";
inline constexpr const char* opencode = "agent_opencode";
inline constexpr const char* amp = "agent_amp";
inline constexpr const char* hermes = "agent_hermes";
inline constexpr const char* claudeDesktop = "agent_claude-desktop";
inline constexpr const char* anthropic = "ai_anthropic";
inline constexpr const char* google = "ai_google";
inline constexpr const char* openai = "ai_openai";
inline constexpr const char* ollama = "ai_ollama";
inline constexpr const char* lmstudio = "ai_lmstudio";
inline constexpr const char* resend = "integration_resend";
inline constexpr const char* vercel = "integration_vercel";
inline constexpr const char* github = "integration_github";
inline constexpr const char* notion = "integration_notion";
inline constexpr const char* calcom = "integration_calcom";
inline constexpr const char* stripe = "integration_stripe";
inline constexpr const char* music = "integration_music";
inline constexpr const char* spotify = "integration_spotify";
inline constexpr const char* mail = "integration_mail";
inline constexpr const char* whatsapp = "integration_whatsapp";
inline constexpr const char* crypto = "integration_crypto";
inline constexpr const char* portfolio = "integration_portfolio";
}  // namespace PillId

// The groups of the catalogue, in display order.
enum class PillCategory { workspace, agent, ai, service };

template <>
struct RawCases<PillCategory> {
    static constexpr std::array<std::pair<PillCategory, std::string_view>, 4> table{{
        {PillCategory::workspace, "workspace"},
        {PillCategory::agent, "agent"},
        {PillCategory::ai, "ai"},
        {PillCategory::service, "service"},
    }};
};

// The group's heading; the English text is also its localization key.
std::string title(PillCategory category);

// One catalogue entry.
struct PillDefinition {
    std::string id;
    std::string name;
    std::string defaultColor;  // "#RRGGBB", upper case
    PillCategory category = PillCategory::service;
    std::string subtitle;
    AgentSource source = AgentSource::n8n;
    bool comingSoon = false;
    bool githubOnly = false;

    // The label a session of this pill is named by on the cards.
    std::string sessionSubtitle() const;

    bool operator==(const PillDefinition&) const = default;
};

// Every pill the island knows, in display order.
struct PillCatalog {
    PillCatalog() = delete;

    // Built once, safely against concurrent first use; never changed.
    static const std::vector<PillDefinition>& all();
    // The first entry whose id equals the given one exactly.
    static const PillDefinition* definition(std::string_view id);
};

}  // namespace lf
