/*
 * Checks `Url` from parsing through component access to building and extending. Most tests compare
 * both the decoded accessors and the encoded `toString()`, because a delimiter inside a component
 * must stay encoded to keep its meaning. Several also parse the output again and expect an equal
 * value, so whatever the class writes must be text that it accepts itself. The helper `parsed`
 * serves tests that need a valid URL, while those about refusal or failed building look at the
 * optional directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Foundation/Url.h"

using namespace lf;

namespace {
Url parsed(const char* text) {
    // On refused text this records a failure and falls back to "x:", so the calling test goes on
    // instead of dereferencing an empty optional. `value_or` evaluates its argument on every call,
    // so "x:" itself must always parse.
    auto u = Url::parse(text);
    EXPECT_TRUE(u) << text;
    return u.value_or(*Url::parse("x:"));
}
}  // namespace

TEST(Url, SplitsAbsoluteAndRelativeReferences) {
    struct Case {
        const char* text;
        std::optional<std::string> scheme, host;
        std::optional<int> port;
        std::string path;
        std::optional<std::string> query, fragment;
    };
    // The path is expected decoded ("/tmp/a%20b" gives "/tmp/a b") but the query still encoded.
    // User information and IPv6 brackets are no part of the host, and a colon without digits means
    // no port. Without "//" there is no host, so in "https:example.com" the name is the path.
    const Case cases[] = {
        {"https://example.com", "https", "example.com", {}, "", {}, {}},
        {"HTTPS://Example.COM/a/b?x=1&y#top", "HTTPS", "Example.COM", {}, "/a/b", "x=1&y", "top"},
        {"http://user:pw@host.example:8080/p", "http", "host.example", 8080, "/p", {}, {}},
        {"http://[::1]:9/x", "http", "::1", 9, "/x", {}, {}},
        {"https://example.com:/x", "https", "example.com", {}, "/x", {}, {}},
        {"https://", "https", {}, {}, "", {}, {}},
        {"https:///etc/passwd", "https", {}, {}, "/etc/passwd", {}, {}},
        {"https:example.com", "https", {}, {}, "example.com", {}, {}},
        {"file:///tmp/a%20b", "file", {}, {}, "/tmp/a b", {}, {}},
        {"mailto:someone@example.com?subject=hi", "mailto", {}, {}, "someone@example.com", "subject=hi", {}},
        {"javascript:alert(1)", "javascript", {}, {}, "alert(1)", {}, {}},
        {"myapp://open/item", "myapp", "open", {}, "/item", {}, {}},
        {"example.com", {}, {}, {}, "example.com", {}, {}},
        {"docs/a?b#c", {}, {}, {}, "docs/a", "b", "c"},
        {"//cdn.example.org/lib.js", {}, "cdn.example.org", {}, "/lib.js", {}, {}},
        {"", {}, {}, {}, "", {}, {}},
        {"http://h/p?", "http", "h", {}, "/p", "", {}},
    };
    for (const Case& c : cases) {
        const auto u = Url::parse(c.text);
        ASSERT_TRUE(u) << c.text;
        EXPECT_EQ(u->scheme(), c.scheme) << c.text;
        EXPECT_EQ(u->host(), c.host) << c.text;
        EXPECT_EQ(u->port(), c.port) << c.text;
        EXPECT_EQ(u->path(), c.path) << c.text;
        EXPECT_EQ(u->percentEncodedQuery(), c.query) << c.text;
        EXPECT_EQ(u->fragment(), c.fragment) << c.text;
        EXPECT_EQ(u->toString(), c.text);  // parsed text comes back unchanged
    }
}

TEST(Url, RefusesWhatAUrlCannotHold) {
    // Among the rules covered: a scheme starts with a letter, a port is decimal and at most 65535,
    // "%" needs two hexadecimal digits after it, and a second "#" is not allowed.
    for (const char* bad : {
             "https://exa mple.com",
             "https://example.com/a b",
             " https://example.com",
             "https://example.com/\n",
             "http://h/%zz",
             "http://h/%4",
             "http://h/a\\b",
             "http://h/<script>",
             "http://h/a|b",
             "http://h:99999/",
             "http://h:8o/",
             "http://[::1/",
             "http://[zz::1]/",
             "1http://x",
             "-x:y",
             "a b:c",
             "http://a b/",
             "http://exa\"mple.com/",
             "https://example.com/\xff",
             "https://h/a#b#c",
             "http://h/{x}",
         })
        EXPECT_FALSE(Url::parse(bad)) << bad;
}

TEST(Url, HostsAsLibcurlReadsThem) {
    // 0x7f is 127 and the final 1 fills the remaining three bytes, which gives 127.0.0.1.
    EXPECT_EQ(parsed("http://0x7f.1/").host(), "127.0.0.1");  // numeric forms are normalised, not trusted as names
    EXPECT_EQ(parsed("https://user@").host(), std::nullopt);
    EXPECT_EQ(parsed("https://b\u00FCcher.de/x").host(), "b\u00FCcher.de");
    // The encoded "@" and ":" do not act as delimiters: the text is split first and decoded
    // afterwards, giving user "u@x" and password "p:w".
    const Url u = parsed("https://u%40x:p%3Aw@h/");
    EXPECT_EQ(u.user(), "u@x");
    EXPECT_EQ(u.password(), "p:w");
    EXPECT_FALSE(parsed("https://h/").user());
}

TEST(Url, EncodesCharactersBeyondAscii) {
    const Url u = parsed("https://example.com/\u00E9t\u00E9?q=caf\u00E9#r\u00E9sum\u00E9");
    // Characters beyond ASCII are stored as the percent-encoded bytes of their UTF-8 form, so é
    // becomes %C3%A9; the accessors below decode it again.
    EXPECT_EQ(u.toString(), "https://example.com/%C3%A9t%C3%A9?q=caf%C3%A9#r%C3%A9sum%C3%A9");
    EXPECT_EQ(u.path(), "/\u00E9t\u00E9");
    EXPECT_EQ(u.queryItems(), (std::vector<QueryItem>{{"q", "caf\u00E9"}}));
    EXPECT_EQ(u.fragment(), "r\u00E9sum\u00E9");
    EXPECT_EQ(Url::parse(u.toString()), u);
}

TEST(Url, ReadsQueryItems) {
    // The query is cut at "&", then each piece at its first "=", and only then decoded, so "e=1=2"
    // gives the value "1=2" and %26%3D gives "&=". "c" has no value, while "d=" has an empty one.
    // A plus sign stays a plus, and "&&" yields an item with an empty name.
    const Url u = parsed("https://h/p?a=1&b=x%20y&c&d=&e=1=2&plus=a+b&&f=%26%3D");
    const std::vector<QueryItem> expected = {{"a", "1"},   {"b", "x y"},    {"c", std::nullopt}, {"d", ""},
                                             {"e", "1=2"}, {"plus", "a+b"}, {"", std::nullopt},  {"f", "&="}};
    EXPECT_EQ(u.queryItems(), expected);
    EXPECT_TRUE(parsed("https://h/p").queryItems().empty());
    // An empty query gives no items at all, although an empty piece between two "&" gives one.
    EXPECT_TRUE(parsed("https://h/p?").queryItems().empty());
}

TEST(Url, BuildsFromPartsWithEncodedQueryItems) {
    const auto stripe = Url::fromParts("https", "api.stripe.example", std::nullopt, "/v1/charges",
                                       {{"created[gte]", "1767225600"}, {"limit", "100"}});
    ASSERT_TRUE(stripe);
    EXPECT_EQ(stripe->toString(), "https://api.stripe.example/v1/charges?created%5Bgte%5D=1767225600&limit=100");
    EXPECT_EQ(stripe->queryItems()[0].name, "created[gte]");

    // In the value, "&", "=", "+" and "#" are encoded because they would otherwise be read as
    // delimiters or, by some servers, as a space; "/" and "?" may stay. An item without a value is
    // written without "=".
    const auto tricky = Url::fromParts("http", "127.0.0.1", 8080, "/send message/x",
                                       {{"text", "a&b=c+d #e/f?g"}, {"flag", std::nullopt}, {"\u00E9", "\u2713"}});
    ASSERT_TRUE(tricky);
    EXPECT_EQ(tricky->toString(),
              "http://127.0.0.1:8080/send%20message/x?text=a%26b%3Dc%2Bd%20%23e/f?g&flag&%C3%A9=%E2%9C%93");
    EXPECT_EQ(tricky->port(), 8080);
    EXPECT_EQ(tricky->path(), "/send message/x");
    EXPECT_EQ(tricky->queryItems(),
              (std::vector<QueryItem>{{"text", "a&b=c+d #e/f?g"}, {"flag", std::nullopt}, {"\u00E9", "\u2713"}}));

    // With no path given, "/" is written after the host.
    EXPECT_EQ(Url::fromParts("https", "h.example")->toString(), "https://h.example/");
    EXPECT_FALSE(Url::fromParts("https", "bad host"));
    EXPECT_FALSE(Url::fromParts("https", "h", 70000));
    EXPECT_FALSE(Url::fromParts("ht tp", "h"));
}

TEST(Url, AppendsPathComponentsAndQueryItems) {
    struct Case {
        const char* base;
        const char* component;
        const char* expected;
    };
    // Exactly one slash separates base and component, and the addition goes before any query or
    // fragment. A component is one segment, so "/", "?", "#" and "%" inside it are encoded: "c?d"
    // becomes "c%3Fd".
    const Case cases[] = {
        {"https://h", "devices", "https://h/devices"},
        {"https://h/", "devices", "https://h/devices"},
        {"https://h/api", "devices", "https://h/api/devices"},
        {"https://h/api/", "devices", "https://h/api/devices"},
        {"https://h/api?k=v#f", "x", "https://h/api/x?k=v#f"},
        {"https://h", "a b/c?d#e%f", "https://h/a%20b%2Fc%3Fd%23e%25f"},
        {"https://h", "123@s.whatsapp.net", "https://h/123@s.whatsapp.net"},
        {"https://h", "\u00E9", "https://h/%C3%A9"},
        {"docs", "a", "docs/a"},
        {"", "a:b", "a%3Ab"},  // would otherwise read back as a scheme
    };
    for (const Case& c : cases) {
        const Url out = parsed(c.base).appendingPathComponent(c.component);
        EXPECT_EQ(out.toString(), c.expected) << c.base << " + " << c.component;
        EXPECT_EQ(Url::parse(out.toString()), out);
    }
    // Unlike `appendingPathComponent`, `appendingPath` treats "/" as a separator and keeps it,
    // including a trailing one.
    EXPECT_EQ(parsed("https://h/base").appendingPath("v1/models").toString(), "https://h/base/v1/models");
    EXPECT_EQ(parsed("https://h").appendingPath("/dir/sub dir/").toString(), "https://h/dir/sub%20dir/");
    EXPECT_EQ(parsed("https://h/p").appendingPath("a").lastPathComponent(), "a");
    // The path is split before decoding, so a%2Fb stays one component, "a/b"; the leading slash is
    // a component of its own.
    EXPECT_EQ(parsed("https://h/a%2Fb/c").pathComponents(), (std::vector<std::string>{"/", "a/b", "c"}));

    const Url base = parsed("https://h/p?keep=1");
    // Appending keeps the existing items, while setting replaces them; setting an empty list also
    // removes the "?".
    EXPECT_EQ(base.appendingQueryItems({{"a", "x y"}}).toString(), "https://h/p?keep=1&a=x%20y");
    EXPECT_EQ(base.appendingQueryItems({}).toString(), "https://h/p?keep=1");
    EXPECT_EQ(base.settingQueryItems({{"limit", "20"}}).toString(), "https://h/p?limit=20");
    EXPECT_EQ(base.settingQueryItems({}).toString(), "https://h/p");
    EXPECT_EQ(parsed("https://h/p#frag").removingFragment().toString(), "https://h/p");
}

TEST(Url, FileUrlsFromPaths) {
    // "#" and "%" are legal in file names, but unencoded they would start a fragment or an escape,
    // so they become %23 and %25.
    const Url u = Url::fromFilePath("/tmp/a b/c#d%.txt");
    EXPECT_EQ(u.toString(), "file:///tmp/a%20b/c%23d%25.txt");
    EXPECT_TRUE(u.isFileUrl());
    EXPECT_FALSE(u.host());
    EXPECT_EQ(u.filePath(), "/tmp/a b/c#d%.txt");
    EXPECT_EQ(u.lastPathComponent(), "c#d%.txt");
    EXPECT_EQ(Url::parse(u.toString()), u);
    // The second argument set to true adds the trailing slash that marks a directory.
    EXPECT_EQ(Url::fromFilePath("/tmp/dir", true).toString(), "file:///tmp/dir/");
    EXPECT_EQ(Url::fromFilePath("/").toString(), "file:///");
    // A relative path is made absolute first, since a file URL without a host can only carry an
    // absolute one.
    EXPECT_TRUE(Url::fromFilePath("relative/x").filePath().is_absolute());
    EXPECT_FALSE(parsed("https://h/x").isFileUrl());
}

TEST(Url, EncodingHelpers) {
    // Inside a segment only "/" and the space need encoding here; ":", "@" and "+" are allowed as
    // they are.
    EXPECT_EQ(Url::encodePathSegment("a b/c:d@e+f"), "a%20b%2Fc:d@e+f");
    EXPECT_EQ(Url::encodeQueryComponent("a b&c=d+e#f/g?h"), "a%20b%26c%3Dd%2Be%23f/g?h");
    // Malformed escapes are copied through literally: %41 becomes "A", while "%zz" and the cut-off
    // "%4" stay. `Url::parse` refuses such text instead.
    EXPECT_EQ(Url::percentDecode("%41%zz%4"), "A%zz%4");
    EXPECT_EQ(Url::percentDecode("%C3%A9"), "\u00E9");
    EXPECT_EQ(Url::percentDecode("%FF"), "\uFFFD");  // decoded bytes that are no UTF-8 are replaced
}
