#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Crypto/ExchangeFetcher.h"
#include "App/Crypto/PortfolioRecords.h"

namespace lf {

// Reads the native-coin balance of a watch-only wallet from a public endpoint of its chain. Callbacks run on the
// main loop; failures are invalidAddress, networkError or parseError.
class WalletFetcher {
  public:
    explicit WalletFetcher(Http& http) : http_(http) {}

    void fetch(const PortfolioWallet& wallet, FetchCallback done);

    // The request each chain sends for an address (none when the address cannot form a URL), and the reading of
    // its answer, for the parsing tables.
    static std::optional<HttpRequest> request(WalletKind kind, const std::string& address, size_t endpoint = 0);
    static FetchOutcome parse(WalletKind kind, const std::string& address, std::string_view body);
    static std::vector<std::string> rpcEndpoints(WalletKind kind);

    static std::optional<double> hexToDouble(std::string_view text);
    // yoctoNEAR digits to a number; none when the text is not all decimal digits.
    static std::optional<double> decimalDigits(std::string_view text);

  private:
    void fetchEVM(WalletKind kind, const std::string& address, size_t endpoint, FetchCallback done);

    Http& http_;
};

namespace AddressValidator {
bool isPlausible(std::string_view address, WalletKind kind);
}

}  // namespace lf
