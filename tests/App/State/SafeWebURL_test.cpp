/*
 * Pins which texts safeWebURL() turns into a web address and which it refuses. An accepted text
 * must give back its trimmed form and its host; refusals cover other schemes, missing hosts,
 * malformed text and an absent input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "App/State/SafeWebURL.h"

using namespace lf;

TEST(SafeWebURL, AcceptsPlainWebAddressesWithAHost) {
    struct Case {
        const char* input;
        const char* url;
        const char* host;
    };
    // Only the ends are trimmed, a no-break space included; scheme and host keep their letter
    // case, and the host comes without the port.
    const Case cases[] = {
        {"  https://example.com/path?q=1\n", "https://example.com/path?q=1", "example.com"},
        {"HTTPS://example.com/path", "HTTPS://example.com/path", "example.com"},  // scheme case kept as written
        {"HtTp://Example.org", "HtTp://Example.org", "Example.org"},
        {"\t\r\nhttp://127.0.0.1:8080/x#frag \u00A0", "http://127.0.0.1:8080/x#frag", "127.0.0.1"},
        {"https://open.spotify.example/track/4uLU6hMCjMI75M1A2tKUQC",
         "https://open.spotify.example/track/4uLU6hMCjMI75M1A2tKUQC", "open.spotify.example"},
    };
    for (const Case& c : cases) {
        const auto url = safeWebURL(std::string_view(c.input));
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->toString(), c.url);
        EXPECT_EQ(url->host(), c.host);
    }
}

TEST(SafeWebURL, RefusesEverythingElse) {
    for (const char* input : {
             "mailto:someone@example.com",
             "file:///etc/passwd",
             "javascript:alert(document.cookie)",
             "JavaScript://example.com/%0Aalert(1)",
             "ftp://files.example.com/a.zip",
             "example.com",
             "www.example.com/path",
             "https://",
             "https:///path",
             "https:example.com",
             "myapp://open",
             "data:text/html,<b>x</b>",
             "//example.com/x",
             "/relative/path",
             "https://exa mple.com",
             "https://example.com/\x01",
             "https://\xff.example.com",
             "",
             "   \n",
         })
        EXPECT_FALSE(safeWebURL(std::string_view(input))) << input;
    EXPECT_FALSE(safeWebURL(std::nullopt));
}
