/*
 * Draws a week's summary twice: as a small island card of figures and as the tall picture for
 * sharing. The card holds the summary in view state and asks the store for it again when it
 * appears and when the island turns to the recap view. Its share button passes that summary and
 * the current hide-projects setting to the `share` function. The picture works from those two
 * values without the store and is rendered off screen by renderRecapShareImage(). Both use the
 * same duration and week labels, and both leave out commands and lines that count nothing.
 */
#include "App/Recap/RecapViews.h"

#include <memory>

#include "App/Overview/CardKit.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Controls.h"
#include "YarvoKit/BotEngine.h"

namespace lf {

using namespace ui;

namespace {

const ui::Color kTitle = ui::Color::hex("#F1F2F4");
const ui::Color kGrey = ui::Color::hex("#8E939C");
const ui::Color kIndigo = ui::Color::hex("#818CF8");

std::string decimal(std::int64_t n) {
    return std::to_string(n);
}

}  // namespace

// Hours are the largest unit: 59 gives "59m", 60 "1h", 135 "2h 15m" and 1500 "25h".
std::string formatRecapDuration(std::int64_t m) {
    if (m <= 59) return decimal(m) + "m";
    const std::int64_t h = m / 60, r = m % 60;
    if (r == 0) return decimal(h) + "h";
    return decimal(h) + "h " + decimal(r) + "m";
}

// weekEnd is the window's last second, so a week from Monday names its Sunday as the end.
std::string recapWeekRangeLabel(const WeeklySummary& summary) {
    const DateFormatter formatter("MMM d");
    return formatter.string(summary.weekStart) + " \u2013 " + formatter.string(summary.weekEnd);
}

// ---- The island card

std::vector<std::pair<std::string, std::string>> recapCardChips(const WeeklySummary& s) {
    // These three are present even at zero. The singular is for exactly one, so zero takes the
    // plural word.
    std::vector<std::pair<std::string, std::string>> chips = {
        {formatRecapDuration(s.totalMinutes), L("recap.coding")},
        {decimal(s.sessionCount), L(s.sessionCount == 1 ? "recap.session" : "recap.sessions")},
        {decimal(s.filesChanged), L(s.filesChanged == 1 ? "recap.file" : "recap.files")},
    };
    if (s.commandsRun >= 1) chips.emplace_back(decimal(s.commandsRun), L("recap.commands"));
    // "lines", "question" and "questions" read the same in every language.
    if (s.linesAdded + s.linesRemoved >= 1)
        chips.emplace_back("+" + decimal(s.linesAdded) + " / -" + decimal(s.linesRemoved), "lines");
    if (s.questionsAnswered >= 1)
        chips.emplace_back(decimal(s.questionsAnswered), s.questionsAnswered == 1 ? "question" : "questions");
    return chips;
}

// Both strings come in their final language, so they are shown verbatim and not looked up as keys.
View WeeklyRecapCardView::statChip(const std::string& value, const std::string& label) {
    return VStack(1, HAlign::leading,
                  {Text::verbatim(value).font(Font::system(17, Weight::bold)).foregroundColor(kTitle).lineLimit(1),
                   Text::verbatim(label).font(Font::system(9)).foregroundColor(kGrey).lineLimit(1)});
}

View WeeklyRecapCardView::body(Context& ctx) const {
    // Ties the card to the state, so that the onChange below gets to see a new state->view.
    ctx.observe(*state);
    RecapStore* recap = store;
    auto summary = ctx.state<std::optional<WeeklySummary>>(std::nullopt);
    AppState* st = state;
    NotificationCenter* nc = center ? center : &NotificationCenter::shared();
    auto close = [nc] { nc->post(IslandNotification::islandCollapse); };
    std::vector<View> rows;
    // Empty before the first fetch, without a store, and when no kept turn started in the week.
    if (const auto& s = summary.get()) {
        std::vector<View> chips;
        for (const auto& [value, label] : recapCardChips(*s)) chips.push_back(statChip(value, label));
        // The share action outlives this call, so it takes a copy instead of the reference `s`.
        const WeeklySummary shown = *s;
        auto shareFn = share;
        rows = {
            HStack(0, VAlign::center,
                   {Text::verbatim(L("recap.title")).font(Font::system(11, Weight::semibold)).foregroundColor(kIndigo),
                    Spacer(6),
                    Text::verbatim(recapWeekRangeLabel(*s))
                        .font(Font::system(10))
                        .foregroundColor(kGrey)
                        .lineLimit(1)
                        .testTag("recap.range")}),
            HStack(14, VAlign::center, std::move(chips)).testTag("recap.stats"),
            HStack(8, VAlign::center,
                   {View(PrimaryButton{L("recap.share-image"), true, std::nullopt,
                                       [shareFn, shown, st] {
                                           // The setting is read at the click, so a change made
                                           // after the card was drawn counts.
                                           if (shareFn) shareFn(shown, st->recapHideProjects.get());
                                       }})
                        .testTag("recap.share"),
                    View(SecondaryButton{"OK", false, std::nullopt, close}).testTag("recap.ok")}),
        };
    } else {
        rows = {Text::verbatim(L("recap.no-activity"))
                    .font(Font::system(14, Weight::semibold))
                    .foregroundColor(kTitle)
                    .testTag("recap.empty"),
                View(SecondaryButton{"OK", false, std::nullopt, close}).testTag("recap.ok")};
    }
    // Called without a date, weeklySummary() answers for the last complete week, not the running
    // one, unless the demo week is set.
    auto fetch = [summary, recap] { summary.set(recap ? recap->weeklySummary() : std::nullopt); };
    return ZStack({View(CardBackground{CardBackground::Wash::indigo}),
                   VStack(5, HAlign::leading, std::move(rows))
                       .padding(EdgeInsets{4, 116, 4, 16})
                       .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})})
        .onAppear(fetch)
        .onChange<IslandView>(state->view.get(), [fetch](const IslandView&, const IslandView& now) {
            // Covers a card that is already in place when the island turns to the recap; leaving
            // that view fetches nothing.
            if (now == IslandView::recap) fetch();
        });
}

