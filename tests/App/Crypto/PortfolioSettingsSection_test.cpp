// The portfolio settings block and its two add sheets: rows, removal confirmation, the live check before anything
// is stored, and pictures of each.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "App/AgentCards/CardTestSupport.h"
#include "App/Crypto/CryptoHosts.h"
#include "App/Crypto/PortfolioSettingsSection.h"
#include "App/State/AppState.h"
#include "App/State/KeychainStore.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Services/SecretBackend.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Controls.h"
#include "support/LoopbackHttpServer.h"

using namespace lf;
using namespace lf::test;
using namespace lf::ui;

namespace {

View onWindow(View v) { return ZStack({ui::Color::hex("#1E1F22"), std::move(v)}); }

// Items in memory; a write or deletion of one of `refused` fails as a locked or missing keyring's would.
class RefusingBackend : public InMemorySecretBackend {
  public:
    std::set<std::string> refused;
    SecretStatus save(const std::string& item, const std::string& value) override {
        return refused.count(item) ? SecretStatus::failure : InMemorySecretBackend::save(item, value);
    }
    SecretStatus remove(const std::string& item) override {
        return refused.count(item) ? SecretStatus::failure : InMemorySecretBackend::remove(item);
    }
};

struct SettingsRig : ::testing::Test {
    SettingsRig() {
        server.server().Get("/api/v3/account", [this](const httplib::Request& req, httplib::Response& res) {
            seenKey = req.get_header_value("X-MBX-APIKEY");
            res.status = binanceStatus;
            res.set_content(binanceStatus == 200 ? R"({"balances":[]})" : R"({"msg":"Invalid API-key"})",
                            "application/json");
        });
        server.server().Get("/balance", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("{\"" + req.get_param_value("active") + "\":{\"final_balance\":5}}", "application/json");
        });
        server.start();
        Http::setHostOverride(std::string(CryptoHosts::binanceApi), server.baseUrl());
        Http::setHostOverride(std::string(CryptoHosts::bitcoinExplorer), server.baseUrl());
        AppStateEnvironment se;
        se.defaults = &defaults;
        se.clock = &loop.clock();
        se.loop = &loop;
        state = std::make_unique<AppState>(std::move(se));
        portfolio = std::make_unique<PortfolioController>(
            PortfolioEnvironment{state.get(), &keychain, &defaults, &http, &loop});
        loop.runPending();
    }
    ~SettingsRig() override { Http::clearHostOverrides(); }

    void type(HostedView& v, const std::string& tag, const std::string& text) {
        ASSERT_TRUE(v.click(tag)) << tag;
        v.graph.insertText(text);
        v.refresh();
    }

    ManualMainLoop loop;
    TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    std::shared_ptr<RefusingBackend> backend = std::make_shared<RefusingBackend>();
    KeychainStore keychain{backend};
    Http http{&loop};
    std::unique_ptr<AppState> state;
    std::unique_ptr<PortfolioController> portfolio;
    std::atomic<int> binanceStatus{401};
    std::string seenKey;
    LoopbackHttpServer server;  // after what its handlers touch, so it stops first
};

}  // namespace

TEST(PortfolioSettingsTexts, ShortAddressesDefaultLabelsAndTrimming) {
    EXPECT_EQ(PortfolioWalletRow::shortAddress("0123456789abcdef"), "0123456789abcdef");
    EXPECT_EQ(PortfolioWalletRow::shortAddress("0123456789abcdefg"), "01234567\u2026bcdefg");
    EXPECT_EQ(AddWalletSheet::defaultLabel("bc1qar0srrr7xfkvy5l643"), "bc1qar0srrr7\u2026");
    EXPECT_EQ(AddWalletSheet::defaultLabel("bob.near"), "bob.near\u2026");
    EXPECT_EQ(trimSpacesAndTabs(" \tkey\t "), "key");
    EXPECT_EQ(trimSpacesAndTabs(" key\n"), "key\n");
}

