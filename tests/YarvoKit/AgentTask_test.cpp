/*
 * Pins down what makes two AgentTask records equal and how AgentTask and ApprovalInfo turn into
 * JSON and back. Most AgentTask tests start from one fully filled record, copy it or its JSON,
 * alter a single thing and check that the comparison or the parse notices. The round trips rely on
 * that same ==, so they can only vouch for fields it compares.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "YarvoKit/AgentTask.h"

using namespace lf;
using nlohmann::json;

namespace {
// Values are given by position, and the last four are all strings, so swapping two of those would
// still compile; the JSON test ties each to its key. Every optional holds a value, which makes a
// later reset() a real change.
AgentTask fullTask() {
    return AgentTask{"agent_codex",
                     "Codex",
                     "#2DD4BF",
                     BotState::working,
                     2,
                     {"Reading", "Editing", "Testing"},
                     AgentSource::agent,
                     true,
                     BotEmote::proud,
                     EyeShape::star,
                     PillBadge::approval,
                     std::string("/home/me/src"),
                     std::string("com.example.term"),
                     std::string("done"),
                     std::string("kitty")};
}
}  // namespace

// Sixteen rows cover fifteen fields, as steps is tried for both order and length. The name and
// color rows change only letter case, so equality must be case-sensitive.
TEST(AgentTask, DiffersWhenAnyOneOfTheFifteenFieldsDiffers) {
    const AgentTask base = fullTask();
    EXPECT_EQ(base, fullTask());
    const std::vector<std::pair<const char*, std::function<void(AgentTask&)>>> changes = {
        {"id", [](AgentTask& t) { t.id = "agent_amp"; }},
        {"name", [](AgentTask& t) { t.name = "codex"; }},
        {"color", [](AgentTask& t) { t.color = "#2dd4bf"; }},
        {"state", [](AgentTask& t) { t.state = BotState::thinking; }},
        {"stepIndex", [](AgentTask& t) { t.stepIndex = 3; }},
        {"steps order", [](AgentTask& t) { std::swap(t.steps[0], t.steps[1]); }},
        {"steps length", [](AgentTask& t) { t.steps.pop_back(); }},
        {"source", [](AgentTask& t) { t.source = AgentSource::claudeCode; }},
        {"isIntegration", [](AgentTask& t) { t.isIntegration = false; }},
        {"emote", [](AgentTask& t) { t.emote.reset(); }},
        {"miniEye", [](AgentTask& t) { t.miniEye = EyeShape::heart; }},
        {"pillBadge", [](AgentTask& t) { t.pillBadge = PillBadge::error; }},
        {"sessionCwd", [](AgentTask& t) { t.sessionCwd.reset(); }},
        {"sessionBundleId", [](AgentTask& t) { t.sessionBundleId = "other"; }},
        {"finalLine", [](AgentTask& t) { t.finalLine = std::string(); }},  // empty is not absent
        {"hostApp", [](AgentTask& t) { t.hostApp.reset(); }},
    };
    for (const auto& [field, change] : changes) {
        // A fresh copy for each row keeps earlier changes from hiding a field that == leaves out.
        AgentTask changed = base;
        change(changed);
        EXPECT_NE(changed, base) << field;
    }
    // The ticker's step serial is no field of the record.
    AgentTask counted = base;
    // Code that looks for changes with == alone will therefore not notice a new serial.
    counted.stepSerial = 41;
    EXPECT_EQ(counted, base);
}

TEST(AgentTask, JsonUsesTheFieldNamesAndRoundTrips) {
    const AgentTask task = fullTask();
    const json j = task;
    // Key order does not matter here, but an extra key fails the comparison, so stepSerial must
    // stay out of the JSON.
    EXPECT_EQ(j, json::parse(R"({
        "id": "agent_codex", "name": "Codex", "color": "#2DD4BF", "state": "working", "stepIndex": 2,
        "steps": ["Reading", "Editing", "Testing"], "source": "agent", "isIntegration": true, "emote": "proud",
        "miniEye": "star", "pillBadge": "approval", "sessionCwd": "/home/me/src",
        "sessionBundleId": "com.example.term", "finalLine": "done", "hostApp": "kitty"})"));
    EXPECT_EQ(j.get<AgentTask>(), task);
}

TEST(AgentTask, OptionalKeysMayBeMissingOrNullAndAreNotWrittenWhenAbsent) {
    // Only hostApp is an explicit null; the other six optional keys are missing, and both forms
    // have to read as absent.
    const json doc = json::parse(R"({"id": "integration_github", "name": "GitHub", "color": "#F4505E",
        "state": "idle", "stepIndex": 0, "steps": [], "source": "n8n", "isIntegration": true, "hostApp": null})");
    const AgentTask t = doc.get<AgentTask>();
    EXPECT_EQ(t.source, AgentSource::n8n);
    // Tests presence, not content: an optional holding an empty string would fail this.
    EXPECT_FALSE(t.emote || t.miniEye || t.pillBadge || t.sessionCwd || t.sessionBundleId || t.finalLine || t.hostApp);
    json back = t;
    // An absent value leaves its key out altogether instead of writing null, although null is
    // accepted on reading.
    EXPECT_FALSE(back.contains("hostApp"));
    EXPECT_FALSE(back.contains("emote"));
    EXPECT_EQ(back.get<AgentTask>(), t);
}

TEST(AgentTask, MalformedDocumentsThrow) {
    const json good = fullTask();
    // Several rows need more than the library's plain conversions: get<int>() would quietly turn
    // 1.5 into 1, and an enum mapped with the library's macro would fall back to its first entry
    // for unknown text. Enum names are case-sensitive too, so "Working" is not "working".
    const std::vector<std::pair<const char*, std::function<void(json&)>>> breakers = {
        {"missing id", [](json& j) { j.erase("id"); }},
        {"missing steps", [](json& j) { j.erase("steps"); }},
        {"state unknown", [](json& j) { j["state"] = "Working"; }},
        {"source unknown", [](json& j) { j["source"] = "claude"; }},
        {"stepIndex fraction", [](json& j) { j["stepIndex"] = 1.5; }},
        {"stepIndex text", [](json& j) { j["stepIndex"] = "1"; }},
        {"step not text", [](json& j) { j["steps"][1] = 4; }},
        {"isIntegration number", [](json& j) { j["isIntegration"] = 1; }},
        {"emote unknown", [](json& j) { j["emote"] = "angry"; }},
        {"hostApp number", [](json& j) { j["hostApp"] = 7; }},
    };
    for (const auto& [what, breakIt] : breakers) {
        json bad = good;
        breakIt(bad);
        // json::exception is the base of the library's missing-key and wrong-type errors, so
        // callers can catch one type for every malformed document.
        EXPECT_THROW(bad.get<AgentTask>(), json::exception) << what;
    }
    // A document that is no object at all must fail the same way.
    EXPECT_THROW(json::array().get<AgentTask>(), json::exception);
}

TEST(ApprovalInfo, JsonRoundTripWithTheUuidAsUpperCaseText) {
    // Parsed from lower-case text, so the upper case expected below has to come from the writer
    // and not from the input.
    const auto id = *UUID::fromString("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    const ApprovalInfo info{"sess-1", "Bash", "rm -rf build", "Bash:rm -rf build", "agent_codex", id, 3, "ledge"};
    const json j = info;
    EXPECT_EQ(j["id"], "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_EQ(j["queueCount"], 3);
    EXPECT_EQ(j["inputKey"], "Bash:rm -rf build");
    EXPECT_EQ(j.get<ApprovalInfo>(), info);
    json bad = j;
    bad["id"] = "not-a-uuid";
    // A UUID that does not parse must surface as a JSON error, not as an empty id or another
    // exception type.
    EXPECT_THROW(bad.get<ApprovalInfo>(), json::exception);
}
