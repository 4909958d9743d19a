// The recap card on the island and the share picture: what they show of a week, and the card's buttons.
#include "App/Recap/RecapViews.h"

#include "App/Recap/RecapSharePanel.h"

#include <gtest/gtest.h>

#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Render.h"
#include "support/ScopedTimeZone.h"
#include "support/StubXdgEmail.h"
#include "support/TempHome.h"

namespace lf {
namespace {

using namespace ui;

using Chips = std::vector<std::pair<std::string, std::string>>;

// A full week: the counts are non-zero and the agent, project and day are filled in, so the tests
// can start here and blank single fields to see what disappears. The dates run from Monday 5
// January 2026 to Sunday 11 January.
WeeklySummary sample() {
    WeeklySummary s;
    s.weekStart = Date::fromTimeIntervalSince1970(test::utcInstant(2026, 1, 5));
    // The end is the last second of Sunday and not midnight of Monday, so formatting it as a day
    // in UTC gives Jan 11 rather than Jan 12.
    s.weekEnd = Date::fromTimeIntervalSince1970(test::utcInstant(2026, 1, 11, 23, 59, 59));
    s.totalMinutes = 754;
    s.sessionCount = 23;
    s.filesChanged = 41;
    s.linesAdded = 1203;
    s.linesRemoved = 388;
    s.commandsRun = 57;
    s.questionsAnswered = 4;
    s.permissionsAllowed = 31;
    s.permissionsDenied = 2;
    s.topAgent = "Claude Code";
    s.topProject = "ledger-web";
    s.busiestDay = "Wednesday";
    s.longestSessionMinutes = 95;
    return s;
}

TEST(RecapViews, DurationsAndChipsFollowTheirCounts) {
    // Either part is left out when it is zero, except that 0 itself gives "0m". 125 splits into 2
    // × 60 + 5, so "2h 5m". Hours do not roll over into days: 1500 is 25 × 60 and stays "25h". A
    // negative count keeps its sign.
    const std::pair<std::int64_t, const char*> durations[] = {{0, "0m"},    {45, "45m"},  {59, "59m"},
                                                              {60, "1h"},   {61, "1h 1m"}, {125, "2h 5m"},
                                                              {1440, "24h"}, {1500, "25h"}, {-5, "-5m"}};
    for (const auto& [m, text] : durations) EXPECT_EQ(formatRecapDuration(m), text) << m;

    // Counts of one pick the singular for session, file and question. The lines chip needs only
    // one side to be non-zero: nothing added and 3 removed still gives "+0 / -3".
    WeeklySummary one;
    one.sessionCount = 1;
    one.filesChanged = 1;
    one.commandsRun = 1;
    one.linesRemoved = 3;
    one.questionsAnswered = 1;
    EXPECT_EQ(recapCardChips(one), (Chips{{"0m", "coding"},
                                          {"1", "session"},
                                          {"1", "file"},
                                          {"1", "commands"},
                                          {"+0 / -3", "lines"},
                                          {"1", "question"}}));
    // With nothing recorded the time, sessions and files chips stay and show zero, while the
    // commands, lines and questions chips drop out.
    WeeklySummary none;
    EXPECT_EQ(recapCardChips(none), (Chips{{"0m", "coding"}, {"0", "sessions"}, {"0", "files"}}));
    WeeklySummary two = none;
    two.sessionCount = 2;
    two.questionsAnswered = 2;
    // Additions alone also bring the lines chip, and the number is written without a thousands
    // separator. The commands chip stays away here because its count is still zero.
    two.linesAdded = 1234;
    EXPECT_EQ(recapCardChips(two), (Chips{{"0m", "coding"},
                                          {"2", "sessions"},
                                          {"0", "files"},
                                          {"+1234 / -0", "lines"},
                                          {"2", "questions"}}));
}

// Everything the card borrows, with real state and store objects. Member order matters: the state
// and the store hold on to the defaults and the clock, so they are declared after them and
// destroyed first. The observer captures this, so a rig has to stay where it was built.
struct CardRig {
    test::ScopedTimeZone tz{"UTC0"};
    test::TempDir dir;
    // The last full week before this day is 5 to 11 January, the same days that sample() covers.
    ManualMainLoop loop{test::utcInstant(2026, 1, 14, 9)};  // a Wednesday
    Defaults defaults{dir.path() / "defaults.json"};
    NotificationCenter center;
    std::unique_ptr<AppState> state;
    std::unique_ptr<RecapStore> store;
    int collapses = 0;
    Subscription watch = center.addObserver(IslandNotification::islandCollapse, [this](const std::any&) { ++collapses; });
    std::vector<bool> shared;  // hideProjects of each Share

