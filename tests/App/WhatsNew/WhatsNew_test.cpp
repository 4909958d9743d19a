// Release notes after an update: when they are due, which entry and text they show, when the island is free for
// them, and the two pages of the card.
#include "App/WhatsNew/WhatsNew.h"

#include <gtest/gtest.h>

#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "App/WhatsNew/WhatsNewCardView.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Render.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

namespace lf {
namespace {

using namespace ui;
using Kind = WhatsNew::Chip::Kind;

// The entries test lookup and layout. Versions 1.5.0 and 1.5 count as equal, and only the first
// has an item, so a lookup that took the later one would show. The three items of 2.0 cover an
// ordinary feature, an unknown icon with overlong texts, and an empty icon name.
const char* kNotes = R"({"releases":[
  {"version":"1.5.0","items":[{"icon":"chat","title":{"en":"First"},"detail":{"en":"chosen"}}]},
  {"version":"1.5","items":[]},
  {"version":"2.0","items":[
    {"icon":"clock","title":{"en":"Weekly recap","fr":"Bilan"},"detail":{"en":"Every Monday, what your agents did."}},
    {"icon":"no-such-icon","title":{"en":"A feature whose title is far too long to fit in its column of the grid"},
     "detail":{"en":"A detail long enough to need more than two lines in the narrow column of the card, so that it is cut after the second line and never pushes the button out."}},
    {"icon":"","title":{"en":"Dictation"},"detail":{"en":"Hold the key and speak."}}]}]})";

// One launch of the app around the What's New centre, on a hand-driven clock and a temporary
// folder. The centre and the state hold raw pointers to the loop, store and notification centre,
// so these are declared first and outlive them. The callbacks capture `this`, so a Rig must stay
// where it was built.
struct Rig {
    test::TempDir dir;
    ManualMainLoop loop;
    Defaults defaults{dir.path() / "defaults.json"};
    NotificationCenter center;
    std::unique_ptr<AppState> state;
    std::unique_ptr<WhatsNewCenter> news;
    std::string running = "2.0";
    WhatsNew::Stats stats;
    // What the user would notice, in order: the loop time with either a sound's name or "expand:"
    // and the name of the view the island was asked to open.
    std::vector<std::pair<double, std::string>> heard;
    std::vector<Subscription> watches;

    // `before` runs on the fresh store before anything of the app is made, as the launch's first step does.
    explicit Rig(std::function<void(Rig&)> before = {}) {
        if (before) before(*this);
        // Taken before AppState and the centre exist, so that only what `before` left in the store
        // or on disk can count as earlier use.
        const bool used = WhatsNewCenter::usedBefore(defaults, {dir.path() / "recap.json"});
        AppStateEnvironment env;
        env.defaults = &defaults;
        env.clock = &loop.clock();
        env.loop = &loop;
        state = std::make_unique<AppState>(std::move(env));
        // The result is false on success, hence EXPECT_FALSE on writes throughout.
        EXPECT_FALSE(writeFileAtomically(dir.path() / "whats-new.json", kNotes));
        WhatsNewCenter::Environment e;
        e.defaults = &defaults;
        e.loop = &loop;
        e.center = &center;
        e.state = state.get();
        e.play = [this](std::string_view s) { heard.emplace_back(loop.clock().monotonic(), std::string(s)); };
        // Read at each call and not copied here, so a test can still change `running` after
        // building the Rig, as long as it does so before noteLaunch(). `stats` below works the
        // same way.
        e.currentVersion = [this] { return running; };
        e.notesFile = dir.path() / "whats-new.json";
        e.usedBefore = used;
        e.collectStats = [this] { return stats; };
        news = std::make_unique<WhatsNewCenter>(std::move(e));
        watches.push_back(center.addObserver(IslandNotification::hookExpand, [this](const std::any& o) {
            // The pointer form of any_cast gives null for a payload of another type, so such a
            // notification is passed over instead of throwing.
            if (auto* v = std::any_cast<IslandView>(&o))
                heard.emplace_back(loop.clock().monotonic(), std::string("expand:") + std::string(rawValue(*v)));
        }));
    }
};

