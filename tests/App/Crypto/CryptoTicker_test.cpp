#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>

#include "App/Crypto/CryptoHosts.h"
#include "App/Crypto/CryptoTicker.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

using namespace lf;
using json = nlohmann::json;
namespace ce = crypto_exchange;

TEST(CryptoSettings, CoinTextsPairsAndAddresses) {
    struct Coins {
        std::string text;
        std::vector<std::string> coins;
    } coinCases[] = {
        {"btc, eth,,sol", {"BTC", "ETH", "SOL"}},
        {"BTC/ETH-SOL", {"BTC", "ETH", "SOL"}},
        {"btc BTC Btc", {"BTC"}},
        {"ABCDEFGHIJK, ABCDEFGHIJ", {"ABCDEFGHIJ"}},
        {"a b c d e f g h i", {"A", "B", "C", "D", "E", "F", "G", "H"}},
        {"", {}},
        {" ,./ ", {}},
        {"btc.eth\nsol", {"BTC", "ETH", "SOL"}},
    };
    for (const auto& c : coinCases) EXPECT_EQ(CryptoSettings::parseCoins(c.text), c.coins) << c.text;

    EXPECT_EQ(ce::pair(CryptoExchange::okx, "BTC", "USD"), "BTC-USDT");
    EXPECT_EQ(ce::pair(CryptoExchange::coinbase, "BTC", "USD"), "BTC-USD");
    EXPECT_EQ(ce::pair(CryptoExchange::okx, "ETH", "EUR"), "ETH-EUR");
    EXPECT_EQ(ce::tradeURL(CryptoExchange::okx, "BTC-USDT"), std::string(CryptoHosts::okxWeb) + "/trade-spot/btc-usdt");
    EXPECT_EQ(ce::tradeURL(CryptoExchange::coinbase, "BTC-EUR"),
              std::string(CryptoHosts::coinbaseWeb) + "/advanced-trade/spot/BTC-EUR");
    EXPECT_EQ(ce::tickerURL(CryptoExchange::okx, "BTC-USDT"),
              std::string(CryptoHosts::okxApi) + "/api/v5/market/ticker?instId=BTC-USDT");
    EXPECT_EQ(ce::candlesURL(CryptoExchange::coinbase, "BTC-EUR"),
              std::string(CryptoHosts::coinbaseExchangeApi) + "/products/BTC-EUR/candles?granularity=3600");
}

TEST(CryptoSettings, StoredValuesFallBack) {
    test::TempDir dir;
    Defaults d{dir.path() / "d.json"};
    EXPECT_EQ(CryptoSettings::signature(d), "coinbase|EUR|BTC,ETH,SOL");
    d.setString(CryptoSettings::exchangeKey, "OKX");
    d.setString(CryptoSettings::currencyKey, "usd");
    EXPECT_EQ(CryptoSettings::signature(d), "coinbase|EUR|BTC,ETH,SOL");
    d.setString(CryptoSettings::exchangeKey, "okx");
    d.setString(CryptoSettings::currencyKey, "USD");
    d.setString(CryptoSettings::coinsKey, "doge");
    EXPECT_EQ(CryptoSettings::signature(d), "okx|USD|DOGE");
}

