#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lf {

class Defaults;
class KeychainStore;

enum class ExchangeKind { binance, okx, bybit, kraken, coinbase };
inline constexpr std::array<ExchangeKind, 5> kAllExchanges = {ExchangeKind::binance, ExchangeKind::okx,
                                                               ExchangeKind::bybit, ExchangeKind::kraken,
                                                               ExchangeKind::coinbase};
namespace exchange_kind {
std::string rawValue(ExchangeKind k);
std::optional<ExchangeKind> fromRaw(std::string_view raw);
// "Binance", "OKX", "Bybit", "Kraken", "Coinbase".
std::string displayName(ExchangeKind k);
}  // namespace exchange_kind

enum class WalletKind {
    bitcoin, dogecoin, litecoin, ethereum, polygon, bnbChain, avalanche, arbitrum,
    optimism, base, solana, tron, xrp, cardano, cosmos, near
};
inline constexpr std::array<WalletKind, 16> kAllWalletKinds = {
    WalletKind::bitcoin, WalletKind::dogecoin, WalletKind::litecoin, WalletKind::ethereum,
    WalletKind::polygon, WalletKind::bnbChain, WalletKind::avalanche, WalletKind::arbitrum,
    WalletKind::optimism, WalletKind::base,    WalletKind::solana,    WalletKind::tron,
    WalletKind::xrp,     WalletKind::cardano,  WalletKind::cosmos,    WalletKind::near};
namespace wallet_kind {
std::string rawValue(WalletKind k);
std::optional<WalletKind> fromRaw(std::string_view raw);
std::string name(WalletKind k);
std::string placeholder(WalletKind k);
// The symbol the chain's native balance is reported under.
std::string symbol(WalletKind k);
}  // namespace wallet_kind

struct PortfolioWallet {
    WalletKind kind = WalletKind::bitcoin;
    std::string address;
    std::string label;
    bool operator==(const PortfolioWallet&) const = default;
};

struct PortfolioHolding {
    std::string symbol;
    double amount = 0;
    double price = 0;
    std::optional<double> change24h;
    std::vector<double> priceHistory;
    bool operator==(const PortfolioHolding&) const = default;
};

struct PortfolioAccount {
    std::variant<ExchangeKind, PortfolioWallet> source;
    std::vector<PortfolioHolding> holdings;
    std::optional<std::string> fetchError;
    bool operator==(const PortfolioAccount&) const = default;

    // The exchange's raw value, or the wallet's address.
    std::string id() const;
    const ExchangeKind* exchange() const { return std::get_if<ExchangeKind>(&source); }
    const PortfolioWallet* wallet() const { return std::get_if<PortfolioWallet>(&source); }
};

// The portfolio's stored sources: exchange credentials in the Keychain store, the wallet list in the defaults.
class PortfolioSettings {
  public:
    static inline const std::string walletsKey = "portfolioWallets";
    // Where a stored wallet list that could not be read is kept before anything replaces it.
    static inline const std::string unreadableWalletsKey = "portfolioWallets.unreadable";

    PortfolioSettings(KeychainStore& keychain, Defaults& defaults) : keychain_(keychain), defaults_(defaults) {}

    static std::string itemName(ExchangeKind k, std::string_view part);  // part: "key", "secret", "passphrase"

    bool isConfigured(ExchangeKind k) const;
    std::vector<PortfolioWallet> wallets() const;
    void setWallets(const std::vector<PortfolioWallet>& list);
    std::vector<PortfolioAccount> configuredAccounts() const;
    bool hasAnyAccount() const;
    // All of the exchange's items or none: when the backend refuses one, those already written go back to what
    // they were. The items it refused (empty on success).
    std::vector<std::string> save(ExchangeKind k, const std::string& key, const std::string& secret,
                                  const std::string& passphrase);
    // The items the backend refused to delete (empty on success).
    std::vector<std::string> remove(ExchangeKind k);
    void addWallet(const PortfolioWallet& wallet);
    void removeWallet(const std::string& address);

    // The JSON text of a wallet list, and its strict reading (none when any entry is bad).
    static std::string encodeWallets(const std::vector<PortfolioWallet>& list);
    static std::optional<std::vector<PortfolioWallet>> decodeWallets(std::string_view text);

    KeychainStore& keychain() const { return keychain_; }

  private:
    KeychainStore& keychain_;
    Defaults& defaults_;
};

}  // namespace lf
