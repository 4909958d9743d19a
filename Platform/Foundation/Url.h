#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lf {

struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // none for "name" without "="
    bool operator==(const QueryItem&) const = default;
};

// A URI reference (RFC 3986): absolute ("https://host/path?q#f", "mailto:a@b") or relative ("docs/a"). Parsing is
// strict: spaces, control characters and other characters a URL may not hold are refused rather than guessed at,
// no scheme is assumed ("example.com" is a relative path), and an address with an authority must name a host
// libcurl accepts, except that an empty authority ("https://", "file:///tmp") simply has no host. Characters
// beyond ASCII are percent-encoded as UTF-8, except in the host. Values are immutable; modifiers return a new Url.
class Url {
  public:
    static std::optional<Url> parse(std::string_view text);
    // "file://" and the absolute, percent-encoded path; a relative path is taken from the working directory.
    static Url fromFilePath(const std::filesystem::path& path, bool isDirectory = false);
    // scheme://host[:port] with the path (not encoded; "/" separates segments) and the query items. None when
    // libcurl refuses the scheme, host or port.
    static std::optional<Url> fromParts(std::string_view scheme, std::string_view host,
                                        std::optional<int> port = std::nullopt, std::string_view path = "",
                                        const std::vector<QueryItem>& queryItems = {});

    // As written, without the ":".
    const std::optional<std::string>& scheme() const { return scheme_; }
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    // Decoded, without the brackets of an IPv6 address; none when there is no authority or it has no host.
    const std::optional<std::string>& host() const { return host_; }
    std::optional<int> port() const { return port_; }
    // Decoded path ("" when there is none).
    std::string path() const;
    const std::string& percentEncodedPath() const { return path_; }
    // The decoded path segments; an absolute path starts with "/".
    std::vector<std::string> pathComponents() const;
    std::string lastPathComponent() const;
    // The encoded query without "?"; none when there is no "?".
    const std::optional<std::string>& percentEncodedQuery() const { return query_; }
    // Decoded items in order; "+" is kept as it is.
    std::vector<QueryItem> queryItems() const;
    std::optional<std::string> fragment() const;  // decoded
    const std::optional<std::string>& percentEncodedFragment() const { return fragment_; }

    bool isFileUrl() const;
    // The decoded path of a file URL.
    std::filesystem::path filePath() const { return path(); }

    // One segment, encoded: "/" inside it becomes "%2F".
    Url appendingPathComponent(std::string_view component) const;
    // Several segments separated by "/", each encoded.
    Url appendingPath(std::string_view path) const;
    // Items added after any existing ones.
    Url appendingQueryItems(const std::vector<QueryItem>& items) const;
    // The query replaced by the items; no items removes the query.
    Url settingQueryItems(const std::vector<QueryItem>& items) const;
    Url removingFragment() const;

    // The full text; a parsed URL gives back its text (non-ASCII characters encoded).
    std::string toString() const;

    bool operator==(const Url& other) const { return toString() == other.toString(); }

    // Percent-encoding of one path segment (everything outside RFC 3986 "pchar"), and of a query name or value
    // (also "&", "=", "+" and "#"), and decoding ("%41" to "A"; a bad escape is left as it is).
    static std::string encodePathSegment(std::string_view s);
    static std::string encodeQueryComponent(std::string_view s);
    static std::string percentDecode(std::string_view s);

  private:
    Url() = default;
    std::optional<std::string> scheme_;
    std::optional<std::string> authority_;  // encoded, as written; none without "//"
    std::optional<std::string> userInfo_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace lf
