#pragma once
// Reading the GitHub poller's GraphQL answers, and the change events between two pulses. Pure functions; `now`
// becomes the record's fetchedAt.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "YarvoKit/GitHubRecords.h"

namespace lf {

// The query texts sent as "query".
const std::string& gitHubPulseQuery();
const std::string& gitHubActivityQuery();

// One answer; none without the data → viewer objects.
std::optional<GitHubPulse> parseGitHubPulse(std::string_view body, double now);
// The events between the pulse on screen and the new one; none for the first pulse.
std::vector<GitHubEvent> gitHubPulseEvents(const std::optional<GitHubPulse>& old, const GitHubPulse& now);
// One answer; none without the calendar's total and weeks.
std::optional<GitHubActivity> parseGitHubActivity(std::string_view body, double now);

}  // namespace lf
