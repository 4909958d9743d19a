/*
 * Tests how GitHub's answers become pull request state, events and statistics, and when the poller
 * asks for them. The parser and diff tests work on literal JSON and hand-built pulses, without a
 * poller. The poller tests run a GithubPoller in a PollerRig: token and answer are set, the loop's
 * clock is advanced by hand to a timer, and the answer is awaited before the state is checked.
 * Within one test the clock, the token and the published pulse carry over, so the order of its
 * steps matters.
 */
#include <gtest/gtest.h>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Paths.h"
#include "tests/App/Integrations/PollerFixture.h"

namespace lf {
namespace {

using poller::Json;
using test::PollerRig;
using namespace github_event;

// Compared character for character with the query the poller sends, so a change of indentation or
// a line break here fails the test as much as a changed field does.
const char* const kPulseQuery =
    "query {\n"
    "  viewer {\n"
    "    login\n"
    "    pullRequests(states: OPEN, first: 20, orderBy: {field: UPDATED_AT, direction: DESC}) {\n"
    "      nodes {\n"
    "        number title url isDraft reviewDecision\n"
    "        repository { nameWithOwner url }\n"
    "        commits(last: 1) {\n"
    "          nodes { commit { oid statusCheckRollup { state } } }\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "    repositories(first: 10, ownerAffiliations: [OWNER], orderBy: {field: PUSHED_AT, direction: DESC}) {\n"
    "      nodes {\n"
    "        nameWithOwner url isArchived\n"
    "        defaultBranchRef {\n"
    "          name\n"
    "          target { ... on Commit { oid statusCheckRollup { state } } }\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  reviewRequested: search(query: \"is:pr is:open review-requested:@me archived:false\", type: ISSUE, first: 20) {\n"
    "    issueCount\n"
    "    nodes {\n"
    "      ... on PullRequest {\n"
    "        number title url isDraft\n"
    "        author { login }\n"
    "        repository { nameWithOwner url }\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}";

const char* const kActivityQuery =
    "query {\n"
    "  viewer {\n"
    "    login\n"
    "    contributionsCollection {\n"
    "      contributionCalendar {\n"
    "        totalContributions\n"
    "        weeks {\n"
    "          contributionDays {\n"
    "            date contributionCount contributionLevel weekday\n"
    "          }\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}";

// Builds one pull request node as JSON text. A null ci gives a null statusCheckRollup, as for a
// commit without checks. isDraft and author are left out, so the parser has to accept a node
// without them.
std::string pr(int number, const char* ci, const char* sha = "s1", const char* repo = "o/r") {
    Json commit = {{"oid", sha}};
    commit["statusCheckRollup"] = ci ? Json{{"state", ci}} : Json(nullptr);
    // Json::array states outright that the single commit sits in a list; plain braces leave the
    // choice between object and array to the shape of their contents.
    Json node = {{"number", number},
                 {"title", "PR " + std::to_string(number)},
                 {"url", "https://github.com/" + std::string(repo) + "/pull/" + std::to_string(number)},
                 {"reviewDecision", "REVIEW_REQUIRED"},
                 {"repository", {{"nameWithOwner", repo}, {"url", "https://github.com/o/r"}}},
                 {"commits", {{"nodes", Json::array({{{"commit", commit}}})}}}};
    return node.dump();
}

// Splices its arguments in as raw text, so each must be a complete JSON array with its brackets.
// The issueCount stays 1 whatever review holds.
std::string pulseBody(const std::string& prs, const std::string& repos = "[]", const std::string& review = "[]") {
    return R"({"data":{"viewer":{"login":"ada","pullRequests":{"nodes":)" + prs + R"(},"repositories":{"nodes":)" +
           repos + R"(}},"reviewRequested":{"issueCount":1,"nodes":)" + review + "}}}";
}

TEST(GitHubPulse, QueryTextsAreSentAsWritten) {
    EXPECT_EQ(gitHubPulseQuery(), kPulseQuery);
    // The length is pinned apart from the text, so an edit made alike to the query and to its copy
    // above still fails here.
    EXPECT_EQ(gitHubPulseQuery().size(), 917u);
    EXPECT_EQ(gitHubActivityQuery(), kActivityQuery);
    EXPECT_EQ(gitHubActivityQuery().size(), 262u);

    PollerRig rig;
    GithubPoller poller(rig.env);
    rig.keys.set("github-token", "ghp_1");
    rig.services.answer("/graphql", 200, pulseBody("[]"));
    poller.start();
    // The clock moves in two steps, with the answers awaited in between, so that the pulse of 10 s
    // reaches the server before the activity query of 15 s. The checks on seen[0] and seen[1] rest
    // on that order.
    rig.shell.loop.advance(10);
    rig.settle(2);
    rig.shell.loop.advance(5);
    rig.settle(3);
    std::vector<test::SeenRequest> seen;
    for (const auto& r : rig.services.requests())
        if (r.target != "/user") seen.push_back(r);  // the statistics' first request, at 7 s
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& s : seen) {
        EXPECT_EQ(s.method, "POST");
        EXPECT_EQ(s.target, "/graphql");
        EXPECT_EQ(s.header("Authorization"), "Bearer ghp_1");
        EXPECT_EQ(s.header("Content-Type"), "application/json");
    }
    EXPECT_EQ(Json::parse(seen[0].body), (Json{{"query", kPulseQuery}}));
    EXPECT_EQ(Json::parse(seen[1].body), (Json{{"query", kActivityQuery}}));
}

TEST(GitHubPulse, Parse) {
    // Without a viewer there is no pulse at all, whether data is absent, null or empty. A viewer
    // that merely lacks pullRequests still parses, with an empty list and an empty login.
    EXPECT_FALSE(parseGitHubPulse(R"({"errors":[]})", 0));
    EXPECT_FALSE(parseGitHubPulse(R"({"data":null})", 0));
    EXPECT_FALSE(parseGitHubPulse(R"({"data":{}})", 0));
    auto noPRs = parseGitHubPulse(R"({"data":{"viewer":{"repositories":{"nodes":[{"nameWithOwner":"o/a","url":"u","defaultBranchRef":{"name":"main"}}]}}}})", 5);
    ASSERT_TRUE(noPRs);
    EXPECT_TRUE(noPRs->myPRs.empty());
    EXPECT_EQ(noPRs->login, "");
    ASSERT_EQ(noPRs->mainCI.size(), 1u);
    EXPECT_EQ(noPRs->mainCI[0].headSha, std::nullopt);
    // The second argument of the parser is the fetch time and comes back unchanged.
    EXPECT_EQ(noPRs->fetchedAt, 5);

    // Only o/web should survive: o/old is archived and o/empty has no default branch. Its
    // lower-case "pending" also shows that the state is read without regard to case.
    const std::string repos = R"([{"nameWithOwner":"o/old","url":"u","isArchived":true,"defaultBranchRef":{"name":"main"}},
        {"nameWithOwner":"o/empty","url":"u","defaultBranchRef":null},
        {"nameWithOwner":"o/web","url":"https://github.com/o/web","defaultBranchRef":{"name":"main","target":{"oid":"m1","statusCheckRollup":{"state":"pending"}}}}])";
    // The empty second node has nothing to identify a pull request by and is dropped, so one
    // review request remains.
    const std::string review = R"([{"number":9,"title":"T","url":"https://github.com/o/x/pull/9","repository":{"nameWithOwner":"o/x"}},{}])";
    // Five nodes go in and four come out: number 1 appears twice and the first, SUCCESS, wins over
    // the later FAILURE. A missing rollup and the word "weird" both end as unknown, while EXPECTED
    // counts as pending.
    auto p = parseGitHubPulse(pulseBody("[" + pr(1, "SUCCESS") + "," + pr(1, "FAILURE") + "," + pr(2, nullptr) + "," +
                                              pr(3, "EXPECTED") + "," + pr(4, "weird") + "]",
                                          repos, review),
                                0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->login, "ada");
    ASSERT_EQ(p->myPRs.size(), 4u);
    EXPECT_EQ(p->myPRs[0].id, "o/r#1");
    EXPECT_EQ(p->myPRs[0].ci, CIState::success);
    EXPECT_EQ(p->myPRs[0].review, ReviewState::pending);
    EXPECT_EQ(p->myPRs[1].ci, CIState::unknown);
    EXPECT_EQ(p->myPRs[1].headSha, "s1");
    EXPECT_EQ(p->myPRs[2].ci, CIState::pending);
    EXPECT_EQ(p->myPRs[3].ci, CIState::unknown);
    ASSERT_EQ(p->mainCI.size(), 1u);
    EXPECT_EQ(p->mainCI[0].repo, "o/web");
    EXPECT_EQ(p->mainCI[0].ci, CIState::pending);
    EXPECT_EQ(p->mainCI[0].branch, "main");
    ASSERT_EQ(p->toReview.size(), 1u);
    // This node carries no reviewDecision; an entry in the review list is pending all the same.
    EXPECT_EQ(p->toReview[0].review, ReviewState::pending);
    EXPECT_TRUE(p->hasPending());
    EXPECT_FALSE(GitHubPulse{}.hasPending());

