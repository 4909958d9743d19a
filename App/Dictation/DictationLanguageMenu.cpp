/*
 * Builds the dictation language menu from lists gathered once in make(), while the current choice
 * is read from the dictation object each time items() runs. Picking an entry writes its code, or
 * "auto", back to that object.
 */
#include "App/Dictation/DictationLanguageMenu.h"

#include <algorithm>

#include "App/Dictation/MacDictation.h"
#include "Platform/Foundation/Localization.h"

namespace lf {

DictationLanguageMenu DictationLanguageMenu::make(std::shared_ptr<MacDictation> dictation) {
    DictationLanguageMenu menu{std::move(dictation), MacDictation::automaticLocales(), MacDictation::allLanguages()};
    // With no services installed the list stays empty, and the menu then has no note about missing
    // languages.
    if (auto* services = MacDictation::Services::installed().find())
        menu.unheard = MacDictation::unheardLanguages(*services);
    return menu;
}

std::string DictationLanguageMenu::unheardNames(const std::vector<std::string>& languages) {
    std::string names;
    for (const auto& code : languages) names += (names.empty() ? "" : ", ") + MacDictation::name(code);
    return names;
}

// A language chosen outside the automatic ones is put first, so that the checked entry shows
// without opening the submenu: with "de" and "en" automatic and "fr" current, the result is fr,
// de, en.
std::vector<std::string> DictationLanguageMenu::quickChoices(const std::vector<std::string>& automaticIds) const {
    const std::string current = *dictation->language;
    if (current == "auto" || std::find(automaticIds.begin(), automaticIds.end(), current) != automaticIds.end())
        return automaticIds;
    std::vector<std::string> out{current};
    out.insert(out.end(), automaticIds.begin(), automaticIds.end());
    return out;
}

std::vector<ui::MenuItem> DictationLanguageMenu::items() const {
    auto d = dictation;
    const std::string current = *d->language;
    // The action runs after this method has returned, so it holds its own copies of the dictation
    // pointer and the tag. The reference to current is used only while the menu is built.
    auto choice = [d, &current](const std::string& title, const std::string& tag) {
        ui::MenuItem item = ui::MenuItem::button(title, [d, tag] { d->language = tag; });
        item.checked = current == tag;
        return item;
    };
    std::string names;
    for (const auto& id : automatic) names += (names.empty() ? "" : ", ") + MacDictation::name(id);
    std::vector<ui::MenuItem> menu;
    menu.push_back(choice(L("Automatic") + " (" + names + ")", "auto"));
    for (const auto& id : quickChoices(automatic)) menu.push_back(choice(MacDictation::name(id), id));
    std::vector<ui::MenuItem> others;
    for (const auto& id : all) others.push_back(choice(MacDictation::name(id), id));
    menu.push_back(ui::MenuItem::submenu(L("Other languages"), std::move(others)));
    if (const std::string missing = unheardNames(unheard); !missing.empty()) {
        menu.push_back(ui::MenuItem::divider());
        // The note is a button with no action, disabled so that it reads as plain text.
        ui::MenuItem note = ui::MenuItem::button(L("hub.engine.missing-languages %@", missing), {});
        note.disabled = true;
        menu.push_back(std::move(note));
    }
    return menu;
}

}  // namespace lf