// ---- The share picture

View RecapShareImageView::statBlock(const std::string& value, const std::string& label) {
    // A long number shrinks to as little as half size (64 down to 32) before it is cut, which
    // keeps it on one line.
    return VStack(8, HAlign::center,
                  {Text::verbatim(value)
                       .font(Font::system(64, Weight::black, FontDesign::rounded))
                       .foregroundColor(kTitle)
                       .lineLimit(1)
                       .minimumScaleFactor(0.5),
                   Text::verbatim(label).font(Font::system(18, Weight::semibold)).foregroundColor(kGrey).tracking(2)});
}

// The spacer pushes title and value to opposite edges; a long value, such as a project name, stays
// on one line and is cut at its end.
View RecapShareImageView::recapBadge(const std::string& title, const std::string& value) {
    return HStack(16, VAlign::center,
                  {Text::verbatim(title).font(Font::system(24)).foregroundColor(kGrey), Spacer(),
                   Text::verbatim(value)
                       .font(Font::system(24, Weight::semibold))
                       .foregroundColor(kTitle)
                       .lineLimit(1)
                       .truncationMode(TruncationMode::tail)})
        .padding(Edges::horizontal, 32)
        .padding(Edges::vertical, 18)
        .background(ui::Color::white().opacity(0.05))
        .clipShape(RoundedRectangle(18, RoundedCornerStyle::continuous));
}