TEST_F(SettingsRig, SectionListsSourcesInFixedOrderAndConfirmsRemoval) {
    PortfolioSettings s = portfolio->settings();
    s.save(ExchangeKind::kraken, "k", "s", "");
    s.save(ExchangeKind::binance, "k", "s", "");
    s.addWallet({WalletKind::solana, "So1111111111111111111111111111111111", ""});
    s.addWallet({WalletKind::ethereum, "0x52908400098527886E0F7030069857D2E4169EE7", "Cold"});

    std::vector<Presentation> presented;
    HostedView v(loop, [this] { return onWindow(View(PortfolioSettingsSection{portfolio.get()}).padding(16)); },
                 {520, 260});
    v.graph.setPresenter([&](const std::vector<Presentation>& list) { presented = list; });
    std::vector<std::string> rows;
    for (const auto& f : v.frames)
        if (f.tag.starts_with("portfolio.settings.") && !f.tag.ends_with(".remove") && f.tag.find("add-") == std::string::npos)
            rows.push_back(f.tag.substr(19));
    EXPECT_EQ(rows, (std::vector<std::string>{"exchange.binance", "exchange.kraken",
                                              "wallet.So1111111111111111111111111111111111",
                                              "wallet.0x52908400098527886E0F7030069857D2E4169EE7"}));
    v.png("portfolio-settings.png");

    EXPECT_TRUE(v.click("portfolio.settings.exchange.kraken.remove"));
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].kind, Presentation::Kind::alert);
    EXPECT_TRUE(s.isConfigured(ExchangeKind::kraken));  // nothing goes before the confirmation

    // Confirmed: the credentials go, the row goes, and the poller starts over.
    portfolio->loaded = true;
    portfolio->accounts = std::vector<PortfolioAccount>{PortfolioAccount{ExchangeKind::kraken, {}, std::nullopt}};
    HostedView alert(loop, [content = presented[0].content] { return content; }, {300, 160});
    ASSERT_TRUE(alert.click("alert." + L("portfolio.remove")));
    v.refresh();
    EXPECT_FALSE(s.isConfigured(ExchangeKind::kraken));
    EXPECT_FALSE(keychain.get("portfolio-kraken-key"));
    EXPECT_FALSE(v.has("portfolio.settings.exchange.kraken"));
    EXPECT_TRUE(v.has("portfolio.settings.exchange.binance"));
    EXPECT_FALSE(*portfolio->loaded);
    EXPECT_TRUE(portfolio->accounts->empty());
}

TEST_F(SettingsRig, AnExchangeTheKeyringWillNotRemoveIsShownAsStillStored) {
    PortfolioSettings s = portfolio->settings();
    ASSERT_TRUE(s.save(ExchangeKind::kraken, "k", "s", "").empty());
    std::vector<Presentation> presented;
    HostedView v(loop, [this] { return onWindow(View(PortfolioSettingsSection{portfolio.get()}).padding(16)); },
                 {520, 260});
    v.graph.setPresenter([&](const std::vector<Presentation>& list) { presented = list; });
    // Refused for the key only: the secret goes, so the account is no longer used, but the key is still stored.
    backend->refused = {"portfolio-kraken-key"};
    ASSERT_TRUE(v.click("portfolio.settings.exchange.kraken.remove"));
    ASSERT_EQ(presented.size(), 1u);
    HostedView alert(loop, [content = presented[0].content] { return content; }, {300, 160});
    ASSERT_TRUE(alert.click("alert." + L("portfolio.remove")));
    v.refresh();
    EXPECT_EQ(v.text("portfolio.settings.error"), KeychainStore::failureText({"portfolio-kraken-key"}));
    EXPECT_EQ(keychain.get("portfolio-kraken-key"), "k");
    EXPECT_FALSE(keychain.get("portfolio-kraken-secret"));
}

TEST_F(SettingsRig, ExchangeSheetStoresOnlyCheckedCredentials) {
    std::vector<ExchangeKind> saved;
    int dismissed = 0;
    HostedView v(
        loop,
        [&] {
            return onWindow(View(AddExchangeSheet{portfolio.get(), [&](ExchangeKind k) { saved.push_back(k); },
                                                  [&] { ++dismissed; }}));
        },
        {360, 330});
    keychain.set("portfolio-binance-key", "working");
    type(v, "portfolio.sheet.key", " new-key\t");
    type(v, "portfolio.sheet.secret", "new-secret");
    v.png("portfolio-add-exchange.png");

    ASSERT_TRUE(v.click("portfolio.sheet.save"));
    ASSERT_TRUE(loop.runUntil([&] {
        v.refresh();
        return v.has("portfolio.sheet.error");
    }));
    EXPECT_EQ(v.text("portfolio.sheet.error"), R"({"msg":"Invalid API-key"})");
    EXPECT_EQ(seenKey, "new-key");
    EXPECT_EQ(keychain.get("portfolio-binance-key"), "working");
    EXPECT_TRUE(saved.empty());
    v.png("portfolio-add-exchange-error.png");

    binanceStatus = 200;
    portfolio->loaded = true;
    ASSERT_TRUE(v.click("portfolio.sheet.save"));
    ASSERT_TRUE(loop.runUntil([&] { return dismissed == 1; }));
    EXPECT_EQ(saved, (std::vector<ExchangeKind>{ExchangeKind::binance}));
    EXPECT_EQ(keychain.get("portfolio-binance-key"), "new-key");
    EXPECT_EQ(keychain.get("portfolio-binance-secret"), "new-secret");
}

