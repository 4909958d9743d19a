/*
 * Draws the crypto card: a header with the exchange name over either a scrolling list of quotes or
 * one status line. The body reads quotes, alert symbol and missing coins from the controller, puts
 * the alerted coin first and gives each quote a clickable row with price, 24-hour change and
 * sparkline. A sparkline's values are scaled to points, thinned, then stroked in pieces on a
 * canvas. On appearing, the card asks the controller to refresh stale quotes.
 */
#include "App/Crypto/CryptoCardView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/GraphicsContext.h"
#include "YarvoKit/PillCatalog.h"
#include "YarvoKit/PillColors.h"

namespace lf {

using namespace ui;

namespace {

const char* kGreen = "#22C55E";
const char* kRed = "#F4505E";

// One quote as a button that opens its trade page; `crypto` must be set and outlive the row, as
// the click handler keeps the bare pointer.
struct CryptoRow {
    CryptoQuote quote;
    bool highlighted = false;
    CryptoController* crypto = nullptr;
    std::string currency;

    View body(Context& ctx) const {
        auto hovered = ctx.state(false);
        const double change = CryptoCardView::change(quote);
        // No change, or no opening price to compare with, counts as green; red needs a real fall.
        const ui::Color changeColor = Color::hex(quote.open24h > 0 && change < 0 ? kRed : kGreen);
        ui::Color fill = highlighted ? changeColor.opacity(*hovered ? 0.16 : 0.10)
                                     : Color::white().opacity(*hovered ? 0.05 : 0.0);
        View content =
            HStack(6, VAlign::center,
                   {
                       Text::verbatim(quote.symbol)
                           .font(Font::system(11, Weight::semibold))
                           .foregroundColor(Color::hex("#E8E9EC"))
                           .lineLimit(1)
                           .frame(30, std::nullopt, Alignment::leading()),
                       View(CryptoSparkline{quote.spark, changeColor}).frame(30, 12),
                       Spacer(2),
                       Text::verbatim(CryptoController::format(quote.price, currency))
                           .font(Font::system(11, Weight::medium).monospacedDigit())
                           .foregroundColor(Color::hex("#C5C8CD"))
                           .lineLimit(1)
                           .fixedSize()
                           .testTag("crypto.price." + quote.symbol),
                       Text::verbatim(CryptoCardView::changeText(quote))
                           .font(Font::system(10, Weight::medium).monospacedDigit())
                           .foregroundColor(changeColor)
                           .lineLimit(1)
                           .fixedSize()
                           .testTag("crypto.change." + quote.symbol),
                   })
                .padding(Edges::horizontal, 8)
                .padding(Edges::vertical, 3)
                .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                .background(RoundedRectangle(5, RoundedCornerStyle::continuous).fill(fill));
        CryptoController* c = crypto;
        std::string symbol = quote.symbol;
        return Button([c, symbol] { c->openTradePage(symbol); }, content)
            .buttonStyle(ButtonStyle::plain)
            .onHover([hovered](bool in) { hovered.set(in); })
            .testTag("crypto.row." + quote.symbol);
    }
};

}  // namespace

std::vector<CryptoQuote> CryptoCardView::ordered(const std::vector<CryptoQuote>& quotes,
                                                 const std::optional<std::string>& alertSymbol) {
    std::vector<CryptoQuote> out = quotes;
    if (!alertSymbol) return out;
    // The rotation moves one element and keeps the rest in order: A, B, C with C alerted becomes
    // C, A, B. A symbol that is not in the list leaves the order as it was.
    auto it = std::find_if(out.begin(), out.end(), [&](const CryptoQuote& q) { return q.symbol == *alertSymbol; });
    if (it != out.end()) std::rotate(out.begin(), it, it + 1);
    return out;
}

double CryptoCardView::change(const CryptoQuote& q) {
    // Percent since the opening price: 200 to 210 gives 5. An opening price of zero or less gives
    // 0, which avoids the division.
    return q.open24h > 0 ? (q.price - q.open24h) / q.open24h * 100 : 0;
}

std::string CryptoCardView::changeText(const CryptoQuote& q) {
    double c = change(q);
    char buf[64];
    // The sign is written apart from the absolute value so that a fall gets a true minus sign
    // instead of a hyphen: a change of -3.456 reads "−3.46 %".
    std::snprintf(buf, sizeof buf, "%s%.2f %%", c >= 0 ? "+" : "\u2212", std::fabs(c));
    return buf;
}

// Spreads the values evenly over the width, with y growing downwards: 10, 20, 15 in a 30 by 12 box
// give (0, 12), (15, 0), (30, 6). Fewer than two values give no points, which also keeps n - 1
// from being zero.
std::vector<Point> CryptoSparkline::points(const std::vector<double>& values, Size size) {
    std::vector<Point> out;
    if (values.size() < 2) return out;
    auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    // Floors the range at a ten-thousandth of the highest value so that tiny moves are not blown
    // up to full height: 100 and 100.001 end up a tenth of the height apart. Equal values lie on
    // the bottom edge.
    double range = std::max(*hi - *lo, *hi * 0.0001);
    size_t n = values.size();
    for (size_t i = 0; i < n; ++i) {
        double y = range > 0 ? size.height * (1 - (values[i] - *lo) / range) : size.height;
        out.push_back({double(i) * size.width / double(n - 1), y});
    }
    return out;
}

std::vector<Point> thinnedForDrawing(const std::vector<Point>& points, double width) {
    (void)width;
    if (points.size() <= 3) return points;
    // Drops the points that lie within a tenth of a point of the line through their neighbours that stay
    // (Douglas-Peucker): a twentieth of a pixel at scale 2, so the stroke looks the same with far fewer joins.
    constexpr double kTolerance = 0.1;
    std::vector<bool> keep(points.size(), false);
    keep.front() = keep.back() = true;
    // Spans still to be checked, held on a stack in place of recursion. Both ends of each are
    // already kept, and the flags preserve the points' order whatever order the spans are taken
    // in.
    std::vector<std::pair<size_t, size_t>> spans{{0, points.size() - 1}};
    while (!spans.empty()) {
        auto [a, b] = spans.back();
        spans.pop_back();
        if (b <= a + 1) continue;
        const Point p = points[a], q = points[b];
        const double dx = q.x - p.x, dy = q.y - p.y, len = std::hypot(dx, dy);
        double worst = -1;
        size_t at = a;
        for (size_t i = a + 1; i < b; ++i) {
            // Distance from the line through p and q: for (0, 0) to (10, 0), the point (5, 2)
            // gives 20 / 10 = 2. If both ends coincide there is no line, so the distance to p is
            // used.
            double d = len > 0 ? std::fabs(dy * (points[i].x - p.x) - dx * (points[i].y - p.y)) / len
                               : std::hypot(points[i].x - p.x, points[i].y - p.y);
            if (d > worst) {
                worst = d;
                at = i;
            }
        }
        // Close enough to straight: everything between a and b stays dropped. Otherwise the
        // farthest point is kept and both parts are checked, each shorter than before, so the loop
        // ends.
        if (worst <= kTolerance) continue;
        keep[at] = true;
        spans.push_back({a, at});
        spans.push_back({at, b});
    }
    std::vector<Point> out;
    for (size_t i = 0; i < points.size(); ++i)
        if (keep[i]) out.push_back(points[i]);
    return out;
}

void strokeLine(GraphicsContext& g, const std::vector<Point>& points, Color color, double lineWidth) {
    if (points.size() < 2) return;
    const StrokeStyle style{.lineWidth = lineWidth, .lineCap = LineCap::round, .lineJoin = LineJoin::round};
    constexpr size_t kPiece = 48;
    auto draw = [&](GraphicsContext& c, Color ink) {
        // Pieces have up to 48 segments and share their end points, so the line has no gaps: 100
        // points give 0 to 48, 48 to 96 and 96 to 99. The condition prevents a piece of a single
        // point.
        for (size_t start = 0; start + 1 < points.size(); start += kPiece) {
            Path path;
            path.move(points[start]);
            for (size_t i = start + 1; i < points.size() && i <= start + kPiece; ++i) path.addLine(points[i]);
            c.stroke(path, ink, style);
        }
    };
    // Up to 49 points fit in one piece with no shared ends, and opaque ink hides them, so neither
    // case needs the layer.
    if (points.size() <= kPiece + 1 || color.alpha >= 1) return draw(g, color);
    // Translucent ink goes on opaque in a layer, so that the pieces' shared ends do not show darker.
    g.opacity *= color.alpha;
    g.drawLayer([&](GraphicsContext& layer) { draw(layer, color.opacity(1)); });
}

View CryptoSparkline::body(Context&) const {
    // Values and colour are captured by copy, so drawing does not depend on this view still
    // existing.
    return Canvas([values = values, color = color](GraphicsContext& g, Size size) {
        strokeLine(g, thinnedForDrawing(points(values, size), size.width), color.opacity(0.85), 1.2);
    });
}

View CryptoCardView::body(Context& ctx) const {
    ctx.observe(*crypto);
    const Defaults& defaults = crypto->defaults();
    const CryptoExchange exchange = CryptoSettings::exchange(defaults);
    const std::string currency = CryptoSettings::currency(defaults);
    const PillDefinition* def = PillCatalog::definition(kCryptoPillId);
    const std::string dot =
        def ? PillColors::color(kCryptoPillId, def->defaultColor, PillColors::stored(defaults)) : "#F7931A";

    View header = HStack(6, VAlign::center,
                         {
                             Circle().fill(Color::hex(dot)).frame(7, 7),
                             Text::verbatim("Crypto")
                                 .font(Font::system(12, Weight::semibold))
                                 .foregroundColor(Color::hex("#F5F6F8")),
                             Text::verbatim(crypto_exchange::displayName(exchange))
                                 .font(Font::system(11))
                                 .foregroundColor(Color::hex("#8E939C"))
                                 .testTag("crypto.exchange"),
                             Text::verbatim("24h").font(Font::system(10)).foregroundColor(Color::hex("#6B7079")),
                             Spacer(2),
                         })
                      .padding(EdgeInsets{6, 108, 0, 36});

    View content;
    const auto& quotes = *crypto->quotes;
    // Quotes at hand are shown whatever `loaded` says; missing coins are listed only beneath at
    // least one quote.
    if (!quotes.empty()) {
        std::vector<View> rows;
        for (const auto& q : ordered(quotes, *crypto->alertSymbol)) {
            bool highlighted = crypto->alertSymbol->has_value() && **crypto->alertSymbol == q.symbol;
            // Identified by symbol, not position, because an alert can move the row.
            rows.push_back(View(CryptoRow{q, highlighted, crypto, currency}).id(q.symbol));
        }
        if (!crypto->missing->empty()) {
            std::string list;
            for (const auto& m : *crypto->missing) list += (list.empty() ? "" : ", ") + m;
            rows.push_back(Text::verbatim(L("crypto.not-listed %@", list))
                               .font(Font::system(10))
                               .foregroundColor(Color::hex("#4D5159"))
                               .lineLimit(1)
                               .truncationMode(TruncationMode::tail)
                               .padding(Edges::horizontal, 8)
                               .testTag("crypto.missing"));
        }
        content = ScrollView(ScrollAxes::vertical, false, VStack(3, HAlign::leading, std::move(rows)))
                      .padding(EdgeInsets{5, 108, 0, 12});
    } else {
        std::string text;
        // The order matters: until `loaded` is set, an empty list says nothing about the coins.
        // After that, configured coins without quotes are reported as unavailable from the
        // exchange, and a setting that parses to no coins gets its own text.
        if (!*crypto->loaded)
            text = L("Loading…");
        else if (!CryptoSettings::parseCoins(CryptoSettings::coinText(defaults)).empty())
            text = L("crypto.unavailable %@", crypto_exchange::displayName(exchange));
        else
            text = L("crypto.no-coins");
        content = Text::verbatim(text)
                      .font(Font::system(11))
                      .foregroundColor(Color::hex("#6B7079"))
                      .padding(EdgeInsets{8, 116, 0, 12})
                      .testTag("crypto.status");
    }
    CryptoController* c = crypto;
    return VStack(0, HAlign::leading, {header, content})
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
        .padding(Edges::top, 4)
        .onAppear([c] { c->refreshIfStale(20); })
        .testTag("crypto.card");
}

}  // namespace lf
