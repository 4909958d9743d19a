/*
 * Keeps the portfolio's sources and turns them into accounts. The two enum namespaces map kinds to
 * fixed strings, which end up in the Keychain item names and in the "kind" field of the wallet
 * JSON, so changing one would put data already stored out of reach. Exchange credentials are
 * stored as separate items, while wallets are one JSON list that is rewritten whole by each
 * addition or removal. configuredAccounts joins both into accounts that have no holdings yet.
 * PortfolioSettings caches nothing: it reads the two stores again on each call.
 */
#include "App/Crypto/PortfolioRecords.h"

#include "Platform/Foundation/Json.h"

#include <algorithm>

#include "App/State/KeychainStore.h"
#include "Platform/Foundation/Defaults.h"

namespace lf {

using json = nlohmann::json;

namespace exchange_kind {
std::string rawValue(ExchangeKind k) {
    switch (k) {
    case ExchangeKind::binance: return "binance";
    case ExchangeKind::okx: return "okx";
    case ExchangeKind::bybit: return "bybit";
    case ExchangeKind::kraken: return "kraken";
    case ExchangeKind::coinbase: return "coinbase";
    }
    // Reached only by a value outside the enumerators, since the switch covers all five.
    return "binance";
}
std::optional<ExchangeKind> fromRaw(std::string_view raw) {
    // Searches by rawValue, so the two directions cannot drift apart. The match is exact: "okx" is
    // found, "OKX" is not.
    for (auto k : kAllExchanges)
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}
std::string displayName(ExchangeKind k) {
    switch (k) {
    case ExchangeKind::binance: return "Binance";
    case ExchangeKind::okx: return "OKX";
    case ExchangeKind::bybit: return "Bybit";
    case ExchangeKind::kraken: return "Kraken";
    case ExchangeKind::coinbase: return "Coinbase";
    }
    return "";
}
}  // namespace exchange_kind

namespace wallet_kind {
namespace {
// One network's texts. The raw string is what gets stored; name and placeholder are only for
// display.
struct Row {
    WalletKind kind;
    const char* raw;
    const char* name;
    const char* placeholder;
    const char* symbol;
};
// The rows must stand in the order of the WalletKind enumerators, because row() uses the enum
// value as the index. A kind inserted in one place only would give later kinds the texts of their
// neighbours.
constexpr Row kRows[] = {
    {WalletKind::bitcoin, "bitcoin", "Bitcoin", "bc1q\u2026 or 1\u2026 or 3\u2026", "BTC"},
    {WalletKind::dogecoin, "dogecoin", "Dogecoin", "D\u2026", "DOGE"},
    {WalletKind::litecoin, "litecoin", "Litecoin", "ltc1\u2026 or L\u2026 or M\u2026", "LTC"},
    {WalletKind::ethereum, "ethereum", "Ethereum", "0x\u2026", "ETH"},
    {WalletKind::polygon, "polygon", "Polygon", "0x\u2026", "POL"},
    {WalletKind::bnbChain, "bnbChain", "BNB Chain", "0x\u2026", "BNB"},
    {WalletKind::avalanche, "avalanche", "Avalanche", "0x\u2026", "AVAX"},
    {WalletKind::arbitrum, "arbitrum", "Arbitrum", "0x\u2026", "ETH"},
    {WalletKind::optimism, "optimism", "Optimism", "0x\u2026", "ETH"},
    {WalletKind::base, "base", "Base", "0x\u2026", "ETH"},
    {WalletKind::solana, "solana", "Solana", "base58 address", "SOL"},
    {WalletKind::tron, "tron", "TRON", "T\u2026", "TRX"},
    {WalletKind::xrp, "xrp", "XRP Ledger", "r\u2026", "XRP"},
    {WalletKind::cardano, "cardano", "Cardano", "addr1\u2026", "ADA"},
    {WalletKind::cosmos, "cosmos", "Cosmos", "cosmos1\u2026", "ATOM"},
    {WalletKind::near, "near", "NEAR", "alice.near or 64-char hex", "NEAR"},
};
// No bounds check: each WalletKind needs its row. For example, ethereum is the fourth enumerator,
// value 3, and reads kRows[3].
const Row& row(WalletKind k) { return kRows[static_cast<int>(k)]; }
}  // namespace
std::string rawValue(WalletKind k) { return row(k).raw; }
std::optional<WalletKind> fromRaw(std::string_view raw) {
    for (const auto& r : kRows)
        if (raw == r.raw) return r.kind;
    return std::nullopt;
}
std::string name(WalletKind k) { return row(k).name; }
std::string placeholder(WalletKind k) { return row(k).placeholder; }
std::string symbol(WalletKind k) { return row(k).symbol; }
}  // namespace wallet_kind

std::string PortfolioAccount::id() const {
    if (auto e = exchange()) return exchange_kind::rawValue(*e);
    // The variant holds either an exchange or a wallet, so wallet() is not null once exchange()
    // was.
    return wallet()->address;
}

// For okx and "passphrase" this gives "portfolio-okx-passphrase". save, remove and isConfigured
// all build their names here, so they address the same items.
std::string PortfolioSettings::itemName(ExchangeKind k, std::string_view part) {
    return "portfolio-" + exchange_kind::rawValue(k) + "-" + std::string(part);
}

bool PortfolioSettings::isConfigured(ExchangeKind k) const {
    auto present = [&](std::string_view part) {
        auto v = keychain_.get(itemName(k, part));
        // An item stored with an empty value counts as missing.
        return v && !v->empty();
    };
    if (!present("key") || !present("secret")) return false;
    if (k == ExchangeKind::okx && !present("passphrase")) return false;
    return true;
}

std::string PortfolioSettings::encodeWallets(const std::vector<PortfolioWallet>& list) {
    json array = json::array();
    for (const auto& w : list)
        array.push_back({{"kind", wallet_kind::rawValue(w.kind)}, {"address", w.address}, {"label", w.label}});
    return array.dump();
}

std::optional<std::vector<PortfolioWallet>> PortfolioSettings::decodeWallets(std::string_view text) {
    // With exceptions turned off, bad JSON comes back as a discarded value, which is tested before
    // anything else touches it.
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_array()) return std::nullopt;
    std::vector<PortfolioWallet> out;
    for (const auto& entry : root) {
        if (!entry.is_object()) return std::nullopt;
        auto kind = entry.find("kind");
        auto address = entry.find("address");
        auto label = entry.find("label");
        // All three fields must be there and be strings; an empty label passes, and extra fields
        // are ignored.
        if (kind == entry.end() || address == entry.end() || label == entry.end()) return std::nullopt;
        if (!kind->is_string() || !address->is_string() || !label->is_string()) return std::nullopt;
        auto k = wallet_kind::fromRaw(kind->get<std::string>());
        // One unknown kind rejects the whole list. Skipping the entry instead would let the next
        // setWallets drop it without a copy being kept.
        if (!k) return std::nullopt;
        out.push_back({*k, address->get<std::string>(), label->get<std::string>()});
    }
    return out;
}

