/*
 * Builds the texts and views of a detail card from an optional Codex reading. The body hands its
 * whole layout to the shared card clock, so the age in the header and the reset times in the rows
 * come from one `now` and move on together. A missing reading or field is a normal case: the card
 * keeps its shape and shows a waiting text, a dash or one row less.
 */
#include "App/PlanCards/CodexPlanCardView.h"

#include "App/PlanCards/ClaudePlanCardView.h"
#include "App/Overview/CardKit.h"
#include "App/PlanUsage/CodexPlanGauge.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Localization.h"

namespace lf {

using namespace ui;

namespace {

// "Mar 7": English month names whatever the user's locale, in the local time zone.
const DateFormatter& resetExpiryFormatter() {
    // The lambda runs once, on the first call, and later calls reuse the same formatter.
    static const DateFormatter formatter = [] {
        DateFormatter f("MMM d");
        f.setLocale(Locale::posix());
        f.setTimeZone(TimeZone::current());
        return f;
    }();
    return formatter;
}

}  // namespace

std::string CodexPlanCardView::subtitleText(const std::optional<CodexPlanUsage>& usage, double now) {
    if (!usage) return "Asking Codex\u2026";
    // Without a plan type the age stands alone; with one it reads like "plus · 5 min ago".
    const std::string prefix = usage->planType ? *usage->planType + " \u00B7 " : "";
    const double age = now - usage->updatedAt;
    // A reading stamped later than `now` has a negative age and also lands here, so no negative
    // minutes are shown.
    if (age < 60) return prefix + "just now";
    // The cast drops the fraction: 119 s gives 1 min, 3599 s gives 59 min. From 3600 s, m is 60
    // and the hour branch takes over, dividing whole numbers: 7199 s is still "1 h ago".
    const long long m = static_cast<long long>(age / 60);
    if (m > 59) return prefix + std::to_string(m / 60) + " h ago";
    return prefix + std::to_string(m) + " min ago";
}

std::string CodexPlanCardView::resetsText(const std::optional<CodexPlanUsage>& usage) {
    // The dash means the count is unknown; a known count of zero goes on and reads "0 available".
    if (!usage || !usage->resetCredits) return "\u2014";
    const int64_t n = *usage->resetCredits;
    std::string text = std::to_string(n) + " available";
    // An expiry is shown only beside a positive count, so "0 available" never carries a date.
    if (n > 0 && usage->resetCreditExpiresAt)
        text += " \u00B7 until " + resetExpiryFormatter().string(Date(*usage->resetCreditExpiresAt));
    return text;
}

View CodexPlanCardView::body(Context& ctx) const {
    // The callback captures its own copy of the reading, not `this`, so it can run again after
    // this view value is gone.
    return planCardClock(ctx, [usage = usage](double now) -> View {
        const ui::Color grey = ui::Color::hex("#6B7079");
        View header = HStack(6, VAlign::center,
                             {
                                 Circle().fill(ui::Color::hex(CodexPlanGauge::color(usage))).frame(7, 7).testTag("plan.dot"),
                                 Text::verbatim(L("Codex plan"))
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
        std::vector<View> rows;
        // The short window gets a row only when the reading has one, while the week row below is
        // added in any case and shows a dash when empty.
        if (usage && usage->fiveHour)
            rows.push_back(View(GaugeRowView{"5 hours", usage->fiveHour, now, false}).testTag("plan.row.5hours"));
        rows.push_back(
            View(GaugeRowView{"Week", usage ? usage->sevenDay : std::nullopt, now, true}).testTag("plan.row.week"));
        rows.push_back(HStack(5, VAlign::center,
                              {
                                  Text::verbatim(L("Resets"))
                                      .font(Font::system(11))
                                      .foregroundColor(grey)
                                      .lineLimit(1)
                                      .frame(40, std::nullopt, Alignment::leading()),
                                  Text::verbatim(resetsText(usage))
                                      .font(Font::system(11, Weight::semibold))
                                      .foregroundColor(ui::Color::hex("#C5C8CD"))
                                      .lineLimit(1)
                                      .fixedSize()
                                      .testTag("plan.credits"),
                              }));
        // The frame takes all offered space before the background is applied, so the background
        // fills the whole area and not just the part behind the rows.
        return VStack(0, HAlign::leading,
                      {header, VStack(5, HAlign::leading, std::move(rows)).padding(EdgeInsets{8, 108, 0, 12})})
            .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
            .padding(Edges::top, 4)
            // Over the overview's card column, the detail hides the session card beneath it.
            .background(View(CardBackground{}));
    });
}

}  // namespace lf
