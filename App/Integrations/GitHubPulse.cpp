/*
 * Turns the GitHub poller's two GraphQL answers into records and compares two pulses to find what
 * changed. The query texts and the parsers belong together, since a parser finds a field only
 * under the name its query asks for. One parser builds a pulse from three independent lists, and
 * the event function then matches the entries of two such pulses by id or repository name, and CI
 * results also by head commit. Nothing but the query texts is kept between calls, so the caller
 * holds the earlier pulse and supplies the time.
 */
#include "App/Integrations/GitHubPulse.h"

#include <map>
#include <set>

#include "App/Integrations/PollerFrame.h"
#include "Platform/Foundation/Text.h"

namespace lf {

using poller::Json;

// The text is built on the first call and lives until the program ends, so the reference stays
// valid. The "first" arguments bound a pulse to 20 own pull requests, 10 repositories and 20
// review requests.
const std::string& gitHubPulseQuery() {
    static const std::string text = R"(query {
  viewer {
    login
    pullRequests(states: OPEN, first: 20, orderBy: {field: UPDATED_AT, direction: DESC}) {
      nodes {
        number title url isDraft reviewDecision
        repository { nameWithOwner url }
        commits(last: 1) {
          nodes { commit { oid statusCheckRollup { state } } }
        }
      }
    }
    repositories(first: 10, ownerAffiliations: [OWNER], orderBy: {field: PUSHED_AT, direction: DESC}) {
      nodes {
        nameWithOwner url isArchived
        defaultBranchRef {
          name
          target { ... on Commit { oid statusCheckRollup { state } } }
        }
      }
    }
  }
  reviewRequested: search(query: "is:pr is:open review-requested:@me archived:false", type: ISSUE, first: 20) {
    issueCount
    nodes {
      ... on PullRequest {
        number title url isDraft
        author { login }
        repository { nameWithOwner url }
      }
    }
  }
})";
    return text;
}

const std::string& gitHubActivityQuery() {
    static const std::string text = R"(query {
  viewer {
    login
    contributionsCollection {
      contributionCalendar {
        totalContributions
        weeks {
          contributionDays {
            date contributionCount contributionLevel weekday
          }
        }
      }
    }
  }
})";
    return text;
}

namespace {

// "nodes" of an object member, as an array of objects; null when any step is missing.
const Json* nodesOf(const Json& holder, const char* name) {
    const Json* o = poller::objectMember(holder, name);
    return o ? poller::objectArray(*o, "nodes") : nullptr;
}

// The CI word and head commit of a roll-up holder (a commit or a branch target).
void readCommit(const Json* commit, std::optional<std::string>& word, std::optional<std::string>& sha) {
    // Without a commit both outputs keep what the caller put in them. The sha is set even when the
    // commit has no roll-up, so a commit without checks gives a sha but no CI word.
    if (!commit) return;
    sha = poller::string(*commit, "oid");
    if (const Json* rollup = poller::objectMember(*commit, "statusCheckRollup")) word = poller::string(*rollup, "state");
}

// The common fields of a pull request node; none when one is missing.
std::optional<GitHubPR> readPR(const Json& node) {
    auto number = poller::integer(node, "number");
    auto title = poller::string(node, "title");
    auto url = poller::string(node, "url");
    const Json* repository = poller::objectMember(node, "repository");
    auto repo = repository ? poller::string(*repository, "nameWithOwner") : std::nullopt;
    if (!number || !title || !url || !repo) return std::nullopt;
    GitHubPR p;
    p.number = *number;
    p.title = *title;
    p.url = *url;
    p.repo = *repo;
    // Pull request numbers repeat between repositories, so the id joins both: "owner/app" and 42
    // give "owner/app#42". Duplicate removal and the change events rely on this form.
    p.id = *repo + "#" + std::to_string(*number);
    p.isDraft = poller::boolean(node, "isDraft").value_or(false);
    return p;
}

}  // namespace

// Only data and viewer are required. Each of the three lists may be missing on its own and then
// stays empty, so a partial answer still gives a pulse.
std::optional<GitHubPulse> parseGitHubPulse(std::string_view body, double now) {
    auto root = poller::object(body);
    if (!root) return std::nullopt;
    const Json* data = poller::objectMember(*root, "data");
    const Json* viewer = data ? poller::objectMember(*data, "viewer") : nullptr;
    if (!viewer) return std::nullopt;
    GitHubPulse pulse;
    pulse.login = poller::string(*viewer, "login").value_or("");
    if (const Json* nodes = nodesOf(*viewer, "pullRequests")) {
        std::set<std::string> seen;
        for (const Json& node : *nodes) {
            auto p = readPR(node);
            // The test for a missing record must come first, because the second half reads its id.
            // A repeated id fails to insert, so the first of two equal nodes is kept.
            if (!p || !seen.insert(p->id).second) continue;
            p->review = reviewStateFromGitHub(poller::string(node, "reviewDecision"));
            std::optional<std::string> word;
            // The query asks for the last commit only, so back() is the head commit. The empty
            // check is needed because back() on an empty array is undefined.
            if (const Json* commits = nodesOf(node, "commits"); commits && !commits->empty())
                readCommit(poller::objectMember(commits->back(), "commit"), word, p->headSha);
            p->ci = ciStateFromGitHub(word);
            pulse.myPRs.push_back(std::move(*p));
        }
    }
    if (const Json* nodes = nodesOf(*viewer, "repositories")) {
        for (const Json& node : *nodes) {
            // Only an explicit true skips the repository; a missing flag keeps it.
            if (poller::boolean(node, "isArchived") == std::optional<bool>(true)) continue;
            auto repo = poller::string(node, "nameWithOwner");
            auto url = poller::string(node, "url");
            const Json* ref = poller::objectMember(node, "defaultBranchRef");
            auto branch = ref ? poller::string(*ref, "name") : std::nullopt;
            // A branch name can only come from a present ref, so passing this check also means
            // that ref may be dereferenced below.
            if (!repo || !url || !branch) continue;
            GitHubRepoCI r{*repo, *url, *branch, CIState::unknown, std::nullopt};
            std::optional<std::string> word;
            readCommit(poller::objectMember(*ref, "target"), word, r.headSha);
            r.ci = ciStateFromGitHub(word);
            pulse.mainCI.push_back(std::move(r));
        }
    }
    // This list hangs on data, not on viewer. It has a set of its own, so a pull request may stand
    // both here and in myPRs.
    if (const Json* nodes = nodesOf(*data, "reviewRequested")) {
        std::set<std::string> seen;
        for (const Json& node : *nodes) {
            auto p = readPR(node);
            if (!p || !seen.insert(p->id).second) continue;
            // The search part of the query asks for neither checks nor a review decision, so both
            // get fixed values.
            p->ci = CIState::unknown;
            p->review = ReviewState::pending;
            pulse.toReview.push_back(std::move(*p));
        }
    }
    pulse.fetchedAt = now;
    return pulse;
}

