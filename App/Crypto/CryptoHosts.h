#pragma once
// Every web address the crypto ticker and the portfolio talk to, in one place so that tests can send them to
// loopback servers (Http::setHostOverride).
#include <array>
#include <string_view>

namespace lf::CryptoHosts {

// Public market data.
inline constexpr std::string_view coinbaseExchangeApi = "https://api.exchange.coinbase.com";
inline constexpr std::string_view okxApi = "https://www.okx.com";
inline constexpr std::string_view coinbaseApi = "https://api.coinbase.com";
// The host name Coinbase's signed tokens name in their "uri" claim.
inline constexpr std::string_view coinbaseApiHost = "api.coinbase.com";
// Trade pages, opened in the browser.
inline constexpr std::string_view coinbaseWeb = "https://www.coinbase.com";
inline constexpr std::string_view okxWeb = "https://www.okx.com";

// Signed account endpoints.
inline constexpr std::string_view binanceApi = "https://api.binance.com";
inline constexpr std::string_view bybitApi = "https://api.bybit.com";
inline constexpr std::string_view krakenApi = "https://api.kraken.com";

// Public chain endpoints.
inline constexpr std::string_view bitcoinExplorer = "https://blockchain.info";
inline constexpr std::string_view blockchair = "https://api.blockchair.com";
inline constexpr std::string_view solanaRpc = "https://api.mainnet-beta.solana.com";
inline constexpr std::string_view tronGrid = "https://api.trongrid.io";
inline constexpr std::string_view xrpRpc = "https://xrplcluster.com";
inline constexpr std::string_view koios = "https://api.koios.rest";
inline constexpr std::string_view cosmosRest = "https://rest.cosmos.directory";
inline constexpr std::string_view nearRpc = "https://rpc.mainnet.near.org";

// Two JSON-RPC endpoints per EVM chain: the primary, then the fallback.
using RpcPair = std::array<std::string_view, 2>;
inline constexpr RpcPair ethereumRpc = {"https://ethereum-rpc.publicnode.com", "https://eth.llamarpc.com"};
inline constexpr RpcPair polygonRpc = {"https://polygon-rpc.com", "https://polygon-bor-rpc.publicnode.com"};
inline constexpr RpcPair bnbRpc = {"https://bsc-dataseed.bnbchain.org", "https://bsc-rpc.publicnode.com"};
inline constexpr RpcPair avalancheRpc = {"https://api.avax.network/ext/bc/C/rpc",
                                         "https://avalanche-c-chain-rpc.publicnode.com"};
inline constexpr RpcPair arbitrumRpc = {"https://arb1.arbitrum.io/rpc", "https://arbitrum-one-rpc.publicnode.com"};
inline constexpr RpcPair optimismRpc = {"https://mainnet.optimism.io", "https://optimism-rpc.publicnode.com"};
inline constexpr RpcPair baseRpc = {"https://mainnet.base.org", "https://base-rpc.publicnode.com"};

}  // namespace lf::CryptoHosts
