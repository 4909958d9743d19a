// The hub's pages over a real dictation store in a temporary folder: what they list and compute, what their actions
// change in the store and its files, and PNG renders of every page and of the sidebar's states.
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "App/Hub/FlowHubController.h"
#include "App/Hub/HubEditingPages.h"
#include "App/Dictation/FlowLanguages.h"
#include "App/Dictation/MacDictation.h"
#include "App/Dictation/ParakeetEngine.h"
#include "HubWorld.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Services/AudioIn.h"
#include "Platform/Services/SpeechRecognizer.h"
#include "support/ViewHarness.h"

namespace lf {
namespace {

using namespace ui;
using test::HubWorld;

constexpr Size kWindow{1100, 760};

std::vector<FlowEntry> entries(const std::vector<std::string>& texts) {
    std::vector<FlowEntry> out;
    for (const auto& t : texts) out.push_back(FlowEntry{UUID(), Date(0), t, std::nullopt, 1, 1});
    return out;
}

TEST(HubHomePage, SearchTrimsSpacesIgnoresCaseKeepsAccentsAndCapsAt400) {
    const auto history = entries({"Le café est prêt", "Deploy to STAGING", "meet at noon", "Cafe menu", "Slack: ping"});
    struct Case {
        const char* query;
        std::vector<size_t> found;
    };
    const Case cases[] = {
        {"   ", {0, 1, 2, 3, 4}}, {"staging ", {1}}, {"STAGING\t", {1}}, {"café", {0}},
        {"cafe", {3}},           {"Slack", {4}},    {"nothing", {}},      {"\nmeet", {}},
    };
    for (const Case& c : cases) {
        const auto got = HubHomePage::filtered(history, c.query);
        ASSERT_EQ(got.size(), c.found.size()) << '"' << c.query << '"';
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].id, history[c.found[i]].id) << c.query;
    }
    std::vector<FlowEntry> many;
    for (int i = 0; i < 450; ++i) many.push_back(FlowEntry{UUID(), Date(0), "note " + std::to_string(i), {}, 1, 1});
    EXPECT_EQ(HubHomePage::filtered(many, "").size(), 400u);
    const auto hits = HubHomePage::filtered(many, "NOTE");
    ASSERT_EQ(hits.size(), 400u);
    EXPECT_EQ(hits.back().text, "note 399");  // the newest 400
    many.resize(400);
    EXPECT_EQ(HubHomePage::filtered(many, "note").size(), 400u);
}

TEST(HubHomePage, GroupsAreRunsOfOneDayAndHeadingsNameTodayAndYesterday) {
    test::ScopedTimeZone tz("Europe/Paris");
    const Calendar cal = Calendar::current();
    const double now = test::utcInstant(2026, 3, 10, 12);  // a Tuesday
    auto at = [](double t, const char* text) { return FlowEntry{UUID(), Date(t), text, {}, 1, 1}; };
    // 23:30 UTC on the 9th is already the 10th in Paris.
    const std::vector<FlowEntry> list{at(now, "a"), at(test::utcInstant(2026, 3, 9, 23, 30), "b"),
                                      at(test::utcInstant(2026, 3, 9, 9), "c"), at(test::utcInstant(2026, 3, 8, 9), "d"),
                                      at(now - 60, "e")};
    const auto groups = HubHomePage::groups(list, cal);
    ASSERT_EQ(groups.size(), 4u);  // no sorting: the late entry of the 10th opens a run of its own
    EXPECT_EQ(groups[0].id, "2026-03-10");
    EXPECT_EQ(groups[0].entries.size(), 2u);
    EXPECT_EQ(groups[0].date, list[0].date);
    EXPECT_EQ(groups[1].id, "2026-03-09");
    EXPECT_EQ(groups[3].id, "2026-03-10");
    EXPECT_EQ(HubHomePage::dayTitle(list[1].date, Date(now), cal), L("hub.today"));
    EXPECT_EQ(HubHomePage::dayTitle(list[2].date, Date(now), cal), L("hub.yesterday"));
    EXPECT_EQ(HubHomePage::dayTitle(list[3].date, Date(now), cal), "Sunday, March 8");
    EXPECT_EQ(HubHomePage::greeting(std::nullopt), L("hub.hello"));
    EXPECT_EQ(HubHomePage::greeting("Ada"), L("hub.hello %@", std::string("Ada")));
}

struct HomeRig : HubWorld {
    HubRouter router;
    View page() { return HubHomePage{&router, &store, flow.get(), nullptr}; }
    std::vector<TaggedFrame> frames() { return inspect(page(), kWindow); }
    bool has(const std::string& tag) { return frameOfTag(frames(), tag).has_value(); }
};

TEST(HubHomePage, NoticesSetUpCardAndDeletion) {
    HomeRig rig;
    // Empty history: the empty card, whatever the query; the set-up card while dictation is off.
    EXPECT_TRUE(rig.has("hub.history-empty"));
    EXPECT_TRUE(rig.has("hub.setup"));
    HubWorld::save(rig.page(), kWindow, "hub-home-empty.png");

    rig.dictate("Ship the release notes", 30);
    rig.dictate("Call Marie back", 2, std::string("Slack"));
    rig.dictate("Book the room for Thursday", 1, std::string("Mail"));
    rig.flow->isEnabled = true;
    rig.trusted = true;
    rig.flow->recheckTrust();
    EXPECT_FALSE(rig.has("hub.setup"));
    EXPECT_FALSE(rig.has("hub.history-empty"));
    EXPECT_TRUE(rig.has("hub.day.2026-03-10"));
    EXPECT_TRUE(rig.has("hub.day.2026-03-09"));
    HubWorld::save(rig.page(), kWindow, "hub-home.png");

    // Deleting the only entry of a day removes its section; the totals keep counting it.
    const long long words = rig.store.totalWords();
    test::ViewHarness h(rig.loop, [&] { return rig.page(); }, kWindow);
    const FlowEntry old = rig.store.history->back();
    EXPECT_TRUE(h.click("hub.entry.delete." + old.id.uuidString()));
    EXPECT_EQ(rig.store.history->size(), 2u);
    EXPECT_FALSE(rig.has("hub.day.2026-03-09"));
    EXPECT_EQ(rig.store.totalWords(), words);
    const auto saved = nlohmann::json::parse(*readFile(rig.store.path() / "history.json"));
    EXPECT_EQ(saved.size(), 2u);

    // A query that matches nothing: the no-match line and no day.
    h.click("hub.search");
    h.type("zebra");
    auto after = h.graph.inspect(kWindow);
    EXPECT_TRUE(frameOfTag(after, "hub.search-empty"));
    EXPECT_FALSE(frameOfTag(after, "hub.day.2026-03-10"));
}

