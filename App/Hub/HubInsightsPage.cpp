/*
 * Turns the dictation store's totals, daily word counts and per-app word counts into the cards of
 * the insights page. The page body reads the store and the chosen period, lets the static helpers
 * work out plain numbers, and hands those to the view builders in the unnamed namespace. The
 * helpers touch neither the store nor any view, so their arithmetic can be checked alone. The
 * period steers the figures and the length of the day chart, while the app list takes its counts
 * from the store's stats whichever period is chosen.
 */
#include <algorithm>
#include <cmath>

#include "App/Hub/HubPages.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/LocaleText.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

// No value means no lower bound, which is how the whole history is asked for.
std::optional<Date> HubInsightsPage::periodStart(Period period, Date now, const Calendar& calendar) {
    if (period == Period::all) return std::nullopt;
    const Date today = calendar.startOfDay(now);
    // Today counts as one of the days, hence 6 and 29 rather than 7 and 30: on the 10th, a week
    // starts with the 4th. Counting from the start of today makes the first day a whole one. Keep
    // these offsets in step with the 7 and 30 days the body asks for its chart.
    return calendar.dateByAdding(CalendarComponent::day, period == Period::week ? -6 : -29, today);
}

std::string HubInsightsPage::duration(double minutes) {
    // Rounding comes before the choice of unit, so 59.6 minutes becomes 60 and reads as 1 hour 0,
    // not as 60 minutes.
    const long long m = std::llround(minutes);
    if (m <= 59) return L("hub.minutes %lld", m);
    return L("hub.hours %lld %lld", m / 60, m % 60);
}

// The time the words would take at 45 a minute, less the time spent speaking them: 900 words in
// 300 seconds give 20 - 5 = 15 minutes. Slower speech gives 0, not a negative saving.
double HubInsightsPage::minutesSaved(long long words, double seconds) {
    return std::max(0.0, double(words) / 45.0 - seconds / 60.0);
}

// Returns one bar per count, in the same order, which the chart relies on when it indexes both
// lists together.
std::vector<HubInsightsPage::Bar> HubInsightsPage::bars(const std::vector<long long>& words, double height) {
    // Starting at 1 keeps the division below valid when every count is zero.
    long long peak = 1;
    for (long long w : words) peak = std::max(peak, w);
    const bool dense = words.size() > 10;
    std::vector<Bar> out;
    for (size_t i = 0; i < words.size(); ++i) {
        Bar b;
        // The busiest day reaches 24 short of the full height: at a height of 200, counts of 50
        // and 100 give bars of 88 and 176.
        const double h = double(words[i]) * (height - 24) / double(peak);
        // A day with few words still stands out from an empty one: 1 word against a peak of 1000
        // would be 0.176 high and is lifted to 4, while no words draw a stub of 2.
        b.height = words[i] > 0 ? std::max(h, 4.0) : 2.0;
        b.highlighted = i + 1 == words.size();
        // With more than ten bars only every fifth and the last are labelled; 30 bars get labels
        // at 0, 5, 10, 15, 20, 25 and 29.
        b.labelled = !dense || i % 5 == 0 || i + 1 == words.size();
        out.push_back(b);
    }
    return out;
}

// The total is summed over all apps before the list is cut, so a share is a part of everything
// dictated and the six shown may add up to less than 1.
std::vector<HubInsightsPage::AppShare> HubInsightsPage::topApps(const std::map<std::string, long long>& apps) {
    long long total = 0;
    std::vector<AppShare> all;
    for (const auto& [name, words] : apps) {
        total += words;
        all.push_back({name, words, 0});
    }
    // The map hands out names in order and the stable sort keeps that order among equal counts, so
    // ties don't swap places between rebuilds.
    std::stable_sort(all.begin(), all.end(), [](const AppShare& a, const AppShare& b) { return a.words > b.words; });
    if (all.size() > 6) all.resize(6);
    // The floor of 1 turns 0 / 0 into a share of 0 when no app has words.
    for (AppShare& a : all) a.share = double(a.words) / double(std::max(total, 1LL));
    return all;
}

