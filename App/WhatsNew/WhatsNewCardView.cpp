/*
 * Draws the What's New card: a first page with the release's features and a second with the user's
 * figures so far. The view keeps no state of its own; body() observes the centre and picks the
 * page from its published number, and the buttons call back into the centre to move on or dismiss.
 * Texts of the notes pass through the language choice in WhatsNew, while figures become chips
 * first and then an icon, a value and a label.
 */
#include "App/WhatsNew/WhatsNewCardView.h"

#include "App/Dictation/FlowText.h"
#include "App/Overview/CardKit.h"
#include "App/State/MacUpdater.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

namespace {

const ui::Color kBlue = ui::Color::hex("#3B82F6");
const ui::Color kTitle = ui::Color::hex("#F1F2F4");
const ui::Color kGrey = ui::Color::hex("#8E939C");
const ui::Color kIcon = ui::Color::hex("#93C5FD");

// step counts from zero and must match the page number the caller draws. Its dot is a 14 by 5
// capsule, the other 5 by 5; the loop's bound of two is the number of pages, so a further page
// needs a change here as well.
View header(const std::string& title, int step) {
    std::vector<View> dots;
    for (int i = 0; i < 2; ++i) {
        if (i == step)
            dots.push_back(View(Capsule(RoundedCornerStyle::continuous).fill(kBlue)).frame(14, 5));
        else
            dots.push_back(View(Capsule(RoundedCornerStyle::continuous).fill(ui::Color::white().opacity(0.18))).frame(5, 5));
    }
    return HStack(8, VAlign::center,
                  {Text::verbatim(title).font(Font::system(14, Weight::semibold)).foregroundColor(kTitle).lineLimit(1),
                   Spacer(6), HStack(4, VAlign::center, std::move(dots))});
}

// Grid columns whose cells keep to their leading edge.
std::vector<GridItem> columns(int n, double spacing) {
    GridItem column = GridItem::flexible(10, infinity, spacing);
    column.alignment = HAlign::leading;
    return std::vector<GridItem>(static_cast<size_t>(n), column);
}

View featureRow(const WhatsNew::Item& item) {
    // Only the app's own language is offered, so a text lacking it falls to its shorter form, then
    // to English, and not to the user's other languages.
    const std::vector<std::string> languages = {appLanguage()};
    return HStack(8, VAlign::top,
                  {View(Image::systemName(WhatsNew::symbolFor(item.icon)))
                       .font(Font::system(11, Weight::semibold))
                       .foregroundColor(kIcon)
                       .frame(24, 24)
                       .background(RoundedRectangle(7, RoundedCornerStyle::continuous).fill(kBlue.opacity(0.18))),
                   VStack(2, HAlign::leading,
                          {Text::verbatim(WhatsNew::text(item.title, languages))
                               .font(Font::system(12, Weight::semibold))
                               .foregroundColor(kTitle)
                               .lineLimit(1),
                           Text::verbatim(WhatsNew::text(item.detail, languages))
                               .font(Font::system(10.5))
                               .foregroundColor(kGrey)
                               .lineLimit(2)
                               .fixedSize(false, true)})})
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()})
        .testTag("whatsnew.feature");
}

// A long value may shrink to 80% of its size to stay on its single line, so chips in a row keep
// the same height.
View statChip(const WhatsNew::Chip& chip) {
    const WhatsNewChipParts p = whatsNewChipParts(chip);
    return VStack(1, HAlign::leading,
                  {HStack(5, VAlign::center,
                          {View(Image::systemName(p.icon)).font(Font::system(10, Weight::semibold)).foregroundColor(kIcon),
                           Text::verbatim(p.value)
                               .font(Font::system(16, Weight::bold))
                               .foregroundColor(kTitle)
                               .lineLimit(1)
                               .minimumScaleFactor(0.8)}),
                   Text::verbatim(p.label).font(Font::system(9.5)).foregroundColor(kGrey).lineLimit(1)})
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()})
        .testTag("whatsnew.chip");
}

}  // namespace

