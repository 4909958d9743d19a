// Market, exchange and chain answers as the crypto ticker and the portfolio read them: the first byte picks the
// reader, the rest is the body. Whatever comes, no reader throws, a quote or a holding is a finite number, holdings
// are positive where the readers drop small balances, and a failed reading gives no holdings.
#include <cmath>

#include "App/Crypto/CryptoTicker.h"
#include "App/Crypto/ExchangeFetcher.h"
#include "App/Crypto/PortfolioController.h"
#include "App/Crypto/WalletFetcher.h"
#include "FuzzSupport.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    const uint8_t pick = in.byte();
    const std::string body(in.rest());
    switch (pick % 8) {
    case 0:
    case 1: {
        auto e = pick % 8 ? CryptoExchange::okx : CryptoExchange::coinbase;
        if (auto t = crypto_exchange::parseTicker(e, body))
            check(std::isfinite(t->first) && std::isfinite(t->second), "a price that is no number");
        auto closes = crypto_exchange::parseCandles(e, body);
        check(closes.size() <= 24, "more than 24 hourly closes");
        break;
    }
    case 2:
    case 3:
    case 4: {
        FetchOutcome (*readers[])(std::string_view) = {ExchangeFetcher::parseBinance, ExchangeFetcher::parseOKX,
                                                       ExchangeFetcher::parseBybit, ExchangeFetcher::parseKraken};
        for (auto read : readers) {
            FetchOutcome out = read(body);
            check(!out.error || out.holdings.empty(), "holdings with an error");
            for (const auto& h : out.holdings) check(h.amount > 1e-6 && std::isfinite(h.amount), "a dust or bad amount");
        }
        break;
    }
    case 5:
    case 6: {
        WalletKind kind = kAllWalletKinds[(pick / 8) % kAllWalletKinds.size()];
        FetchOutcome out = WalletFetcher::parse(kind, "addr", body);
        check(!out.error || out.holdings.empty(), "holdings with an error");
        for (const auto& h : out.holdings) check(h.amount >= 0, "a negative balance");
        (void)AddressValidator::isPlausible(body, kind);
        break;
    }
    default: {
        for (const auto& [code, usd] : PortfolioController::parseRates(body)) check(usd > 0, "a rate of 0 or less");
        (void)PortfolioController::parseStats(body);
        check(PortfolioController::parseDailyCloses(body).size() <= 7, "more than 7 daily closes");
        (void)CoinbaseJWT::privateKey(body);
        break;
    }
    }
    return 0;
}
