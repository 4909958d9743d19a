#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Json.h"

#include "App/Crypto/PortfolioRecords.h"
#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/Http.h"

namespace lf {

class Clock;
class KeychainStore;

// Why one source's balances could not be read. The description is the text the portfolio shows for the source.
struct FetchFailure {
    enum class Kind {
        badResponse,     // carries its text
        noCredentials,   // "portfolio.error.no-creds"
        parseError,      // "portfolio.error.parse"
        invalidAddress,  // "portfolio.error.bad-address"
        networkError,    // "portfolio.error.network"
        transport,       // a failed request, with the client's own text
    };
    Kind kind;
    std::string text;
    std::string description() const;
    bool operator==(const FetchFailure&) const = default;
};

struct FetchOutcome {
    std::vector<PortfolioHolding> holdings;
    std::optional<FetchFailure> error;
};
using FetchCallback = std::function<void(FetchOutcome)>;

struct ExchangeCredentials {
    std::string key;
    std::string secret;
    std::string passphrase;
    bool operator==(const ExchangeCredentials&) const = default;
};

namespace HMACHelper {
std::string sha256hex(Crypto::ByteView key, std::string_view message);
std::string sha256b64(Crypto::ByteView key, std::string_view message);
Crypto::Bytes sha256raw(std::string_view message);
}  // namespace HMACHelper

namespace CoinbaseJWT {
// Reads a P-256 key pasted as PEM, as a JSON-escaped PEM, or as bare base-64 DER.
std::optional<Crypto::P256PrivateKey> privateKey(std::string_view text);
// A compact ES256 token for one request; `nonceHex` and `now` are fixed only by tests. None when signing fails.
std::optional<std::string> make(const std::string& keyName, const Crypto::P256PrivateKey& key,
                                const std::string& method, const std::string& host, const std::string& path,
                                std::int64_t now, std::optional<std::string> nonceHex = std::nullopt);
}  // namespace CoinbaseJWT

// Reads the balances of one exchange account with a signed, read-only request. Callbacks run on the main loop.
class ExchangeFetcher {
  public:
    ExchangeFetcher(Http& http, Clock& clock) : http_(http), clock_(clock) {}

    // The credentials stored for the exchange (absent items read as empty).
    static ExchangeCredentials stored(const KeychainStore& keychain, ExchangeKind kind);

    void fetch(ExchangeKind kind, const ExchangeCredentials& credentials, FetchCallback done);

    // The signed requests, built for a given time, so that their signatures can be checked against known answers.
    static HttpRequest binanceRequest(const ExchangeCredentials& c, std::int64_t millis);
    static HttpRequest okxRequest(const ExchangeCredentials& c, const std::string& isoTimestamp);
    static HttpRequest bybitRequest(const ExchangeCredentials& c, std::int64_t millis);
    // None when the secret is not base-64.
    static std::optional<HttpRequest> krakenRequest(const ExchangeCredentials& c, std::int64_t millis);
    static std::string isoTimestamp(double secondsSince1970);

    // Answers (status 200 bodies) to holdings.
    static FetchOutcome parseBinance(std::string_view body);
    static FetchOutcome parseOKX(std::string_view body);
    static FetchOutcome parseBybit(std::string_view body);
    static FetchOutcome parseKraken(std::string_view body);

    static double amount(const nlohmann::json* value);
    static std::string krakenSymbol(const std::string& code);
    // The failure of an answer that is not a 200: its body as text, or "HTTP <status>".
    static FetchFailure statusFailure(const HttpResponse& r);

  private:
    void send(HttpRequest request, std::function<void(FetchOutcome)> onFailure,
              std::function<void(const std::string& body)> onBody);
    void fetchCoinbase(const ExchangeCredentials& c, FetchCallback done);

    Http& http_;
    Clock& clock_;
};

}  // namespace lf
