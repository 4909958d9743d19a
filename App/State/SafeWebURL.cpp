/*
 * Trims the text, parses it, then checks scheme and host. The scheme is lowercased for comparison
 * only, so "HTTPS" passes and the URL is returned as parsed.
 */
#include "App/State/SafeWebURL.h"

#include "Platform/Foundation/Text.h"

namespace lf {

std::optional<Url> safeWebURL(std::optional<std::string_view> string) {
    if (!string) return std::nullopt;
    const std::string trimmed = Text::trimmed(*string);
    auto url = Url::parse(trimmed);
    if (!url || !url->scheme()) return std::nullopt;
    const std::string scheme = Text::lowercased(*url->scheme());
    if (scheme != "https" && scheme != "http") return std::nullopt;
    if (!url->host() || url->host()->empty()) return std::nullopt;
    return url;
}

}  // namespace lf
