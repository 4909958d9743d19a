// The plan gauges: the gauge rows' texts and bars, the two plan cards with their clock, and the header pill's label,
// colour and clicks; each card and pill state is rendered to a picture.
#include <gtest/gtest.h>

#include <regex>

#include "App/AgentCards/CardTestSupport.h"
#include "App/PlanCards/ClaudePlanCardView.h"
#include "App/PlanCards/CodexPlanCardView.h"
#include "App/Shell/ShellFixture.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Containers.h"

using namespace lf;
using namespace lf::test;
using namespace lf::ui;

namespace {

// Times in this file are in seconds, so this is one hour.
constexpr double kHour = 3600;

// Returns the texts of all frames with the tag, in the order the view lists them; a tag that is
// absent gives an empty vector. Tests rely on that order to tell the rows apart.
std::vector<std::string> textsOf(const HostedView& v, const std::string& tag) {
    std::vector<std::string> out;
    for (const auto& f : v.frames)
        if (f.tag == tag) out.push_back(f.text);
    return out;
}

// Follows the same order as textsOf, so index 1 means the same row in both as long as each row has
// one such frame.
std::vector<Rect> framesOf(const HostedView& v, const std::string& tag) {
    std::vector<Rect> out;
    for (const auto& f : v.frames)
        if (f.tag == tag) out.push_back(f.frame);
    return out;
}

// The overview's card column: what the island gives a plan card, on the island's black.
View onIsland(View card) {
    // This is also the size the hosted views are given, so a frame's coordinates can be used
    // directly to read a colour from the picture.
    return ZStack({ui::Color::hex("#000000"), std::move(card)}).frame(620, 98);
}

}  // namespace

