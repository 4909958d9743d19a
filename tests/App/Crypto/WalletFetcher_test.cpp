/*
 * Checks how a wallet's balance is read from a chain's answer and how typed addresses are judged.
 * The table tests need no network: they hand canned bodies to the static parser and strings to the
 * address check. The fixture tests run a whole fetch through Http, whose host overrides lead to
 * two loopback servers that log what they receive, while a manual main loop is pumped until the
 * callback has delivered. Parsed and fetched outcomes go through one comparison helper. Overrides
 * must be set before the fetch that should use them, and the fixture clears them when it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "App/Crypto/CryptoHosts.h"
#include "App/Crypto/WalletFetcher.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "support/LoopbackHttpServer.h"

using namespace lf;
using Kind = FetchFailure::Kind;

namespace {

// With an error set, the holdings are not looked at, so failing cases leave them empty. With both
// left empty, the case expects a success that found nothing, as for cosmos with only a zero
// balance.
struct Expect {
    std::vector<std::pair<std::string, double>> holdings;
    std::optional<Kind> error;
};

// ASSERT macros need a void function and return only from this helper, so a failing table case is
// reported by name and the next case still runs.
void check(const FetchOutcome& out, const Expect& e, const std::string& name) {
    if (e.error) {
        ASSERT_TRUE(out.error) << name;
        EXPECT_EQ(out.error->kind, *e.error) << name;
        return;
    }
    ASSERT_FALSE(out.error) << name << ": " << out.error->description();
    // The sizes must match before the loop below indexes out.holdings by the expected count.
    ASSERT_EQ(out.holdings.size(), e.holdings.size()) << name;
    for (size_t i = 0; i < e.holdings.size(); ++i) {
        EXPECT_EQ(out.holdings[i].symbol, e.holdings[i].first) << name;
        EXPECT_DOUBLE_EQ(out.holdings[i].amount, e.holdings[i].second) << name;
        // A fetched holding carries symbol and amount only; its price is expected to stay 0.
        EXPECT_EQ(out.holdings[i].price, 0) << name;
    }
}

}  // namespace

TEST(WalletFetcher, ChainAnswersTable) {
    // The bitcoin, dogecoin and litecoin bodies are keyed by this address. The match is exact, so
    // a body keyed "ADDR1" is a parse error.
    const std::string a = "addr1";
    // Amounts arrive in the chain's smallest unit and are scaled: 150000000 / 10^8 gives 1.5 BTC,
    // 0xde0b6b3a7640000 is 10^18 and gives 1 ETH, 3000000 / 10^6 gives 3 TRX. What counts as zero
    // differs by chain: an empty tron list is 0, an empty cardano list is a parse error, and a
    // record without a balance is 0 for both. Cosmos skips other denoms and yields no holding for
    // a zero amount, while bitcoin reports a zero holding.
    struct Case {
        const char* name;
        WalletKind kind;
        std::string body;
        Expect expect;
    } cases[] = {
        {"bitcoin", WalletKind::bitcoin, R"({"addr1":{"final_balance":150000000}})", {{{"BTC", 1.5}}}},
        {"bitcoin zero", WalletKind::bitcoin, R"({"addr1":{"final_balance":0}})", {{{"BTC", 0}}}},
        {"bitcoin other key", WalletKind::bitcoin, R"({"ADDR1":{"final_balance":1}})", {{}, Kind::parseError}},
        {"bitcoin text balance", WalletKind::bitcoin, R"({"addr1":{"final_balance":"1"}})", {{}, Kind::parseError}},
        {"dogecoin integer", WalletKind::dogecoin, R"({"data":{"addr1":{"address":{"balance":250000000}}}})",
         {{{"DOGE", 2.5}}}},
        {"litecoin text", WalletKind::litecoin, R"({"data":{"addr1":{"address":{"balance":"50000000"}}}})",
         {{{"LTC", 0.5}}}},
        {"litecoin missing", WalletKind::litecoin, R"({"data":{}})", {{}, Kind::parseError}},
        {"ethereum one", WalletKind::ethereum, R"({"result":"0xde0b6b3a7640000"})", {{{"ETH", 1.0}}}},
        {"base upper prefix", WalletKind::base, R"({"result":"0XDE0B6B3A7640000"})", {{{"ETH", 1.0}}}},
        {"polygon empty hex", WalletKind::polygon, R"({"result":"0x"})", {{{"POL", 0}}}},
        {"bnb bad hex", WalletKind::bnbChain, R"({"result":"0x12g4"})", {{}, Kind::parseError}},
        {"avalanche error answer", WalletKind::avalanche, R"({"error":{"code":-32000}})", {{}, Kind::parseError}},
        {"solana", WalletKind::solana, R"({"result":{"value":2500000000}})", {{{"SOL", 2.5}}}},
        {"tron", WalletKind::tron, R"({"data":[{"balance":3000000}]})", {{{"TRX", 3}}}},
        {"tron empty list", WalletKind::tron, R"({"data":[]})", {{{"TRX", 0}}}},
        {"tron no balance", WalletKind::tron, R"({"data":[{}]})", {{{"TRX", 0}}}},
        {"tron no data", WalletKind::tron, R"({})", {{}, Kind::parseError}},
        {"xrp", WalletKind::xrp, R"({"result":{"account_data":{"Balance":"25000000"}}})", {{{"XRP", 25}}}},
        {"xrp unknown account", WalletKind::xrp, R"({"result":{"error":"actNotFound"}})", {{}, Kind::parseError}},
        {"cardano", WalletKind::cardano, R"([{"balance":"1500000"}])", {{{"ADA", 1.5}}}},
        {"cardano no balance", WalletKind::cardano, R"([{}])", {{{"ADA", 0}}}},
        {"cardano empty", WalletKind::cardano, R"([])", {{}, Kind::parseError}},
        {"cosmos", WalletKind::cosmos,
         R"({"balances":[{"denom":"uosmo","amount":"5"},{"denom":"uatom","amount":"2000000"},{"denom":"uatom","amount":"0"}]})",
         {{{"ATOM", 2}}}},
        {"cosmos none", WalletKind::cosmos, R"({"balances":[{"denom":"uatom","amount":"0"}]})", {}},
        {"near one", WalletKind::near, R"({"result":{"amount":"1000000000000000000000000"}})", {{{"NEAR", 1}}}},
        {"near stray character", WalletKind::near, R"({"result":{"amount":"10000000000000000000000x0"}})",
         {{}, Kind::parseError}},
        {"near error answer", WalletKind::near, R"({"error":{"name":"HANDLER_ERROR"}})", {{}, Kind::parseError}},
        {"not JSON", WalletKind::solana, "<html>", {{}, Kind::parseError}},
    };
    for (const auto& c : cases) check(WalletFetcher::parse(c.kind, a, c.body), c.expect, c.name);
}

TEST(WalletFetcher, AddressPlausibilityTable) {
    // The prefix and exactly 40 hex digits. One case appends a digit to show that 41 are refused.
    const std::string hex40 = "0x52908400098527886E0F7030069857D2E4169EE7";
    // Several cases sit in pairs on either side of a limit: 31 and 32 characters for solana, "T"
    // plus 32 and plus 33 for tron. The last two near cases are both 64 long, so the trailing dot
    // alone makes the second fail. Spaces and tabs at the ends are tolerated, and an upper-case
    // bitcoin address passes where an upper-case cosmos one does not.
    struct Case {
        std::string address;
        WalletKind kind;
        bool plausible;
    } cases[] = {
        {"bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", WalletKind::bitcoin, true},
        {"BC1QAR0SRRR7XFKVY5L643LYDNW9RE59GTZZWF5MDQ", WalletKind::bitcoin, true},
        {"bc1q", WalletKind::bitcoin, false},
        {"1BoatSLRHtKNngkdXEeobR76b53LETtpyT", WalletKind::bitcoin, true},
        {"  \t1BoatSLRHtKNngkdXEeobR76b53LETtpyT\t ", WalletKind::bitcoin, true},
        // A trailing line feed is not trimmed: 35 characters, one too many.
        {"1BoatSLRHtKNngkdXEeobR76b53LETtpyT\n", WalletKind::bitcoin, false},
        {"DH5yaieqoZN36fDVciNyRueRGvGLR3mr7L", WalletKind::dogecoin, true},
        {"ltc1qg82tv2mz7dhvdwwrgkq9fc6y5y5kk2lhq3h3ww", WalletKind::litecoin, true},
        {"LaMT348PWRnrqeeWArpwQPbuanpXDZGEUz", WalletKind::litecoin, true},
        {hex40, WalletKind::ethereum, true},
        {"0x52908400098527886E0F7030069857D2E4169EEZ", WalletKind::arbitrum, false},
        {hex40 + "0", WalletKind::base, false},
        {std::string(31, 'a'), WalletKind::solana, false},
        {std::string(32, 'a'), WalletKind::solana, true},
        {"T" + std::string(33, 'x'), WalletKind::tron, true},
        {"T" + std::string(32, 'x'), WalletKind::tron, false},
        {"rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh", WalletKind::xrp, true},
        {"addr1" + std::string(45, 'q'), WalletKind::cardano, true},
        {"cosmos1" + std::string(38, 'a'), WalletKind::cosmos, true},
        {"COSMOS1" + std::string(38, 'A'), WalletKind::cosmos, false},
        {"a.ne", WalletKind::near, false},
        {"alice.near", WalletKind::near, true},
        {std::string(64, 'a'), WalletKind::near, true},
        {std::string(63, 'a') + ".", WalletKind::near, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddressValidator::isPlausible(c.address, c.kind), c.plausible)
            << c.address << " as " << wallet_kind::name(c.kind);
}

namespace {

class WalletFetcherHttp : public ::testing::Test {
  protected:
    WalletFetcherHttp() {
        // Handlers run on the server's own threads, so the log is written under the mutex. The
        // status is read per request, which lets a test change it between two fetches.
        primary.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            seen.push_back("primary " + req.body);
            res.status = primaryStatus;
            // 0x1bc16d674ec80000 is 2 * 10^18, so 2 ETH, against 1 ETH from the fallback: the
            // amount tells which server answered. The body is sent with a failing status too, so a
            // fetch that ignored the status would show 2 ETH.
            res.set_content(R"({"result":"0x1bc16d674ec80000"})", "application/json");
        });
        fallback.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            seen.push_back("fallback " + req.body);
            res.status = fallbackStatus;
            res.set_content(R"({"result":"0xde0b6b3a7640000"})", "application/json");
        });
        // Serves the tron lookup, which is a GET. A query in the request adds " active=" to the
        // log entry, so its absence shows that none was sent.
        fallback.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            seen.push_back(req.path + (req.params.empty() ? "" : " active=" + req.get_param_value("active")));
            res.set_content(R"({"data":[{"balance":1000000}]})", "application/json");
        });
        primary.start();
        fallback.start();
        // Overrides are static, shared by every Http object, and therefore outlive this fixture
        // unless its destructor clears them.
        Http::setHostOverride(std::string(CryptoHosts::ethereumRpc[0]), primary.baseUrl());
        Http::setHostOverride(std::string(CryptoHosts::ethereumRpc[1]), fallback.baseUrl());
        Http::setHostOverride(std::string(CryptoHosts::tronGrid), fallback.baseUrl());
    }
    ~WalletFetcherHttp() override { Http::clearHostOverrides(); }

    // Pumps the loop on the test's thread until the callback has stored its outcome. If it never
    // comes, the EXPECT fails and an empty outcome is returned instead of reading an empty
    // optional.
    FetchOutcome run(const PortfolioWallet& w) {
        std::optional<FetchOutcome> out;
        fetcher.fetch(w, [&](FetchOutcome o) { out = std::move(o); });
        EXPECT_TRUE(loop.runUntil([&] { return out.has_value(); }));
        return out.value_or(FetchOutcome{});
    }

    // Declaration order matters: Http takes the loop and the fetcher takes Http, so each is built
    // after, and destroyed before, what it uses.
    ManualMainLoop loop;
    Http http{&loop};
    WalletFetcher fetcher{http};
    std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<int> primaryStatus{200}, fallbackStatus{200};
    test::LoopbackHttpServer primary, fallback;  // after what its handlers touch, so it stops first
};

}  // namespace

TEST_F(WalletFetcherHttp, EvmTriesTheFallbackAfterAFailedPrimary) {
    const std::string address = "0x52908400098527886E0F7030069857D2E4169EE7";
    auto ok = run({WalletKind::ethereum, address, ""});
    check(ok, {{{"ETH", 2.0}}}, "primary answers");

    primaryStatus = 500;
    auto viaFallback = run({WalletKind::ethereum, address, ""});
    check(viaFallback, {{{"ETH", 1.0}}}, "fallback answers");

    fallbackStatus = 502;
    check(run({WalletKind::ethereum, address, ""}), {{}, Kind::networkError}, "both fail");
    std::lock_guard lock(mutex);
    // One request from the first fetch, then primary and fallback from each of the other two: 1 +
    // 2 + 2 = 5. An earlier failure does not make a later fetch skip the primary.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_NE(seen[0].find(R"("method":"eth_getBalance")"), std::string::npos);
    EXPECT_NE(seen[0].find(address), std::string::npos);
}

TEST_F(WalletFetcherHttp, TypedAddressIsPercentEncodedIntoThePath) {
    // Without encoding, "../" and "?" in a typed address would reach another path with another query.
    check(run({WalletKind::tron, "T1/../x?y=1", ""}), {{{"TRX", 1}}}, "tron");
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 1u);
    // The server decodes the path before the handler logs it, so the escaped characters appear
    // here as typed.
    EXPECT_EQ(seen[0], "/v1/accounts/T1/../x?y=1");
}

TEST_F(WalletFetcherHttp, UnreachableChainIsANetworkError) {
    // Nothing listens on this port, so the connection itself fails. That must give the same error
    // kind as a server's failing status.
    Http::setHostOverride(std::string(CryptoHosts::solanaRpc),
                          "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()));
    check(run({WalletKind::solana, "So11111111111111111111111111111111", ""}), {{}, Kind::networkError}, "solana");
}
