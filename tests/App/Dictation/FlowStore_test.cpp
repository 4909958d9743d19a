/*
 * Runs the dictation store against real files in a temporary home. A test opens a store on an
 * empty or hand-written folder, changes it through its methods or by assigning its fields, then
 * checks both what it holds in memory and the JSON on disk. Time comes from a manual clock that
 * starts at noon UTC on 10 March 2026 with Paris as the zone, so day keys, pruning and file
 * suffixes are predictable. Opening a second store on the same folder and defaults stands for a
 * relaunch. Dictated content goes to JSON files in the folder, while settings go to the defaults.
 */
#include "App/Dictation/FlowStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Host/LinuxApps.h"
#include "support/ScopedTimeZone.h"
#include "support/TempHome.h"

namespace lf {
namespace {

using nlohmann::json;

// In seconds, the unit in which the tests advance the clock.
constexpr double kDay = 86'400;

// Members are built from top to bottom. The zone is in force before anything else exists, and home
// must stay above folder and defaults because both take their paths from it.
class FlowStoreTest : public ::testing::Test {
  protected:
    // Paris, so that day keys differ from UTC ones late in the evening.
    test::ScopedTimeZone tz{"Europe/Paris"};
    test::TempHome home;
    // Only a path: nothing creates the folder here, so a test can check whether the store itself
    // has made it.
    std::filesystem::path folder = home.path() / "Flow";
    Defaults defaults{home.path() / "defaults.json"};
    // Noon UTC is 13:00 in Paris, the same calendar day in both zones.
    ManualClock clock{test::utcInstant(2026, 3, 10, 12)};

    // Every call builds a new store over the same folder, defaults and clock, so a later call
    // reads what an earlier store saved, and advancing the clock affects stores already open.
    std::unique_ptr<FlowStore> open() { return std::make_unique<FlowStore>(folder, defaults, clock); }
    // Reads from disk on each call, never from the store. The file has to exist, since the result
    // of readFile is dereferenced directly. Malformed JSON throws.
    json read(const char* file) { return json::parse(*readFile(folder / file)); }
    // Puts a file in place before a store opens. It returns void because the ASSERT macros leave
    // the function with a plain return; a false result from the write means success.
    void write(const char* file, const std::string& bytes) {
        std::filesystem::create_directories(folder);
        ASSERT_FALSE(writeFileAtomically(folder / file, bytes));
    }
    // Keeps the nine permission bits and drops the file type bits that st_mode also carries.
    static mode_t mode(const std::filesystem::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
};

// With no files and no stored settings, each value falls back to empty or to its default, and
// merely opening and reading must not create the folder.
TEST_F(FlowStoreTest, FirstLaunchIsEmptyAndWritesNothing) {
    auto store = open();
    EXPECT_TRUE(store->history->empty());
    EXPECT_TRUE(store->stats->days.empty());
    EXPECT_TRUE(store->words->empty());
    EXPECT_EQ(*store->appStyles, FlowStore::defaultAppStyles());
    EXPECT_EQ(*store->keepDays, 30);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(store->totalWords(), 0);
    EXPECT_EQ(store->streak(), 0);
    EXPECT_EQ(store->totals(std::nullopt), (FlowStore::Totals{}));
    // Days without statistics are still listed, with zero words, so a caller gets exactly as many
    // rows as it asked for.
    const auto week = store->dailyWords(7);
    ASSERT_EQ(week.size(), 7u);
    for (const auto& d : week) EXPECT_EQ(d.words, 0);
}

// The inner block destroys the first store before the second one opens, so the values checked
// afterwards can only have come from disk.
TEST_F(FlowStoreTest, RoundTripOfEveryFile) {
    {
        auto store = open();
        store->record("hello there world", std::string("Mail"), 2.5);
        clock.advance(60);
        store->record("second one", std::nullopt, 1.0);
        store->addWord("GitHub");
        store->addReplacement("gh", "GitHub");
        // Assigning a whole list to the field is enough to save it; no separate call follows.
        store->snippets = std::vector<FlowSnippet>{{UUID(), "sig", "Best"}};
        store->appStyles = std::vector<FlowAppStyle>{{"org.gnome.Terminal", "Terminal", FlowStyle::verbatim}};
    }
    auto again = open();
    ASSERT_EQ(again->history->size(), 2u);
    EXPECT_EQ(again->history->front().text, "second one");
    EXPECT_FALSE(again->history->front().app.has_value());
    EXPECT_EQ(again->history->back().app, std::optional<std::string>("Mail"));
    EXPECT_EQ(again->history->back().words, 3);
    EXPECT_EQ(again->history->back().date, Date(test::utcInstant(2026, 3, 10, 12)));
    // Both dictations fall on one day and are added up: 3 + 2 words, 2.5 + 1.0 seconds, 2
    // dictations.
    EXPECT_EQ(again->stats->days.at("2026-03-10"), (FlowDayStats{5, 3.5, 2}));
    // The second dictation had no application, so its two words appear in the day's total but in
    // no row here.
    EXPECT_EQ(again->stats->apps, (std::map<std::string, long long>{{"Mail", 3}}));
    EXPECT_EQ(*again->words, std::vector<std::string>{"GitHub"});
    EXPECT_EQ(again->replacements->at(0).to, "GitHub");
    EXPECT_EQ(again->snippets->at(0).trigger, "sig");
    EXPECT_EQ(again->appStyles->at(0).style, FlowStyle::verbatim);

    // The stored form, field by field.
    const auto entry = read("history.json")[1];
    // Index 1 is the older entry, since the newest is stored first. The date is in UTC with whole
    // seconds, although the zone is Paris.
    EXPECT_EQ(entry["date"], "2026-03-10T12:00:00Z");
    EXPECT_EQ(entry["app"], "Mail");
    // An entry without an application leaves the key out instead of storing null.
    EXPECT_FALSE(read("history.json")[0].contains("app"));
    EXPECT_EQ(read("stats.json")["days"]["2026-03-10"]["dictations"], 2);
    EXPECT_EQ(read("styles.json")[0]["style"], "verbatim");
}

// The folder exists beforehand with wider permissions, so the first save has to tighten it to
// 0700; setting the mode only on creation would fail here.
TEST_F(FlowStoreTest, FolderAndFilesArePrivate) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    auto store = open();
    store->record("a few words", std::nullopt, 1);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder / "history.json"), 0600u);
    EXPECT_EQ(mode(folder / "stats.json"), 0600u);
}