// Passes the time in as an argument, so no clock or hosted view is needed.
TEST(PlanCards, CardSubtitleCountsMinutesThenHours) {
    const double t = 1'767'225'600;
    const PlanUsage u{PlanWindow{10, t + kHour}, std::nullopt, t};
    // The ages sit on both sides of each change of unit. Units are cut off, not rounded: 3599 s is
    // 59 minutes and 7199 s is still 1 hour. A reading from the future, at -5, counts as just now.
    struct Case {
        double age;
        std::string want;
    } cases[] = {
        {-5, L("plan.just-now")},
        {59, L("plan.just-now")},
        {60, L("plan.mins-ago %lld", 1)},
        {3599, L("plan.mins-ago %lld", 59)},
        {3600, L("plan.hours-ago %lld", 1)},
        {7199, L("plan.hours-ago %lld", 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(ClaudePlanCardView::subtitleText(u, t + c.age), c.want) << c.age;
    EXPECT_EQ(ClaudePlanCardView::subtitleText(std::nullopt, t), L("plan.waiting"));

    // The Codex card puts the plan's name in front when there is one. Its cut-offs are the same:
    // 150 s gives 2 minutes, and 3 h 59 min gives 3 hours.
    struct CodexCase {
        std::optional<std::string> plan;
        double age;
        const char* want;
    } codex[] = {
        {"plus", 30, "plus \u00B7 just now"}, {std::nullopt, 150, "2 min ago"}, {std::nullopt, 3 * kHour + 59 * 60, "3 h ago"},
        {std::nullopt, 60, "1 min ago"},      {std::nullopt, 3599, "59 min ago"}, {std::nullopt, 3600, "1 h ago"},
        {std::nullopt, -100, "just now"},
    };
    for (const CodexCase& c : codex) {
        CodexPlanUsage cu{PlanWindow{1, t + kHour}, {}, {}, {}, c.plan, t};
        EXPECT_EQ(CodexPlanCardView::subtitleText(cu, t + c.age), c.want) << c.age;
    }
    EXPECT_EQ(CodexPlanCardView::subtitleText(std::nullopt, t), "Asking Codex\u2026");
}

// Covers the reset text of a gauge row and the text for Codex's credits, both computed from plain
// values.
TEST(PlanCards, ResetTextsAndCredits) {
    const double now = 1'767'225'600;
    // Takes the distance to the reset in seconds; a negative one lies in the past.
    auto reset = [&](double r, bool weekly = false) {
        return GaugeRowView::resetLabel(PlanWindow{40, now + r}, now, weekly);
    };
    EXPECT_EQ(reset(30), L("plan.reset-in-m %lld", 0));
    // Minutes are cut off, so 3599.9 s reads 59 and never 60. Likewise 2 h and 61 s, 7261 s in
    // all, reads 2 h 1 min.
    EXPECT_EQ(reset(3599.9), L("plan.reset-in-m %lld", 59));
    EXPECT_EQ(reset(3600), L("plan.reset-in-hm %lld %lld", 1, 0));
    EXPECT_EQ(reset(2 * kHour + 61), L("plan.reset-in-hm %lld %lld", 2, 1));
    // The reset moment itself already counts as passed.
    EXPECT_EQ(reset(0), L("plan.resetting"));
    EXPECT_EQ(reset(-10, true), L("plan.resetting")) << "a weekly reset that passed";
    // A weekly reset minutes away still shows weekday and time.
    const std::string weekly = reset(300, true);
    EXPECT_TRUE(std::regex_match(weekly, std::regex(R"(\S+ \d{1,2}:\d\d)"))) << weekly;

    auto credits = [](std::optional<int64_t> n, std::optional<double> expires) {
        return CodexPlanCardView::resetsText(CodexPlanUsage{PlanWindow{1, 2}, {}, n, expires, {}, 0});
    };
    EXPECT_EQ(CodexPlanCardView::resetsText(std::nullopt), "\u2014");
    // Without a count the expiry date is of no use and a dash shows. With a count of 0 the date is
    // left out too.
    EXPECT_EQ(credits(std::nullopt, 1'700'000'000), "\u2014");
    EXPECT_EQ(credits(0, 1'700'000'000), "0 available");
    EXPECT_EQ(credits(3, std::nullopt), "3 available");
    // Noon UTC on 7 March: the same day in every time zone a person lives in.
    EXPECT_EQ(credits(2, 1'709'812'800), "2 available \u00B7 until Mar 7");
}

// The card has a single row for Codex, so one of its two windows has to be chosen for it.
TEST(PlanCards, TheCodexRowShowsTheDominantWindow) {
    const double now = 1'767'225'600;
    // Both stand at 30 %, which makes the first check a tie.
    const PlanWindow five{30, now + kHour}, week{30, now + 5 * 86400};
    auto pick = [&](std::optional<PlanWindow> f, std::optional<PlanWindow> s) {
        return ClaudePlanCardView::codexDominantWindow(CodexPlanUsage{f, s, {}, {}, {}, now}, now);
    };
    EXPECT_EQ(pick(five, week), five) << "a tie goes to the five-hour window";
    // The five-hour window reset a second ago, so its 90 % no longer counts and the weekly 10 %
    // wins.
    EXPECT_EQ(pick(PlanWindow{90, now - 1}, PlanWindow{10, week.resetsAt}), (PlanWindow{10, week.resetsAt}));
    EXPECT_EQ(pick(std::nullopt, week), week);
    EXPECT_EQ(pick(five, std::nullopt), five);
    EXPECT_EQ(pick(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(ClaudePlanCardView::codexDominantWindow(std::nullopt, now), std::nullopt);
}

// Hosts a full card and compares texts, bar widths and colours drawn from the same readings.
TEST(PlanCards, ClaudeCardRowsBarsAndColours) {
    ShellFixture shell;
    // Readings are dated by the loop's clock because the card measures their age and resets
    // against it.
    const double now = shell.loop.clock().now();
    int codexClicks = 0;
    // The three gauges are chosen for their edges: 49.6 % rounds up to 50 %, 100 % fills its bar,
    // and Codex's five-hour window has just passed, so its row must fall back to the weekly 10 %.
    ClaudePlanCardView card{PlanUsage{PlanWindow{49.6, now + 2 * kHour + 5 * 60}, PlanWindow{100, now + 3 * 86400}, now},
                            true, CodexPlanUsage{PlanWindow{90, now - 1}, PlanWindow{10, now + 86400}, {}, {}, {}, now},
                            [&] { ++codexClicks; }};
    // The lambda holds its own copy of the card, so the view can be built again from the same
    // values.
    HostedView v(shell.loop, [card] { return onIsland(card); }, {620, 98});
    EXPECT_EQ(v.text("plan.subtitle"), L("plan.just-now"));
    EXPECT_EQ(textsOf(v, "gauge.pct"), (std::vector<std::string>{"50%", "100%", "10%"}));
    EXPECT_EQ(textsOf(v, "gauge.label"), (std::vector<std::string>{L("plan.5hours"), L("plan.week"), "Codex"}));
    const auto resets = textsOf(v, "gauge.reset");
    ASSERT_EQ(resets.size(), 3u);
    EXPECT_EQ(resets[0], L("plan.reset-in-hm %lld %lld", 2, 5));
    EXPECT_TRUE(std::regex_match(resets[2], std::regex(R"(\S+ \d{1,2}:\d\d)"))) << "the Codex row shows its weekly window";

    ui::Bitmap b = v.png("plan-claude-card.png");
    const auto fills = framesOf(v, "gauge.fill");
    ASSERT_EQ(fills.size(), 3u);
    // The bar is 50 points wide and follows the unrounded value: 49.6 % gives 24.8 points, not 25.
    EXPECT_NEAR(fills[0].width, 49.6 / 100 * 50, 0.01);
    EXPECT_NEAR(fills[1].width, 50, 0.01) << "100 % fills the bar";
    // 49.6 % prints 50 % but stays green; the full weekly bar is red; the dot takes the dominant (red).
    expectColorNear(b.at(fills[0].midX(), fills[0].midY()), ui::Color::hex("#22C55E"), 0.03, "five-hour fill");
    expectColorNear(b.at(fills[1].midX(), fills[1].midY()), ui::Color::hex("#F4505E"), 0.03, "weekly fill");
    Rect dot = *v.frame("plan.dot");
    expectColorNear(b.at(dot.midX(), dot.midY()), ui::Color::hex("#F4505E"), 0.03, "title dot");

    // The card does not switch plans itself: a click on the Codex row only calls the callback it
    // was given.
    EXPECT_TRUE(v.click("plan.row.codex"));
    EXPECT_EQ(codexClicks, 1);
}

// Looks at the two cases with nothing to measure: no reading at all, and a window whose reset has
// come.
TEST(PlanCards, ClaudeCardWithoutUsageAndAfterAReset) {
    ShellFixture shell;
    const double now = shell.loop.clock().now();
    HostedView empty(shell.loop, [] { return onIsland(ClaudePlanCardView{}); }, {620, 98});
    EXPECT_EQ(empty.text("plan.subtitle"), L("plan.waiting"));
    // One dash each for the five-hour and the weekly row; the Codex row is not built.
    EXPECT_EQ(textsOf(empty, "gauge.dash").size(), 2u);
    EXPECT_FALSE(empty.has("plan.row.codex"));
    ui::Bitmap b = empty.png("plan-claude-card-waiting.png");
    Rect dot = *empty.frame("plan.dot");
    expectColorNear(b.at(dot.midX(), dot.midY()), ui::Color::hex("#6B7079"), 0.03, "grey dot");

    // A window that has just reset: 0 %, an empty bar and the resetting text, whatever its old percentage.
    ClaudePlanCardView reset{PlanUsage{PlanWindow{88, now + 10}, std::nullopt, now}};
    HostedView v(shell.loop, [reset] { return onIsland(reset); }, {620, 98});
    EXPECT_EQ(textsOf(v, "gauge.pct"), std::vector<std::string>{"88%"});
    // The reset lies 10 s ahead, but the card's clock moves in steps of 30 s. After 31 s it stands
    // at +30, past the reset.
    shell.loop.advance(31);
    v.refresh();
    EXPECT_EQ(textsOf(v, "gauge.pct"), std::vector<std::string>{"0%"});
    EXPECT_EQ(textsOf(v, "gauge.reset"), std::vector<std::string>{L("plan.resetting")});
    EXPECT_NEAR(framesOf(v, "gauge.fill").at(0).width, 0, 1e-9);
    v.png("plan-claude-card-reset.png");
}

// A reading's age follows the card's own clock, which can lag behind the loop's, so the subtitle
// changes at a step.
TEST(PlanCards, TheCardClockMovesInThirtySecondSteps) {
    ShellFixture shell;
    const double now = shell.loop.clock().now();
    ClaudePlanCardView card{PlanUsage{PlanWindow{10, now + kHour}, std::nullopt, now}};
    HostedView v(shell.loop, [card] { return onIsland(card); }, {620, 98});
    EXPECT_EQ(v.text("plan.subtitle"), L("plan.just-now"));
    shell.loop.advance(59);  // the card's clock stands at +30
    v.refresh();
    EXPECT_EQ(v.text("plan.subtitle"), L("plan.just-now"));
    shell.loop.advance(2);  // +61: the clock moved to +60
    v.refresh();
    EXPECT_EQ(v.text("plan.subtitle"), L("plan.mins-ago %lld", 1));
}

// Each row is one combination of present and missing windows, hosted and rendered under its own
// file name.
TEST(PlanCards, CodexCardStates) {
    ShellFixture shell;
    const double now = shell.loop.clock().now();
    // An empty credits text means that the loop does not compare it. The full card's text contains
    // a date that depends on the current time, so only its beginning is checked after the loop.
    // The dash count covers the whole card.
    struct Case {
        const char* png;
        std::optional<CodexPlanUsage> usage;
        bool fiveHourRow;
        int weekDashes;
        const char* credits;
        const char* dot;
    } cases[] = {
        {"plan-codex-card-none.png", std::nullopt, false, 1, "\u2014", "#6B7079"},
        {"plan-codex-card-full.png",
         CodexPlanUsage{PlanWindow{62, now + 3 * kHour}, PlanWindow{35, now + 4 * 86400}, 2, now + 20 * 86400, "plus",
                        now},
         true, 0, "", "#F59E0B"},
        {"plan-codex-card-long-only.png",
         CodexPlanUsage{std::nullopt, PlanWindow{85, now + 86400}, 0, now + 86400, std::nullopt, now}, false, 0,
         "0 available", "#F4505E"},
        {"plan-codex-card-short-only.png",
         CodexPlanUsage{PlanWindow{12, now + kHour}, std::nullopt, 3, std::nullopt, std::nullopt, now}, true, 1,
         "3 available", "#22C55E"},
    };
    for (const Case& c : cases) {
        HostedView v(shell.loop, [u = c.usage] { return onIsland(CodexPlanCardView{u}); }, {620, 98});
        // The two rows differ when their window is missing: the five-hour row disappears, while
        // the weekly row stays and shows a dash.
        EXPECT_EQ(v.has("plan.row.5hours"), c.fiveHourRow) << c.png;
        EXPECT_TRUE(v.has("plan.row.week")) << c.png;
        EXPECT_EQ(int(textsOf(v, "gauge.dash").size()), c.weekDashes) << c.png;
        if (*c.credits) {
            EXPECT_EQ(v.text("plan.credits"), c.credits) << c.png;
        }
        ui::Bitmap b = v.png(c.png);
        Rect dot = *v.frame("plan.dot");
        expectColorNear(b.at(dot.midX(), dot.midY()), ui::Color::hex(c.dot), 0.03, c.png);
    }
    HostedView full(shell.loop, [u = cases[1].usage] { return onIsland(CodexPlanCardView{u}); }, {620, 98});
    EXPECT_EQ(full.text("plan.subtitle"), "plus \u00B7 just now");
    // rfind with position 0 looks only at the start of the text, so this is a prefix check.
    EXPECT_EQ(full.text("plan.credits").rfind("2 available \u00B7 until ", 0), 0u) << full.text("plan.credits");
    EXPECT_EQ(textsOf(full, "gauge.label"), (std::vector<std::string>{"5 hours", "Week"}));
}

// Calls the pill's static functions on a started state; the second argument selects Codex.
TEST(PlanCards, HeaderPillLabelsAndColours) {
    ShellFixture shell;
    AppState& s = shell.start();
    const double now = shell.loop.clock().now();
    // No reading has been stored yet, so both plans show a dash and the colour is grey.
    EXPECT_EQ(ClaudePlanHeaderPill::label(s, false), "Claude \u2014");
    EXPECT_EQ(ClaudePlanHeaderPill::effectiveColor(s, false), "#6B7079");
    EXPECT_EQ(ClaudePlanHeaderPill::label(s, true), "Codex \u2014");

    // 79.5 is printed as 80%, yet the colour is still amber, as text and colour do not go through
    // the same rounding.
    s.claudePlanUsage = PlanUsage{PlanWindow{79.5, now + kHour}, PlanWindow{20, now + 86400}, now};
    EXPECT_EQ(ClaudePlanHeaderPill::label(s, false), "Claude 80%");
    EXPECT_EQ(ClaudePlanHeaderPill::effectiveColor(s, false), "#F59E0B") << "the unrounded value colours";
    s.claudePlanUsage = PlanUsage{PlanWindow{41.5, now + kHour}, std::nullopt, now};
    EXPECT_EQ(ClaudePlanHeaderPill::label(s, false), "Claude 42%");

    // Demo mode's override shows on the pill, not on the card.
    s.demoPlanUsageOverride = PlanUsage{PlanWindow{91, now + kHour}, std::nullopt, now};
    EXPECT_EQ(ClaudePlanHeaderPill::label(s, false), "Claude 91%");
    EXPECT_EQ(ClaudePlanHeaderPill::effectiveColor(s, false), "#F4505E");

    // 42.5 becomes 43: halves go up and not to the nearest even number, which would give 42. The
    // Claude override is still set and does not touch the Codex label.
    s.codexPlanUsage = CodexPlanUsage{PlanWindow{42.5, now + kHour}, std::nullopt, {}, {}, {}, now};
    EXPECT_EQ(ClaudePlanHeaderPill::label(s, true), "Codex 43%");
    EXPECT_EQ(ClaudePlanHeaderPill::effectiveColor(s, true), "#22C55E");
}

// The header pill shows its plan's colour and label and whether its card is open: an agent's step builds nothing.
TEST(PlanCards, TheHeaderPillBuildsOnlyForWhatItShows) {
    ShellFixture shell;
    AppState& s = shell.start();
    const double now = shell.loop.clock().now();
    s.claudePlanUsage = PlanUsage{PlanWindow{30, now + kHour}, std::nullopt, now};
    AgentTask task;
    task.id = "integration_claude";
    s.tasks = std::vector<AgentTask>{task};
    HostedView pill(shell.loop, [&s] { return View(ClaudePlanHeaderPill{&s, false}).fixedSize(); }, {120, 24});
    // From here a refresh builds only what was invalidated. The refresh that follows settles
    // anything still pending, so the count taken after it is a sound baseline.
    pill.graph.setRebuildOnlyWhenInvalidated(true);
    pill.refresh();
    const uint64_t builds = pill.graph.buildCount();
    // Changes the task list in place, as an agent's progress would, without touching a value the
    // pill shows.
    s.tasks.mutate([](std::vector<AgentTask>& tasks) { tasks[0].steps.push_back("Reads a.cpp"); });
    pill.refresh();
    EXPECT_EQ(pill.graph.buildCount(), builds) << "built for an agent's step";
    s.claudePlanUsage = PlanUsage{PlanWindow{42, now + kHour}, std::nullopt, now};
    pill.refresh();
    // Only a rise is required, not an exact number of builds. The label check then proves that the
    // new reading arrived.
    EXPECT_GT(pill.graph.buildCount(), builds);
    EXPECT_EQ(pill.text("plan.pill.label"), "Claude 42%");
}

// One state serves both pills, so each click starts from what the previous one left; the steps
// cannot be reordered.
TEST(PlanCards, HeaderPillClicksOpenSwitchAndClose) {
    ShellFixture shell;
    int reads = 0;
    // The reader counts its calls and returns nothing, so asking for a reading never gives the
    // Codex pill a percentage.
    AppState& s = shell.start(AppStateEnvironment{.readCodexPlan = [&]() -> std::optional<CodexPlanUsage> {
        ++reads;
        return std::nullopt;
    }});
    const double now = shell.loop.clock().now();
    s.claudePlanUsage = PlanUsage{PlanWindow{30, now + kHour}, std::nullopt, now};

    HostedView claude(shell.loop, [&s] { return View(ClaudePlanHeaderPill{&s, false}).fixedSize(); }, {120, 24});
    ui::Bitmap idle = claude.png("plan-pill-claude-idle.png");
    EXPECT_EQ(claude.text("plan.pill.label"), "Claude 30%");

    EXPECT_TRUE(claude.click("plan.pill.claude"));
    EXPECT_TRUE(s.showingPlanDetail.get());
    EXPECT_FALSE(s.planDetailIsCodex.get());
    shell.loop.advance(1);  // the spring settles
    claude.refresh();
    ui::Bitmap open = claude.png("plan-pill-claude-open.png");
    // Open, the label is the gauge colour lightened, and the capsule takes the colour's tint.
    Rect label = *claude.frame("plan.pill.label");
    // The exact place of the letters' pixels is not known, so this scans the label in half-point
    // steps for the highest green value. The idle and the open picture are compared over the same
    // rectangle.
    auto brightest = [&](const ui::Bitmap& b) {
        double g = 0;
        for (double x = label.minX(); x < label.maxX(); x += 0.5)
            for (double y = label.minY(); y < label.maxY(); y += 0.5) g = std::max(g, b.at(x, y).green);
        return g;
    };
    EXPECT_GT(brightest(open), brightest(idle) + 0.2);

    // The Codex row switches the open card to Codex; the Claude pill brings it back and keeps it open.
    s.planDetailIsCodex = true;
    // A click while the other plan is open only switches the card. The next click finds Claude's
    // own card open and closes it.
    EXPECT_TRUE(claude.click("plan.pill.claude"));
    EXPECT_TRUE(s.showingPlanDetail.get());
    EXPECT_FALSE(s.planDetailIsCodex.get());
    EXPECT_TRUE(claude.click("plan.pill.claude"));
    EXPECT_FALSE(s.showingPlanDetail.get());
    EXPECT_EQ(reads, 0) << "the Claude pill never reads the Codex plan";

    // The Codex pill asks for a reading when it shows and when it is clicked (the state keeps it to one a minute).
    HostedView codex(shell.loop, [&s] { return View(ClaudePlanHeaderPill{&s, true}).fixedSize(); }, {120, 24});
    // The reading is fetched while the loop runs, so the loop has to turn until the fetch is over
    // before the calls are counted.
    shell.loop.runUntil([&] { return !s.codexFetchInFlight(); });
    EXPECT_EQ(reads, 1);
    codex.png("plan-pill-codex-none.png");
    EXPECT_TRUE(codex.click("plan.pill.codex"));
    EXPECT_TRUE(s.showingPlanDetail.get());
    EXPECT_TRUE(s.planDetailIsCodex.get());
    // The click comes less than a minute after the first reading, so the count stays at 1.
    EXPECT_EQ(reads, 1);
    // The reader gave nothing, so a reading is put into the state by hand to see the open pill in
    // red.
    s.codexPlanUsage = CodexPlanUsage{PlanWindow{85, now + kHour}, std::nullopt, {}, {}, {}, now};
    shell.loop.advance(1);
    codex.refresh();
    EXPECT_EQ(codex.text("plan.pill.label"), "Codex 85%");
    codex.png("plan-pill-codex-open-red.png");
}
