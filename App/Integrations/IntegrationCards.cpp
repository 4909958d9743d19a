/*
 * Builds the island cards for Resend, Notion, Stripe and Vercel and the detail views for a Vercel
 * deployment and an n8n run. Each body is a pure description made from the view's fields or from
 * the app state, and small static helpers choose the colors and wordings. The Notion and Stripe
 * cards read live lists from the app state, while the others show the values they were given.
 * Presses leave through callbacks supplied by the host, so no card opens a page or changes the
 * navigation by itself.
 */
#include "App/Integrations/IntegrationCards.h"

#include <cstdio>

#include "App/State/AppState.h"
#include "App/State/SafeWebURL.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Url.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Path.h"

namespace lf {

using namespace ui;

namespace {

ui::Color hex(const char* h) {
    return ui::Color::hex(h);
}

// A positive time is used as given, which lets a caller fix the ages shown; zero or less falls
// back to the shared clock.
double nowOr(double now) {
    return now > 0 ? now : Clock::shared().now();
}

// The frame may grow to the full width on offer, and the alignment decides where narrower content
// stands inside it.
FrameLimits fillWidth(Alignment a = Alignment::topLeading()) {
    return FrameLimits{.maxWidth = infinity, .alignment = a};
}

}  // namespace

// The inset of 108 is shared with the rows of the cards below, so a change here has to be made
// there too or the columns no longer line up. Text is written with its ui prefix because lf has a
// Text of its own, used below for uppercasing.
View integrationCardHeader(const std::string& dotHex, const char* titleKey, const char* subtitleKey) {
    return HStack(6, VAlign::center,
                  {
                      Circle().fill(ui::Color::hex(dotHex)).frame(7, 7),
                      ui::Text::key(titleKey).font(Font::system(12, Weight::semibold)).foregroundColor(hex("#F5F6F8")),
                      ui::Text::key(subtitleKey).font(Font::system(11)).foregroundColor(hex("#8E939C")),
                  })
        .padding(EdgeInsets{6, 108, 0, 36});
}

std::string integrationAmount(int64_t minorUnits) {
    // Two decimals are always printed: 1234 gives "12.34", 5 gives "0.05" and -250 gives "-2.50".
    // The longest int64_t amount needs about 21 characters, well within the buffer.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", double(minorUnits) / 100.0);
    return buf;
}

// Resend

std::string ResendCardView::statusHex(const ResendEmail& e) {
    // Only the exact word "delivered" is green; any other event, an empty one included, is red.
    return e.lastEvent == "delivered" ? "#22C55E" : "#F4505E";
}

View ResendPulseDot::body(Context& ctx) const {
    // The state starts false, at opacity 0.2, and is set to true once when the dot appears. The
    // dot keeps pulsing because that single change happens inside a repeating animation; setting
    // it outside withAnimation would only make the dot jump to full opacity.
    State<bool> on = ctx.state(false);
    return Circle()
        .fill(hex("#22C55E"))
        .frame(4, 4)
        .opacity(*on ? 1.0 : 0.2)
        .onAppear([on] { withAnimation(Animation::easeInOut(0.9).repeatForever(true), [&] { on.set(true); }); })
        .testTag("resend.pulse");
}

View ResendCardView::body(Context&) const {
    // The time is read once, so all ages in the card are measured from the same moment.
    const double t = nowOr(now);
    std::vector<View> header = {
        Circle().fill(hex("#22C55E")).frame(7, 7),
        ui::Text::key("Resend").font(Font::system(12, Weight::semibold)).foregroundColor(hex("#F5F6F8")),
        ui::Text::key("Emails").font(Font::system(11)).foregroundColor(hex("#8E939C")),
    };
    // Without a total both the pulsing dot and the figure are left out, so the header never shows
    // a made-up zero.
    if (total) {
        header.push_back(View(ResendPulseDot{}));
        // The cast matches the %lld format on platforms where int64_t is a plain long.
        header.push_back(ui::Text::verbatim(L("%lld", (long long)*total))
                             .font(Font::system(11, Weight::medium))
                             .monospacedDigit()
                             .foregroundColor(hex("#C5C8CD"))
                             .testTag("resend.total"));
    }
    std::vector<View> rows;
    // The first email gets a row of its own with a tinted background and its subject, so the list
    // is expected to come with the email to stress in front. With no emails only the header
    // remains.
    if (!emails.empty()) {
        const ResendEmail& e = emails.front();
        const ui::Color status = ui::Color::hex(statusHex(e));
        std::vector<View> cells = {
            Circle().fill(status).frame(5, 5),
            ui::Text::verbatim(e.recipientShort())
                .font(Font::system(11, Weight::medium))
                .foregroundColor(hex("#C5C8CD"))
                .lineLimit(1)
                .truncationMode(TruncationMode::tail)
                .layoutPriority(1),
            ui::Text::verbatim(e.timeAgo(t)).font(Font::system(10)).foregroundColor(hex("#6B7079")),
        };
        // The subject is added last and without layout priority, so in a narrow row it gives way
        // before the recipient, which has priority 1.
        if (!e.subject.empty())
            cells.push_back(ui::Text::verbatim(e.subject)
                                .font(Font::system(10))
                                .foregroundColor(hex("#4D5159"))
                                .lineLimit(1)
                                .truncationMode(TruncationMode::tail)
                                .testTag("resend.subject"));
        rows.push_back(HStack(5, VAlign::center, std::move(cells))
                           .padding(Edges::horizontal, 8)
                           .padding(Edges::vertical, 3)
                           .frame(fillWidth(Alignment::leading()))
                           .background(status.opacity(0.08), RoundedRectangle(5))
                           .testTag("resend.row"));
    }
    std::vector<ResendEmail> rest;
    // Starting at 1 skips the email already shown above, and the limit of 3 keeps the card at
    // three rows: of five emails, 0 is the tinted row, 1 and 2 follow, and 3 and 4 are not shown.
    for (size_t i = 1; i < emails.size() && i < 3; ++i) rest.push_back(emails[i]);
    // The ids tell the rows apart between redraws, so two emails with one id would be taken for
    // the same row. The time is captured by value because the row builder may outlive this call.
    rows.push_back(ForEach(rest, &ResendEmail::id, [t](const ResendEmail& e) {
        return HStack(5, VAlign::center,
                      {
                          Circle().fill(ui::Color::hex(statusHex(e))).frame(5, 5),
                          ui::Text::verbatim(e.recipientShort())
                              .font(Font::system(11, Weight::medium))
                              .foregroundColor(hex("#9398A1"))
                              .lineLimit(1)
                              .truncationMode(TruncationMode::tail)
                              .layoutPriority(1),
                          ui::Text::verbatim(e.timeAgo(t)).font(Font::system(10)).foregroundColor(hex("#6B7079")),
                      })
            .padding(Edges::horizontal, 8)
            .padding(Edges::vertical, 3)
            .frame(fillWidth(Alignment::leading()))
            .testTag("resend.row");
    }));
    return VStack(0, HAlign::leading,
                  {
                      HStack(6, VAlign::center, std::move(header)).padding(EdgeInsets{6, 108, 0, 36}),
                      VStack(3, HAlign::leading, std::move(rows)).padding(EdgeInsets{5, 108, 0, 12}),
                  })
        .frame(fillWidth())
        .padding(Edges::top, 4);
}

// Notion

void NotionCardView::open(const NotionPage& page) const {
    // The address comes from page data, so it must pass safeWebURL first; a refused address or an
    // unset callback makes the press do nothing.
    if (auto url = safeWebURL(page.url); url && openURL) openURL(url->toString());
}

View NotionCardView::body(Context& ctx) const {
    // The app state is dereferenced without a check, so the host must set it before the card is
    // drawn. Observing it ties the card to later changes of the page list.
    ctx.observe(*appState);
    const double t = nowOr(now);
    std::vector<NotionPage> pages = appState->notionPages.get();
    // This trims a copy, so the list in the app state keeps all its pages and only the first three
    // are drawn.
    if (pages.size() > 3) pages.resize(3);
    auto self = *this;
    return VStack(0, HAlign::leading,
                  {
                      integrationCardHeader("#E8E8E8", "Notion", "Recent"),
                      VStack(2, HAlign::leading,
                             {ForEach(pages, &NotionPage::id,
                                      [self, t](const NotionPage& p) {
                                          // A page without an emoji gets a document symbol. Both
                                          // kinds are wrapped in a View so that the two branches
                                          // have one type, and both later get a width of 14, which
                                          // makes the titles start at the same place.
                                          View icon = p.emoji ? View(ui::Text::verbatim(*p.emoji).font(Font::system(10)))
                                                              : View(Image::systemName("doc.text")
                                                                         .font(Font::system(9))
                                                                         .foregroundColor(hex("#6B7079")));
                                          // The horizontal padding of 6 and the list's inset of
                                          // 102 add up to the header's 108, so the icon lines up
                                          // with the header while the pressable area reaches a
                                          // little further out. The rectangular content shape
                                          // makes the empty gap left by the spacer take presses as
                                          // well.
                                          View label =
                                              HStack(6, VAlign::center,
                                                     {
                                                         icon.frame(14, std::nullopt),
                                                         ui::Text::verbatim(p.title)
                                                             .font(Font::system(11))
                                                             .foregroundColor(hex("#C5C8CD"))
                                                             .lineLimit(1)
                                                             .truncationMode(TruncationMode::tail)
                                                             .layoutPriority(1),
                                                         Spacer(4),
                                                         ui::Text::verbatim(p.timeAgo(t))
                                                             .font(Font::system(9))
                                                             .foregroundColor(hex("#4B5563")),
                                                     })
                                                  .padding(Edges::horizontal, 6)
                                                  .padding(Edges::vertical, 4)
                                                  .contentShape(Rectangle());
                                          // The action holds copies of the card and the page, so a
                                          // press still works after this view value and the
                                          // trimmed list are gone.
                                          return Button([self, p] { self.open(p); }, label)
                                              .buttonStyle(ButtonStyle::plain)
                                              .testTag("notion.row");
                                      })})
                          .padding(EdgeInsets{5, 102, 0, 12}),
                  })
        .frame(fillWidth())
        .padding(Edges::top, 4)
        .transition(Transition::opacity());
}

// Stripe

std::string StripeCardView::balanceText(int64_t displayBalance) {
    return integrationAmount(displayBalance);
}

std::string StripeCardView::statusHex(const std::string& status) {
    // Only "succeeded" is green; every other status is red. The color goes to the dot alone, as
    // the amount in the row has a fixed green.
    return status == "succeeded" ? "#22C55E" : "#F4505E";
}

View StripeCardView::body(Context& ctx) const {
    ctx.observe(*appState);
    const double t = nowOr(now);
    // This one value serves both as the text and as the trigger of the balance animation, so the
    // two cannot disagree within a redraw.
    const int64_t shown = appState->stripeDisplayBalance.get();
    std::vector<std::string> ids;
    // The ids are the trigger of the list animation below. Rows move when a payment is added,
    // removed or reordered, but not when only a status or an age changes.
    for (const auto& p : appState->stripePayments.get()) ids.push_back(p.id);
    // A new row slides in from the top while fading in, and a removed one leaves towards the
    // bottom while fading out. They run only together with the list animation, which supplies the
    // timing.
    const Transition rowTransition = Transition::asymmetric(Transition::move(Edges::top).combined(Transition::opacity()),
                                                            Transition::move(Edges::bottom).combined(Transition::opacity()));
    // Unlike the other cards, this one sets no limit on its rows, so the length of the payment
    // list in the app state decides the height of the card.
    return VStack(0, HAlign::leading,
                  {
                      integrationCardHeader("#0570DE", "Stripe", "Payments"),
                      HStack(3, VAlign::firstTextBaseline,
                             {
                                 ui::Text::verbatim(balanceText(shown))
                                     .font(Font::system(20, Weight::bold, FontDesign::monospaced))
                                     .foregroundColor(hex("#F5F6F8"))
                                     .animation(Animation::easeOut(1.2), shown)
                                     .testTag("stripe.balance"),
                                 ui::Text::verbatim(lf::Text::uppercased(appState->stripeCurrency.get()))
                                     .font(Font::system(9, Weight::semibold))
                                     .foregroundColor(hex("#6B7079"))
                                     .padding(Edges::bottom, 1)
                                     .testTag("stripe.currency"),
                             })
                          .padding(EdgeInsets{4, 108, 0, 0}),
                      VStack(2, HAlign::leading,
                             {ForEach(appState->stripePayments.get(), &StripePayment::id,
                                      [t, rowTransition](const StripePayment& p) {
                                          // Age and amount have a fixed size, so a long
                                          // description is cut off instead of the figures. A
                                          // payment without a description reads "Payment", and the
                                          // amount is turned from minor units into decimals: 1999
                                          // shows as "+19.99".
                                          return HStack(5, VAlign::center,
                                                        {
                                                            Circle().fill(ui::Color::hex(statusHex(p.status))).frame(5, 5),
                                                            ui::Text::verbatim(p.description.value_or("Payment"))
                                                                .font(Font::system(11))
                                                                .foregroundColor(hex("#C5C8CD"))
                                                                .lineLimit(1)
                                                                .truncationMode(TruncationMode::tail)
                                                                .layoutPriority(1),
                                                            Spacer(4),
                                                            ui::Text::verbatim(L("+%@", integrationAmount(p.amount)))
                                                                .font(Font::system(11, Weight::medium, FontDesign::monospaced))
                                                                .foregroundColor(hex("#22C55E"))
                                                                .fixedSize(),
                                                            ui::Text::verbatim(p.timeAgo(t))
                                                                .font(Font::system(10))
                                                                .foregroundColor(hex("#6B7079"))
                                                                .fixedSize(),
                                                        })
                                              .frame(fillWidth(Alignment::center()))
                                              .transition(rowTransition)
                                              .testTag("stripe.row");
                                      })})
                          .animation(Animation::spring(0.38, 0.82, 0), ids)
                          .padding(EdgeInsets{4, 108, 0, 12}),
                  })
        .frame(fillWidth())
        .padding(Edges::top, 4);
}

// Vercel

std::string VercelDeploymentListView::stateHex(const std::string& state) {
    // The comparison is exact and case-sensitive: "READY" is green, and any other state is red.
    // The detail view uses the same function, so a deployment keeps its color when it is opened.
    return state == "READY" ? "#22C55E" : "#F4505E";
}

View VercelDeploymentListView::body(Context&) const {
    const double t = nowOr(now);
    // Both kinds of row come from this one builder, so they keep the same spacing. The newest flag
    // adds a brighter name, the button and the tinted background, and the callback is used only
    // with that flag.
    auto row = [t](const VercelDeployment& d, bool newest, std::function<void()> more) {
        const ui::Color c = ui::Color::hex(stateHex(d.state));
        std::vector<View> cells = {
            Circle().fill(c).frame(5, 5),
            ui::Text::verbatim(d.projectName)
                .font(Font::system(11, Weight::medium))
                .foregroundColor(hex(newest ? "#C5C8CD" : "#9398A1"))
                .lineLimit(1)
                .truncationMode(TruncationMode::tail)
                .layoutPriority(1),
            ui::Text::verbatim(d.timeAgo(t)).font(Font::system(10)).foregroundColor(hex("#6B7079")),
        };
        // The button has to be added before the cells are moved into the stack below, as the
        // vector is not usable for this afterwards.
        if (newest)
            cells.push_back(Button(more, Image::systemName("ellipsis")
                                             .font(Font::system(8, Weight::medium))
                                             .foregroundColor(hex("#6B7079"))
                                             .frame(18, 18)
                                             .contentShape(Rectangle()))
                                .buttonStyle(ButtonStyle::plain)
                                .testTag("vercel.more"));
        View v = HStack(5, VAlign::center, std::move(cells))
                     .padding(Edges::horizontal, 8)
                     .padding(Edges::vertical, 3)
                     .frame(fillWidth(Alignment::leading()));
        // The tint is applied after the padding and the full-width frame, so it covers the whole
        // row and not just the text.
        if (newest) v = v.background(c.opacity(0.08), RoundedRectangle(5));
        return v.testTag(newest ? "vercel.newest" : "vercel.row");
    };
    std::vector<View> rows;
    // The front entry is treated as the newest without comparing times, so the caller has to pass
    // the list with the newest deployment first.
    if (!deployments.empty()) rows.push_back(row(deployments.front(), true, onOpenDetail));
    std::vector<VercelDeployment> rest;
    // At most two more rows follow the first: with four deployments, entries 1 and 2 are drawn and
    // entry 3 is left out.
    for (size_t i = 1; i < deployments.size() && i < 3; ++i) rest.push_back(deployments[i]);
    // The builder is captured by value because the list may call it after this function has
    // returned. The empty callback is never pressed, since these rows have no button.
    rows.push_back(ForEach(rest, &VercelDeployment::id, [row](const VercelDeployment& d) { return row(d, false, {}); }));
    return VStack(0, HAlign::leading,
                  {
                      integrationCardHeader("#7C5CFF", "Vercel", "Deployments"),
                      VStack(3, HAlign::leading, std::move(rows)).padding(EdgeInsets{5, 108, 0, 12}),
                  })
        .frame(fillWidth())
        .padding(Edges::top, 4);
}

std::string VercelDetailView::stateLabel(const std::string& state) {
    // A canceled deployment gets a word of its own here but shares the red of a failed one, as
    // stateHex knows only two colors. Any state other than these two reads "Error".
    if (state == "READY") return "Ready";
    if (state == "CANCELED") return "Canceled";
    return "Error";
}

std::string VercelDetailView::ageText(const std::string& timeAgo) {
    // The check relies on the exact wording of timeAgo: "5m" becomes "5m ago", while "just now"
    // stays as it is. If that wording changes, this comparison has to change with it.
    return timeAgo == "just now" ? timeAgo : timeAgo + " ago";
}

void VercelDetailView::openLink() const {
    // The deployment's own host, whatever it is: the one link the cards open without the web-address check.
    if (auto url = Url::parse("https://" + deployment.url); url && openURL) openURL(url->toString());
}

View VercelDetailView::body(Context&) const {
    const double t = nowOr(now);
    // The header dot, the badge text and the badge background all use this color, the last one at
    // an opacity of 0.14.
    const ui::Color c = ui::Color::hex(VercelDeploymentListView::stateHex(deployment.state));
    std::vector<View> body;
    // The commit message is optional and limited to two lines, so a long one cannot push the
    // branch and the link out of view.
    if (deployment.commitMessage)
        body.push_back(ui::Text::verbatim(*deployment.commitMessage)
                           .font(Font::system(10.5))
                           .foregroundColor(hex("#C5C8CD"))
                           .lineLimit(2)
                           .testTag("vercel.commit"));
    std::vector<View> meta;
    // The branch is left out when unknown, but the age is always added, so this line of the view
    // is never empty.
    if (deployment.branch)
        meta.push_back(HStack(3, VAlign::center,
                              {Image::systemName("arrow.branch"), ui::Text::verbatim(*deployment.branch)})
                           .font(Font::system(10))
                           .foregroundColor(hex("#6B7079"))
                           .testTag("vercel.branch"));
    meta.push_back(ui::Text::verbatim(ageText(deployment.timeAgo(t)))
                       .font(Font::system(10))
                       .foregroundColor(hex("#6B7079"))
                       .testTag("vercel.age"));
    body.push_back(HStack(8, VAlign::center, std::move(meta)));
    // The link's action outlives this call, so it captures a copy of the view with its deployment
    // and callback instead of this.
    auto self = *this;
    body.push_back(Button([self] { self.openLink(); },
                          ui::Text::verbatim(deployment.url)
                              .font(Font::system(10, Weight::regular, FontDesign::monospaced))
                              .foregroundColor(hex("#7C5CFF").opacity(0.85))
                              .lineLimit(1)
                              .truncationMode(TruncationMode::middle))
                       .buttonStyle(ButtonStyle::plain)
                       .testTag("vercel.link"));
    // The back button has a frame of 28 by 28 and a rectangular content shape around a much
    // smaller symbol, so presses beside the symbol count too. The outer frame fills the height as
    // well as the width, unlike the list cards, and pins the content to the top left.
    return VStack(8, HAlign::leading,
                  {
                      HStack(7, VAlign::center,
                             {
                                 Button(onClose, Image::systemName("chevron.left")
                                                     .font(Font::system(10, Weight::semibold))
                                                     .foregroundColor(hex("#6B7079"))
                                                     .frame(28, 28)
                                                     .contentShape(Rectangle()))
                                     .buttonStyle(ButtonStyle::plain)
                                     .testTag("vercel.back"),
                                 Circle().fill(c).frame(6, 6),
                                 ui::Text::verbatim(deployment.projectName)
                                     .font(Font::system(11, Weight::semibold))
                                     .foregroundColor(hex("#F5F6F8"))
                                     .lineLimit(1)
                                     .truncationMode(TruncationMode::middle)
                                     .layoutPriority(1),
                                 Spacer(2),
                                 ui::Text::verbatim(stateLabel(deployment.state))
                                     .font(Font::system(10, Weight::medium))
                                     .foregroundColor(c)
                                     .padding(Edges::horizontal, 6)
                                     .padding(Edges::vertical, 2)
                                     .background(c.opacity(0.14), Capsule())
                                     .testTag("vercel.badge"),
                             }),
                      VStack(4, HAlign::leading, std::move(body)),
                  })
        .padding(EdgeInsets{8, 108, 0, 12})
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()});
}

