/*
 * Checks language names, case-insensitive comparison, and number and currency formatting against
 * exact strings in US English and French. Each test builds its own Locale values and passes one to
 * each call, so the tests share no fixture.
 */
#include "Platform/Foundation/LocaleText.h"

#include <gtest/gtest.h>

namespace lf {
namespace {

TEST(LocaleText, DisplayNames) {
    const Locale en{"en_US"}, fr{"fr_FR"};
    const struct {
        const char* id;
        // The rows refer to en and fr rather than copy them, so both must outlive the table.
        const Locale& in;
        std::optional<std::string> name;
    } cases[] = {
        {"fr-CA", en, "French (Canada)"},
        {"fr_CA", en, "French (Canada)"},
        {"de", fr, "allemand"},
        {"es-419", en, "Spanish (Latin America)"},
        {"xx", en, std::nullopt},
        {"", en, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LocaleText::displayName(c.id, c.in), c.name) << c.id;
}

TEST(LocaleText, CaseInsensitiveCollation) {
    const Locale en{"en_US"};
    EXPECT_EQ(LocaleText::compareCaseInsensitive("apple", "Apple", en), 0);
    EXPECT_LT(LocaleText::compareCaseInsensitive("\u00e9clair", "Zebra", en), 0);  // accents sort by letter, not code
    EXPECT_GT(LocaleText::compareCaseInsensitive("b", "A", en), 0);
}

TEST(LocaleText, Numbers) {
    const Locale en{"en_US"}, fr{"fr_FR"};
    EXPECT_EQ(LocaleText::formatNumber(9999, en), "9,999");
    EXPECT_EQ(LocaleText::formatNumber(12.34, en, 0, 1), "12.3");
    // 12.25 is exact in binary, so this is a true tie: rounding half to even would give 12.2.
    EXPECT_EQ(LocaleText::formatNumber(12.25, en, 0, 1), "12.3");  // half away from zero
    EXPECT_EQ(LocaleText::formatNumber(12.0, en, 0, 1), "12");
    EXPECT_EQ(LocaleText::formatNumber(1234.5, fr, 1, 1), "1\u202f234,5");
}

TEST(LocaleText, Currency) {
    const Locale en{"en_US"}, fr{"fr_FR"};
    EXPECT_EQ(LocaleText::formatCurrency(64250.4, "USD", en, 0, 0), "$64,250");
    EXPECT_EQ(LocaleText::formatCurrency(0.1234, "USD", en, 4, 4), "$0.1234");
    EXPECT_EQ(LocaleText::formatCurrency(15.5, "USD", en, 0, 2), "$15.5");
    // French puts the sign last, after a no-break space, so an ordinary space would fail here.
    EXPECT_EQ(LocaleText::formatCurrency(2.5, "EUR", fr, 2, 2), "2,50\u00a0\u20ac");
    // Currency codes have three letters, so this one yields no text at all.
    EXPECT_FALSE(LocaleText::formatCurrency(1, "EURO", en, 0, 0));
}

}  // namespace
}  // namespace lf
