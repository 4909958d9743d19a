// The crypto and portfolio cards: their texts, order, highlight, lines and clicks, each state rendered to a picture.
#include <gtest/gtest.h>

#include "App/AgentCards/CardTestSupport.h"
#include "App/Crypto/CryptoCardView.h"
#include "App/Crypto/PortfolioCardView.h"
#include "App/State/AppState.h"
#include "App/State/KeychainStore.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Services/SecretBackend.h"
#include "Platform/UI/Containers.h"

using namespace lf;
using namespace lf::test;
using namespace lf::ui;

namespace {

// The overview's card column on the island's black.
View onIsland(View card) { return ZStack({ui::Color::hex("#000000"), std::move(card)}).frame(620, 150); }

// Both cards on real controllers, with a virtual clock and storage that stays inside the test.
// Tests put a state straight into a controller's fields and refresh the view, so no prices have to
// be fetched.
struct Cards : ::testing::Test {
    Cards() {
        AppStateEnvironment se;
        se.defaults = &defaults;
        se.clock = &loop.clock();
        se.loop = &loop;
        state = std::make_unique<AppState>(std::move(se));
        // The last argument stands in for opening a browser: a clicked row's address lands in
        // opened.
        crypto = std::make_unique<CryptoController>(
            CryptoEnvironment{state.get(), &defaults, &http, &loop, [this](const std::string& u) { opened.push_back(u); }});
        portfolio = std::make_unique<PortfolioController>(
            PortfolioEnvironment{state.get(), &keychain, &defaults, &http, &loop});
        // Runs what is already queued on the loop, so that each test starts from a settled state.
        loop.runPending();
    }
    HostedView cryptoCard() {
        // The hosted size equals the frame set by onIsland(), so the coordinates of a row's frame
        // can be used directly to pick pixels from the picture.
        return HostedView(loop, [this] { return onIsland(View(CryptoCardView{crypto.get()})); }, {620, 150});
    }
    HostedView portfolioCard() {
        return HostedView(loop, [this] { return onIsland(View(PortfolioCardView{portfolio.get()})); }, {620, 150});
    }

    // The loop comes first because members below take its address and are destroyed before it. For
    // the same reason dir precedes defaults, and the state precedes the controllers that point to
    // it.
    ManualMainLoop loop;
    TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    KeychainStore keychain{std::make_shared<InMemorySecretBackend>()};
    Http http{&loop};
    std::unique_ptr<AppState> state;
    std::unique_ptr<CryptoController> crypto;
    std::unique_ptr<PortfolioController> portfolio;
    std::vector<std::string> opened;
};

// A repeatable jagged series: the offsets cycle through -2, 0, +2, -1 and +1 percent, on a rise of
// 0.1 percent per step. For base 100 it begins 98, 100.1, 102.2, 99.3, 101.4.
std::vector<double> wave(double base, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(base * (1 + 0.02 * ((i * 7) % 5 - 2) / 2.0 + 0.001 * i));
    return v;
}

}  // namespace