    // Each word goes through both mappings, so a word that means something to one must come out as
    // unknown from the other. Mixed case is accepted and a missing word is unknown twice.
    struct Word {
        std::optional<std::string> word;
        CIState ci;
        ReviewState review;
    } words[] = {{"pending", CIState::pending, ReviewState::unknown},
                 {"ERROR", CIState::failure, ReviewState::unknown},
                 {"changes_requested", CIState::unknown, ReviewState::changesRequested},
                 {"Approved", CIState::unknown, ReviewState::approved},
                 {std::nullopt, CIState::unknown, ReviewState::unknown}};
    for (const auto& w : words) {
        EXPECT_EQ(ciStateFromGitHub(w.word), w.ci) << w.word.value_or("nil");
        EXPECT_EQ(reviewStateFromGitHub(w.word), w.review) << w.word.value_or("nil");
    }
}

// Sets only the fields that the event rows vary. The default commit "a" means that two entries
// share a commit unless a row names another, such as "b" for a push.
GitHubPR P(const char* id, CIState ci, std::optional<std::string> sha = "a") {
    GitHubPR p;
    p.id = id;
    p.ci = ci;
    p.headSha = std::move(sha);
    return p;
}

// Pins when a change between two pulses is worth an event. On one commit, success counts only
// after pending, while failure counts after any state but failure. A new commit, or a pull request
// not there before, makes a finished result count again. A missing commit differs from a known
// one.
TEST(GitHubPulse, EventsDiff) {
    using C = CIState;
    struct Row {
        const char* what;
        std::vector<GitHubPR> before, after;
        std::vector<GitHubEvent> events;
    } rows[] = {
        {"pending to success, same commit", {P("1", C::pending)}, {P("1", C::success)}, {CiPassed{"1"}}},
        {"success stays", {P("1", C::success)}, {P("1", C::success)}, {}},
        {"unknown to success, same commit", {P("1", C::unknown)}, {P("1", C::success)}, {}},
        {"failure stays on the same commit", {P("1", C::failure)}, {P("1", C::failure)}, {}},
        {"pending to failure", {P("1", C::pending)}, {P("1", C::failure)}, {CiFailed{"1"}}},
        {"a push that lands green", {P("1", C::success)}, {P("1", C::success, "b")}, {CiPassed{"1"}}},
        {"a new pull request already failing", {}, {P("2", C::failure)}, {CiFailed{"2"}}},
        {"nil and a value differ", {P("1", C::failure, std::nullopt)}, {P("1", C::failure)}, {CiFailed{"1"}}},
        {"to pending raises nothing", {P("1", C::success)}, {P("1", C::pending, "b")}, {}},
        {"gone raises nothing", {P("1", C::failure)}, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        GitHubPulse a, b;
        a.myPRs = r.before;
        b.myPRs = r.after;
        EXPECT_EQ(gitHubPulseEvents(a, b), r.events);
    }
    // With no earlier pulse there is nothing to compare, so a failure already there when polling
    // begins raises no event.
    EXPECT_TRUE(gitHubPulseEvents(std::nullopt, GitHubPulse{{}, {P("1", C::failure)}, {}, {}, 0}).empty());

    // failure → pending → failure on one commit fails twice; default branches and review requests follow, in
    // that order.
    GitHubPulse one, two, three;
    one.myPRs = {P("1", C::failure)};
    two.myPRs = {P("1", C::pending)};
    three.myPRs = {P("1", C::failure)};
    EXPECT_TRUE(gitHubPulseEvents(one, two).empty());
    EXPECT_EQ(gitHubPulseEvents(two, three), std::vector<GitHubEvent>{CiFailed{"1"}});
    // Traced: o/a failed before on the same commit and stays silent, o/b goes from success to
    // failure, r1 was already waiting and r2 is new. Pull request 9 is absent from the old pulse,
    // so its success counts as passed and comes first.
    GitHubPulse old, now;
    old.mainCI = {{"o/a", "", "main", C::failure, "m"}, {"o/b", "", "main", C::success, "m"}};
    now.mainCI = {{"o/a", "", "main", C::failure, "m"}, {"o/b", "", "main", C::failure, "m"}};
    old.toReview = {P("r1", C::unknown)};
    now.toReview = {P("r1", C::unknown), P("r2", C::unknown)};
    now.myPRs = {P("9", C::success)};
    EXPECT_EQ(gitHubPulseEvents(old, now), (std::vector<GitHubEvent>{CiPassed{"9"}, MainFailed{"o/b"}, ReviewRequested{"r2"}}));
}

TEST(GitHubActivity, ParseAndWindows) {
    // Two of the four weeks count: the empty object and the week whose only day lacks its fields
    // are dropped.
    const char* body = R"({"data":{"viewer":{"contributionsCollection":{"contributionCalendar":{"totalContributions":12,"weeks":[
        {"contributionDays":[{"date":"d1","contributionCount":1,"contributionLevel":"FIRST_QUARTILE","weekday":0},{"date":"d2","contributionCount":0,"contributionLevel":"NONE","weekday":1},
                             {"date":"d3","contributionCount":2,"contributionLevel":"SECOND_QUARTILE","weekday":2},{"date":"d4","contributionCount":3,"contributionLevel":"THIRD_QUARTILE","weekday":3},
                             {"date":"d5","contributionCount":4,"contributionLevel":"FOURTH_QUARTILE","weekday":4},{"date":"d6","contributionCount":4,"contributionLevel":"fourth_quartile","weekday":5}]},
        {},
        {"contributionDays":[{"date":"x"}]},
        {"contributionDays":[{"date":"e1","contributionCount":1,"contributionLevel":"FIRST_QUARTILE","weekday":0},{"date":"e2","contributionCount":1,"contributionLevel":"FIRST_QUARTILE","weekday":1},{"date":"e3","contributionCount":1,"contributionLevel":"FIRST_QUARTILE","weekday":2}]}]}}}}})";
    auto a = parseGitHubActivity(body, 3);
    ASSERT_TRUE(a);
    // The total is the answer's own number, not a sum: the valid days' counts add up to 17.
    EXPECT_EQ(a->total, 12);
    ASSERT_EQ(a->weeks.size(), 2u);
    std::vector<int> levels;
    for (const auto& d : a->weeks[0]) levels.push_back(d.level);
    // The last 0 comes from the lower-case "fourth_quartile": levels are matched by exact case,
    // unlike the check states, and an unknown word gives 0.
    EXPECT_EQ(levels, (std::vector<int>{1, 0, 2, 3, 4, 0}));
    std::vector<std::string> last7;
    for (const auto& d : a->lastDays(7)) last7.push_back(d.date);
    // The nine days run on across the weeks, so the last seven are four of the first week and
    // three of the second.
    EXPECT_EQ(last7, (std::vector<std::string>{"d3", "d4", "d5", "d6", "e1", "e2", "e3"}));
    // Zero and negative spans give nothing, and a span longer than the data gives all there is.
    EXPECT_TRUE(a->lastWeeks(0).empty());
    EXPECT_TRUE(a->lastDays(-1).empty());
    EXPECT_EQ(a->lastWeeks(1000).size(), 2u);
    EXPECT_EQ(a->lastWeeks(1).front().front().date, "e1");
    // A total sent as a string and a calendar without weeks both reject the whole answer, rather
    // than yielding one with zeros.
    EXPECT_FALSE(parseGitHubActivity(R"({"data":{"viewer":{"contributionsCollection":{"contributionCalendar":{"totalContributions":"1","weeks":[]}}}}})", 0));
    EXPECT_FALSE(parseGitHubActivity(R"({"data":{"viewer":{"contributionsCollection":{"contributionCalendar":{"totalContributions":1}}}}})", 0));
}