// A file that cannot be understood loads as empty or default and stays untouched. Only when the
// store first needs to save that file is the old one moved aside, so its bytes survive under
// another name.
TEST_F(FlowStoreTest, UnreadableFilesAreMovedAsideBeforeTheirFirstSave) {
    // Only the statistics are broken JSON. The others parse but have the wrong shape: a history
    // entry without its fields, words without replacements, a number where a snippet object
    // belongs, and an unknown style.
    const std::pair<const char*, std::string> bad[] = {
        {"history.json", "[{\"id\":\"x\"}]"},
        {"stats.json", "{not json"},
        {"words.json", "{\"words\":[]}"},
        {"snippets.json", "[1]"},
        {"styles.json", "[{\"bundleID\":\"a\",\"name\":\"A\",\"style\":\"loud\"}]"},
    };
    for (const auto& [file, bytes] : bad) write(file, bytes);
    auto store = open();
    EXPECT_TRUE(store->history->empty());
    EXPECT_TRUE(store->words->empty());
    EXPECT_EQ(*store->appStyles, FlowStore::defaultAppStyles());
    // Loading left every file as it was.
    for (const auto& [file, bytes] : bad) EXPECT_EQ(*readFile(folder / file), bytes) << file;

    // These changes make all five files save: record covers history and statistics, the other
    // calls one file each. The styles assigned are equal to those already held, so an assignment
    // saves even when the value does not change.
    store->record("hello world", std::nullopt, 1);
    store->addWord("Zed");
    store->snippets = std::vector<FlowSnippet>{};
    store->appStyles = FlowStore::defaultAppStyles();
    for (const auto& [file, bytes] : bad) {
        // The suffix is the clock's time in UTC, 12:00:00, where Paris would read 13:00:00.
        const auto aside = folder / (std::string(file) + ".unreadable-20260310-120000");
        ASSERT_TRUE(std::filesystem::exists(aside)) << file;
        EXPECT_EQ(*readFile(aside), bytes) << file;
        EXPECT_NO_THROW(read(file)) << file;
    }
    // The new history holds just the new entry; nothing is salvaged from the unreadable file.
    EXPECT_EQ(read("history.json").size(), 1u);
}

// Moving the old file aside is a condition for saving. If it fails, the save is given up and the
// session goes on in memory, so data that might still be recovered is not replaced.
TEST_F(FlowStoreTest, FileThatCannotBeMovedAsideIsNeverOverwritten) {
    write("stats.json", "{broken");
    auto store = open();
    // The name it would be moved to is taken by a folder that is not empty, so the move fails.
    std::filesystem::create_directories(folder / "stats.json.unreadable-20260310-120000" / "x");
    store->record("hello world", std::nullopt, 1);
    EXPECT_EQ(*readFile(folder / "stats.json"), "{broken");
    EXPECT_EQ(store->totalWords(), 2);  // kept in memory
}

