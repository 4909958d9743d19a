// The overview's integration card rules and actions against a recording desktop, the state pages and the quick
// settings, with renders of the pages.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "App/Overview/IntegrationCardView.h"
#include "App/Overview/OverviewServices.h"
#include "App/Overview/OverviewView.h"
#include "App/Overview/SettingsIslandView.h"
#include "App/Overview/StatePages.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Render.h"
#include "support/FakeWorkspace.h"
#include "support/IslandRig.h"
#include "support/TempHome.h"

using namespace lf;
using namespace lf::ui;

namespace {

// Each test builds one of these. It wires the process-wide OverviewServices to its own members, so
// a card's checks and buttons end up in the fake workspace, the key set or the recorded posts.
// Member order matters: the subscription comes last, so it is created after the center and the
// vector it writes to, and is destroyed before them.
struct Fixture {
    test::IslandRig rig;
    test::FakeWorkspace ws;
    NotificationCenter center;
    // The service lambdas read these sets each time they are called, so a test can assign new
    // contents between two calls and the same card gives a new answer.
    std::set<std::string> keys, hooks;
    std::vector<std::any> settingsPosts;
    // The payload is kept as std::any. Tests cast it to std::string, and std::any_cast throws if
    // the button posted another type, which fails the test.
    Subscription watch =
        center.addObserver("ledgeFinch.openFullSettings", [this](const std::any& o) { settingsPosts.push_back(o); });

    // The state is built first because state() and card() both go through rig.state.
    Fixture() {
        rig.buildState();
        auto& s = OverviewServices::shared();
        s.center = &center;
        s.workspace = &ws;
        s.defaults = &rig.defaults;
        s.sound = rig.sound.get();
        // Only a key's presence can vary: a name in the set yields the same text, "value",
        // whichever key it is, and a name outside it yields nullopt.
        s.keychainGet = [this](const std::string& k) -> std::optional<std::string> {
            if (keys.contains(k)) return "value";
            return std::nullopt;
        };
        s.hooksInstalled = [this](const std::string& c) { return hooks.contains(c); };
    }
    // The shared services hold raw pointers to this object's members and lambdas that capture it.
    // The destructor body runs before the members are destroyed, so the reset drops those
    // references while their targets still exist.
    ~Fixture() { OverviewServices::reset(); }
    AppState& state() { return *rig.state; }

    // Builds a fresh card with a fixed detail flag over the fixture's live state. Apart from
    // Claude, the task's name is "Task " plus its id, which is why button titles such as "Open
    // Task integration_notion" appear below.
    IntegrationCardView card(const std::string& id, bool detail = false) {
        AgentTask t;
        t.id = id;
        t.name = id == "ai_anthropic" ? "Claude" : "Task " + id;
        t.color = "#22C55E";
        t.isIntegration = true;
        return IntegrationCardView{t, Binding<bool>::constant(detail), {}, rig.state.get()};
    }
};

}  // namespace

