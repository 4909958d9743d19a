/*
 * Turns a wallet's chain and address into one balance request, and the reply into holdings counted
 * in whole coins. fetch sends the EVM kinds to fetchEVM, which works through the two RPC endpoints
 * of the chain, and sends every other kind a single request. Both paths build with request and
 * read with parse; these two are static and keep no state, so a reply can be read without any
 * network. AddressValidator stands apart: fetch does not call it, so a caller that wants the shape
 * check runs it first.
 */
#include "App/Crypto/WalletFetcher.h"

#include "Platform/Foundation/Json.h"

#include <cctype>

#include "App/Crypto/CryptoHosts.h"
#include "App/Crypto/CryptoNumbers.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Url.h"

namespace lf {

using json = nlohmann::json;

namespace {
// Seconds for a single request, not for a whole fetch: an EVM wallet whose first endpoint hangs
// can take about 20 before it fails.
constexpr double kTimeout = 10;

// The set error is what marks a failure; fetchEVM tests it to decide whether to go on to the next
// endpoint.
FetchOutcome fail(FetchFailure::Kind kind) { return {{}, FetchFailure{kind, {}}}; }

// An amount of zero still makes a holding, so an empty account counts as a success.
FetchOutcome one(WalletKind kind, double amount) {
    PortfolioHolding h;
    h.symbol = wallet_kind::symbol(kind);
    h.amount = amount;
    return {{h}, std::nullopt};
}

// The pointer leads into the parsed document and is good only while that document lives. A member
// whose value is JSON null is returned as found; the type checks of the callers then reject it.
const json* member(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Unsigned and signed values are read apart because a number above the signed 64-bit maximum would
// come out wrong through int64_t. Strings and numbers with a fraction part, even 5.0, give none.
// Above 2^53 the double is rounded.
std::optional<double> integerOf(const json* v) {
    if (!v || !v->is_number_integer()) return std::nullopt;
    return v->is_number_unsigned() ? double(v->get<std::uint64_t>()) : double(v->get<std::int64_t>());
}

// Takes JSON strings only; a bare number gives none, which is why the dogecoin and litecoin branch
// of parse tries integerOf as well.
std::optional<double> decimalText(const json* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return crypto_numbers::parseDecimal(v->get_ref<const std::string&>());
}

// Keep this list in step with rpcEndpoints. A kind with endpoints but absent here would be asked
// once with no fallback; a kind listed here without endpoints fails at once with networkError.
bool isEvm(WalletKind k) {
    switch (k) {
    case WalletKind::ethereum:
    case WalletKind::polygon:
    case WalletKind::bnbChain:
    case WalletKind::avalanche:
    case WalletKind::arbitrum:
    case WalletKind::optimism:
    case WalletKind::base: return true;
    default: return false;
    }
}

HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    r.headers.add("Accept", "application/json");
    r.timeoutSeconds = kTimeout;
    return r;
}

HttpRequest post(std::string url, const json& body, bool accept = false) {
    HttpRequest r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers.add("Content-Type", "application/json");
    if (accept) r.headers.add("Accept", "application/json");
    r.body = body.dump();
    r.timeoutSeconds = kTimeout;
    return r;
}

std::string host(std::string_view h) { return std::string(h); }
}  // namespace

// The order is the order of trying. An empty result means the kind has no RPC endpoints, and both
// request and fetchEVM treat it as nothing left to ask.
std::vector<std::string> WalletFetcher::rpcEndpoints(WalletKind kind) {
    CryptoHosts::RpcPair pair{};
    switch (kind) {
    case WalletKind::ethereum: pair = CryptoHosts::ethereumRpc; break;
    case WalletKind::polygon: pair = CryptoHosts::polygonRpc; break;
    case WalletKind::bnbChain: pair = CryptoHosts::bnbRpc; break;
    case WalletKind::avalanche: pair = CryptoHosts::avalancheRpc; break;
    case WalletKind::arbitrum: pair = CryptoHosts::arbitrumRpc; break;
    case WalletKind::optimism: pair = CryptoHosts::optimismRpc; break;
    case WalletKind::base: pair = CryptoHosts::baseRpc; break;
    default: return {};
    }
    return {std::string(pair[0]), std::string(pair[1])};
}

// The endpoint index matters only to the kinds of the default branch; the others ignore it. An
// index past the list gives none, just as an unusable URL does.
std::optional<HttpRequest> WalletFetcher::request(WalletKind kind, const std::string& address, size_t endpoint) {
    // Typed addresses are percent-encoded: a "/", "?", "#" or "&" in one must not change the request's target.
    const std::string seg = Url::encodePathSegment(address);
    const std::string query = Url::encodeQueryComponent(address);
    std::optional<HttpRequest> r;
    switch (kind) {
    case WalletKind::bitcoin:
        r = get(host(CryptoHosts::bitcoinExplorer) + "/balance?active=" + query + "&cors=true");
        break;
    case WalletKind::dogecoin:
    case WalletKind::litecoin:
        r = get(host(CryptoHosts::blockchair) + "/" + (kind == WalletKind::dogecoin ? "dogecoin" : "litecoin") +
                "/dashboards/address/" + seg);
        break;
    case WalletKind::tron: r = get(host(CryptoHosts::tronGrid) + "/v1/accounts/" + seg); break;
    case WalletKind::cosmos:
        r = get(host(CryptoHosts::cosmosRest) + "/cosmoshub/cosmos/bank/v1beta1/balances/" + seg);
        break;
    // From here on the address travels in the JSON body, where the library escapes it. It goes in
    // raw, since percent-encoding would turn it into a different account name.
    case WalletKind::solana:
        r = post(host(CryptoHosts::solanaRpc),
                 {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "getBalance"}, {"params", json::array({address})}});
        break;
    case WalletKind::xrp:
        // json::array forces a list around the single object. Left to itself, a braced list made
        // up of pairs that start with a string becomes an object.
        r = post(host(CryptoHosts::xrpRpc),
                 {{"method", "account_info"},
                  {"params", json::array({{{"account", address}, {"ledger_index", "current"}}})}});
        break;
    case WalletKind::cardano:
        r = post(host(CryptoHosts::koios) + "/api/v1/address_info", {{"_addresses", json::array({address})}}, true);
        break;
    case WalletKind::near:
        r = post(host(CryptoHosts::nearRpc),
                 {{"jsonrpc", "2.0"},
                  {"id", "dontcare"},
                  {"method", "query"},
                  {"params", {{"request_type", "view_account"}, {"finality", "final"}, {"account_id", address}}}});
        break;
    default: {
        auto urls = rpcEndpoints(kind);
        if (endpoint >= urls.size()) return std::nullopt;
        r = post(urls[endpoint], {{"jsonrpc", "2.0"},
                                  {"id", 1},
                                  {"method", "eth_getBalance"},
                                  {"params", json::array({address, "latest"})}});
    }
    }
    if (r && !Url::parse(r->url)) return std::nullopt;
    return r;
}

