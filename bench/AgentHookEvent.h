#pragma once
// A hook event of an agent's session as its relay sends it, for the benchmarks that drive the hook path.
#include <string>

#include <nlohmann/json.hpp>

namespace lf::bench {

// `e` (a fixture's payload) as `hookEvent` of `agent`'s session, folder and name (the fixture's own session when
// `agent` is empty), from a terminal the island cannot focus a tab of; its command (a tool's) replaced by `command`
// when given.
inline nlohmann::json agentHookEvent(nlohmann::json e, const std::string& agent, const std::string& hookEvent,
                                     const std::string& command = {}) {
    e["hook_event_name"] = hookEvent;
    if (hookEvent == "UserPromptSubmit") e["prompt"] = "Please refactor the parser";
    if (!command.empty()) e["tool_input"]["command"] = command;
    if (!agent.empty()) {
        e["session_id"] = "bench-" + agent;
        e["cwd"] = "/home/dev/" + agent;
        e["vimbel_agent"] = agent;
    }
    e["term_program"] = "", e["iterm_session_id"] = "", e["term_session_id"] = "";
    e["bundle_id"] = "net.kovidgoyal.kitty";
    return e;
}

}  // namespace lf::bench
