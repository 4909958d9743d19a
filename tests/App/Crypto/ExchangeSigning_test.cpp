#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "App/Crypto/CryptoHosts.h"
#include "App/Crypto/ExchangeFetcher.h"

using namespace lf;
using json = nlohmann::json;

namespace {

// Known answers computed with an independent HMAC implementation for these fixed inputs.
const std::string kSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
const std::int64_t kMillis = 1767225600123;
const std::string kKrakenSecret =
    "a3Jha2VuIHNlY3JldCBrZXkgYnl0ZXMsIDY0IG9mIHRoZW0uLi4uLi4uLi4uLi4uLi4uLi4uLi4uLi4uLi4uLi4=";

const std::string kSec1Pem = "-----BEGIN EC PRIVATE KEY-----\n"
                             "MHcCAQEEIGoI4djBaZjBKSEy3U1fkJ4EVgucFDUxvrx2Ct7UEczIoAoGCCqGSM49\n"
                             "AwEHoUQDQgAEFP3krccwbDe3n/zoPgz/R2l+KEtZHfePfw4kPUwXgA9HZTrBNHLX\n"
                             "0o+70u2tGLM+u0e/BrxE288WduqYnhHfpQ==\n"
                             "-----END EC PRIVATE KEY-----\n";
const std::string kPkcs8Pem = "-----BEGIN PRIVATE KEY-----\n"
                              "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgagjh2MFpmMEpITLd\n"
                              "TV+QngRWC5wUNTG+vHYK3tQRzMihRANCAAQU/eStxzBsN7ef/Og+DP9HaX4oS1kd\n"
                              "949/DiQ9TBeAD0dlOsE0ctfSj7vS7a0Ysz67R78GvETbzxZ26pieEd+l\n"
                              "-----END PRIVATE KEY-----\n";

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

json decodePart(const std::string& part) {
    auto bytes = Crypto::base64UrlDecode(part);
    EXPECT_TRUE(bytes);
    return json::parse(std::string(bytes->begin(), bytes->end()));
}

std::vector<std::string> splitDots(const std::string& token) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1)
        parts.push_back(token.substr(start, dot - start));
    parts.push_back(token.substr(start));
    return parts;
}

}  // namespace