TEST(HubHomePage, CopyPutsTheTextOnTheClipboardAndTheCheckMarkGoesAfterASecondAndAHalf) {
    HomeRig rig;
    rig.dictate("Call Marie back", 1);
    std::vector<std::string> copied;
    HubNeighbours::shared().copy = [&](const std::string& t) { copied.push_back(t); };
    test::ViewHarness h(rig.loop, [&] { return rig.page(); }, kWindow);
    const std::string id = rig.store.history->front().id.uuidString();
    auto shows = [&](const std::string& tag) { return frameOfTag(h.graph.inspect(kWindow), tag).has_value(); };
    EXPECT_TRUE(h.click("hub.entry.copy." + id));
    EXPECT_EQ(copied, (std::vector<std::string>{"Call Marie back"}));
    EXPECT_TRUE(shows("hub.icon.checkmark"));
    rig.loop.advance(0.6);
    h.click("hub.entry.copy." + id);  // a second press: the first wait still ends it
    rig.loop.advance(0.7);
    EXPECT_FALSE(shows("hub.icon.checkmark"));
    EXPECT_TRUE(shows("hub.icon.doc.on.doc"));
}

TEST(FlowHubView, AHiddenWindowStopsEveryAnimation) {
    HubWorld w;
    HubRouter router;
    HubWindowState state;
    ViewGraph g;
    g.setClock([&] { return w.loop.clock().monotonic(); });
    g.setRoot([&] { return View(FlowHubView{&router, &state}); });
    g.draw(kWindow, 1);
    w.loop.advance(0.1);
    g.draw(kWindow, 1);
    EXPECT_TRUE(g.needsFrame());  // the header's dots, the mascots and the cards' lights move
    state.update(false);
    g.draw(kWindow, 1);
    w.loop.advance(0.1);
    g.draw(kWindow, 1);
    EXPECT_FALSE(g.needsFrame());
    EXPECT_FALSE(g.nextFrameTime().has_value());
    state.update(true);
    g.draw(kWindow, 1);
    EXPECT_TRUE(g.needsFrame());
}

// The idle window repaints only where its header, cards' lights and mascots move, nothing it observes changes from
// frame to frame, and what it keeps matches a whole repaint of the same moment pixel for pixel, at both scales, on an
// empty home page and over a long history.
TEST(FlowHubView, IdleFramesPaintOnlyTheAnimationsAndMatchAWholeRepaint) {
    for (int dictations : {0, 300})
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << dictations << " dictations, scale " << scale);
            HubWorld w;
            for (int i = 0; i < dictations; ++i) w.dictate("Dictation " + std::to_string(i) + " about the review", 0.2 * i);
            HubRouter router;
            HubWindowState state;
            ViewGraph g;
            g.setClock([&] { return w.loop.clock().monotonic(); });
            g.setRoot([&] { return View(FlowHubView{&router, &state}); });
            g.setRebuildOnlyWhenInvalidated(true);
            g.draw(kWindow, scale);
            double area = 0;
            for (int frame = 0; frame < 40; ++frame) {
                w.loop.advance(1.0 / 60);
                g.draw(kWindow, scale);
                area += g.lastRepaintedArea();
                EXPECT_FALSE(g.isDirty()) << "what the page observes changed at frame " << frame;
            }
            // The header and the two lit cards, the mascots and the logo: well under half of the window.
            EXPECT_LT(area / 40, 0.45 * kWindow.width * kWindow.height);
            const Bitmap kept = g.snapshot();
            // The same moment again, painted whole: no time passes, so nothing moves.
            g.setRepaintsWhole(true);
            g.draw(kWindow, scale);
            const Bitmap whole = g.snapshot();
            ASSERT_EQ(kept.rgba.size(), whole.rgba.size());
            size_t differing = 0;
            for (size_t i = 0; i < kept.rgba.size(); i += 4) differing += std::memcmp(&kept.rgba[i], &whole.rgba[i], 4) != 0;
            EXPECT_EQ(differing, 0u);
            if (dictations) {
                EXPECT_TRUE(kept.savePNG(test::artifactsDir() / ("hub-idle-kept-" + std::to_string(int(scale)) + "x.png")));
            }
        }
}

