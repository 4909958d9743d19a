/*
 * Collects hook events into turns and decisions, keeps them in one JSON file and sums them up by
 * week. A prompt opens a draft under its session id, tool, diff and question events add to it, and
 * stop() or the stale check turns it into a finished turn. Drafts live in memory only, so a
 * restart loses the open ones, and summaries count finished turns alone. stop() and
 * recordDecision() drop old entries and rewrite the whole file. The recording methods here do
 * nothing while the switch is off.
 */
#include "App/Recap/RecapStore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <system_error>

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Paths.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

namespace {

// In seconds: a draft without an event for more than two hours is closed.
constexpr double staleAfter = 7200;

using ordered = nlohmann::ordered_json;

bool isCommandTool(const std::string& tool) {
    return tool == "Bash" || tool == "Execute" || tool == "mcp__ide__executeCode";
}

bool isAllow(const std::string& decision) {
    return decision == "allow" || decision == "always";
}

// Strict reads: every listed key present with its type, or the whole file is undecodable.
const nlohmann::json& field(const nlohmann::json& object, const char* key) {
    return object.at(key);
}
std::string text(const nlohmann::json& object, const char* key) {
    const auto& v = field(object, key);
    if (!v.is_string()) throw std::runtime_error(key);
    return v.get<std::string>();
}
std::int64_t integer(const nlohmann::json& object, const char* key) {
    const auto& v = field(object, key);
    if (!v.is_number_integer()) throw std::runtime_error(key);
    return v.get<std::int64_t>();
}
Date date(const nlohmann::json& object, const char* key) {
    const auto& v = field(object, key);
    if (!v.is_number()) throw std::runtime_error(key);
    return Date::fromTimeIntervalSinceReferenceDate(v.get<double>());
}

// The largest count; among equal counts the first key in the map's order (a fixed choice, so ties read the same
// at every launch).
template <class K>
std::optional<K> mostCounted(const std::map<K, std::int64_t>& counts) {
    // Stays empty for an empty map. The strict `>` keeps the first of equals: counts a 2, b 3, c 3
    // give b.
    std::optional<K> best;
    std::int64_t bestCount = 0;
    for (const auto& [key, count] : counts)
        if (!best || count > bestCount) {
            best = key;
            bestCount = count;
        }
    return best;
}

// Whole minutes of a length of time, truncated; lengths beyond what 64 bits count (dates read from a damaged log)
// stop at the largest count.
std::int64_t wholeMinutes(double seconds) {
    const double minutes = std::trunc(seconds / 60);
    // NaN is the one value that differs from itself, and casting it to an integer is undefined.
    if (!(minutes == minutes)) return 0;
    // The limit lies just under 2^63 (about 9.223e18), so the cast below it fits.
    if (minutes >= 9.2e18) return INT64_MAX;
    if (minutes <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(minutes);
}

// A sum that stops at the largest count instead of wrapping.
void addTo(std::int64_t& total, std::int64_t value) {
    // On overflow the builtin leaves the wrapped sum in total, so it is replaced. A sum can only
    // overflow towards the sign of `value`, which therefore picks the end.
    if (__builtin_add_overflow(total, value, &total)) total = value > 0 ? INT64_MAX : INT64_MIN;
}

// Takes the calendar's numbering, where 1 is Sunday: 2 reads names[1], "Monday".
const char* weekdayName(int weekday) {
    static const char* names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    return weekday >= 1 && weekday <= 7 ? names[weekday - 1] : "Sunday";
}

}  // namespace

RecapStore::RecapStore(std::filesystem::path file, Defaults& defaults, Clock& clock)
    : file_(std::move(file)), defaults_(defaults), clock_(clock) {
    load();
}

Installed<RecapStore>& RecapStore::installed() {
    static Installed<RecapStore> slot("RecapStore");
    return slot;
}

RecapStore& RecapStore::shared() {
    return installed().get();
}

std::filesystem::path RecapStore::standardPath() {
    return Paths::appSupportDir() / "recap.json";
}

bool RecapStore::isEnabled() const {
    return defaults_.findBool("recapEnabled").value_or(true);
}

Date RecapStore::now() const {
    return Date::fromTimeIntervalSince1970(clock_.now());
}

void RecapStore::userPromptSubmit(const std::string& sessionId, const std::string& pillId,
                                  const std::string& project) {
    if (!isEnabled()) return;
    // Runs before the lookup: if this session's own draft has gone stale, it is closed here and
    // the prompt opens a new turn instead of stretching the old one.
    pruneStale();
    const Date t = now();
    auto it = drafts_.find(sessionId);
    if (it != drafts_.end()) {
        // A further prompt inside an open turn only marks it as alive; start, pillId and project
        // stay those of the first.
        it->second.lastEvent = t;
        return;
    }
    TurnDraft draft;
    draft.pillId = pillId;
    draft.project = project;
    draft.start = t;
    draft.lastEvent = t;
    drafts_.emplace(sessionId, std::move(draft));
}

void RecapStore::preToolUse(const std::string& sessionId, const std::string& tool) {
    if (!isEnabled()) return;
    auto it = drafts_.find(sessionId);
    if (it == drafts_.end()) return;
    it->second.lastEvent = now();
    if (isCommandTool(tool)) ++it->second.commandsRun;
}

void RecapStore::recordFileDiff(const std::string& sessionId, const std::string& path, std::int64_t added,
                                std::int64_t removed) {
    if (!isEnabled()) return;
    auto it = drafts_.find(sessionId);
    if (it == drafts_.end()) return;
    TurnDraft& d = it->second;
    d.lastEvent = now();
    // A set, so a file edited three times counts as one changed file, while its lines are added
    // each time.
    d.changedPaths.insert(path);
    addTo(d.linesAdded, added);
    addTo(d.linesRemoved, removed);
}

void RecapStore::recordQuestionAnswered(const std::string& sessionId) {
    if (!isEnabled()) return;
    auto it = drafts_.find(sessionId);
    if (it == drafts_.end()) return;
    it->second.lastEvent = now();
    ++it->second.questions;
}

RecapTurn RecapStore::finished(const TurnDraft& d, Date end) {
    return RecapTurn{d.pillId,
                     d.project,
                     d.start,
                     end,
                     static_cast<std::int64_t>(d.changedPaths.size()),
                     d.linesAdded,
                     d.linesRemoved,
                     d.commandsRun,
                     d.questions};
}

void RecapStore::stop(const std::string& sessionId) {
    if (!isEnabled()) return;
    auto it = drafts_.find(sessionId);
    if (it == drafts_.end()) return;
    turns_.push_back(finished(it->second, now()));
    drafts_.erase(it);
    prune();
    // Writes the file only if it closed a draft, so the persist() below is still needed for the
    // turn just added.
    pruneStale();
    persist();
}

void RecapStore::recordDecision(const std::string& pillId, const std::string& decision) {
    if (!isEnabled()) return;
    // Needs no open draft and marks none as alive.
    decisions_.push_back(RecapDecision{pillId, now(), decision});
    prune();
    pruneStale();
    persist();
}

void RecapStore::pruneStale() {
    const Date cutoff = now().addingTimeInterval(-staleAfter);
    bool closed = false;
    for (auto it = drafts_.begin(); it != drafts_.end();) {
        if (it->second.lastEvent < cutoff) {
            // The turn ends at its last event, not now, so the silence is not counted: last heard
            // at 10:00 and closed at 13:00, it ends at 10:00.
            turns_.push_back(finished(it->second, it->second.lastEvent));
            it = drafts_.erase(it);
            closed = true;
        } else {
            ++it;
        }
    }
    if (!closed) return;
    prune();
    persist();
}

void RecapStore::prune() {
    // Without a computable cutoff nothing is dropped. A turn is judged by its start, and one
    // exactly at the cutoff stays.
    const std::optional<Date> cutoff = Calendar::current().dateByAdding(CalendarComponent::weekOfYear, -12, now());
    if (!cutoff) return;
    std::erase_if(turns_, [&](const RecapTurn& t) { return t.start < *cutoff; });
    std::erase_if(decisions_, [&](const RecapDecision& d) { return d.date < *cutoff; });
}

void RecapStore::persist() {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    ordered root = ordered::object();
    ordered turns = ordered::array();
    for (const RecapTurn& t : turns_) {
        ordered o = ordered::object();
        o["pillId"] = t.pillId;
        o["project"] = t.project;
        o["start"] = t.start.timeIntervalSinceReferenceDate();
        o["end"] = t.end.timeIntervalSinceReferenceDate();
        o["filesChanged"] = t.filesChanged;
        o["linesAdded"] = t.linesAdded;
        o["linesRemoved"] = t.linesRemoved;
        o["commandsRun"] = t.commandsRun;
        o["questions"] = t.questions;
        turns.push_back(std::move(o));
    }
    ordered decisions = ordered::array();
    for (const RecapDecision& d : decisions_) {
        ordered o = ordered::object();
        o["pillId"] = d.pillId;
        o["date"] = d.date.timeIntervalSinceReferenceDate();
        o["decision"] = d.decision;
        decisions.push_back(std::move(o));
    }
    root["turns"] = std::move(turns);
    root["decisions"] = std::move(decisions);
    // The version read from the file goes back out unchanged.
    root["schemaVersion"] = schemaVersion_;
    std::string bytes;
    try {
        bytes = root.dump();
    } catch (const std::exception&) {
        return;  // text that is not UTF-8 cannot be written; the next write tries again
    }
    (void)writeFileAtomically(file_, bytes);
}

void RecapStore::load() {
    const std::optional<std::string> bytes = readFile(file_);
    // No readable file is a normal first start: the store stays empty and nothing is set aside.
    if (!bytes) return;
    try {
        const nlohmann::json root = nlohmann::json::parse(*bytes);
        if (!root.is_object()) throw std::runtime_error("root");
        const auto& turns = field(root, "turns");
        const auto& decisions = field(root, "decisions");
        if (!turns.is_array() || !decisions.is_array()) throw std::runtime_error("lists");
        // Both lists are read into locals and moved in only after schemaVersion has been read too,
        // so a failure anywhere leaves the members untouched instead of half filled.
        std::vector<RecapTurn> readTurns;
        for (const auto& o : turns) {
            if (!o.is_object()) throw std::runtime_error("turn");
            readTurns.push_back(RecapTurn{text(o, "pillId"), text(o, "project"), date(o, "start"), date(o, "end"),
                                          integer(o, "filesChanged"), integer(o, "linesAdded"),
                                          integer(o, "linesRemoved"), integer(o, "commandsRun"),
                                          integer(o, "questions")});
        }
        std::vector<RecapDecision> readDecisions;
        for (const auto& o : decisions) {
            if (!o.is_object()) throw std::runtime_error("decision");
            readDecisions.push_back(RecapDecision{text(o, "pillId"), date(o, "date"), text(o, "decision")});
        }
        const std::int64_t version = integer(root, "schemaVersion");
        turns_ = std::move(readTurns);
        decisions_ = std::move(readDecisions);
        schemaVersion_ = version;
    } catch (const std::exception&) {
        // Kept aside rather than overwritten, so nothing the user had is lost.
        const DateComponents c = Calendar(Calendar::Identifier::gregorian).components(now());
        // The stamp takes fifteen characters with a four-digit year. The new name is the stem,
        // ".corrupt-" and the stamp with no extension, so recap.json becomes recap.corrupt- and
        // the time.
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", c.year.value_or(0), c.month.value_or(0),
                      c.day.value_or(0), c.hour.value_or(0), c.minute.value_or(0), c.second.value_or(0));
        const std::filesystem::path aside =
            file_.parent_path() / (file_.stem().string() + ".corrupt-" + stamp);
        std::error_code ec;
        std::filesystem::rename(file_, aside, ec);
        return;
    }
    // Drops what aged out while the app was not running; the file itself follows at the next
    // write.
    prune();
}

