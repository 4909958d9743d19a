/*
 * Checks how exchange credentials and wallet addresses are stored and turned into one list of
 * accounts. Credentials go to a keychain held in memory, while wallets go as JSON into a defaults
 * file in a temporary folder. The tests save through the settings object, then look both at the
 * accounts it reports and at the raw stored entries beneath it.
 */
#include <gtest/gtest.h>

#include "App/Crypto/PortfolioRecords.h"
#include "App/State/KeychainStore.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Services/SecretBackend.h"
#include "support/TempHome.h"

using namespace lf;

namespace {

// Member order matters: defaults takes its path from dir, and settings is built on keychain and
// defaults, so each must be declared after what it uses.
struct Store {
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    KeychainStore keychain{std::make_shared<InMemorySecretBackend>()};
    PortfolioSettings settings{keychain, defaults};
};

// An exchange's id is its raw kind, such as "bybit", and a wallet's id is its address, so one list
// of strings checks both content and order.
std::vector<std::string> ids(const std::vector<PortfolioAccount>& accounts) {
    std::vector<std::string> out;
    for (const auto& a : accounts) out.push_back(a.id());
    return out;
}

}  // namespace

TEST(PortfolioSettings, ExchangesCountOnlyWithEveryCredentialAndListInFixedOrder) {
    Store s;
    EXPECT_FALSE(s.settings.hasAnyAccount());
    EXPECT_TRUE(s.settings.configuredAccounts().empty());

    s.settings.save(ExchangeKind::coinbase, "name", "pem", "");
    s.settings.save(ExchangeKind::bybit, "k", "s", "ignored");
    s.settings.save(ExchangeKind::okx, "k", "s", "");  // no passphrase: not configured
    s.settings.save(ExchangeKind::binance, "", "s", "");  // empty key: not configured
    s.settings.addWallet({WalletKind::ethereum, "0xabc", "Main"});

    // Bybit needs no passphrase, so the one passed to save is dropped rather than stored.
    EXPECT_FALSE(s.keychain.get("portfolio-bybit-passphrase"));
    EXPECT_FALSE(s.settings.isConfigured(ExchangeKind::okx));
    EXPECT_FALSE(s.settings.isConfigured(ExchangeKind::binance));
    // Coinbase was saved before bybit but is listed after it: the order doesn't follow the saves.
    // Wallets come after the exchanges.
    EXPECT_EQ(ids(s.settings.configuredAccounts()), (std::vector<std::string>{"bybit", "coinbase", "0xabc"}));

    s.settings.save(ExchangeKind::okx, "k", "s", "p");
    s.settings.save(ExchangeKind::binance, "k", " ", "");  // blanks count as present
    EXPECT_EQ(ids(s.settings.configuredAccounts()),
              (std::vector<std::string>{"binance", "okx", "bybit", "coinbase", "0xabc"}));

    s.settings.remove(ExchangeKind::okx);
    s.settings.remove(ExchangeKind::kraken);  // nothing stored: no effect
    // The passphrase "p" saved above must go along with the rest of the okx credentials.
    EXPECT_FALSE(s.keychain.get("portfolio-okx-passphrase"));
    EXPECT_EQ(ids(s.settings.configuredAccounts()),
              (std::vector<std::string>{"binance", "bybit", "coinbase", "0xabc"}));
}

