#include "App/Crypto/CryptoTicker.h"

#include "Platform/Foundation/Json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "App/Crypto/CryptoHosts.h"
#include "App/Crypto/CryptoNumbers.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/LocaleText.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Timer.h"
#include "Platform/Foundation/Url.h"

namespace lf {

using json = nlohmann::json;

namespace crypto_exchange {

std::string rawValue(CryptoExchange e) { return e == CryptoExchange::okx ? "okx" : "coinbase"; }
std::string displayName(CryptoExchange e) { return e == CryptoExchange::okx ? "OKX" : "Coinbase"; }

std::string pair(CryptoExchange e, const std::string& base, const std::string& quote) {
    if (e == CryptoExchange::okx && quote == "USD") return base + "-USDT";
    return base + "-" + quote;
}

namespace {
std::optional<std::string> checked(std::string text) {
    if (!Url::parse(text)) return std::nullopt;
    return text;
}
}  // namespace

std::optional<std::string> tickerURL(CryptoExchange e, const std::string& pair) {
    if (e == CryptoExchange::okx)
        return checked(std::string(CryptoHosts::okxApi) + "/api/v5/market/ticker?instId=" +
                       Url::encodeQueryComponent(pair));
    return checked(std::string(CryptoHosts::coinbaseExchangeApi) + "/products/" + Url::encodePathSegment(pair) +
                   "/stats");
}

std::optional<std::string> candlesURL(CryptoExchange e, const std::string& pair) {
    if (e == CryptoExchange::okx)
        return checked(std::string(CryptoHosts::okxApi) + "/api/v5/market/candles?instId=" +
                       Url::encodeQueryComponent(pair) + "&bar=1H&limit=24");
    return checked(std::string(CryptoHosts::coinbaseExchangeApi) + "/products/" + Url::encodePathSegment(pair) +
                   "/candles?granularity=3600");
}

std::optional<std::string> tradeURL(CryptoExchange e, const std::string& pair) {
    if (e == CryptoExchange::okx)
        return checked(std::string(CryptoHosts::okxWeb) + "/trade-spot/" +
                       Url::encodePathSegment(Text::lowercased(pair)));
    return checked(std::string(CryptoHosts::coinbaseWeb) + "/advanced-trade/spot/" + Url::encodePathSegment(pair));
}

std::optional<std::pair<double, double>> parseTicker(CryptoExchange e, std::string_view body) {
    json root = json::parse(body, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    const json* fields = &root;
    if (e == CryptoExchange::okx) {
        auto code = root.find("code");
        if (code == root.end() || !code->is_string() || code->get<std::string>() != "0") return std::nullopt;
        auto data = root.find("data");
        if (data == root.end() || !data->is_array() || data->empty() || !(*data)[0].is_object()) return std::nullopt;
        fields = &(*data)[0];
    }
    auto last = crypto_numbers::jsonNumber(*fields, "last");
    auto open = crypto_numbers::jsonNumber(*fields, e == CryptoExchange::okx ? "open24h" : "open");
    if (!last || !open) return std::nullopt;
    return std::make_pair(*last, *open);
}

std::vector<double> parseCandles(CryptoExchange e, std::string_view body) {
    json root = json::parse(body, nullptr, false);
    if (root.is_discarded()) return {};
    const json* rows = &root;
    if (e == CryptoExchange::okx) {
        if (!root.is_object() || !root.contains("data")) return {};
        rows = &root["data"];
    }
    if (!rows->is_array()) return {};
    for (const auto& row : *rows)
        if (!row.is_array()) return {};
    std::vector<double> closes;
    size_t used = std::min<size_t>(rows->size(), 24);
    for (size_t i = 0; i < used; ++i) {
        const json& row = (*rows)[i];
        if (row.size() < 5) continue;
        if (auto close = crypto_numbers::jsonNumber(row[4])) closes.push_back(*close);
    }
    std::reverse(closes.begin(), closes.end());
    return closes;
}

}  // namespace crypto_exchange

namespace CryptoSettings {

CryptoExchange exchange(const Defaults& d) {
    return d.stringValue(exchangeKey) == "okx" ? CryptoExchange::okx : CryptoExchange::coinbase;
}

std::string currency(const Defaults& d) { return d.stringValue(currencyKey) == "USD" ? "USD" : "EUR"; }

std::string coinText(const Defaults& d) { return d.findString(coinsKey).value_or(defaultCoins); }

std::vector<std::string> parseCoins(std::string_view text) {
    std::string upper = Text::uppercased(text);
    std::vector<std::string> pieces;
    std::string current;
    auto flush = [&] {
        if (!current.empty() && Text::characterCount(current) <= 10 &&
            std::find(pieces.begin(), pieces.end(), current) == pieces.end())
            pieces.push_back(current);
        current.clear();
    };
    for (const std::string& ch : Text::characters(upper)) {
        if (Text::isLetter(ch) || Text::isNumber(ch))
            current += ch;
        else
            flush();
    }
    flush();
    if (pieces.size() > 8) pieces.resize(8);
    return pieces;
}

std::string signature(const Defaults& d) {
    std::string coins;
    for (const auto& c : parseCoins(coinText(d))) coins += (coins.empty() ? "" : ",") + c;
    return crypto_exchange::rawValue(exchange(d)) + "|" + currency(d) + "|" + coins;
}

}  // namespace CryptoSettings

// One polling cycle: the settings it started with and what its per-coin fetches brought.
struct CryptoController::Cycle {
    std::uint64_t generation = 0;
    CryptoExchange exchange = CryptoExchange::coinbase;
    std::string currency;
    std::vector<std::string> coins;
    bool candles = false;
    std::vector<std::optional<CryptoQuote>> results;
    std::vector<std::string> failed;
    size_t pending = 0;
};

Installed<CryptoController>& CryptoController::installed() {
    static Installed<CryptoController> slot("CryptoController");
    return slot;
}
CryptoController& CryptoController::shared() { return installed().get(); }

CryptoController::CryptoController(CryptoEnvironment env) : env_(env) {
    std::weak_ptr<bool> alive = alive_;
    // Only a change of the crypto pill's presence counts; the first value comes at once.
    auto last = std::make_shared<std::optional<bool>>();
    pillSubscription_ = env_.state->activeIntegrations.sink([this, alive, last](const std::set<std::string>& set) {
        bool active = set.count(kCryptoPillId) > 0;
        if (*last == active) return;
        *last = active;
        env_.loop->post([this, alive] {
            if (alive.lock()) updatePolling();
        });
    });
}

CryptoController::~CryptoController() { *alive_ = false; }

bool CryptoController::pillActive() const { return env_.state->activeIntegrations->count(kCryptoPillId) > 0; }

void CryptoController::updatePolling() {
    if (pillActive()) {
        if (!timer_) {
            timer_ = std::make_unique<Timer>(*env_.loop);
            timer_->start(60, [this] { refresh(); });
        }
        lastSettings_ = CryptoSettings::signature(*env_.defaults);
        refresh();
        return;
    }
    timer_.reset();
    quotes.set({});
    missing.set({});
    loaded = false;
    lastUpdate = std::nullopt;
    reference_.clear();
    alertSymbol = std::nullopt;
    lastCandles_ = -1e18;
}

void CryptoController::settingsChanged() {
    std::string sig = CryptoSettings::signature(*env_.defaults);
    if (sig == lastSettings_) return;
    lastSettings_ = sig;
    resetForSettings();
    refresh();
}

void CryptoController::resetForSettings() {
    ++generation_;
    quotes.set({});
    missing.set({});
    loaded = false;
    reference_.clear();
    lastCandles_ = -1e18;
}

void CryptoController::refreshIfStale(double minAge) {
    double last = lastUpdate->value_or(-1e18);
    if (env_.loop->clock().now() - last > minAge) refresh();
}

void CryptoController::refresh() {
    if (!pillActive() || fetching_) return;
    auto cycle = std::make_shared<Cycle>();
    cycle->generation = generation_;
    cycle->exchange = CryptoSettings::exchange(*env_.defaults);
    cycle->currency = CryptoSettings::currency(*env_.defaults);
    cycle->coins = CryptoSettings::parseCoins(CryptoSettings::coinText(*env_.defaults));
    if (cycle->coins.empty()) {
        quotes.set({});
        missing.set({});
        loaded = true;
        return;
    }
    cycle->candles = env_.loop->clock().now() - lastCandles_ > 600;
    cycle->results.resize(cycle->coins.size());
    cycle->pending = cycle->coins.size();
    fetching_ = true;

    std::weak_ptr<bool> alive = alive_;
    for (size_t i = 0; i < cycle->coins.size(); ++i) {
        const std::string symbol = cycle->coins[i];
        auto done = [this, alive, cycle, i](std::optional<CryptoQuote> quote) {
            if (!alive.lock()) return;
            if (quote)
                cycle->results[i] = std::move(quote);
            else
                cycle->failed.push_back(cycle->coins[i]);
            if (--cycle->pending == 0) finishCycle(cycle);
        };
        std::string pairText = crypto_exchange::pair(cycle->exchange, symbol, cycle->currency);
        auto ticker = crypto_exchange::tickerURL(cycle->exchange, pairText);
        if (!ticker) {
            env_.loop->post([done] { done(std::nullopt); });
            continue;
        }
        HttpRequest request;
        request.url = *ticker;
        request.headers.add("Accept", "application/json");
        request.timeoutSeconds = 10;
        Http* http = env_.http;
        CryptoExchange exchange = cycle->exchange;
        bool candles = cycle->candles;
        http->send(request, [http, exchange, candles, pairText, symbol, done](HttpResponse r) {
            if (r.error || r.status != 200) return done(std::nullopt);
            auto prices = crypto_exchange::parseTicker(exchange, r.body);
            if (!prices) return done(std::nullopt);
            CryptoQuote quote{symbol, prices->first, prices->second, {}};
            if (!candles) return done(quote);
            auto candlesUrl = crypto_exchange::candlesURL(exchange, pairText);
            if (!candlesUrl) return done(quote);
            HttpRequest next;
            next.url = *candlesUrl;
            next.headers.add("Accept", "application/json");
            next.timeoutSeconds = 10;
            http->send(next, [exchange, quote, done](HttpResponse c) mutable {
                if (!c.error && c.status == 200) quote.spark = crypto_exchange::parseCandles(exchange, c.body);
                done(quote);
            });
        });
    }
}

void CryptoController::finishCycle(const std::shared_ptr<Cycle>& cycle) {
    fetching_ = false;
    if (cycle->generation != generation_) {
        // The settings changed while this cycle ran: its quotes belong to the old settings (another currency or
        // coin list), so they are dropped and a cycle with the new settings starts now.
        refresh();
        return;
    }
    std::vector<CryptoQuote> fresh;
    for (auto& q : cycle->results)
        if (q) fresh.push_back(*q);
    for (auto& q : fresh) {
        if (!q.spark.empty()) continue;
        for (const auto& old : *quotes)
            if (old.symbol == q.symbol) q.spark = old.spark;
    }
    double now = env_.loop->clock().now();
    if (cycle->candles && !fresh.empty()) lastCandles_ = now;
    if (fresh != *quotes) quotes = fresh;
    std::vector<std::string> failed = cycle->failed;
    auto position = [&](const std::string& s) {
        return std::find(cycle->coins.begin(), cycle->coins.end(), s) - cycle->coins.begin();
    };
    std::sort(failed.begin(), failed.end(),
              [&](const std::string& a, const std::string& b) { return position(a) < position(b); });
    missing = failed;
    loaded = true;
    lastUpdate = now;
    checkAlerts();
}

void CryptoController::checkAlerts() {
    bool enabled = env_.defaults->boolValue(CryptoSettings::alertEnabledKey, false);
    double percent = env_.defaults->doubleValue(CryptoSettings::alertPercentKey, 0);
    double threshold = percent > 0 ? percent : 5;
    for (const auto& q : *quotes) {
        auto ref = reference_.find(q.symbol);
        if (ref == reference_.end() || !(ref->second > 0)) {
            reference_[q.symbol] = q.price;
            continue;
        }
        double move = std::fabs(q.price - ref->second) / ref->second * 100;
        if (!enabled) continue;
        if (move < threshold) continue;
        ref->second = q.price;
        alertSymbol = q.symbol;
        AppState& state = *env_.state;
        if (*state.mode != IslandMode::expanded) {
            for (const auto& task : *state.tasks)
                if (task.id == kCryptoPillId) {
                    state.focusId = kCryptoPillId;
                    break;
                }
        }
        NotificationCenter::shared().post(IslandNotification::hookReveal);
        return;
    }
}

std::optional<std::string> CryptoController::tradeURL(const std::string& symbol) const {
    CryptoExchange e = CryptoSettings::exchange(*env_.defaults);
    return crypto_exchange::tradeURL(e, crypto_exchange::pair(e, symbol, CryptoSettings::currency(*env_.defaults)));
}

std::optional<std::string> CryptoController::firstCoinTradeURL() const {
    auto coins = CryptoSettings::parseCoins(CryptoSettings::coinText(*env_.defaults));
    if (coins.empty()) return std::nullopt;
    return tradeURL(coins.front());
}

void CryptoController::openTradePage(const std::string& symbol) const {
    if (auto url = tradeURL(symbol); url && env_.openURL) env_.openURL(*url);
}

std::string CryptoController::format(double value, const std::string& currency) {
    int digits = value >= 1000 ? 0 : value >= 1 ? 2 : 4;
    if (auto text = LocaleText::formatCurrency(value, currency, Locale::current(), digits, digits)) return *text;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

}  // namespace lf