// Drains the log writer before reading, so that lines logged just before the call are in the file.
// A missing file reads as empty text.
std::string githubLog() {
    AppLogWriter::drain();
    return readFile(Paths::logsDir() / "github.log").value_or("");
}

// The pulse cycle's waits: 60 s while a run is pending, 300 s otherwise and after failures; answers of a replaced
// token are dropped; early refreshes; and what the events do to the pill.
TEST(GithubPoller, SchedulerStates) {
    PollerRig rig;
    GithubPoller poller(rig.env);
    auto& loop = rig.shell.loop;
    // Seconds from the loop's clock to the next pulse. It dereferences the due time, so it may be
    // called only once a pulse is scheduled.
    auto wait = [&] { return *poller.nextPulseDue() - loop.clock().monotonic(); };

    // No token: no request, and a look again in 300 s.
    poller.start();
    // Started a second time on purpose: the request counts and waits below must be those of a
    // single start.
    poller.start();
    loop.advance(10);
    EXPECT_EQ(rig.services.count(), 0u);
    EXPECT_DOUBLE_EQ(wait(), 300);
    loop.advance(5);  // the first activity look, also without a token: the next in 1,800 s
    EXPECT_EQ(*poller.nextActivityDue() - loop.clock().monotonic(), 1800);

    rig.keys.set("github-token", "t");
    rig.services.answer("/graphql", 200, pulseBody("[" + pr(1, "PENDING") + "]"));
    // The statistics timer answers too, so the pulse is followed by its own flag.
    auto landed = [&] { ASSERT_TRUE(loop.runUntil([&] { return !poller.pulseInFlight(); })); };
    poller.refreshIfStale(60);  // nothing shown: polls now
    EXPECT_TRUE(poller.pulseInFlight());
    poller.refreshIfStale(60);  // in flight: nothing more
    landed();
    EXPECT_FALSE(poller.pulseInFlight());
    ASSERT_TRUE(rig.state.githubPulse.get());
    EXPECT_DOUBLE_EQ(wait(), 60);
    // Two refreshes made one request; the statistics sent none, as their look at 7 s found no
    // token.
    EXPECT_EQ(rig.services.count(), 1u);

    // The pending run passes on the next pulse, a minute later: the pill gets its badge and the sound plays.
    rig.shell.events.clear();
    rig.services.answer("/graphql", 200, pulseBody("[" + pr(1, "SUCCESS") + "]"));
    // Holding the answer at the server lets the test see the pulse in flight before it lands.
    rig.services.hold();
    loop.advance(60);
    EXPECT_TRUE(poller.pulseInFlight());
    rig.services.release();
    landed();
    // Pending to success on the same commit s1 is a passed event, which brings the sound and the
    // badge. With nothing pending any more the wait goes from 60 s to 300 s.
    EXPECT_EQ(rig.played(), std::vector<std::string>{"finish"});
    EXPECT_EQ(rig.task("integration_github")->pillBadge, PillBadge::finished);
    EXPECT_DOUBLE_EQ(wait(), 300);

    // Exactly 60 s old is fresh; 61 s is stale, and the same pulse again raises nothing.
    rig.shell.events.clear();
    loop.advance(60);
    poller.refreshIfStale(60);
    EXPECT_FALSE(poller.pulseInFlight());
    loop.advance(1);
    poller.refreshIfStale(60);
    EXPECT_TRUE(poller.pulseInFlight());
    landed();
    EXPECT_TRUE(rig.played().empty());

    // A token change while a pulse runs: that answer is dropped, and the next pulse follows the normal wait.
    rig.services.answer("/graphql", 200, pulseBody("[" + pr(1, "FAILURE", "s2") + "]"));
    // Kept to show that the dropped answer, a failure on commit s2, has not replaced the published
    // pulse. The same answer is accepted further down, once it is asked for under the current
    // generation.
    const auto shown = rig.state.githubPulse.get();
    rig.services.hold();
    loop.advance(301);
    EXPECT_TRUE(poller.pulseInFlight());
    poller.triggerPulseNow();
    rig.services.release();
    landed();
    EXPECT_EQ(rig.state.githubPulse.get(), shown);
    EXPECT_DOUBLE_EQ(wait(), 300);
    // Without one running it polls at once, with the new generation.
    poller.triggerPulseNow();
    EXPECT_TRUE(poller.pulseInFlight());
    landed();
    EXPECT_EQ(rig.state.githubPulse.get()->myPRs.front().ci, CIState::failure);

    // A rejected token is logged and retried on the normal wait; nothing is cleared.
    rig.services.answer("/graphql", 401, R"({"message":"Bad credentials"})");
    poller.triggerPulseNow();
    landed();
    EXPECT_NE(githubLog().find(" pulse HTTP 401\n"), std::string::npos);
    EXPECT_TRUE(rig.state.githubPulse.get());
    EXPECT_DOUBLE_EQ(wait(), 300);

    // GraphQL errors beside data are logged and the data used; without data nothing is published.
    rig.services.answer("/graphql", 200, R"({"errors":[{"message":"x"},{"message":"y"}],"data":null})");
    poller.triggerPulseNow();
    landed();
    EXPECT_NE(githubLog().find(" pulse GraphQL errors: 2\n"), std::string::npos);
    EXPECT_TRUE(rig.state.githubPulse.get());

    // The pill turned off: the pulse is cleared and the cycle sends nothing. The statistics go on (they do not look
    // at the pill), and their requests reach the server whenever they do: only the pulse's path is counted.
    rig.state.toggleIntegration("integration_github");
    EXPECT_FALSE(rig.state.githubPulse.get());
    auto pulses = [&] {
        size_t n = 0;
        for (const auto& r : rig.services.requests()) n += r.target == "/graphql";
        return n;
    };
    // The activity query goes to /graphql as well and would be counted here. By the advances above
    // the clock goes from 437 s to 1,037 s, short of the next activity look at 1,815 s.
    const size_t sent = pulses(), before = rig.services.count();
    // Long enough for two normal waits of 300 s, so a cycle that still polled would show up in the
    // count.
    loop.advance(600);
    ASSERT_TRUE(loop.runUntil([&] { return rig.services.count() > before; }));  // the statistics tick came
    EXPECT_FALSE(poller.pulseInFlight());
    EXPECT_EQ(pulses(), sent);
}

