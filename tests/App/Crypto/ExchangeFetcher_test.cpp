#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "App/Crypto/CryptoHosts.h"
#include "App/Crypto/ExchangeFetcher.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "support/LoopbackHttpServer.h"

using namespace lf;
using Kind = FetchFailure::Kind;
using json = nlohmann::json;

namespace {

using Holdings = std::vector<std::pair<std::string, double>>;

Holdings pairs(const FetchOutcome& out) {
    Holdings h;
    for (const auto& x : out.holdings) h.emplace_back(x.symbol, x.amount);
    return h;
}

const std::string kPkcs8Pem = "-----BEGIN PRIVATE KEY-----\n"
                              "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgagjh2MFpmMEpITLd\n"
                              "TV+QngRWC5wUNTG+vHYK3tQRzMihRANCAAQU/eStxzBsN7ef/Og+DP9HaX4oS1kd\n"
                              "949/DiQ9TBeAD0dlOsE0ctfSj7vS7a0Ysz67R78GvETbzxZ26pieEd+l\n"
                              "-----END PRIVATE KEY-----\n";

}  // namespace

TEST(ExchangeFetcher, AnswersTable) {
    struct Case {
        const char* name;
        FetchOutcome (*parse)(std::string_view);
        std::string body;
        Holdings holdings;
        std::optional<FetchFailure> error;
    } cases[] = {
        {"binance", ExchangeFetcher::parseBinance,
         R"({"balances":[{"asset":"BTC","free":"0.5","locked":"0.25"},{"asset":"ETH","free":"0","locked":"0.00000000"},
             {"asset":"DOT","free":"0.000001","locked":"0"},{"asset":"SOL","free":"0.0000011","locked":"0"},
             {"asset":"BAD","free":"x","locked":"1"},{"free":"1","locked":"1"}]})",
         {{"BTC", 0.75}, {"SOL", 0.0000011}}, std::nullopt},
        {"binance no list", ExchangeFetcher::parseBinance, R"({"code":-2015})", {}, FetchFailure{Kind::parseError, ""}},
        {"okx", ExchangeFetcher::parseOKX,
         R"({"code":"0","data":[{"details":[{"ccy":"USDT","availBal":"100","frozenBal":"5.5"}]},{"details":[{"ccy":"X","availBal":"1","frozenBal":"0"}]}]})",
         {{"USDT", 105.5}}, std::nullopt},
        {"okx empty data", ExchangeFetcher::parseOKX, R"({"code":"0","data":[]})", {}, FetchFailure{Kind::parseError, ""}},
        {"bybit", ExchangeFetcher::parseBybit,
         R"({"result":{"list":[{"coin":[{"coin":"ETH","walletBalance":"1.25"},{"coin":"XRP","walletBalance":""}]}]}})",
         {{"ETH", 1.25}}, std::nullopt},
        {"bybit empty list", ExchangeFetcher::parseBybit, R"({"result":{"list":[]}})", {}, FetchFailure{Kind::parseError, ""}},
        {"kraken codes", ExchangeFetcher::parseKraken,
         R"({"error":[],"result":{"XXBT":"0.5","ZEUR":"10.0","XTZ":"3","DOT":2.5,"ZRX":"0.0000001"}})",
         {{"DOT", 2.5}, {"BTC", 0.5}, {"XTZ", 3}, {"EUR", 10}}, std::nullopt},
        {"kraken error list", ExchangeFetcher::parseKraken, R"({"error":["EAPI:Invalid key"]})", {},
         FetchFailure{Kind::badResponse, "EAPI:Invalid key"}},
        {"kraken no result", ExchangeFetcher::parseKraken, R"({"error":[]})", {},
         FetchFailure{Kind::badResponse, "Parse error"}},
        {"kraken not JSON", ExchangeFetcher::parseKraken, "<html>", {}, FetchFailure{Kind::badResponse, "Parse error"}},
    };
    for (const auto& c : cases) {
        FetchOutcome out = c.parse(c.body);
        EXPECT_EQ(out.error, c.error) << c.name;
        Holdings got = pairs(out), want = c.holdings;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST(ExchangeFetcher, KrakenCodesAndTolerantAmounts) {
    // The legacy codes lose their class prefix; any other code, X or Z first letter or not, is the asset's own name.
    std::map<std::string, std::string> codes = {
        {"XXBT", "BTC"},  {"XETH", "ETH"},   {"ZUSD", "USD"}, {"ZJPY", "JPY"},   {"XXDG", "DOGE"},
        {"XMLN", "MLN"},  {"ZRX", "ZRX"},    {"XTZ", "XTZ"},  {"XCN", "XCN"},    {"USDT", "USDT"},
        {"DOT", "DOT"},   {"ETH2.S", "ETH2.S"}, {"XAUT", "XAUT"}, {"ZEUS", "ZEUS"}, {"XCAD", "XCAD"}};
    for (const auto& [code, symbol] : codes) EXPECT_EQ(ExchangeFetcher::krakenSymbol(code), symbol) << code;

    json values = {{"text", "12.5"}, {"word", "abc"}, {"three", 3}, {"null", nullptr}, {"bool", true}};
    EXPECT_EQ(ExchangeFetcher::amount(&values["text"]), 12.5);
    EXPECT_EQ(ExchangeFetcher::amount(&values["word"]), 0);
    EXPECT_EQ(ExchangeFetcher::amount(&values["three"]), 3);
    EXPECT_EQ(ExchangeFetcher::amount(&values["null"]), 0);
    EXPECT_EQ(ExchangeFetcher::amount(&values["bool"]), 0);
    EXPECT_EQ(ExchangeFetcher::amount(nullptr), 0);
}

namespace {

class ExchangeFetcherHttp : public ::testing::Test {
  protected:
    ExchangeFetcherHttp() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            requests.push_back(req);
            auto it = replies.find(req.path);
            if (it == replies.end() || it->second.empty()) {
                res.status = 404;
                return;
            }
            auto [status, body] = it->second.front();
            if (it->second.size() > 1) it->second.erase(it->second.begin());
            res.status = status;
            res.set_content(body, "application/json");
        };
        server.server().Get(".*", handler);
        server.server().Post(".*", handler);
        server.start();
        for (auto host : {CryptoHosts::binanceApi, CryptoHosts::okxApi, CryptoHosts::bybitApi, CryptoHosts::krakenApi,
                          CryptoHosts::coinbaseApi})
            Http::setHostOverride(std::string(host), server.baseUrl());
    }
    ~ExchangeFetcherHttp() override { Http::clearHostOverrides(); }

    FetchOutcome run(ExchangeKind kind, ExchangeCredentials c) {
        std::optional<FetchOutcome> out;
        fetcher.fetch(kind, c, [&](FetchOutcome o) { out = std::move(o); });
        EXPECT_TRUE(loop.runUntil([&] { return out.has_value(); }));
        return out.value_or(FetchOutcome{});
    }

    size_t requestCount() {
        std::lock_guard lock(mutex);
        return requests.size();
    }

    ManualMainLoop loop{1767225600.123};
    Http http{&loop};
    ExchangeFetcher fetcher{http, loop.clock()};
    std::mutex mutex;
    std::map<std::string, std::vector<std::pair<int, std::string>>> replies;
    std::vector<httplib::Request> requests;
    test::LoopbackHttpServer server;  // after what its handlers touch, so it stops first
};

}  // namespace