// A troupe repaints only where its walkers draw: while they stroll, hop, roll, blush, wink and are poked (squashed
// wider than they stand) for twelve seconds over a surface with text beside them, every frame's kept picture matches
// a whole repaint of the same moment, and a frame repaints little more than the walkers' bodies and shadows (about
// a fifth of a square of each walker's size, their old and new places together).
TEST(HubDudadScene, WalkersRepaintOnlyWhereTheyDrawAndMatchAWholeRepaint) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        HubWorld w;
        HubNeighbours::shared().engineDeps.random = std::make_shared<SeededRandom>(17);
        HubWindowState state;
        const Size size{420, 170};
        const std::vector<HubDudadSpec> cast = HubHeroTheme::of(HubPage::dictation).cast;
        ViewGraph g;
        g.setClock([&] { return w.loop.clock().monotonic(); });
        g.setRoot([&] {
            return View(ZStack(Alignment::bottomTrailing(),
                               {View(Color::hex("#101114")),
                                View(HubDudadScene{cast, 0, 1}).frame(340, 128).padding(EdgeInsets{0, 0, 6, 18}),
                                Text::verbatim("Good morning").font(Font::system(30, Weight::bold)).offset(-200, -100)})
                            .frame(size.width, size.height));
        });
        g.setRebuildOnlyWhenInvalidated(true);
        g.draw(size, scale);
        double area = 0, squares = 0;
        for (const HubDudadSpec& m : cast) squares += m.size * m.size;
        int frames = 0;
        for (int frame = 1; frame <= 720; ++frame) {
            // Twice a click along the walkers' line pokes those near it (each stops for two seconds).
            if (frame == 200 || frame == 560)
                for (double x = 70; x < 400; x += 24) g.click({x, 170 - 6 - 0.45 * 60});
            w.loop.advance(1.0 / 60);
            g.draw(size, scale);
            area += g.lastRepaintedArea();
            ++frames;
            const Bitmap kept = g.snapshot();
            g.setRepaintsWhole(true);
            g.draw(size, scale);  // the same moment: no time passes
            g.setRepaintsWhole(false);
            const Bitmap whole = g.snapshot();
            ASSERT_EQ(kept.rgba.size(), whole.rgba.size());
            size_t differing = 0;
            for (size_t i = 0; i < kept.rgba.size(); i += 4) differing += std::memcmp(&kept.rgba[i], &whole.rgba[i], 4) != 0;
            ASSERT_EQ(differing, 0u) << "at frame " << frame;
        }
        EXPECT_LT(area / frames, 0.8 * squares);
    }
}

// A header's backdrop over a whole swing of its glow's pulse, rising and falling, with text over it: a frame at a
// new step of the glow repaints within the larger of its two discs, less at a faint pulse than at the fullest, and
// the kept picture matches, pixel for pixel, a whole repaint of the same moment and a new backdrop's first frame
// there (its surface drawn whole at that step), at both scales.
TEST(HubHeroBackdrop, GlowStepsRepaintWithinTheirDiscsAndMatchAWholeRepaint) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        HubWorld w;
        const Size size{520, 170};
        const double start = w.loop.clock().monotonic();
        // Laid out for this size without dots: the frames that repaint anything are the glow's steps.
        auto lightFor = [&] {
            auto light = std::make_shared<HubHeroLight>(start, std::make_shared<SeededRandom>(3));
            light->size = size;
            return light;
        };
        auto graphOf = [&](std::shared_ptr<HubHeroLight> light) {
            auto g = std::make_unique<ViewGraph>();
            g->setClock([&] { return w.loop.clock().monotonic(); });
            g->setRoot([light, size] {
                return View(ZStack(Alignment::topLeading(),
                                   {View(HubHeroBackdrop{Color::hex("#FB923C"), light, 18}),
                                    Text::verbatim("Hello there").font(Font::system(30, Weight::bold)).offset(300, 20)})
                                .frame(size.width, size.height));
            });
            g->setRebuildOnlyWhenInvalidated(true);
            return g;
        };
        auto differing = [](const Bitmap& a, const Bitmap& b) {
            EXPECT_EQ(a.rgba.size(), b.rgba.size());
            size_t n = 0;
            for (size_t i = 0; i + 4 <= std::min(a.rgba.size(), b.rgba.size()); i += 4)
                n += std::memcmp(&a.rgba[i], &b.rgba[i], 4) != 0;
            return n;
        };
        const std::unique_ptr<ViewGraph> g = graphOf(lightFor());
        g->draw(size, scale);
        double least = size.width * size.height, most = 0;
        int steps = 0;
        // A period of the pulse is 7 s.
        for (int frame = 1; frame <= 8 * 60; ++frame) {
            w.loop.advance(1.0 / 60);
            g->draw(size, scale);
            if (const double area = g->lastRepaintedArea(); area > 0) {
                ++steps;
                least = std::min(least, area);
                most = std::max(most, area);
            }
            if (frame % 20) continue;
            const Bitmap kept = g->snapshot();
            g->setRepaintsWhole(true);
            g->draw(size, scale);  // the same moment: no time passes
            g->setRepaintsWhole(false);
            ASSERT_EQ(differing(kept, g->snapshot()), 0u) << "at frame " << frame;
            const std::unique_ptr<ViewGraph> fresh = graphOf(lightFor());
            fresh->draw(size, scale);
            ASSERT_EQ(differing(kept, fresh->snapshot()), 0u) << "at frame " << frame;
        }
        EXPECT_GT(steps, 30);
        EXPECT_LT(least, 0.85 * most);
        EXPECT_LT(most, 0.8 * size.width * size.height);
    }
}