TEST(GithubPoller, Statistics) {
    struct Row {
        const char* what;
        const char* user;
        int64_t repos;
    } rows[] = {
        {"owned private", R"({"public_repos":3,"owned_private_repos":2,"total_private_repos":9})", 5},
        {"total private", R"({"public_repos":3,"total_private_repos":4})", 7},
        {"public only", R"({"public_repos":3})", 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        PollerRig rig;
        GithubPoller poller(rig.env);
        rig.keys.set("github-token", "t");
        rig.services.answer("/user", 200, r.user);
        // The star count given as a string is passed over and the rest still add up: 4 + 6 = 10.
        rig.services.answer("/user/repos", 200, R"([{"stargazers_count":4},{"stargazers_count":"x"},{"stargazers_count":6}])");
        // The pill is off, so only the statistics go out.
        rig.state.toggleIntegration("integration_github");
        poller.start();
        rig.shell.loop.advance(7);
        // The statistics take two requests, /user and then /user/repos, which is why the second
        // one is examined below.
        rig.settle(2);
        ASSERT_TRUE(rig.state.githubStats.get());
        EXPECT_EQ(rig.state.githubStats.get()->totalRepos, r.repos);
        EXPECT_EQ(rig.state.githubStats.get()->totalStars, 10);
        auto seen = rig.services.requests();
        EXPECT_EQ(seen.at(1).target, "/user/repos?per_page=100&affiliation=owner&sort=pushed");
        EXPECT_EQ(seen.at(1).header("Accept"), "application/vnd.github+json");
        // A failure keeps the statistics.
        rig.services.answer("/user", 500, "{}");
        // The next statistics tick comes 300 s later, and its /user request, the third in all,
        // gets the 500.
        rig.shell.loop.advance(300);
        rig.settle(3);
        EXPECT_EQ(rig.state.githubStats.get()->totalStars, 10);
    }
}

}  // namespace
}  // namespace lf
