// The Active pills section: the row notices, the budget of four active pills, the main-pill change and the colour
// palette.
#include <gtest/gtest.h>

#include "App/Settings/ActivePillsSettings.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Render.h"
#include "support/TempHome.h"
#include "support/ViewHarness.h"
#include "YarvoKit/PillColors.h"

using namespace lf;
using namespace lf::ui;

namespace {

// A section's environment backed by plain members. The callbacks look at the members each time
// they are called, so a test can change what is installed or stored after construction. They
// capture this, so a rig must not be moved; the state is declared after the defaults and the loop
// it points to, and goes first.
struct Pills {
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    ManualMainLoop loop;
    std::unique_ptr<AppState> state;
    std::set<std::string> installed;
    bool spotify = false;
    std::map<std::string, std::string> keychain;
    ActivePillsEnvironment env;

    Pills() {
        AppStateEnvironment e;
        e.defaults = &defaults;
        e.clock = &loop.clock();
        e.loop = &loop;
        state = std::make_unique<AppState>(std::move(e));
        env.state = state.get();
        env.defaults = &defaults;
        env.agentInstalled = [this](const std::string& a) { return installed.count(a) != 0; };
        env.spotifyInstalled = [this] { return spotify; };
        // An item that was never stored gives nullopt, which keeps "no such item" apart from a
        // stored value.
        env.keychainGet = [this](const std::string& item) -> std::optional<std::string> {
            auto it = keychain.find(item);
            return it == keychain.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so the first catalogue entry is
    // returned to give the caller a valid reference.
    const PillDefinition& pill(const std::string& id) {
        for (const auto& p : PillCatalog::all())
            if (p.id == id) return p;
        ADD_FAILURE() << "no pill " << id;
        return PillCatalog::all().front();
    }
    // The text "(none)" stands for no notice, so the cases below can compare plain strings.
    std::string notice(const std::string& id) { return active_pills::notice(pill(id), env).value_or("(none)"); }
};

// Whether the switch of a row is enabled, as assistive technology sees it.
std::optional<bool> toggleEnabled(ViewGraph& graph, Size size, const std::string& id) {
    auto frames = graph.inspect(size);
    auto at = frameOfTag(frames, "pill.toggle." + id);
    // No switch for the row gives nullopt, which differs from both true and false in the
    // comparisons of the tests.
    if (!at) return std::nullopt;
    // The accessibility elements are matched by position: the toggle belongs to the row if its
    // centre lies inside the frame tagged for that row's switch.
    for (const auto& e : graph.accessibilityElements())
        if (e.role == AccessibilityRole::toggle && at->contains({e.frame.midX(), e.frame.midY()})) return e.enabled;
    return std::nullopt;
}

}  // namespace

TEST(ActivePills, RowNotices) {
    Pills p;
    struct Case {
        const char* id;
        std::function<void(Pills&)> setUp;
        const char* notice;
    };
    // Most pills come in pairs, once untouched and once with the single change that clears the
    // notice. The wording depends on what the pill needs: hooks, a plugin, an app, a server or a
    // key. Keys do not stand in for each other: with only the Anthropic key stored, the OpenAI
    // pill still reports a missing one.
    const Case cases[] = {
        {"agent_gemini", nullptr, "Hooks not installed"},
        {"agent_gemini", [](Pills& x) { x.installed.insert("gemini"); }, "(none)"},
        {"agent_opencode", nullptr, "Plugin not installed"},
        {"agent_hermes", nullptr, "(none)"},
        {"integration_spotify", nullptr, "Not installed"},
        {"integration_spotify", [](Pills& x) { x.spotify = true; }, "(none)"},
        {"ai_ollama", nullptr, "Not connected"},
        {"ai_ollama", [](Pills& x) { x.state->ollamaServerURL = "http://127.0.0.1:11434"; }, "(none)"},
        {"ai_anthropic", nullptr, "Key not configured"},
        {"ai_anthropic", [](Pills& x) { x.keychain["anthropic-api-key"] = "sk-test"; }, "(none)"},
        {"ai_openai", [](Pills& x) { x.keychain["anthropic-api-key"] = "sk"; }, "Key not configured"},
        {"ai_openai", [](Pills& x) { x.keychain["openai-api-key"] = "sk"; }, "(none)"},
        {"ai_google", [](Pills& x) { x.keychain["google-api-key"] = ""; }, "Key not configured"},
        // The main pill never has one.
        {"agent_codex", [](Pills& x) { x.state->setMainPill("agent_codex"); }, "(none)"},
    };
    for (const Case& c : cases) {
        // A new rig for each case keeps an installed agent or a stored key from leaking into the
        // next one.
        Pills x;
        if (c.setUp) c.setUp(x);
        EXPECT_EQ(x.notice(c.id), c.notice) << c.id;
    }
    // A coming-soon pill shows its notice before any other rule.
    for (const auto& def : PillCatalog::all())
        if (def.comingSoon && def.id != p.state->mainPillId.get()) {
            EXPECT_EQ(p.notice(def.id), "pill.coming-soon");
        }
}

TEST(ActivePills, BudgetOfFourDisablesOnlyTheInactiveSwitches) {
    Pills p;
    // Three active pills leave one place free, so the inactive switches start out enabled. Turning
    // GitHub on makes four, and from then on Stripe is held back.
    p.state->activeIntegrations = std::set<std::string>{"integration_resend", "integration_n8n", "integration_vercel"};
    // The builder captures a pointer by value and reads the rig whenever the view is built, so the
    // rig has to outlive the harness.
    Pills* px = &p;
    test::ViewHarness h([px] { return View(ActivePillsSection{px->env}); }, {600, 2400});
    EXPECT_EQ(toggleEnabled(h.graph, h.size, "integration_github"), true);
    EXPECT_EQ(toggleEnabled(h.graph, h.size, "integration_stripe"), true);
    h.click("pill.toggle.integration_github");
    EXPECT_EQ(p.state->activeIntegrations.get().size(), 4u);
    EXPECT_EQ(toggleEnabled(h.graph, h.size, "integration_stripe"), false);
    EXPECT_EQ(toggleEnabled(h.graph, h.size, "integration_github"), true);  // an active one can always go off
    EXPECT_TRUE(active_pills::heldBack(p.pill("integration_stripe"), *p.state));
    // More than four set elsewhere: still held back until the count drops below four.
    p.state->activeIntegrations = std::set<std::string>{"integration_resend", "integration_n8n", "integration_vercel",
                                                        "integration_github", "integration_stripe"};
    // The set was replaced directly and not through a switch, so the section is laid out again
    // before the next click.
    h.graph.inspect(h.size);
    // Switching Stripe off goes from five to four, which is still the full budget, so Notion stays
    // disabled. Switching GitHub off leaves three and enables it.
    h.click("pill.toggle.integration_stripe");
    EXPECT_EQ(toggleEnabled(h.graph, h.size, "integration_notion"), false);
    h.click("pill.toggle.integration_github");
    EXPECT_EQ(toggleEnabled(h.graph, h.size, "integration_notion"), true);
}

TEST(ActivePills, PaletteRingDefaultAndPickClosesThePopover) {
    Pills p;
    const std::string id = "integration_github";
    Pills* px = &p;
    test::ViewHarness h([px] { return View(ActivePillsSection{px->env}); }, {600, 2400});
    std::vector<Presentation> shown;
    // The graph reports its open popovers as a whole list. Keeping the latest one lets the test
    // look at the popover's content and later see that it is gone.
    h.graph.setPresenter([&](const std::vector<Presentation>& now) { shown = now; });
    // The palette on its own: a ring only on a palette colour, "Default" only while overridden.
    {
        // It starts with a text because choosing "Default" reports nullopt; starting from nullopt
        // would not tell that answer from a callback that never ran.
        std::optional<std::string> picked = "(none)";
        const std::string red = PillColors::palette()[1];
        test::ViewHarness palette(
            [&] { return View(PillColorPalette{red, true, [&](std::optional<std::string> hex) { picked = hex; }}); },
            {400, 60});
        EXPECT_TRUE(frameOfTag(palette.graph.inspect(palette.size), "palette." + red + ".ring"));
        palette.click("palette.default");
        EXPECT_EQ(picked, std::nullopt);
        // The opposite case: a colour from outside the palette and no override, so neither a ring
        // nor the "Default" button may appear.
        test::ViewHarness outside([] { return View(PillColorPalette{"#123456", false, [](auto) {}}); }, {400, 60});
        auto frames = outside.graph.inspect(outside.size);
        for (const auto& f : frames) EXPECT_EQ(f.tag.find(".ring"), std::string::npos) << f.tag;
        EXPECT_FALSE(frameOfTag(frames, "palette.default"));
    }
    // Through the row: the swatch opens the palette, a pick stores the colour and closes it.
    h.click("pill.swatch." + id);
    const std::string pick = PillColors::palette()[4];
    // The popover reaches the presenter through a draw, so the list is only checked after one.
    h.graph.draw(h.size);
    ASSERT_EQ(shown.size(), 1u);
    // Opening the palette alone stores no colour.
    EXPECT_EQ(p.state->pillColors.get().count(id), 0u);
    // The content is copied out, because the list is replaced when the graph reports again.
    View content = shown.front().content;
    // The popover is rendered in a harness of its own, yet its actions still reach the rig's
    // state. The pick is therefore visible in the stored colours, and the next draw of the section
    // reports no open popover.
    test::ViewHarness pop([content] { return content; }, {400, 60});
    pop.click("palette." + pick);
    EXPECT_EQ(p.state->pillColors.get().at(id), pick);
    h.graph.draw(h.size);
    EXPECT_TRUE(shown.empty());
}

TEST(ActivePills, ChoosingAnotherMainPillTakesItOutOfTheActiveSet) {
    Pills p;
    p.state->activeIntegrations = std::set<std::string>{"integration_github", "agent_codex"};
    Pills* px = &p;
    test::ViewHarness h([px] { return View(ActivePillsSection{px->env}); }, {600, 2400});
    const std::string before = p.state->mainPillId.get();
    // The pill is searched for in the catalogue instead of being named. The loop has no break, so
    // the last match wins; coming-soon pills and the current main pill are passed over.
    std::string other;
    for (const auto& def : PillCatalog::all())
        if (def.category == PillCategory::workspace && !def.comingSoon && def.id != before) other = def.id;
    ASSERT_FALSE(other.empty());
    // The count is taken after the insertion, so it includes the chosen pill whether or not it was
    // in the set before. It then has to fall by exactly one, which also means that the former main
    // pill is not made active in exchange.
    p.state->activeIntegrations.mutate([&](auto& s) { s.insert(other); });
    const size_t count = p.state->activeIntegrations.get().size();
    p.state->setMainPill(other);
    h.graph.inspect(h.size);
    EXPECT_EQ(p.state->activeIntegrations.get().size(), count - 1);
    EXPECT_TRUE(frameOfTag(h.graph.inspect(h.size), "pill.toggle." + before));  // the former main pill has a switch
    EXPECT_FALSE(frameOfTag(h.graph.inspect(h.size), "pill.toggle." + other));
}
