/*
 * Runs one table of situations through routePill, which turns a message kind, a session and two
 * settings into a PillRoute. Each row gives the agent, TERM_PROGRAM and bundle id a hook reported,
 * along with the whole route expected for them, so a row fails on any field that differs. The rows
 * are grouped as ordinary events, permission requests and questions, because the same session can
 * be routed differently for each. A second test pins down which agent names validAgentName
 * accepts, the rule behind rows where a malformed name is dropped and the host decides instead.
 */
#include "App/Hooks/PillRouting.h"

#include <gtest/gtest.h>

#include "YarvoKit/PillCatalog.h"

namespace lf {
namespace {

using Outcome = PillRoute::Outcome;
using K = HookMessageKind;

// A row lists its expected values in the order of these fields. Where the outcome is ignore or
// askInTerminal, the pill and agent name are empty, external is false and there is no host, so a
// route that shows nothing must also carry nothing over.
struct Case {
    const char* label;
    K kind;
    hook_context::Session session;  // sessionId, cwd, rawAgent, termProgram, bundleId
    PillRoutingSettings settings;   // terminalCards, hermesApprovals
    Outcome outcome;
    const char* pill;
    // In the rows, external is true exactly where agentName is filled: gemini, hermes, copilot and
    // muse. Codex, cursor and claude pills have false and an empty name.
    bool external;
    const char* agentName;
    // Expected as the catalogued identifier, not as the session reported it: a TERM_PROGRAM of
    // kitty becomes net.kovidgoyal.kitty. It stays empty for editors, and also for ordinary events
    // that go to an agent's own pill, even when they come from a terminal. Codex under GNOME
    // Terminal has no host for an event but has one for a permission request.
    std::optional<std::string> hostApp;
};

// With terminalCards off, a request from a plain terminal is left to that terminal, while codex,
// cursor and vscode rows still get a pill.
const PillRoutingSettings off{false, false};
const PillRoutingSettings cards{true, false};
// Hermes needs its own flag: with only terminalCards on, its permission request is answered in the
// terminal.
const PillRoutingSettings hermes{true, true};

// The session id and folder are the same for each row, so a difference in the route can only come
// from the agent, the terminal, the bundle id, the kind or the settings. Fields a hook did not
// report are passed as empty strings, not as null.
hook_context::Session from(const char* agent, const char* termProgram, const char* bundleId) {
    return {"s1", "/w/p", agent, termProgram, bundleId};
}

const std::string gnome = "org.gnome.Terminal";
const std::string kitty = "net.kovidgoyal.kitty";
const std::string cursorId = "com.todesktop.230313mzl4w4u92";

// clang-format off
const Case cases[] = {
    // Ordinary events.
    {"codex in a terminal", K::event, from("codex", "", "org.gnome.Terminal"), off, Outcome::pill, PillId::codex, false, "", std::nullopt},
    {"own agent", K::event, from("gemini", "", ""), off, Outcome::pill, PillId::gemini, true, "gemini", std::nullopt},
    {"hermes event", K::event, from("hermes", "kitty", ""), off, Outcome::pill, PillId::hermes, true, "hermes", std::nullopt},
    {"claude never has a pill of its own", K::event, from("claude", "", "cursor"), off, Outcome::pill, PillId::cursor, false, "", std::nullopt},
    {"invalid agent name falls back to the host", K::event, from("Gemini CLI", "vscode", ""), off, Outcome::pill, PillId::claude, false, "", std::nullopt},
    {"cursor by bundle id", K::event, from("", "", "COM.todesktop.230313MZL4W4U92"), off, Outcome::pill, PillId::cursor, false, "", std::nullopt},
    {"vscode terminal", K::event, from("", "vscode", "org.gnome.Terminal"), off, Outcome::pill, PillId::claude, false, "", std::nullopt},
    {"catalogued terminal keeps its host", K::event, from("", "", "org.gnome.Terminal"), off, Outcome::pill, PillId::claude, false, "", gnome},
    {"terminal by TERM_PROGRAM", K::event, from("", "kitty", ""), off, Outcome::pill, PillId::claude, false, "", kitty},
    {"unknown host is ignored", K::event, from("", "screen", "com.example.unknown"), cards, Outcome::ignore, "", false, "", std::nullopt},

    // Permission requests.
    {"hermes with approvals and transport", K::permission, from("hermes", "kitty", ""), hermes, Outcome::pill, PillId::hermes, true, "hermes", kitty},
    {"hermes without approvals asks in its terminal", K::permission, from("hermes", "", ""), cards, Outcome::askInTerminal, "", false, "", std::nullopt},
    {"codex request keeps its terminal", K::permission, from("codex", "", "org.gnome.Terminal"), off, Outcome::pill, PillId::codex, false, "", gnome},
    {"codex in cursor has no terminal", K::permission, from("codex", "", "cursor"), off, Outcome::pill, PillId::codex, false, "", std::nullopt},
    {"copilot", K::permission, from("copilot", "", ""), off, Outcome::pill, PillId::copilot, true, "copilot", std::nullopt},
    {"muse in a terminal", K::permission, from("muse", "kitty", ""), off, Outcome::pill, PillId::muse, true, "muse", kitty},
    {"other agents ask in their terminal", K::permission, from("gemini", "vscode", ""), cards, Outcome::askInTerminal, "", false, "", std::nullopt},
    {"cursor request", K::permission, from("", "kitty", "cursor"), off, Outcome::pill, PillId::cursor, false, "", std::nullopt},
    {"vscode request needs no terminal cards", K::permission, from("", "vscode", ""), off, Outcome::pill, PillId::claude, false, "", std::nullopt},
    {"terminal request with terminal cards", K::permission, from("claude", "", "org.gnome.Terminal"), cards, Outcome::pill, PillId::claude, false, "", gnome},
    {"terminal request without terminal cards", K::permission, from("", "", "org.gnome.Terminal"), off, Outcome::askInTerminal, "", false, "", std::nullopt},
    {"unknown terminal request", K::permission, from("", "screen", ""), cards, Outcome::askInTerminal, "", false, "", std::nullopt},

    // Questions.
    {"codex question without terminal cards", K::question, from("codex", "kitty", ""), off, Outcome::pill, PillId::codex, false, "", kitty},
    {"codex question in vscode", K::question, from("codex", "vscode", "org.gnome.Terminal"), off, Outcome::pill, PillId::codex, false, "", std::nullopt},
    {"cursor question", K::question, from("", "", "cursor"), off, Outcome::pill, PillId::cursor, false, "", std::nullopt},
    {"another agent's question goes to Claude's pill", K::question, from("copilot", "vscode", ""), off, Outcome::pill, PillId::claude, false, "", std::nullopt},
    {"terminal question with terminal cards", K::question, from("", "kitty", ""), cards, Outcome::pill, PillId::claude, false, "", kitty},
    {"terminal question without terminal cards", K::question, from("", "kitty", ""), off, Outcome::askInTerminal, "", false, "", std::nullopt},
    {"unknown terminal question", K::question, from("", "", "com.example.unknown"), cards, Outcome::askInTerminal, "", false, "", std::nullopt},
};
// clang-format on

TEST(PillRouting, RoutesEachMessageKindByAgentAndHost) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts from a default route, so a field added to PillRoute later is expected at its
        // default in each row until the table names it.
        PillRoute want;
        want.outcome = c.outcome;
        want.pill = c.pill;
        want.external = c.external;
        want.agentName = c.agentName;
        want.hostApp = c.hostApp;
        // The second call runs only when the comparison fails, to name the pill that came out.
        EXPECT_EQ(routePill(c.kind, c.session, c.settings), want)
            << "got " << routePill(c.kind, c.session, c.settings).pill;
    }
}

TEST(PillRouting, AgentNamesAreShortLowerCaseWords) {
    // The bare word claude is refused below, but a longer name starting with it is accepted, so
    // the check is on the whole name and not on a prefix.
    EXPECT_EQ(validAgentName("claude-desktop"), "claude-desktop");
    // 24 characters is the longest name accepted; the last entry of the list below is longer and
    // is refused.
    EXPECT_EQ(validAgentName(std::string(24, 'a')), std::string(24, 'a'));
    for (std::string_view bad : {"", "claude", "Gemini", "gem ini", "gem_ini", "aaaaaaaaaaaaaaaaaaaaaaaaa"})
        EXPECT_EQ(validAgentName(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace lf