TEST(CryptoExchangeReplies, TickerAndCandleTables) {
    struct Ticker {
        CryptoExchange e;
        std::string body;
        std::optional<std::pair<double, double>> prices;
    } tickers[] = {
        {CryptoExchange::coinbase, R"({"last":"64000.5","open":"63000"})", std::make_pair(64000.5, 63000.0)},
        {CryptoExchange::coinbase, R"({"last":64000,"open":63000.25})", std::make_pair(64000.0, 63000.25)},
        {CryptoExchange::coinbase, R"({"last":"64k","open":"63000"})", std::nullopt},
        {CryptoExchange::coinbase, R"({"last":"1"})", std::nullopt},
        {CryptoExchange::coinbase, "not json", std::nullopt},
        {CryptoExchange::okx, R"({"code":"0","data":[{"last":"2.5","open24h":"2"}]})", std::make_pair(2.5, 2.0)},
        {CryptoExchange::okx, R"({"code":"51001","data":[{"last":"2.5","open24h":"2"}]})", std::nullopt},
        {CryptoExchange::okx, R"({"code":0,"data":[{"last":"2.5","open24h":"2"}]})", std::nullopt},
        {CryptoExchange::okx, R"({"code":"0","data":[]})", std::nullopt},
        {CryptoExchange::okx, R"({"data":[{"last":"2.5","open24h":"2"}]})", std::nullopt},
    };
    for (const auto& t : tickers) EXPECT_EQ(ce::parseTicker(t.e, t.body), t.prices) << t.body;

    json rows = json::array();
    for (int i = 0; i < 30; ++i) rows.push_back({1, 2, 3, 4, std::to_string(100 - i), 6});
    rows[1] = {1, 2, 3, 4};  // too short: skipped
    std::vector<double> expected;
    for (int i = 23; i >= 0; --i)
        if (i != 1) expected.push_back(100 - i);
    EXPECT_EQ(ce::parseCandles(CryptoExchange::coinbase, rows.dump()), expected);
    EXPECT_EQ(ce::parseCandles(CryptoExchange::okx, json{{"code", "1"}, {"data", rows}}.dump()), expected);
    EXPECT_TRUE(ce::parseCandles(CryptoExchange::okx, rows.dump()).empty());
    EXPECT_TRUE(ce::parseCandles(CryptoExchange::coinbase, R"([[1,2,3,4,5],"x"])").empty());
    EXPECT_TRUE(ce::parseCandles(CryptoExchange::coinbase, "{").empty());
}

TEST(CryptoController, PriceTextDigitsFollowTheValue) {
    test::ScopedEnv all("LC_ALL", "en_US.UTF-8");
    struct Case {
        double value;
        const char* currency;
        const char* text;
    } cases[] = {
        {64250.4, "USD", "$64,250"}, {1000, "USD", "$1,000"},   {999.99, "USD", "$999.99"},
        {2.5, "USD", "$2.50"},       {0.1234, "EUR", "\u20ac0.1234"}, {0.5, "USD", "$0.5000"},
    };
    for (const auto& c : cases) EXPECT_EQ(CryptoController::format(c.value, c.currency), c.text) << c.value;
}

namespace {

// The Coinbase Exchange market API on a loopback port, with prices the test sets per pair.
class CryptoPolling : public ::testing::Test {
  protected:
    CryptoPolling() {
        server.server().Get(R"(/products/([A-Z0-9]+)-([A-Z]+)/(stats|candles))",
                            [this](const httplib::Request& req, httplib::Response& res) {
                                std::string pair = std::string(req.matches[1]) + "-" + std::string(req.matches[2]);
                                bool candles = req.matches[3] == "candles";
                                {
                                    std::lock_guard lock(mutex);
                                    (candles ? candleRequests : tickerRequests).push_back(pair);
                                }
                                while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                std::lock_guard lock(mutex);
                                auto it = prices.find(pair);
                                if (it == prices.end()) {
                                    res.status = 404;
                                    return;
                                }
                                if (candles)
                                    res.set_content(R"([[0,0,0,0,)" + std::to_string(it->second) + R"(,0],[0,0,0,0,1,0]])",
                                                    "application/json");
                                else
                                    res.set_content(json{{"last", std::to_string(it->second)}, {"open", "100"}}.dump(),
                                                    "application/json");
                            });
        server.start();
        Http::setHostOverride(std::string(CryptoHosts::coinbaseExchangeApi), server.baseUrl());
        AppStateEnvironment se;
        se.defaults = &defaults;
        se.clock = &loop.clock();
        se.loop = &loop;
        state = std::make_unique<AppState>(std::move(se));
        controller = std::make_unique<CryptoController>(CryptoEnvironment{state.get(), &defaults, &http, &loop});
        reveal = NotificationCenter::shared().addObserver(IslandNotification::hookReveal,
                                                          [this](const std::any&) { ++reveals; });
    }
    ~CryptoPolling() override {
        hold = false;
        Http::clearHostOverrides();
    }

