#pragma once
#include <string>
#include <variant>

namespace lf {

// The GitHub poller's pull requests, reviews and CI state; its fields belong to the poller.
struct GitHubPulse {
    bool operator==(const GitHubPulse&) const = default;
};

// The GitHub poller's contribution calendar; its fields belong to the poller.
struct GitHubActivity {
    bool operator==(const GitHubActivity&) const = default;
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

}  // namespace lf