// Runs a table of ids against keys and hooks first, while the state is untouched, then changes
// services and state step by step. Later checks build on what earlier ones left, so their order
// matters.
TEST(IntegrationCard, ConfiguredStatusDotAndLabel) {
    Fixture f;
    // A row gives the complete key and hook sets, not additions, so nothing carries over from the
    // row before.
    struct Case {
        const char* id;
        std::set<std::string> keys, hooks;
        bool configured;
        const char* dot;
        const char* label;
    };
    // Cursor is judged by the "claude" hooks, while Codex is not. For n8n the address alone is not
    // enough: the API key decides. Mail counts as configured yet has a grey dot, so a configured
    // card need not be green. An unknown id stays unconfigured even with a key present.
    const Case cases[] = {
        {"integration_claude", {}, {}, false, "#F4505E", "Hooks not installed"},
        {"integration_claude", {}, {"claude"}, true, "#22C55E", "Hooks installed"},
        {"agent_cursor", {}, {"claude"}, true, "#22C55E", "Hooks installed"},
        {"agent_codex", {}, {"claude"}, false, "#F4505E", "Hooks not installed"},
        {"agent_claude-desktop", {}, {}, true, "#22C55E", "Ready · no setup needed"},
        {"ai_anthropic", {"anthropic-api-key"}, {}, true, "#22C55E", "Key configured · claude-sonnet-4-6"},
        {"ai_google", {}, {}, false, "#F4505E", "Key not configured"},
        {"ai_ollama", {}, {}, false, "#F4505E", "Not connected"},
        {"integration_n8n", {"n8n-url"}, {}, false, "#F4505E", "Key not configured"},
        {"integration_n8n", {"n8n-api-key"}, {}, true, "#22C55E", "Connected · loading…"},
        {"integration_spotify", {}, {}, false, "#F4505E", "Key not configured"},
        {"integration_mail", {}, {}, true, "#6B7079", "No mail client opens mailto: links on this desktop"},
        {"integration_music", {}, {}, true, "#22C55E", "Not playing"},
        {"something_else", {"github-token"}, {}, false, "#F4505E", "Key not configured"},
    };
    for (const auto& c : cases) {
        f.keys = c.keys;
        f.hooks = c.hooks;
        auto card = f.card(c.id);
        EXPECT_EQ(card.isConfigured(), c.configured) << c.id;
        EXPECT_EQ(card.statusDotHex(), c.dot) << c.id;
        EXPECT_EQ(card.statusLabel(), c.label) << c.id;
    }
    // The inbox is never read here: the card names the client that mail opens in.
    OverviewServices::shared().mailClientName = [] { return std::optional<std::string>("Thunderbird Mail"); };
    // The card is built again for each check, but the name comes from the service hook, so
    // replacing the hook is enough to change the label.
    EXPECT_EQ(f.card("integration_mail").statusLabel(), "Inbox not shown here · mail opens in Thunderbird Mail");
    OverviewServices::shared().mailClientName = nullptr;
    // The music pill on a desktop with no player running or installed says so, not that one is ready.
    std::optional<std::string> player;
    // The hook captures the local by reference, so assigning a player later changes the next
    // answer. A hook that returns nullopt differs from no hook at all: the table's music row ran
    // before this one was set and got a green dot and "Not playing".
    OverviewServices::shared().musicPlayerName = [&] { return player; };
    EXPECT_EQ(f.card("integration_music").statusDotHex(), "#6B7079");
    EXPECT_EQ(f.card("integration_music").statusLabel(), "No media player found on this desktop");
    player = "Rhythmbox";
    EXPECT_EQ(f.card("integration_music").statusDotHex(), "#22C55E");
    EXPECT_EQ(f.card("integration_music").statusLabel(), "Not playing");
    // Removed while the local it refers to is still alive; locals declared after the fixture are
    // destroyed before it.
    OverviewServices::shared().musicPlayerName = nullptr;
    // Local provider with an address; Stripe's error wins over its key; music playing.
    f.state().ollamaServerURL = "http://127.0.0.1:11434";
    // The key set is still the table's last one, {"github-token"}, so it is the server address
    // that turns "Not connected" into "Connected".
    EXPECT_EQ(f.card("ai_ollama").statusLabel(), "Connected · llama3.2");
    f.keys = {"stripe-api-key"};
    f.state().stripeError = std::string("HTTP 401");
    EXPECT_EQ(f.card("integration_stripe").statusDotHex(), "#F4505E");
    EXPECT_EQ(f.card("integration_stripe").statusLabel(), "HTTP 401");
    f.state().musicPlaying = true;
    // Playing takes precedence over the player name, whose hook is gone by now. No track is set,
    // hence "Unknown".
    EXPECT_EQ(f.card("integration_music").statusDotHex(), "#FA2D48");
    EXPECT_EQ(f.card("integration_music").statusLabel(), "Playing · Unknown");
}