    void setPrice(const std::string& pair, double p) {
        std::lock_guard lock(mutex);
        prices[pair] = p;
    }
    void switchPill(bool on) {
        state->activeIntegrations.mutate([&](std::set<std::string>& s) {
            if (on)
                s.insert(kCryptoPillId);
            else
                s.erase(kCryptoPillId);
        });
        loop.runPending();
    }
    // Runs one more cycle to its end.
    void cycle() {
        auto before = controller->lastUpdate.get();
        if (controller->isPolling()) loop.advance(60);
        ASSERT_TRUE(loop.runUntil([&] { return controller->lastUpdate.get() != before; }));
    }
    size_t candles() {
        std::lock_guard lock(mutex);
        return candleRequests.size();
    }
    size_t tickers() {
        std::lock_guard lock(mutex);
        return tickerRequests.size();
    }
    std::vector<std::string> symbols() const {
        std::vector<std::string> out;
        for (const auto& q : *controller->quotes) out.push_back(q.symbol);
        return out;
    }

    ManualMainLoop loop;
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    Http http{&loop};
    std::unique_ptr<AppState> state;
    std::unique_ptr<CryptoController> controller;
    std::mutex mutex;
    std::map<std::string, double> prices;
    std::vector<std::string> tickerRequests, candleRequests;
    std::atomic<bool> hold{false};
    test::LoopbackHttpServer server;  // after what its handlers touch, so it stops first
    int reveals = 0;
    Subscription reveal;
};

}  // namespace

TEST_F(CryptoPolling, CyclesKeepCoinOrderListMissingCoinsAndFetchCandlesEveryTenMinutes) {
    defaults.setString(CryptoSettings::coinsKey, "ada, btc, dot, eth, xrp");
    setPrice("BTC-EUR", 64000);
    setPrice("ETH-EUR", 3000);
    loop.runPending();
    EXPECT_FALSE(controller->isPolling());
    EXPECT_EQ(tickers(), 0u);

    switchPill(true);
    ASSERT_TRUE(loop.runUntil([&] { return *controller->loaded; }));
    EXPECT_EQ(symbols(), (std::vector<std::string>{"BTC", "ETH"}));
    EXPECT_EQ(*controller->missing, (std::vector<std::string>{"ADA", "DOT", "XRP"}));
    EXPECT_EQ(controller->quotes->at(0).spark, (std::vector<double>{1, 64000}));
    EXPECT_EQ(controller->quotes->at(0).open24h, 100);
    EXPECT_EQ(candles(), 2u);

    setPrice("BTC-EUR", 65000);
    setPrice("DOT-EUR", 7);
    cycle();  // 60 s later: no candles, lines carried over
    EXPECT_EQ(candles(), 2u);
    EXPECT_EQ(symbols(), (std::vector<std::string>{"BTC", "DOT", "ETH"}));
    EXPECT_EQ(controller->quotes->at(0).price, 65000);
    EXPECT_EQ(controller->quotes->at(0).spark, (std::vector<double>{1, 64000}));
    EXPECT_TRUE(controller->quotes->at(1).spark.empty());

    for (int i = 0; i < 10; ++i) cycle();  // more than 600 s since the last candles
    EXPECT_GT(candles(), 2u);

    controller->refreshIfStale(20);
    EXPECT_EQ(loop.runPending(), 0);  // nothing newer than 20 s: no cycle

    switchPill(false);
    EXPECT_FALSE(controller->isPolling());
    EXPECT_TRUE(controller->quotes->empty());
    EXPECT_FALSE(*controller->loaded);
    EXPECT_FALSE(controller->lastUpdate->has_value());
}