// A hub out of sight lets go of what its lights and mascots keep of their drawing (its window is only hidden when
// closed): the lights' wash, surface, dots and glow steps, and the troupe's kept bodies and shadows. Its next frames, drawn anew, are byte for byte those of a hub that kept everything, at both scales: the
// whole window, run twice from the same seeds, once let go of at a frame; and a header with a troupe whose kept bytes
// are held to be gone after the release, untouched by another window's, and back after a frame.
TEST(FlowHubView, AWindowOutOfSightLetsGoOfItsLightsAndMascotsPicturesAndDrawsThemAnewAsKept) {
    auto digest = [](const Bitmap& b) { return std::hash<std::string_view>{}({reinterpret_cast<const char*>(b.rgba.data()), b.rgba.size()}); };
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        constexpr int kLetGoAt = 40, kFrames = 70;
        auto run = [&](bool letGo) {
            HubWorld w;
            HubNeighbours::shared().engineDeps.random = std::make_shared<SeededRandom>(23);
            HubRouter router;
            HubWindowState state;
            ViewGraph g;
            g.setClock([&] { return w.loop.clock().monotonic(); });
            g.setRoot([&] { return View(FlowHubView{&router, &state}); });
            g.setRebuildOnlyWhenInvalidated(true);
            g.draw(kWindow, scale);
            std::vector<size_t> frames;
            for (int frame = 1; frame <= kFrames; ++frame) {
                if (letGo && frame == kLetGoAt) g.releasePictures();
                w.loop.advance(1.0 / 60);
                g.draw(kWindow, scale);
                if (frame >= kLetGoAt) frames.push_back(digest(g.snapshot()));
            }
            return frames;
        };
        const std::vector<size_t> kept = run(false), drawnAnew = run(true);
        ASSERT_EQ(kept.size(), drawnAnew.size());
        for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], drawnAnew[i]) << "at frame " << kLetGoAt + int(i);

        const Size size{806, 170};
        auto header = [&](bool letGo) {
            HubWorld w;
            auto random = std::make_shared<SeededRandom>(31);
            HubNeighbours::shared().engineDeps.random = random;
            const double start = w.loop.clock().monotonic();
            auto light = std::make_shared<HubHeroLight>(start, random);
            const BotEngineDeps& deps = HubNeighbours::shared().engineDeps;
            auto troupe = std::make_shared<HubDudadTroupe>(HubHeroTheme::of(HubPage::dictation).cast, start, random, deps);
            double now = start;
            ViewGraph g;
            g.setClock([&] { return w.loop.clock().monotonic(); });
            g.setRoot([&] {
                return View(ZStack(Alignment::bottomTrailing(),
                                   {View(HubHeroBackdrop{Color::hex("#FB923C"), light, 18}),
                                    TimelineCanvas(
                                        TimelineSchedule::animation(0, false), [&](const TimelineContext& tc) { now = tc.date; },
                                        [&](GraphicsContext& c, Size s) {
                                            troupe->step(now);
                                            troupe->draw(c, s);
                                        },
                                        false,
                                        [&](Size s) {
                                            troupe->step(now);
                                            return troupe->parts(s);
                                        })
                                        .frame(340, 128)})
                                .frame(size.width, size.height));
            });
            ViewGraph other;  // another window, drawing nothing of the hub's
            other.setRoot([] { return View(Color::hex("#202226")).frame(40, 40); });
            std::vector<size_t> frames;
            for (int frame = 1; frame <= kFrames; ++frame) {
                if (letGo && frame == kLetGoAt) {
                    const size_t lightBytes = light->keptBytes(), troupeBytes = troupe->picturesUse().bytes;
                    EXPECT_GT(lightBytes, size_t(806 * 170 * 4 * scale * scale));
                    EXPECT_GT(troupeBytes, 0u);
                    other.draw({40, 40}, scale);
                    other.releasePictures();
                    EXPECT_EQ(light->keptBytes(), lightBytes);
                    EXPECT_EQ(troupe->picturesUse().bytes, troupeBytes);
                    g.releasePictures();
                    EXPECT_EQ(light->keptBytes(), 0u);
                    EXPECT_EQ(troupe->picturesUse().bytes, 0u);
                }
                w.loop.advance(1.0 / 60);
                g.draw(size, scale);
                if (frame >= kLetGoAt) frames.push_back(digest(g.snapshot()));
            }
            EXPECT_GT(light->keptBytes(), 0u);
            EXPECT_GT(troupe->picturesUse().bytes, 0u);
            return frames;
        };
        const std::vector<size_t> headerKept = header(false), headerAnew = header(true);
        ASSERT_EQ(headerKept.size(), headerAnew.size());
        for (size_t i = 0; i < headerKept.size(); ++i)
            ASSERT_EQ(headerKept[i], headerAnew[i]) << "header at frame " << kLetGoAt + int(i);
    }
}

TEST(HubHomePage, HistoryOffSaysSoAndTheRecordButtonOpensNotes) {
    HomeRig rig;
    rig.store.keepDays = 0;
    auto frames = rig.frames();
    auto empty = std::find_if(frames.begin(), frames.end(), [](const TaggedFrame& f) { return f.tag == "hub.history-empty"; });
    ASSERT_NE(empty, frames.end());
    test::ViewHarness h(rig.loop, [&] { return rig.page(); }, kWindow);
    int started = 0;
    HubNeighbours::shared().startNote = [&] { ++started; };
    EXPECT_TRUE(h.click("hub.record-call"));
    EXPECT_EQ(*rig.router.page, HubPage::notes);
    EXPECT_EQ(started, 0);  // no ready on-device model: the page alone changes
}

TEST(HubCards, TotalsAndSetUpFollowTheStoreAndTheController) {
    HubWorld w;
    // 3 days in a row up to yesterday; words over seconds.
    w.dictate("one two three four five six", 74);
    w.dictate("one two three", 50);
    w.dictate("one two three four", 26);
    auto frames = inspect(View(HubTotalsCard{&w.store}), {270, 400});
    auto text = [&](const std::string& tag) {
        for (const auto& f : frames)
            if (f.tag == tag) return f.text;
        return std::string();
    };
    EXPECT_EQ(text("hub.total-words"), "13");
    EXPECT_EQ(text("hub.streak"), "3");

    // The set-up card: microphone and enable while off; access once on without trust; gone when trusted.
    test::ViewHarness h(w.loop, [&] { return View(HubSetupCard{w.flow.get()}); }, {700, 200});
    EXPECT_EQ(frameOfTag(h.graph.inspect({700, 200}), "hub.setup.title").has_value(), true);
    h.click("hub.setup.button");
    EXPECT_TRUE(*w.flow->isEnabled);
    HubWorld::save(HubSetupCard{w.flow.get()}, {700, 160}, "hub-setup-access.png");
}

