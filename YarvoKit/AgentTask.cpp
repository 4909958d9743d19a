/*
 * Converts pills and approval requests to and from JSON through the to_json and from_json
 * overloads that nlohmann::json finds by argument type. Writing a task therefore calls the badge
 * and source overloads here for its members. Key strings are repeated in each writer and its
 * reader, so the two must change together.
 */
#include "YarvoKit/AgentTask.h"

#include "YarvoKit/JsonCoding.h"

namespace lf {

using namespace json_coding;

namespace {
// One table serves both directions, so a new case needs a row here and a larger array size. A size
// above the row count still compiles and adds a value-initialized pair: approval with an empty
// name.
constexpr std::array<std::pair<PillBadge, std::string_view>, 3> kBadgeNames{{
    {PillBadge::approval, "approval"},
    {PillBadge::finished, "finished"},
    {PillBadge::error, "error"},
}};

constexpr std::array<std::pair<AgentSource, std::string_view>, 3> kSourceNames{{
    {AgentSource::claudeCode, "claudeCode"},
    {AgentSource::n8n, "n8n"},
    {AgentSource::agent, "agent"},
}};
}  // namespace

void to_json(nlohmann::json& j, const PillBadge& v) {
    caseToJson(j, v, kBadgeNames);
}
void from_json(const nlohmann::json& j, PillBadge& v) {
    caseFromJson(j, v, kBadgeNames);
}
void to_json(nlohmann::json& j, const AgentSource& v) {
    caseToJson(j, v, kSourceNames);
}
void from_json(const nlohmann::json& j, AgentSource& v) {
    caseFromJson(j, v, kSourceNames);
}

void to_json(nlohmann::json& j, const AgentTask& t) {
    // Replaces whatever j held, so no old keys survive and the string subscripts below cannot
    // throw on an array or a scalar.
    j = nlohmann::json::object();
    j["id"] = t.id;
    j["name"] = t.name;
    j["color"] = t.color;
    j["state"] = t.state;
    j["stepIndex"] = t.stepIndex;
    j["steps"] = t.steps;
    j["source"] = t.source;
    j["isIntegration"] = t.isIntegration;
    putOptional(j, "emote", t.emote);
    putOptional(j, "miniEye", t.miniEye);
    putOptional(j, "pillBadge", t.pillBadge);
    putOptional(j, "sessionCwd", t.sessionCwd);
    putOptional(j, "sessionBundleId", t.sessionBundleId);
    putOptional(j, "finalLine", t.finalLine);
    putOptional(j, "hostApp", t.hostApp);
}

void from_json(const nlohmann::json& j, AgentTask& t) {
    // Reading goes into a fresh task, so an exception partway leaves t as it was. On success the
    // final move also resets sessionTerminalTab and stepSerial to their defaults, because neither
    // is read from JSON: a t with stepSerial 7 ends with 0.
    AgentTask out;
    out.id = field<std::string>(j, "id");
    out.name = field<std::string>(j, "name");
    out.color = field<std::string>(j, "color");
    out.state = field<BotState>(j, "state");
    out.stepIndex = field<int64_t>(j, "stepIndex");
    out.steps = field<std::vector<std::string>>(j, "steps");
    out.source = field<AgentSource>(j, "source");
    out.isIntegration = field<bool>(j, "isIntegration");
    out.emote = optionalField<BotEmote>(j, "emote");
    out.miniEye = optionalField<EyeShape>(j, "miniEye");
    out.pillBadge = optionalField<PillBadge>(j, "pillBadge");
    out.sessionCwd = optionalField<std::string>(j, "sessionCwd");
    out.sessionBundleId = optionalField<std::string>(j, "sessionBundleId");
    out.finalLine = optionalField<std::string>(j, "finalLine");
    out.hostApp = optionalField<std::string>(j, "hostApp");
    t = std::move(out);
}

void to_json(nlohmann::json& j, const ApprovalInfo& a) {
    j = nlohmann::json::object();
    j["sessionId"] = a.sessionId;
    j["tool"] = a.tool;
    j["command"] = a.command;
    j["inputKey"] = a.inputKey;
    j["pillId"] = a.pillId;
    j["id"] = a.id;
    j["queueCount"] = a.queueCount;
    j["projectName"] = a.projectName;
}

void from_json(const nlohmann::json& j, ApprovalInfo& a) {
    // Same staging as for AgentTask, but all eight members are read through field, none through
    // optionalField.
    ApprovalInfo out;
    out.sessionId = field<std::string>(j, "sessionId");
    out.tool = field<std::string>(j, "tool");
    out.command = field<std::string>(j, "command");
    out.inputKey = field<std::string>(j, "inputKey");
    out.pillId = field<std::string>(j, "pillId");
    out.id = field<UUID>(j, "id");
    out.queueCount = field<int64_t>(j, "queueCount");
    out.projectName = field<std::string>(j, "projectName");
    a = std::move(out);
}

}  // namespace lf