// Checks which card body is picked for an id, given the loaded data, the detail flag and the
// task's state. Data is added and not taken away, so each step also shows which body wins when
// several would fit.
TEST(IntegrationCard, CardChoice) {
    Fixture f;
    using C = IntegrationCardView::Choice;
    EXPECT_EQ(f.card("integration_github").choice(), C::generic);
    f.state().githubStats = GitHubStats{};
    EXPECT_EQ(f.card("integration_github").choice(), C::githubStats);
    // The stats from the step before are still set, so this shows that the pulse is preferred over
    // them; the detail flag then outranks both.
    f.state().githubPulse = GitHubPulse{};
    EXPECT_EQ(f.card("integration_github").choice(), C::githubPulse);
    EXPECT_EQ(f.card("integration_github", true).choice(), C::githubDetail);

    // The detail flag alone does not bring up a detail page: with no deployments loaded the
    // generic card remains.
    EXPECT_EQ(f.card("integration_vercel", true).choice(), C::generic);
    f.state().vercelDeployments = std::vector<VercelDeployment>{VercelDeployment{}};
    EXPECT_EQ(f.card("integration_vercel").choice(), C::vercelList);
    EXPECT_EQ(f.card("integration_vercel", true).choice(), C::vercelDetail);

    // The n8n detail needs three things together: the flag, a run state and at least one step. The
    // lines below supply them one at a time and finally take the flag away.
    auto n8n = f.card("integration_n8n", true);
    n8n.task.state = BotState::finished;
    EXPECT_EQ(n8n.choice(), C::generic);  // no steps: no run to show
    n8n.task.steps = {"Sync"};
    EXPECT_EQ(n8n.choice(), C::n8nDetail);
    n8n.showingDetail = Binding<bool>::constant(false);
    EXPECT_EQ(n8n.choice(), C::generic);

    EXPECT_EQ(f.card("integration_stripe").choice(), C::generic);
    f.state().stripeLoaded = true;
    EXPECT_EQ(f.card("integration_stripe").choice(), C::stripe);
    // These bodies need no loaded data. Mail is the exception: it stays generic until the service
    // reports the mail program as running.
    for (auto [id, want] : std::vector<std::pair<std::string, C>>{{"integration_crypto", C::crypto},
                                                                  {"integration_portfolio", C::portfolio},
                                                                  {"integration_whatsapp", C::whatsapp},
                                                                  {"integration_spotify", C::spotify},
                                                                  {"integration_mail", C::generic}})
        EXPECT_EQ(f.card(id).choice(), want) << id;
    OverviewServices::shared().mailRunning = [] { return true; };
    EXPECT_EQ(f.card("integration_mail").choice(), C::mail);

    auto claude = f.card("integration_claude");
    EXPECT_EQ(claude.choice(), C::generic);
    // A working task turns the Claude card into a session card, but only for an id the card knows:
    // "nope" stays generic in the same state.
    claude.task.state = BotState::working;
    EXPECT_EQ(claude.choice(), C::session);
    auto unknown = f.card("nope");
    unknown.task.state = BotState::working;
    EXPECT_EQ(unknown.choice(), C::generic);
}

