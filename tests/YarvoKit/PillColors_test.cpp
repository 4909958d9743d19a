/*
 * Covers the colours that can be set for pills in place of the catalogue's. One normal form, # and
 * six upper-case hex digits, runs through it all: stored settings are brought to it entry by
 * entry, and an override that can't be brought to it gives way to the catalogue colour. The
 * overrides live in the defaults store as a dictionary from pill id to colour text.
 */
#include <gtest/gtest.h>

#include "YarvoKit/PillCatalog.h"
#include "YarvoKit/PillColors.h"
#include "support/TempHome.h"

using namespace lf;
using nlohmann::json;

TEST(PillColors, NormalizedTable) {
    // Spaces at the ends and one leading # are taken off, and exactly six ASCII hex digits must
    // then be left. A # at the end therefore fails as a seventh character, and full-width digits
    // fail although there are six of them. The row with the combining accent looks six characters
    // long on screen, so counting visible characters would not be enough.
    const struct {
        std::optional<std::string_view> in;
        std::optional<std::string> out;
    } rows[] = {
        {" #2dd4bf\n", "#2DD4BF"},
        {"2dd4bf", "#2DD4BF"},
        {"#F5F6F8", "#F5F6F8"},
        {"\t\r\n aBcDeF \u00A0\u3000", "#ABCDEF"},  // Unicode spaces trimmed too
        {"\u2028#012345\u2029", "#012345"},
        {"##2dd4bf", std::nullopt},  // only one '#' is removed
        {"2dd4b", std::nullopt},
        {"2dd4bg", std::nullopt},
        {"2dd 4b", std::nullopt},
        {"#2dd4bf0", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {std::nullopt, std::nullopt},
        {"\uFF12\uFF10\uFF10\uFF10\uFF10\uFF10", std::nullopt},  // full-width digits
        {"2dd4b\u0301f", std::nullopt},                          // a multi-scalar character
        {"ABCDE\u00C9", std::nullopt},
        {"2dd4bf#", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(PillColors::normalized(r.in), r.out) << (r.in ? *r.in : "<none>");
}

TEST(PillColors, ParsedKeepsOnlyValidEntries) {
    // Bad entries are dropped one by one: the empty id goes although its colour is valid, 42 is
    // not text and blue is not hex. The other two are kept in normal form.
    const json stored = json::parse(R"({"agent_codex":"#2dd4bf","":"#FFFFFF","agent_amp":42,"ai_google":"blue",
                                         "agent_muse":" 38bdf8 "})");
    EXPECT_EQ(PillColors::parsed(stored),
              (PillColors::Overrides{{"agent_codex", "#2DD4BF"}, {"agent_muse", "#38BDF8"}}));
    for (const json& other : {json::array({"#FFFFFF"}), json("#FFFFFF"), json(3), json(nullptr), json::object()})
        EXPECT_TRUE(PillColors::parsed(other).empty()) << other.dump();
    // No stored value at all reads the same as a value of the wrong kind: no overrides.
    EXPECT_TRUE(PillColors::parsed(std::nullopt).empty());
}

TEST(PillColors, StoredReadsAndWritesTheDefaultsKey) {
    test::TempDir dir;
    Defaults store(dir.path() / "defaults.json");
    EXPECT_TRUE(PillColors::stored(store).empty());

    PillColors::setStored(store, {{"agent_codex", "#112233"}, {"ai_openai", "#ABCDEF"}});
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(store.object("pillColors"));
    EXPECT_EQ(*store.object("pillColors"), json::parse(R"({"agent_codex":"#112233","ai_openai":"#ABCDEF"})"));
    // Written through to the file, as a dictionary of texts.
    EXPECT_EQ(Defaults(store.path()).object("pillColors"), store.object("pillColors"));
    EXPECT_EQ(PillColors::stored(store), (PillColors::Overrides{{"agent_codex", "#112233"}, {"ai_openai", "#ABCDEF"}}));

    // Malformed entries written by someone else are skipped on every read; the rest still count.
    store.setObject("pillColors",
                    json::parse(R"({"agent_codex":"#2dd4bf","":"#FFFFFF","agent_amp":1,"ai_google":"red"})"));
    EXPECT_EQ(PillColors::stored(store), (PillColors::Overrides{{"agent_codex", "#2DD4BF"}}));
    store.setObject("pillColors", json("not a dictionary"));
    EXPECT_TRUE(PillColors::stored(store).empty());

    // Saving an empty set removes the key instead of leaving an empty dictionary. The second store
    // opened on the same path shows that the file has changed too.
    PillColors::setStored(store, {});
    EXPECT_FALSE(store.has("pillColors"));
    EXPECT_FALSE(Defaults(store.path()).has("pillColors"));
    EXPECT_TRUE(PillColors::stored(store).empty());
}

TEST(PillColors, ColorPrefersAValidOverride) {
    const std::string catalog = PillCatalog::definition("agent_codex")->defaultColor;
    EXPECT_EQ(catalog, "#2DD4BF");
    EXPECT_EQ(PillColors::color("agent_codex", catalog, {{"agent_codex", " ff0000"}}), "#FF0000");
    // An override that is not a colour leads back to the catalogue colour, and so does one for
    // another pill.
    EXPECT_EQ(PillColors::color("agent_codex", catalog, {{"agent_codex", "crimson"}}), "#2DD4BF");
    EXPECT_EQ(PillColors::color("agent_codex", catalog, {{"agent_amp", "#FF0000"}}), "#2DD4BF");
    // The catalogue colour is passed through as given.
    EXPECT_EQ(PillColors::color("x", "#abc", {}), "#abc");
}

TEST(PillColors, PaletteSwatchesInOrder) {
    EXPECT_EQ(PillColors::palette(),
              (std::array<std::string, 10>{"#F5F6F8", "#F4505E", "#F29B38", "#FACC15", "#4ADE80", "#2DD4BF", "#38BDF8",
                                           "#818CF8", "#C084FC", "#E879F9"}));
    // The swatches are already in normal form, so a picked one is unchanged after it has been
    // stored and read back.
    for (const auto& c : PillColors::palette()) EXPECT_EQ(PillColors::normalized(c), c);
}
