#pragma once
// The activity log behind the weekly recap: the open turn of each agent session, the finished turns and the
// permission decisions of the last 12 weeks, kept in "recap.json". The hook server feeds it; nothing here is shown.
// Main thread only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "App/Hooks/HookServices.h"
#include "App/State/Installed.h"
#include "Platform/Foundation/Date.h"

namespace lf {

class Clock;
class Defaults;

struct RecapTurn {
    std::string pillId;
    std::string project;
    Date start;
    Date end;
    std::int64_t filesChanged = 0;
    std::int64_t linesAdded = 0;
    std::int64_t linesRemoved = 0;
    std::int64_t commandsRun = 0;
    std::int64_t questions = 0;
    bool operator==(const RecapTurn&) const = default;
};

struct RecapDecision {
    std::string pillId;
    Date date;
    std::string decision;  // "allow", "always", "deny" or "ask"
    bool operator==(const RecapDecision&) const = default;
};

// The figures of one week of agent activity.
struct WeeklySummary {
    Date weekStart;
    Date weekEnd;  // the window's last second
    std::int64_t totalMinutes = 0;
    std::int64_t sessionCount = 0;
    std::int64_t filesChanged = 0;
    std::int64_t linesAdded = 0;
    std::int64_t linesRemoved = 0;
    std::int64_t commandsRun = 0;
    std::int64_t questionsAnswered = 0;
    std::int64_t permissionsAllowed = 0;
    std::int64_t permissionsDenied = 0;
    std::optional<std::string> topAgent;
    std::optional<std::string> topProject;
    std::optional<std::string> busiestDay;
    std::int64_t longestSessionMinutes = 0;
};

// Everything the store keeps, summed.
struct RecapTotals {
    std::int64_t sessions = 0;
    std::int64_t minutes = 0;
    std::int64_t linesAdded = 0;
    std::int64_t approvals = 0;
    std::optional<Date> since;
};

class RecapStore final : public AgentRecapLog {
  public:
    // `file` is where recap.json lives; the switch "recapEnabled" is read from `defaults` at each event.
    RecapStore(std::filesystem::path file, Defaults& defaults, Clock& clock);
    static RecapStore& shared();
    static Installed<RecapStore>& installed();
    static std::filesystem::path standardPath();

    // Logging is on unless "recapEnabled" holds false.
    bool isEnabled() const;

    void userPromptSubmit(const std::string& sessionId, const std::string& pillId,
                          const std::string& project) override;
    void preToolUse(const std::string& sessionId, const std::string& tool) override;
    void recordFileDiff(const std::string& sessionId, const std::string& path, std::int64_t added,
                        std::int64_t removed) override;
    void recordQuestionAnswered(const std::string& sessionId) override;
    void stop(const std::string& sessionId) override;
    void recordDecision(const std::string& pillId, const std::string& decision) override;
    // A session that ended without a stop: its open turn is forgotten, not recorded.
    void dropDraft(const std::string& sessionId) override { drafts_.erase(sessionId); }

    // Forgets everything, open turns included, and deletes the file.
    void clearHistory();

    // Demo mode's sample week: while set, weeklySummary() answers it for any date.
    std::optional<WeeklySummary> demoSummaryOverride;

    // The week starting at `start`, or (none) the last complete ISO week before the current one; none when no kept
    // turn started in it.
    std::optional<WeeklySummary> weeklySummary(std::optional<Date> start = std::nullopt) const;
    RecapTotals keptTotals() const;
    // Seconds covered by at least one of the turns.
    static double mergedTotalSeconds(std::vector<RecapTurn> turns);

    const std::vector<RecapTurn>& turns() const { return turns_; }
    const std::vector<RecapDecision>& decisions() const { return decisions_; }
    std::int64_t schemaVersion() const { return schemaVersion_; }
    bool hasDraft(const std::string& sessionId) const { return drafts_.contains(sessionId); }

  private:
    struct TurnDraft {
        std::string pillId;
        std::string project;
        Date start;
        Date lastEvent;
        std::set<std::string> changedPaths;
        std::int64_t linesAdded = 0;
        std::int64_t linesRemoved = 0;
        std::int64_t commandsRun = 0;
        std::int64_t questions = 0;
    };
    static RecapTurn finished(const TurnDraft& draft, Date end);
    Date now() const;
    void pruneStale();
    void prune();
    void persist();
    void load();

    std::filesystem::path file_;
    Defaults& defaults_;
    Clock& clock_;
    std::vector<RecapTurn> turns_;
    std::vector<RecapDecision> decisions_;
    std::int64_t schemaVersion_ = 1;
    std::unordered_map<std::string, TurnDraft> drafts_;
};

}  // namespace lf
