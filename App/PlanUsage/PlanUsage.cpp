/*
 * Converts the plan-usage structs to and from JSON through the json_coding helpers, which also
 * carry the date conversion.
 */
#include "App/PlanUsage/PlanUsage.h"

#include "YarvoKit/JsonCoding.h"

namespace lf {

using namespace json_coding;

void to_json(nlohmann::json& j, const PlanWindow& w) {
    j = {{"usedPct", w.usedPct}, {"resetsAt", encodeDate(w.resetsAt)}};
}

void from_json(const nlohmann::json& j, PlanWindow& w) {
    w = PlanWindow{field<double>(j, "usedPct"), dateField(j, "resetsAt")};
}

void to_json(nlohmann::json& j, const PlanUsage& u) {
    j = nlohmann::json::object();
    putOptional(j, "fiveHour", u.fiveHour);
    putOptional(j, "sevenDay", u.sevenDay);
    j["updatedAt"] = encodeDate(u.updatedAt);
}

void from_json(const nlohmann::json& j, PlanUsage& u) {
    // Filled on the side and assigned last: when a field read throws, the caller's value stays as
    // it was.
    PlanUsage out;
    out.fiveHour = optionalField<PlanWindow>(j, "fiveHour");
    out.sevenDay = optionalField<PlanWindow>(j, "sevenDay");
    out.updatedAt = dateField(j, "updatedAt");
    u = out;
}

}  // namespace lf
