#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>

#include "App/Crypto/CryptoHosts.h"
#include "App/Crypto/PortfolioController.h"
#include "App/State/AppState.h"
#include "App/State/KeychainStore.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Services/SecretBackend.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

using namespace lf;
using json = nlohmann::json;

TEST(PortfolioController, AnswerReadingsAndNumberTexts) {
    auto rates = PortfolioController::parseRates(R"({"data":{"currency":"USD","rates":{"eur":"0.8","BTC":0.00001,"ZERO":"0","X":"n/a"}}})");
    EXPECT_EQ(rates.size(), 2u);
    EXPECT_DOUBLE_EQ(rates["EUR"], 1.25);
    EXPECT_DOUBLE_EQ(rates["BTC"], 100000);
    EXPECT_TRUE(PortfolioController::parseRates(R"({"rates":{"EUR":"0.8"}})").empty());

    EXPECT_EQ(PortfolioController::parseStats(R"({"last":"110","open":"100"})"),
              (PortfolioController::PriceInfo{110, 10.0, {}}));
    EXPECT_EQ(PortfolioController::parseStats(R"({"last":"110"})"), (PortfolioController::PriceInfo{110, std::nullopt, {}}));
    EXPECT_EQ(PortfolioController::parseStats(R"({"last":"110","open":0})"), (PortfolioController::PriceInfo{110, 0.0, {}}));
    EXPECT_FALSE(PortfolioController::parseStats(R"({"open":"100"})"));

    json rows = json::array();
    for (int i = 0; i < 10; ++i) rows.push_back({0, 0, 0, 0, 10 - i});
    rows[2] = {0, 0};
    EXPECT_EQ(PortfolioController::parseDailyCloses(rows.dump()), (std::vector<double>{4, 5, 6, 7, 9, 10}));
    EXPECT_TRUE(PortfolioController::parseDailyCloses(R"([[0,0,0,0,1],{}])").empty());

    struct Amount {
        double value;
        const char* text;
    } amounts[] = {{0, "0"}, {0.5, "0.50000000"}, {12.5, "12.5000"}, {25000, "25000"}, {-0.25, "-0.25000000"}};
    for (const auto& a : amounts) EXPECT_EQ(PortfolioController::formatAmount(a.value), a.text);
    test::ScopedEnv all("LC_ALL", "en_US.UTF-8");
    struct Value {
        double usd;
        const char* text;
    } values[] = {{1500.75, "$1,501"}, {15.5, "$15.5"}, {15, "$15"}, {0.25, "$0.25"}, {0.123456, "$0.1235"}};
    for (const auto& v : values) EXPECT_EQ(PortfolioController::formatValue(v.usd), v.text) << v.usd;
}

