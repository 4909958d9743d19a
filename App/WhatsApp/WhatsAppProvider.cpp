/*
 * Turns a gateway request into an HTTP call and hands back the raw body and status. call() has
 * url() join the base address, path and query, adds the credential headers and the JSON body, and
 * waits for the answer. Judging the status is left to the caller.
 */
#include "App/WhatsApp/WhatsAppProvider.h"

#include <algorithm>

#include "Platform/Foundation/Url.h"

namespace lf {

WAHTTP::WAHTTP(std::string base, std::vector<std::pair<std::string, std::string>> headers, Http& http)
    : base_(std::move(base)), headers_(std::move(headers)), http_(http) {}

// Bytes are read as unsigned so that c >> 4 stays within 0 to 15; "é", in UTF-8 C3 A9, becomes
// "%C3%A9".
std::string WAHTTP::pathComponent(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '@';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> WAHTTP::url(const std::string& path, const WAQuery& query) const {
    auto base = Url::parse(base_);
    if (!base || !base->scheme() || !base->host()) return std::nullopt;
    std::string prefix = base->percentEncodedPath();
    while (!prefix.empty() && prefix.front() == '/') prefix.erase(prefix.begin());
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    std::string host = *base->host();
    // An IPv6 host needs its brackets back, or its colons would run into the port's.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string out = *base->scheme() + "://" + host;
    if (base->port()) out += ":" + std::to_string(*base->port());
    out += prefix.empty() ? path : "/" + prefix + path;
    if (!query.empty()) {
        out += "?";
        bool first = true;
        for (const auto& [name, value] : query) {
            if (!first) out += "&";
            out += Url::encodeQueryComponent(name) + "=" + Url::encodeQueryComponent(value);
            first = false;
        }
    } else if (base->percentEncodedQuery()) {
        out += "?" + *base->percentEncodedQuery();
    }
    if (!Url::parse(out)) return std::nullopt;
    return out;
}

Task<WAHTTPAnswer> WAHTTP::call(const WARequest& r) {
    auto target = url(r.path, r.query);
    if (!target) throw WAError(WAError::Kind::unreachable);
    HttpRequest request;
    request.method = r.method;
    request.url = *target;
    request.timeoutSeconds = r.timeout;
    request.followRedirects = false;
    request.maxBodyBytes = 32u << 20;
    // The gateway's credential and the user's messages go to the gateway and nowhere else, whatever the proxy.
    request.direct = true;
    for (const auto& [name, value] : headers_) request.headers.add(name, value);
    request.headers.add("Accept", "application/json");
    if (r.json) {
        request.body = r.json->dump();
        request.headers.add("Content-Type", "application/json");
    }
    HttpResponse response = co_await http_.fetch(std::move(request));
    // Only a request that did not complete throws; a 401 or 500 is returned like a 200.
    if (response.error) throw WAError(WAError::Kind::unreachable);
    co_return WAHTTPAnswer{std::move(response.body), response.status};
}

void waSortByDate(std::vector<WAMessage>& messages) {
    std::stable_sort(messages.begin(), messages.end(),
                     [](const WAMessage& a, const WAMessage& b) { return a.date < b.date; });
}

}  // namespace lf
