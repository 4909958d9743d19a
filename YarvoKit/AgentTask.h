#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/UUID.h"
#include "Platform/Services/TerminalTabs.h"
#include "YarvoKit/EyeShape.h"
#include "YarvoKit/RawEnum.h"

namespace lf {

// The state of an agent pill and the look of the mascot.
enum class BotState {
    idle,
    working,
    thinking,
    searching,
    approval,
    question,
    error,
    finished,
    ratelimit,
    sleeping,
    dizzy
};

template <>
struct RawCases<BotState> {
    static constexpr std::array<std::pair<BotState, std::string_view>, 11> table{{
        {BotState::idle, "idle"},
        {BotState::working, "working"},
        {BotState::thinking, "thinking"},
        {BotState::searching, "searching"},
        {BotState::approval, "approval"},
        {BotState::question, "question"},
        {BotState::error, "error"},
        {BotState::finished, "finished"},
        {BotState::ratelimit, "ratelimit"},
        {BotState::sleeping, "sleeping"},
        {BotState::dizzy, "dizzy"},
    }};
};

// A short expression played once on a pill or the mascot.
enum class BotEmote { love, surprised, proud, wink, yawn, happy, annoyed, listening };

template <>
struct RawCases<BotEmote> {
    static constexpr std::array<std::pair<BotEmote, std::string_view>, 8> table{{
        {BotEmote::love, "love"},
        {BotEmote::surprised, "surprised"},
        {BotEmote::proud, "proud"},
        {BotEmote::wink, "wink"},
        {BotEmote::yawn, "yawn"},
        {BotEmote::happy, "happy"},
        {BotEmote::annoyed, "annoyed"},
        {BotEmote::listening, "listening"},
    }};
};

// What the mascot shows during a voice turn. No raw values.
enum class BotVoiceSubState { none, listening, thinking, speaking };

// The attention glyph on a pill. No raw values; JSON writes the case name.
enum class PillBadge { approval, finished, error };

// Where a pill's events come from. No raw values; JSON writes the case name.
enum class AgentSource { claudeCode, n8n, agent };

void to_json(nlohmann::json& j, const PillBadge& v);
void from_json(const nlohmann::json& j, PillBadge& v);
void to_json(nlohmann::json& j, const AgentSource& v);
void from_json(const nlohmann::json& j, AgentSource& v);

// One pill of the island.
struct AgentTask {
    std::string id;
    std::string name;
    std::string color;  // "#RRGGBB"
    BotState state = BotState::idle;
    int64_t stepIndex = 0;
    std::vector<std::string> steps;
    AgentSource source = AgentSource::agent;
    bool isIntegration = false;
    std::optional<BotEmote> emote;
    std::optional<EyeShape> miniEye;
    std::optional<PillBadge> pillBadge;
    std::optional<std::string> sessionCwd;
    std::optional<std::string> sessionBundleId;
    std::optional<std::string> finalLine;
    std::optional<std::string> hostApp;
    // The terminal tab of the session that owns the pill, where its terminal told it. Runtime only: not written to
    // JSON.
    TerminalTab sessionTerminalTab;
    // Counts every step appended, also the ones that push the oldest out of a full list, so a view can tell a new
    // step from an unchanged list of the same length. Runtime only: not written to JSON.
    int64_t stepSerial = 0;

    // The record's fifteen fields; the step serial is the ticker's bookkeeping, not part of the task's value.
    bool operator==(const AgentTask& o) const {
        return id == o.id && name == o.name && color == o.color && state == o.state && stepIndex == o.stepIndex &&
               steps == o.steps && source == o.source && isIntegration == o.isIntegration && emote == o.emote &&
               miniEye == o.miniEye && pillBadge == o.pillBadge && sessionCwd == o.sessionCwd &&
               sessionBundleId == o.sessionBundleId && finalLine == o.finalLine && hostApp == o.hostApp;
    }
};

void to_json(nlohmann::json& j, const AgentTask& t);
void from_json(const nlohmann::json& j, AgentTask& t);

// The permission request shown on the approval card.
struct ApprovalInfo {
    std::string sessionId;
    std::string tool;
    std::string command;
    std::string inputKey;
    std::string pillId;
    UUID id;
    int64_t queueCount = 0;
    std::string projectName;

    bool operator==(const ApprovalInfo&) const = default;
};

void to_json(nlohmann::json& j, const ApprovalInfo& a);
void from_json(const nlohmann::json& j, ApprovalInfo& a);

}  // namespace lf
