/*
 * Checks translated string lookup, argument formatting and the choice of language. The fixture
 * writes small English and French JSON tables to a temporary directory, points an environment
 * variable at it and selects English; the tests then switch language and compare what L() returns.
 * Language and loaded tables are shared by the whole process, so set-up and tear-down both reset
 * them. A table rewritten after its first lookup shows only once reloadLocalization() has been
 * called.
 */
#include "Platform/Foundation/Localization.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "Platform/Foundation/Files.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

using namespace lf;
using lf::test::ScopedEnv;
namespace fs = std::filesystem;

namespace {

class Localization : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(resources_.path() / "Localization");
        // The step.runs texts use their arguments in opposite order, hence the positions: with 3
        // and "deploy", English gives "deploy ran 3 times" and French "3 exécutions de deploy".
        // The tests also need only.english to stay out of the French table.
        write("en.json", R"({
            "Quit": "Quit",
            "notes.stop": "Stop recording",
            "update.menu %@": "Update to %@…",
            "vitals.battery %lld": "Battery at %lld %%",
            "step.runs": "%2$@ ran %1$lld times",
            "only.english": "English only",
            "not.text": 3
        })");
        write("fr.json", R"({
            "Quit": "Quitter",
            "notes.stop": "Arrêter l’enregistrement",
            "update.menu %@": "Mettre à jour vers %@…",
            "vitals.battery %lld": "Batterie à %lld %%",
            "step.runs": "%1$lld exécutions de %2$@"
        })");
        setAppLanguage("en");
        // Drops tables an earlier test loaded from its own directory; without this, lookups could
        // still answer from them.
        reloadLocalization();
    }
    void TearDown() override {
        // An empty language withdraws the explicit choice, so the environment decides again.
        setAppLanguage("");
        reloadLocalization();
    }
    void write(const std::string& name, const std::string& text) {
        // A true result is an error. ASSERT leaves only this helper: the calling test is marked
        // failed but carries on.
        ASSERT_FALSE(writeFileAtomically(resources_.path() / "Localization" / name, text));
    }

    // Must stay above env_, whose initialiser reads this path.
    test::TempDir resources_;
    ScopedEnv env_{"LEDGEFINCH_RESOURCES", resources_.path().c_str()};
};

}  // namespace

TEST_F(Localization, LooksKeysUpInTheAppLanguageAndFallsBackToTheKey) {
    EXPECT_EQ(L("notes.stop"), "Stop recording");
    EXPECT_EQ(L("Never translated"), "Never translated");
    EXPECT_EQ(L("not.text"), "not.text");  // only string values count

    setAppLanguage("fr");
    EXPECT_EQ(appLanguage(), "fr");
    EXPECT_EQ(L("Quit"), "Quitter");
    EXPECT_EQ(L("notes.stop"), "Arrêter l’enregistrement");
    EXPECT_EQ(L("only.english"), "only.english");  // missing in French: the key, not the English text

    struct Case {
        const char* language;
        const char* expected;
    };
    // A region after "-" or "_" is dropped, and a language without a table gets English. Names
    // with path parts must not reach the French file, even when they end in "fr". "Quit" is both
    // the key and the English text, so these rows show only that French was not used.
    for (auto [language, expected] : {Case{"fr-CA", "Quitter"}, Case{"fr_BE", "Quitter"}, Case{"de", "Quit"},
                                      Case{"pt-BR", "Quit"}, Case{"../../fr", "Quit"}, Case{"fr/../fr", "Quit"}}) {
        setAppLanguage(language);
        EXPECT_EQ(L("Quit"), expected) << language;
    }
}

