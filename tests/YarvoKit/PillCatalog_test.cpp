/*
 * Holds the pill catalogue to a full expected copy and checks the lookups built on it. The
 * catalogue is one shared table whose order is the display order: a lookup by id returns a pointer
 * into it, and threads that ask at the same time must get the same table. Ids also tie it to the
 * chat providers, since a pill in the ai category is turned into its provider by id. A change to
 * an entry therefore has to be made here as well.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "YarvoKit/ChatProvider.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;

TEST(PillCatalog, EntriesInDisplayOrder) {
    using C = PillCategory;
    using S = AgentSource;
    // Rows are grouped by category, in the order workspace, agent, ai, service. The id's prefix
    // does not decide the group: agent_codex is listed under workspace, while agent_gemini is
    // under agent.
    const PillDefinition expected[] = {
        {"integration_claude", "VS Code", "#F5F6F8", C::workspace, "Integration", S::claudeCode, false, false},
        {"agent_cursor", "Cursor", "#C0C4CC", C::workspace, "Integration", S::agent, false, false},
        {"agent_antigravity", "Antigravity", "#E879F9", C::workspace, "Integration", S::agent, false, true},
        {"agent_codex", "Codex", "#2DD4BF", C::workspace, "Integration", S::agent, false, true},
        {"agent_gemini", "Gemini CLI", "#8AB4F8", C::agent, "Agent", S::agent, false, true},
        {"agent_copilot", "Copilot CLI", "#818CF8", C::agent, "Agent", S::agent, false, true},
        {"agent_muse", "Muse Code", "#38BDF8", C::agent, "Agent", S::agent, false, true},
        {"agent_opencode", "OpenCode", "#4ADE80", C::agent, "Agent", S::agent, false, true},
        {"agent_amp", "Amp", "#F59E0B", C::agent, "Agent", S::agent, false, true},
        {"agent_hermes", "Hermes", "#C084FC", C::agent, "Agent", S::agent, false, true},
        {"agent_claude-desktop", "Claude Desktop", "#D97757", C::agent, "Agent", S::agent, false, false},
        {"ai_anthropic", "Anthropic", "#E07950", C::ai, "Chat", S::n8n, false, false},
        {"ai_google", "Google AI", "#4285F4", C::ai, "Chat", S::n8n, false, false},
        {"ai_openai", "OpenAI", "#10A37F", C::ai, "Chat", S::n8n, false, false},
        {"ai_ollama", "Ollama", "#FACC15", C::ai, "Chat", S::n8n, false, false},
        {"ai_lmstudio", "LM Studio", "#A3E635", C::ai, "Chat", S::n8n, false, false},
        {"integration_resend", "Resend", "#22C55E", C::service, "Integration", S::n8n, false, false},
        {"integration_n8n", "n8n", "#F29B38", C::service, "Integration", S::n8n, false, false},
        {"integration_vercel", "Vercel", "#7C5CFF", C::service, "Integration", S::n8n, false, false},
        {"integration_github", "GitHub", "#F4505E", C::service, "Integration", S::n8n, false, false},
        {"integration_notion", "Notion", "#8C8C8C", C::service, "Integration", S::n8n, false, false},
        {"integration_calcom", "Cal.com", "#C9956A", C::service, "Integration", S::n8n, false, false},
        {"integration_stripe", "Stripe", "#0570DE", C::service, "Integration", S::n8n, false, false},
        {"integration_music", "Apple Music", "#FA2D48", C::service, "Integration", S::n8n, false, true},
        {"integration_spotify", "Spotify", "#1DB954", C::service, "Integration", S::n8n, false, true},
        {"integration_mail", "Mail", "#2F8CFF", C::service, "Integration", S::n8n, false, true},
        {"integration_whatsapp", "WhatsApp", "#25D366", C::service, "Integration", S::n8n, false, true},
        {"integration_crypto", "Crypto", "#F7931A", C::service, "Integration", S::n8n, false, false},
        {"integration_portfolio", "Portfolio", "#FFD700", C::service, "Integration", S::n8n, false, false},
    };
    const auto& all = PillCatalog::all();
    // The sizes must match before the loop, which runs to the catalogue's length and would read
    // past the end of the expected rows if the catalogue had grown.
    ASSERT_EQ(all.size(), std::size(expected));
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], expected[i]) << i << " " << expected[i].id;
}

TEST(PillCatalog, DefinitionLookupIsExact) {
    const auto* desktop = PillCatalog::definition("agent_claude-desktop");
    ASSERT_NE(desktop, nullptr);
    // The subtraction is meaningful because the lookup returns a pointer into the shared table;
    // with a pointer to a copy it would be undefined.
    EXPECT_EQ(desktop - PillCatalog::all().data(), 10);  // entry 11
    // Case and trailing spaces count, and a failed lookup gives a null pointer, so callers have to
    // test the result for ids that may be unknown.
    EXPECT_EQ(PillCatalog::definition("Agent_codex"), nullptr);
    EXPECT_EQ(PillCatalog::definition("agent_codex "), nullptr);
    EXPECT_EQ(PillCatalog::definition(""), nullptr);
    ASSERT_NE(PillCatalog::definition("integration_portfolio"), nullptr);
    EXPECT_EQ(PillCatalog::definition("integration_portfolio")->name, "Portfolio");
}

TEST(PillCatalog, IdsAreUniqueAndEveryCloudOrLocalChatPillHasItsProvider) {
    std::set<std::string> ids;
    // insert reports false for an id that is already in the set, so a duplicate is named in the
    // failure.
    for (const auto& e : PillCatalog::all()) EXPECT_TRUE(ids.insert(e.id).second) << e.id;
    for (const auto& e : PillCatalog::all())
        if (e.category == PillCategory::ai) {
            // Checked in this direction alone: a provider may exist without a catalogue entry, as
            // the one for ai_qwen does.
            EXPECT_TRUE(chatProviderFromPillId(e.id)) << e.id;
        }
}

TEST(PillCatalog, SessionSubtitlesAndCategoryTitles) {
    // The subtitle follows neither the pill's name nor its group: integration_claude is named VS
    // Code but reads Claude Code, and agent_gemini gets the general Agent although agent_hermes,
    // in the same group, keeps its own name.
    const struct {
        const char* id;
        const char* subtitle;
    } rows[] = {
        {"integration_claude", "Claude Code"},
        {"agent_cursor", "Cursor"},
        {"agent_codex", "Codex"},
        {"agent_hermes", "Hermes"},
        {"agent_claude-desktop", "Claude Desktop"},
        {"agent_gemini", "Agent"},
        {"integration_github", "Agent"},
    };
    // Ids in the rows must exist in the catalogue, because the result of the lookup is
    // dereferenced directly.
    for (const auto& r : rows) EXPECT_EQ(PillCatalog::definition(r.id)->sessionSubtitle(), r.subtitle) << r.id;
    EXPECT_EQ(title(PillCategory::workspace), "Where you code");
    EXPECT_EQ(title(PillCategory::agent), "Agents");
    EXPECT_EQ(title(PillCategory::ai), "AI for the chat");
    EXPECT_EQ(title(PillCategory::service), "Services");
}

TEST(PillCatalog, ConcurrentFirstUseSeesOneCatalogue) {
    // Each test is its own process, but other tests here may have built it already; the threads must agree anyway.
    std::vector<const std::vector<PillDefinition>*> seen(8);
    std::vector<std::thread> threads;
    // The eight slots exist before the first thread starts, so each thread writes its own element,
    // the vector does not move and no lock is needed. The index is captured by value because the
    // loop goes on changing it while threads run.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &PillCatalog::all(); });
    // Joining has to come before the reads below: it makes the threads' writes visible and ends
    // their use of the slots.
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(seen[0]->size(), 29u);
}