namespace {

class PortfolioPolling : public ::testing::Test {
  protected:
    PortfolioPolling() {
        auto& s = server.server();
        s.Get("/api/v3/account", [this](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));  // finishes last
            ++balanceRequests;
            res.status = binanceStatus;
            res.set_content(binanceStatus == 200 ? R"({"balances":[{"asset":"BTC","free":"0.5","locked":"0"},
                                {"asset":"USDT","free":"100","locked":"0"},{"asset":"EUR","free":"10","locked":"0"}]})"
                                                 : R"({"msg":"Invalid API-key"})",
                            "application/json");
        });
        s.Get("/v5/account/wallet-balance", [this](const httplib::Request&, httplib::Response& res) {
            ++balanceRequests;
            res.set_content(R"({"result":{"list":[{"coin":[{"coin":"BTC","walletBalance":"1"},{"coin":"USD","walletBalance":"5"},
                               {"coin":"DAI","walletBalance":"3"}]}]}})",
                            "application/json");
        });
        s.Post("/", [this](const httplib::Request&, httplib::Response& res) {
            ++balanceRequests;
            res.set_content(R"({"result":"0xde0b6b3a7640000"})", "application/json");
        });
        s.Get("/v2/exchange-rates", [this](const httplib::Request&, httplib::Response& res) {
            res.status = ratesStatus;
            res.set_content(R"({"data":{"rates":{"EUR":"0.8","USDT":"1.0010010010010010","BTC":"0.00002"}}})",
                            "application/json");
        });
        s.Get(R"(/products/([A-Z]+)-USD/(stats|candles))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string symbol = req.matches[1];
            {
                std::lock_guard lock(mutex);
                market.push_back(symbol + " " + std::string(req.matches[2]));
            }
            if (symbol == "USDT" || symbol == "DAI") {
                res.status = 404;
                return;
            }
            if (req.matches[2] == "stats")
                res.set_content(symbol == "ETH" ? R"({"last":"2000"})" : R"({"last":"60000","open":"50000"})",
                                "application/json");
            else
                res.set_content(R"([[0,0,0,0,"59000"],[0,0,0,0,58000]])", "application/json");
        });
        server.start();
        for (auto host : {CryptoHosts::binanceApi, CryptoHosts::bybitApi, CryptoHosts::coinbaseApi,
                          CryptoHosts::coinbaseExchangeApi, CryptoHosts::ethereumRpc[0]})
            Http::setHostOverride(std::string(host), server.baseUrl());
        AppStateEnvironment se;
        se.defaults = &defaults;
        se.clock = &loop.clock();
        se.loop = &loop;
        state = std::make_unique<AppState>(std::move(se));
        controller = std::make_unique<PortfolioController>(
            PortfolioEnvironment{state.get(), &keychain, &defaults, &http, &loop});
    }
    ~PortfolioPolling() override { Http::clearHostOverrides(); }

    PortfolioSettings settings() { return PortfolioSettings(keychain, defaults); }
    void switchPill(bool on) {
        state->activeIntegrations.mutate([&](std::set<std::string>& s) {
            if (on)
                s.insert(kPortfolioPillId);
            else
                s.erase(kPortfolioPillId);
        });
        loop.runPending();
    }
    const PortfolioHolding& holding(size_t account, const std::string& symbol) {
        for (const auto& h : controller->accounts->at(account).holdings)
            if (h.symbol == symbol) return h;
        static PortfolioHolding none;
        ADD_FAILURE() << "no " << symbol;
        return none;
    }

    ManualMainLoop loop;
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    KeychainStore keychain{std::make_shared<InMemorySecretBackend>()};
    Http http{&loop};
    std::unique_ptr<AppState> state;
    std::unique_ptr<PortfolioController> controller;
    std::mutex mutex;
    std::vector<std::string> market;
    std::atomic<int> balanceRequests{0}, binanceStatus{200}, ratesStatus{200};
    test::LoopbackHttpServer server;  // after what its handlers touch, so it stops first
};

}  // namespace