TEST(PortfolioSettings, WalletListReplacesByAddressAndSurvivesReopening) {
    Store s;
    s.settings.addWallet({WalletKind::bitcoin, "bc1qaaa", "Cold"});
    s.settings.addWallet({WalletKind::solana, "So1", "Hot"});
    // The address alone identifies a wallet, so this replaces the bitcoin entry despite the other
    // kind. The new entry goes to the end, which leaves "So1" first.
    s.settings.addWallet({WalletKind::litecoin, "bc1qaaa", "Renamed"});
    s.settings.addWallet({WalletKind::bitcoin, "BC1QAAA", ""});  // another case: another wallet
    s.settings.removeWallet("not saved");

    std::vector<PortfolioWallet> expected = {{WalletKind::solana, "So1", "Hot"},
                                             {WalletKind::litecoin, "bc1qaaa", "Renamed"},
                                             {WalletKind::bitcoin, "BC1QAAA", ""}};
    EXPECT_EQ(s.settings.wallets(), expected);
    // A second Defaults on the same file, opened while the first is still alive, finds the wallets
    // only if they have already been written to disk.
    Defaults reopened{s.dir.path() / "defaults.json"};
    EXPECT_EQ(PortfolioSettings(s.keychain, reopened).wallets(), expected);

    s.settings.removeWallet("So1");
    EXPECT_EQ(s.settings.wallets().size(), 2u);
    EXPECT_EQ(s.settings.wallets().front().address, "bc1qaaa");
}

TEST(PortfolioSettings, UnreadableWalletListReadsEmptyAndIsKeptAsideBeforeAWrite) {
    struct Case {
        const char* name;
        std::string stored;
    } cases[] = {
        {"unknown kind", R"([{"kind":"dogechain","address":"D1","label":""}])"},
        {"missing label", R"([{"kind":"bitcoin","address":"1abc"}])"},
        {"label not text", R"([{"kind":"bitcoin","address":"1abc","label":3}])"},
        {"not JSON", "{{{"},
        {"an object", R"({"kind":"bitcoin"})"},
    };
    // A fresh Store for each case keeps a copy set aside by one case from satisfying the check of
    // the next.
    for (const auto& c : cases) {
        Store s;
        s.defaults.setData(PortfolioSettings::walletsKey, c.stored);
        EXPECT_TRUE(s.settings.wallets().empty()) << c.name;
        EXPECT_FALSE(s.settings.hasAnyAccount()) << c.name;

        // Adding a wallet overwrites the unreadable value, so its exact text must first be kept
        // under the other key. The new list then starts from empty and holds just "T1".
        s.settings.addWallet({WalletKind::tron, "T1", "New"});
        EXPECT_EQ(s.defaults.findData(PortfolioSettings::unreadableWalletsKey), c.stored) << c.name;
        EXPECT_EQ(s.settings.wallets(), (std::vector<PortfolioWallet>{{WalletKind::tron, "T1", "New"}})) << c.name;
    }
    // Extra members are ignored, and a readable list is never copied aside.
    Store s;
    s.defaults.setData(PortfolioSettings::walletsKey,
                       R"([{"label":"L","extra":1,"address":"0x1","kind":"bnbChain"}])");
    EXPECT_EQ(s.settings.wallets(), (std::vector<PortfolioWallet>{{WalletKind::bnbChain, "0x1", "L"}}));
    // Removing a wallet also rewrites the list, so this would leave a copy if readable lists were
    // set aside too.
    s.settings.removeWallet("0x1");
    EXPECT_FALSE(s.defaults.findData(PortfolioSettings::unreadableWalletsKey));
}

TEST(PortfolioSettings, KindsRoundTripTheirRawValues) {
    for (auto k : kAllWalletKinds) EXPECT_EQ(wallet_kind::fromRaw(wallet_kind::rawValue(k)), k);
    for (auto k : kAllExchanges) EXPECT_EQ(exchange_kind::fromRaw(exchange_kind::rawValue(k)), k);
    EXPECT_EQ(wallet_kind::rawValue(WalletKind::bnbChain), "bnbChain");
    // Raw values are matched with case: "bnbChain" is a kind, "bnbchain" is none.
    EXPECT_FALSE(wallet_kind::fromRaw("bnbchain"));
    EXPECT_FALSE(exchange_kind::fromRaw("Binance"));
    EXPECT_EQ(wallet_kind::placeholder(WalletKind::tron), "T\u2026");
}