namespace {

// Each share is rounded by itself, so the rows need not add up to 100. French puts a narrow
// no-break space before the sign, which keeps the two on one line.
std::string percentText(double share) {
    const std::string n = LocaleText::formatNumber(std::round(share * 100), Locale::current());
    return Locale::current().languageCode() == "fr" ? n + "\u202F%" : n + "%";
}

// The pattern gives the day's number for a long chart and the one-letter weekday for a short one.
std::string barLabel(Date date, bool dayOfMonth) {
    DateFormatter f(dayOfMonth ? "d" : "EEEEE");
    return f.string(date);
}

// A missing note is drawn as a single space, so the card keeps its third line and stands as high
// as its neighbours. The value may shrink to 0.6 of its size before it is cut off.
View statCard(const std::string& label, const std::string& value, const std::optional<std::string>& note,
              const std::string& tag) {
    return VStack(6, HAlign::leading,
                  {
                      ui::Text::verbatim(label).font(Font::system(12)).foregroundColor(HubTheme::secondary()),
                      ui::Text::verbatim(value)
                          .font(Font::system(28, Weight::bold).monospacedDigit())
                          .tracking(-0.6)
                          .foregroundColor(HubTheme::text())
                          .lineLimit(1)
                          .minimumScaleFactor(0.6)
                          .testTag(tag),
                      ui::Text::verbatim(note.value_or(" ")).font(Font::system(12)).foregroundColor(HubTheme::secondary()).lineLimit(1),
                  })
        .padding(EdgeInsets{16, 18, 16, 18})
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(RoundedRectangle(14).fill(HubTheme::card()))
        .overlay(RoundedRectangle(14).strokeBorder(HubTheme::line(), 1));
}

View dayChart(const std::vector<FlowStore::DayWords>& days, double height) {
    std::vector<long long> words;
    for (const auto& d : days) words.push_back(d.words);
    const auto bars = HubInsightsPage::bars(words, height);
    const bool dense = days.size() > 10;
    std::vector<View> columns;
    for (size_t i = 0; i < days.size(); ++i) {
        const auto& b = bars[i];
        // The spacer takes up the height left over and pushes the bar down to its label.
        // Unlabelled days get a space in the same 14-point frame, so all bars share one baseline,
        // and the fixed size lets a label be wider than its narrow column.
        columns.push_back(VStack(7, HAlign::center,
                                 {
                                     Spacer(0),
                                     RoundedRectangle(4)
                                         .fill(HubTheme::accent().opacity(b.highlighted ? 1 : 0.35))
                                         .frame(FrameLimits{.maxWidth = infinity, .minHeight = b.height, .maxHeight = b.height})
                                         .help(L("%lld", days[i].words))
                                         .testTag("hub.bar." + std::to_string(i)),
                                     ui::Text::verbatim(b.labelled ? barLabel(days[i].date, dense) : std::string(" "))
                                         .font(Font::system(10.5, b.highlighted ? Weight::bold : Weight::regular))
                                         .foregroundColor(b.highlighted ? HubTheme::text() : HubTheme::muted())
                                         .lineLimit(1)
                                         .fixedSize()
                                         .frame(std::nullopt, 14),
                                 })
                              .frame(FrameLimits{.maxWidth = infinity}));
    }
    return HStack(dense ? 4 : 10, VAlign::bottom, std::move(columns)).frame(std::nullopt, height);
}

std::vector<View> appRows(const std::map<std::string, long long>& apps) {
    if (apps.empty())
        return {ui::Text::verbatim(L("hub.stat.apps-empty")).font(Font::system(13)).foregroundColor(HubTheme::secondary())};
    std::vector<View> rows;
    for (const auto& a : HubInsightsPage::topApps(apps)) {
        // Copied out so that the geometry closure holds no reference into the list, which ends
        // with the loop.
        const double share = a.share;
        rows.push_back(VStack(5, HAlign::leading,
                              {
                                  HStack(VAlign::center,
                                         {
                                             ui::Text::verbatim(a.name).font(Font::system(13)).foregroundColor(HubTheme::text()).lineLimit(1),
                                             Spacer(),
                                             ui::Text::verbatim(percentText(share))
                                                 .font(Font::system(13).monospacedDigit())
                                                 .foregroundColor(HubTheme::secondary())
                                                 .testTag("hub.app-share." + a.name),
                                         }),
                                  GeometryReader([share](const GeometryProxy& g) {
                                      // The filled part is at least 4 wide, so a tiny share
                                      // remains visible; half of a 240-wide track fills 120.
                                      return ZStack(Alignment::leading(),
                                                    {Capsule().fill(Color::white(1, 0.06)),
                                                     Capsule().fill(HubTheme::accent()).frame(std::max(share * g.size.width, 4.0), 6)});
                                  }).frame(std::nullopt, 6),
                              }));
    }
    return rows;
}

}  // namespace

View HubInsightsPage::body(Context& ctx) const {
    ctx.observe(*store);
    auto period = ctx.state(Period::month);
    const Period p = *period;
    const auto totals = store->totals(periodStart(p));
    View picker = Picker(EmptyView(), period.binding(),
                         std::vector<PickerOption<Period>>{{Period::week, L("hub.period.week")},
                                                           {Period::month, L("hub.period.month")},
                                                           {Period::all, L("hub.period.all")}},
                         PickerStyle::segmented)
                      .fixedSize()
                      .testTag("hub.period");
    View figures = HStack(14, VAlign::center,
                          {
                              statCard(L("hub.stat.words"), FlowText::shortCount(totals.words, Locale::current()), std::nullopt,
                                       "hub.stat.words"),
                              statCard(L("hub.stat.saved"), duration(minutesSaved(totals.words, totals.seconds)),
                                       L("hub.stat.saved-note"), "hub.stat.saved"),
                              statCard(L("hub.stat.speed"),
                                       std::to_string(FlowText::wordsPerMinute(int(totals.words), totals.seconds)), L("hub.wpm"),
                                       "hub.stat.speed"),
                              statCard(L("hub.stat.dictations"), std::to_string(totals.dictations), std::nullopt,
                                       "hub.stat.dictations"),
                          });
    std::vector<View> appsCard{ui::Text::verbatim(L("hub.stat.apps")).font(Font::system(14, Weight::bold))};
    // These counts aren't limited to the period, so the picker leaves this card as it is.
    for (View& v : appRows(store->stats->apps)) appsCard.push_back(std::move(v));
    // The week draws 7 days; the month and the whole history both draw 30, so under the latter the
    // figures can reach further back than the bars.
    View charts = HStack(14, VAlign::top,
                         {
                             HubCard{20,
                                     {ui::Text::verbatim(L("hub.stat.per-day")).font(Font::system(14, Weight::bold)),
                                      dayChart(store->dailyWords(p == Period::week ? 7 : 30), 200)}},
                             View(HubCard{20, std::move(appsCard)}).frame(300, std::nullopt),
                         });
    return HubPageScaffold{L("hub.page.insights"), L("hub.insights-sub"), picker,
                           {figures, charts,
                            ui::Text::verbatim(L("hub.insights-privacy")).font(Font::system(12)).foregroundColor(HubTheme::muted())}};
}

}  // namespace lf