// actions() builds the button list from the current state, and run() carries a button out. Each
// part compares the titles, runs a button and then looks at what the fake workspace, the posts or
// the state recorded.
TEST(IntegrationCard, ActionsOpenThroughTheWorkspace) {
    Fixture f;
    // Keeps the order of the buttons, so the comparisons below check their sequence as well as
    // their presence.
    auto titles = [](const std::vector<IntegrationCardView::Action>& a) {
        std::vector<std::string> out;
        for (auto& x : a) out.push_back(x.title);
        return out;
    };
    using V = std::vector<std::string>;

    // Claude Code without a host: opens the session folder in the first installed editor.
    auto claude = f.card("integration_claude");
    claude.task.sessionCwd = "/home/me/project";
    f.ws.installed["com.microsoft.VSCodeInsiders"] = "/apps/code-insiders.desktop";
    // With the hooks installed the card is configured, so no settings button follows the editor
    // button.
    f.hooks = {"claude"};
    auto actions = claude.actions();
    ASSERT_EQ(titles(actions), (V{"Open Visual Studio Code"}));
    actions[0].run();
    ASSERT_EQ(f.ws.openedFiles.size(), 1u);
    EXPECT_EQ(f.ws.openedFiles[0].file, "/home/me/project");
    EXPECT_EQ(f.ws.openedFiles[0].application, "/apps/code-insiders.desktop");
    // Without a folder, the earliest running editor of the list comes forward.
    claude.task.sessionCwd.reset();
    // VSCodium is started first, yet Visual Studio Code is expected to come forward: the order of
    // the card's list decides, not the order in which the editors started.
    f.ws.run("com.vscodium.codium", 7);
    f.ws.run("com.microsoft.VSCode", 8);
    claude.openVSCode();
    ASSERT_EQ(f.ws.activations.size(), 1u);
    EXPECT_EQ(f.ws.activations[0].bundleId, "com.microsoft.VSCode");
    EXPECT_TRUE(f.ws.activations[0].ignoringOtherApps);
    // Claude Code with an unknown host shows "Open VS Code".
    claude.task.hostApp = "org.unknown.term";
    EXPECT_EQ(titles(claude.actions()), (V{"Open VS Code"}));

    // Cursor: the app button only while installed, never the settings button.
    EXPECT_EQ(titles(f.card("agent_cursor").actions()), V{});
    f.ws.installed["com.todesktop.230313mzl4w4u92"] = "/apps/cursor.desktop";
    auto cursor = f.card("agent_cursor").actions();
    ASSERT_EQ(titles(cursor), V{"Open Cursor"});
    cursor[0].run();
    // A program without a file is recorded in `opened`; a folder handed to an editor, as above,
    // lands in `openedFiles`.
    EXPECT_EQ(f.ws.opened.back(), "/apps/cursor.desktop");

    // Unconfigured chat pill: no chat button, the settings button opens "chat".
    auto anthropic = f.card("ai_anthropic").actions();
    ASSERT_EQ(titles(anthropic), V{"Settings…"});
    anthropic[0].run();
    ASSERT_EQ(f.settingsPosts.size(), 1u);
    EXPECT_EQ(std::any_cast<std::string>(f.settingsPosts[0]), "chat");
    // Once the key exists the two buttons trade places: the chat button appears and the settings
    // button goes.
    f.keys = {"anthropic-api-key"};
    auto chat = f.card("ai_anthropic").actions();
    ASSERT_EQ(titles(chat), V{"Chat with Claude"});
    // Set to another provider first, so the check after run() proves that the button itself
    // selected Anthropic.
    f.state().chatProvider = ChatProvider::google;
    chat[0].run();
    EXPECT_EQ(f.state().chatProvider.get(), ChatProvider::anthropic);
    EXPECT_EQ(f.state().view.get(), IslandView::prompt);

    // Notion without a key: its web page and the settings button side by side; GitHub goes to the site's root.
    f.keys.clear();
    auto notion = f.card("integration_notion").actions();
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    ASSERT_EQ(titles(notion), (V{"Open Task integration_notion", "Settings…"}));
    notion[0].run();
    EXPECT_EQ(f.ws.openedURLs.back(), "https://www.notion.so/");
    notion[1].run();
    EXPECT_EQ(std::any_cast<std::string>(f.settingsPosts.back()), "integrations");
    f.card("integration_github").actions()[0].run();
    EXPECT_EQ(f.ws.openedURLs.back(), "https://github.com/");

    // The music pill: named after the player that runs or would start; with none, nothing to open.
    std::optional<std::string> player;
    int opened = 0;
    OverviewServices::shared().musicPlayerName = [&] { return player; };
    // Counts calls instead of starting a player. Both hooks refer to locals of this test and must
    // not be called after it ends.
    OverviewServices::shared().openMusic = [&] { ++opened; };
    EXPECT_EQ(titles(f.card("integration_music").actions()), V{});
    player = "Rhythmbox";
    auto music = f.card("integration_music").actions();
    ASSERT_EQ(titles(music), V{"Open Rhythmbox"});
    music[0].run();
    EXPECT_EQ(opened, 1);
    OverviewServices::shared().musicPlayerName = nullptr;

    // Open Mail starts the program for mailto: links; with none on the desktop it is left out.
    std::optional<std::string> client;
    int mailOpened = 0;
    OverviewServices::shared().mailClientName = [&] { return client; };
    OverviewServices::shared().openMail = [&] { ++mailOpened; };
    EXPECT_EQ(titles(f.card("integration_mail").actions()), V{});
    client = "Thunderbird Mail";
    auto mail = f.card("integration_mail").actions();
    ASSERT_EQ(titles(mail), V{"Open Mail"});
    mail[0].run();
    EXPECT_EQ(mailOpened, 1);
    OverviewServices::shared().mailClientName = nullptr;
    OverviewServices::shared().openMail = nullptr;

    // n8n: the run chip opens the detail; without steps the n8n-url page when it is a URL.
    bool detail = false;
    auto n8n = f.card("integration_n8n");
    // The fixed flag from card() is replaced by a binding with a getter and a setter, so the
    // chip's write can be seen in `detail`.
    n8n.showingDetail = Binding<bool>([&] { return detail; }, [&](bool v) { detail = v; });
    n8n.task.state = BotState::error;
    n8n.task.steps = {"Nightly sync"};
    auto chip = n8n.actions();
    EXPECT_EQ(chip[0].title, "Nightly sync");
    EXPECT_EQ(chip[0].look, IntegrationCardView::Action::Look::chip);
    chip[0].run();
    EXPECT_TRUE(detail);
    // Without steps there is no run to name, so the chip goes. The keys were cleared in the Notion
    // part, which leaves only the settings button.
    n8n.task.steps.clear();
    EXPECT_EQ(titles(n8n.actions()), V{"Settings…"});
    // The address adds a button to open n8n, but the settings button stays, because the card
    // counts as configured only with the API key.
    f.keys = {"n8n-url"};
    EXPECT_EQ(titles(n8n.actions()), (V{"Open Task integration_n8n", "Settings…"}));

    // The overview's arrow: a pill's own target.
    OverviewView::openAgentTarget(f.state(), std::nullopt);
    AgentTask gh;
    gh.id = "integration_github";
    OverviewView::openAgentTarget(f.state(), gh);
    EXPECT_EQ(f.ws.openedURLs.back(), "https://github.com/pulls");
    AgentTask portfolio;
    portfolio.id = "integration_portfolio";
    // Both lists are added up, so opening the portfolio by either route would be noticed.
    size_t before = f.ws.openedURLs.size() + f.ws.opened.size();
    OverviewView::openAgentTarget(f.state(), portfolio);
    EXPECT_EQ(f.ws.openedURLs.size() + f.ws.opened.size(), before);
}