// Gathers the digits in a double because wei amounts can exceed 64 bits; about 15 significant
// digits survive. "0x1A" is lowercased, loses its prefix and gives 1 * 16 + 10 = 26. A bare "0x"
// or an empty text gives 0, while any other character gives none.
std::optional<double> WalletFetcher::hexToDouble(std::string_view text) {
    std::string lower = Text::lowercased(text);
    std::string_view rest = lower;
    if (rest.starts_with("0x")) rest.remove_prefix(2);
    double value = 0;
    for (char c : rest) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// Unlike hexToDouble this refuses an empty text. Signs, points and spaces are refused too, so
// "120" gives 120 and "1.2" gives none.
std::optional<double> WalletFetcher::decimalDigits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Shared by both fetch paths and never told the HTTP status, so callers check that first. The
// address is needed only for the kinds whose replies are keyed by it.
FetchOutcome WalletFetcher::parse(WalletKind kind, const std::string& address, std::string_view body) {
    // The last argument turns exceptions off: malformed text yields a discarded value, tested
    // next.
    json root = json::parse(body, nullptr, false);
    if (root.is_discarded()) return fail(FetchFailure::Kind::parseError);
    const auto parseError = fail(FetchFailure::Kind::parseError);
    switch (kind) {
    case WalletKind::bitcoin: {
        // The lookup uses the address exactly as typed, case included, not its encoded form. A
        // final_balance of 150000000 divided by 1e8 is 1.5 coins.
        const json* entry = member(root, address.c_str());
        auto sats = entry ? integerOf(member(*entry, "final_balance")) : std::nullopt;
        if (!sats) return parseError;
        return one(kind, *sats / 1e8);
    }
    case WalletKind::dogecoin:
    case WalletKind::litecoin: {
        const json* data = member(root, "data");
        const json* entry = data ? member(*data, address.c_str()) : nullptr;
        const json* addr = entry ? member(*entry, "address") : nullptr;
        const json* balance = addr ? member(*addr, "balance") : nullptr;
        auto value = integerOf(balance);
        // The balance is accepted as an integer or as decimal text; only when both readings fail
        // is it an error.
        if (!value) value = decimalText(balance);
        if (!value) return parseError;
        return one(kind, *value / 1e8);
    }
    case WalletKind::solana: {
        const json* result = member(root, "result");
        auto lamports = result ? integerOf(member(*result, "value")) : std::nullopt;
        if (!lamports) return parseError;
        return one(kind, *lamports / 1e9);
    }
    case WalletKind::tron: {
        const json* data = member(root, "data");
        if (!data || !data->is_array()) return parseError;
        // One element that is no object spoils the whole reply, although only the first is read.
        // An empty list, or a first entry without an integer balance, counts as 0 and not as a
        // failure.
        for (const auto& e : *data)
            if (!e.is_object()) return parseError;
        double sun = 0;
        if (!data->empty()) sun = integerOf(member((*data)[0], "balance")).value_or(0);
        return one(kind, sun / 1e6);
    }
    case WalletKind::xrp: {
        const json* result = member(root, "result");
        const json* accountData = result ? member(*result, "account_data") : nullptr;
        auto drops = accountData ? decimalText(member(*accountData, "Balance")) : std::nullopt;
        if (!drops) return parseError;
        return one(kind, *drops / 1e6);
    }
    // Here an empty list is an error, unlike tron, but a first entry whose balance is missing or
    // is not decimal text still counts as 0.
    case WalletKind::cardano: {
        if (!root.is_array() || root.empty()) return parseError;
        for (const auto& e : root)
            if (!e.is_object()) return parseError;
        double lovelace = decimalText(member(root[0], "balance")).value_or(0);
        return one(kind, lovelace / 1e6);
    }
    // Other denominations and amounts that are unreadable or not above zero are skipped. If
    // nothing is left, the result is a success with no holdings, where the other kinds report a
    // holding of 0. The negated comparison also drops NaN.
    case WalletKind::cosmos: {
        const json* balances = member(root, "balances");
        if (!balances || !balances->is_array()) return parseError;
        FetchOutcome out;
        for (const auto& e : *balances) {
            if (!e.is_object()) return parseError;
            const json* denom = member(e, "denom");
            if (!denom || !denom->is_string() || denom->get<std::string>() != "uatom") continue;
            auto amount = decimalText(member(e, "amount"));
            if (!amount || !(*amount > 0)) continue;
            PortfolioHolding h;
            h.symbol = "ATOM";
            h.amount = *amount / 1e6;
            out.holdings.push_back(h);
        }
        return out;
    }
    // One coin is 10^24 of the units sent, more than a 64-bit integer holds, so the amount arrives
    // as text and is summed in a double.
    case WalletKind::near: {
        const json* result = member(root, "result");
        const json* amount = result && result->is_object() ? member(*result, "amount") : nullptr;
        if (!amount || !amount->is_string()) return parseError;
        // A stray non-digit makes the text no amount at all, rather than one ten times too large.
        auto yocto = decimalDigits(amount->get_ref<const std::string&>());
        if (!yocto) return parseError;
        return one(kind, *yocto / 1e24);
    }
    // A JSON-RPC error reply carries no result, so it ends as parseError here, and fetchEVM then
    // moves on to the next endpoint.
    default: {
        const json* result = member(root, "result");
        if (!result || !result->is_string()) return parseError;
        auto wei = hexToDouble(result->get_ref<const std::string&>());
        if (!wei) return parseError;
        return one(kind, *wei / 1e18);
    }
    }
}

void WalletFetcher::fetch(const PortfolioWallet& wallet, FetchCallback done) {
    if (isEvm(wallet.kind)) return fetchEVM(wallet.kind, wallet.address, 0, std::move(done));
    auto r = request(wallet.kind, wallet.address);
    if (!r) {
        // Only these kinds put the address into the URL, so only for them can a URL that does not
        // parse be blamed on the address.
        bool isGet = wallet.kind == WalletKind::bitcoin || wallet.kind == WalletKind::dogecoin ||
                     wallet.kind == WalletKind::litecoin || wallet.kind == WalletKind::tron ||
                     wallet.kind == WalletKind::cosmos;
        return done(fail(isGet ? FetchFailure::Kind::invalidAddress : FetchFailure::Kind::networkError));
    }
    // Copies, because the wallet is a reference that may be gone when the reply arrives.
    WalletKind kind = wallet.kind;
    std::string address = wallet.address;
    http_.send(*r, [kind, address, done](HttpResponse resp) {
        if (resp.error || resp.status != 200) return done(fail(FetchFailure::Kind::networkError));
        done(parse(kind, address, resp.body));
    });
}

// Calls itself with the next index after a failure. With two endpoints, a failure at index 0 leads
// to index 1, and a failure there is handed to done, so the caller sees the last endpoint's error
// and not the first's.
void WalletFetcher::fetchEVM(WalletKind kind, const std::string& address, size_t endpoint, FetchCallback done) {
    auto urls = rpcEndpoints(kind);
    if (endpoint >= urls.size()) return done(fail(FetchFailure::Kind::networkError));
    auto r = request(kind, address, endpoint);
    // Holds this across the request, so the fetcher must outlive its pending replies.
    auto next = [this, kind, address, endpoint, done](FetchOutcome failed) {
        if (endpoint + 1 >= rpcEndpoints(kind).size()) return done(std::move(failed));
        fetchEVM(kind, address, endpoint + 1, done);
    };
    if (!r) return next(fail(FetchFailure::Kind::networkError));
    http_.send(*r, [kind, address, done, next](HttpResponse resp) {
        if (resp.error || resp.status != 200) return next(fail(FetchFailure::Kind::networkError));
        FetchOutcome out = parse(kind, address, resp.body);
        // A reply with status 200 that cannot be read counts as a failed endpoint too.
        if (out.error) return next(std::move(out));
        done(std::move(out));
    });
}

namespace AddressValidator {

// Judges shape only: prefix, length and, for some kinds, the characters. No checksum is computed,
// so a mistyped address can pass. Spaces and tabs at the ends are ignored here, but the caller's
// text is not changed.
bool isPlausible(std::string_view input, WalletKind kind) {
    size_t b = 0, e = input.size();
    while (b < e && (input[b] == ' ' || input[b] == '\t')) ++b;
    while (e > b && (input[e - 1] == ' ' || input[e - 1] == '\t')) --e;
    std::string text(input.substr(b, e - b));
    size_t count = Text::characterCount(text);
    std::string lower = Text::lowercased(text);
    auto starts = [&](std::string_view p) { return text.starts_with(p); };
    // The case-blind test serves prefixes that may be written in either case, such as "bc1" and
    // "0x"; in Base58 addresses case carries meaning, so those use the exact test.
    auto istarts = [&](std::string_view p) { return lower.starts_with(p); };
    auto between = [&](size_t lo, size_t hi) { return count >= lo && count <= hi; };
    switch (kind) {
    case WalletKind::bitcoin:
        if (istarts("bc1")) return between(14, 90);
        return (starts("1") || starts("3")) && between(25, 34);
    case WalletKind::dogecoin: return (starts("D") || starts("A")) && between(25, 34);
    case WalletKind::litecoin:
        if (istarts("ltc1")) return between(26, 90);
        return (starts("L") || starts("M")) && between(25, 34);
    case WalletKind::solana: return between(32, 44);
    case WalletKind::tron: return starts("T") && count == 34;
    case WalletKind::xrp: return starts("r") && between(25, 35);
    case WalletKind::cardano: return istarts("addr1") && count >= 50;
    case WalletKind::cosmos: return starts("cosmos1") && count == 45;
    // At exactly 64 characters the text must be lowercase hex, and a dotted name of that length is
    // refused. Shorter ones need a dot: "alice.near" passes, "alice" does not.
    case WalletKind::near: {
        if (count == 64) {
            for (char c : text)
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
            return true;
        }
        return between(5, 64) && text.find('.') != std::string::npos;
    }
    default: {
        if (!istarts("0x") || text.size() != 42) return false;
        // Starts after "0x", leaving 40 digits to check. The cast is needed because isxdigit is
        // undefined for negative char values.
        for (size_t i = 2; i < text.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        return true;
    }
    }
}

}  // namespace AddressValidator

}  // namespace lf
