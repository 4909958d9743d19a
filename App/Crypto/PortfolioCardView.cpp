/*
 * Draws the portfolio card from what the controller publishes: a header with the dollar total,
 * then either a status line or a scrolling list of accounts. The card's body observes the
 * controller and builds one section per account, which in turn builds one row per holding, sorted
 * by value. Account values, the total and the order of rows all rest on amount times price, so
 * they agree with each other. The card changes no portfolio data itself; it only asks the
 * controller for a refresh when it appears.
 */
#include "App/Crypto/PortfolioCardView.h"

#include "App/Crypto/CryptoCardView.h"

#include <algorithm>
#include <cstdio>

#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/GraphicsContext.h"
#include "YarvoKit/PillCatalog.h"
#include "YarvoKit/PillColors.h"

namespace lf {

using namespace ui;

namespace {

const char* kPositive = "#4CAF50";
const char* kNegative = "#F4505E";

// Symbol and amount are always shown, while the sparkline, the change and the value are added only
// when their data exists, so a holding without a price still tells how much is held.
struct PortfolioHoldingRow {
    PortfolioHolding holding;

    View body(Context& ctx) const {
        // Set by the hover handler below and read for the background's opacity: 0.05 while the
        // pointer is inside, 0 otherwise.
        auto hovered = ctx.state(false);
        const auto& h = holding;
        std::vector<View> items = {
            Text::verbatim(h.symbol)
                .font(Font::system(11, Weight::semibold))
                .foregroundColor(Color::hex("#E8E9EC"))
                .lineLimit(1)
                .frame(36, std::nullopt, Alignment::leading()),
            Text::verbatim(PortfolioController::formatAmount(h.amount))
                .font(Font::system(10).monospacedDigit())
                .foregroundColor(Color::hex("#8E939C"))
                .lineLimit(1),
            Spacer(2),
        };
        // A line needs two points, so a shorter history adds no sparkline. A missing change counts
        // as positive here, although no percentage then appears beside the line.
        if (h.priceHistory.size() >= 2)
            items.push_back(View(SparklineView{h.priceHistory, !h.change24h || *h.change24h >= 0}).frame(36, 14));
        if (h.change24h)
            items.push_back(Text::verbatim(PortfolioCardView::changeText(*h.change24h))
                                .font(Font::system(9, Weight::medium).monospacedDigit())
                                .foregroundColor(Color::hex(*h.change24h >= 0 ? kPositive : kNegative))
                                .lineLimit(1)
                                .testTag("portfolio.change." + h.symbol));
        // A price of 0 means that none was found; the value is left out rather than shown as zero
        // dollars.
        if (h.price > 0)
            items.push_back(Text::verbatim(PortfolioController::formatValue(h.amount * h.price))
                                .font(Font::system(11, Weight::medium).monospacedDigit())
                                .foregroundColor(Color::hex("#C5C8CD"))
                                .lineLimit(1)
                                .fixedSize()
                                .testTag("portfolio.value." + h.symbol));
        return HStack(6, VAlign::center, std::move(items))
            .padding(Edges::horizontal, 8)
            .padding(Edges::vertical, 2)
            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .background(RoundedRectangle(4, RoundedCornerStyle::continuous)
                            .fill(Color::white().opacity(*hovered ? 0.05 : 0.0)))
            .contentShape(Rectangle())
            .onHover([hovered](bool in) { hovered.set(in); })
            .testTag("portfolio.row." + h.symbol);
    }
};

// A fetch error takes the place of both the subtotal and the rows, so an account shows either its
// error text or its holdings.
struct PortfolioAccountSection {
    PortfolioAccount account;