TEST_F(ExchangeFetcherHttp, EachExchangeSendsItsSignedRequestAndReadsItsAnswer) {
    replies["/api/v3/account"] = {{200, R"({"balances":[{"asset":"BTC","free":"1","locked":"0"}]})"}};
    replies["/api/v5/account/balance"] = {{200, R"({"data":[{"details":[{"ccy":"ETH","availBal":"2","frozenBal":"0"}]}]})"}};
    replies["/v5/account/wallet-balance"] = {{200, R"({"result":{"list":[{"coin":[{"coin":"SOL","walletBalance":"3"}]}]}})"}};
    replies["/0/private/Balance"] = {{200, R"({"error":[],"result":{"XXBT":"4"}})"}};
    const ExchangeCredentials c{"KEY", "c2VjcmV0", "pp"};

    EXPECT_EQ(pairs(run(ExchangeKind::binance, c)), (Holdings{{"BTC", 1}}));
    EXPECT_EQ(pairs(run(ExchangeKind::okx, c)), (Holdings{{"ETH", 2}}));
    EXPECT_EQ(pairs(run(ExchangeKind::bybit, c)), (Holdings{{"SOL", 3}}));
    EXPECT_EQ(pairs(run(ExchangeKind::kraken, c)), (Holdings{{"BTC", 4}}));

    std::lock_guard lock(mutex);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].get_param_value("timestamp"), "1767225600123");
    EXPECT_EQ(requests[0].get_header_value("X-MBX-APIKEY"), "KEY");
    EXPECT_EQ(requests[0].get_param_value("signature"), HMACHelper::sha256hex(std::string("c2VjcmV0"),
                                                                              "timestamp=1767225600123"));
    EXPECT_EQ(requests[1].get_header_value("OK-ACCESS-TIMESTAMP"), "2026-01-01T00:00:00Z");
    EXPECT_EQ(requests[1].get_header_value("OK-ACCESS-PASSPHRASE"), "pp");
    EXPECT_EQ(requests[2].get_header_value("X-BAPI-SIGN"),
              HMACHelper::sha256hex(std::string("c2VjcmV0"), "1767225600123KEY5000accountType=UNIFIED"));
    EXPECT_EQ(requests[3].method, "POST");
    EXPECT_EQ(requests[3].body, "nonce=1767225600123");
}

