/*
 * Checks `UUID` as a 16-byte value, as text and as JSON. Random identifiers go to text and back,
 * fixed ones tie digits to bytes, and malformed input must be refused. Parsing accepts either
 * letter case, but output is upper case.
 */
#include "Platform/Foundation/UUID.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

using namespace lf;

TEST(UUID, RandomIdentifiersAreVersion4UpperCaseAndDistinct) {
    // The fixed "4" is the version digit; 8, 9, A or B carries the variant bits, binary 10.
    const std::regex shape("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        UUID id;
        std::string text = id.uuidString();
        ASSERT_TRUE(std::regex_match(text, shape)) << text;
        seen.insert(text);
        auto back = UUID::fromString(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, id);
    }
    EXPECT_EQ(seen.size(), 500u);
}

TEST(UUID, ParsesEitherCaseAndRejectsOtherShapes) {
    auto parsed = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(parsed->bytes()[0], 0xE6);
    EXPECT_EQ(parsed->bytes()[15], 0x5F);

    UUID::Bytes bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    EXPECT_EQ(UUID(bytes).uuidString(), "00010203-0405-0607-0809-0A0B0C0D0E0F");

    // All but the first three entries have the correct 36 characters, so a length check alone
    // would not refuse them.
    for (const char* bad : {
             "",
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5",    // one digit short
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",  // one too many
             "E621E1F8C36C-495A-93FC-0C247A3E6E5F0",   // dash missing
             "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",   // dash misplaced
             "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",   // not hexadecimal
             "{621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
             "E621E1F8 C36C 495A 93FC 0C247A3E6E5F",
         }) {
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
    }
}

TEST(UUID, JsonCodingIsTheUpperCaseTextAndRejectsOtherValues) {
    const auto id = *UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(nlohmann::json(id), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(nlohmann::json("e621e1f8-c36c-495a-93fc-0c247a3e6e5f").get<UUID>(), id);
    // Wrong JSON types and malformed text both surface as a `nlohmann::json::exception`, so
    // callers need to catch only one family.
    for (const auto& bad : {nlohmann::json(42), nlohmann::json("E621E1F8"), nlohmann::json(nullptr)})
        EXPECT_THROW(bad.get<UUID>(), nlohmann::json::exception) << bad.dump();
}