TEST_F(PortfolioPolling, AccountsComeInConfiguredOrderAndArePricedWithFallbacks) {
    const std::string eth = "0x52908400098527886E0F7030069857D2E4169EE7";
    settings().addWallet({WalletKind::ethereum, eth, "Main"});
    settings().save(ExchangeKind::bybit, "k", "s", "");
    settings().save(ExchangeKind::binance, "k", "s", "");
    loop.runPending();
    EXPECT_FALSE(controller->isPolling());
    EXPECT_EQ(balanceRequests, 0);

    switchPill(true);
    ASSERT_TRUE(loop.runUntil([&] { return *controller->loaded; }));
    ASSERT_EQ(controller->accounts->size(), 3u);
    EXPECT_EQ(controller->accounts->at(0).id(), "binance");
    EXPECT_EQ(controller->accounts->at(1).id(), "bybit");
    EXPECT_EQ(controller->accounts->at(2).id(), eth);

    const auto& btc = holding(0, "BTC");
    EXPECT_EQ(btc.price, 60000);
    EXPECT_DOUBLE_EQ(*btc.change24h, 20);
    EXPECT_EQ(btc.priceHistory, (std::vector<double>{58000, 59000}));
    EXPECT_EQ(holding(1, "BTC"), (PortfolioHolding{"BTC", 1, 60000, 20.0, {58000, 59000}}));
    EXPECT_NEAR(holding(0, "USDT").price, 0.999, 1e-9);  // market failed: the rate table's price
    EXPECT_FALSE(holding(0, "USDT").change24h);
    EXPECT_DOUBLE_EQ(holding(0, "EUR").price, 1.25);     // fiat: rate only
    EXPECT_EQ(holding(1, "USD").price, 1.0);
    EXPECT_EQ(holding(1, "DAI").price, 1.0);             // stablecoin with no price anywhere
    EXPECT_EQ(holding(2, "ETH"), (PortfolioHolding{"ETH", 1, 2000, std::nullopt, {58000, 59000}}));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(std::count(market.begin(), market.end(), "BTC stats"), 1);  // held twice, asked once
        EXPECT_EQ(std::count(market.begin(), market.end(), "EUR stats"), 0);
        EXPECT_EQ(std::count(market.begin(), market.end(), "USD stats"), 0);
    }
    EXPECT_TRUE(controller->lastUpdate->has_value());

    // Without the rate table: EUR stays unpriced, USD and the stablecoins still count 1.
    ratesStatus = 500;
    loop.advance(121);
    auto before = *controller->lastUpdate;
    ASSERT_TRUE(loop.runUntil([&] { return *controller->lastUpdate != before; }));
    EXPECT_EQ(holding(0, "EUR").price, 0);
    EXPECT_EQ(holding(0, "USDT").price, 1.0);
    EXPECT_EQ(holding(1, "USD").price, 1.0);

    switchPill(false);
    EXPECT_TRUE(controller->accounts->empty());
    EXPECT_FALSE(*controller->loaded);
    EXPECT_FALSE(controller->isPolling());
}

TEST_F(PortfolioPolling, OneFailingAccountCarriesItsTextAndTheOthersArePriced) {
    settings().save(ExchangeKind::binance, "k", "s", "");
    settings().save(ExchangeKind::bybit, "k", "s", "");
    binanceStatus = 401;
    switchPill(true);
    ASSERT_TRUE(loop.runUntil([&] { return *controller->loaded; }));
    EXPECT_EQ(controller->accounts->at(0).fetchError, R"({"msg":"Invalid API-key"})");
    EXPECT_TRUE(controller->accounts->at(0).holdings.empty());
    EXPECT_FALSE(controller->accounts->at(1).fetchError);
    EXPECT_EQ(holding(1, "BTC").price, 60000);
}

TEST_F(PortfolioPolling, NothingConfiguredLoadsAtOnceWithoutARequest) {
    switchPill(true);
    EXPECT_TRUE(*controller->loaded);
    EXPECT_TRUE(controller->accounts->empty());
    EXPECT_FALSE(controller->lastUpdate->has_value());
    EXPECT_EQ(balanceRequests, 0);
}

TEST_F(PortfolioPolling, CredentialCheckNeverTouchesTheStoredOnes) {
    settings().save(ExchangeKind::binance, "good-key", "good-secret", "");
    binanceStatus = 401;
    std::optional<std::optional<std::string>> answer;
    controller->validate(ExchangeKind::binance, {"bad-key", "bad-secret", ""}, [&](auto a) { answer = a; });
    // While the check runs, the poller still reads the working credentials.
    EXPECT_EQ(keychain.get("portfolio-binance-key"), "good-key");
    ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, R"({"msg":"Invalid API-key"})");
    EXPECT_EQ(keychain.get("portfolio-binance-key"), "good-key");
    EXPECT_EQ(keychain.get("portfolio-binance-secret"), "good-secret");

    binanceStatus = 200;
    answer.reset();
    controller->validate(ExchangeKind::bybit, {"new", "pair", ""}, [&](auto a) { answer = a; });
    ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_FALSE(keychain.get("portfolio-bybit-key"));  // storing is the caller's step, with what was checked
    EXPECT_FALSE(settings().isConfigured(ExchangeKind::bybit));

    answer.reset();
    controller->validate(ExchangeKind::okx, {"k", "s", ""}, [&](auto a) { answer = a; });
    ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, L("portfolio.error.no-creds"));
}