    CardRig() {
        AppStateEnvironment env;
        env.defaults = &defaults;
        env.clock = &loop.clock();
        env.loop = &loop;
        state = std::make_unique<AppState>(std::move(env));
        store = std::make_unique<RecapStore>(dir.path() / "recap.json", defaults, loop.clock());
    }
    // Each call builds a new card over the same state and store. The share callback only records
    // the flag it receives, so nothing is opened. The frame has the size the tests render and
    // inspect at, which keeps click coordinates and tag frames in one coordinate space.
    View card() {
        return View(WeeklyRecapCardView{state.get(), store.get(), &center,
                                        [this](const WeeklySummary&, bool hide) { shared.push_back(hide); }})
            .frame(620, 98);
    }
};

TEST(RecapViews, TheCardFetchesLastWeekWhenItShowsAndItsButtonsShareOrClose) {
    CardRig r;
    // The page is set before the first render, so the card counts as shown straight away. The
    // store has no activity to sum up, which leads to the empty card with no Share button.
    r.state->view = IslandView::recap;
    ViewGraph graph;
    graph.setRoot(r.card());
    graph.render({620, 98});
    auto frames = graph.inspect({620, 98});
    ASSERT_TRUE(frameOfTag(frames, "recap.empty"));
    EXPECT_FALSE(frameOfTag(frames, "recap.share"));
    graph.render({620, 98}).savePNG(test::artifactsDir() / "recap-card-empty.png");
    Rect ok = *frameOfTag(frames, "recap.ok");
    ASSERT_TRUE(graph.click({ok.midX(), ok.midY()}));
    EXPECT_EQ(r.collapses, 1);

    // Demo mode's sample appears once the island comes back to the page.
    r.store->demoSummaryOverride = sample();
    // The card takes a new summary on the change to the recap page, not when the store changes.
    // Rendering once on another page lets the graph see that change; setting recap over recap
    // would leave the empty card in place. The check in between shows that the override alone does
    // nothing.
    r.state->view = IslandView::overview;
    graph.render({620, 98});
    EXPECT_TRUE(frameOfTag(graph.inspect({620, 98}), "recap.empty"));
    r.state->view = IslandView::recap;
    graph.render({620, 98});
    // Frames are a snapshot of one layout, so they are read again after the card has switched from
    // empty to filled.
    frames = graph.inspect({620, 98});
    ASSERT_TRUE(frameOfTag(frames, "recap.share"));
    for (const auto& f : frames) {
        if (f.tag == "recap.range") {
            EXPECT_EQ(f.text, "Jan 5 \u2013 Jan 11");
        }
    }
    const Bitmap full = graph.render({620, 98});
    EXPECT_TRUE(full.savePNG(test::artifactsDir() / "recap-card.png"));
    // All chips sit in one row inside the card.
    const Rect stats = *frameOfTag(frames, "recap.stats");
    EXPECT_LE(stats.maxX(), 620);
    EXPECT_LT(stats.height, 40);

    Rect share = *frameOfTag(frames, "recap.share");
    // The flag flips after the last render, so the click must hand on the value of that moment and
    // not the one the card was drawn with.
    r.state->recapHideProjects = true;
    ASSERT_TRUE(graph.click({share.midX(), share.midY()}));
    EXPECT_EQ(r.shared, std::vector<bool>{true});
    // The single collapse is still the one from the OK button; sharing does not close the island.
    EXPECT_EQ(r.collapses, 1);
}

TEST(RecapViews, TheSharePictureShowsTheWeekAndLeavesOutWhatItMust) {
    ManualMainLoop loop;
    const WeeklySummary full = sample();
    const Bitmap picture = renderRecapShareImage(full, false);
    EXPECT_EQ(picture.width, 1080);
    EXPECT_EQ(picture.height, 1920);
    EXPECT_TRUE(picture.savePNG(test::artifactsDir() / "recap-share.png"));

    // Each change removes one row of the picture: the lines row needs an added or removed line,
    // the pair row an allowed or denied permission, and the project row a project, even when
    // projects are not hidden.
    WeeklySummary lean = full;
    lean.commandsRun = 0;
    lean.linesAdded = lean.linesRemoved = 0;
    lean.longestSessionMinutes = 1;
    lean.permissionsAllowed = lean.permissionsDenied = 0;
    lean.topProject.reset();
    // One side of the permissions is enough for the pair row. Together with the lean week this
    // also fixes the limit for the longest session from both sides: 1 minute is left out, 2
    // minutes are shown.
    WeeklySummary approvedOnly = full;
    approvedOnly.permissionsAllowed = 3;
    approvedOnly.permissionsDenied = 0;
    approvedOnly.longestSessionMinutes = 2;
    // A tag in neither list is not checked for that case, so a new row in the picture has to be
    // added to the lists to be covered.
    const struct {
        const char* what;
        WeeklySummary summary;
        bool hide;
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {"full", full, false, {"share.agent", "share.project", "share.day", "share.longest", "share.pair", "share.lines"}, {}},
        {"projects hidden", full, true, {"share.agent", "share.day", "share.longest", "share.pair"}, {"share.project"}},
        {"lean week", lean, false, {"share.agent", "share.day"},
         {"share.project", "share.longest", "share.pair", "share.lines"}},
        {"approvals only", approvedOnly, false, {"share.pair", "share.longest"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The view is laid out at the size of the finished picture, so the frames are in picture
        // coordinates and can be compared with 1920 below.
        const auto frames = inspect(View(RecapShareImageView{c.summary, c.hide}), {1080, 1920});
        for (const auto& tag : c.shown) EXPECT_TRUE(frameOfTag(frames, tag)) << tag;
        for (const auto& tag : c.hidden) EXPECT_FALSE(frameOfTag(frames, tag)) << tag;
        // The content stays inside the picture.
        const Rect stats = *frameOfTag(frames, "share.stats");
        EXPECT_GE(stats.minY(), 0);
        EXPECT_LE(stats.maxY(), 1920);
    }
    renderRecapShareImage(lean, true).savePNG(test::artifactsDir() / "recap-share-lean.png");
}

}  // namespace
}  // namespace lf

namespace lf {
namespace {

// A PNG file of the whole 1080 × 1920 picture.
void expectWholePicture(const std::filesystem::path& file) {
    // Reading the file back shows that it decodes, not just that it exists. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    const auto saved = Bitmap::loadPNG(file);
    ASSERT_TRUE(saved) << file;
    EXPECT_EQ(saved->width, 1080);
    EXPECT_EQ(saved->height, 1920);
}

TEST(RecapViews, TheSharePanelCopiesAndSavesOnlyAPictureThatExists) {
    ManualMainLoop loop;
    test::TempDir dir;
    int copies = 0, saves = 0;
    // Builds a panel whose actions only count. Delays go to the manual loop, so the reset of the
    // Copy title happens only when the test advances the time. The lambdas hold references to the
    // locals above, which therefore have to outlive the graphs.
    auto panel = [&](std::shared_ptr<const Bitmap> image) {
        RecapSharePanelView v;
        v.image = std::move(image);
        v.copy = [&] { ++copies; };
        v.save = [&] { ++saves; };
        v.after = [&](double s, std::function<void()> fn) { loop.postAfter(s, std::move(fn)); };
        return View(v).frame(440, 540);
    };
    // Reads the title from a fresh layout. The fallback is a std::string so that both returns
    // deduce the same type, and a missing button shows up as a readable mismatch.
    auto label = [](ViewGraph& g) {
        for (const auto& f : g.inspect({440, 540}))
            if (f.tag == "share.copy") return f.text;
        return std::string("<none>");
    };
    // Clicks the centre of the tag's current frame. The tag must be present, since the result is
    // dereferenced without a check.
    auto click = [](ViewGraph& g, const char* tag) {
        const Rect r = *frameOfTag(g.inspect({440, 540}), tag);
        return g.click({r.midX(), r.midY()});
    };

    // Before the picture exists Copy does nothing.
    ViewGraph waiting;
    waiting.setRoot(panel(nullptr));
    waiting.render({440, 540});
    // The button does accept the click, but with no image neither the copy callback runs nor does
    // the title change.
    ASSERT_TRUE(click(waiting, "share.copy"));
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(label(waiting), "Copy image");

    auto picture = std::make_shared<Bitmap>(renderRecapShareImage(sample(), false));
    ViewGraph graph;
    graph.setRoot(panel(picture));
    graph.render({440, 540}).savePNG(test::artifactsDir() / "recap-share-panel.png");
    ASSERT_TRUE(click(graph, "share.copy"));
    // The clicks fall at 0 s and 1.0 s, so their resets are due at 1.5 s and 2.5 s. The later step
    // of 0.6 s reaches 1.6 s, where the first reset has run and the second is still waiting.
    loop.advance(1.0);
    ASSERT_TRUE(click(graph, "share.copy"));
    graph.render({440, 540});
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(label(graph), "Copied!");
    // 1.5 s after the first click the title is back, and the second click's reset changes nothing more.
    loop.advance(0.6);
    graph.render({440, 540});
    EXPECT_EQ(label(graph), "Copy image");

    // Without a way to a mail client there is no Share button; with one, Share mails the picture.
    EXPECT_FALSE(frameOfTag(graph.inspect({440, 540}), "share.share"));
    int shares = 0;
    ViewGraph sharing;
    // Only the image and the share callback are set: having that callback is what makes the button
    // appear.
    RecapSharePanelView withShare;
    withShare.image = picture;
    withShare.share = [&] { ++shares; };
    sharing.setRoot(View(withShare).frame(440, 540));
    sharing.render({440, 540});
    ASSERT_TRUE(click(sharing, "share.share"));
    EXPECT_EQ(shares, 1);

    const auto file = dir.path() / "recap.png";
    ASSERT_TRUE(RecapSharePanel::savePicture(*picture, file.string()));
    expectWholePicture(file);
}

}  // namespace
}  // namespace lf

namespace lf {
namespace {

// Share hands the week's picture to the mail client as the attachment of a new mail, from a file that stays.
TEST(RecapViews, ShareMailsThePictureThroughXdgEmail) {
    // The temporary home has to exist before the picture is mailed, because the file is written
    // below the home's cache folder.
    test::TempHome home;
    ManualMainLoop loop;
    test::StubXdgEmail xdgEmail(loop);
    const Bitmap picture = renderRecapShareImage(sample(), false);
    RecapSharePanel::mailPicture(picture, xdgEmail.client);
    // The mail command is started through the loop, so the loop runs until the stub has recorded a
    // call. The ASSERT also guards the access to the first call.
    ASSERT_TRUE(loop.runUntil([&] { return !xdgEmail.calls().empty(); }));
    // The subject is looked up through the same key the app uses, so the expectation does not
    // depend on the language. The picture is loaded after the call, when the mail client would
    // still need it.
    const auto file = home.path() / ".cache/LedgeFinch/yarvo-weekly-recap.png";
    EXPECT_EQ(xdgEmail.calls()[0],
              (std::vector<std::string>{"--utf8", "--subject", L("recap.title"), "--attach", file.string()}));
    expectWholePicture(file);
}

}  // namespace
}  // namespace lf