// n8n

std::string N8nDetailView::statusLabel() const {
    // The word has already gone through L here, which is why body shows it verbatim rather than as
    // a key.
    return L(task.state == BotState::finished ? "Success" : "Failed");
}

View N8nDetailView::body(Context&) const {
    // Only a finished task counts as success. Any other state shows red with "Failed", so a task
    // still running would look like a failed one; the host should open this view for ended runs.
    const bool ok = task.state == BotState::finished;
    const ui::Color c = hex(ok ? "#22C55E" : "#F4505E");
    // The steps are read by position: the first is the workflow's name and the second its output
    // or error text. With fewer than two steps a fixed sentence stands in, chosen by the outcome.
    // Long text scrolls within a height of 88, so the header stays in place, and it can be
    // selected for copying.
    View detail = task.steps.size() >= 2
                      ? ScrollView(ScrollAxes::vertical, false,
                                   ui::Text::verbatim(task.steps[1])
                                       .font(Font::system(10.5, Weight::regular, FontDesign::monospaced))
                                       .foregroundColor(hex("#9398A1"))
                                       .lineSpacing(2)
                                       .frame(fillWidth(Alignment::leading()))
                                       .textSelection(true))
                            .frame(FrameLimits{.maxHeight = 88})
                            .testTag("n8n.detail")
                      : ui::Text::key(ok ? "Completed successfully." : "No error details available.")
                            .font(Font::system(11))
                            .foregroundColor(hex("#6B7079"))
                            .testTag("n8n.fallback");
    // The name falls back to "Workflow" when there are no steps at all, which also keeps front()
    // from being called on an empty list. A long name is shortened in the middle, so its beginning
    // and end stay readable beside the status badge.
    return VStack(8, HAlign::leading,
                  {
                      HStack(7, VAlign::center,
                             {
                                 Button(onClose, Image::systemName("chevron.left")
                                                     .font(Font::system(10, Weight::semibold))
                                                     .foregroundColor(hex("#6B7079"))
                                                     .frame(28, 28)
                                                     .contentShape(Rectangle()))
                                     .buttonStyle(ButtonStyle::plain)
                                     .testTag("n8n.back"),
                                 Circle().fill(c).frame(6, 6),
                                 ui::Text::verbatim(task.steps.empty() ? "Workflow" : task.steps.front())
                                     .font(Font::system(11, Weight::semibold))
                                     .foregroundColor(hex("#F5F6F8"))
                                     .lineLimit(1)
                                     .truncationMode(TruncationMode::middle)
                                     .layoutPriority(1)
                                     .testTag("n8n.name"),
                                 Spacer(2),
                                 ui::Text::verbatim(statusLabel())
                                     .font(Font::system(10, Weight::medium))
                                     .foregroundColor(c)
                                     .padding(Edges::horizontal, 6)
                                     .padding(Edges::vertical, 2)
                                     .background(c.opacity(0.14), Capsule())
                                     .testTag("n8n.status"),
                             }),
                      detail,
                  })
        .padding(EdgeInsets{8, 108, 0, 12})
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()});
}

}  // namespace lf
