#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "App/State/UserFirstName.h"

using namespace lf;

TEST(UserFirstName, FromTheFullName) {
    struct Case {
        std::string fullName;
        std::optional<std::string> first;
    };
    const Case cases[] = {
        {"Marie-Claire Dupont", "Marie-Claire"},
        {"Jean Dupont", "Jean"},
        {"  Jean   Dupont \n", "Jean"},
        {"jdupont", std::nullopt},  // one lower-case word: a handle
        {"j.dupont", std::nullopt},
        {"Agent007", std::nullopt},      // a digit
        {"Marie-Claire", std::nullopt},  // one word with a hyphen
        {"J_Dupont", std::nullopt},
        {"Jean@Home", std::nullopt},
        {"jean dupont", "jean"},  // several words are never a handle
        {"O'Neil", "O'Neil"},
        {"O\u2019Neil", std::nullopt},  // typographic apostrophe
        {"Dr. Smith", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\u00C9lodie Fran\u00E7ois", "\u00C9lodie"},
        {"E\u0301lodie Martin", "E\u0301lodie"},  // a decomposed accent is one letter
        {"\u00C9LODIE", "\u00C9LODIE"},           // upper case differs from its lower-cased form
        {"\u00E9lodie", std::nullopt},
        {"Zo\u00EB", "Zo\u00EB"},
        {"\u0416\u0430\u043D\u043D\u0430 \u0418\u0432\u0430\u043D\u043E\u0432\u0430", "\u0416\u0430\u043D\u043D\u0430"},
        {"\u5C71\u7530 \u592A\u90CE", "\u5C71\u7530"},  // ideographs are letters
        {"\u5C71\u7530\u592A\u90CE", std::nullopt},     // no case, no space: equals its lower-cased form
        {"Anna2 Smith", std::nullopt},                  // first word has a digit
        {"Anna \U0001F600", "Anna"},
        {"\U0001F600 Anna", std::nullopt},
        {"Jean\u00A0Dupont", std::nullopt},  // no-break space is not a space: one word with a non-letter
        {"Jean-Luc Picard", "Jean-Luc"},
        // 32 characters is the longest accepted, counted as user-perceived characters.
        {"Abcdefghij Abcdefghij Abcdefghij", "Abcdefghij"},
        {"Abcdefghij Abcdefghij Abcdefghijk", std::nullopt},
        {"E\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301 B",
         "E\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"},
        {"\xff\xfe Smith", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveUserFirstName(c.fullName), c.first) << "[" << c.fullName << "]";
}

TEST(UserFirstName, AccountFullNameIsTheFirstGecosField) {
    // Read the password database line of this account directly and compare.
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::ifstream file("/etc/passwd");
    std::string line, gecos;
    bool found = false;
    while (std::getline(file, line)) {
        std::stringstream fields(line);
        std::string name, password, uid, gid;
        std::getline(fields, name, ':');
        std::getline(fields, password, ':');
        std::getline(fields, uid, ':');
        std::getline(fields, gid, ':');
        std::getline(fields, gecos, ':');
        if (name == pw->pw_name) {
            found = true;
            break;
        }
    }
    if (!found) GTEST_SKIP() << "account not in /etc/passwd";
    EXPECT_EQ(accountFullName(), gecos.substr(0, gecos.find(',')));
    EXPECT_EQ(resolveUserFirstName(), resolveUserFirstName(accountFullName()));
}
