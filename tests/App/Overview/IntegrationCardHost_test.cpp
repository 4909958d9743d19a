// The overview's integration card builds each service's own card from the central state: no placeholder is left
// for the pollers' services, the GitHub card's rows open its section page, and links reach the desktop.
#include <gtest/gtest.h>

#include "App/AgentCards/CardTestSupport.h"
#include "App/Overview/IntegrationCardView.h"
#include "App/Overview/OverviewServices.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "support/FakeWorkspace.h"
#include "support/IslandRig.h"

namespace lf {
namespace {

using namespace ui;

// Sets up the state and points the shared overview services at this fixture's own members. Those
// pointers and the bindings made in card() refer to this object, so it must stay in place and
// outlive the views built from it.
struct HostFixture {
    test::IslandRig rig;
    test::FakeWorkspace ws;
    NotificationCenter center;
    bool detail = false;

    // The state is built first, since state() and card() use it. The key lookup finds nothing for
    // any name, so what the cards show comes from the state a test fills in.
    HostFixture() {
        rig.buildState();
        auto& s = OverviewServices::shared();
        s.center = &center;
        s.workspace = &ws;
        s.defaults = &rig.defaults;
        s.keychainGet = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    }
    // Runs before the members are destroyed, so the shared services let go of them while they
    // still exist.
    ~HostFixture() { OverviewServices::reset(); }
    AppState& state() { return *rig.state; }
    // Builds a fresh view on each call, which lets a hosted view pick up changed state when it is
    // refreshed. The id selects the service's card and also serves as the task's name.
    View card(const std::string& id, BotState taskState = BotState::idle, std::vector<std::string> steps = {}) {
        AgentTask t;
        t.id = id;
        t.name = id;
        t.color = "#22C55E";
        t.isIntegration = true;
        t.state = taskState;
        t.steps = std::move(steps);
        // Reads and writes the fixture's flag, so a test can open the detail itself or observe
        // that a click did.
        Binding<bool> showing([this] { return detail; }, [this](bool v) { detail = v; });
        return ZStack(Alignment::topLeading(), {View(ui::Color::black()),
                                                View(IntegrationCardView{t, showing, {}, rig.state.get()})})
            .frame(620, 98);
    }
};

// Only the address varies, because the link test depends on its host. Both pull requests made
// there share one id, but they sit in separate lists.
GitHubPR pr(const char* url) {
    GitHubPR p;
    p.id = "o/r#1";
    p.repo = "o/r";
    p.number = 1;
    p.title = "Faster";
    p.url = url;
    p.ci = CIState::failure;
    return p;
}

TEST(IntegrationCardHost, EachServiceShowsItsOwnCard) {
    HostFixture f;
    AppState& s = f.state();
    s.resendEmails = std::vector<ResendEmail>{{"1", {"a@b.c"}, "Hi", 0, "delivered"}};
    s.resendTotal = int64_t(1);
    s.notionPages = std::vector<NotionPage>{{"p", "Plan", std::nullopt, 0, "https://www.notion.so/plan"}};
    s.notionLoaded = true;
    s.stripeLoaded = true;
    s.stripePayments = std::vector<StripePayment>{{"c", 100, "eur", std::nullopt, 0, "succeeded"}};
    s.calcomLoaded = true;
    s.vercelDeployments = std::vector<VercelDeployment>{{"d", "web", "web.app", "READY", 0, std::nullopt, std::nullopt}};
    s.githubStats = GitHubStats{3, 10};
    struct Row {
        const char* id;
        const char* card;
        const char* tag;
    } rows[] = {
        {"integration_resend", "card.ResendCardView", "resend.row"},
        {"integration_notion", "card.NotionCardView", "notion.row"},
        {"integration_stripe", "card.StripeCardView", "stripe.row"},
        {"integration_calcom", "card.CalcomCardView", "calcom.month"},
        {"integration_vercel", "card.VercelDeploymentListView", "vercel.newest"},
        {"integration_github", "card.GitHubStatsCardView", "github.totalStars"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        test::HostedView v(f.rig.loop, [&] { return f.card(r.id); }, {620, 98});
        EXPECT_TRUE(v.has(r.card));
        EXPECT_TRUE(v.has(r.tag));
    }
    // The n8n run's detail replaces the card while the detail flag is set.
    f.detail = true;
    // The flag is set before hosting, so the first build already shows the run's detail. Clicking
    // back clears it through the binding.
    test::HostedView n8n(f.rig.loop, [&] { return f.card("integration_n8n", BotState::finished, {"Sync", "ok"}); },
                         {620, 98});
    EXPECT_TRUE(n8n.has("n8n.status"));
    EXPECT_TRUE(n8n.click("n8n.back"));
    EXPECT_FALSE(f.detail);
}

TEST(IntegrationCardHost, GitHubRowsOpenTheirSectionAndLinksReachTheDesktop) {
    HostFixture f;
    AppState& s = f.state();
    // Having a pulse selects the pulse card instead of the stats card. The two lists hold
    // addresses on different hosts, so each section tries one outcome of opening a link.
    GitHubPulse pulse;
    pulse.myPRs = {pr("https://github.com/o/r/pull/1")};
    pulse.toReview = {pr("https://gist.github.com/o/1")};
    s.githubPulse = pulse;
    test::HostedView v(f.rig.loop, [&] { return f.card("integration_github"); }, {620, 98});
    EXPECT_TRUE(v.has("card.GitHubPulseCardView"));
    EXPECT_TRUE(v.click("github.toReview"));
    EXPECT_TRUE(f.detail);
    // The click only changes the flag. The view has to be rebuilt before the section page and its
    // rows can be found.
    v.refresh();
    EXPECT_TRUE(v.has("card.GitHubDetailView"));
    // The open section publishes its number of rows to the state, here the one pull request to
    // review.
    EXPECT_EQ(s.cardItemCount.get(), 1);
    // The review row's address is on another host: refused.
    EXPECT_TRUE(v.click("github.row"));
    EXPECT_TRUE(f.ws.openedURLs.empty());
    EXPECT_TRUE(v.click("github.back"));
    EXPECT_FALSE(f.detail);
    v.refresh();
    EXPECT_TRUE(v.click("github.myPRs"));
    v.refresh();
    EXPECT_TRUE(v.click("github.row"));
    // Comparing the whole list also confirms that the earlier click on the review row added
    // nothing.
    EXPECT_EQ(f.ws.openedURLs, std::vector<std::string>{"https://github.com/o/r/pull/1"});

    s.notionPages = std::vector<NotionPage>{{"p", "Plan", std::nullopt, 0, "https://www.notion.so/plan"}};
    s.notionLoaded = true;
    // The detail flag is still set from the GitHub section, yet the Notion card shows its rows.
    // The list already holds the GitHub address, so only the last entry is compared.
    test::HostedView notion(f.rig.loop, [&] { return f.card("integration_notion"); }, {620, 98});
    EXPECT_TRUE(notion.click("notion.row"));
    EXPECT_EQ(f.ws.openedURLs.back(), "https://www.notion.so/plan");
}

}  // namespace
}  // namespace lf
