#pragma once
// The island's crypto card: one line per quoted coin with its price, 24-hour change and hourly line.
#include <string>
#include <vector>

#include "App/Crypto/CryptoTicker.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/View.h"

namespace lf {

struct CryptoCardView {
    CryptoController* crypto = nullptr;

    // The quotes with the alerting coin, when quoted, moved to the top.
    static std::vector<CryptoQuote> ordered(const std::vector<CryptoQuote>& quotes,
                                            const std::optional<std::string>& alertSymbol);
    // "+1.98 %" or "−9.09 %" (U+2212), from the price and the price a day earlier.
    static std::string changeText(const CryptoQuote& q);
    static double change(const CryptoQuote& q);
    ui::View body(ui::Context& ctx) const;
};

// The points of a line, thinned for drawing: the points that lie within a tenth of a point of the simplified line
// go, so a long line draws the same with far fewer joins.
std::vector<ui::Point> thinnedForDrawing(const std::vector<ui::Point>& points, double width);

// Strokes a line of points in one colour with round caps and joins. A long line goes in pieces of a few dozen
// segments inside one layer: the rasteriser's cost grows faster than the length of one path, and pieces that meet
// with round caps look the same as one path with round joins.
void strokeLine(ui::GraphicsContext& g, const std::vector<ui::Point>& points, ui::Color color, double lineWidth);

// A line through the values, highest at the top edge, lowest at the bottom; nothing for fewer than two.
struct CryptoSparkline {
    std::vector<double> values;
    ui::Color color;
    static std::vector<ui::Point> points(const std::vector<double>& values, ui::Size size);
    ui::View body(ui::Context&) const;
};

}  // namespace lf
