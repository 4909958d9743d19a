#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/View.h"

namespace lf {

class MacDictation;

// The menu in which the user picks the system recogniser's language: "auto", the automatic languages as quick
// choices (with the chosen one when it is not among them), and every supported language in a submenu. Its items
// are built anew each time it is shown.
struct DictationLanguageMenu {
    std::shared_ptr<MacDictation> dictation;
    // The locales "auto" would use now; MacDictation::automaticLocales() unless given.
    std::vector<std::string> automatic;
    // Every supported locale; MacDictation::allLanguages() unless given.
    std::vector<std::string> all;
    // The user's languages no recogniser speaks (language codes), said in a last, inactive line.
    std::vector<std::string> unheard;

    // Built with the recogniser's own lists.
    static DictationLanguageMenu make(std::shared_ptr<MacDictation> dictation);

    std::vector<std::string> quickChoices(const std::vector<std::string>& automaticIds) const;
    std::vector<ui::MenuItem> items() const;
    // The languages' display names, joined by commas.
    static std::string unheardNames(const std::vector<std::string>& languages);
};

}  // namespace lf