void RecapStore::clearHistory() {
    turns_.clear();
    decisions_.clear();
    schemaVersion_ = 1;
    // Without this, the stop() of a turn already running would write activity from before the
    // clearing back to disk.
    drafts_.clear();
    std::error_code ec;
    std::filesystem::remove(file_, ec);
}

// ---- Summaries

double RecapStore::mergedTotalSeconds(std::vector<RecapTurn> turns) {
    // A turn that ends at or before its start covers no time. The list is a copy, so erasing and
    // sorting leave the caller's alone.
    std::erase_if(turns, [](const RecapTurn& t) { return !(t.end > t.start); });
    // With starts in order, one pass is enough: a turn either touches the current span or begins a
    // new one.
    std::stable_sort(turns.begin(), turns.end(), [](const RecapTurn& a, const RecapTurn& b) { return a.start < b.start; });
    double total = 0;
    std::optional<std::pair<Date, Date>> current;
    for (const RecapTurn& t : turns) {
        if (!current) {
            current = {t.start, t.end};
        } else if (t.start <= current->second) {
            // The max keeps a long turn's end when a shorter one lies inside it. Turns
            // 10:00–10:30, 10:20–11:00 and 12:00–12:10 give 60 + 10 = 70 minutes, not the 80 of
            // their plain sum.
            current->second = std::max(current->second, t.end);
        } else {
            total += current->second.timeIntervalSince(current->first);
            current = {t.start, t.end};
        }
    }
    if (current) total += current->second.timeIntervalSince(current->first);
    return total;
}