// Starts with the static text rules, which need no view, then hosts the result page and clicks its
// buttons.
TEST(StatePages, ResultLabelAndCopyRules) {
    SearchResult r{"Found",
                   {{"a", "1", "  https://example.test/x \n"},
                    {"b", "2", {}},
                    {"c", "3", {}},
                    {"d", "4", {}},
                    {"e", "5", "https://e.test"}},
                   std::nullopt};
    // Copied text joins title and value for all the items and leaves links out.
    EXPECT_EQ(ResultView::copyText(r), "a: 1\nb: 2\nc: 3\nd: 4\ne: 5");
    // The link is trimmed at both ends before use: the leading spaces and the trailing " \n" are
    // gone.
    EXPECT_EQ(ResultView::openTarget(r), "https://example.test/x");
    r.items[0].url = "ftp://example.test";
    EXPECT_EQ(ResultView::openTarget(r), std::nullopt);
    r.items[0].url.reset();
    EXPECT_EQ(ResultView::openTarget(r), std::nullopt);  // the second item's link is never used
    EXPECT_EQ(ResultView::openTarget(SearchResult{"x", {}, {}}), std::nullopt);

    EXPECT_EQ(SearchingView::label(std::nullopt), "Claude is searching…");
    EXPECT_EQ(SearchingView::label(PromptContext{prompt_context::File{"notes.md"}}), "Claude is reading notes.md…");
    // A window context shows its title, not its application, so an empty title leaves nothing
    // between "reading " and the dots.
    EXPECT_EQ(SearchingView::label(PromptContext{prompt_context::Window{"Firefox", ""}}), "Claude is reading …");

    // The result page: three rows of five, Copy copies all, Close picks the page by the task list.
    Fixture f;
    f.state().searchResult = SearchResult{
        "Found", {{"a", "1", {}}, {"b", "2", {}}, {"c", "3", {}}, {"d", "4", {}}, {"e", "5", {}}}, std::string("note")};
    ViewGraph graph;
    graph.setRoot(View(ResultView{&f.state()}).frame(620, 98));
    auto frames = graph.inspect({620, 98});
    // Rows are numbered from 0, so three visible rows end at result.row.2.
    EXPECT_TRUE(frameOfTag(frames, "result.row.2"));
    EXPECT_FALSE(frameOfTag(frames, "result.row.3"));
    Rect copy = *frameOfTag(frames, "result.copy");
    graph.render({620, 98});
    ASSERT_TRUE(graph.click({copy.midX(), copy.midY()}));
    // The copy holds five lines although three rows show, and the "note" is not part of it.
    EXPECT_EQ(Pasteboard::general().string(), "a: 1\nb: 2\nc: 3\nd: 4\ne: 5");
    Rect close = *frameOfTag(frames, "result.close");
    f.state().tasks = std::vector<AgentTask>{};
    // The state must stand on the result page before each click, since closing moves it elsewhere.
    // The button's frame from the first inspection serves both clicks.
    f.state().view = IslandView::result;
    ASSERT_TRUE(graph.click({close.midX(), close.midY()}));
    EXPECT_EQ(f.state().view.get(), IslandView::empty);
    f.state().tasks = std::vector<AgentTask>{AgentTask{.id = "agent_codex"}};
    f.state().view = IslandView::result;
    graph.render({620, 98});
    ASSERT_TRUE(graph.click({close.midX(), close.midY()}));
    EXPECT_EQ(f.state().view.get(), IslandView::overview);
}

