#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Crypto/ExchangeFetcher.h"
#include "App/Crypto/PortfolioRecords.h"
#include "App/Crypto/WalletFetcher.h"
#include "App/State/Installed.h"
#include "Platform/Foundation/Published.h"

namespace lf {

class AppState;
class Defaults;
class MainLoop;
class Timer;

inline const std::string kPortfolioPillId = "integration_portfolio";

struct PortfolioEnvironment {
    AppState* state = nullptr;
    KeychainStore* keychain = nullptr;
    Defaults* defaults = nullptr;
    Http* http = nullptr;
    MainLoop* loop = nullptr;
};

// Polls every configured exchange account and wallet every 120 s while the portfolio pill is active, prices the
// holdings in US dollars from public market data and publishes them for the portfolio card. Main thread only.
class PortfolioController final : public ObservableObject {
  public:
    struct PriceInfo {
        double price = 0;
        std::optional<double> change24h;
        std::vector<double> history;
        bool operator==(const PriceInfo&) const = default;
    };

    explicit PortfolioController(PortfolioEnvironment env);
    ~PortfolioController() override;
    PortfolioController(const PortfolioController&) = delete;
    PortfolioController& operator=(const PortfolioController&) = delete;

    static PortfolioController& shared();
    static Installed<PortfolioController>& installed();

    Published<std::vector<PortfolioAccount>> accounts{{}, this};
    Published<bool> loaded{false, this};
    Published<std::optional<double>> lastUpdate{std::nullopt, this};

    void updatePolling();
    void refresh();
    void refreshIfStale(double minAge);
    bool isPolling() const { return timer_ != nullptr; }

    // Tries the candidate credentials with one fetch, without storing them; the callback gets none when the
    // exchange accepted them, else the text to show. Only what passed this check should then be saved.
    void validate(ExchangeKind kind, const ExchangeCredentials& candidate,
                  std::function<void(std::optional<std::string>)> done);
    // One test fetch of a wallet for the add sheet: none when it worked, else the text to show.
    void testWallet(const PortfolioWallet& wallet, std::function<void(std::optional<std::string>)> done);

    PortfolioSettings settings() const;
    const Defaults& defaults() const { return *env_.defaults; }

    static std::string formatValue(double usd);
    static std::string formatAmount(double amount);
    static inline const std::set<std::string> fiat = {"USD", "EUR", "GBP", "CHF", "CAD", "AUD", "JPY"};
    static inline const std::set<std::string> stablecoins = {"USDT", "USDC", "BUSD", "DAI"};

    // The answers' readings, for the tables.
    static std::map<std::string, double> parseRates(std::string_view body);
    static std::optional<PriceInfo> parseStats(std::string_view body);
    static std::vector<double> parseDailyCloses(std::string_view body);

  private:
    bool pillActive() const;
    void fetchAccount(const PortfolioAccount& account, std::function<void(PortfolioAccount)> done);
    void fetchPrices(std::vector<std::string> symbols, std::function<void(std::map<std::string, PriceInfo>)> done);
    void fetchMarket(const std::string& symbol, std::function<void(std::optional<PriceInfo>)> done);

    PortfolioEnvironment env_;
    ExchangeFetcher exchanges_;
    WalletFetcher wallets_;
    std::unique_ptr<Timer> timer_;
    bool fetching_ = false;
    Subscription pillSubscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lf