std::optional<WeeklySummary> RecapStore::weeklySummary(std::optional<Date> start) const {
    if (demoSummaryOverride) return demoSummaryOverride;
    const Calendar calendar = Calendar::iso8601();
    Date windowStart;
    if (start) {
        windowStart = *start;
    } else {
        const Date t = now();
        DateComponents c;
        // The year of the week, not of the date: days around New Year can belong to a week of the
        // neighbouring year. Weekday 2 is Monday.
        c.yearForWeekOfYear = calendar.component(CalendarComponent::yearForWeekOfYear, t);
        c.weekOfYear = calendar.component(CalendarComponent::weekOfYear, t);
        c.weekday = 2;
        const std::optional<Date> monday = calendar.date(c);
        if (!monday) return std::nullopt;
        // Stepped by the calendar rather than by 604800 seconds, since a week with a clock change
        // is an hour longer or shorter.
        const std::optional<Date> previous = calendar.dateByAdding(CalendarComponent::weekOfYear, -1, *monday);
        if (!previous) return std::nullopt;
        windowStart = *previous;
    }
    const std::optional<Date> windowEnd = calendar.dateByAdding(CalendarComponent::day, 7, windowStart);
    if (!windowEnd) return std::nullopt;

    std::vector<RecapTurn> week;
    // Half open, and judged by the start alone: a turn begun on Sunday at 23:50 belongs to that
    // week with its full length, even past midnight.
    for (const RecapTurn& t : turns_)
        if (t.start >= windowStart && t.start < *windowEnd) week.push_back(t);
    if (week.empty()) return std::nullopt;

    WeeklySummary s;
    s.weekStart = windowStart;
    // One second back from the exclusive end, so a label shows the Sunday and not the following
    // Monday.
    s.weekEnd = windowEnd->addingTimeInterval(-1);
    // Merged, so sessions running side by side count once; sessionCount below still counts each
    // turn.
    s.totalMinutes = wholeMinutes(mergedTotalSeconds(week));
    for (const RecapDecision& d : decisions_) {
        if (d.date < windowStart || d.date >= *windowEnd) continue;
        if (isAllow(d.decision)) ++s.permissionsAllowed;
        if (d.decision == "deny") ++s.permissionsDenied;
    }
    std::map<std::string, std::int64_t> agents, projects;
    std::map<int, std::int64_t> weekdays;
    double longest = 0;
    for (const RecapTurn& t : week) {
        ++agents[t.pillId];
        // Turns without a project are left out, so topProject can stay none.
        if (!t.project.empty()) ++projects[t.project];
        ++weekdays[calendar.component(CalendarComponent::weekday, t.start)];
        longest = std::max(longest, t.end.timeIntervalSince(t.start));
        addTo(s.filesChanged, t.filesChanged);
        addTo(s.linesAdded, t.linesAdded);
        addTo(s.linesRemoved, t.linesRemoved);
        addTo(s.commandsRun, t.commandsRun);
        addTo(s.questionsAnswered, t.questions);
    }
    if (auto pill = mostCounted(agents)) {
        // The top agent is the one with the most turns, not the most time. A pillId missing from
        // the catalog is shown as it is.
        const PillDefinition* def = PillCatalog::definition(*pill);
        s.topAgent = def ? def->name : *pill;
    }
    s.topProject = mostCounted(projects);
    if (auto day = mostCounted(weekdays)) s.busiestDay = weekdayName(*day);
    s.longestSessionMinutes = wholeMinutes(longest);
    s.sessionCount = static_cast<std::int64_t>(week.size());
    return s;
}

RecapTotals RecapStore::keptTotals() const {
    RecapTotals totals;
    totals.sessions = static_cast<std::int64_t>(turns_.size());
    totals.minutes = wholeMinutes(mergedTotalSeconds(turns_));
    for (const RecapTurn& t : turns_) {
        addTo(totals.linesAdded, t.linesAdded);
        if (!totals.since || t.start < *totals.since) totals.since = t.start;
    }
    for (const RecapDecision& d : decisions_) {
        if (isAllow(d.decision)) ++totals.approvals;
        if (!totals.since || d.date < *totals.since) totals.since = d.date;
    }
    return totals;
}

}  // namespace lf