    View body(Context&) const {
        std::vector<View> header = {
            Text::verbatim(PortfolioCardView::accountName(account))
                .font(Font::system(10, Weight::semibold))
                .foregroundColor(Color::hex("#8E939C")),
            Spacer(2),
        };
        const double value = PortfolioCardView::value(account);
        // Without an error the subtotal still needs a value above zero, so an account whose
        // holdings have no prices lists them under its bare name.
        if (account.fetchError)
            header.push_back(Text::verbatim(*account.fetchError)
                                 .font(Font::system(9))
                                 .foregroundColor(Color::hex("#F4505E"))
                                 .lineLimit(1)
                                 .truncationMode(TruncationMode::tail)
                                 .testTag("portfolio.error." + account.id()));
        else if (!account.holdings.empty() && value > 0)
            header.push_back(Text::verbatim(PortfolioController::formatValue(value))
                                 .font(Font::system(10, Weight::medium).monospacedDigit())
                                 .foregroundColor(Color::hex("#8E939C")));
        std::vector<View> rows = {HStack(4, VAlign::center, std::move(header)).padding(Edges::horizontal, 8)};
        if (!account.fetchError)
            for (const auto& h : PortfolioCardView::byValue(account.holdings))
                rows.push_back(View(PortfolioHoldingRow{h}).id(h.symbol));
        return VStack(2, HAlign::leading, std::move(rows)).testTag("portfolio.account." + account.id());
    }
};

}  // namespace

// Holdings without a price count as 0: 2 units at 50 and 10 units at 0 give 100.
double PortfolioCardView::value(const PortfolioAccount& account) {
    double sum = 0;
    for (const auto& h : account.holdings) sum += h.amount * h.price;
    return sum;
}

double PortfolioCardView::totalUSD(const std::vector<PortfolioAccount>& accounts) {
    double sum = 0;
    for (const auto& a : accounts) sum += value(a);
    return sum;
}

// Sorts a copy, so the controller's published list keeps its order. For example, 0.5 at 60000
// (30000) goes before 10 at 2000 (20000), and holdings priced 0 sink below those with a positive
// value.
std::vector<PortfolioHolding> PortfolioCardView::byValue(const std::vector<PortfolioHolding>& holdings) {
    std::vector<PortfolioHolding> out = holdings;
    std::stable_sort(out.begin(), out.end(), [](const PortfolioHolding& a, const PortfolioHolding& b) {
        // The comparison has to be strict: with >=, two equal values would each come before the
        // other, which the sort does not allow.
        return a.amount * a.price > b.amount * b.price;
    });
    return out;
}

std::string PortfolioCardView::changeText(double change) {
    char buf[32];
    // Only the plus sign is written by hand, as a negative number prints its own minus. 1.24
    // becomes "+1.2%", and 0 counts as a gain and becomes "+0.0%".
    std::snprintf(buf, sizeof buf, change >= 0 ? "+%.1f%%" : "%.1f%%", change);
    return buf;
}

// An account that is not an exchange has to carry a wallet, because the wallet is dereferenced
// without a check.
std::string PortfolioCardView::accountName(const PortfolioAccount& account) {
    if (auto e = account.exchange()) return exchange_kind::displayName(*e);
    return account.wallet()->label;
}

// Spreads the prices evenly over the width and scales them to the full height, with y growing
// downwards. Prices 10, 20, 15 in a 36 by 14 box give (0, 14), (18, 0) and (36, 7): the lowest
// touches the bottom and the highest the top.
std::vector<Point> SparklineView::points(const std::vector<double>& prices, Size size) {
    std::vector<Point> out;
    // Must come before the minimum and maximum are read, since for an empty list both iterators
    // would be the end.
    if (prices.empty()) return out;
    auto [lo, hi] = std::minmax_element(prices.begin(), prices.end());
    double range = *hi - *lo;
    // Equal prices would divide zero by zero; with a range of 1 they form a flat line along the
    // bottom edge.
    if (range == 0) range = 1;
    size_t n = prices.size();
    for (size_t i = 0; i < n; ++i)
        out.push_back({n > 1 ? double(i) * size.width / double(n - 1) : 0,
                       size.height - (prices[i] - *lo) / range * size.height});
    return out;
}

View SparklineView::body(Context&) const {
    // The drawing closure holds its own copies of the prices and the flag, so it does not depend
    // on this view still existing when it runs. The points are worked out inside it because the
    // size is known only there.
    return Canvas([prices = prices, positive = positive](GraphicsContext& g, Size size) {
        strokeLine(g, thinnedForDrawing(points(prices, size), size.width), Color::hex(positive ? kPositive : kNegative),
                   1.2);
    });
}

// The controller pointer defaults to null and must be set before this runs, as it is dereferenced
// at once.
View PortfolioCardView::body(Context& ctx) const {
    ctx.observe(*portfolio);
    const Defaults& defaults = portfolio->defaults();
    const PillDefinition* def = PillCatalog::definition(kPortfolioPillId);
    // The pill's definition supplies the default colour for the lookup in the stored colours; if
    // there is no definition, the fixed colour is used.
    const std::string dot =
        def ? PillColors::color(kPortfolioPillId, def->defaultColor, PillColors::stored(defaults)) : "#FFD700";
    const auto& accounts = *portfolio->accounts;
    const double total = totalUSD(accounts);

    std::vector<View> headerItems = {
        Circle().fill(Color::hex(dot)).frame(7, 7),
        Text::verbatim(L("Portfolio")).font(Font::system(12, Weight::semibold)).foregroundColor(Color::hex("#F5F6F8")),
        Spacer(2),
    };
    if (*portfolio->loaded && total > 0)
        headerItems.push_back(Text::verbatim(PortfolioController::formatValue(total))
                                  .font(Font::system(11, Weight::medium).monospacedDigit())
                                  .foregroundColor(Color::hex("#C5C8CD"))
                                  .testTag("portfolio.total"));
    View header = HStack(6, VAlign::center, std::move(headerItems)).padding(EdgeInsets{6, 108, 0, 36});

    View content;
    // An empty account list means two things: before the first load it reads as loading,
    // afterwards as no accounts configured.
    if (!*portfolio->loaded || accounts.empty()) {
        content = Text::verbatim(L(*portfolio->loaded ? "portfolio.no-accounts" : "Loading…"))
                      .font(Font::system(11))
                      .foregroundColor(Color::hex("#6B7079"))
                      .padding(EdgeInsets{8, 116, 0, 12})
                      .testTag("portfolio.status");
    } else {
        std::vector<View> sections;
        for (const auto& a : accounts) sections.push_back(View(PortfolioAccountSection{a}).id(a.id()));
        content = ScrollView(ScrollAxes::vertical, false, VStack(6, HAlign::leading, std::move(sections)))
                      .padding(EdgeInsets{5, 108, 0, 12});
    }
    // The appear handler captures this pointer by value instead of the view, so it needs the
    // controller to live on but not the view.
    PortfolioController* p = portfolio;
    return VStack(0, HAlign::leading, {header, content})
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
        .padding(Edges::top, 4)
        .onAppear([p] { p->refreshIfStale(30); })
        .testTag("portfolio.card");
}

}  // namespace lf
