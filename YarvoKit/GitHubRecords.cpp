/*
 * Turns GitHub's state words into the app's CI and review enums, gives those enums their own text,
 * and answers simple questions about fetched records. Absent or unfamiliar words become unknown
 * instead of failing.
 */
#include "YarvoKit/GitHubRecords.h"

#include "Platform/Foundation/Text.h"

namespace lf {

const char* rawValue(CIState s) {
    switch (s) {
        case CIState::pending:
            return "pending";
        case CIState::success:
            return "success";
        case CIState::failure:
            return "failure";
        case CIState::unknown:
            return "unknown";
    }
    return "unknown";
}

// These words are not GitHub's: "changesRequested" passed to reviewStateFromGitHub would give
// unknown, because that expects an underscore.
const char* rawValue(ReviewState s) {
    switch (s) {
        case ReviewState::approved:
            return "approved";
        case ReviewState::changesRequested:
            return "changesRequested";
        case ReviewState::pending:
            return "pending";
        case ReviewState::unknown:
            return "unknown";
    }
    return "unknown";
}

CIState ciStateFromGitHub(const std::optional<std::string>& word) {
    if (!word) return CIState::unknown;
    // Uppercasing first makes the match ignore case, so "success" and "SUCCESS" both give success.
    const std::string w = Text::uppercased(*word);
    if (w == "PENDING" || w == "EXPECTED") return CIState::pending;
    if (w == "SUCCESS") return CIState::success;
    if (w == "ERROR" || w == "FAILURE") return CIState::failure;
    return CIState::unknown;
}

ReviewState reviewStateFromGitHub(const std::optional<std::string>& word) {
    if (!word) return ReviewState::unknown;
    const std::string w = Text::uppercased(*word);
    if (w == "APPROVED") return ReviewState::approved;
    if (w == "CHANGES_REQUESTED") return ReviewState::changesRequested;
    if (w == "REVIEW_REQUIRED") return ReviewState::pending;
    return ReviewState::unknown;
}

bool GitHubPulse::hasPending() const {
    for (const auto& p : myPRs)
        if (p.ci == CIState::pending) return true;
    for (const auto& r : mainCI)
        if (r.ci == CIState::pending) return true;
    return false;
}

std::vector<std::vector<ContributionDay>> GitHubActivity::lastWeeks(int n) const {
    if (n <= 0) return {};
    // The check above must come first: a negative n cast to size_t would become huge and return
    // every week.
    if (size_t(n) >= weeks.size()) return weeks;
    return {weeks.end() - n, weeks.end()};
}

std::vector<ContributionDay> GitHubActivity::lastDays(int n) const {
    if (n <= 0) return {};
    std::vector<ContributionDay> all;
    // Flattening first lets the cut fall inside a week: with three weeks of 7 days, n = 10 skips
    // 11 days and keeps the last 10, in stored order.
    for (const auto& w : weeks) all.insert(all.end(), w.begin(), w.end());
    if (size_t(n) >= all.size()) return all;
    return {all.end() - n, all.end()};
}

}  // namespace lf