std::string whatsNewDuration(std::int64_t minutes) {
    // 59 stays in minutes, 60 becomes 1 hour 0 minutes and 135 becomes 2 hours 15 minutes. Chips
    // carry only values above zero, so negative input does not arise from the card.
    if (minutes < 60) return L("hub.minutes %lld", static_cast<long long>(minutes));
    return L("hub.hours %lld %lld", static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
}

WhatsNewChipParts whatsNewChipParts(const WhatsNew::Chip& chip) {
    using K = WhatsNew::Chip::Kind;
    // Used by the counting kinds only; agentTime and saved hold minutes and are formatted as a
    // duration instead.
    const std::string count = FlowText::shortCount(chip.value, Locale::current());
    switch (chip.kind) {
        case K::sessions:
            return {"terminal.fill", count, L("whatsnew.stat.sessions")};
        case K::agentTime:
            return {"clock.fill", whatsNewDuration(chip.value), L("whatsnew.stat.agent-time")};
        case K::lines:
            return {"chevron.left.forwardslash.chevron.right", count, L("whatsnew.stat.lines")};
        case K::approvals:
            return {"checkmark.circle.fill", count, L("whatsnew.stat.approvals")};
        case K::words:
            return {"mic.fill", count, L("whatsnew.stat.words")};
        case K::saved:
            return {"bolt.fill", whatsNewDuration(chip.value), L("whatsnew.stat.saved")};
        case K::notes:
            return {"phone.fill", count, L("whatsnew.stat.notes")};
    }
    // Each named kind returns above, so this is reached only by a value outside the enum.
    return {};
}

View WhatsNewCardView::body(Context& ctx) const {
    // center must be set, as it is dereferenced without a check, and observing it is what ties the
    // card to changes of page, release and figures.
    ctx.observe(*center);
    // The button closures copy this pointer rather than capture the view, which may be gone by the
    // time of a click; the centre has to outlive them.
    WhatsNewCenter* c = center;
    // May be empty, for instance after dismiss() while the island is still closing. The title then
    // uses the running version and the grid has no rows.
    const std::optional<WhatsNew::Release>& release = c->release.get();
    View page;
    if (c->page.get() == 0) {
        std::vector<View> rows;
        if (release)
            for (const WhatsNew::Item& item : release->items) rows.push_back(featureRow(item));
        page = VStack(8, HAlign::leading,
                      {header(L("whatsnew.title %@", release ? release->version : MacUpdater::currentVersion()), 0),
                       LazyVGrid(columns(2, 12), HAlign::leading, 9, std::move(rows)),
                       Spacer(0),
                       HStack(8, VAlign::center,
                              {View(PrimaryButton{L("whatsnew.next"), true, std::nullopt, [c] { c->next(); }})
                                   .testTag("whatsnew.next")})})
                   .transition(Transition::move(Edges::leading).combined(Transition::opacity()));
    } else {
        // Six chips fill two rows of the three-column grid below. Zero figures are already left
        // out, so the grid may have fewer cells.
        const std::vector<WhatsNew::Chip> chips = WhatsNew::chips(c->stats.get(), 6);
        std::vector<View> rows = {header(L("whatsnew.so-far"), 1)};
        // With no figure above zero the grid is omitted, leaving the header and the button.
        if (!chips.empty()) {
            std::vector<View> cells;
            for (const auto& chip : chips) cells.push_back(statChip(chip));
            rows.push_back(LazyVGrid(columns(3, 10), HAlign::leading, 8, std::move(cells)));
        }
        // Takes up the spare height, which keeps the button at the bottom however many chips there
        // are.
        rows.push_back(Spacer(0));
        rows.push_back(HStack(8, VAlign::center,
                              {View(PrimaryButton{"OK", true, std::nullopt, [c] { c->dismiss(); }})
                                   .testTag("whatsnew.ok")}));
        // Comes in from the trailing edge with a fade but leaves by fading alone, while the first
        // page slides out at the leading edge; moving on thus reads as a step forward.
        page = VStack(8, HAlign::leading, std::move(rows))
                   .transition(Transition::asymmetric(Transition::move(Edges::trailing).combined(Transition::opacity()),
                                                      Transition::opacity()));
    }
    // The page number serves as the view's identity, so a change of page counts as one view
    // leaving and another arriving. Without it the transitions set on the pages would have no
    // removal and insertion to act on.
    return ZStack({View(CardBackground{CardBackground::Wash::indigo}),
                   VStack(8, HAlign::leading, {page.id(c->page.get())})
                       .padding(EdgeInsets{12, 116, 12, 16})
                       .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})});
}

}  // namespace lf