TEST(CryptoCardParts, ChangeTextsOrderAndLines) {
    // The change is measured against the second number: (64250.4 - 63000) / 63000 is 1.98 percent.
    // A fall is written with the true minus sign U+2212, and a reference of 0 gives +0.00 instead
    // of a division by zero.
    EXPECT_EQ(CryptoCardView::changeText({"BTC", 64250.4, 63000, {}}), "+1.98 %");
    EXPECT_EQ(CryptoCardView::changeText({"X", 0.5, 0.55, {}}), "\u22129.09 %");
    EXPECT_EQ(CryptoCardView::changeText({"X", 5, 0, {}}), "+0.00 %");

    std::vector<CryptoQuote> q = {{"BTC", 1, 1, {}}, {"ETH", 1, 1, {}}, {"SOL", 1, 1, {}}};
    auto symbols = [](const std::vector<CryptoQuote>& v) {
        std::vector<std::string> s;
        for (const auto& x : v) s.push_back(x.symbol);
        return s;
    };
    // The alerting coin moves to the front and the others keep their order. A symbol that is not
    // in the list changes nothing, just like no alert at all.
    EXPECT_EQ(symbols(CryptoCardView::ordered(q, "ETH")), (std::vector<std::string>{"ETH", "BTC", "SOL"}));
    EXPECT_EQ(symbols(CryptoCardView::ordered(q, "DOGE")), (std::vector<std::string>{"BTC", "ETH", "SOL"}));
    EXPECT_EQ(symbols(CryptoCardView::ordered(q, std::nullopt)), (std::vector<std::string>{"BTC", "ETH", "SOL"}));

    const Size box{30, 12};
    // One value makes no line, so nothing is drawn.
    EXPECT_TRUE(CryptoSparkline::points({5}, box).empty());
    auto flat = CryptoSparkline::points(std::vector<double>(24, 7), box);
    // With equal values there is no range to scale by; the line then lies on the bottom edge, y
    // being counted downwards from the top.
    for (const auto& p : flat) EXPECT_DOUBLE_EQ(p.y, 12);
    EXPECT_DOUBLE_EQ(flat.back().x, 30);
    auto two = CryptoSparkline::points({1, 2}, box);
    // The lowest value goes to the bottom and the highest to the top, with the points spread over
    // the full width: 1 lands at (0, 12) and 2 at (30, 0).
    EXPECT_EQ(two, (std::vector<ui::Point>{{0, 12}, {30, 0}}));

    // Long lines are thinned for drawing: a straight run collapses to its ends, a zigzag taller than a tenth of a
    // point keeps every corner.
    std::vector<ui::Point> straight, zigzag;
    for (int i = 0; i <= 1000; ++i) {
        straight.push_back({i * 0.3, 10 + i * 0.01});
        // The corners alternate between 10.25 and 10, a height of 0.25, which is above the tenth
        // of a point that thinning may flatten.
        zigzag.push_back({i * 0.3, i % 2 ? 10.0 : 10.25});
    }
    EXPECT_EQ(thinnedForDrawing(straight, 300), (std::vector<ui::Point>{straight.front(), straight.back()}));
    EXPECT_EQ(thinnedForDrawing(zigzag, 300), zigzag);

    EXPECT_TRUE(SparklineView::points({}, {36, 14}).empty());
    auto even = SparklineView::points({3, 3, 3}, {36, 14});
    for (const auto& p : even) EXPECT_DOUBLE_EQ(p.y, 14);

    // The portfolio card has its own format: one decimal, no space before the percent sign and a
    // plain hyphen for a fall. Zero still gets a plus.
    EXPECT_EQ(PortfolioCardView::changeText(0), "+0.0%");
    EXPECT_EQ(PortfolioCardView::changeText(-2.5), "-2.5%");
    // Quantity times price gives 50, 200 and 50. B comes first, and the tie between A and C keeps
    // the order in which they were given.
    std::vector<PortfolioHolding> h = {{"A", 1, 50, {}, {}}, {"B", 2, 100, {}, {}}, {"C", 50, 1, {}, {}}};
    auto sorted = PortfolioCardView::byValue(h);
    EXPECT_EQ(sorted[0].symbol, "B");
    EXPECT_EQ(sorted[1].symbol, "A");
    EXPECT_EQ(sorted[2].symbol, "C");
}

TEST_F(Cards, CryptoCardStatesAndAlertHighlight) {
    auto v = cryptoCard();
    EXPECT_EQ(v.text("crypto.status"), L("Loading…"));
    v.png("crypto-card-loading.png");

    crypto->loaded = true;
    // Loaded without quotes means the exchange could not be read; the message names the exchange
    // currently chosen in the settings.
    defaults.setString(CryptoSettings::exchangeKey, "okx");
    v.refresh();
    EXPECT_EQ(v.text("crypto.status"), L("crypto.unavailable %@", std::string("OKX")));
    defaults.setString(CryptoSettings::coinsKey, "");
    crypto->missing = std::vector<std::string>{};
    v.refresh();
    EXPECT_EQ(v.text("crypto.status"), L("crypto.no-coins"));

    // The exchange and currency matter again at the end, where the clicked row has to open the
    // BTC-USD page of this exchange.
    defaults.setString(CryptoSettings::exchangeKey, "coinbase");
    defaults.setString(CryptoSettings::currencyKey, "USD");
    // ETH stands in the middle, so it reaches the top row only if the alert moves it there.
    crypto->quotes = std::vector<CryptoQuote>{{"BTC", 64250.4, 63000, wave(63000, 24)},
                                              {"ETH", 3120.55, 3300, wave(3300, 24)},
                                              {"SOL", 0.5, 0.55, {0.55, 0.5}}};
    crypto->missing = std::vector<std::string>{"ADA", "DOT", "XRP"};
    crypto->alertSymbol = std::string("ETH");
    v.refresh();
    EXPECT_EQ(v.text("crypto.change.BTC"), "+1.98 %");
    EXPECT_EQ(v.text("crypto.change.SOL"), "\u22129.09 %");
    EXPECT_EQ(v.text("crypto.missing"), L("crypto.not-listed %@", std::string("ADA, DOT, XRP")));
    // Stops the test here if a row is missing, because the frames are dereferenced without a check
    // from this point on.
    ASSERT_TRUE(v.frame("crypto.row.ETH") && v.frame("crypto.row.BTC") && v.frame("crypto.row.SOL"));
    EXPECT_LT(v.frame("crypto.row.ETH")->y, v.frame("crypto.row.BTC")->y);
    EXPECT_LT(v.frame("crypto.row.BTC")->y, v.frame("crypto.row.SOL")->y);
    EXPECT_GE(v.frame("crypto.row.ETH")->x, 108);

    ui::Bitmap b = v.png("crypto-card-alert.png");
    // The alerting line lies on a red tint; the others on the black.
    auto eth = *v.frame("crypto.row.ETH");
    auto btc = *v.frame("crypto.row.BTC");
    // Sampled two points in from the row's left edge, at mid height, to hit the background and not
    // a letter. The 10 percent tint gives a red of about 0.096 and the hovered 16 percent about
    // 0.153, further apart than the tolerance of 0.03.
    expectColorNear(b.at(eth.x + 2, eth.midY()), over(ui::Color::hex("#F4505E").opacity(0.10), ui::Color::hex("#000000")),
                    0.03, "tinted line");
    expectColorNear(b.at(btc.x + 2, btc.midY()), ui::Color::hex("#000000"), 0.02, "plain line");

    // Hovering deepens the tinted line's tint and gives a plain line a faint white.
    v.graph.hover(ui::Point{eth.x + 2, eth.midY()});
    v.refresh();
    b = v.png("crypto-card-hover-alert.png");
    expectColorNear(b.at(eth.x + 2, eth.midY()), over(ui::Color::hex("#F4505E").opacity(0.16), ui::Color::hex("#000000")),
                    0.03, "hovered tinted line");
    // Moving the pointer to another row must also end the first row's hover, so both rows are
    // checked in the next picture.
    v.graph.hover(ui::Point{btc.x + 2, btc.midY()});
    v.refresh();
    b = v.png("crypto-card-hover-plain.png");
    expectColorNear(b.at(btc.x + 2, btc.midY()), over(ui::Color::white().opacity(0.05), ui::Color::hex("#000000")), 0.02,
                    "hovered plain line");
    expectColorNear(b.at(eth.x + 2, eth.midY()), over(ui::Color::hex("#F4505E").opacity(0.10), ui::Color::hex("#000000")),
                    0.03, "tinted line left");

    EXPECT_TRUE(v.click("crypto.row.BTC"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], *crypto_exchange::tradeURL(CryptoExchange::coinbase, "BTC-USD"));
}