TEST(WhatsNew, NotesAreDueOnlyAfterAnUpdateAndTheVersionIsAlwaysStored) {
    // Versions compare by number, with missing parts as zero: 1.5.0 to 1.5 is no update, and 2.0
    // to 1.9 is a step back. The trace of use matters in the rows with no stored version, where it
    // alone tells an update from a fresh installation.
    const struct {
        std::optional<std::string> stored;
        std::string running;
        bool traceOfUse;
        bool due;
    } cases[] = {
        {"1.4.2", "1.5", false, true},   {"1.5.0", "1.5", false, false}, {"2.0", "1.9", false, false},
        {std::nullopt, "2.0", false, false},  // a fresh installation
        {std::nullopt, "2.0", true, true},    // updated from a build that stored no version
        {"1.9", "2.0.1", false, false},       // due, but no notes for that version
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running + " after " + c.stored.value_or("nothing"));
        // The store is filled through the hook, because the Rig's constructor already decides
        // whether the app was used before; a setting written afterwards would come too late for
        // that.
        Rig r([&](Rig& f) {
            if (c.stored) f.defaults.setString("whatsNewLastVersion", *c.stored);
            if (c.traceOfUse) f.defaults.setBool("soundEnabled", true);
        });
        r.running = c.running;
        r.news->noteLaunch();
        EXPECT_EQ(r.news->release.get().has_value(), c.due);
        // Holds for the rows that are not due as well: after the step back from 2.0 to 1.9 the
        // store says 1.9.
        EXPECT_EQ(r.defaults.stringValue("whatsNewLastVersion"), c.running);
    }
    // The recap log on disk is a trace of earlier use too; the first entry equal to the version is chosen.
    Rig r([](Rig& f) { ASSERT_FALSE(writeFileAtomically(f.dir.path() / "recap.json", "{}")); });
    r.running = "1.5";
    r.news->noteLaunch();
    ASSERT_TRUE(r.news->release.get());
    EXPECT_EQ(r.news->release.get()->version, "1.5.0");

    // A notes file missing a key reads as no notes at all.
    EXPECT_TRUE(WhatsNew::parseFile(R"({"releases":[{"version":"2.0","items":[{"icon":"x","title":{}}]}]})").empty());
    EXPECT_TRUE(WhatsNew::parseFile("not json").empty());
    // Equal versions are not merged and an entry without items is kept, so 1.5.0, 1.5 and 2.0 make
    // three.
    EXPECT_EQ(WhatsNew::parseFile(kNotes).size(), 3u);
}

