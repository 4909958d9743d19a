/*
 * Checks the lookup that turns a voice's display name and identifier into "male", "female" or no
 * answer, along with the sizes of the name tables behind it.
 */
#include "App/Voice/VoiceGenderNames.h"

#include <gtest/gtest.h>

using namespace lf;

// Adding or removing a name changes a size, so these counts must be updated with the tables.
TEST(VoiceGenderNames, TablesHoldTheirNames) {
    EXPECT_EQ(VoiceGenderNames::female().size(), 45u);
    EXPECT_EQ(VoiceGenderNames::male().size(), 31u);
}

TEST(VoiceGenderNames, IdentifierFirstThenTheNamesFirstWordFolded) {
    struct Case {
        std::string name, identifier;
        std::optional<std::string> gender;
    };
    // "Female" contains "male", so a plain search for "male" would get the second row wrong.
    const Case cases[] = {
        {"Thomas (Enhanced)", "com.apple.voice.enhanced.fr-FR.Thomas", "male"},
        {"Thomas", "org.voices.Female_Thomas", "female"},  // the identifier wins whatever the name
        {"Zed", "espeak.en-us_male", "male"},
        {"Zed", "espeak.en.MALE", "male"},
        {"Amélie", "x", "female"},                         // diacritics folded
        {"SÉBASTIEN (Premium)", "x", "male"},
        {"Lee-Ann (Enhanced)", "x", "female"},
        {"(Lee-Ann)", "x", std::nullopt},  // only spaces and "(" split: the ")" stays on the word
        {"Robot", "x", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VoiceGenderNames::gender(c.name, c.identifier), c.gender) << c.name << " / " << c.identifier;
}
