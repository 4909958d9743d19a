/*
 * Draws the plan usage card with its gauge rows, and the header pill that opens and closes it.
 * planCardClock supplies a wall time that moves on every 30 seconds; the card uses it for the age
 * of the figures and passes it to the rows for their reset texts, while percentages are judged
 * against the clock read at drawing time. The card gets its usage as plain fields and doesn't
 * touch AppState. The pill works the other way round: it reads AppState, flips the two fields that
 * say which detail is showing, and asks for new Codex figures.
 */
#include "App/PlanCards/ClaudePlanCardView.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "App/PlanUsage/ClaudePlanGauge.h"
#include "App/Overview/CardKit.h"
#include "App/PlanUsage/CodexPlanGauge.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Canvas.h"

namespace lf {

using namespace ui;

namespace {

const char* kGrey = "#6B7079";

// Rounds halves away from zero, so 42.5 gives "43%", and doesn't cap: 104.6 gives "105%".
std::string wholePercent(double pct) {
    return std::to_string(static_cast<long long>(std::round(pct))) + "%";
}

// Made on the first weekly reset text and kept: "EEE H:mm" in the user's locale.
const DateFormatter& weeklyResetFormatter() {
    static const DateFormatter formatter("EEE H:mm");
    return formatter;
}

// Each of red, green and blue raised by the amount, capped at 1, opaque: the pill's active label.
ui::Color raised(const ui::Color& c, double by) {
    return {std::min(1.0, c.red + by), std::min(1.0, c.green + by), std::min(1.0, c.blue + by), 1};
}

// A demo usage, when set, replaces the real one whole. The pill's colour and label both come
// through here, so they can't disagree about which one is shown.
const std::optional<PlanUsage>& shownClaudeUsage(const AppState& state) {
    return state.demoPlanUsageOverride.get() ? state.demoPlanUsageOverride.get() : state.claudePlanUsage.get();
}

}  // namespace

// The timeline's dates follow the display's time, while the plan's reset and update times are
// compared with wall time. One reading of each is paired at the start, and the content then gets
// the wall time moved on by the display time that has passed.
View planCardClock(Context& ctx, std::function<View(double now)> content) {
    struct Origin {
        double wall, display;
    };
    // Kept in the view's state so that a rebuild goes on with the first pair. A new pair each time
    // would also restart the 30-second schedule.
    const Origin o = ctx.state(Origin{Clock::shared().now(), ctx.now()}).get();
    return TimelineView(TimelineSchedule::periodic(o.display, 30),
                        [o, content = std::move(content)](const TimelineContext& t) {
                            // With a wall time of 1000 paired with a display time of 20, a tick at
                            // 50 gives 1030.
                            return content(o.wall + (t.date - o.display));
                        });
}

// ---- Gauge row

double GaugeRowView::effectivePct(const PlanWindow& window, double at) {
    // A window whose reset time has come counts as unused, even though its stored figure is still
    // the old one. The exact moment counts as past: 80% resetting at 500 is 80 at 499 and 0 at
    // 500.
    return window.resetsAt <= at ? 0.0 : window.usedPct;
}

std::string GaugeRowView::resetLabel(const PlanWindow& window, double now, bool weekly) {
    const double r = window.resetsAt - now;
    // Written as a negation so that NaN lands here too and doesn't reach the integer casts below.
    if (!(r > 0)) return L("plan.resetting");
    // A weekly window names the day and time of its reset, not the time left.
    if (weekly) return weeklyResetFormatter().string(Date(window.resetsAt));
    // Both casts cut downwards. 7500 seconds left give 2 hours and 5 minutes; 3599 give 0 hours,
    // so the minutes-only text with 59; under a minute shows 0 minutes.
    const long long h = static_cast<long long>(r / 3600);
    const long long m = static_cast<long long>((r - double(h) * 3600) / 60);
    if (h < 1) return L("plan.reset-in-m %lld", m);
    return L("plan.reset-in-hm %lld %lld", h, m);
}

View GaugeRowView::body(Context&) const {
    const ui::Color grey = ui::Color::hex(kGrey);
    std::vector<View> items{Text::verbatim(label)
                                .font(Font::system(11))
                                .foregroundColor(grey)
                                .lineLimit(1)
                                .frame(40, std::nullopt, Alignment::leading())
                                .testTag("gauge.label")};
    // An unknown window shows a dash, not 0%, so missing figures can't be taken for an unused
    // plan. The spacer keeps the label and dash at the left.
    if (!window) {
        items.push_back(Text::verbatim("\u2014").font(Font::system(11)).foregroundColor(grey).testTag("gauge.dash"));
        items.push_back(Spacer());
        return HStack(5, VAlign::center, std::move(items));
    }
    // Taken from the clock directly; the row's own now serves only the reset text below.
    const double p = effectivePct(*window, Clock::shared().now());
    const ui::Color fill = ui::Color::hex(ClaudePlanGauge::color(p));
    // The bar is 50 wide, so 30% fills 15. The lower limit keeps a negative figure from giving a
    // negative width.
    items.push_back(ZStack(Alignment::leading(),
                           {
                               Capsule().fill(ui::Color::white().opacity(0.08)).frame(50, 4),
                               Capsule().fill(fill).frame(std::max(0.0, p / 100 * 50), 4).testTag("gauge.fill"),
                           })
                        .frame(50, 4, Alignment::leading())
                        .testTag("gauge.bar"));
    items.push_back(Text::verbatim(wholePercent(p))
                        .font(Font::system(11, Weight::semibold).monospacedDigit())
                        .foregroundColor(ui::Color::hex("#C5C8CD"))
                        .lineLimit(1)
                        .frame(30, std::nullopt, Alignment::trailing())
                        .testTag("gauge.pct"));
    items.push_back(Image::systemName("arrow.clockwise").font(Font::system(8)).foregroundColor(grey));
    items.push_back(Text::verbatim(resetLabel(*window, now, weekly))
                        .font(Font::system(10))
                        .foregroundColor(grey)
                        .lineLimit(1)
                        .fixedSize()
                        .testTag("gauge.reset"));
    return HStack(5, VAlign::center, std::move(items));
}

// ---- Claude plan card

std::string ClaudePlanCardView::subtitleText(const std::optional<PlanUsage>& usage, double now) {
    // No usage yet is told apart from old usage. An update time later than now gives a negative
    // age, which falls under "just now".
    if (!usage) return L("plan.waiting");
    const double e = now - usage->updatedAt;
    if (e < 60) return L("plan.just-now");
    // 3599 seconds make 59 minutes and stay in minutes; 3600 make 60 and turn into 1 hour. Hours
    // are cut down as well: 125 minutes read as 2.
    const long long m = static_cast<long long>(e / 60);
    if (m <= 59) return L("plan.mins-ago %lld", m);
    return L("plan.hours-ago %lld", m / 60);
}

// The fuller window is picked by what counts at this moment, not by the stored figures: a
// five-hour window at 90% that has already reset counts as 0 and loses to a weekly one at 20%. A
// tie goes to the five-hour window.
std::optional<PlanWindow> ClaudePlanCardView::codexDominantWindow(const std::optional<CodexPlanUsage>& usage,
                                                                  double at) {
    if (!usage) return std::nullopt;
    // With just one window there is nothing to compare, so that one is returned; with neither, the
    // result is empty.
    if (!usage->fiveHour || !usage->sevenDay) return usage->fiveHour ? usage->fiveHour : usage->sevenDay;
    return GaugeRowView::effectivePct(*usage->fiveHour, at) >= GaugeRowView::effectivePct(*usage->sevenDay, at)
               ? usage->fiveHour
               : usage->sevenDay;
}

View ClaudePlanCardView::body(Context& ctx) const {
    // The fields are captured as copies because the timeline calls this again on later ticks, when
    // this view value may no longer exist.
    return planCardClock(ctx, [usage = usage, codexRow = codexRow, codexUsage = codexUsage,
                               onCodex = onCodex](double now) -> View {
        const double at = Clock::shared().now();
        std::optional<double> pct = usage ? ClaudePlanGauge::dominantPct(*usage, at) : std::nullopt;
        View header = HStack(6, VAlign::center,
                             {
                                 Circle().fill(ui::Color::hex(ClaudePlanGauge::color(pct))).frame(7, 7).testTag("plan.dot"),
                                 Text::verbatim(L("plan.card.title"))
                                     .font(Font::system(12, Weight::semibold))
                                     .foregroundColor(ui::Color::hex("#F5F6F8"))
                                     .lineLimit(1),
                                 Text::verbatim(subtitleText(usage, now))
                                     .font(Font::system(11))
                                     .foregroundColor(ui::Color::hex("#8E939C"))
                                     .lineLimit(1)
                                     .fixedSize()
                                     .testTag("plan.subtitle"),
                             })
                          .padding(EdgeInsets{6, 108, 0, 36});
        // Both rows are there even without usage; they get an empty window and show the dash.
        std::vector<View> rows{
            View(GaugeRowView{L("plan.5hours"), usage ? usage->fiveHour : std::nullopt, now, false})
                .testTag("plan.row.5hours"),
            View(GaugeRowView{L("plan.week"), usage ? usage->sevenDay : std::nullopt, now, true})
                .testTag("plan.row.week"),
        };
        if (codexRow) {
            auto window = codexDominantWindow(codexUsage, at);
            // The picked window comes back as a copy that doesn't say which one it was, so it is
            // compared with the weekly one by value. This decides between a weekday and a
            // countdown in the row's reset text.
            const bool weekly = window && codexUsage && codexUsage->sevenDay && *window == *codexUsage->sevenDay;
            // Calling an empty std::function throws, so a row without a handler gets an action
            // that does nothing. The rectangular content shape makes the gaps between the row's
            // parts clickable too.
            rows.push_back(Button(onCodex ? onCodex : [] {},
                                  View(GaugeRowView{"Codex", window, now, weekly}).contentShape(Rectangle()))
                               .buttonStyle(ButtonStyle::plain)
                               .testTag("plan.row.codex"));
        }
        return VStack(0, HAlign::leading,
                      {header, VStack(5, HAlign::leading, std::move(rows)).padding(EdgeInsets{8, 108, 0, 12})})
            .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
            .padding(Edges::top, 4)
            // Over the overview's card column, the detail hides the session card beneath it.
            .background(View(CardBackground{}));
    });
}

// ---- Header pill

std::string ClaudePlanHeaderPill::effectiveColor(const AppState& state, bool codex) {
    // The Codex colour comes from its own usage and is not affected by the demo override.
    if (codex) return CodexPlanGauge::color(state.codexPlanUsage.get());
    const auto& usage = shownClaudeUsage(state);
    return ClaudePlanGauge::color(usage ? ClaudePlanGauge::dominantPct(*usage) : std::nullopt);
}

std::string ClaudePlanHeaderPill::label(const AppState& state, bool codex) {
    if (codex) return CodexPlanGauge::pillLabel(state.codexPlanUsage.get());
    const auto& usage = shownClaudeUsage(state);
    std::optional<double> pct = usage ? ClaudePlanGauge::dominantPct(*usage) : std::nullopt;
    // NaN must be caught here, since converting it to an integer in wholePercent would be
    // undefined. It shows the same dash as missing usage.
    if (!pct || std::isnan(*pct)) return "Claude \u2014";
    return "Claude " + wholePercent(*pct);
}

// One flag says that a detail is showing and another says whose it is, so at most one of the two
// pills can be open.
bool ClaudePlanHeaderPill::isOpen(const AppState& state, bool codex) {
    return state.showingPlanDetail.get() && state.planDetailIsCodex.get() == codex;
}

void ClaudePlanHeaderPill::click(AppState& state, bool codex) {
    withAnimation(Animation::spring(0.28, 0.82, 0), [&] {
        // Must be read before planDetailIsCodex is written. With Claude's detail open, a click on
        // Codex finds its own closed and switches straight over; read afterwards, it would look
        // open and the click would close it. A second click on the same pill closes it.
        const bool wasOpen = isOpen(state, codex);
        state.planDetailIsCodex = codex;
        state.showingPlanDetail = !wasOpen;
    });
    // Runs on the closing click as well, and stays outside the animated change.
    if (codex) state.refreshCodexPlanUsage();
}

View ClaudePlanHeaderPill::body(Context& ctx) const {
    AppState& s = *state;
    // What it shows of the central state: its card open or not, its colour and its label.
    ctx.observe(s, [st = state, isCodex = codex] {
        // Compared as one value, so a change in the state that leaves all three alike doesn't
        // concern the pill.
        return std::tuple{isOpen(*st, isCodex), effectiveColor(*st, isCodex), label(*st, isCodex)};
    });
    auto hovered = ctx.state(false);
    // Hovering gives the same look as being open, but it lives in the view's own state and leaves
    // the card alone.
    const bool active = isOpen(s, codex) || hovered.get();
    const ui::Color color = ui::Color::hex(effectiveColor(s, codex));
    const bool isCodex = codex;
    AppState* st = state;
    View pill = Button([st, isCodex] { click(*st, isCodex); },
                       HStack(4, VAlign::center,
                              {
                                  Circle().fill(color).frame(6, 6),
                                  Text::verbatim(label(s, codex))
                                      .font(Font::system(10, Weight::semibold))
                                      .foregroundColor(active ? raised(color, 0.3) : ui::Color::hex(kGrey))
                                      .lineLimit(1)
                                      .fixedSize()
                                      .testTag("plan.pill.label"),
                              })
                           .padding(Edges::horizontal, 8)
                           .padding(Edges::vertical, 4)
                           .background(Capsule().fill(active ? color.opacity(0.18) : ui::Color::hex("#0E0F11")))
                           .overlay(Capsule().stroke(color.opacity(active ? 0.55 : 0.14), 1)))
                    .buttonStyle(ButtonStyle::plain)
                    .onHover([hovered](bool on) {
                        withAnimation(Animation::spring(0.2, 0.7), [&] { hovered.set(on); });
                    });
    // Asks for figures as soon as the Codex pill appears, so its label need not wait for a click.
    // The Claude pill asks for nothing here.
    if (codex) pill = pill.onAppear([st] { st->refreshCodexPlanUsage(); });
    return pill.testTag(codex ? "plan.pill.codex" : "plan.pill.claude");
}

}  // namespace lf
