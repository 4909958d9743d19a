/*
 * Feeds parseLoopbackHostOverrides a table of texts and compares the address pairs it returns, in
 * order, with those expected for accepted, refused and empty input.
 */
#include "App/Shell/LoopbackHostOverrides.h"

#include <gtest/gtest.h>

using namespace lf;

TEST(LoopbackHostOverrides, OnlyLoopbackBasesAreTaken) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string text;
        Pairs taken;
    } cases[] = {
        {"https://api.exchange.coinbase.com=http://127.0.0.1:8123",
         {{"https://api.exchange.coinbase.com", "http://127.0.0.1:8123"}}},
        {"  https://a.example=http://localhost:9  https://b.example=http://[::1]:7/prefix ",
         {{"https://a.example", "http://localhost:9"}, {"https://b.example", "http://[::1]:7/prefix"}}},
        // Anything that could send a request, and the keys in it, to another machine is refused.
        {"https://api.binance.com=http://10.0.0.5:80", {}},
        {"https://api.binance.com=https://127.0.0.1:443", {}},
        {"https://api.binance.com=http://127.0.0.1.evil.example:80", {}},
        {"https://api.binance.com=http://user@evil.example:80", {}},
        {"https://api.binance.com", {}},
        {"not a url=http://127.0.0.1:1", {}},
        {"", {}},
    };
    // A refused entry gives an empty list, not an error. 127.0.0.1.evil.example starts like the
    // loopback address but names another host, and https is refused even on 127.0.0.1.
    for (const auto& c : cases) EXPECT_EQ(parseLoopbackHostOverrides(c.text), c.taken) << c.text;
}
