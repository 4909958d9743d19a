// The integration cards: their texts and derived values, their taps and links, the calendar grid and the heat map,
// and a picture of every card and state among the test artefacts.
#include <gtest/gtest.h>

#include "App/AgentCards/CardTestSupport.h"
#include "App/Integrations/CalcomCards.h"
#include "App/Integrations/GitHubCards.h"
#include "App/Integrations/IntegrationCards.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/TimeZone.h"
#include "support/ScopedTimeZone.h"
#include "tests/App/Shell/ShellFixture.h"

namespace lf {
namespace {

using test::HostedView;
using test::ShellFixture;
using namespace ui;

// Hosts integration card views on a small black canvas, writes a picture of each, then checks them
// through their tags: the text a tag carries, how many frames share it and what a click on it
// does. Data is built by small helpers that subtract an age in seconds from one fixed moment, so
// texts such as "1m ago" come out the same on any day. View tests create the shell fixture first,
// because each hosted view runs on its loop. Cards that read the app state keep a pointer to it,
// so a test changes the state and refreshes the view before reading the new texts. Parsing,
// ordering and formatting rules are checked directly, without a view.
const double kNow = 1'767'225'600;  // 2026-01-01T00:00:00Z

// The black layer comes first in the stack, so the card is drawn over it. The top leading
// alignment puts the card's origin at the canvas origin, which the heat map test relies on when it
// measures x positions. The frame has the same 620 by 98 size that is given to the hosted views.
View onIsland(View card) {
    return ZStack(Alignment::topLeading(), {View(ui::Color::black()), std::move(card)}).frame(620, 98);
}

// Compares whole tags, so "github.list" does not count a "github.list.faded" frame. Adding the
// bool adds 1 for a match and 0 otherwise.
int count(const HostedView& v, const std::string& tag) {
    int n = 0;
    for (const auto& f : v.frames) n += f.tag == tag;
    return n;
}

// The age is in seconds before kNow, so a larger age means an older email: 7200 is two hours ago.
// There is one recipient here; the case without any is built by hand in the test.
ResendEmail email(const char* id, const char* to, const char* event, double age, const char* subject = "") {
    return ResendEmail{id, {to}, subject, kNow - age, event};
}

TEST(ResendCard, RowsTotalAndColours) {
    ShellFixture f;
    // plainRows counts the rows after the first one, so the expected total is 1 + plainRows. The
    // five emails with plainRows 2 give three rows, which shows that the card stops at three.
    struct Row {
        const char* name;
        std::vector<ResendEmail> emails;
        std::optional<int64_t> total;
        int plainRows;
        bool subject;
    } rows[] = {
        {"resend-one.png", {email("1", "ada@x.io", "delivered", 30, "")}, std::nullopt, 0, false},
        {"resend-five.png",
         {email("1", "ada@x.io", "bounced", 120, "Your invoice is ready"), email("2", "bob@y.io", "delivered", 7200),
          email("3", "carol", "", 200000), email("4", "d@x", "delivered", 1), email("5", "e@x", "delivered", 1)},
         250, 2, true},
        {"resend-total-zero.png", {ResendEmail{"1", {}, "Hi", kNow, "delivered"}}, 0, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The lambda below captures the card by reference, so the card has to be declared before
        // the hosted view and outlive it. The other view tests follow the same order.
        ResendCardView card{r.emails, r.total, kNow};
        HostedView v(f.loop, [&] { return onIsland(card); }, {620, 98});
        v.png(r.name);
        EXPECT_EQ(count(v, "resend.row"), 1 + r.plainRows);
        // A missing total and a total of zero are different cases: nullopt shows no pulse and no
        // text, while 0 still shows the pulse and the text "0".
        EXPECT_EQ(v.has("resend.pulse"), r.total.has_value());
        EXPECT_EQ(v.text("resend.total"), r.total ? std::to_string(*r.total) : "");
        EXPECT_EQ(v.has("resend.subject"), r.subject);
    }
    // Green needs the exact lower-case event "delivered". An empty event and a capitalised
    // "Delivered" get the same red as "bounced".
    EXPECT_EQ(ResendCardView::statusHex(email("1", "a", "delivered", 0)), "#22C55E");
    for (const char* other : {"bounced", "", "Delivered"})
        EXPECT_EQ(ResendCardView::statusHex(email("1", "a", other, 0)), "#F4505E") << other;
    // An email without recipients still needs something to show in its row, hence the question
    // mark.
    EXPECT_EQ((ResendEmail{"1", {}, "", 0, ""}).recipientShort(), "?");
}

TEST(NotionCard, ThreePagesAndTheLinkRule) {
    ShellFixture f;
    AppState& s = f.start();
    // Four pages are given but three rows are expected below, so the fourth one checks the cut.
    // The second page has a long title, no icon and a link that is not a web address.
    s.notionPages = std::vector<NotionPage>{
        {"1", "Roadmap", "🗺️", kNow - 30, "https://www.notion.so/roadmap"},
        {"2", "A very long page title that goes on and on until it has to be cut somewhere", std::nullopt, kNow - 90,
         "javascript:alert(1)"},
        {"3", "Notes", std::nullopt, kNow - 7200, "https://www.notion.so/notes"},
        {"4", "Four", std::nullopt, kNow, "https://www.notion.so/4"},
    };
    // Collects what the card hands to its link callback, so no browser is involved. It is captured
    // by reference and must therefore outlive the card.
    std::vector<std::string> opened;
    NotionCardView card{&s, [&](const std::string& u) { opened.push_back(u); }, kNow};
    HostedView v(f.loop, [&] { return onIsland(card); }, {620, 98});
    v.png("notion.png");
    EXPECT_EQ(count(v, "notion.row"), 3);
    // The page with the javascript link is opened first and must leave the list empty. Only the
    // second call reaches the callback, so exactly one address is expected.
    card.open(s.notionPages.get()[1]);
    card.open(s.notionPages.get()[0]);
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.notion.so/roadmap"});
    // Ages are cut down to whole units, not rounded up: 90 seconds is one and a half minutes and
    // reads "1m". Anything under a minute, such as 30 seconds, reads "now".
    struct Age {
        double seconds;
        const char* text;
    } ages[] = {{30, "now"}, {90, "1m"}, {7200, "2h"}, {3 * 86400, "3d"}};
    for (const auto& a : ages) EXPECT_EQ((NotionPage{"x", "", {}, kNow - a.seconds, ""}).timeAgo(kNow), a.text);
}

TEST(StripeCard, BalancePaymentsAndTexts) {
    ShellFixture f;
    AppState& s = f.start();
    // The balance is an integer in hundredths, so 123456 must be shown as 1234.56. The currency
    // code is kept in lower case in the state and shown in capitals.
    s.stripeDisplayBalance = 123456;
    s.stripeCurrency = std::string("usd");
    // The rows cover a description too long for its place, a payment with no description, an
    // amount below one whole unit and a status written with a capital letter.
    s.stripePayments = std::vector<StripePayment>{
        {"c3", 4900, "usd", std::string("Pro plan — yearly subscription for the whole design team"), kNow - 30, "succeeded"},
        {"c2", 7, "usd", std::nullopt, kNow - 125, "failed"},
        {"c1", 100000, "usd", std::string("Consulting"), kNow - 3 * 86400, "Succeeded"},
    };
    StripeCardView card{&s, kNow};
    HostedView v(f.loop, [&] { return onIsland(card); }, {620, 98});
    v.png("stripe.png");
    EXPECT_EQ(v.text("stripe.balance"), "1234.56");
    EXPECT_EQ(v.text("stripe.currency"), "USD");
    EXPECT_EQ(count(v, "stripe.row"), 3);
    // The card and the hosted view stay the same; only the state behind the card's pointer
    // changes. The refresh is what makes the view read the empty list and the zero balance.
    s.stripePayments = std::vector<StripePayment>{};
    s.stripeDisplayBalance = 0;
    s.stripeCurrency = std::string("eur");
    v.refresh();
    v.png("stripe-empty.png");
    EXPECT_EQ(count(v, "stripe.row"), 0);
    EXPECT_EQ(v.text("stripe.balance"), "0.00");
    // The two decimals are padded, so 7 gives "0.07" and not "0.7". A negative amount carries its
    // sign once, in front: -550 is 5 whole units and 50 hundredths, written "-5.50".
    for (auto [minor, text] : std::vector<std::pair<int64_t, std::string>>{{123456, "1234.56"}, {0, "0.00"}, {-550, "-5.50"}, {7, "0.07"}, {100000, "1000.00"}})
        EXPECT_EQ(StripeCardView::balanceText(minor), text);
    // As with the emails, the comparison is case-sensitive: "Succeeded" is not taken as success
    // and gets the red colour.
    EXPECT_EQ(StripeCardView::statusHex("succeeded"), "#22C55E");
    EXPECT_EQ(StripeCardView::statusHex("Succeeded"), "#F4505E");
}

VercelDeployment deployment(const char* id, const char* project, const char* state, double age) {
    return VercelDeployment{id, project, std::string(project) + ".vercel.app", state, kNow - age,
                            std::string("Fix the checkout flow"), std::string("main")};
}

TEST(VercelViews, ListDetailAndLink) {
    ShellFixture f;
    bool detail = false;
    std::vector<VercelDeployment> five = {deployment("1", "shop", "READY", 45), deployment("2", "docs", "ERROR", 90),
                                          deployment("3", "api", "CANCELED", 7200), deployment("4", "x", "READY", 1),
                                          deployment("5", "y", "READY", 1)};
    // Of the five deployments, the first takes the newest place and two more become rows, so three
    // are visible in the list.
    VercelDeploymentListView list{five, [&] { detail = true; }, kNow};
    HostedView v(f.loop, [&] { return onIsland(list); }, {620, 98});
    v.png("vercel-list.png");
    EXPECT_EQ(count(v, "vercel.newest"), 1);
    EXPECT_EQ(count(v, "vercel.row"), 2);
    // The click has to land on the tagged frame and also run the callback, so both the return
    // value and the flag are checked.
    EXPECT_TRUE(v.click("vercel.more"));
    EXPECT_TRUE(detail);

    // The state arrives in capitals and is shown as a word: "READY" becomes "Ready". The ages
    // cover three units: 45 seconds is still "just now", 90 seconds is cut to "1m ago", and 3 *
    // 3600 seconds is "3h ago".
    struct Row {
        VercelDeployment d;
        const char* badge;
        const char* age;
        const char* png;
    } rows[] = {{deployment("1", "shop", "READY", 45), "Ready", "just now", "vercel-detail-ready.png"},
                {deployment("2", "docs", "CANCELED", 90), "Canceled", "1m ago", "vercel-detail-canceled.png"},
                {deployment("3", "api", "ERROR", 3 * 3600), "Error", "3h ago", "vercel-detail-error.png"}};
    for (const Row& r : rows) {
        std::vector<std::string> opened;
        bool closed = false;
        // The three callbacks and fixed time are all the view gets besides its deployment, so
        // opening and closing are observed through the local list and flag and nothing leaves the
        // test.
        VercelDetailView view{r.d, [&] { closed = true; }, [&](const std::string& u) { opened.push_back(u); }, kNow};
        HostedView d(f.loop, [&] { return onIsland(view); }, {620, 98});
        d.png(r.png);
        EXPECT_EQ(d.text("vercel.badge"), r.badge);
        EXPECT_EQ(d.text("vercel.age"), r.age);
        EXPECT_TRUE(d.click("vercel.link"));
        EXPECT_EQ(opened, std::vector<std::string>{"https://" + r.d.url});
        EXPECT_TRUE(d.click("vercel.back"));
        EXPECT_TRUE(closed);
    }
}

TEST(N8nDetail, StatusAndDetail) {
    ShellFixture f;
    // The first step is the workflow's name and the second is its detail text. Without steps the
    // name falls back to "Workflow". In the last row the second step exists but is empty, and the
    // detail area is still expected: its presence depends on the step being there, not on its
    // text.
    struct Row {
        BotState state;
        std::vector<std::string> steps;
        const char* status;
        const char* name;
        bool scroll;
        const char* png;
    } rows[] = {
        {BotState::finished, {"Sync", "→ Send · 3 items\nid: 42\nname: Ada"}, "Success", "Sync", true, "n8n-success.png"},
        {BotState::error, {"Billing"}, "Failed", "Billing", false, "n8n-error.png"},
        {BotState::finished, {}, "Success", "Workflow", false, "n8n-no-steps.png"},
        {BotState::error, {"Billing", ""}, "Failed", "Billing", true, "n8n-empty-detail.png"},
    };
    for (const Row& r : rows) {
        AgentTask t;
        t.id = "integration_n8n";
        t.state = r.state;
        t.steps = r.steps;
        N8nDetailView view{t, [] {}};
        HostedView v(f.loop, [&] { return onIsland(view); }, {620, 98});
        v.png(r.png);
        EXPECT_EQ(v.text("n8n.status"), r.status);
        EXPECT_EQ(v.text("n8n.name"), r.name);
        EXPECT_EQ(v.has("n8n.detail"), r.scroll);
        // The fallback sentence stands in for the detail area, so it is only looked up when there
        // is no second step. Its wording follows the task's state.
        if (!r.scroll) {
            EXPECT_EQ(v.text("n8n.fallback"), r.state == BotState::finished ? "Completed successfully." : "No error details available.");
        }
    }
}

// The number is 42 for every pull request, so the id is what tells them apart. It ends both the
// title and the address, which lets the detail test recognise row "1" by ".../pull/1".
GitHubPR pr(const char* id, CIState ci, bool draft = false) {
    GitHubPR p;
    p.id = id;
    p.repo = "owner/tool";
    p.number = 42;
    p.title = std::string("Make the parser faster ") + id;
    p.url = std::string("https://github.com/owner/tool/pull/") + id;
    p.ci = ci;
    p.isDraft = draft;
    return p;
}

TEST(GitHubCard, TextsAndWorstStates) {
    using C = CIState;
    // The worst state is chosen in the order failure, pending, success, unknown; unknown therefore
    // wins only when nothing else is present, and unknown with success gives success. The text
    // starts with the total and adds a note for the worst state: three requests with one failure
    // read "3 · 1 failing", while pending adds "running" without a count.
    struct PRRow {
        std::vector<C> states;
        std::string value;
        C worst;
    } prRows[] = {
        {{}, "0", C::unknown},
        {{C::failure, C::pending, C::success}, "3 · 1 failing", C::failure},
        {{C::pending, C::success}, "2 · running", C::pending},
        {{C::success, C::success}, "2", C::success},
        {{C::unknown, C::unknown}, "2", C::unknown},
        {{C::unknown, C::success}, "2", C::success},
    };
    for (const auto& r : prRows) {
        std::vector<GitHubPR> prs;
        for (C c : r.states) prs.push_back(pr("1", c));
        EXPECT_EQ(GitHubPulseCardView::myPRsValue(prs), r.value);
        EXPECT_EQ(ciWorstState(prs), r.worst) << r.value;
    }
    // Builds a repository that differs only in its CI state, so nothing but the state can
    // influence the row.
    auto repo = [](C c) { return GitHubRepoCI{"o/r", "https://github.com/o/r", "main", c, std::nullopt}; };
    // A failure outranks pending even when pending is more frequent: one failure among three
    // repositories gives "1 failing". Only a failure changes the icon; running, green and unknown
    // keep the seal and differ in colour and text. No repositories and an unknown state share the
    // grey and are told apart by the text alone.
    struct MainRow {
        std::vector<GitHubRepoCI> repos;
        GitHubPulseCardView::MainRow row;
    } mainRows[] = {
        {{}, {"checkmark.seal.fill", "#6B7079", "no repos"}},
        {{repo(C::unknown)}, {"checkmark.seal.fill", "#6B7079", "unknown"}},
        {{repo(C::pending), repo(C::failure), repo(C::pending)}, {"xmark.octagon.fill", "#F4505E", "1 failing"}},
        {{repo(C::success), repo(C::pending)}, {"checkmark.seal.fill", "#F5A524", "running"}},
        {{repo(C::success)}, {"checkmark.seal.fill", "#22C55E", "all green"}},
    };
    for (const auto& r : mainRows) {
        auto got = GitHubPulseCardView::mainCIRow(r.repos);
        EXPECT_EQ(got.icon, r.row.icon);
        EXPECT_EQ(got.color, r.row.color);
        EXPECT_EQ(got.value, r.row.value);
    }
    // Figures below 1000 are written in full. From 1000 on they are divided by 1000 and shown with
    // one decimal, so 15320 becomes 15.32 and then "15.3k", and a round 1000 keeps its ".0".
    for (auto [stars, text] : std::vector<std::pair<int64_t, std::string>>{{999, "999"}, {1000, "1.0k"}, {15320, "15.3k"}, {0, "0"}})
        EXPECT_EQ(starFigure(stars), text);
    // Levels outside the scale, here 5 and -1, must fall back to the same faint white as level 0,
    // so unexpected data still draws an empty-looking square.
    for (int level : {0, 5, -1}) EXPECT_EQ(contributionColor(level), ui::Color::white().opacity(0.06));
    EXPECT_EQ(contributionColor(3), ui::Color::hex("#26A641"));
}

// Builds weeks of seven days, except that the first week may start later: calendar(53, 4) gives
// its first week only days 4, 5 and 6. The total is a fixed 1234 and is not the sum of the day
// counts, so a header showing 1,234 must have read the total.
GitHubActivity calendar(int weeks, int firstWeekFrom = 0) {
    GitHubActivity a;
    a.total = 1234;
    for (int w = 0; w < weeks; ++w) {
        std::vector<ContributionDay> days;
        for (int d = (w == 0 ? firstWeekFrom : 0); d < 7; ++d) {
            char date[32];
            // The date is a marker, not a real date. It becomes part of the square's tag, and the
            // week is padded to two digits, so week 9, day 6 is found as "w09-d6".
            std::snprintf(date, sizeof date, "w%02d-d%d", w, d);
            // The remainders vary the squares while keeping counts within 0 to 8 and levels within
            // 0 to 4. Week 52, day 6 has count 370 % 9 = 1 and level 58 % 5 = 3.
            days.push_back({date, (w * 7 + d) % 9, (w + d) % 5, d});
        }
        a.weeks.push_back(days);
    }
    return a;
}

TEST(GitHubCard, PulseCardHeaderEndingsAndTaps) {
    ShellFixture f;
    GitHubPulse pulse;
    pulse.login = "ada";
    pulse.myPRs = {pr("1", CIState::failure), pr("2", CIState::pending), pr("3", CIState::success)};
    pulse.toReview = {pr("9", CIState::unknown)};
    pulse.mainCI = {{"o/web", "https://github.com/o/web", "main", CIState::success, std::nullopt}};
    // Stars depend on the stats and the strip on the activity. Either one is enough to make the
    // header tappable; with neither, the header shows the overview instead.
    struct Row {
        std::optional<GitHubStats> stats;
        std::optional<GitHubActivity> activity;
        bool stars, strip, tappable;
        const char* png;
    } rows[] = {
        {GitHubStats{12, 15320}, calendar(3), true, true, true, "github-pulse.png"},
        {GitHubStats{12, 999}, std::nullopt, true, false, true, "github-pulse-stats-only.png"},
        {std::nullopt, calendar(3), false, true, true, "github-pulse-strip-only.png"},
        {std::nullopt, std::nullopt, false, false, false, "github-pulse-overview.png"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.png);
        std::vector<GitHubDetailSection> tapped;
        GitHubPulseCardView card{pulse, r.stats, r.activity, [&](GitHubDetailSection s) { tapped.push_back(s); }};
        HostedView v(f.loop, [&] { return onIsland(card); }, {620, 98});
        v.png(r.png);
        EXPECT_EQ(v.has("github.stars"), r.stars);
        EXPECT_EQ(v.has("github.strip"), r.strip);
        EXPECT_EQ(v.has("github.overview"), !r.tappable);
        if (r.stars) {
            EXPECT_EQ(v.text("github.stars"), "★ " + starFigure(r.stats->totalStars));
        }
        EXPECT_EQ(v.text("github.myPRs.value"), "3 · 1 failing");
        EXPECT_EQ(v.text("github.mainCI.value"), "all green");
        // The header is clicked first, and only when it is expected to answer. That is why its
        // section is put at the front of the wanted list below: the comparison checks the order of
        // the taps as well as their targets.
        if (r.tappable) v.click("github.header");
        v.click("github.myPRs");
        v.click("github.toReview");
        v.click("github.mainCI");
        std::vector<GitHubDetailSection> want = {GitHubDetailSection::myPRs, GitHubDetailSection::toReview, GitHubDetailSection::mainCI};
        if (r.tappable) want.insert(want.begin(), GitHubDetailSection::activity);
        EXPECT_EQ(tapped, want);
    }
    // The stats hold the repository count first and the stars second, so 0 and 1000 must end up in
    // different fields, with only the stars shortened to "1.0k".
    HostedView stats(f.loop, [&] { return onIsland(GitHubStatsCardView{GitHubStats{0, 1000}}); }, {620, 98});
    stats.png("github-stats.png");
    EXPECT_EQ(stats.text("github.totalStars.value"), "1.0k");
    EXPECT_EQ(stats.text("github.repos.value"), "0");
}

TEST(GitHubCard, HeatMapColumnsHoverAndHeader) {
    ShellFixture f;
    using A = GitHubActivityDetailContent;
    // A label needs three numeric parts and a month that exists; otherwise the text comes back
    // unchanged, as with month 13, a missing day or letters. Padding is optional on input and
    // dropped on output: both "03-05" and "3-7" work, giving "Mar 5" and "Mar 7".
    struct DateRow {
        const char* date;
        const char* label;
    } dates[] = {{"2024-03-05", "Mar 5"}, {"2024-13-05", "2024-13-05"}, {"2024-3-7", "Mar 7"}, {"2024-03", "2024-03"}, {"x-y-z", "x-y-z"}};
    for (const auto& d : dates) EXPECT_EQ(A::activityDateLabel(d.date), d.label) << d.date;
    EXPECT_EQ(A::activityTotalLabel(1234), "1,234");
    EXPECT_EQ(A::activityTotalLabel(999), "999");
    EXPECT_EQ(A::activityTotalLabel(1234567), "1,234,567");
    GitHubActivity year = calendar(53, 4);
    // The header takes a hovered day first, then the year's total with the repository count if
    // stats are there. Without any activity it is empty, even when stats exist.
    EXPECT_EQ(A::headerRight(std::nullopt, year, std::nullopt), "1,234 past year");
    EXPECT_EQ(A::headerRight(std::nullopt, year, GitHubStats{12, 0}), "1,234 past year · 12 repos");
    EXPECT_EQ(A::headerRight(std::nullopt, std::nullopt, GitHubStats{12, 0}), "");
    // Zero and one have wording of their own; the plural form starts after that.
    struct Hover {
        int64_t count;
        const char* text;
    } hovers[] = {{0, "Mar 5 · No contributions"}, {1, "Mar 5 · 1 contribution"}, {12, "Mar 5 · 12 contributions"}};
    for (const auto& h : hovers) EXPECT_EQ(A::headerRight(ContributionDay{"2024-03-05", h.count, 1, 2}, year, std::nullopt), h.text);

    // A full year is cut to the newest 23 weeks, while a calendar of 10 weeks shows all 10.
    for (auto [weeks, columns] : std::vector<std::pair<int, int>>{{53, 23}, {10, 10}}) {
        SCOPED_TRACE(weeks);
        int refreshed = 0;
        std::vector<std::string> opened;
        A page{calendar(weeks, 4), GitHubStats{12, 3}, "ada", [] {}, [&](const std::string& u) { opened.push_back(u); },
               [&] { ++refreshed; }};
        // This is the number of columns that fit, not the number of weeks available, so it stays
        // 23 for the ten-week calendar too.
        EXPECT_EQ(page.weekCount(), 23);
        HostedView v(f.loop, [&] { return onIsland(page); }, {620, 98});
        v.png("github-activity-" + std::to_string(weeks) + ".png");
        // Showing the page must ask for fresh data exactly once, without any click.
        EXPECT_EQ(refreshed, 1);
        // Squares of one week share their x position, so the number of distinct x values is the
        // number of columns.
        std::set<double> xs;
        int squares = 0;
        for (const auto& fr : v.frames)
            if (fr.tag.rfind("activity.day.", 0) == 0) {
                xs.insert(fr.frame.x);
                ++squares;
            }
        EXPECT_EQ(int(xs.size()), columns);
        // The oldest week shown only has its last three days when it is the calendar's first week.
        EXPECT_EQ(squares, columns * 7 - (weeks <= 23 ? 4 : 0));
        // The set is sorted, so its first and last values are the left and right columns. The grid
        // starts at x 108 for either width, and columns are 8.5 apart: 22 * 8.5 = 187 for 23
        // columns, 76.5 for 10.
        EXPECT_NEAR(*xs.begin(), 108, 0.5);
        EXPECT_NEAR(*xs.rbegin() - *xs.begin(), (columns - 1) * 8.5, 0.5);
        EXPECT_EQ(v.text("activity.header"), "1,234 past year · 12 repos");
        // A click shows the day; a second click clears it.
        const std::string last = "activity.day.w" + std::string(weeks == 53 ? "52" : "09") + "-d6";
        v.click(last);
        // The separator also occurs in the yearly text, so it proves little alone. Together with
        // the missing "past year" it shows that the header has switched to the day.
        EXPECT_NE(v.text("activity.header").find(" · "), std::string::npos);
        EXPECT_EQ(v.text("activity.header").find("past year"), std::string::npos);
        v.click(last);
        EXPECT_EQ(v.text("activity.header"), "1,234 past year · 12 repos");
        // The profile address is made from the login given to the page, here "ada".
        v.click("activity.header");
        EXPECT_EQ(opened, std::vector<std::string>{"https://github.com/ada"});
    }
    // With neither activity nor stats the page shows its loading state in place of the header.
    A loading{std::nullopt, std::nullopt, "ada", [] {}, {}, {}};
    HostedView v(f.loop, [&] { return onIsland(loading); }, {620, 98});
    v.png("github-activity-loading.png");
    EXPECT_TRUE(v.has("activity.loading"));
    EXPECT_FALSE(v.has("activity.header"));
}

TEST(GitHubCard, LinkRule) {
    // The host has to be exactly github.com: a subdomain such as gist.github.com and a longer host
    // that merely begins with it are refused. Both http and https are accepted, and spaces around
    // the address do not matter.
    struct Row {
        const char* text;
        bool opens;
    } rows[] = {
        {"https://github.com/o/r/pull/1", true},   {" https://github.com/o/r ", true},
        {"http://github.com/o/r", true},           {"https://gist.github.com/o/1", false},
        {"https://github.com.evil.io/o", false},   {"javascript:alert(1)", false},
        {"ftp://github.com/o", false},             {"", false},
    };
    for (const auto& r : rows) {
        std::vector<std::string> opened;
        // The return value and the callback have to agree: true comes with one opened address,
        // false with none.
        EXPECT_EQ(openGitHubLink(r.text, [&](const std::string& u) { opened.push_back(u); }), r.opens) << r.text;
        EXPECT_EQ(opened.size(), r.opens ? 1u : 0u) << r.text;
    }
    // A trailing slash on the repository address must not lead to a double slash, so both forms
    // give the same result.
    EXPECT_EQ(GitHubDetailView::actionsAddress("https://github.com/o/r/"), "https://github.com/o/r/actions");
    EXPECT_EQ(GitHubDetailView::actionsAddress("https://github.com/o/r"), "https://github.com/o/r/actions");
    // The short name is the part after the slash; a name without a slash is used whole.
    EXPECT_EQ(GitHubDetailView::shortRepoName("owner/tool"), "tool");
    EXPECT_EQ(GitHubDetailView::shortRepoName("tool"), "tool");
}

TEST(GitHubDetail, ListsSelectionAndRowCount) {
    ShellFixture f;
    AppState& s = f.start();
    GitHubPulse pulse;
    pulse.myPRs = {pr("1", CIState::failure), pr("2", CIState::pending, true), pr("3", CIState::success),
                   pr("4", CIState::unknown), pr("5", CIState::success)};
    pulse.toReview = {pr("7", CIState::unknown), pr("8", CIState::unknown)};
    // The first repository has a trailing slash on its address, the second lies on another host.
    // Both matter for the keyboard activation further down.
    pulse.mainCI = {{"o/web", "https://github.com/o/web/", "main", CIState::failure, std::nullopt},
                    {"o/api", "https://evil.example/o/api", "trunk", CIState::unknown, std::nullopt}};
    // The tag of the list tells how it is drawn: five rows get the faded variant, two rows the
    // plain one.
    struct Row {
        GitHubDetailSection section;
        int64_t rows;
        const char* list;
        const char* png;
    } rows[] = {
        {GitHubDetailSection::myPRs, 5, "github.list.faded", "github-detail-my-prs.png"},
        {GitHubDetailSection::toReview, 2, "github.list", "github-detail-to-review.png"},
        {GitHubDetailSection::mainCI, 2, "github.list", "github-detail-main-ci.png"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.png);
        std::vector<std::string> opened;
        std::vector<double> refreshed;
        bool shown = true;
        GitHubDetailView view{r.section, pulse, std::nullopt, std::nullopt, [] {}, &s,
                              [&](const std::string& u) { opened.push_back(u); },
                              [&](double age) { refreshed.push_back(age); }, [] {}};
        // The state is shared by all three sections, so the selection left by the previous round
        // has to be cleared before the new page appears.
        s.cardSelection = std::nullopt;
        HostedView v(f.loop, [&] { return shown ? onIsland(view) : onIsland(EmptyView()); }, {620, 98});
        v.png(r.png);
        // On appearing, the page asks for a refresh once and passes 60 to the callback.
        EXPECT_EQ(refreshed, std::vector<double>{60});
        // The page publishes its number of rows in the app state, so code outside the page can
        // tell how far a selection may go.
        EXPECT_EQ(s.cardItemCount.get(), r.rows);
        EXPECT_TRUE(v.has(r.list));
        // Keyboard activation: nothing without a selection or past the end; the row's link otherwise.
        NotificationCenter::shared().post(IslandNotification::islandActivateCardSelection);
        // Rows count from zero, so a selection equal to the row count is one past the end: with
        // five rows the last valid index is 4.
        s.cardSelection = r.rows;
        NotificationCenter::shared().post(IslandNotification::islandActivateCardSelection);
        EXPECT_TRUE(opened.empty());
        s.cardSelection = int64_t(0);
        v.refresh();
        v.png(std::string("selected-") + r.png);
        // The result is read right after the post, with no refresh or loop step between, so the
        // page has to handle the notification within the call.
        NotificationCenter::shared().post(IslandNotification::islandActivateCardSelection);
        const std::string want = r.section == GitHubDetailSection::myPRs      ? "https://github.com/owner/tool/pull/1"
                                 : r.section == GitHubDetailSection::toReview ? "https://github.com/owner/tool/pull/7"
                                                                              : "https://github.com/o/web/actions";
        EXPECT_EQ(opened, std::vector<std::string>{want});
        // The second CI row points elsewhere and is refused.
        if (r.section == GitHubDetailSection::mainCI) {
            s.cardSelection = int64_t(1);
            NotificationCenter::shared().post(IslandNotification::islandActivateCardSelection);
            EXPECT_EQ(opened.size(), 1u);
        }
        // Both the flag and the new root replace the page with an empty view. The refresh then
        // lets the page disappear, and it must set its published row count back to zero.
        shown = false;
        v.graph.setRoot([&] { return onIsland(EmptyView()); });
        v.refresh();
        EXPECT_EQ(s.cardItemCount.get(), 0);
        // Once gone, the page no longer answers the keyboard.
        s.cardSelection = int64_t(0);
        NotificationCenter::shared().post(IslandNotification::islandActivateCardSelection);
        // One address was opened while the page was shown. A page still listening would open row 0
        // again and bring the list to two.
        EXPECT_LE(opened.size(), 1u);
    }
    // A section without entries shows the empty message and publishes zero rows, so there is
    // nothing for the keyboard to select.
    GitHubPulse empty;
    GitHubDetailView view{GitHubDetailSection::myPRs, empty, std::nullopt, std::nullopt, [] {}, &s, {}, {}, {}};
    HostedView v(f.loop, [&] { return onIsland(view); }, {620, 98});
    v.png("github-detail-empty.png");
    EXPECT_TRUE(v.has("github.empty"));
    EXPECT_EQ(s.cardItemCount.get(), 0);
}

TEST(CalcomCalendar, GridsOfEveryMonthLength) {
    // The label functions take no calendar argument, so the process time zone is set to UTC as
    // well as the calendar's. The object has to live for the whole test.
    test::ScopedTimeZone tz("UTC0");
    Calendar cal(Calendar::Identifier::gregorian, TimeZone::utc());
    // Weeks run from the first of the month, not from a weekday, so the labels are always the 1st,
    // 8th, 15th and so on. The last row is padded with blanks up to seven: 29 days need 5 rows,
    // which leaves 35 - 29 = 6 blanks. Any moment within the month may be given.
    struct Row {
        const char* what;
        double month;
        int rows;
        int blanks;
        std::vector<std::string> labels;
    } rows[] = {
        {"February 2026, 28 days", 1771027200, 4, 0, {"01/02", "08/02", "15/02", "22/02"}},       // 2026-02-14
        {"February 2028, 29 days", 1834012800, 5, 6, {"01/02", "08/02", "15/02", "22/02", "29/02"}},  // 2028-02-13
        {"March 2026, 31 days", 1773532800, 5, 4, {"01/03", "08/03", "15/03", "22/03", "29/03"}},     // 2026-03-15
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto weeks = calcomMonthWeeks(r.month, cal);
        ASSERT_EQ(int(weeks.size()), r.rows);
        int blanks = 0;
        std::vector<std::string> labels;
        for (const auto& w : weeks) {
            ASSERT_EQ(w.size(), 7u);
            for (const auto& d : w) blanks += !d;
            labels.push_back(calcomWeekLabel(w));
        }
        EXPECT_EQ(blanks, r.blanks);
        EXPECT_EQ(labels, r.labels);
        // The first half is always two weeks. The second takes the rest, so it has two rows for a
        // 28-day month and three for longer ones.
        EXPECT_EQ(calcomVisibleWeeks(r.month, 1, cal).size(), 2u);
        EXPECT_EQ(int(calcomVisibleWeeks(r.month, 2, cal).size()), r.rows - 2);
    }
    // Paging by halves, across the year.
    CalcomPage page{std::nullopt, std::nullopt, 1768478400, 1};  // 2026-01-15
    EXPECT_EQ(calcomNavLabel(page.displayMonth, page.displayHalf), "January 2026 Q1");
    // Going back from a first half lands on the second half of the month before, here also
    // changing the year. Going forward from a second half does the reverse, while a step within a
    // month changes only the half.
    calcomGoBack(page, cal);
    EXPECT_EQ(calcomNavLabel(page.displayMonth, page.displayHalf), "December 2025 Q2");
    calcomGoForward(page, cal);
    EXPECT_EQ(calcomNavLabel(page.displayMonth, page.displayHalf), "January 2026 Q1");
    calcomGoForward(page, cal);
    EXPECT_EQ(calcomNavLabel(page.displayMonth, page.displayHalf), "January 2026 Q2");
    calcomGoForward(page, cal);
    EXPECT_EQ(calcomNavLabel(page.displayMonth, page.displayHalf), "February 2026 Q1");

    // A day's bookings: by start, equal starts in the list's order; a late booking marks only its start day.
    std::vector<CalcomBooking> all = {
        {3, "Late", 1768519800, 1768550400, "accepted", {}, {}, {}},  // 2026-01-15 23:30
        {1, "B", 1768471200, 1768474800, "accepted", {}, {}, {}},     // 10:00
        {2, "A", 1768471200, 1768474800, "accepted", {}, {}, {}},     // 10:00
        {4, "Early", 1768464000, 1768467600, "accepted", {}, {}, {}}, // 08:00
    };
    std::vector<int64_t> ids;
    // Noon on the 15th stands for the whole day. The 08:00 booking moves to the front and the
    // 23:30 one to the end, while "B" stays before "A", so titles play no part in the order.
    for (const auto& b : calcomBookingsFor(1768478400, all, cal)) ids.push_back(b.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{4, 1, 2, 3}));
    // The late booking runs until 08:00 on the 16th, yet that day stays empty because only the
    // start is compared.
    EXPECT_TRUE(calcomBookingsFor(1768564800, all, cal).empty());  // the 16th
}

TEST(CalcomCard, PagesAndFocusReset) {
    test::ScopedTimeZone tz("UTC0");
    ShellFixture f;
    AppState& s = f.start();
    // The 09:00 booking is listed before the 07:00 one, so the day page can only show them in the
    // right order by sorting. The first has every optional field, the second just an email.
    s.calcomBookings = std::vector<CalcomBooking>{
        {1, "Design review", 1767258000, 1767261600, "accepted", std::string("Ada Lovelace"),
         std::string("ada.lovelace@analytical-engines.example.com"),
         std::string("Bring the sketches of the new island layout and the numbers from last week's test run.")},
        {2, "Standup", 1767250800, 1767251700, "accepted", {}, std::string("team@x.io"), {}},
    };  // 2026-01-01 09:00 and 07:00
    CalcomCardView card{&s, kNow};
    HostedView v(f.loop, [&] { return onIsland(card); }, {620, 98});
    // Past the page's fade, so the picture shows the page alone.
    auto settle = [&] {
        v.refresh();
        f.loop.advance(0.5);
        v.refresh();
    };
    v.png("calcom-calendar.png");
    EXPECT_EQ(v.text("calcom.month"), "January 2026 Q1");
    // The day's tag carries its date and then its marks: this day has bookings and is also the day
    // of kNow. The 2nd has neither, so its tag ends with the date.
    EXPECT_TRUE(v.has("calcom.day.2026-01-01.events.today"));
    EXPECT_TRUE(v.has("calcom.day.2026-01-02"));
    EXPECT_TRUE(v.click("calcom.forward"));
    v.png("calcom-calendar-q2.png");
    EXPECT_EQ(v.text("calcom.month"), "January 2026 Q2");
    EXPECT_TRUE(v.click("calcom.back"));
    EXPECT_TRUE(v.click("calcom.day.2026-01-01.events.today"));
    settle();
    v.png("calcom-day.png");
    EXPECT_EQ(v.text("calcom.dayTitle"), "Thursday 1 January");
    EXPECT_EQ(count(v, "calcom.booking"), 2);
    // The earlier one comes first.
    auto bookingFrames = std::vector<Rect>{};
    for (const auto& fr : v.frames)
        if (fr.tag == "calcom.booking") bookingFrames.push_back(fr.frame);
    v.graph.click({bookingFrames[0].midX(), bookingFrames[0].midY()});
    settle();
    v.png("calcom-detail-standup.png");
    EXPECT_EQ(v.text("calcom.title"), "Standup");
    EXPECT_EQ(v.text("calcom.time"), "07:00");
    // The standup has an email but no name, and a missing field must leave no row behind.
    EXPECT_FALSE(v.has("calcom.name"));
    EXPECT_TRUE(v.has("calcom.email"));
    EXPECT_TRUE(v.click("calcom.detailBack"));
    settle();
    // Reuses the frame measured before the detail page was opened, so this works only if the day
    // page returns with the same layout.
    v.graph.click({bookingFrames[1].midX(), bookingFrames[1].midY()});
    settle();
    v.png("calcom-detail.png");
    EXPECT_TRUE(v.has("calcom.name") && v.has("calcom.email") && v.has("calcom.notes"));
    // A change of the focused pill goes back to the calendar's first half.
    s.setFocus("integration_github");
    settle();
    EXPECT_TRUE(v.has("calcom.month"));
    EXPECT_EQ(v.text("calcom.month"), "January 2026 Q1");

    // The day view can stand alone with an empty list of bookings, which must give the message
    // instead of blank space.
    CalcomDayView freeDay{1767312000, {}, {}, [] {}};  // 2026-01-02
    HostedView d(f.loop, [&] { return onIsland(freeDay); }, {620, 98});
    d.png("calcom-day-free.png");
    EXPECT_EQ(d.text("calcom.empty"), "No calls scheduled");
}

}  // namespace
}  // namespace lf
