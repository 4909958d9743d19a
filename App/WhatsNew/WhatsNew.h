#pragma once
// The release notes shown once after an update: the notes file of the app's resources, the figures of what the
// user has done so far, and the centre that waits for a free island to open its What's New page. Main thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "App/State/Installed.h"
#include "Platform/Foundation/Published.h"

namespace lf {

class AppState;
class Defaults;
class MainLoop;
class NotificationCenter;

namespace WhatsNew {

struct Item {
    std::string icon;
    std::map<std::string, std::string> title;  // language code → text
    std::map<std::string, std::string> detail;
    bool operator==(const Item&) const = default;
};

struct Release {
    std::string version;
    std::vector<Item> items;
    bool operator==(const Release&) const = default;
};

struct Stats {
    std::int64_t sessions = 0, agentMinutes = 0, linesAdded = 0, approvals = 0, words = 0, minutesSaved = 0, notes = 0;
    bool operator==(const Stats&) const = default;
};

struct Chip {
    enum class Kind { sessions, agentTime, lines, approvals, words, saved, notes };
    Kind kind = Kind::sessions;
    std::int64_t value = 0;
    bool operator==(const Chip&) const = default;
};

// Icon names of the notes → symbol image names; an unknown name shows "sparkles".
const std::map<std::string, std::string>& symbols();
std::string symbolFor(const std::string& icon);
// The releases of a notes file; an unreadable file or one missing a key gives none.
std::vector<Release> parseFile(const std::string& bytes);
// The first release whose version is numerically equal to `version`.
std::optional<Release> release(const std::string& version, const std::vector<Release>& releases);
// The text for the first preferred language found (then its shorter forms), else English, else the smallest text.
std::string text(const std::map<std::string, std::string>& map, const std::vector<std::string>& languages);
// The non-zero figures as chips, at most `max`.
std::vector<Chip> chips(const Stats& stats, std::size_t max);
// Minutes saved by dictating `words` in `seconds` instead of typing at 45 words a minute; never negative.
std::int64_t minutesSaved(std::int64_t words, double seconds);

}  // namespace WhatsNew

class WhatsNewCenter : public ObservableObject {
  public:
    struct Environment {
        Defaults* defaults = nullptr;
        MainLoop* loop = nullptr;
        NotificationCenter* center = nullptr;
        AppState* state = nullptr;  // read for whether the island is free
        std::function<void(std::string_view)> play;
        std::function<std::string()> currentVersion;
        std::filesystem::path notesFile;  // the "whats-new.json" resource
        // Whether this installation ran before, taken before the launch wrote anything (usedBefore below).
        bool usedBefore = false;
        std::function<WhatsNew::Stats()> collectStats;
    };
    explicit WhatsNewCenter(Environment env);
    ~WhatsNewCenter() override;
    static WhatsNewCenter& shared();
    static Installed<WhatsNewCenter>& installed();

    Published<std::optional<WhatsNew::Release>> release{std::nullopt, this};
    Published<int> page{0, this};
    Published<WhatsNew::Stats> stats{{}, this};

    void noteLaunch();
    void show();
    void next();
    // The card's OK: nothing more to show; the island closes.
    void dismiss();

    // Traces of earlier use: one of the app's preferences set, or one of `traces` (the recap log, the dictation
    // figures) on disk.
    static bool usedBefore(const Defaults& defaults, const std::vector<std::filesystem::path>& traces);

  private:
    bool islandFree() const;
    void tryShow(double after, int attempts);

    Environment env_;
    std::shared_ptr<WhatsNewCenter*> alive_;
};

}  // namespace lf