View RecapShareImageView::body(Context& ctx) const {
    // A new mascot in the look it starts with: never advanced, only its body and face drawn.
    auto engine = ctx.state<std::shared_ptr<BotEngine>>(nullptr);
    // The engine is made on the first build only and kept in view state, so a rebuild draws the
    // same one.
    if (!engine.get()) engine.set(std::make_shared<BotEngine>());
    std::shared_ptr<BotEngine> bot = engine.get();
    const WeeklySummary& s = summary;

    auto divider = [] { return View(Rectangle().fill(ui::Color::white().opacity(0.08))).frame(1, 80); };
    // Each block may grow without limit, so two or three of them share the width evenly between
    // the dividers.
    std::vector<View> stats = {
        statBlock(decimal(s.sessionCount), L("recap.image.sessions")).frame(FrameLimits{.maxWidth = infinity}),
        divider(),
        statBlock(decimal(s.filesChanged), L("recap.image.files")).frame(FrameLimits{.maxWidth = infinity}),
    };
    // The divider goes in with its block, so none is left hanging at the end when there are no
    // commands.
    if (s.commandsRun >= 1) {
        stats.push_back(divider());
        stats.push_back(
            statBlock(decimal(s.commandsRun), L("recap.image.commands")).frame(FrameLimits{.maxWidth = infinity}));
    }
    std::vector<View> badges;
    if (s.topAgent) badges.push_back(recapBadge(L("recap.image.top-agent"), *s.topAgent).testTag("share.agent"));
    // This badge is the only place the picture names a project, so skipping it is enough to hide
    // it.
    if (s.topProject && !hideProjects)
        badges.push_back(recapBadge(L("recap.image.top-project"), *s.topProject).testTag("share.project"));
    if (s.busiestDay) badges.push_back(recapBadge(L("recap.image.busiest-day"), *s.busiestDay).testTag("share.day"));
    if (s.longestSessionMinutes >= 2)
        badges.push_back(recapBadge(L("recap.image.longest-session"), formatRecapDuration(s.longestSessionMinutes))
                             .testTag("share.longest"));
    // One count above zero brings in both badges: 5 approved and 0 denied show side by side.
    if (s.permissionsAllowed + s.permissionsDenied >= 1)
        badges.push_back(HStack(16, VAlign::center,
                                {recapBadge(L("recap.image.approved"), decimal(s.permissionsAllowed)),
                                 recapBadge(L("recap.image.denied"), decimal(s.permissionsDenied))})
                             .testTag("share.pair"));

    // The first spacer and the one before the footer take up the free height in equal parts, which
    // centres the block between them. The drawing function shares ownership of the engine, so it
    // is still there when the canvas draws.
    std::vector<View> column = {
        Spacer(),
        Canvas([bot](GraphicsContext& g, Size size) { bot->draw(g, size); }).frame(200, 200).padding(Edges::bottom, 20),
        Text::key("Yarvo").font(Font::system(52, Weight::black, FontDesign::rounded)).foregroundColor(kTitle),
        Text::verbatim(L("recap.title"))
            .font(Font::system(30, Weight::medium))
            .foregroundColor(kGrey)
            .padding(Edges::top, 6),
        Text::verbatim(recapWeekRangeLabel(s))
            .font(Font::system(24))
            .foregroundColor(kIndigo)
            .padding(Edges::top, 14)
            .padding(Edges::bottom, 80),
        VStack(6, HAlign::center,
               {Text::verbatim(formatRecapDuration(s.totalMinutes))
                    .font(Font::system(100, Weight::black, FontDesign::rounded))
                    .foregroundColor(kTitle)
                    .lineLimit(1)
                    .minimumScaleFactor(0.4),
                Text::verbatim(L("recap.image.time-coding"))
                    .font(Font::system(22, Weight::semibold))
                    .foregroundColor(kGrey)
                    .tracking(3)}),
        HStack(0, VAlign::center, std::move(stats))
            .padding(Edges::top, 56)
            .padding(Edges::horizontal, 40)
            .testTag("share.stats"),
    };
    // The cast matches %lld, since int64_t is plain long on some platforms. The condition is the
    // same as for the card's lines chip.
    if (s.linesAdded + s.linesRemoved >= 1)
        column.push_back(HStack(24, VAlign::center,
                                {Text::verbatim(L("+%lld", static_cast<long long>(s.linesAdded)))
                                     .font(Font::system(28, Weight::semibold, FontDesign::monospaced))
                                     .foregroundColor(ui::Color::hex("#4ADE80")),
                                 Text::verbatim(L("\u2212%lld", static_cast<long long>(s.linesRemoved)))
                                     .font(Font::system(28, Weight::semibold, FontDesign::monospaced))
                                     .foregroundColor(ui::Color::hex("#F87171"))})
                             .padding(Edges::top, 24)
                             .testTag("share.lines"));
    column.push_back(VStack(16, HAlign::center, std::move(badges))
                         .padding(Edges::top, 56)
                         .padding(Edges::horizontal, 60));
    column.push_back(Spacer());
    // Comes after the spacer, which holds it at the bottom edge, 60 above the border.
    column.push_back(Text::verbatim("Yarvo")
                         .font(Font::system(20, Weight::medium, FontDesign::monospaced))
                         .foregroundColor(kGrey.opacity(0.6))
                         .padding(Edges::bottom, 60));

    // Stacked back to front: a dark base, an indigo glow and the column. The glow reaches zero
    // opacity at 0.65 of its radius of 900, which is 585 from its centre.
    return ZStack({Rectangle().fill(ui::Color::hex("#0B0C0E")),
                   Rectangle().fill(RadialGradient{
                       Gradient({{ui::Color::hex("#6366F1").opacity(0.3), 0}, {ui::Color::clear(), 0.65}}),
                       UnitPoint{0.5, 0.75}, 0, 900}),
                   VStack(0, HAlign::center, std::move(column))})
        .frame(1080, 1920);
}

Bitmap renderRecapShareImage(const WeeklySummary& summary, bool hideProjects) {
    // The size has to match the frame set in body(); at scale 1 the bitmap comes out at exactly
    // 1080 × 1920 pixels.
    return renderToImage(View(RecapShareImageView{summary, hideProjects}), {1080, 1920}, 1);
}

}  // namespace lf