TEST_F(ExchangeFetcherHttp, FailuresKeepTheirTexts) {
    replies["/api/v3/account"] = {{401, R"({"code":-2015,"msg":"Invalid API-key"})"}, {500, ""}, {403, "\xff\xfe"}};
    EXPECT_EQ(run(ExchangeKind::binance, {"K", "S", ""}).error,
              (FetchFailure{Kind::badResponse, R"({"code":-2015,"msg":"Invalid API-key"})"}));
    EXPECT_EQ(run(ExchangeKind::binance, {"K", "S", ""}).error, (FetchFailure{Kind::badResponse, ""}));
    EXPECT_EQ(run(ExchangeKind::binance, {"K", "S", ""}).error, (FetchFailure{Kind::badResponse, "HTTP 403"}));

    size_t before = requestCount();
    EXPECT_EQ(run(ExchangeKind::okx, {"K", "S", ""}).error->kind, Kind::noCredentials);
    EXPECT_EQ(run(ExchangeKind::bybit, {"", "S", ""}).error->kind, Kind::noCredentials);
    EXPECT_EQ(run(ExchangeKind::kraken, {"K", "%%%", ""}).error->kind, Kind::noCredentials);
    EXPECT_EQ(run(ExchangeKind::coinbase, {" \n", kPkcs8Pem, ""}).error->kind, Kind::noCredentials);
    EXPECT_EQ(run(ExchangeKind::coinbase, {"name", "not a key", ""}).error,
              (FetchFailure{Kind::badResponse, L("portfolio.error.coinbase-key")}));
    EXPECT_EQ(requestCount(), before);

    Http::setHostOverride(std::string(CryptoHosts::bybitApi),
                          "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()));
    EXPECT_EQ(run(ExchangeKind::bybit, {"K", "S", ""}).error->kind, Kind::transport);
}

TEST_F(ExchangeFetcherHttp, CoinbasePagesAddUpPerCurrencyWithAFreshTokenEachPage) {
    const std::string accountsPath = "/api/v3/brokerage/accounts";
    replies[accountsPath] = {
        {200, R"({"accounts":[{"currency":"BTC","available_balance":{"value":"0.1"},"hold":{"value":"0.05"}},
                             {"currency":"ETH","available_balance":{}},
                             {"available_balance":{"value":"9"}}],
                 "has_next":true,"cursor":"page/2"})"},
        {200, R"({"accounts":[{"currency":"BTC","available_balance":{"value":"0.2"}}],"has_next":true,"cursor":""})"},
    };
    auto out = run(ExchangeKind::coinbase, {"  organizations/o/apiKeys/k\n", kPkcs8Pem, ""});
    ASSERT_FALSE(out.error) << out.error->description();
    ASSERT_EQ(out.holdings.size(), 1u);
    EXPECT_EQ(out.holdings[0].symbol, "BTC");
    EXPECT_NEAR(out.holdings[0].amount, 0.35, 1e-12);

    std::lock_guard lock(mutex);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].get_param_value("limit"), "250");
    EXPECT_FALSE(requests[0].has_param("cursor"));
    EXPECT_EQ(requests[1].get_param_value("cursor"), "page/2");
    std::string auth0 = requests[0].get_header_value("Authorization"), auth1 = requests[1].get_header_value("Authorization");
    EXPECT_TRUE(auth0.starts_with("Bearer ")) << auth0;
    EXPECT_NE(auth0, auth1);
}

TEST_F(ExchangeFetcherHttp, CoinbaseStopsAfterTenPagesAndFailsWholeOnABadPage) {
    replies["/api/v3/brokerage/accounts"] = {
        {200, R"({"accounts":[{"currency":"USDC","available_balance":{"value":"1"}}],"has_next":true,"cursor":"more"})"}};
    auto out = run(ExchangeKind::coinbase, {"name", kPkcs8Pem, ""});
    ASSERT_FALSE(out.error);
    EXPECT_EQ(pairs(out), (Holdings{{"USDC", 10}}));
    EXPECT_EQ(requestCount(), 10u);

    replies["/api/v3/brokerage/accounts"] = {
        {200, R"({"accounts":[{"currency":"USDC","available_balance":{"value":"1"}}],"has_next":true,"cursor":"c"})"},
        {200, R"({"accounts":"nope"})"}};
    EXPECT_EQ(run(ExchangeKind::coinbase, {"name", kPkcs8Pem, ""}).error->kind, Kind::parseError);
}