// Blank text is dropped before anything is counted or saved, which is why the folder does not
// exist after the first two calls.
TEST_F(FlowStoreTest, RecordEdgeCases) {
    auto store = open();
    store->record("   ", std::string("Mail"), 3);
    store->record("", std::nullopt, 3);
    EXPECT_FALSE(std::filesystem::exists(folder));
    // An empty application name is not the same as none: the history keeps it as an empty string,
    // but it gets no row in the statistics per application.
    store->record("one two", std::string(""), 1);
    EXPECT_TRUE(store->stats->apps.empty());
    EXPECT_EQ(store->history->front().app, std::optional<std::string>(""));
    EXPECT_EQ(read("history.json")[0]["app"], "");
}

// Pruning compares each entry's age with keepDays, using the manual clock. It affects the history
// only: the 3 + 2 + 1 words stay in the total after the first entry is gone.
TEST_F(FlowStoreTest, RetentionOnTheVirtualClock) {
    auto store = open();
    store->keepDays = 7;
    store->record("old words here", std::nullopt, 1);
    clock.advance(kDay);
    store->record("newer words", std::nullopt, 1);
    // 6 days 23 hours after the first: both stay.
    clock.advance(5 * kDay + 23 * 3600);
    store->record("latest", std::nullopt, 1);
    EXPECT_EQ(store->history->size(), 3u);
    // 7 days and 1 minute after the first: it goes at the next pruning.
    clock.advance(3600 + 60);
    // Assigning the value it already has still prunes. The second entry was recorded a day after
    // the first, so it is now 6 days and 1 minute old and stays.
    store->keepDays = 7;
    ASSERT_EQ(store->history->size(), 2u);
    EXPECT_EQ(store->history->back().text, "newer words");
    EXPECT_EQ(read("history.json").size(), 2u);
    // Statistics keep everything.
    EXPECT_EQ(store->totalWords(), 6);

    // With -1 there is no age limit: 400 days later, a new assignment still removes nothing.
    store->keepDays = -1;
    clock.advance(400 * kDay);
    store->keepDays = -1;
    EXPECT_EQ(store->history->size(), 2u);
}

// Zero days means that no entry is kept, yet each dictation still counts in the statistics and can
// be fetched as the last text.
TEST_F(FlowStoreTest, KeepNothingStillCountsAndRemembersTheLastText) {
    auto store = open();
    store->record("kept one", std::nullopt, 1);
    store->keepDays = 0;
    EXPECT_TRUE(store->history->empty());
    // Switching to zero also empties the saved history at once, leaving an empty array in the
    // file.
    EXPECT_EQ(read("history.json"), json::array());
    store->record("not kept", std::nullopt, 1);
    EXPECT_TRUE(store->history->empty());
    // The last text is held apart from the history, which is empty at this point.
    EXPECT_EQ(store->lastText(), std::optional<std::string>("not kept"));
    store->keepDays = 30;
    EXPECT_EQ(store->lastText(), std::optional<std::string>("not kept"));
    store->record("kept again", std::nullopt, 1);
    EXPECT_EQ(store->lastText(), std::optional<std::string>("kept again"));
    // The dictations before, during and after the setting of zero are all counted.
    EXPECT_EQ(store->stats->days.at("2026-03-10").dictations, 3);
}

TEST_F(FlowStoreTest, DictionaryEditing) {
    auto store = open();
    store->addWord("GitHub");
    // Words are trimmed and compared without regard to case, so this is a duplicate and the first
    // spelling stays. The blank word after it is ignored.
    store->addWord("  github ");
    store->addWord("   ");
    EXPECT_EQ(*store->words, std::vector<std::string>{"GitHub"});
    store->addReplacement("New York", "NYC");
    store->addReplacement("gh", "GitHub");
    const auto oldId = store->replacements->at(0).id;
    // The heard words match the first pair once trimmed and compared without case. The old pair is
    // removed and the new one is added at the end under a new id, so the list is now gh, then new
    // york.
    store->addReplacement(" new york ", "New York City");
    ASSERT_EQ(store->replacements->size(), 2u);
    EXPECT_EQ(store->replacements->back().from, "new york");
    EXPECT_EQ(store->replacements->back().to, "New York City");
    EXPECT_NE(store->replacements->back().id, oldId);
    // A blank written form is refused, so the list keeps its two pairs.
    store->addReplacement("x", " ");
    EXPECT_EQ(store->replacements->size(), 2u);
    EXPECT_EQ(read("words.json")["replacements"].size(), 2u);
    // Both pairs apply to one text: gh gives GitHub, and new york gives New York City.
    EXPECT_EQ(store->prepare("gh in new york").text, "GitHub in New York City");
}

