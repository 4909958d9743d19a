/*
 * Parses, builds, edits and prints URLs, holding the path, query and fragment in percent-encoded
 * form. Parsing cuts the text into parts, checks the characters of each and lets libcurl judge a
 * non-empty host. Getters decode on the way out, splitting on delimiters first so that an escaped
 * delimiter stays data. Editing methods work on a copy and return it, and printing joins the
 * stored parts without encoding again. Optional parts record presence separately from content, so
 * an empty query is not the same as none.
 */
#include "Platform/Foundation/Url.h"

#include <curl/curl.h>

#include <memory>

#include "Platform/Foundation/Text.h"

namespace lf {

namespace {

bool isAlpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isHex(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(unsigned char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(unsigned char c) {
    return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}
// "%" is not included: encoding must escape it to "%25", while normalizePart() handles it before
// asking this set.
bool isPchar(unsigned char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
}

// Expects a character isHex() accepts; others would give a meaningless value.
int hexValue(unsigned char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Escapes each byte that keep rejects, so a multi-byte UTF-8 character becomes several escapes:
// "é" gives "%C3%A9". An existing "%" is treated as data, so encoding twice changes the text.
template <typename Keep>
std::string encode(std::string_view s, Keep keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        // As unsigned, the byte gives table indexes from 0 to 15; a negative char would not.
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Checks one part of a URL: every ASCII character must be allowed there and every "%" must start an escape.
// Characters beyond ASCII are encoded; false for anything else.
template <typename Allowed>
bool normalizePart(std::string_view in, Allowed allowed, std::string& out) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c == '%') {
            // Two digits must follow: "100%" and "%4" are refused. A valid escape is copied as
            // written, without decoding or changing its case.
            if (i + 2 >= in.size() || !isHex(static_cast<unsigned char>(in[i + 1])) ||
                !isHex(static_cast<unsigned char>(in[i + 2])))
                return false;
            out += in.substr(i, 3);
            i += 2;
        } else if (c >= 0x80) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (allowed(c)) {
            out += static_cast<char>(c);
        } else {
            return false;
        }
    }
    return true;
}

bool isValidScheme(std::string_view s) {
    if (s.empty() || !isAlpha(static_cast<unsigned char>(s[0]))) return false;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Copies the text libcurl allocated and frees it. A part that is absent or can't be read gives
// nothing.
std::optional<std::string> curlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string out = value;
    curl_free(value);
    return out;
}

// Turns "[::1]" into "::1"; other hosts are returned unchanged.
std::string stripBrackets(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::string joinQuery(const std::vector<QueryItem>& items) {
    std::string out;
    for (const QueryItem& item : items) {
        if (!out.empty()) out += '&';
        out += Url::encodeQueryComponent(item.name);
        // An item without a value is written as its bare name, one with an empty value as "name=",
        // so queryItems() can tell them apart.
        if (item.value) out += '=' + Url::encodeQueryComponent(*item.value);
    }
    return out;
}

}  // namespace

// Encodes "/" too, as "%2F", so the input always stays a single segment.
std::string Url::encodePathSegment(std::string_view s) {
    return encode(s, isPchar);
}

std::string Url::encodeQueryComponent(std::string_view s) {
    return encode(s, [](unsigned char c) {
        // "&", "=" and "+" are left out of the kept set. The first two separate items, and form
        // decoders commonly read "+" as a space, so "a&b" becomes "a%26b".
        return isUnreserved(c) || std::string_view("!$'()*,;:@/?").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// Decodes valid escapes ("%4A" is 4 * 16 + 10 = 74, "J") and keeps a malformed "%" literally. "+"
// is not turned into a space.
std::string Url::percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && isHex(static_cast<unsigned char>(s[i + 1])) &&
            isHex(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(hexValue(static_cast<unsigned char>(s[i + 1])) * 16 +
                                     hexValue(static_cast<unsigned char>(s[i + 2])));
            i += 2;
        } else {
            out += s[i];
        }
    }
    // Escapes can spell bytes that are not UTF-8, such as "%FF", so the result is repaired after
    // all bytes are joined.
    return Text::sanitized(out);
}

std::optional<Url> Url::parse(std::string_view text) {
    if (!Text::isValidUtf8(text)) return std::nullopt;
    Url url;
    std::string_view rest = text;

    // RFC 3986 appendix B: scheme, authority, path, query, fragment.
    const std::size_t colon = rest.find(':');
    const std::size_t firstDelimiter = rest.find_first_of("/?#");
    // A colon counts only before the first delimiter: in "a/b:c" it belongs to the path.
    if (colon != std::string_view::npos && (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
        const std::string_view scheme = rest.substr(0, colon);
        // A relative path may not have a ":" in its first segment, so this must be a scheme.
        if (!isValidScheme(scheme)) return std::nullopt;
        url.scheme_ = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }
    // The fragment is cut first because it may contain "?": "a?b#c?d" has the query "b" and the
    // fragment "c?d". The query goes next, so that a "/" in it can't be taken for the end of the
    // authority.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        std::string fragment;
        if (!normalizePart(
                rest.substr(hash + 1), [](unsigned char c) { return isPchar(c) || c == '/' || c == '?'; }, fragment))
            return std::nullopt;
        url.fragment_ = fragment;
        rest = rest.substr(0, hash);
    }
    if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
        std::string query;
        if (!normalizePart(
                rest.substr(q + 1), [](unsigned char c) { return isPchar(c) || c == '/' || c == '?'; }, query))
            return std::nullopt;
        url.query_ = query;
        rest = rest.substr(0, q);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

        std::string_view hostPort = authority;
        // The last "@" ends the user information. An earlier one then falls inside that part,
        // where it is not allowed, so "a@b@host" is refused.
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            std::string userInfo;
            if (!normalizePart(
                    authority.substr(0, at),
                    [](unsigned char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }, userInfo))
                return std::nullopt;
            url.userInfo_ = userInfo;
            hostPort = authority.substr(at + 1);
        }
        std::string_view host = hostPort;
        std::string_view port;
        // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
        // "[::1]:8080" gives "[::1]" and "8080".
        if (!hostPort.empty() && hostPort.front() == '[') {
            const std::size_t close = hostPort.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = hostPort.substr(0, close + 1);
            const std::string_view after = hostPort.substr(close + 1);
            if (!after.empty() && after.front() != ':') return std::nullopt;
            if (!after.empty()) port = after.substr(1);
            for (char ch : host.substr(1, host.size() - 2)) {
                const auto c = static_cast<unsigned char>(ch);
                if (!isHex(c) && c != ':' && c != '.') return std::nullopt;
            }
        } else {
            if (const std::size_t pc = hostPort.rfind(':'); pc != std::string_view::npos) {
                host = hostPort.substr(0, pc);
                port = hostPort.substr(pc + 1);
            }
            for (char ch : host) {
                const auto c = static_cast<unsigned char>(ch);
                // Bytes beyond ASCII and "%" are let through here; libcurl checks them below.
                if (c < 0x80 && !isUnreserved(c) && !isSubDelim(c) && c != '%') return std::nullopt;
            }
        }
        // Five digits at most keep std::stoi within int, leaving 65535 as the real limit. An empty
        // port, as in "host:", is accepted and leaves port_ unset.
        if (port.size() > 5) return std::nullopt;
        for (char c : port)
            if (!isDigit(static_cast<unsigned char>(c))) return std::nullopt;
        if (!port.empty()) {
            const int p = std::stoi(std::string(port));
            if (p > 65535) return std::nullopt;
            url.port_ = p;
        }
        if (!host.empty()) {
            // libcurl has the last word on the host: it must be one it would connect to.
            CurlUrl u(curl_url());
            if (!u) return std::nullopt;
            // libcurl needs a complete URL, so "http" stands in for an absent scheme. User
            // information is left out of the probe, and the flag admits schemes libcurl itself
            // does not support.
            const std::string probe =
                (url.scheme_ ? *url.scheme_ : std::string("http")) + "://" + std::string(hostPort) + "/";
            if (curl_url_set(u.get(), CURLUPART_URL, probe.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
                return std::nullopt;
            const auto curlHost = curlPart(u.get(), CURLUPART_HOST, CURLU_URLDECODE);
            if (!curlHost || curlHost->empty()) return std::nullopt;
            url.host_ = stripBrackets(*curlHost);
        }
        // Kept as written, even when empty, because toString() prints this text rather than
        // putting it together from user information, host and port.
        url.authority_ = std::string(authority);
    }
    std::string path;
    if (!normalizePart(
            rest, [](unsigned char c) { return isPchar(c) || c == '/'; }, path))
        return std::nullopt;
    url.path_ = path;
    return url;
}

Url Url::fromFilePath(const std::filesystem::path& filePath, bool isDirectory) {
    std::error_code ec;
    // The error_code overload keeps a failing working-directory lookup from throwing.
    std::filesystem::path absolute = filePath.is_absolute() ? filePath : std::filesystem::current_path(ec) / filePath;
    std::string encoded;
    for (const std::string& segment : Text::components(absolute.string(), "/")) {
        // Repeated and trailing slashes disappear here, so "/tmp//a b/" gives "/tmp/a%20b". A
        // final slash is added only for a directory or the root.
        if (segment.empty()) continue;
        encoded += '/' + encodePathSegment(segment);
    }
    if (encoded.empty() || isDirectory) encoded += '/';
    Url url;
    url.scheme_ = "file";
    url.authority_ = "";
    url.path_ = encoded;
    return url;
}

std::optional<Url> Url::fromParts(std::string_view scheme, std::string_view host, std::optional<int> port,
                                  std::string_view path, const std::vector<QueryItem>& queryItems) {
    CurlUrl u(curl_url());
    if (!u) return std::nullopt;
    const std::string schemeText(scheme), hostText(host);
    if (curl_url_set(u.get(), CURLUPART_SCHEME, schemeText.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_HOST, hostText.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    if (port) {
        const std::string portText = std::to_string(*port);
        if (curl_url_set(u.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK) return std::nullopt;
    }
    // libcurl checks and writes the scheme, host and port; the path and query are encoded here, since libcurl
    // would rewrite their escapes in lower case.
    const auto text = curlPart(u.get(), CURLUPART_URL);
    if (!text) return std::nullopt;
    // Reading libcurl's text back fills the scheme, authority, host and port under the same checks
    // as other input. Its path is replaced below.
    auto url = parse(*text);
    if (!url) return std::nullopt;
    std::string encodedPath;
    for (const std::string& segment : Text::components(path, "/")) {
        // Empty segments are skipped only at the start, so "a/b" and "/a/b" both give "/a/b",
        // while "a//b/" keeps its inner and final slashes.
        if (!encodedPath.empty() || !segment.empty()) encodedPath += '/';
        encodedPath += encodePathSegment(segment);
    }
    if (encodedPath.empty() || encodedPath.front() != '/') encodedPath.insert(0, "/");
    url->path_ = encodedPath;
    return url->settingQueryItems(queryItems);
}

std::optional<std::string> Url::user() const {
    if (!userInfo_) return std::nullopt;
    // Split before decoding: "a%3Ab:c" has the user "a:b". Without a colon the whole text is the
    // user.
    return percentDecode(userInfo_->substr(0, userInfo_->find(':')));
}

std::optional<std::string> Url::password() const {
    if (!userInfo_) return std::nullopt;
    const std::size_t colon = userInfo_->find(':');
    if (colon == std::string::npos) return std::nullopt;
    // Only the first colon separates, so "u:p:q" has the password "p:q".
    return percentDecode(userInfo_->substr(colon + 1));
}

// A decoded "%2F" can't be told from a separator here; pathComponents() keeps that difference.
std::string Url::path() const {
    return percentDecode(path_);
}

// Splits the encoded path, then decodes: "/a%2Fb/c/" gives "/", "a/b" and "c". The leading "/"
// marks an absolute path, and empty segments are dropped.
std::vector<std::string> Url::pathComponents() const {
    std::vector<std::string> out;
    if (!path_.empty() && path_.front() == '/') out.emplace_back("/");
    for (const std::string& segment : Text::components(path_, "/"))
        if (!segment.empty()) out.push_back(percentDecode(segment));
    return out;
}

// A trailing slash makes no difference: "/a/" gives "a". The root gives "/" and an empty path an
// empty text.
std::string Url::lastPathComponent() const {
    const auto parts = pathComponents();
    return parts.empty() ? std::string() : parts.back();
}

std::vector<QueryItem> Url::queryItems() const {
    std::vector<QueryItem> out;
    if (!query_ || query_->empty()) return out;
    for (const std::string& piece : Text::components(*query_, "&")) {
        // The first "=" separates, so "x=a=b" has the value "a=b". "b" alone has no value, while
        // "c=" has an empty one.
        const std::size_t eq = piece.find('=');
        if (eq == std::string::npos)
            out.push_back({percentDecode(piece), std::nullopt});
        else
            out.push_back({percentDecode(piece.substr(0, eq)), percentDecode(piece.substr(eq + 1))});
    }
    return out;
}

std::optional<std::string> Url::fragment() const {
    if (!fragment_) return std::nullopt;
    return percentDecode(*fragment_);
}

bool Url::isFileUrl() const {
    // parse() keeps the scheme's case as written, so "FILE" has to match as well.
    return scheme_ && Text::lowercased(*scheme_) == "file";
}

// The component becomes one encoded segment, so a "/" inside it does not create a new level. Query
// and fragment are kept.
Url Url::appendingPathComponent(std::string_view component) const {
    Url url = *this;
    std::string segment = encodePathSegment(component);
    if (!scheme_ && !authority_ && path_.empty()) {
        // A ":" in the first segment of a relative path would read back as a scheme.
        std::string escaped;
        for (char c : segment) escaped += c == ':' ? std::string("%3A") : std::string(1, c);
        segment = escaped;
    }
    if ((!path_.empty() || authority_) && (path_.empty() || path_.back() != '/')) url.path_ += '/';
    url.path_ += segment;
    return url;
}

Url Url::appendingPath(std::string_view path) const {
    Url url = *this;
    // Slashes at the start and repeated ones yield empty segments and are ignored, so the path is
    // always added below the current one. A final slash is restored afterwards.
    for (const std::string& segment : Text::components(path, "/"))
        if (!segment.empty()) url = url.appendingPathComponent(segment);
    if (!path.empty() && path.back() == '/' && (url.path_.empty() || url.path_.back() != '/')) url.path_ += '/';
    return url;
}

Url Url::appendingQueryItems(const std::vector<QueryItem>& items) const {
    if (items.empty()) return *this;
    Url url = *this;
    const std::string added = joinQuery(items);
    // The existing query is already encoded and is joined unchanged. An empty one is replaced,
    // which avoids a leading "&".
    url.query_ = query_ && !query_->empty() ? *query_ + "&" + added : added;
    return url;
}

Url Url::settingQueryItems(const std::vector<QueryItem>& items) const {
    Url url = *this;
    if (items.empty())
        url.query_.reset();
    else
        url.query_ = joinQuery(items);
    return url;
}

Url Url::removingFragment() const {
    Url url = *this;
    url.fragment_.reset();
    return url;
}

// Tests presence, not emptiness, so "a?" and "a#" print back with their delimiters.
std::string Url::toString() const {
    std::string out;
    if (scheme_) out += *scheme_ + ":";
    if (authority_) out += "//" + *authority_;
    out += path_;
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

}  // namespace lf
