#include "Platform/Foundation/UrlHost.h"

#include <curl/curl.h>

#include <memory>

namespace lf {

std::optional<std::string> urlHost(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle) return std::nullopt;
    const std::string text(url);
    // No default scheme: an address without one is relative, and a relative address has no host of its own.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
    std::string out(host);
    curl_free(host);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace lf