TEST(HubSidebar, StatusFollowsTheControllerAndClicksWriteTheRouter) {
    struct Case {
        bool enabled, trusted;
        HubSidebar::Status status;
    };
    for (const Case& c : {Case{false, true, HubSidebar::Status::off}, Case{true, false, HubSidebar::Status::needsAccess},
                          Case{true, true, HubSidebar::Status::ready}})
        EXPECT_EQ(HubSidebar::status(c.enabled, c.trusted), c.status);
    EXPECT_EQ(HubSidebar::statusText(HubSidebar::Status::ready, "Fn"), L("hub.status-ready %@", std::string("Fn")));

    HubWorld w;
    HubRouter router;
    test::ViewHarness h(w.loop, [&] { return View(HubSidebar{&router, w.flow.get()}); }, {228, 760});
    HubWorld::save(HubSidebar{&router, w.flow.get()}, {228, 760}, "hub-sidebar-off.png");
    h.click("hub.sidebar.insights");
    EXPECT_EQ(*router.page, HubPage::insights);
    h.click("hub.sidebar.status");
    EXPECT_EQ(*router.page, HubPage::settings);
    w.flow->isEnabled = true;
    w.trusted = true;
    w.flow->recheckTrust();
    w.flow->key = FlowKey::rightControl;
    auto frames = h.graph.inspect({228, 760});
    auto status = std::find_if(frames.begin(), frames.end(), [](const TaggedFrame& f) { return f.tag == "hub.sidebar.status-text"; });
    ASSERT_NE(status, frames.end());
    EXPECT_EQ(status->text, L("hub.status-ready %@", flowKeyLabel(FlowKey::rightControl)));
    HubWorld::save(HubSidebar{&router, w.flow.get()}, {228, 760}, "hub-sidebar-ready.png");
}