TEST(ExchangeSigning, SignedRequestsMatchKnownAnswers) {
    ExchangeCredentials c{"KEY123", kSecret, "pass phrase"};

    HttpRequest binance = ExchangeFetcher::binanceRequest(c, kMillis);
    EXPECT_EQ(binance.method, "GET");
    EXPECT_EQ(binance.url, std::string(CryptoHosts::binanceApi) +
                               "/api/v3/account?timestamp=1767225600123&signature="
                               "928adc1cbe7681187d81a16cc77a8700719d4cf92e4cb462aae5434eea544499");
    EXPECT_EQ(binance.headers.value("X-MBX-APIKEY"), "KEY123");

    HttpRequest okx = ExchangeFetcher::okxRequest(c, ExchangeFetcher::isoTimestamp(1767225600.9));
    EXPECT_EQ(okx.url, std::string(CryptoHosts::okxApi) + "/api/v5/account/balance");
    EXPECT_EQ(okx.headers.value("OK-ACCESS-TIMESTAMP"), "2026-01-01T00:00:00Z");
    EXPECT_EQ(okx.headers.value("OK-ACCESS-SIGN"), "kehfLDCwwmH91jp7OIMUhsnxq4WXld6cmUe1nboc4BM=");
    EXPECT_EQ(okx.headers.value("OK-ACCESS-KEY"), "KEY123");
    EXPECT_EQ(okx.headers.value("OK-ACCESS-PASSPHRASE"), "pass phrase");

    HttpRequest bybit = ExchangeFetcher::bybitRequest(c, kMillis);
    EXPECT_EQ(bybit.url, std::string(CryptoHosts::bybitApi) + "/v5/account/wallet-balance?accountType=UNIFIED");
    EXPECT_EQ(bybit.headers.value("X-BAPI-SIGN"), "11e5634f0bd76dfb983901a8cd5efd9c1d98f1f69ad7a51dc16faee6697195f7");
    EXPECT_EQ(bybit.headers.value("X-BAPI-TIMESTAMP"), "1767225600123");
    EXPECT_EQ(bybit.headers.value("X-BAPI-RECV-WINDOW"), "5000");

    auto kraken = ExchangeFetcher::krakenRequest({"KEY123", kKrakenSecret, ""}, kMillis);
    ASSERT_TRUE(kraken);
    EXPECT_EQ(kraken->method, "POST");
    EXPECT_EQ(kraken->body, "nonce=1767225600123");
    EXPECT_EQ(kraken->headers.value("API-Sign"),
              "aCdTAAUqHpLkinJdyKLNuN/62P4F3nwwyje0+FbKGRsssF8DB1qW3Su1Uu4tn+PpjlcRRG1CDi1HQpLMSiizEw==");
    EXPECT_EQ(kraken->headers.value("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(ExchangeFetcher::krakenRequest({"KEY123", "not base64!", ""}, kMillis));

    EXPECT_EQ(HMACHelper::sha256hex(std::string("key"), "The quick brown fox jumps over the lazy dog"),
              "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
    EXPECT_EQ(Crypto::hexEncode(HMACHelper::sha256raw("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ExchangeSigning, KeyReaderAcceptsEveryPastedForm) {
    auto reference = CoinbaseJWT::privateKey(kSec1Pem);
    ASSERT_TRUE(reference);
    const auto expected = reference->rawRepresentation();

    std::string bareBase64 = replaceAll(replaceAll(replaceAll(kPkcs8Pem, "-----BEGIN PRIVATE KEY-----", ""),
                                                   "-----END PRIVATE KEY-----", ""),
                                        "\n", "");
    // A key whose DER the reader refuses (a wrapper it does not know) but which holds the SEC 1 private-key field.
    Crypto::Bytes wrapped = {0x30, 0x10, 0xAA, 0xBB, 0x02, 0x01, 0x01, 0x04, 0x20};
    wrapped.insert(wrapped.end(), expected.begin(), expected.end());
    wrapped.insert(wrapped.end(), {0x00, 0x01});

    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"SEC 1 PEM", kSec1Pem},
        {"PKCS #8 PEM", kPkcs8Pem},
        {"JSON-escaped line breaks", replaceAll(kSec1Pem, "\n", "\\n")},
        {"surrounding quotes and blanks", "  \"" + kPkcs8Pem + "\"\t\n"},
        {"Windows line ends", replaceAll(kPkcs8Pem, "\n", "\r\n")},
        {"no marker lines", bareBase64},
        {"SEC 1 field inside other DER", Crypto::base64Encode(wrapped)},
    };
    for (const auto& c : cases) {
        auto key = CoinbaseJWT::privateKey(c.text);
        ASSERT_TRUE(key) << c.name;
        EXPECT_EQ(key->rawRepresentation(), expected) << c.name;
    }

    Crypto::Bytes shortTail = {0x02, 0x01, 0x01, 0x04, 0x20, 0x01, 0x02};
    for (const std::string& bad : {std::string("not a key at all"), std::string("@@@@"),
                                   Crypto::base64Encode(shortTail), std::string()})
        EXPECT_FALSE(CoinbaseJWT::privateKey(bad)) << bad;
}

TEST(ExchangeSigning, CoinbaseTokenHasItsClaimsAndAVerifiableSignature) {
    auto key = CoinbaseJWT::privateKey(kPkcs8Pem);
    ASSERT_TRUE(key);
    const std::string keyName = "organizations/org-1/apiKeys/key-1";
    auto token = CoinbaseJWT::make(keyName, *key, "GET", "api.coinbase.com", "/api/v3/brokerage/accounts",
                                   1767225600);
    ASSERT_TRUE(token);
    auto parts = splitDots(*token);
    ASSERT_EQ(parts.size(), 3u);
    for (const auto& p : parts) EXPECT_EQ(p.find_first_of("+/="), std::string::npos) << p;

    json header = decodePart(parts[0]);
    EXPECT_EQ(header["alg"], "ES256");
    EXPECT_EQ(header["typ"], "JWT");
    EXPECT_EQ(header["kid"], keyName);
    ASSERT_TRUE(header["nonce"].is_string());
    EXPECT_EQ(header["nonce"].get<std::string>().size(), 32u);
    EXPECT_TRUE(Crypto::hexDecode(header["nonce"].get<std::string>()));

    json claims = decodePart(parts[1]);
    EXPECT_EQ(claims["sub"], keyName);
    EXPECT_EQ(claims["iss"], "cdp");
    EXPECT_EQ(claims["nbf"], 1767225600);
    EXPECT_EQ(claims["exp"], 1767225720);
    EXPECT_EQ(claims["uri"], "GET api.coinbase.com/api/v3/brokerage/accounts");
    // Slashes stay unescaped in the encoded claims.
    auto rawClaims = Crypto::base64UrlDecode(parts[1]);
    EXPECT_NE(std::string(rawClaims->begin(), rawClaims->end()).find("org-1/apiKeys"), std::string::npos);

    auto signature = Crypto::base64UrlDecode(parts[2]);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), 64u);
    EXPECT_TRUE(key->publicKey().verifyRaw(*signature, parts[0] + "." + parts[1]));
    EXPECT_FALSE(key->publicKey().verifyRaw(*signature, parts[0] + "." + parts[1] + "x"));

    auto second = CoinbaseJWT::make(keyName, *key, "GET", "api.coinbase.com", "/api/v3/brokerage/accounts",
                                    1767225600);
    EXPECT_NE(decodePart(splitDots(*second)[0])["nonce"], header["nonce"]);
}