std::vector<GitHubEvent> gitHubPulseEvents(const std::optional<GitHubPulse>& old, const GitHubPulse& now) {
    std::vector<GitHubEvent> out;
    if (!old) return out;
    // The maps hold pointers into the old pulse, which must stay unchanged until the function
    // returns.
    std::map<std::string, const GitHubPR*> oldPRs;
    for (const auto& p : old->myPRs) oldPRs.emplace(p.id, &p);
    for (const auto& p : now.myPRs) {
        auto it = oldPRs.find(p.id);
        const GitHubPR* before = it == oldPRs.end() ? nullptr : it->second;
        // A pull request missing from the old pulse counts as changed. Two absent shas compare
        // equal and count as the same commit.
        const bool unchanged = before && before->headSha == p.headSha;
        if (p.ci == CIState::failure) {
            // A failure is reported once per commit: a1 failing in both pulses is silent, while a1
            // failing and then b2 failing reports again. A success needs a new commit or a pending
            // state before it.
            if (!(unchanged && before->ci == CIState::failure)) out.push_back(github_event::CiFailed{p.id});
        } else if (p.ci == CIState::success && (!unchanged || before->ci == CIState::pending)) {
            out.push_back(github_event::CiPassed{p.id});
        }
    }
    std::map<std::string, const GitHubRepoCI*> oldRepos;
    for (const auto& r : old->mainCI) oldRepos.emplace(r.repo, &r);
    for (const auto& r : now.mainCI) {
        if (r.ci != CIState::failure) continue;
        auto it = oldRepos.find(r.repo);
        const GitHubRepoCI* before = it == oldRepos.end() ? nullptr : it->second;
        const bool unchanged = before && before->headSha == r.headSha;
        if (!(unchanged && before->ci == CIState::failure)) out.push_back(github_event::MainFailed{r.repo});
    }
    // Only ids count here, and only against the pulse just before, so a request that disappears
    // and comes back later is reported again.
    std::set<std::string> oldReview;
    for (const auto& p : old->toReview) oldReview.insert(p.id);
    for (const auto& p : now.toReview)
        if (!oldReview.count(p.id)) out.push_back(github_event::ReviewRequested{p.id});
    return out;
}

std::optional<GitHubActivity> parseGitHubActivity(std::string_view body, double now) {
    auto root = poller::object(body);
    if (!root) return std::nullopt;
    // The pointer walks down inside root without copying, so root has to outlive the whole loop
    // below.
    const Json* node = &*root;
    for (const char* name : {"data", "viewer", "contributionsCollection", "contributionCalendar"}) {
        node = poller::objectMember(*node, name);
        if (!node) return std::nullopt;
    }
    auto total = poller::integer(*node, "totalContributions");
    const Json* weeks = poller::objectArray(*node, "weeks");
    if (!total || !weeks) return std::nullopt;
    GitHubActivity activity;
    activity.total = *total;
    for (const Json& week : *weeks) {
        const Json* days = poller::objectArray(week, "contributionDays");
        if (!days) continue;
        std::vector<ContributionDay> out;
        for (const Json& day : *days) {
            auto date = poller::string(day, "date");
            auto count = poller::integer(day, "contributionCount");
            auto level = poller::string(day, "contributionLevel");
            auto weekday = poller::integer(day, "weekday");
            // An incomplete day is left out, so a week may hold fewer than seven entries; the
            // weekday field, not the position, tells which day an entry is.
            if (!date || !count || !level || !weekday) continue;
            // Quartile names become 1 to 4, for example "THIRD_QUARTILE" gives 3; every other word
            // gives 0.
            int l = *level == "FIRST_QUARTILE"    ? 1
                    : *level == "SECOND_QUARTILE" ? 2
                    : *level == "THIRD_QUARTILE"  ? 3
                    : *level == "FOURTH_QUARTILE" ? 4
                                                  : 0;
            out.push_back({*date, *count, l, *weekday});
        }
        if (!out.empty()) activity.weeks.push_back(std::move(out));
    }
    activity.fetchedAt = now;
    return activity;
}

}  // namespace lf
