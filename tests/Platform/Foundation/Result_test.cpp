/*
 * Parsing and range-checking steps are chained here to show that a value moves on to the next step
 * while an error skips the rest and comes out unchanged. The tests record which steps ran and also
 * check that a value and an error of one type are not confused.
 */
#include "Platform/Foundation/Result.h"

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

namespace lf {
namespace {

struct ParseError {
    std::string what;
    bool operator==(const ParseError&) const = default;
};

Result<int, ParseError> parseInt(const std::string& text) {
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Both checks are needed: "12a" parses 12 without an error code but stops before the "a",
    // while empty text or an overflowing number sets the code.
    if (ec != std::errc() || end != text.data() + text.size()) return ParseError{"not a number: " + text};
    return n;
}

Result<int, ParseError> positive(int n) {
    if (n <= 0) return Err{ParseError{"not positive: " + std::to_string(n)}};
    return n;
}

TEST(Result, ThenRunsTheNextStepOnlyOnAValue) {
    std::vector<int> seen;
    auto step = [&](int n) {
        seen.push_back(n);
        return positive(n);
    };
    struct Case {
        const char* text;
        bool ok;
        int value;
        const char* error;
        std::vector<int> seen;
    } cases[] = {
        {"12", true, 12, "", {12}},
        {"-3", false, 0, "not positive: -3", {-3}},
        {"x1", false, 0, "not a number: x1", {}},  // the first failure stops the chain
    };
    // "-3" parses, so step sees it and refuses it, and map never runs; "12" passes and becomes
    // "24".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        seen.clear();
        const auto r = parseInt(c.text).then(step).map([](int n) { return std::to_string(n * 2); });
        EXPECT_EQ(r.ok(), c.ok);
        EXPECT_EQ(seen, c.seen);
        if (c.ok)
            EXPECT_EQ(r.value(), std::to_string(c.value * 2));
        else
            EXPECT_EQ(r.error(), ParseError{c.error});
    }
}

TEST(Result, ValueAndErrorOfTheSameTypeStayApart) {
    // A bare string becomes the value; only the Err wrapper makes it an error.
    const Result<std::string, std::string> good = std::string("v");
    const Result<std::string, std::string> bad = Err{std::string("e")};
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(good.value(), "v");
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error(), "e");
    EXPECT_EQ(bad.valueOr("fallback"), "fallback");
    EXPECT_EQ(good.valueOr("fallback"), "v");
}

}  // namespace
}  // namespace lf
