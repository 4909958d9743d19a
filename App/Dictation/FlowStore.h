#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Dictation/FlowEngine.h"
#include "App/Dictation/FlowText.h"
#include "App/State/Installed.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Published.h"
#include "YarvoKit/RawEnum.h"

namespace lf {

class Defaults;

enum class FlowStyle { verbatim, natural, polished };

template <>
struct RawCases<FlowStyle> {
    static constexpr std::array<std::pair<FlowStyle, std::string_view>, 3> table{{
        {FlowStyle::verbatim, "verbatim"},
        {FlowStyle::natural, "natural"},
        {FlowStyle::polished, "polished"},
    }};
};

// Localization keys of a style's name and description.
std::string styleLabelKey(FlowStyle style);
std::string styleDetailKey(FlowStyle style);

struct FlowEntry {
    UUID id;
    Date date;
    std::string text;
    std::optional<std::string> app;
    int words = 0;
    double seconds = 0;
    bool operator==(const FlowEntry&) const = default;
};

struct FlowDayStats {
    long long words = 0;
    double seconds = 0;
    long long dictations = 0;
    bool operator==(const FlowDayStats&) const = default;
};

struct FlowStats {
    std::map<std::string, FlowDayStats> days;  // by day key
    std::map<std::string, long long> apps;     // words by application name
    bool operator==(const FlowStats&) const = default;
};

struct FlowAppStyle {
    std::string bundleID;
    std::string name;
    FlowStyle style = FlowStyle::natural;
    bool operator==(const FlowAppStyle&) const = default;
};

// Dates as whole-second ISO 8601 text in UTC; a fractional date, a missing key or a wrong type throws.
void to_json(nlohmann::json& j, const FlowEntry& e);
void from_json(const nlohmann::json& j, FlowEntry& e);
void to_json(nlohmann::json& j, const FlowStats& s);
void from_json(const nlohmann::json& j, FlowStats& s);
void to_json(nlohmann::json& j, const FlowAppStyle& s);
void from_json(const nlohmann::json& j, FlowAppStyle& s);

// Everything dictation remembers between launches: history, statistics, dictionary, snippets, per-app styles and
// the dictation settings. Main thread only.
//
// Its folder is private (0700, files 0600). A file that exists but cannot be read is left alone while loading and
// moved aside ("<name>.unreadable-<UTC yyyyMMdd-HHmmss>") before the store first writes that file; when it cannot
// be moved, the store keeps its value in memory and never writes over it.
class FlowStore final : public ObservableObject {
  public:
    FlowStore(std::filesystem::path folder, Defaults& defaults, Clock& clock = Clock::shared());

    static FlowStore& shared();
    static Installed<FlowStore>& installed();
    // Application Support/LedgeFinch/Flow.
    static std::filesystem::path folder();
    static const std::vector<FlowAppStyle>& defaultAppStyles();

    const std::filesystem::path& path() const { return folder_; }

    Published<std::vector<FlowEntry>> history{{}, this};
    Published<FlowStats> stats{{}, this};
    Published<std::vector<std::string>> words{{}, this};
    Published<std::vector<FlowReplacement>> replacements{{}, this};
    Published<std::vector<FlowSnippet>> snippets{{}, this};
    Published<std::vector<FlowAppStyle>> appStyles{{}, this};
    Published<int> keepDays{30, this};
    Published<bool> cleanupEnabled{false, this};
    Published<bool> promptMode{false, this};
    Published<std::string> translateTo{{}, this};
    Published<FlowStyle> defaultStyle{FlowStyle::natural, this};
    Published<FlowEngine> engine{FlowEngine::parakeet, this};

    // Run when the engine is set to parakeet (the on-device model's preload).
    std::function<void()> preloadOnDevice;

    void record(const std::string& text, const std::optional<std::string>& app, double seconds);
    FlowText::Prepared prepare(const std::string& text) const;
    std::optional<std::string> lastText() const;
    void remove(const FlowEntry& entry);  // the Part's delete(_:)
    void clearHistory();
    void clearEverything();
    void addWord(const std::string& word);
    void addReplacement(const std::string& from, const std::string& to);

    long long totalWords() const;
    double totalSeconds() const;
    int streak() const;
    struct Totals {
        long long words = 0;
        double seconds = 0;
        long long dictations = 0;
        bool operator==(const Totals&) const = default;
    };
    Totals totals(std::optional<Date> since) const;
    struct DayWords {
        Date date;
        long long words = 0;
        bool operator==(const DayWords&) const = default;
    };
    std::vector<DayWords> dailyWords(int last) const;
    FlowStyle style(const std::optional<std::string>& bundleID) const;

  private:
    template <class T>
    void save(const T& value, const std::string& file);
    void prune();
    void saveWords();
    bool moveAsideIfUnreadable(const std::string& file);
    template <class T>
    std::optional<T> load(const std::string& file);

    std::filesystem::path folder_;
    Defaults& defaults_;
    Clock& clock_;
    bool loading_ = false;
    std::optional<std::string> lastUnkeptText_;
    std::set<std::string> unreadable_;  // files found but not read, not yet moved aside
};

}  // namespace lf