TEST_F(SettingsRig, WalletSheetChecksTheAddressThenTheChain) {
    int saved = 0, dismissed = 0;
    HostedView v(loop,
                 [&] {
                     return onWindow(View(AddWalletSheet{portfolio.get(), [&] { ++saved; }, [&] { ++dismissed; }}));
                 },
                 {360, 300});
    type(v, "portfolio.sheet.address", "bc1q");
    EXPECT_FALSE(v.click("portfolio.sheet.save"));  // not a plausible address: the button is off
    type(v, "portfolio.sheet.address", "ar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq  ");
    v.png("portfolio-add-wallet.png");
    ASSERT_TRUE(v.click("portfolio.sheet.save"));
    ASSERT_TRUE(loop.runUntil([&] { return dismissed == 1; }));
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(portfolio->settings().wallets(),
              (std::vector<PortfolioWallet>{
                  {WalletKind::bitcoin, "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", "bc1qar0srrr7\u2026"}}));
}

TEST_F(SettingsRig, ACheckedExchangeTheKeyringRefusesIsShownAsNotSavedAndTheOldPairStays) {
    binanceStatus = 200;
    struct Row {
        const char* refused;
        bool hadPair;
    };
    // Refused at the first item or after the first was written; over a working pair or none.
    for (const Row& row : {Row{"portfolio-binance-key", true}, Row{"portfolio-binance-secret", true},
                           Row{"portfolio-binance-secret", false}}) {
        SCOPED_TRACE(std::string(row.refused) + (row.hadPair ? " over a pair" : " over none"));
        backend->refused.clear();
        keychain.remove("portfolio-binance-key");
        keychain.remove("portfolio-binance-secret");
        if (row.hadPair) {
            keychain.set("portfolio-binance-key", "old-key");
            keychain.set("portfolio-binance-secret", "old-secret");
        }
        backend->refused = {row.refused};
        std::vector<ExchangeKind> saved;
        int dismissed = 0;
        HostedView v(
            loop,
            [&] {
                return onWindow(View(AddExchangeSheet{portfolio.get(), [&](ExchangeKind k) { saved.push_back(k); },
                                                      [&] { ++dismissed; }}));
            },
            {360, 330});
        type(v, "portfolio.sheet.key", "new-key");
        type(v, "portfolio.sheet.secret", "new-secret");
        ASSERT_TRUE(v.click("portfolio.sheet.save"));
        ASSERT_TRUE(loop.runUntil([&] {
            v.refresh();
            return v.has("portfolio.sheet.error");
        }));
        EXPECT_EQ(v.text("portfolio.sheet.error"), KeychainStore::failureText({row.refused}));
        EXPECT_NE(v.text("portfolio.sheet.error").find(row.refused), std::string::npos);
        EXPECT_TRUE(saved.empty());
        EXPECT_EQ(dismissed, 0);  // the sheet stays, with what was typed
        // Stored and in use: the old pair whole, or still nothing.
        const auto items = backend->items();
        EXPECT_EQ(keychain.get("portfolio-binance-key"), row.hadPair ? std::optional<std::string>("old-key") : std::nullopt);
        EXPECT_EQ(keychain.get("portfolio-binance-secret"),
                  row.hadPair ? std::optional<std::string>("old-secret") : std::nullopt);
        EXPECT_EQ(items.count("portfolio-binance-key"), row.hadPair ? 1u : 0u);
        EXPECT_EQ(portfolio->settings().isConfigured(ExchangeKind::binance), row.hadPair);
    }
}