std::vector<PortfolioWallet> PortfolioSettings::wallets() const {
    auto data = defaults_.findData(walletsKey);
    if (!data) return {};
    // An unreadable list reads as empty here; setWallets tells the two cases apart by decoding the
    // stored text again.
    return decodeWallets(*data).value_or(std::vector<PortfolioWallet>{});
}

void PortfolioSettings::setWallets(const std::vector<PortfolioWallet>& list) {
    // A stored list this build cannot read (written by a newer one, or damaged) is set aside rather than lost.
    if (auto data = defaults_.findData(walletsKey); data && !decodeWallets(*data))
        defaults_.setData(unreadableWalletsKey, *data);
    defaults_.setData(walletsKey, encodeWallets(list));
}

std::vector<PortfolioAccount> PortfolioSettings::configuredAccounts() const {
    std::vector<PortfolioAccount> out;
    // Exchanges come first, in kAllExchanges order, then the wallets in stored order.
    for (auto k : kAllExchanges)
        if (isConfigured(k)) out.push_back(PortfolioAccount{k, {}, std::nullopt});
    for (const auto& w : wallets()) out.push_back(PortfolioAccount{w, {}, std::nullopt});
    return out;
}

bool PortfolioSettings::hasAnyAccount() const {
    for (auto k : kAllExchanges)
        if (isConfigured(k)) return true;
    return !wallets().empty();
}

std::vector<std::string> PortfolioSettings::save(ExchangeKind k, const std::string& key, const std::string& secret,
                                                 const std::string& passphrase) {
    // Pointers suffice, as the arguments outlive this local list.
    std::vector<std::pair<std::string, const std::string*>> items = {{itemName(k, "key"), &key},
                                                                     {itemName(k, "secret"), &secret}};
    if (k == ExchangeKind::okx) items.emplace_back(itemName(k, "passphrase"), &passphrase);
    std::vector<std::pair<std::string, std::optional<std::string>>> written;  // item, its value before
    for (const auto& [item, value] : items) {
        // The old value has to be read before set replaces it, or there would be nothing to roll
        // back to.
        std::optional<std::string> before = keychain_.get(item);
        if (keychain_.set(item, *value)) {
            written.emplace_back(item, std::move(before));
            continue;
        }
        // A key of one account beside the secret of another would fail every fetch: the old pair stays whole.
        for (const auto& [done, old] : written) old ? keychain_.set(done, *old) : keychain_.remove(done);
        // Stops at the first refusal, so at most one item is reported. If the secret is refused
        // after the key was written, the key gets its former value back, or is removed if it had
        // none, and only the secret's name is returned.
        return {item};
    }
    return {};
}

std::vector<std::string> PortfolioSettings::remove(ExchangeKind k) {
    std::vector<std::string> refused;
    // A refusal does not end the loop, so the remaining parts are still deleted. The passphrase is
    // tried for each exchange, though save writes it for okx alone.
    for (const char* part : {"key", "secret", "passphrase"})
        if (const std::string item = itemName(k, part); !keychain_.remove(item)) refused.push_back(item);
    return refused;
}

void PortfolioSettings::addWallet(const PortfolioWallet& wallet) {
    auto list = wallets();
    // The address alone identifies a wallet, as in PortfolioAccount::id. Adding a known address,
    // even under another kind, replaces the old entry and moves it to the end of the list.
    std::erase_if(list, [&](const PortfolioWallet& w) { return w.address == wallet.address; });
    list.push_back(wallet);
    setWallets(list);
}

void PortfolioSettings::removeWallet(const std::string& address) {
    auto list = wallets();
    // Rewrites the list even when no entry has this address.
    std::erase_if(list, [&](const PortfolioWallet& w) { return w.address == address; });
    setWallets(list);
}

}  // namespace lf
