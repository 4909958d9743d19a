/*
 * Checks what the dictation language menu lists and what choosing an entry stores, without
 * recognising any speech. World puts a fake recogniser list, a temporary defaults file and fixed
 * display names into MacDictation::Services, and the tests build menus over a MacDictation made
 * from them. They read the item tree, then set the language directly or run an item's action. A
 * changed language changes the item list, so items() has to be called again afterwards.
 */
#include "App/Dictation/DictationLanguageMenu.h"

#include <gtest/gtest.h>

#include <map>

#include "App/Dictation/MacDictation.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Services/AudioIn.h"
#include "Platform/Services/SpeechRecognizer.h"
#include "support/InstalledFor.h"
#include "support/TempHome.h"

namespace lf {
namespace {

// The supported locales are a plain field, so a test can add languages between two menus. Both
// factories return null: languages can be listed here, but no recognition can start.
struct NoSpeech final : SpeechRecognition {
    std::vector<std::string> locales;
    std::vector<std::string> supportedLocales() const override { return locales; }
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::string&) override { return nullptr; }
    std::unique_ptr<SpeechRecognizer> makeDefaultRecognizer() override { return nullptr; }
    bool authorized() const override { return true; }
};

// services keeps the addresses of sibling members, so a World must stay where it was built and not
// be copied or moved. Those siblings are declared before services and installed, and so are
// destroyed after them.
struct World {
    ManualMainLoop loop;
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    NotificationCenter center;
    NoSpeech speech;
    FileAudioIn audio{dir.path() / "none.wav"};
    MacDictation::Services services;
    std::unique_ptr<test::InstalledFor<MacDictation::Services>> installed;

    World() {
        services.speech = &speech;
        services.audio = &audio;
        services.defaults = &defaults;
        services.center = &center;
        services.languages.displayName = [](const std::string& id) -> std::string {
            static const std::map<std::string, std::string> names{
                {"en-US", "English (United States)"}, {"fr-FR", "français (France)"}, {"de-DE", "Deutsch (Deutschland)"}};
            auto it = names.find(id);
            // An id without a name gives an empty string, and the menu then shows the id itself
            // with a capital: zz-ZZ becomes "Zz-ZZ".
            return it == names.end() ? "" : it->second;
        };
        installed = std::make_unique<test::InstalledFor<MacDictation::Services>>(services);
    }
    // The full language list is fixed, so tests can index the submenu: children[0] is de-DE and
    // children[3] is zz-ZZ.
    DictationLanguageMenu menu(std::vector<std::string> automatic) {
        return DictationLanguageMenu{std::make_shared<MacDictation>(services), std::move(automatic),
                                     {"de-DE", "en-US", "fr-FR", "zz-ZZ"}};
    }
};

std::vector<std::string> titles(const std::vector<ui::MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back((i.checked ? "✓ " : "") + i.title);
    return out;
}

// The user's languages that no recogniser here speaks are said in the menu's last, inactive line, whatever form the
// desktop gives them in; those it speaks, and "C", are not.
TEST(DictationLanguageMenu, TheUsersLanguagesNoRecogniserSpeaksAreSaid) {
    World w;
    // Regions and encodings are cut off and the global list comes first: fr_FR.UTF-8 gives fr,
    // en_GB gives en, which en-US covers, and de-DE gives de. fr-CA is fr again and adds no second
    // entry.
    w.services.languages.globalLanguages = [] { return std::vector<std::string>{"fr_FR.UTF-8", "en_GB", "C"}; };
    w.services.languages.preferredLanguages = [] { return std::vector<std::string>{"de-DE", "fr-CA"}; };
    w.services.languages.displayName = [](const std::string& id) -> std::string {
        return id == "fr" ? "français" : id == "de" ? "Deutsch" : "";
    };
    w.speech.locales = {"en-US"};
    EXPECT_EQ(MacDictation::unheardLanguages(w.services), (std::vector<std::string>{"fr", "de"}));
    auto m = DictationLanguageMenu::make(std::make_shared<MacDictation>(w.services));
    const auto items = m.items();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().title, L("hub.engine.missing-languages %@", std::string("Français, Deutsch")));
    EXPECT_TRUE(items.back().disabled);
    // Once a recogniser speaks them (the on-device model is ready), nothing is said.
    w.speech.locales = {"en-US", "fr-FR", "de-DE"};
    EXPECT_TRUE(MacDictation::unheardLanguages(w.services).empty());
    const auto now = DictationLanguageMenu::make(std::make_shared<MacDictation>(w.services)).items();
    for (const auto& item : now) EXPECT_FALSE(item.disabled) << item.title;
}

TEST(DictationLanguageMenu, AutoChosenWithTwoAutomaticLanguages) {
    World w;
    auto m = w.menu({"fr-FR", "en-US"});
    auto items = m.items();
    ASSERT_EQ(items.size(), 4u);
    // The quick entries keep the order of the automatic languages, French first, and the submenu
    // repeats both among the full list.
    EXPECT_EQ(titles(items), (std::vector<std::string>{
                                 "✓ " + L("Automatic") + " (Français (France), English (United States))",
                                 "Français (France)", "English (United States)", L("Other languages")}));
    EXPECT_EQ(items[3].kind, ui::MenuItem::Kind::submenu);
    EXPECT_EQ(titles(items[3].children), (std::vector<std::string>{"Deutsch (Deutschland)", "English (United States)",
                                                                   "Français (France)", "Zz-ZZ"}));
}

TEST(DictationLanguageMenu, AChosenLanguageOutsideTheAutomaticOnesComesFirstAndIsChecked) {
    World w;
    auto m = w.menu({"fr-FR"});
    m.dictation->language = "de-DE";
    EXPECT_EQ(m.quickChoices({"fr-FR"}), (std::vector<std::string>{"de-DE", "fr-FR"}));
    auto items = m.items();
    // Index 0 is Automatic, so the added entry sits at 1. The same language is checked in the
    // submenu as well.
    EXPECT_EQ(titles(items)[1], "✓ Deutsch (Deutschland)");
    EXPECT_FALSE(items[0].checked);
    EXPECT_TRUE(items.back().children[0].checked);
    // Among the automatic ones: no extra entry.
    m.dictation->language = "fr-FR";
    EXPECT_EQ(m.quickChoices({"fr-FR"}), (std::vector<std::string>{"fr-FR"}));
}

TEST(DictationLanguageMenu, ChoosingWritesTheSettingAndNoAutomaticLocaleGivesEmptyParentheses) {
    World w;
    auto m = w.menu({});
    auto items = m.items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, L("Automatic") + " ()");
    items[1].children[3].action();
    EXPECT_EQ(*m.dictation->language, "zz-ZZ");
    EXPECT_EQ(w.defaults.stringValue("dictationLanguage"), "zz-ZZ");
    auto again = m.items();
    // The choice now has its own entry at index 1, where the submenu was before, so positions from
    // the first list no longer hold.
    EXPECT_EQ(titles(again)[1], "✓ Zz-ZZ");
    again[0].action();
    EXPECT_EQ(w.defaults.stringValue("dictationLanguage"), "auto");
}

}  // namespace
}  // namespace lf