TEST_F(FlowStoreTest, DeleteAndClear) {
    auto store = open();
    store->record("one two", std::nullopt, 1);
    store->record("three four", std::nullopt, 1);
    // Removing an entry the history does not hold changes nothing.
    store->remove(FlowEntry{UUID(), Date(), "not there", std::nullopt, 2, 1});
    EXPECT_EQ(store->history->size(), 2u);
    // The front is the newest entry, so "three four" goes. Its two words stay in the total, which
    // remains 4.
    store->remove(store->history->front());
    EXPECT_EQ(store->history->front().text, "one two");
    EXPECT_EQ(store->totalWords(), 4);
    store->addWord("Keep");
    // Clears the history, the statistics and the last text, but leaves the dictionary alone. Both
    // files are rewritten in their empty form, not deleted.
    store->clearEverything();
    EXPECT_EQ(read("history.json"), json::array());
    EXPECT_EQ(read("stats.json"), (json{{"days", json::object()}, {"apps", json::object()}}));
    EXPECT_EQ(*store->words, std::vector<std::string>{"Keep"});
    EXPECT_FALSE(store->lastText());
}

// The data has a gap on the 8th and a day with zero words on the 6th, the two cases that separate
// days with speech from days that merely have an entry.
TEST_F(FlowStoreTest, StatisticsTables) {
    // Day objects written by hand; today is 2026-03-10 in Paris.
    write("stats.json", json{{"days",
                              {{"2026-03-10", {{"words", 10}, {"seconds", 5.0}, {"dictations", 1}}},
                               {"2026-03-09", {{"words", 20}, {"seconds", 6.5}, {"dictations", 2}}},
                               {"2026-03-07", {{"words", 30}, {"seconds", 1.0}, {"dictations", 3}}},
                               {"2026-03-06", {{"words", 0}, {"seconds", 1.0}, {"dictations", 1}}}}},
                             {"apps", json::object()}}
                            .dump());
    auto store = open();
    EXPECT_EQ(store->totalWords(), 60);
    EXPECT_DOUBLE_EQ(store->totalSeconds(), 13.5);
    // The 10th and the 9th count; the missing 8th ends the streak before it can reach the 7th.
    EXPECT_EQ(store->streak(), 2);
    // Half past midnight on the 7th in Paris (still the 6th in UTC) counts from the whole 7th.
    EXPECT_EQ(store->totals(Date(test::utcInstant(2026, 3, 6, 23, 30))), (FlowStore::Totals{60, 12.5, 6}));
    // Late in the evening of the 9th is the whole 9th.
    EXPECT_EQ(store->totals(Date(test::utcInstant(2026, 3, 9, 21, 30))), (FlowStore::Totals{30, 11.5, 3}));
    // Without a start date every day counts, including the zero-word 6th: 1 + 2 + 3 + 1.
    EXPECT_EQ(store->totals(std::nullopt).dictations, 7);
    const auto days = store->dailyWords(5);
    ASSERT_EQ(days.size(), 5u);
    // Oldest first, from the 6th to the 10th. The 8th has no entry and still takes a place.
    const long long words[] = {0, 30, 0, 20, 10};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(days[i].words, words[i]) << i;
    // Start of today in Paris is 23:00 UTC the day before.
    EXPECT_EQ(days.back().date, Date(test::utcInstant(2026, 3, 9, 23)));
    EXPECT_EQ(store->dailyWords(0).size(), 0u);
    EXPECT_EQ(store->dailyWords(1).size(), 1u);

    // A zero-word day does not count for a streak.
    clock.setNow(test::utcInstant(2026, 3, 6, 12));
    // Today is now the 6th, with zero words, and the 5th has no entry, so neither can begin a
    // streak.
    EXPECT_EQ(store->streak(), 0);
}

TEST_F(FlowStoreTest, StreakEdgeCases) {
    // Statistics are read when a store opens, so each case rewrites the file and opens a new
    // store.
    auto streakWith = [&](std::vector<std::string> keys) {
        json days = json::object();
        for (const auto& k : keys) days[k] = {{"words", 1}, {"seconds", 1.0}, {"dictations", 1}};
        write("stats.json", json{{"days", days}, {"apps", json::object()}}.dump());
        return open()->streak();
    };
    EXPECT_EQ(streakWith({"2026-03-10", "2026-03-09"}), 2);
    // A day that has no dictation yet does not break the streak: counting may begin with
    // yesterday.
    EXPECT_EQ(streakWith({"2026-03-09", "2026-03-08"}), 2);
    // The day before yesterday is too far back to begin from.
    EXPECT_EQ(streakWith({"2026-03-08"}), 0);
}

