#include "App/Crypto/ExchangeFetcher.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>

#include "App/Crypto/CryptoHosts.h"
#include "App/Crypto/CryptoNumbers.h"
#include "App/State/KeychainStore.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Url.h"

namespace lf {

using json = nlohmann::json;

namespace {
constexpr double kMinimum = 1e-6;
constexpr double kTimeout = 10;

FetchOutcome failure(FetchFailure::Kind kind, std::string text = {}) { return {{}, FetchFailure{kind, std::move(text)}}; }

PortfolioHolding holding(std::string symbol, double amount) {
    PortfolioHolding h;
    h.symbol = std::move(symbol);
    h.amount = amount;
    return h;
}

const json* member(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::string FetchFailure::description() const {
    switch (kind) {
    case Kind::badResponse: return text;
    case Kind::noCredentials: return L("portfolio.error.no-creds");
    case Kind::parseError: return L("portfolio.error.parse");
    case Kind::invalidAddress: return L("portfolio.error.bad-address");
    case Kind::networkError: return L("portfolio.error.network");
    case Kind::transport: return text;
    }
    return text;
}

namespace HMACHelper {
std::string sha256hex(Crypto::ByteView key, std::string_view message) {
    return Crypto::hexEncode(Crypto::hmacSha256(key, message));
}
std::string sha256b64(Crypto::ByteView key, std::string_view message) {
    return Crypto::base64Encode(Crypto::hmacSha256(key, message));
}
Crypto::Bytes sha256raw(std::string_view message) { return Crypto::sha256(message); }
}  // namespace HMACHelper

namespace CoinbaseJWT {

std::optional<Crypto::P256PrivateKey> privateKey(std::string_view input) {
    std::string text;
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\\' && i + 1 < input.size() && input[i + 1] == 'n') {
            text += '\n';
            ++i;
        } else {
            text += input[i];
        }
    }
    auto trim = [](char c) { return c == '"' || c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    size_t b = 0, e = text.size();
    while (b < e && trim(text[b])) ++b;
    while (e > b && trim(text[e - 1])) --e;
    text = text.substr(b, e - b);
    for (std::string_view marker : {"-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----",
                                    "-----BEGIN EC PRIVATE KEY-----", "-----END EC PRIVATE KEY-----"}) {
        for (size_t at; (at = text.find(marker)) != std::string::npos;) text.erase(at, marker.size());
    }
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f'; });
    auto der = Crypto::base64Decode(text);
    if (!der) return std::nullopt;
    if (auto key = Crypto::P256PrivateKey::fromDER(*der)) return key;
    static const std::uint8_t pattern[] = {0x02, 0x01, 0x01, 0x04, 0x20};
    auto it = std::search(der->begin(), der->end(), std::begin(pattern), std::end(pattern));
    if (it == der->end()) return std::nullopt;
    size_t start = static_cast<size_t>(it - der->begin()) + sizeof pattern;
    if (der->size() - start < 32) return std::nullopt;
    return Crypto::P256PrivateKey::fromRaw(std::span<const std::uint8_t>(der->data() + start, 32));
}

std::optional<std::string> make(const std::string& keyName, const Crypto::P256PrivateKey& key,
                                const std::string& method, const std::string& host, const std::string& path,
                                std::int64_t now, std::optional<std::string> nonceHex) {
    if (!nonceHex) {
        auto random = Crypto::randomBytes(16);
        if (!random) return std::nullopt;
        nonceHex = Crypto::hexEncode(*random);
    }
    json header = {{"alg", "ES256"}, {"kid", keyName}, {"nonce", *nonceHex}, {"typ", "JWT"}};
    json claims = {{"sub", keyName},
                   {"iss", "cdp"},
                   {"nbf", now},
                   {"exp", now + 120},
                   {"uri", method + " " + host + path}};
    std::string input = Crypto::base64UrlEncode(header.dump()) + "." + Crypto::base64UrlEncode(claims.dump());
    auto signature = key.signRaw(input);
    if (!signature) return std::nullopt;
    return input + "." + Crypto::base64UrlEncode(*signature);
}

}  // namespace CoinbaseJWT

ExchangeCredentials ExchangeFetcher::stored(const KeychainStore& keychain, ExchangeKind kind) {
    auto get = [&](std::string_view part) {
        return keychain.get(PortfolioSettings::itemName(kind, part)).value_or("");
    };
    return {get("key"), get("secret"), kind == ExchangeKind::okx ? get("passphrase") : std::string()};
}

std::string ExchangeFetcher::isoTimestamp(double secondsSince1970) {
    std::time_t t = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

HttpRequest ExchangeFetcher::binanceRequest(const ExchangeCredentials& c, std::int64_t millis) {
    std::string query = "timestamp=" + std::to_string(millis);
    HttpRequest r;
    r.url = std::string(CryptoHosts::binanceApi) + "/api/v3/account?" + query +
            "&signature=" + HMACHelper::sha256hex(c.secret, query);
    r.headers.add("X-MBX-APIKEY", c.key);
    r.timeoutSeconds = kTimeout;
    return r;
}

HttpRequest ExchangeFetcher::okxRequest(const ExchangeCredentials& c, const std::string& timestamp) {
    const std::string path = "/api/v5/account/balance";
    HttpRequest r;
    r.url = std::string(CryptoHosts::okxApi) + path;
    r.headers.add("Content-Type", "application/json");
    r.headers.add("OK-ACCESS-KEY", c.key);
    r.headers.add("OK-ACCESS-SIGN", HMACHelper::sha256b64(c.secret, timestamp + "GET" + path));
    r.headers.add("OK-ACCESS-TIMESTAMP", timestamp);
    r.headers.add("OK-ACCESS-PASSPHRASE", c.passphrase);
    r.timeoutSeconds = kTimeout;
    return r;
}

HttpRequest ExchangeFetcher::bybitRequest(const ExchangeCredentials& c, std::int64_t millis) {
    const std::string ts = std::to_string(millis);
    HttpRequest r;
    r.url = std::string(CryptoHosts::bybitApi) + "/v5/account/wallet-balance?accountType=UNIFIED";
    r.headers.add("X-BAPI-API-KEY", c.key);
    r.headers.add("X-BAPI-SIGN", HMACHelper::sha256hex(c.secret, ts + c.key + "5000" + "accountType=UNIFIED"));
    r.headers.add("X-BAPI-TIMESTAMP", ts);
    r.headers.add("X-BAPI-RECV-WINDOW", "5000");
    r.timeoutSeconds = kTimeout;
    return r;
}

std::optional<HttpRequest> ExchangeFetcher::krakenRequest(const ExchangeCredentials& c, std::int64_t millis) {
    auto secret = Crypto::base64Decode(c.secret);
    if (!secret) return std::nullopt;
    const std::string path = "/0/private/Balance";
    const std::string nonce = std::to_string(millis);
    const std::string body = "nonce=" + nonce;
    Crypto::Bytes message(path.begin(), path.end());
    auto digest = HMACHelper::sha256raw(nonce + body);
    message.insert(message.end(), digest.begin(), digest.end());
    HttpRequest r;
    r.method = "POST";
    r.url = std::string(CryptoHosts::krakenApi) + path;
    r.body = body;
    r.headers.add("Content-Type", "application/x-www-form-urlencoded");
    r.headers.add("API-Key", c.key);
    r.headers.add("API-Sign", Crypto::base64Encode(Crypto::hmacSha512(*secret, message)));
    r.timeoutSeconds = kTimeout;
    return r;
}

double ExchangeFetcher::amount(const json* value) {
    if (!value) return 0;
    if (value->is_string()) return crypto_numbers::parseDecimal(value->get_ref<const std::string&>()).value_or(0);
    if (value->is_number()) return value->get<double>();
    return 0;
}

std::string ExchangeFetcher::krakenSymbol(const std::string& code) {
    static const std::map<std::string, std::string> table = {
        {"XXBT", "BTC"}, {"XETH", "ETH"}, {"XLTC", "LTC"}, {"XXLM", "XLM"}, {"XXMR", "XMR"},
        {"XXRP", "XRP"}, {"XZEC", "ZEC"}, {"XETC", "ETC"}, {"XMLN", "MLN"}, {"XREP", "REP"},
        {"ZUSD", "USD"}, {"ZEUR", "EUR"}, {"ZGBP", "GBP"}, {"ZCAD", "CAD"}, {"ZJPY", "JPY"},
        {"ZAUD", "AUD"}, {"XXDG", "DOGE"}, {"XDG", "DOGE"}, {"XBT", "BTC"}};
    // Only the legacy codes carry an X/Z class prefix, and they are all in the table: a newer asset whose own name
    // begins with X or Z (XAUT, XTZ, ZRX) stays whole.
    if (auto it = table.find(code); it != table.end()) return it->second;
    return code;
}

FetchFailure ExchangeFetcher::statusFailure(const HttpResponse& r) {
    if (Text::isValidUtf8(r.body)) return {FetchFailure::Kind::badResponse, r.body};
    return {FetchFailure::Kind::badResponse, "HTTP " + std::to_string(r.status)};
}

FetchOutcome ExchangeFetcher::parseBinance(std::string_view body) {
    json root = json::parse(body, nullptr, false);
    const json* balances = member(root, "balances");
    if (!balances || !balances->is_array()) return failure(FetchFailure::Kind::parseError);
    FetchOutcome out;
    for (const auto& entry : *balances) {
        const json* asset = member(entry, "asset");
        if (!asset || !asset->is_string()) continue;
        auto free = crypto_numbers::jsonNumber(entry, "free");
        auto locked = crypto_numbers::jsonNumber(entry, "locked");
        if (!free || !locked) continue;
        double total = *free + *locked;
        if (total > kMinimum) out.holdings.push_back(holding(asset->get<std::string>(), total));
    }
    return out;
}

FetchOutcome ExchangeFetcher::parseOKX(std::string_view body) {
    json root = json::parse(body, nullptr, false);
    const json* data = member(root, "data");
    if (!data || !data->is_array() || data->empty()) return failure(FetchFailure::Kind::parseError);
    const json* details = member((*data)[0], "details");
    if (!details || !details->is_array()) return failure(FetchFailure::Kind::parseError);
    FetchOutcome out;
    for (const auto& entry : *details) {
        const json* ccy = member(entry, "ccy");
        if (!ccy || !ccy->is_string()) continue;
        auto avail = crypto_numbers::jsonNumber(entry, "availBal");
        auto frozen = crypto_numbers::jsonNumber(entry, "frozenBal");
        if (!avail || !frozen) continue;
        double total = *avail + *frozen;
        if (total > kMinimum) out.holdings.push_back(holding(ccy->get<std::string>(), total));
    }
    return out;
}

FetchOutcome ExchangeFetcher::parseBybit(std::string_view body) {
    json root = json::parse(body, nullptr, false);
    const json* list = member(root, "result") ? member(*member(root, "result"), "list") : nullptr;
    if (!list || !list->is_array() || list->empty()) return failure(FetchFailure::Kind::parseError);
    const json* coins = member((*list)[0], "coin");
    if (!coins || !coins->is_array()) return failure(FetchFailure::Kind::parseError);
    FetchOutcome out;
    for (const auto& entry : *coins) {
        const json* coin = member(entry, "coin");
        if (!coin || !coin->is_string()) continue;
        auto balance = crypto_numbers::jsonNumber(entry, "walletBalance");
        if (!balance) continue;
        if (*balance > kMinimum) out.holdings.push_back(holding(coin->get<std::string>(), *balance));
    }
    return out;
}

FetchOutcome ExchangeFetcher::parseKraken(std::string_view body) {
    json root = json::parse(body, nullptr, false);
    const json* errors = member(root, "error");
    const json* result = member(root, "result");
    bool hasErrors = errors && errors->is_array() && !errors->empty();
    if (!root.is_object() || hasErrors || !result || !result->is_object()) {
        std::string text = "Parse error";
        if (hasErrors && (*errors)[0].is_string()) text = (*errors)[0].get<std::string>();
        return failure(FetchFailure::Kind::badResponse, text);
    }
    FetchOutcome out;
    for (const auto& [code, value] : result->items()) {
        std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        auto number = crypto_numbers::parseDecimal(text);
        if (!number || !(*number > kMinimum)) continue;
        out.holdings.push_back(holding(krakenSymbol(code), *number));
    }
    return out;
}

void ExchangeFetcher::send(HttpRequest request, std::function<void(FetchOutcome)> onFailure,
                           std::function<void(const std::string& body)> onBody) {
    if (!Url::parse(request.url)) return onFailure(failure(FetchFailure::Kind::badResponse, "Invalid URL"));
    http_.send(std::move(request), [onFailure, onBody](HttpResponse r) {
        if (r.error) return onFailure(failure(FetchFailure::Kind::transport, r.error->message));
        if (r.status != 200) return onFailure({{}, statusFailure(r)});
        onBody(r.body);
    });
}

void ExchangeFetcher::fetch(ExchangeKind kind, const ExchangeCredentials& c, FetchCallback done) {
    bool missing = c.key.empty() || c.secret.empty() || (kind == ExchangeKind::okx && c.passphrase.empty());
    if (kind == ExchangeKind::coinbase) return fetchCoinbase(c, std::move(done));
    if (missing) return done(failure(FetchFailure::Kind::noCredentials));
    std::int64_t millis = static_cast<std::int64_t>(clock_.now() * 1000);
    HttpRequest request;
    FetchOutcome (*parse)(std::string_view) = nullptr;
    switch (kind) {
    case ExchangeKind::binance:
        request = binanceRequest(c, millis);
        parse = parseBinance;
        break;
    case ExchangeKind::okx:
        request = okxRequest(c, isoTimestamp(clock_.now()));
        parse = parseOKX;
        break;
    case ExchangeKind::bybit:
        request = bybitRequest(c, millis);
        parse = parseBybit;
        break;
    case ExchangeKind::kraken: {
        auto r = krakenRequest(c, millis);
        if (!r) return done(failure(FetchFailure::Kind::noCredentials));
        request = *r;
        parse = parseKraken;
        break;
    }
    case ExchangeKind::coinbase: break;
    }
    send(std::move(request), done, [done, parse](const std::string& body) { done(parse(body)); });
}

void ExchangeFetcher::fetchCoinbase(const ExchangeCredentials& c, FetchCallback done) {
    std::string keyName = Text::trimmed(c.key);
    if (keyName.empty() || c.secret.empty()) return done(failure(FetchFailure::Kind::noCredentials));
    auto key = CoinbaseJWT::privateKey(c.secret);
    if (!key) return done(failure(FetchFailure::Kind::badResponse, L("portfolio.error.coinbase-key")));

    struct Paging {
        std::vector<std::string> order;
        std::map<std::string, double> totals;
        int pages = 0;
        std::function<void(std::optional<std::string>)> next;
    };
    auto paging = std::make_shared<Paging>();
    const std::string path = "/api/v3/brokerage/accounts";
    paging->next = [this, paging, keyName, key = *key, path, done](std::optional<std::string> cursor) {
        std::string url = std::string(CryptoHosts::coinbaseApi) + path + "?limit=250";
        if (cursor) url += "&cursor=" + Url::encodeQueryComponent(*cursor);
        auto token = CoinbaseJWT::make(keyName, key, "GET", std::string(CryptoHosts::coinbaseApiHost), path,
                                       static_cast<std::int64_t>(clock_.now()));
        if (!token) {
            paging->next = nullptr;
            return done(failure(FetchFailure::Kind::badResponse, L("portfolio.error.coinbase-key")));
        }
        HttpRequest request;
        request.url = url;
        request.headers.add("Authorization", "Bearer " + *token);
        request.headers.add("Accept", "application/json");
        request.timeoutSeconds = kTimeout;
        auto fail = [paging, done](FetchOutcome f) {
            paging->next = nullptr;  // ends the cycle of references
            done(std::move(f));
        };
        send(std::move(request), fail, [paging, done, fail](const std::string& body) {
            json root = json::parse(body, nullptr, false);
            const json* accounts = member(root, "accounts");
            if (!accounts || !accounts->is_array()) return fail(failure(FetchFailure::Kind::parseError));
            for (const auto& entry : *accounts) {
                if (!entry.is_object()) return fail(failure(FetchFailure::Kind::parseError));
                const json* currency = member(entry, "currency");
                if (!currency || !currency->is_string()) continue;
                auto part = [&](const char* name) {
                    const json* o = member(entry, name);
                    return o ? amount(member(*o, "value")) : 0.0;
                };
                std::string code = currency->get<std::string>();
                if (!paging->totals.count(code)) paging->order.push_back(code);
                paging->totals[code] += part("available_balance") + part("hold");
            }
            ++paging->pages;
            const json* hasNext = member(root, "has_next");
            const json* cursor = member(root, "cursor");
            if (hasNext && hasNext->is_boolean() && hasNext->get<bool>() && cursor && cursor->is_string() &&
                !cursor->get<std::string>().empty() && paging->pages < 10) {
                auto next = paging->next;
                return next(cursor->get<std::string>());
            }
            FetchOutcome out;
            for (const auto& code : paging->order)
                if (paging->totals[code] > kMinimum) out.holdings.push_back(holding(code, paging->totals[code]));
            paging->next = nullptr;
            done(std::move(out));
        });
    };
    auto first = paging->next;
    first(std::nullopt);
}

}  // namespace lf
