/*
 * Keeps the dictation history, usage counts, word lists, snippets and app styles as JSON files in
 * one folder, and the simple options in the defaults. The constructor loads everything silently
 * and then attaches handlers, so later changes to the lists and options store themselves. History
 * and counts have no handler, so the methods that change them must call save. A file that exists
 * but cannot be read or decoded is remembered by name, and is moved aside before a save writes a
 * new one in its place.
 */
#include "App/Dictation/FlowStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Host/LinuxApps.h"

namespace lf {

namespace {

// These names are both paths under the folder and the entries of unreadable_, so load and save
// must use the same one for the same data.
const char* kHistory = "history.json";
const char* kStats = "stats.json";
const char* kWords = "words.json";
const char* kSnippets = "snippets.json";
const char* kStyles = "styles.json";

// Words and replacements share one file, so a change to either list writes both.
struct WordsFile {
    std::vector<std::string> words;
    std::vector<FlowReplacement> replacements;
};
void to_json(nlohmann::json& j, const WordsFile& w) {
    j = nlohmann::json{{"words", w.words}, {"replacements", w.replacements}};
}
void from_json(const nlohmann::json& j, WordsFile& w) {
    w.words = j.at("words").get<std::vector<std::string>>();
    w.replacements = j.at("replacements").get<std::vector<FlowReplacement>>();
}

// Throws on a missing key, a non-string or an unparsable date, which makes load treat the whole
// file as unreadable.
Date requiredDate(const nlohmann::json& j, const char* key) {
    const auto& text = j.at(key).get_ref<const std::string&>();
    auto date = parseISO8601(text);
    if (!date) throw nlohmann::json::other_error::create(501, std::string(key) + " is not an internet date", &j);
    return *date;
}

// The check matters because the JSON library would otherwise convert a fraction silently, turning
// 2.5 into 2.
long long requiredInteger(const nlohmann::json& j, const char* key) {
    const auto& v = j.at(key);
    if (!v.is_number_integer()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer", &j);
    return v.get<long long>();
}

// Whole numbers pass too: a stored 12 is read as 12.0.
double requiredNumber(const nlohmann::json& j, const char* key) {
    const auto& v = j.at(key);
    if (!v.is_number()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not a number", &j);
    return v.get<double>();
}

// Uses UTC so the stamp does not depend on the time zone; 0 seconds gives "19700101-000000".
std::string utcStamp(double seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

}  // namespace

// The raw value is part of the localization key and is also what the default style is stored as,
// so changing it affects both.
std::string styleLabelKey(FlowStyle style) {
    return "hub.style." + std::string(rawValue(style));
}
std::string styleDetailKey(FlowStyle style) {
    return "hub.style." + std::string(rawValue(style)) + "-detail";
}

// An absent app leaves its key out instead of writing null, which the reader would reject as a
// non-string.
void to_json(nlohmann::json& j, const FlowEntry& e) {
    j = nlohmann::json{{"id", e.id}, {"date", formatISO8601(e.date)}, {"text", e.text}};
    if (e.app) j["app"] = *e.app;
    j["words"] = e.words;
    j["seconds"] = e.seconds;
}
// One bad entry throws out of the whole list, so a history is loaded completely or not at all.
void from_json(const nlohmann::json& j, FlowEntry& e) {
    e.id = j.at("id").get<UUID>();
    e.date = requiredDate(j, "date");
    e.text = j.at("text").get<std::string>();
    e.app = j.contains("app") ? std::optional(j.at("app").get<std::string>()) : std::nullopt;
    e.words = static_cast<int>(requiredInteger(j, "words"));
    e.seconds = requiredNumber(j, "seconds");
}

// Both maps start as explicit JSON objects, so empty counts are written as {} and not as null,
// which the reader refuses.
void to_json(nlohmann::json& j, const FlowStats& s) {
    nlohmann::json days = nlohmann::json::object();
    for (const auto& [key, d] : s.days)
        days[key] = {{"words", d.words}, {"seconds", d.seconds}, {"dictations", d.dictations}};
    nlohmann::json apps = nlohmann::json::object();
    for (const auto& [name, words] : s.apps) apps[name] = words;
    j = nlohmann::json{{"days", days}, {"apps", apps}};
}
void from_json(const nlohmann::json& j, FlowStats& s) {
    s = {};
    const auto& days = j.at("days");
    const auto& apps = j.at("apps");
    // Iterating with items() would also accept an array and use its indexes as keys, giving days
    // named "0" and "1"; this check rules that out.
    if (!days.is_object() || !apps.is_object())
        throw nlohmann::json::type_error::create(302, "days and apps must be objects", &j);
    for (const auto& [key, d] : days.items()) {
        if (!d.is_object()) throw nlohmann::json::type_error::create(302, "a day must be an object", &d);
        s.days[key] = {requiredInteger(d, "words"), requiredNumber(d, "seconds"), requiredInteger(d, "dictations")};
    }
    for (const auto& [name, words] : apps.items()) {
        if (!words.is_number_integer()) throw nlohmann::json::type_error::create(302, "app words", &words);
        s.apps[name] = words.get<long long>();
    }
}

void to_json(nlohmann::json& j, const FlowAppStyle& s) {
    j = nlohmann::json{{"bundleID", s.bundleID}, {"name", s.name}, {"style", s.style}};
}
void from_json(const nlohmann::json& j, FlowAppStyle& s) {
    s.bundleID = j.at("bundleID").get<std::string>();
    s.name = j.at("name").get<std::string>();
    s.style = j.at("style").get<FlowStyle>();
}

static Installed<FlowStore> gStore("FlowStore");

Installed<FlowStore>& FlowStore::installed() {
    return gStore;
}
FlowStore& FlowStore::shared() {
    return gStore.get();
}

std::filesystem::path FlowStore::folder() {
    return Paths::appSupportDir() / "Flow";
}

// Used when no style file could be loaded. The list is built on the first call and kept for the
// life of the program.
const std::vector<FlowAppStyle>& FlowStore::defaultAppStyles() {
    // From the one table of Linux applications, so a style row names a program exactly as the desktop layer names
    // its windows: mail written out, chat as spoken, terminals and editors word for word (a shell command must not
    // come back capitalised and punctuated).
    static const std::vector<FlowAppStyle> styles = [] {
        std::vector<FlowAppStyle> rows;
        // The outer loop runs over the kinds, so rows come grouped as mail, chat, terminal,
        // editor, in table order within each. Applications of another kind get no row and fall
        // back to the default style.
        for (const auto& [kind, style] : {std::pair{"mail", FlowStyle::polished}, std::pair{"chat", FlowStyle::natural},
                                          std::pair{"terminal", FlowStyle::verbatim},
                                          std::pair{"editor", FlowStyle::verbatim}})
            for (const host::LinuxApp& app : host::linuxApps())
                if (app.kind == kind) rows.push_back({app.id, app.name, style});
        return rows;
    }();
    return styles;
}

FlowStore::FlowStore(std::filesystem::path folder, Defaults& defaults, Clock& clock)
    : folder_(std::move(folder)), defaults_(defaults), clock_(clock) {
    // A stored 0 is kept as 0, meaning no history; 30 days applies only when nothing is stored.
    keepDays.setSilently(static_cast<int>(defaults_.findInteger("flowKeepDays").value_or(30)));
    cleanupEnabled.setSilently(defaults_.boolValue("flowCleanup", false));
    promptMode.setSilently(defaults_.boolValue("flowPromptMode", false));
    translateTo.setSilently(defaults_.stringValue("flowTranslateTo", ""));
    // A missing or unknown raw value falls back to natural, and for the engine anything but
    // "apple" selects parakeet.
    defaultStyle.setSilently(fromRaw<FlowStyle>(defaults_.stringValue("flowDefaultStyle")).value_or(FlowStyle::natural));
    engine.setSilently(defaults_.stringValue("flowEngine") == "apple" ? FlowEngine::apple : FlowEngine::parakeet);

    // While this is set, save and prune return at once, so loading cannot write to the files being
    // read.
    loading_ = true;
    history.setSilently(load<std::vector<FlowEntry>>(kHistory).value_or(std::vector<FlowEntry>{}));
    stats.setSilently(load<FlowStats>(kStats).value_or(FlowStats{}));
    if (auto w = load<WordsFile>(kWords)) {
        words.setSilently(w->words);
        replacements.setSilently(w->replacements);
    }
    snippets.setSilently(load<std::vector<FlowSnippet>>(kSnippets).value_or(std::vector<FlowSnippet>{}));
    // A saved empty list stays empty; the defaults come in only when the file is missing or
    // unreadable.
    appStyles.setSilently(load<std::vector<FlowAppStyle>>(kStyles).value_or(defaultAppStyles()));
    loading_ = false;

    // Attached after loading, so the values just read are not stored again.
    words.setDidSet([this](const auto&) { saveWords(); });
    replacements.setDidSet([this](const auto&) { saveWords(); });
    snippets.setDidSet([this](const auto&) { save(*snippets, kSnippets); });
    appStyles.setDidSet([this](const auto&) { save(*appStyles, kStyles); });
    // Stores the new limit first, then applies it to the existing history right away.
    keepDays.setDidSet([this](const auto&) {
        defaults_.setInteger("flowKeepDays", *keepDays);
        prune();
    });
    cleanupEnabled.setDidSet([this](const auto&) { defaults_.setBool("flowCleanup", *cleanupEnabled); });
    promptMode.setDidSet([this](const auto&) { defaults_.setBool("flowPromptMode", *promptMode); });
    translateTo.setDidSet([this](const auto&) { defaults_.setString("flowTranslateTo", *translateTo); });
    defaultStyle.setDidSet(
        [this](const auto&) { defaults_.setString("flowDefaultStyle", std::string(rawValue(*defaultStyle))); });
    // Switching to parakeet also starts the preload callback if one is set. Loading the stored
    // engine above does not, as it happens before this handler exists.
    engine.setDidSet([this](const auto&) {
        defaults_.setString("flowEngine", std::string(rawValue(*engine)));
        if (*engine == FlowEngine::parakeet && preloadOnDevice) preloadOnDevice();
    });

    // Must follow the reset of loading_, or it would do nothing. It drops entries that expired
    // since the last run.
    prune();
}

// Gives nullopt for any failure, but a file that does not exist is not marked unreadable: there is
// nothing to preserve.
template <class T>
std::optional<T> FlowStore::load(const std::string& file) {
    const auto path = folder_ / file;
    FileError error;
    auto bytes = readFile(path, &error);
    if (!bytes) {
        if (error.kind != FileError::Kind::notFound) unreadable_.insert(file);
        return std::nullopt;
    }
    // Parsing and conversion both throw, so broken JSON and well-formed JSON of the wrong shape
    // are handled alike.
    try {
        return nlohmann::json::parse(*bytes).get<T>();
    } catch (const std::exception&) {
        unreadable_.insert(file);
        return std::nullopt;
    }
}

// Returns whether the caller may write the file. After a failed rename the name stays marked, so
// the old content is left in place and the next save tries again.
bool FlowStore::moveAsideIfUnreadable(const std::string& file) {
    if (!unreadable_.count(file)) return true;
    const auto from = folder_ / file;
    std::error_code ec;
    // The file has gone since it was loaded, so the mark can be dropped.
    if (!std::filesystem::exists(from, ec)) {
        unreadable_.erase(file);
        return true;
    }
    // For example "history.json" becomes "history.json.unreadable-19700101-000000".
    const auto to = folder_ / (file + ".unreadable-" + utcStamp(clock_.now()));
    std::filesystem::rename(from, to, ec);
    if (ec) {
        appendAppLog("[Flow] could not save " + file + ": the unreadable file could not be moved aside (" +
                     ec.message() + ")");
        return false;
    }
    appendAppLog("[Flow] moved the unreadable " + file + " aside to " + to.filename().string());
    unreadable_.erase(file);
    return true;
}

// Failures are logged and not reported to the caller: the change stays in memory and the file
// keeps its earlier state until a later save succeeds.
template <class T>
void FlowStore::save(const T& value, const std::string& file) {
    if (loading_) return;
    if (!moveAsideIfUnreadable(file)) return;
    if (auto err = ensureDirectory(folder_, 0700)) {
        appendAppLog("[Flow] could not save " + file + ": " + err->message);
        return;
    }
    // The folder holds what the user said: keep it private even when it existed before.
    ::chmod(folder_.c_str(), 0700);
    std::string bytes;
    // Dumping throws on text that is not valid UTF-8; catching it here leaves the existing file
    // untouched.
    try {
        bytes = nlohmann::json(value).dump();
    } catch (const std::exception& e) {
        appendAppLog("[Flow] could not save " + file + ": " + e.what());
        return;
    }
    const auto path = folder_ / file;
    // The mode applies to a newly created file; the chmod after it covers one that already had
    // wider permissions.
    if (auto err = writeFileAtomically(path, bytes, {.newFileMode = 0600})) {
        appendAppLog("[Flow] could not save " + file + ": " + err->message);
        return;
    }
    ::chmod(path.c_str(), 0600);
}

void FlowStore::saveWords() {
    save(WordsFile{*words, *replacements}, kWords);
}

// Text without a word is ignored. Otherwise the counts grow even when history is off, so with
// keepDays at 0 the day's totals rise while the text itself stays in memory only.
void FlowStore::record(const std::string& text, const std::optional<std::string>& app, double seconds) {
    const int count = FlowText::wordCount(text);
    if (count < 1) return;
    const Date now(clock_.now());
    const auto key = FlowText::dayKey(now, Calendar::current());
    stats.mutate([&](FlowStats& s) {
        auto& day = s.days[key];
        day.words += count;
        day.seconds += seconds;
        day.dictations += 1;
        if (app && !app->empty()) s.apps[*app] += count;
    });
    save(*stats, kStats);
    if (*keepDays != 0) {
        // New entries go to the front, which lastText relies on to find the latest.
        history.mutate([&](std::vector<FlowEntry>& h) {
            h.insert(h.begin(), FlowEntry{UUID(), now, text, app, count, seconds});
        });
        prune();
        // Needed even after prune, which writes only when it removed something.
        save(*history, kHistory);
    } else {
        lastUnkeptText_ = text;
    }
}

// Zero days empties the history, a negative number keeps everything, and a positive one removes
// entries older than that many calendar days. With 30, an entry dated exactly at the cutoff stays.
void FlowStore::prune() {
    if (loading_) return;
    const auto before = history->size();
    const int days = *keepDays;
    if (days == 0) {
        if (before) history = std::vector<FlowEntry>{};
    } else if (days > 0) {
        auto cutoff = Calendar::current().dateByAdding(CalendarComponent::day, -days, Date(clock_.now()));
        if (cutoff) {
            // Looks before mutating, so the history is left untouched when nothing has expired.
            const bool any = std::any_of(history->begin(), history->end(),
                                         [&](const FlowEntry& e) { return e.date < *cutoff; });
            if (any)
                history.mutate([&](std::vector<FlowEntry>& h) {
                    std::erase_if(h, [&](const FlowEntry& e) { return e.date < *cutoff; });
                });
        }
    }
    if (history->size() != before) save(*history, kHistory);
}

FlowText::Prepared FlowStore::prepare(const std::string& text) const {
    return FlowText::prepare(text, *words, *replacements, *snippets);
}

// The unkept text counts only while the history is empty. Setting keepDays to 0 empties it through
// prune, so texts recorded afterwards are found here.
std::optional<std::string> FlowStore::lastText() const {
    if (!history->empty()) return history->front().text;
    return lastUnkeptText_;
}

// Matches by id, so another entry with the same text survives. The counts are not reduced.
void FlowStore::remove(const FlowEntry& entry) {
    history.mutate([&](std::vector<FlowEntry>& h) { std::erase_if(h, [&](const FlowEntry& e) { return e.id == entry.id; }); });
    save(*history, kHistory);
}

// Also forgets the unkept text, or lastText would still return it. Counts are kept.
void FlowStore::clearHistory() {
    history = std::vector<FlowEntry>{};
    lastUnkeptText_.reset();
    save(*history, kHistory);
}

// Clears history and counts; word lists, snippets, styles and options remain.
void FlowStore::clearEverything() {
    clearHistory();
    stats = FlowStats{};
    save(*stats, kStats);
}

// With "Kafka" in the list, adding " kafka " changes nothing: the input is trimmed, case is
// ignored and the first spelling wins.
void FlowStore::addWord(const std::string& word) {
    const auto w = Text::trimmed(word);
    if (w.empty()) return;
    for (const auto& existing : *words)
        if (Text::equals(existing, w, Text::caseInsensitive)) return;
    words.mutate([&](auto& list) { list.push_back(w); });
}

// A later rule for the same phrase, ignoring case, takes the place of the earlier one and goes to
// the end of the list. Blank input on either side is ignored.
void FlowStore::addReplacement(const std::string& from, const std::string& to) {
    const auto f = Text::trimmed(from);
    const auto t = Text::trimmed(to);
    if (f.empty() || t.empty()) return;
    replacements.mutate([&](auto& list) {
        std::erase_if(list, [&](const FlowReplacement& r) { return Text::equals(r.from, f, Text::caseInsensitive); });
    });
    replacements.mutate([&](auto& list) { list.push_back({UUID(), f, t}); });
}

// Summed from the daily counts and not the history, so pruning old entries does not lower it.
long long FlowStore::totalWords() const {
    long long sum = 0;
    for (const auto& [_, d] : stats->days) sum += d.words;
    return sum;
}

double FlowStore::totalSeconds() const {
    double sum = 0;
    for (const auto& [_, d] : stats->days) sum += d.seconds;
    return sum;
}

int FlowStore::streak() const {
    std::set<std::string> keys;
    // Days with zero words, which a loaded file may contain, do not count towards the streak.
    for (const auto& [key, d] : stats->days)
        if (d.words > 0) keys.insert(key);
    return FlowText::streak(keys, Date(clock_.now()), Calendar::current());
}

// The starting day counts in full, whatever the time of day in since. Without a date all days are
// added up.
FlowStore::Totals FlowStore::totals(std::optional<Date> since) const {
    Totals t;
    const std::string from = since ? FlowText::dayKey(*since, Calendar::current()) : std::string();
    for (const auto& [key, d] : stats->days) {
        // Compares keys as text, so it depends on dayKey producing strings that sort by date.
        if (since && key < from) continue;
        t.words += d.words;
        t.seconds += d.seconds;
        t.dictations += d.dictations;
    }
    return t;
}

// Oldest first and ending today: 3 gives the day before yesterday, yesterday and today. Days
// without dictation appear with 0, and a count of 0 or less gives an empty list.
std::vector<FlowStore::DayWords> FlowStore::dailyWords(int last) const {
    std::vector<DayWords> out;
    const auto cal = Calendar::current();
    const Date today = cal.startOfDay(Date(clock_.now()));
    for (int i = last - 1; i >= 0; --i) {
        auto day = cal.dateByAdding(CalendarComponent::day, -i, today);
        if (!day) continue;
        const auto start = cal.startOfDay(*day);
        auto it = stats->days.find(FlowText::dayKey(start, cal));
        out.push_back({start, it == stats->days.end() ? 0 : it->second.words});
    }
    return out;
}

// The id must match exactly and the first matching row wins; no id or no row gives the default
// style.
FlowStyle FlowStore::style(const std::optional<std::string>& bundleID) const {
    if (!bundleID) return *defaultStyle;
    for (const auto& s : *appStyles)
        if (s.bundleID == *bundleID) return s.style;
    return *defaultStyle;
}

}  // namespace lf