TEST_F(FlowStoreTest, SettingsReadAndWrite) {
    // Neither text is a stored name: there is no style "loud", and "Apple" differs in case from
    // "apple". Both settings therefore fall back to their defaults, while the valid -1 is kept.
    defaults.setString("flowDefaultStyle", "loud");
    defaults.setString("flowEngine", "Apple");
    defaults.setInteger("flowKeepDays", -1);
    {
        auto store = open();
        EXPECT_EQ(*store->defaultStyle, FlowStyle::natural);
        EXPECT_EQ(*store->engine, FlowEngine::parakeet);
        EXPECT_EQ(*store->keepDays, -1);
        // Counts calls of the preload hook, which runs when parakeet is chosen and not when apple
        // is.
        int preloads = 0;
        store->preloadOnDevice = [&] { ++preloads; };
        store->engine = FlowEngine::apple;
        EXPECT_EQ(defaults.stringValue("flowEngine"), "apple");
        EXPECT_EQ(preloads, 0);
        store->engine = FlowEngine::parakeet;
        EXPECT_EQ(preloads, 1);
        store->translateTo = std::string("en-GB");
        // An empty string is stored as a value of its own; it does not remove the key.
        store->translateTo = std::string("");
        EXPECT_EQ(defaults.findString("flowTranslateTo"), std::optional<std::string>(""));
        store->defaultStyle = FlowStyle::polished;
        store->cleanupEnabled = true;
        store->promptMode = true;
    }
    auto again = open();
    EXPECT_EQ(*again->defaultStyle, FlowStyle::polished);
    EXPECT_TRUE(*again->cleanupEnabled);
    EXPECT_TRUE(*again->promptMode);
    EXPECT_EQ(*again->engine, FlowEngine::parakeet);
}

TEST_F(FlowStoreTest, StyleForAnApplication) {
    auto store = open();
    // Differs from the built-in default, natural, so an application listed as natural cannot be
    // confused with one that falls back to the default.
    store->defaultStyle = FlowStyle::polished;
    // The identifiers the desktop layer gives these programs' windows; ids compare exactly.
    struct Case {
        const char* id;
        FlowStyle style;
    };
    const Case cases[] = {
        {"xterm", FlowStyle::verbatim},
        {"org.gnome.Terminal", FlowStyle::verbatim},
        {"org.kde.konsole", FlowStyle::verbatim},
        {"net.kovidgoyal.kitty", FlowStyle::verbatim},
        {"org.alacritty", FlowStyle::verbatim},
        {"foot", FlowStyle::verbatim},
        {"com.gexperts.Tilix", FlowStyle::verbatim},
        {"com.github.wez.wezterm", FlowStyle::verbatim},
        {"com.microsoft.VSCode", FlowStyle::verbatim},
        {"org.mozilla.Thunderbird", FlowStyle::polished},
        {"com.slack.Slack", FlowStyle::natural},
        {"org.signal.Signal", FlowStyle::natural},
        {"org.mozilla.firefox", FlowStyle::polished},  // not listed: the default
        {"XTERM", FlowStyle::polished},
    };
    for (const Case& c : cases) EXPECT_EQ(store->style(std::string(c.id)), c.style) << c.id;
    EXPECT_EQ(store->style(std::nullopt), FlowStyle::polished);
    // Every terminal the desktop layer knows is listed, word for word.
    for (const host::LinuxApp& app : host::linuxApps()) {
        // Ties two lists together: a terminal added to the desktop layer without a verbatim style
        // in the store makes this fail.
        if (app.kind == "terminal") {
            EXPECT_EQ(store->style(app.id), FlowStyle::verbatim) << app.id;
        }
    }
}

TEST_F(FlowStoreTest, DatesWithFractionsMakeTheHistoryUnreadable) {
    write("history.json",
          R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":"2026-03-01T08:15:30.250Z","text":"x","words":1,"seconds":1}])");
    // The store is a temporary that is gone by the end of this statement, so the file can be
    // rewritten for the next case.
    EXPECT_TRUE(open()->history->empty());
    write("history.json",
          R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","date":"2026-03-01T08:15:30Z","text":"x","words":1,"seconds":1}])");
    // Without the fraction the entry loads. Its id is in lower case here, which is accepted too.
    EXPECT_EQ(open()->history->size(), 1u);
}

}  // namespace
}  // namespace lf
