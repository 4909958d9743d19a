/*
 * Keeps the portfolio's accounts, balances and prices current while its pill is active. A change
 * of the active pills starts or stops a timer, and each refresh runs in two stages: the balances
 * of all configured accounts are fetched side by side, then prices are fetched once for the
 * symbols found. The result is published in one go through accounts, loaded and lastUpdate, which
 * the card reads. The fetching_ flag spans both stages, so refreshes never overlap, and callbacks
 * that touch the controller first check that it still exists.
 */
#include "App/Crypto/PortfolioController.h"

#include "Platform/Foundation/Json.h"

#include <cstdio>

#include "App/Crypto/CryptoHosts.h"
#include "App/Crypto/CryptoNumbers.h"
#include "App/State/AppState.h"
#include "App/State/KeychainStore.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/LocaleText.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Timer.h"
#include "Platform/Foundation/Url.h"

namespace lf {

using json = nlohmann::json;

namespace {
// Applies to each request separately. Rates, stats and candles are asked for one after another, so
// one symbol may wait through three of these, about 24 seconds.
constexpr double kPriceTimeout = 8;

HttpRequest marketGet(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    r.headers.add("Accept", "application/json");
    r.timeoutSeconds = kPriceTimeout;
    return r;
}
}  // namespace

Installed<PortfolioController>& PortfolioController::installed() {
    static Installed<PortfolioController> slot("PortfolioController");
    return slot;
}
PortfolioController& PortfolioController::shared() { return installed().get(); }

PortfolioController::PortfolioController(PortfolioEnvironment env)
    : env_(env), exchanges_(*env.http, env.loop->clock()), wallets_(*env.http) {
    std::weak_ptr<bool> alive = alive_;
    // Empty until the first set arrives, so the first one always gets through, even when the pill
    // is inactive. After that only a real change does; switching other pills on or off has no
    // effect here.
    auto last = std::make_shared<std::optional<bool>>();
    pillSubscription_ = env_.state->activeIntegrations.sink([this, alive, last](const std::set<std::string>& set) {
        bool active = set.count(kPortfolioPillId) > 0;
        if (*last == active) return;
        *last = active;
        // Runs after the current notification has returned. The update then reads the active pills
        // afresh instead of relying on the value seen here, so a quick on and off ends in the
        // latest state.
        env_.loop->post([this, alive] {
            if (alive.lock()) updatePolling();
        });
    });
}

PortfolioController::~PortfolioController() { *alive_ = false; }

// Built anew on each call, so the next refresh works from the accounts configured at that time.
PortfolioSettings PortfolioController::settings() const { return PortfolioSettings(*env_.keychain, *env_.defaults); }

bool PortfolioController::pillActive() const {
    return env_.state->activeIntegrations->count(kPortfolioPillId) > 0;
}

// Safe to call repeatedly while the pill is active: an existing timer is kept, and the direct
// refresh spares the first load from waiting for a tick. When inactive, it drops the data and the
// time of the last update, so the card starts again from its loading state.
void PortfolioController::updatePolling() {
    if (pillActive()) {
        if (!timer_) {
            timer_ = std::make_unique<Timer>(*env_.loop);
            timer_->start(120, [this] { refresh(); });
        }
        refresh();
        return;
    }
    timer_.reset();
    accounts.set({});
    loaded = false;
    lastUpdate = std::nullopt;
}

void PortfolioController::refreshIfStale(double minAge) {
    if (env_.loop->clock().now() - lastUpdate->value_or(-1e18) > minAge) refresh();
}

void PortfolioController::refresh() {
    if (!pillActive() || fetching_) return;
    auto configured = settings().configuredAccounts();
    // Having nothing configured is a finished load, not a pending one. It returns before fetching_
    // is set, because no callback would follow to clear it.
    if (configured.empty()) {
        accounts.set({});
        loaded = true;
        return;
    }
    fetching_ = true;
    struct Gather {
        std::vector<PortfolioAccount> configured;
        std::vector<PortfolioAccount> results;
        size_t pending = 0;
    };
    auto gather = std::make_shared<Gather>();
    gather->configured = configured;
    // Set to the full number before the first fetch starts, so an account that answers at once
    // cannot bring the count to zero while others are still to be asked.
    gather->pending = configured.size();
    std::weak_ptr<bool> alive = alive_;
    for (const auto& account : configured) {
        fetchAccount(account, [this, alive, gather](PortfolioAccount fetched) {
            if (!alive.lock()) return;
            gather->results.push_back(std::move(fetched));
            // Only the last account to answer goes on to the prices. Failed accounts answer too,
            // carrying their error text, so one failure does not hold up the rest.
            if (--gather->pending) return;
            // Answers arrive in any order; matching them by id restores the configured order, so
            // accounts do not change places between refreshes.
            std::vector<PortfolioAccount> ordered;
            for (const auto& c : gather->configured)
                for (const auto& r : gather->results)
                    if (r.id() == c.id()) {
                        ordered.push_back(r);
                        break;
                    }
            // A symbol held in several accounts is listed once, in order of first appearance, and
            // so is priced with one set of requests.
            std::vector<std::string> symbols;
            for (const auto& a : ordered)
                for (const auto& h : a.holdings)
                    if (std::find(symbols.begin(), symbols.end(), h.symbol) == symbols.end())
                        symbols.push_back(h.symbol);
            fetchPrices(symbols, [this, alive, ordered](std::map<std::string, PriceInfo> table) mutable {
                if (!alive.lock()) return;
                for (auto& a : ordered)
                    for (auto& h : a.holdings) {
                        if (auto it = table.find(h.symbol); it != table.end()) {
                            h.price = it->second.price;
                            h.change24h = it->second.change24h;
                            h.priceHistory = it->second.history;
                        } else if (stablecoins.count(h.symbol)) {
                            h.price = 1.0;
                        }
                    }
                fetching_ = false;
                accounts = ordered;
                loaded = true;
                lastUpdate = env_.loop->clock().now();
            });
        });
    }
}

// Turns either kind of source into the same result: a copy of the account with its holdings or its
// error text. The copy keeps the id by which refresh matches answers to configured accounts.
void PortfolioController::fetchAccount(const PortfolioAccount& account, std::function<void(PortfolioAccount)> done) {
    auto finish = [account, done](FetchOutcome out) {
        PortfolioAccount result = account;
        if (out.error)
            result.fetchError = out.error->description();
        else
            result.holdings = std::move(out.holdings);
        done(std::move(result));
    };
    if (auto kind = account.exchange())
        exchanges_.fetch(*kind, ExchangeFetcher::stored(*env_.keychain, *kind), finish);
    else
        wallets_.fetch(*account.wallet(), finish);
}

// Tries the candidate credentials as given, without reading or changing the stored ones. The
// callback gets nothing on success and the failure's text otherwise; an account with no holdings
// also passes.
void PortfolioController::validate(ExchangeKind kind, const ExchangeCredentials& candidate,
                                   std::function<void(std::optional<std::string>)> done) {
    exchanges_.fetch(kind, candidate, [done](FetchOutcome out) {
        if (out.error) return done(out.error->description());
        done(std::nullopt);
    });
}

void PortfolioController::testWallet(const PortfolioWallet& wallet,
                                     std::function<void(std::optional<std::string>)> done) {
    wallets_.fetch(wallet, [done](FetchOutcome out) {
        if (out.error) return done(out.error->description());
        done(std::nullopt);
    });
}

// Rates say how many units one dollar buys, so the price is the inverse: a rate of 0.00002 gives
// 50000 dollars. Text that is not JSON, or lacks the expected objects, gives an empty map instead
// of an exception.
std::map<std::string, double> PortfolioController::parseRates(std::string_view body) {
    json root = json::parse(body, nullptr, false);
    std::map<std::string, double> out;
    if (!root.is_object() || !root.contains("data") || !root["data"].is_object()) return out;
    const json& data = root["data"];
    if (!data.contains("rates") || !data["rates"].is_object()) return out;
    for (const auto& [code, value] : data["rates"].items()) {
        auto v = crypto_numbers::jsonNumber(value);
        // Leaving out zero and negative rates avoids a division by zero and senseless prices.
        // Codes are stored in upper case, and the later lookup is exact.
        if (v && *v > 0) out[Text::uppercased(code)] = 1.0 / *v;
    }
    return out;
}

// The last price is required; the opening price is not. With open 200 and last 210 the change is 5
// percent; an open of 0 gives a change of 0, and a missing one leaves the change unset.
std::optional<PortfolioController::PriceInfo> PortfolioController::parseStats(std::string_view body) {
    json root = json::parse(body, nullptr, false);
    if (!root.is_object()) return std::nullopt;
    auto last = crypto_numbers::jsonNumber(root, "last");
    if (!last) return std::nullopt;
    PriceInfo info;
    info.price = *last;
    if (auto open = crypto_numbers::jsonNumber(root, "open"))
        info.change24h = *open > 0 ? (*last - *open) / *open * 100 : 0;
    return info;
}

std::vector<double> PortfolioController::parseDailyCloses(std::string_view body) {
    json root = json::parse(body, nullptr, false);
    if (!root.is_array()) return {};
    // One row that is not an array rejects the whole answer, and the indexing below relies on this
    // check.
    for (const auto& row : root)
        if (!row.is_array()) return {};
    std::vector<double> closes;
    // Looks at the first seven rows and takes the close at index 4. Short or unreadable rows are
    // skipped but still count towards the seven, so fewer closes may come back.
    for (size_t i = 0; i < root.size() && i < 7; ++i) {
        if (root[i].size() < 5) continue;
        if (auto c = crypto_numbers::jsonNumber(root[i][4])) closes.push_back(*c);
    }
    // The service lists the newest day first, while the sparkline draws from left to right and
    // needs the oldest first.
    std::reverse(closes.begin(), closes.end());
    return closes;
}

void PortfolioController::fetchMarket(const std::string& symbol, std::function<void(std::optional<PriceInfo>)> done) {
    // Symbols come from exchanges and are encoded before they join a path.
    std::string base = std::string(CryptoHosts::coinbaseExchangeApi) + "/products/" +
                       Url::encodePathSegment(symbol + "-USD");
    if (!Url::parse(base + "/stats")) return done(std::nullopt);
    // The callbacks capture the client instead of the controller, so they need no check that the
    // controller still exists.
    Http* http = env_.http;
    http->send(marketGet(base + "/stats"), [http, base, done](HttpResponse r) {
        if (r.error || r.status != 200) return done(std::nullopt);
        auto info = parseStats(r.body);
        if (!info) return done(std::nullopt);
        http->send(marketGet(base + "/candles?granularity=86400"), [info, done](HttpResponse c) mutable {
            // The history is optional: if the candles fail, the price and the change from the
            // stats are still delivered.
            if (!c.error && c.status == 200) info->history = parseDailyCloses(c.body);
            done(info);
        });
    });
}

// Prices come in two layers. One rates request gives a basic price for many symbols, then each
// symbol outside the fiat set is looked up on its own, and a successful lookup replaces the basic
// entry with one that may add change and history. A failed lookup leaves the basic price in place.
void PortfolioController::fetchPrices(std::vector<std::string> symbols,
                                      std::function<void(std::map<std::string, PriceInfo>)> done) {
    if (symbols.empty()) return done({});
    Http* http = env_.http;
    HttpRequest rates = marketGet(std::string(CryptoHosts::coinbaseApi) + "/v2/exchange-rates?currency=USD");
    std::weak_ptr<bool> alive = alive_;
    http->send(rates, [this, alive, symbols, done](HttpResponse r) {
        if (!alive.lock()) return;
        std::map<std::string, double> rateMap;
        if (!r.error && r.status == 200) rateMap = parseRates(r.body);
        auto table = std::make_shared<std::map<std::string, PriceInfo>>();
        for (const auto& s : symbols) {
            if (s == "USD")
                (*table)[s] = PriceInfo{1.0, std::nullopt, {}};
            else if (auto it = rateMap.find(s); it != rateMap.end())
                (*table)[s] = PriceInfo{it->second, std::nullopt, {}};
        }
        std::vector<std::string> market;
        for (const auto& s : symbols)
            if (!fiat.count(s)) market.push_back(s);
        // With no lookups to wait for, the count below would never reach zero, the callback would
        // never run and refresh would stay locked.
        if (market.empty()) return done(*table);
        auto pending = std::make_shared<size_t>(market.size());
        for (const auto& s : market)
            fetchMarket(s, [table, pending, s, done](std::optional<PriceInfo> info) {
                if (info) (*table)[s] = *info;
                if (--*pending == 0) done(*table);
            });
    });
}

std::string PortfolioController::formatValue(double usd) {
    // Larger values get fewer decimals: 1234.56 gets none, 12.5 up to two and 0.0375 up to four.
    // The fallback below ignores this and always prints two.
    int digits = usd >= 1000 ? 0 : usd >= 1 ? 2 : 4;
    if (auto text = LocaleText::formatCurrency(usd, "USD", Locale::current(), 0, digits)) return *text;
    char buf[64];
    std::snprintf(buf, sizeof buf, "$%.2f", usd);
    return buf;
}

std::string PortfolioController::formatAmount(double amount) {
    // Zero is handled first, as the pattern for small amounts would print it as 0.00000000.
    // Otherwise 1234.6 becomes 1235, 2.5 becomes 2.5000 and 0.015 becomes 0.01500000.
    if (amount == 0) return "0";
    char buf[64];
    const char* pattern = amount >= 1000 ? "%.0f" : amount >= 1 ? "%.4f" : "%.8f";
    std::snprintf(buf, sizeof buf, pattern, amount);
    return buf;
}

}  // namespace lf