TEST_F(Cards, PortfolioCardStatesAndSections) {
    auto v = portfolioCard();
    EXPECT_EQ(v.text("portfolio.status"), L("Loading…"));
    EXPECT_FALSE(v.has("portfolio.total"));

    portfolio->loaded = true;
    v.refresh();
    EXPECT_EQ(v.text("portfolio.status"), L("portfolio.no-accounts"));

    // The values are 50, 200, 50 and 0. ETH and DOGE tie, and FOO has a quantity but no price.
    PortfolioAccount binance{ExchangeKind::binance,
                             {{"ETH", 0.025, 2000, -2.5, {2100, 2050, 2000}},
                              {"BTC", 0.002, 100000, 0.0, {98000, 99000, 100000}},
                              {"DOGE", 500, 0.1, std::nullopt, {}},
                              {"FOO", 3, 0, std::nullopt, {}}},
                             std::nullopt};
    // An account that failed has an error and no holdings: its section shows the message, and it
    // adds nothing to the total.
    PortfolioAccount kraken{ExchangeKind::kraken, {}, std::string("EAPI:Invalid key")};
    // ETH is held here as well as on the exchange. The two holdings stay in their own sections,
    // and both count towards the total of 3,300.
    PortfolioAccount wallet{PortfolioWallet{WalletKind::ethereum, "0xabc", "Cold wallet"},
                            {{"ETH", 1.5, 2000, -2.5, {2100, 2050, 2000}}},
                            std::nullopt};
    portfolio->accounts = std::vector<PortfolioAccount>{binance, kraken, wallet};
    v.refresh();
    EXPECT_EQ(v.text("portfolio.total"), PortfolioController::formatValue(3000 + 200 + 50 + 50));
    EXPECT_EQ(v.text("portfolio.error.kraken"), "EAPI:Invalid key");
    // A holding without a price keeps its row but shows no value.
    EXPECT_FALSE(v.has("portfolio.value.FOO"));
    EXPECT_EQ(v.text("portfolio.change.BTC"), "+0.0%");
    // 200, then the first 50 (ETH), then the second 50 (DOGE), then the unpriced one.
    ASSERT_TRUE(v.frame("portfolio.row.BTC") && v.frame("portfolio.row.DOGE"));
    EXPECT_LT(v.frame("portfolio.row.BTC")->y, v.frame("portfolio.row.DOGE")->y);
    // The wallet has an ETH row with the same tag, so looking a row up by tag would be ambiguous.
    // The first four row tags in frame order belong to the first account; substr(14) cuts off
    // "portfolio.row.".
    std::vector<std::string> firstSection;
    for (const auto& f : v.frames)
        if (f.tag.starts_with("portfolio.row.") && firstSection.size() < 4) firstSection.push_back(f.tag.substr(14));
    // ETH stays ahead of DOGE at the same value of 50 because that is their order in the account.
    EXPECT_EQ(firstSection, (std::vector<std::string>{"BTC", "ETH", "DOGE", "FOO"}));
    v.png("portfolio-card.png");
}
