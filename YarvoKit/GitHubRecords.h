#pragma once
// The GitHub poller's records: the pulse (pull requests, reviews, default-branch CI), its change events, the
// contribution calendar and the names of the GitHub card's lists. Plain values; the poller reads them from its
// answers (App/Integrations/GitHubPulse.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lf {

enum class CIState { pending, success, failure, unknown };
enum class ReviewState { approved, changesRequested, pending, unknown };

const char* rawValue(CIState s);
const char* rawValue(ReviewState s);
// GitHub's state words, upper-cased first; anything else is unknown.
CIState ciStateFromGitHub(const std::optional<std::string>& word);
ReviewState reviewStateFromGitHub(const std::optional<std::string>& word);

struct GitHubPR {
    std::string id;  // "owner/name#number"
    std::string title;
    std::string url;
    std::string repo;
    int64_t number = 0;
    bool isDraft = false;
    CIState ci = CIState::unknown;
    ReviewState review = ReviewState::unknown;
    std::optional<std::string> headSha;
    bool operator==(const GitHubPR&) const = default;
};

struct GitHubRepoCI {
    std::string repo;
    std::string url;
    std::string branch;
    CIState ci = CIState::unknown;
    std::optional<std::string> headSha;
    bool operator==(const GitHubRepoCI&) const = default;
};

namespace github_event {
struct CiFailed {
    std::string prId;
    bool operator==(const CiFailed&) const = default;
};
struct CiPassed {
    std::string prId;
    bool operator==(const CiPassed&) const = default;
};
struct MainFailed {
    std::string repo;
    bool operator==(const MainFailed&) const = default;
};
struct ReviewRequested {
    std::string prId;
    bool operator==(const ReviewRequested&) const = default;
};
}  // namespace github_event

// A change the GitHub poller found between two fetches.
using GitHubEvent = std::variant<github_event::CiFailed, github_event::CiPassed, github_event::MainFailed,
                                 github_event::ReviewRequested>;

// The lists of the GitHub card's detail page.
enum class GitHubDetailSection { myPRs, toReview, mainCI, activity };

struct GitHubPulse {
    std::string login;
    std::vector<GitHubPR> myPRs;
    std::vector<GitHubPR> toReview;
    std::vector<GitHubRepoCI> mainCI;
    double fetchedAt = 0;

    // Some pull request of the user's or some default branch still runs its checks.
    bool hasPending() const;
    bool operator==(const GitHubPulse&) const = default;
};

struct ContributionDay {
    std::string date;
    int64_t count = 0;
    int level = 0;  // 0 … 4
    int64_t weekday = 0;
    bool operator==(const ContributionDay&) const = default;
};

struct GitHubActivity {
    int64_t total = 0;
    std::vector<std::vector<ContributionDay>> weeks;  // oldest first, none empty
    double fetchedAt = 0;

    std::vector<std::vector<ContributionDay>> lastWeeks(int n) const;
    std::vector<ContributionDay> lastDays(int n) const;
    bool operator==(const GitHubActivity&) const = default;
};

}  // namespace lf
