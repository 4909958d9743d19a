#pragma once
// The GitHub pill's island views: the pulse card, the statistics card, the section lists and the contribution
// heat map. They read the records the GitHub poller published; refreshes and links go through the callbacks the
// card host gives them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/View.h"
#include "YarvoKit/GitHubRecords.h"
#include "YarvoKit/IntegrationRecords.h"

namespace lf {

class AppState;

// GitHub's web pages; links taken from answers open only when their host is exactly this one.
inline constexpr const char* kGitHubWebHost = "github.com";

const char* ciColorHex(CIState state);
CIState ciWorstState(const std::vector<GitHubPR>& prs);
CIState mainCIWorst(const std::vector<GitHubRepoCI>& repos);
ui::Color contributionColor(int level);
// 999 → "999", 1000 → "1.0k", 15320 → "15.3k".
std::string starFigure(int64_t stars);
// Opens `text` only when it is a web address on the GitHub web host; false when it was refused.
bool openGitHubLink(const std::string& text, const std::function<void(const std::string&)>& open);

struct GitHubPulseCardView {
    GitHubPulse pulse;
    std::optional<GitHubStats> stats;
    std::optional<GitHubActivity> activity;
    std::function<void(GitHubDetailSection)> onTapSection;

    static std::string myPRsValue(const std::vector<GitHubPR>& prs);
    struct MainRow {
        std::string icon, color, value;
    };
    static MainRow mainCIRow(const std::vector<GitHubRepoCI>& repos);
    ui::View body(ui::Context&) const;
};

struct GitHubStatsCardView {
    GitHubStats stats;
    ui::View body(ui::Context&) const;
};

struct GitHubActivityDetailContent {
    std::optional<GitHubActivity> activity;
    std::optional<GitHubStats> stats;
    std::string login;
    std::function<void()> onBack;
    std::function<void(const std::string&)> openURL;
    std::function<void()> refreshIfStale;  // asks for a calendar older than 300 s
    double squareSize = 7;
    double spacing = 1.5;

    static std::string headerRight(const std::optional<ContributionDay>& hovered,
                                   const std::optional<GitHubActivity>& activity,
                                   const std::optional<GitHubStats>& stats);
    static std::string activityDateLabel(const std::string& date);
    static std::string activityTotalLabel(int64_t total);
    int weekCount() const;
    ui::View body(ui::Context&) const;
};

struct GitHubDetailView {
    GitHubDetailSection section = GitHubDetailSection::myPRs;
    GitHubPulse pulse;
    std::optional<GitHubActivity> activity;
    std::optional<GitHubStats> stats;
    std::function<void()> onBack;
    AppState* appState = nullptr;
    std::function<void(const std::string&)> openURL;
    std::function<void(double)> refreshPulseIfStale;
    std::function<void()> refreshActivityIfStale;

    std::string title() const;
    int64_t totalItems() const;
    static std::string shortRepoName(const std::string& repo);
    static std::string actionsAddress(const std::string& repoURL);
    // The keyboard selection's row, opened by the link rule.
    void activateSelection() const;
    ui::View body(ui::Context&) const;
};

}  // namespace lf