TEST_F(CryptoPolling, MoveAlertsFollowTheThresholdAndFocusTheCryptoPill) {
    defaults.setString(CryptoSettings::coinsKey, "BTC, ETH");
    defaults.setBool(CryptoSettings::alertEnabledKey, true);
    defaults.setDouble(CryptoSettings::alertPercentKey, -2);  // acts as 5
    state->tasks = std::vector<AgentTask>{AgentTask{.id = kCryptoPillId}};
    setPrice("BTC-EUR", 100);
    setPrice("ETH-EUR", 100);
    switchPill(true);
    ASSERT_TRUE(loop.runUntil([&] { return *controller->loaded; }));

    struct Step {
        double btc, eth;
        std::optional<std::string> alert;
        int reveals;
    } steps[] = {
        {104.99, 95.01, std::nullopt, 0},
        {105, 100, "BTC", 1},           // equality alerts; BTC's reference moves to 105
        {110.24, 120, "ETH", 2},        // BTC below 110.25: ETH alerts
        {110.25, 200, "BTC", 3},        // both cross: only the first coin of the list
        {110.25, 200, "ETH", 4},        // ETH's reference stayed at 120, so 200 still alerts, a cycle later
    };
    for (const auto& s : steps) {
        setPrice("BTC-EUR", s.btc);
        setPrice("ETH-EUR", s.eth);
        cycle();
        EXPECT_EQ(*controller->alertSymbol, s.alert) << s.btc << " " << s.eth;
        EXPECT_EQ(reveals, s.reveals) << s.btc << " " << s.eth;
    }
    EXPECT_EQ(*state->focusId, kCryptoPillId);

    // An expanded island keeps its focus.
    state->focusId = std::string("integration_github");
    state->mode = IslandMode::expanded;
    setPrice("BTC-EUR", 200);
    cycle();
    EXPECT_EQ(*controller->alertSymbol, "BTC");
    EXPECT_EQ(*state->focusId, "integration_github");
}

TEST_F(CryptoPolling, AlertsSwitchedOffKeepTheFirstReferences) {
    defaults.setString(CryptoSettings::coinsKey, "BTC");
    setPrice("BTC-EUR", 100);
    switchPill(true);
    ASSERT_TRUE(loop.runUntil([&] { return *controller->loaded; }));
    setPrice("BTC-EUR", 150);
    cycle();
    EXPECT_FALSE(controller->alertSymbol->has_value());
    defaults.setBool(CryptoSettings::alertEnabledKey, true);
    setPrice("BTC-EUR", 106);
    cycle();
    EXPECT_EQ(*controller->alertSymbol, "BTC");
}

TEST_F(CryptoPolling, ACycleStartedBeforeACurrencyChangePublishesNothing) {
    defaults.setString(CryptoSettings::coinsKey, "BTC");
    defaults.setBool(CryptoSettings::alertEnabledKey, true);
    setPrice("BTC-EUR", 100);
    setPrice("BTC-USD", 120);
    switchPill(true);
    ASSERT_TRUE(loop.runUntil([&] { return *controller->loaded; }));

    hold = true;
    loop.advance(60);  // a EUR cycle is now waiting on the server
    ASSERT_TRUE(loop.runUntil([&] {
        std::lock_guard lock(mutex);
        return tickerRequests.size() == 2;
    }));
    defaults.setString(CryptoSettings::currencyKey, "USD");
    controller->settingsChanged();
    EXPECT_FALSE(*controller->loaded);
    hold = false;

    // The EUR answer arrives first; only the USD cycle that follows may publish.
    ASSERT_TRUE(loop.runUntil([&] { return *controller->loaded; }));
    ASSERT_EQ(controller->quotes->size(), 1u);
    EXPECT_EQ(controller->quotes->at(0).price, 120);
    EXPECT_FALSE(controller->alertSymbol->has_value());
    EXPECT_EQ(reveals, 0);
    std::lock_guard lock(mutex);
    EXPECT_EQ(tickerRequests.back(), "BTC-USD");
}

TEST_F(CryptoPolling, AnEmptyCoinListLoadsWithoutARequest) {
    defaults.setString(CryptoSettings::coinsKey, " , ");
    switchPill(true);
    EXPECT_TRUE(*controller->loaded);
    EXPECT_TRUE(controller->quotes->empty());
    EXPECT_TRUE(controller->missing->empty());
    EXPECT_FALSE(controller->lastUpdate->has_value());
    EXPECT_EQ(tickers(), 0u);
}