TEST(WhatsNew, TextsChipsAndSavedMinutesFollowTheirRules) {
    using M = std::map<std::string, std::string>;
    // The lookup goes from the exact language to its shorter form (fr-CA to fr, zh-Hans-CN to
    // zh-Hans, with "_" read as "-"), then to English, then to the first key. std::map sorts its
    // keys, so "de" comes before "fr" and gives "Avion" although it is written second. A text that
    // is present but empty is still a match and stops the search.
    const struct {
        M map;
        std::vector<std::string> languages;
        std::string text;
    } texts[] = {
        {{{"en", "A"}, {"fr", "B"}}, {"fr-CA"}, "B"},
        {{{"en", "A"}, {"fr", "B"}}, {"de"}, "A"},
        {{{"pt", "P"}, {"en", "A"}}, {"pt_BR"}, "P"},
        {{{"zh-Hans", "Z"}}, {"zh-Hans-CN"}, "Z"},
        {{{"fr", "Zug"}, {"de", "Avion"}}, {"it"}, "Avion"},
        {{{"en", ""}, {"fr", "B"}}, {"it"}, ""},
        {{{"fr", ""}}, {"fr"}, ""},
        {{}, {"en"}, ""},
    };
    for (const auto& t : texts) EXPECT_EQ(WhatsNew::text(t.map, t.languages), t.text);

    EXPECT_TRUE(WhatsNew::chips({}, 6).empty());
    // Seven figures for six places: the sixth, saved, is the last one in, and the seventh is cut.
    const WhatsNew::Stats all{1, 2, 3, 4, 5, 6, 7};
    const std::vector<WhatsNew::Chip> six = WhatsNew::chips(all, 6);
    ASSERT_EQ(six.size(), 6u);
    EXPECT_EQ(six.back(), (WhatsNew::Chip{Kind::saved, 6}));
    // Zero figures take no place, and the others keep their order: only the third and the seventh
    // remain.
    const WhatsNew::Stats some{0, 0, 120, 0, 0, 0, 3};
    EXPECT_EQ(WhatsNew::chips(some, 6), (std::vector<WhatsNew::Chip>{{Kind::lines, 120}, {Kind::notes, 3}}));

    EXPECT_EQ(WhatsNew::minutesSaved(900, 600), 10);
    EXPECT_EQ(WhatsNew::minutesSaved(90, 600), 0);
    // An icon name the app does not know still gets a symbol, so a notes file cannot leave a
    // feature without one.
    EXPECT_EQ(WhatsNew::symbolFor("no-such-icon"), "sparkles");
    EXPECT_EQ(WhatsNew::symbolFor(""), "sparkles");
    EXPECT_EQ(WhatsNew::symbolFor("bug"), "ladybug.fill");
}

TEST(WhatsNew, TheCardWaitsForAFreeIsland) {
    // The greeting holds the island at the first test; the card shows at the next one, 15 s later.
    {
        Rig r;
        r.defaults.setString("whatsNewLastVersion", "1.0");
        r.state->view = IslandView::greeting;
        r.news->noteLaunch();
        // Half a second past the first test at 4 s, which finds the greeting and has to wait.
        r.loop.advance(4.5);
        EXPECT_TRUE(r.heard.empty());
        r.state->view = IslandView::overview;
        r.loop.advance(15);
        // at() throws when nothing was heard, which fails the test cleanly. Both entries carry the
        // same time: the island opens first and the sound follows at once.
        const std::vector<std::pair<double, std::string>> shown = {{r.heard.at(0).first, "expand:whatsNew"},
                                                                   {r.heard.at(0).first, "proud"}};
        EXPECT_EQ(r.heard, shown);
        // The clock now stands at 4.5 + 15 = 19.5 s and the second test came at 4 + 15 = 19 s, so
        // the difference is -0.5.
        EXPECT_NEAR(r.heard[0].first - r.loop.clock().monotonic(), -0.5, 1e-6);  // at 19 s after launch
    }
    // A permission request pending at every test: thirteen tests, then the centre gives up.
    {
        Rig r;
        r.defaults.setString("whatsNewLastVersion", "1.0");
        r.state->pendingApproval = ApprovalInfo{};
        r.news->noteLaunch();
        // The thirteenth test comes at 4 + 12 × 15 = 184 s, so 400 s leaves ample time for a
        // further one to show itself.
        r.loop.advance(400);
        EXPECT_TRUE(r.heard.empty());
        // An empty timer list tells giving up from merely still waiting. The release stays set all
        // the same: only the automatic opening is dropped.
        EXPECT_EQ(r.loop.pendingTimers(), 0u);
        EXPECT_TRUE(r.news->release.get());
    }
    // The island already open on the What's New page counts as free.
    {
        Rig r;
        r.defaults.setString("whatsNewLastVersion", "1.0");
        r.state->mode = IslandMode::expanded;
        r.state->view = IslandView::whatsNew;
        r.news->noteLaunch();
        // Long enough for the first test alone, so the card must have been accepted there and not
        // on a retry.
        r.loop.advance(4.1);
        EXPECT_FALSE(r.heard.empty());
    }
}

