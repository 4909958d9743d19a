// URL and date parsing. The first byte picks the reader. A parsed URL gives back a text that parses to the same
// URL, and its parts read without fault; a parsed internet date-time formats to a text that parses to the same
// instant.
#include <cmath>

#include "FuzzSupport.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Url.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    const uint8_t choice = in.byte();
    const std::string_view text = in.rest();
    if (choice % 2 == 0) {
        const auto url = Url::parse(text);
        if (!url) return 0;
        const std::string written = url->toString();
        const auto again = Url::parse(written);
        check(again.has_value(), "a parsed URL's text does not parse: " + written);
        check(again->toString() == written, "a URL's text changed on a second parse: " + written);
        check(again->host() == url->host() && again->port() == url->port(), "host or port changed on a second parse");
        (void)url->path();
        (void)url->pathComponents();
        (void)url->queryItems();
        (void)url->fragment();
        (void)url->user();
        (void)url->password();
        (void)url->appendingPathComponent("a/b").toString();
        (void)url->settingQueryItems({{"q", "a b&c"}}).toString();
        check(Url::percentDecode(Url::encodeQueryComponent(text)) == text, "a query component did not decode back");
        return 0;
    }
    const bool fraction = choice & 2;
    const auto date = parseISO8601(text, fraction);
    if (!date) return 0;
    const double seconds = date->timeIntervalSince1970();
    check(std::isfinite(seconds), "a parsed date is not finite");
    const std::string written = formatISO8601(*date, fraction);
    const auto again = parseISO8601(written, fraction);
    check(again.has_value(), "a formatted date does not parse: " + written);
    const double drift = std::abs(again->timeIntervalSince1970() - seconds);
    check(fraction ? drift < 0.0011 : drift == 0, "a date changed on its way through the formatter: " + std::string(text) + " -> " + written);
    return 0;
}