TEST_F(Localization, FillsStringAndIntegerArgumentsInOrderAndByPosition) {
    // The calls below mix int, unsigned and long long, and C strings, std::string and
    // std::string_view, so they also fix which argument types L() takes.
    EXPECT_EQ(L("update.menu %@", "1.4.2"), "Update to 1.4.2…");
    EXPECT_EQ(L("vitals.battery %lld", 17), "Battery at 17 %");
    EXPECT_EQ(L("step.runs", 3, std::string("deploy")), "deploy ran 3 times");
    EXPECT_EQ(L("file.ready %@", "notes.md"), "file.ready notes.md");  // an unknown key is formatted as it stands

    setAppLanguage("fr");
    EXPECT_EQ(L("update.menu %@", "1.4.2"), "Mettre à jour vers 1.4.2…");
    EXPECT_EQ(L("vitals.battery %lld", -5LL), "Batterie à -5 %");
    EXPECT_EQ(L("step.runs", 3u, std::string_view("deploy")), "3 exécutions de deploy");

    struct Case {
        const char* format;
        std::vector<FormatArg> args;
        const char* expected;
    };
    // Positions count from 1 and may repeat: with a and b, "%2$@ %1$@ %2$@" gives "b a b".
    // 9223372036854775807 is the largest signed 64-bit integer, so any narrowing would show.
    const Case cases[] = {
        {"%@ and %@", {std::string("a"), std::string("b")}, "a and b"},
        {"%2$@ %1$@ %2$@", {std::string("a"), std::string("b")}, "b a b"},
        {"%lld/%lld", {1LL, 9223372036854775807LL}, "1/9223372036854775807"},
        {"%@ items", {42LL}, "42 items"},  // an integer under %@ prints in decimal
        {"100%% of %@", {std::string("x")}, "100% of x"},
        {"%@ and %@", {std::string("a")}, "a and %@"},  // a missing argument leaves the specifier
        {"%3$@", {std::string("a")}, "%3$@"},
        {"%d %s %0$@ %", {std::string("a")}, "%d %s %0$@ %"},    // not ours: left as written
        {"%@%@", {std::string("%@"), std::string("z")}, "%@z"},  // inserted text is not formatted again
        {"", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(formatString(c.format, c.args), c.expected) << c.format;
}

TEST_F(Localization, TheLanguageFollowsTheEnvironmentUntilOneIsSet) {
    // Set-up chose "en" explicitly, which would hide the environment in every row below.
    setAppLanguage("");
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    // LC_ALL beats LC_MESSAGES, which beats LANG, and an empty value counts as unset. "fry_NL"
    // starts with "fr" but is another language, so comparing only the first two letters would be
    // wrong.
    const Case cases[] = {
        {nullptr, nullptr, "fr_FR.UTF-8", "fr"}, {nullptr, nullptr, "fr", "fr"},
        {nullptr, nullptr, "en_GB.UTF-8", "en"}, {nullptr, nullptr, "de_DE.UTF-8", "en"},
        {nullptr, nullptr, "fry_NL", "en"},      {nullptr, nullptr, nullptr, "en"},
        {"", "", "fr_CA.UTF-8", "fr"},           {"en_US.UTF-8", nullptr, "fr_FR.UTF-8", "en"},
        {nullptr, "fr_BE.UTF-8", "en_US", "fr"},
    };
    for (const auto& c : cases) {
        // All three are set for each row, so the locale of the machine running the tests does not
        // decide the result.
        ScopedEnv all("LC_ALL", c.lcAll), messages("LC_MESSAGES", c.lcMessages), lang("LANG", c.lang);
        EXPECT_EQ(appLanguage(), c.expected) << (c.lang ? c.lang : "(no LANG)");
    }
    {
        ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", "fr_FR.UTF-8");
        EXPECT_EQ(L("Quit"), "Quitter");
        setAppLanguage("en");  // an explicit choice wins over the environment
        EXPECT_EQ(L("Quit"), "Quit");
    }
}

TEST_F(Localization, TablesAreReadOnceAndABrokenTableOnlyCostsTheTranslations) {
    EXPECT_EQ(L("Quit"), "Quit");
    write("en.json", R"({"Quit": "Leave"})");
    EXPECT_EQ(L("Quit"), "Quit");  // cached
    reloadLocalization();
    EXPECT_EQ(L("Quit"), "Leave");

    // The JSON breaks off inside a string, so it cannot be parsed. French has not been looked up
    // since the reload, so this version is the one read. English now says "Leave", so getting
    // "Quit" proves the key came back, not the English text.
    write("fr.json", R"({"Quit": "Quitt)");
    setAppLanguage("fr");
    // Capture has to start before the lookup, because that is when the broken table is reported.
    testing::internal::CaptureStderr();
    EXPECT_EQ(L("Quit"), "Quit");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("fr.json"), std::string::npos);
}

TEST_F(Localization, LookupsFromManyThreadsWhileTheLanguageChanges) {
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                std::string s = L("Quit");
                // Either language is right at any moment; anything else would be a torn or
                // half-loaded result.
                if (s != "Quit" && s != "Quitter") ++wrong;
            }
        });
    for (int i = 0; i < 200; ++i) {
        setAppLanguage(i % 2 ? "fr" : "en");
        // Reloads at 0, 50, 100 and 150, so tables are also dropped while readers use them.
        if (i % 50 == 0) reloadLocalization();
    }
    stop = true;
    // Readers must finish before the count is read and before tear-down resets the language.
    for (auto& th : readers) th.join();
    EXPECT_EQ(wrong, 0);
}