TEST(WhatsNew, TheCardShowsTheFeaturesThenTheFiguresAndOKCloses) {
    Rig r;
    r.defaults.setString("whatsNewLastVersion", "1.0");
    // Set before the launch is noted, so the figures are in place whenever the centre collects
    // them. All seven are non-zero, one more than the card has room for.
    r.stats = {23, 754, 12345, 31, 9999, 6, 2};
    r.news->noteLaunch();
    r.loop.advance(4.1);
    // Counts across both clicks, so the final value of 1 also shows that Next does not close the
    // island.
    int collapses = 0;
    Subscription watch = r.center.addObserver(IslandNotification::islandCollapse, [&](const std::any&) { ++collapses; });

    ViewGraph graph;
    // The view graph shares the loop's clock, so its animations move only when the test advances
    // the loop.
    graph.setClock([&] { return r.loop.clock().monotonic(); });
    graph.setRoot(View(WhatsNewCardView{r.news.get()}).frame(620, 170));
    const Bitmap features = graph.render({620, 170}, 2);
    EXPECT_TRUE(features.savePNG(test::artifactsDir() / "whatsnew-card-features.png"));
    auto frames = graph.inspect({620, 170});
    int rows = 0;
    for (const auto& f : frames) {
        if (f.tag != "whatsnew.feature") continue;
        ++rows;
        EXPECT_LE(f.frame.maxY(), 170) << "a feature row leaves the card";
    }
    EXPECT_EQ(rows, 3);
    const Rect next = *frameOfTag(frames, "whatsnew.next");
    EXPECT_LE(next.maxY(), 170);
    ASSERT_TRUE(graph.click({next.midX(), next.midY()}));
    EXPECT_EQ(r.news->page.get(), 1);
    // Rendered at the moment of the click and again a second later, which gives a page transition
    // time to finish before the frames are read.
    graph.render({620, 170}, 2);
    r.loop.advance(1);
    graph.render({620, 170}, 2).savePNG(test::artifactsDir() / "whatsnew-card-figures.png");
    frames = graph.inspect({620, 170});
    std::vector<Rect> chips;
    for (const auto& f : frames)
        if (f.tag == "whatsnew.chip") chips.push_back(f.frame);
    ASSERT_EQ(chips.size(), 6u);  // the notes are left out
    // Three chips to a row: the first and third share a top edge, and the fourth starts lower.
    EXPECT_DOUBLE_EQ(chips[0].minY(), chips[2].minY());
    EXPECT_GT(chips[3].minY(), chips[0].minY());
    const Rect ok = *frameOfTag(frames, "whatsnew.ok");
    ASSERT_TRUE(graph.click({ok.midX(), ok.midY()}));
    EXPECT_FALSE(r.news->release.get());
    EXPECT_EQ(collapses, 1);

    // Figures as the chips write them, in English.
    test::ScopedEnv english("LC_ALL", "en_US.UTF-8");
    setAppLanguage("en");
    // Below ten thousand the number is written out with separators. Above it, thousands are used,
    // with one decimal for 12345 (12.3) and none for 123456 (123).
    EXPECT_EQ(whatsNewChipParts({Kind::words, 9999}).value, "9,999");
    EXPECT_EQ(whatsNewChipParts({Kind::lines, 12345}).value, "12.3 k");
    EXPECT_EQ(whatsNewChipParts({Kind::words, 123456}).value, "123 k");
    // An hour is where the format changes: 59 stays in minutes, 60 becomes 1 hour and 0 minutes.
    EXPECT_EQ(whatsNewDuration(59), L("hub.minutes %lld", 59LL));
    EXPECT_EQ(whatsNewDuration(60), L("hub.hours %lld %lld", 1LL, 0LL));
    setAppLanguage("");
}

}  // namespace
}  // namespace lf
