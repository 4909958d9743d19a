/*
 * Picks the pill that a hook message belongs to, or tells the caller to ignore it or leave the
 * question to the terminal. routePill chooses one set of rules by message kind; each set tests the
 * agent name first where it matters, then the program hosting the session, and the first match
 * wins. Nothing here keeps state, so the same session and settings lead to the same route as long
 * as the host lookups agree.
 */
#include "App/Hooks/PillRouting.h"

#include "App/Hooks/ClaudeHost.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

namespace {

constexpr std::size_t maxAgentNameLength = 24;

PillRoute to(std::string pill, std::optional<std::string> hostApp = std::nullopt) {
    PillRoute r;
    r.outcome = PillRoute::Outcome::pill;
    r.pill = std::move(pill);
    r.hostApp = std::move(hostApp);
    return r;
}

// The prefix keeps these ids apart from the built-in pills: agent "muse" gets pill "agent_muse",
// while agentName stays "muse".
PillRoute toAgent(const std::string& agent, std::optional<std::string> hostApp = std::nullopt) {
    PillRoute r = to("agent_" + agent, std::move(hostApp));
    r.external = true;
    r.agentName = agent;
    return r;
}

PillRoute outcome(PillRoute::Outcome o) {
    PillRoute r;
    r.outcome = o;
    return r;
}

std::optional<std::string> terminalHost(const hook_context::Session& s) {
    if (auto host = ClaudeHost::terminal(s.termProgram, s.bundleId)) return host->bundleId;
    return std::nullopt;
}

// Ordinary events: any valid agent gets a pill of its own; Claude's pill takes events from editors and
// catalogued terminals only.
PillRoute routeEvent(const hook_context::Session& s) {
    // Must come before the general agent test, since "codex" also passes validAgentName and would
    // otherwise land on "agent_codex".
    if (s.rawAgent == "codex") return to(PillId::codex);
    if (auto agent = validAgentName(s.rawAgent)) return toAgent(*agent);
    // Tested before VS Code, so a session that matches both goes to Cursor's pill.
    if (hook_context::isCursor(s.bundleId)) return to(PillId::cursor);
    if (hook_context::isVSCode(s.termProgram, s.bundleId)) return to(PillId::claude);
    if (auto host = terminalHost(s)) return to(PillId::claude, host);
    return outcome(PillRoute::Outcome::ignore);
}

// Questions: Codex, Cursor and Claude only; Claude in a terminal only when terminal cards are on.
PillRoute routeQuestion(const hook_context::Session& s, const PillRoutingSettings& settings) {
    const bool cursor = hook_context::isCursor(s.bundleId);
    const bool editorHosted = cursor || hook_context::isVSCode(s.termProgram, s.bundleId);
    // An editor-hosted session carries no hostApp; the terminal is looked up only outside editors.
    const std::optional<std::string> host = editorHosted ? std::nullopt : terminalHost(s);
    if (s.rawAgent == "codex") return to(PillId::codex, host);
    if (cursor) return to(PillId::cursor);
    // Outside an editor, both a known terminal and the terminalCards setting are needed for a
    // card.
    if (!editorHosted && (!host || !settings.terminalCards)) return outcome(PillRoute::Outcome::askInTerminal);
    return to(PillId::claude, host);
}

// Permission requests: only agents whose relay waits for an answer get the card; Claude in a terminal only when
// terminal cards are on.
PillRoute routePermission(const hook_context::Session& s, const PillRoutingSettings& settings) {
    const bool cursor = hook_context::isCursor(s.bundleId);
    const bool editorHosted = cursor || hook_context::isVSCode(s.termProgram, s.bundleId);
    const std::optional<std::string> host = editorHosted ? std::nullopt : terminalHost(s);
    if (s.rawAgent == "hermes" && settings.hermesApprovals) return toAgent("hermes", host);
    if (s.rawAgent == "codex") return to(PillId::codex, host);
    if (s.rawAgent == "copilot" || s.rawAgent == "muse") return toAgent(s.rawAgent, host);
    // Catches the remaining named agents, including "hermes" while hermesApprovals is off. It must
    // follow the exceptions above, whose names are valid too.
    if (validAgentName(s.rawAgent)) return outcome(PillRoute::Outcome::askInTerminal);
    // Only names validAgentName refuses get here: empty, "claude" or malformed ones.
    return routeQuestion(s, settings);
}


}  // namespace

std::optional<std::string> validAgentName(std::string_view name) {
    // Refusing "claude" sends its sessions on to the host tests instead of an "agent_claude" pill.
    if (name.empty() || name.size() > maxAgentNameLength || name == "claude") return std::nullopt;
    // Uppercase is refused, not folded: "my-agent2" passes, "My-Agent" and "my_agent" do not.
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
    return std::string(name);
}

PillRoute routePill(HookMessageKind kind, const hook_context::Session& session, const PillRoutingSettings& settings) {
    switch (kind) {
        case HookMessageKind::event:
            return routeEvent(session);
        case HookMessageKind::permission:
            return routePermission(session, settings);
        case HookMessageKind::question:
            return routeQuestion(session, settings);
    }
    return outcome(PillRoute::Outcome::ignore);
}

}  // namespace lf
