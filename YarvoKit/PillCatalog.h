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