// Writes one settings file after another into a temporary home and asks whether the hook is found
// in it.
TEST(QuickSettings, ClaudeConnectedAndAutoCloseLabel) {
    test::TempDir home;
    // Each call replaces the file's contents. The stream is a temporary that closes at the end of
    // the statement, so the text is on disk before the next check reads it.
    auto write = [&](const std::string& text) {
        std::filesystem::create_directories(home.path() / ".claude");
        std::ofstream(home.path() / ".claude/settings.json") << text;
    };
    EXPECT_FALSE(SettingsIslandView::claudeConnected(home.path()));
    // A match needs a string command under SessionStart that contains "LedgeFinch" in exactly that
    // case. A group whose "hooks" is not a list is passed over and the next one still counts, but
    // a group that is not an object makes the whole answer false, even with a good one after it.
    const std::pair<std::string, bool> cases[] = {
        {R"({"hooks":{"SessionStart":[{"hooks":[{"command":"/h/.local/share/LedgeFinch/lf-hook"}]}]}})", true},
        {R"({"hooks":{"SessionStart":[{"hooks":[{"command":"vimbel-hook"}]}]}})", false},
        {R"({"hooks":{"SessionStart":[{"hooks":[{"command":["LedgeFinch"]}]}]}})", false},
        {R"({"hooks":{"Stop":[{"hooks":[{"command":"LedgeFinch"}]}]}})", false},
        {R"({"hooks":{"SessionStart":[{"hooks":"x"},{"hooks":[{"command":"a LedgeFinch b"}]}]}})", true},
        {R"({"hooks":{"SessionStart":[1,{"hooks":[{"command":"LedgeFinch"}]}]}})", false},
        {R"({"hooks":{"SessionStart":[{"hooks":[{"command":"ledgefinch"}]}]}})", false},
        {"{not json", false},
        {"[]", false},
    };
    for (const auto& [text, want] : cases) {
        write(text);
        EXPECT_EQ(SettingsIslandView::claudeConnected(home.path()), want) << text;
    }
    // The fraction is cut off, not rounded: 12.9 gives 12.
    EXPECT_EQ(SettingsIslandView::wholeSeconds(12.9), 12);
    EXPECT_EQ(SettingsIslandView::wholeSeconds(15), 15);
}

