#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Published.h"
#include "App/State/Installed.h"

namespace lf {

class AppState;
class Defaults;
class Http;
class Timer;

inline const std::string kCryptoPillId = "integration_crypto";

struct CryptoQuote {
    std::string symbol;
    double price = 0;
    double open24h = 0;
    std::vector<double> spark;
    bool operator==(const CryptoQuote&) const = default;
};

enum class CryptoExchange { coinbase, okx };

namespace crypto_exchange {
std::string rawValue(CryptoExchange e);
// "Coinbase" or "OKX".
std::string displayName(CryptoExchange e);
std::string pair(CryptoExchange e, const std::string& base, const std::string& quote);
std::optional<std::string> tickerURL(CryptoExchange e, const std::string& pair);
std::optional<std::string> candlesURL(CryptoExchange e, const std::string& pair);
std::optional<std::string> tradeURL(CryptoExchange e, const std::string& pair);
// (last price, price 24 hours earlier), or none.
std::optional<std::pair<double, double>> parseTicker(CryptoExchange e, std::string_view body);
// Closing prices, oldest first; empty on any failure.
std::vector<double> parseCandles(CryptoExchange e, std::string_view body);
}  // namespace crypto_exchange

// The ticker's stored settings, read afresh at every access.
namespace CryptoSettings {
inline const std::string exchangeKey = "cryptoExchange";
inline const std::string currencyKey = "cryptoCurrency";
inline const std::string coinsKey = "cryptoCoins";
inline const std::string alertEnabledKey = "cryptoAlertEnabled";
inline const std::string alertPercentKey = "cryptoAlertPercent";
inline const std::string defaultCoins = "BTC, ETH, SOL";

CryptoExchange exchange(const Defaults& d);
std::string currency(const Defaults& d);
std::string coinText(const Defaults& d);
std::vector<std::string> parseCoins(std::string_view text);
// exchange|currency|COIN,COIN
std::string signature(const Defaults& d);
}  // namespace CryptoSettings

struct CryptoEnvironment {
    AppState* state = nullptr;
    Defaults* defaults = nullptr;
    Http* http = nullptr;
    MainLoop* loop = nullptr;
    // Opens a web page in the user's browser.
    std::function<void(const std::string& url)> openURL;
};

// Live quotes of the user's coins from one exchange's public market data, polled every 60 s while the crypto pill
// is active, with move alerts that reveal the island. Main thread only.
class CryptoController final : public ObservableObject {
  public:
    explicit CryptoController(CryptoEnvironment env);
    ~CryptoController() override;
    CryptoController(const CryptoController&) = delete;
    CryptoController& operator=(const CryptoController&) = delete;

    static CryptoController& shared();
    static Installed<CryptoController>& installed();

    Published<std::vector<CryptoQuote>> quotes{{}, this};
    Published<std::vector<std::string>> missing{{}, this};
    Published<bool> loaded{false, this};
    Published<std::optional<double>> lastUpdate{std::nullopt, this};
    Published<std::optional<std::string>> alertSymbol{std::nullopt, this};

    void updatePolling();
    void settingsChanged();
    void refresh();
    void refreshIfStale(double minAge);
    bool isPolling() const { return timer_ != nullptr; }

    static std::string format(double value, const std::string& currency);

    const Defaults& defaults() const { return *env_.defaults; }
    // The trade page of a coin on the chosen exchange in the chosen currency; none when no address forms.
    std::optional<std::string> tradeURL(const std::string& symbol) const;
    // The first coin's trade page, which the overview's crypto action opens.
    std::optional<std::string> firstCoinTradeURL() const;
    void openTradePage(const std::string& symbol) const;

  private:
    struct Cycle;
    bool pillActive() const;
    void finishCycle(const std::shared_ptr<Cycle>& cycle);
    void checkAlerts();
    void resetForSettings();

    CryptoEnvironment env_;
    std::unique_ptr<Timer> timer_;
    bool fetching_ = false;
    double lastCandles_ = -1e18;
    std::map<std::string, double> reference_;
    std::string lastSettings_;
    // Bumped by every settings change: a cycle started under other settings publishes nothing.
    std::uint64_t generation_ = 0;
    Subscription pillSubscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lf