TEST(HubInsightsPage, FiguresBarsAndShares) {
    EXPECT_EQ(HubInsightsPage::duration(59.4), L("hub.minutes %lld", 59LL));
    EXPECT_EQ(HubInsightsPage::duration(59.5), L("hub.hours %lld %lld", 1LL, 0LL));
    EXPECT_EQ(HubInsightsPage::duration(125), L("hub.hours %lld %lld", 2LL, 5LL));
    EXPECT_DOUBLE_EQ(HubInsightsPage::minutesSaved(90, 60), 1);
    EXPECT_DOUBLE_EQ(HubInsightsPage::minutesSaved(30, 120), 0);  // slower than typing: nothing saved

    // Seven bars, all labelled; today highlighted even without words; 1 word beside 10,000 still shows 4 high.
    auto week = HubInsightsPage::bars({0, 1, 10'000, 0, 0, 0, 0}, 200);
    ASSERT_EQ(week.size(), 7u);
    EXPECT_DOUBLE_EQ(week[0].height, 2);
    EXPECT_DOUBLE_EQ(week[1].height, 4);
    EXPECT_DOUBLE_EQ(week[2].height, 176);
    EXPECT_TRUE(week[6].highlighted);
    for (const auto& b : week) EXPECT_TRUE(b.labelled);
    auto month = HubInsightsPage::bars(std::vector<long long>(30, 0), 200);
    std::vector<size_t> labelled;
    for (size_t i = 0; i < month.size(); ++i)
        if (month[i].labelled) labelled.push_back(i + 1);
    EXPECT_EQ(labelled, (std::vector<size_t>{1, 6, 11, 16, 21, 26, 30}));

    const auto apps = HubInsightsPage::topApps(
        {{"A", 70}, {"B", 60}, {"C", 50}, {"D", 40}, {"E", 30}, {"F", 20}, {"G", 10}});
    ASSERT_EQ(apps.size(), 6u);
    std::vector<long long> percent;
    for (const auto& a : apps) percent.push_back(std::llround(a.share * 100));
    EXPECT_EQ(percent, (std::vector<long long>{25, 21, 18, 14, 11, 7}));

    // The page: the period picks the cards' figures; the applications card stays.
    HubWorld w;
    w.dictate("alpha beta gamma delta", 24 * 20, std::string("Slack"));
    w.dictate("one two", 1, std::string("Mail"));
    test::ViewHarness h(w.loop, [&] { return View(HubInsightsPage{&w.store}).environment(kHubPage, HubPage::insights); }, kWindow);
    auto figure = [&](const std::string& tag) {
        for (const auto& f : h.graph.inspect(kWindow))
            if (f.tag == tag) return f.text;
        return std::string();
    };
    EXPECT_EQ(figure("hub.stat.words"), "6");
    EXPECT_EQ(figure("hub.stat.dictations"), "2");
    HubWorld::save(View(HubInsightsPage{&w.store}).environment(kHubPage, HubPage::insights), kWindow, "hub-insights.png");
}

TEST(HubEditingPages, DictionaryAddsTrimmedWordsAndReplacesHeardForms) {
    HubWorld w;
    std::string field = "  Kubernetes  ";
    HubDictionaryPage::addWord(w.store, field);
    EXPECT_EQ(field, "");
    field = "kubernetes";
    HubDictionaryPage::addWord(w.store, field);
    field = "   ";
    HubDictionaryPage::addWord(w.store, field);
    field = "Zed";
    HubDictionaryPage::addWord(w.store, field);
    EXPECT_EQ(*w.store.words, (std::vector<std::string>{"Kubernetes", "Zed"}));
    HubDictionaryPage::removeWord(w.store, "Kubernetes");
    EXPECT_EQ(*w.store.words, (std::vector<std::string>{"Zed"}));

    std::string from = "gonna", to = "going to";
    HubDictionaryPage::addReplacement(w.store, from, to);
    from = "brb", to = "be right back";
    HubDictionaryPage::addReplacement(w.store, from, to);
    from = "Gonna", to = "go to";
    HubDictionaryPage::addReplacement(w.store, from, to);
    from = "lol", to = "";
    HubDictionaryPage::addReplacement(w.store, from, to);
    EXPECT_EQ(from + to, "");
    ASSERT_EQ(w.store.replacements->size(), 2u);
    EXPECT_EQ(w.store.replacements->back().from, "Gonna");
    EXPECT_EQ(w.store.replacements->back().to, "go to");
    HubDictionaryPage::removeReplacement(w.store, w.store.replacements->front().id);
    const auto saved = nlohmann::json::parse(*readFile(w.store.path() / "words.json"));
    EXPECT_EQ(saved["words"], nlohmann::json::array({"Zed"}));
    EXPECT_EQ(saved["replacements"].size(), 1u);

    for (auto [text, has] : std::vector<std::pair<std::string, bool>>{{"", false}, {" \t\u00A0", false}, {"\n", true}, {" a ", true}})
        EXPECT_EQ(HubDictionaryPage::hasText(text), has) << text;
    HubWorld::save(View(HubDictionaryPage{&w.store}).environment(kHubPage, HubPage::dictionary), kWindow, "hub-dictionary.png");
}

TEST(HubEditingPages, DictionaryPageTypingAndReturn) {
    HubWorld w;
    test::ViewHarness h(w.loop, [&] { return View(HubDictionaryPage{&w.store}).environment(kHubPage, HubPage::dictionary); }, kWindow);
    h.click("hub.word-field");
    h.type("  Grafana ");
    h.key({Key::returnKey});
    EXPECT_EQ(*w.store.words, (std::vector<std::string>{"Grafana"}));
    EXPECT_TRUE(frameOfTag(h.graph.inspect(kWindow), "hub.chip.Grafana"));
    h.click("hub.chip.remove.Grafana");
    EXPECT_TRUE(w.store.words->empty());
}

TEST(HubEditingPages, SnippetsEditInPlaceAndDeleteEndsTheEdit) {
    HubWorld w;
    HubSnippetsPage::Editor e{"  sig ", "Best,\nAda\n", std::nullopt};
    EXPECT_TRUE(HubSnippetsPage::canSave(e));
    HubSnippetsPage::save(w.store, e);
    EXPECT_EQ(e, HubSnippetsPage::Editor{});
    e = {"addr", "12 Rue de la Paix", std::nullopt};
    HubSnippetsPage::save(w.store, e);
    e = {"sig", " \n ", std::nullopt};
    EXPECT_FALSE(HubSnippetsPage::canSave(e));
    HubSnippetsPage::save(w.store, e);  // refused: nothing changes
    EXPECT_EQ(e.trigger, "sig");
    ASSERT_EQ(w.store.snippets->size(), 2u);
    EXPECT_EQ((*w.store.snippets)[0].text, "Best,\nAda");

    const FlowSnippet first = (*w.store.snippets)[0];
    HubSnippetsPage::edit(first, e);
    e.trigger = "sign";
    e.text = "Cheers, Ada";
    // An edit is published once, whole: never a new trigger over the old text.
    std::vector<std::pair<std::string, std::string>> published;
    {
        auto sub = w.store.snippets.onChange([&](const std::vector<FlowSnippet>& list) {
            published.emplace_back(list.at(0).trigger, list.at(0).text);
        });
        HubSnippetsPage::save(w.store, e);
    }
    EXPECT_EQ(published, (std::vector<std::pair<std::string, std::string>>{{"sign", "Cheers, Ada"}}));
    EXPECT_EQ((*w.store.snippets)[0].id, first.id);
    EXPECT_EQ((*w.store.snippets)[0].text, "Cheers, Ada");

    HubSnippetsPage::edit((*w.store.snippets)[0], e);
    HubSnippetsPage::remove(w.store, (*w.store.snippets)[1].id, e);  // another one: still editing
    EXPECT_TRUE(e.editing);
    HubSnippetsPage::remove(w.store, first.id, e);
    EXPECT_EQ(e, HubSnippetsPage::Editor{});
    EXPECT_TRUE(w.store.snippets->empty());
    EXPECT_EQ(nlohmann::json::parse(*readFile(w.store.path() / "snippets.json")), nlohmann::json::array());
    HubWorld::save(View(HubSnippetsPage{&w.store}).environment(kHubPage, HubPage::snippets), kWindow, "hub-snippets-empty.png");
    e = {"sig", "Best, Ada", std::nullopt};
    HubSnippetsPage::save(w.store, e);
    HubWorld::save(View(HubSnippetsPage{&w.store}).environment(kHubPage, HubPage::snippets), kWindow, "hub-snippets.png");
}

TEST(HubEditingPages, StylesAddableAppsAndTheDefaultAtAddTime) {
    HubWorld w;
    w.store.appStyles = std::vector<FlowAppStyle>{{"org.listed", "Listed", FlowStyle::natural}};
    const std::vector<RunningApplication> running{
        {std::string("org.zed"), "zed", 1},       {std::string("org.listed"), "Listed", 2},
        {std::nullopt, "No id", 3},               {std::string("fr.vaskeldrune.LedgeFinch"), "LedgeFinch", 4},
        {std::string("org.alpha"), "Alpha", 5},   {std::string("org.zed"), "Zed again", 6},
        {std::string("org.empty"), "", 7},
    };
    const auto addable = HubStylesPage::addableApps(running, *w.store.appStyles, "fr.vaskeldrune.LedgeFinch");
    EXPECT_EQ(addable, (std::vector<std::pair<std::string, std::string>>{{"org.alpha", "Alpha"}, {"org.zed", "zed"}}));

    w.store.defaultStyle = FlowStyle::polished;
    HubStylesPage::addApp(w.store, "org.alpha", "Alpha");
    w.store.defaultStyle = FlowStyle::verbatim;
    EXPECT_EQ(HubStylesPage::styleOf(w.store, "org.alpha"), FlowStyle::polished);
    EXPECT_EQ(HubStylesPage::styleOf(w.store, "org.unknown"), FlowStyle::natural);
    HubStylesPage::setStyle(w.store, "org.alpha", FlowStyle::verbatim);
    EXPECT_EQ(w.store.style(std::string("org.alpha")), FlowStyle::verbatim);
    HubWorld::save(View(HubStylesPage{nullptr, &w.store}).environment(kHubPage, HubPage::styles), kWindow, "hub-styles.png");
    w.store.appStyles = std::vector<FlowAppStyle>{{"a", "A", FlowStyle::natural}, {"b", "B", FlowStyle::natural},
                                                  {"a", "A2", FlowStyle::polished}};
    HubStylesPage::removeApp(w.store, "a");
    ASSERT_EQ(w.store.appStyles->size(), 1u);
    HubStylesPage::removeApp(w.store, "b");
    EXPECT_EQ(nlohmann::json::parse(*readFile(w.store.path() / "styles.json")), nlohmann::json::array());
}

namespace {
// A system recogniser of English alone.
struct EnglishOnly final : SpeechRecognition {
    std::vector<std::string> supportedLocales() const override { return {"en-US"}; }
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::string&) override { return nullptr; }
    std::unique_ptr<SpeechRecognizer> makeDefaultRecognizer() override { return nullptr; }
    bool authorized() const override { return true; }
};
}  // namespace

// A French and Japanese user whom only the English system recogniser hears is told so on the page; with the
// on-device model ready and chosen, which speaks French, only Japanese is said.
TEST(HubEditingPages, RecognitionSaysWhichOfTheUsersLanguagesNothingHears) {
    HubWorld w;
    Parakeet parakeet(ParakeetRuntime::unavailable(), w.dir.path() / "Models");
    EnglishOnly speech;
    FileAudioIn audio(w.dir.path() / "none.wav");
    MacDictation::Services services;
    services.speech = &speech;
    services.audio = &audio;
    services.defaults = &w.defaults;
    services.languages.globalLanguages = [] { return std::vector<std::string>{"fr_FR.UTF-8", "en_US.UTF-8", "ja_JP"}; };
    services.languages.displayName = [](const std::string& id) -> std::string {
        return id == "fr" ? "français" : id == "ja" ? "japonais" : "";
    };
    test::InstalledFor<MacDictation::Services> installed(services);
    auto shown = [&]() -> std::optional<std::string> {
        const View view(HubCard{18, {HubRecognitionSettings{Binding<std::string>::constant("auto"), &w.store, &parakeet}}});
        for (const auto& f : inspect(view, {800, 500}))
            if (f.tag == "hub.engine.unheard") return f.text;
        return std::nullopt;
    };
    using S = Parakeet::State;
    const std::tuple<FlowEngine, S, bool> cases[] = {
        {FlowEngine::apple, S::missing(), true},
        {FlowEngine::apple, S::ready(), true},  // the system recogniser is chosen: the model does not hear for it
        {FlowEngine::parakeet, S::missing(), true},
        {FlowEngine::parakeet, S::failed("the model could not be loaded"), true},
        {FlowEngine::parakeet, S::ready(), false},
    };
    for (const auto& [engine, state, french] : cases) {
        SCOPED_TRACE(int(state.kind));
        w.store.engine = engine;
        parakeet.state = state;
        const auto line = shown();
        ASSERT_TRUE(line);
        EXPECT_NE(line->find("Japonais"), std::string::npos) << *line;
        EXPECT_EQ(line->find("Français") != std::string::npos, french) << *line;
    }
}

TEST(HubEditingPages, RecognitionFollowsTheEngineAndTheModelState) {
    HubWorld w;
    Parakeet parakeet(ParakeetRuntime::unavailable(), w.dir.path() / "Models");
    auto view = [&] {
        return View(HubCard{18, {HubRecognitionSettings{Binding<std::string>::constant("auto"), &w.store, &parakeet}}});
    };
    auto shown = [&](const std::string& tag) -> std::optional<std::string> {
        for (const auto& f : inspect(view(), {800, 500}))
            if (f.tag == tag) return f.text;
        return std::nullopt;
    };
    using S = Parakeet::State;
    struct Case {
        FlowEngine engine;
        S state;
        bool fallback, language;
        std::optional<std::string> percent;
    };
    const Case cases[] = {
        {FlowEngine::parakeet, S::unsupported(), true, false, std::nullopt},
        {FlowEngine::parakeet, S::downloading(0.996), true, false, "100%"},
        {FlowEngine::parakeet, S::downloading(0), true, false, "0%"},
        {FlowEngine::parakeet, S::ready(), false, false, std::nullopt},
        {FlowEngine::apple, S::missing(), false, true, std::nullopt},
        {FlowEngine::apple, S::ready(), false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        w.store.engine = c.engine;
        parakeet.state = c.state;
        EXPECT_EQ(shown("hub.engine.fallback").has_value(), c.fallback) << int(c.state.kind);
        EXPECT_EQ(shown("hub.engine.language").has_value(), c.language) << int(c.state.kind);
        EXPECT_EQ(shown("hub.engine.percent"), c.percent) << int(c.state.kind);
    }
    // Choosing a row writes the engine; the trailing control lies outside the row's button.
    test::ViewHarness h(w.loop, view, {800, 500});
    h.click("hub.engine.parakeet");
    EXPECT_EQ(*w.store.engine, FlowEngine::parakeet);
    EXPECT_EQ(w.defaults.stringValue("flowEngine"), "parakeet");
    h.click("hub.engine.apple");
    EXPECT_EQ(w.defaults.stringValue("flowEngine"), "apple");
    parakeet.state = S::missing();
    h.click("hub.engine.status");
    EXPECT_EQ(*w.store.engine, FlowEngine::apple);
}

TEST(HubEditingPages, SettingsPageBindsTheControllerStoreAndPreferences) {
    HubWorld w;
    EXPECT_EQ(HubSettingsPage::handsFreeCap(FlowKey::fn), "Fn Fn");
    EXPECT_EQ(HubSettingsPage::handsFreeCap(FlowKey::rightCommand), "Super Super");
    EXPECT_EQ(HubSettingsPage::handsFreeCap(FlowKey::rightOption), "Alt Alt");
    EXPECT_EQ(HubSettingsPage::translateDetail(""), L("flow.translate-detail"));
    EXPECT_EQ(HubSettingsPage::translateDetail("xx-unknown"), L("flow.translate-detail"));

    w.dictate("keep me", 1);
    auto page = [&] { return View(HubSettingsPage{w.flow.get(), &w.store, &w.defaults}).environment(kHubPage, HubPage::settings); };
    test::ViewHarness h(w.loop, page, {1100, 2400});
    HubWorld::save(page(), {1100, 2400}, "hub-settings.png");
    // No key: the prompt-mode switch is off and disabled, and the notice shows.
    const auto promptFrame = frameOfTag(h.graph.inspect({1100, 2400}), "hub.settings.prompt-mode");
    ASSERT_TRUE(promptFrame);
    std::optional<bool> promptEnabled;
    for (const auto& e : h.graph.accessibilityElements())
        if (e.role == AccessibilityRole::toggle && e.frame.midY() >= promptFrame->minY() && e.frame.midY() <= promptFrame->maxY())
            promptEnabled = e.enabled;
    EXPECT_EQ(promptEnabled, false);
    EXPECT_TRUE(frameOfTag(h.graph.inspect({1100, 2400}), "hub.cleanup-key"));
    // The key caps name the keys printed on a Linux keyboard.
    std::map<std::string, std::string> caps;
    for (const auto& e : h.graph.inspect({1100, 2400})) caps[e.tag] = e.text;
    EXPECT_EQ(caps["hub.settings.paste-again-cap"], "Ctrl+Super+V");
    EXPECT_EQ(caps["hub.settings.handsfree-cap"], HubSettingsPage::handsFreeCap(*w.flow->key));

    h.click("hub.settings.enable");
    EXPECT_TRUE(*w.flow->isEnabled);
    h.click("hub.settings.open-at-launch");
    EXPECT_FALSE(w.defaults.boolValue("vimbelOpenAtLaunch", true));
    h.click("hub.settings.clear-history");
    EXPECT_TRUE(w.store.history->empty());
    EXPECT_EQ(w.store.totalWords(), 2);  // statistics stay

    // With a key: the translation menu offers "off", a separator and every target; a choice is stored at once.
    w.hasKey = true;
    std::vector<MenuItem> menu;
    h.graph.setMenuPresenter([&](const std::vector<MenuItem>& items, Point) { menu = items; });
    h.graph.inspect({1100, 2400});
    h.click("hub.settings.translate");
    ASSERT_EQ(menu.size(), FlowLanguages::all().size() + 2);
    EXPECT_EQ(menu[0].title, L("flow.translate-off"));
    EXPECT_TRUE(menu[0].checked);
    EXPECT_EQ(menu[1].kind, MenuItem::Kind::divider);
    menu[2].action();
    EXPECT_FALSE(w.store.translateTo->empty());
    EXPECT_EQ(w.defaults.stringValue("flowTranslateTo"), *w.store.translateTo);
}

// The home page's history beside the sidebar in the window: scrolled by the wheel, it goes on to its last row
// (the oldest of the 400 it lists) and stops there.
TEST(FlowHubView, TheHomeHistoryScrollsToItsLastRow) {
    HubWorld w;
    // The history 450 dictations over the last day leave, newest first, set at once: recording each would write the
    // growing history file 450 times.
    std::vector<FlowEntry> entries;
    for (int i = 449; i >= 0; --i) {
        const std::string text = "Dictation number " + std::to_string(i) + " about the quarterly plan";
        entries.push_back(
            {UUID(), Date(w.clock.now() - 0.05 * (450 - i) * 3600), text, std::nullopt, FlowText::wordCount(text), 4});
    }
    w.store.history = entries;
    const auto& all = *w.store.history;
    ASSERT_GE(all.size(), 400u);
    const std::string last = HubHomePage::filtered(all, "").back().id.uuidString();
    HubRouter router;
    router.page = HubPage::dictation;
    HubWindowState state;
    test::ViewHarness h(w.loop, [&] { return View(FlowHubView{&router, &state}); }, kWindow);
    const Rect page = h.frame("hub.page");
    const Point wheelAt{page.midX(), page.midY()};
    std::optional<Rect> row;
    for (int i = 0; i < 4000; ++i) {
        const bool moved = h.graph.scroll(wheelAt, 0, 120);
        row = frameOfTag(h.graph.inspect(kWindow), "hub.entry." + last);
        if (!moved) break;
    }
    ASSERT_TRUE(row) << "the last row never came into view";
    EXPECT_LE(row->maxY(), page.maxY() + 1) << "the scrolling stopped before the last row was whole in view";
    EXPECT_GE(row->minY(), page.minY());
}

TEST(FlowHubView, EveryPageRendersInTheWindow) {
    HubWorld w;
    w.dictate("Ship the release notes tonight", 26, std::string("Slack"));
    w.dictate("Remind me to water the plants", 3, std::string("Notes"));
    HubRouter router;
    HubWindowState state;
    HubNeighbours::shared().settingsSection = [](const std::string& section) {
        return View(Text::verbatim("section " + section)).testTag("hub.section." + section);
    };
    for (HubPage p : allCases<HubPage>()) {
        router.page = p;
        const View root = FlowHubView{&router, &state};
        auto frames = inspect(root, kWindow);
        EXPECT_TRUE(frameOfTag(frames, "hub.sidebar." + std::string(rawValue(p)))) << rawValue(p);
        if (auto section = hubPageSettingsSection(p)) {
            EXPECT_TRUE(frameOfTag(frames, "hub.section." + std::string(*section))) << rawValue(p);
        }
        HubWorld::save(root, kWindow, "hub-page-" + std::string(rawValue(p)) + ".png");
    }
}

}  // namespace
}  // namespace lf
