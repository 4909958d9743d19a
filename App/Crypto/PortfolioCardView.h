#pragma once
// The island's portfolio card: the total in US dollars, then each account with its holdings, most valuable first.
#include <vector>

#include "App/Crypto/PortfolioController.h"
#include "Platform/UI/View.h"

namespace lf {

struct PortfolioCardView {
    PortfolioController* portfolio = nullptr;

    static double totalUSD(const std::vector<PortfolioAccount>& accounts);
    static double value(const PortfolioAccount& account);
    // Descending by value; equal values keep their delivered order.
    static std::vector<PortfolioHolding> byValue(const std::vector<PortfolioHolding>& holdings);
    // "+1.2%" or "-2.5%".
    static std::string changeText(double change);
    static std::string accountName(const PortfolioAccount& account);
    ui::View body(ui::Context& ctx) const;
};

struct SparklineView {
    std::vector<double> prices;
    bool positive = true;
    static std::vector<ui::Point> points(const std::vector<double>& prices, ui::Size size);
    ui::View body(ui::Context&) const;
};

}  // namespace lf