TEST(OverviewRender, EmptyConfusedAndQuickSettingsPages) {
    Fixture f;
    f.keys = {"anthropic-api-key"};
    // Draws the page on black with a margin of (118 - 98) / 2 = 10 points above and below, saves
    // the picture and returns it for colour checks.
    auto render = [](View v, const std::string& name) {
        Bitmap b = renderToImage(View(ZStack({View(ui::Color::black()), v.frame(620, 98)}))
                                     .frame(640, 118)
                                     .foregroundColor(ui::Color::hex("#F5F6F8")),
                                 {640, 118}, 2);
        EXPECT_TRUE(b.savePNG(test::artifactsDir() / name));
        return b;
    };
    Bitmap empty = render(View(EmptyStateView{&f.state()}), "page-empty.png");
    // Inspected without the margin, so these frames are in the page's own 620 by 98 space.
    auto ef = inspect(View(EmptyStateView{&f.state()}).frame(620, 98), {620, 98});
    Rect ask = *frameOfTag(ef, "empty.ask");
    EXPECT_NEAR(ask.x + ask.width, 620 - 18, 1);  // the button sits at the trailing inset

    Bitmap confused = render(View(ConfusedView{}), "page-confused.png");
    // The pink wash glows from the bottom of the confused card; the empty card has none.
    ui::Color c = confused.at(320, 100), e = empty.at(320, 100);
    EXPECT_GT(c.red - c.blue, e.red - e.blue + 0.02);

    f.state().autoCloseInterval = 15;
    Bitmap quick = render(View(SettingsIslandView{&f.state()}), "page-quick-settings.png");
    auto qf = inspect(View(SettingsIslandView{&f.state()}).frame(620, 98), {620, 98});
    EXPECT_TRUE(frameOfTag(qf, "quick.choice.15.on"));
    EXPECT_TRUE(frameOfTag(qf, "quick.choice.10"));
    EXPECT_EQ(std::find_if(qf.begin(), qf.end(), [](auto& t) { return t.tag == "quick.autoclose"; })->text,
              "Auto-close · 15s");
    f.state().autoCloseInterval = 12.9;
    // 12.9 matches no choice, so the 15-second one is no longer marked as on, while the label
    // still shows the whole seconds.
    qf = inspect(View(SettingsIslandView{&f.state()}).frame(620, 98), {620, 98});
    EXPECT_FALSE(frameOfTag(qf, "quick.choice.15.on"));
    EXPECT_EQ(std::find_if(qf.begin(), qf.end(), [](auto& t) { return t.tag == "quick.autoclose"; })->text,
              "Auto-close · 12s");
    EXPECT_GT(quick.width, 0);
}
