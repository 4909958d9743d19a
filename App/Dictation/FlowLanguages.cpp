/*
 * Holds the translation targets and answers lookups on them by code or by localized name. The
 * other functions read one constant table and hand out copies, so callers can change what they get
 * without touching it. Display names are worked out from the code and the locale on request and
 * are not stored, which lets the same table serve every interface language.
 */
#include "App/Dictation/FlowLanguages.h"

#include <algorithm>

#include "Platform/Foundation/LocaleText.h"

namespace lf::FlowLanguages {

const std::vector<FlowLanguage>& all() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. C++ guarantees that this initialisation runs once even if several threads arrive
    // together. Codes are distinct, and the order here decides between targets whose names compare
    // equal in `sorted`.
    static const std::vector<FlowLanguage> table = {
        {"en-US", "American spelling and vocabulary (color, organize, apartment)."},
        {"en-GB", "British spelling and vocabulary (colour, organise, flat)."},
        {"en-AU", "Australian English: British spelling, Australian vocabulary."},
        {"en-CA", "Canadian English: colour and centre, but organize."},
        {"en-IE", "Irish English, British spelling."},
        {"en-NZ", "New Zealand English, British spelling."},
        {"en-IN", "Indian English, British spelling."},
        {"en-ZA", "South African English, British spelling."},
        {"fr-FR", "French as written in France."},
        {"fr-CA",
         "Qu\u00e9bec French: Qu\u00e9b\u00e9cois vocabulary where it is natural (courriel, magasiner, fin de "
         "semaine), still written French."},
        {"fr-CH", "Swiss French: septante, huitante, nonante; d\u00e9jeuner, d\u00eener, souper."},
        {"fr-BE", "Belgian French: septante, nonante."},
        {"de-DE", "German as written in Germany."},
        {"de-CH",
         "Swiss Standard German: never write \u00df, always ss; Swiss vocabulary where natural (Velo, parkieren)."},
        {"de-AT", "Austrian German vocabulary where natural (J\u00e4nner, heuer)."},
        {"es-ES", "Spanish as written in Spain (vosotros)."},
        {"es-MX", "Mexican Spanish (ustedes, Mexican vocabulary)."},
        {"es-AR", "Rioplatense Spanish with voseo (vos ten\u00e9s)."},
        {"es-CO", "Colombian Spanish."},
        {"es-419", "Neutral Latin American Spanish (ustedes)."},
        {"pt-BR", "Brazilian Portuguese (voc\u00ea, Brazilian spelling)."},
        {"pt-PT", "European Portuguese (tu, European spelling)."},
        {"it-IT", "Italian as written in Italy."},
        {"it-CH", "Swiss Italian."},
        {"nl-NL", "Dutch as written in the Netherlands."},
        {"nl-BE", "Flemish (Belgian Dutch)."},
        {"zh-Hans", "Simplified Chinese, as written in mainland China."},
        {"zh-Hant", "Traditional Chinese, as written in Taiwan."},
        {"zh-HK", "Traditional Chinese, as written in Hong Kong."},
        {"tr", ""},
        {"ar", "Modern Standard Arabic."},
        {"he", ""},
        {"fa", "Persian (Farsi)."},
        {"hi", "Hindi in Devanagari script."},
        {"bn", ""},
        {"ur", ""},
        {"ta", ""},
        {"te", ""},
        {"mr", ""},
        {"ja", "Natural Japanese, polite form unless the speaker is casual."},
        {"ko", "Natural Korean, polite form unless the speaker is casual."},
        {"th", ""},
        {"vi", ""},
        {"id", ""},
        {"ms", ""},
        {"fil", "Filipino (Tagalog)."},
        {"ru", ""},
        {"uk", "Ukrainian."},
        {"pl", ""},
        {"cs", ""},
        {"sk", ""},
        {"hu", ""},
        {"ro", ""},
        {"bg", ""},
        {"el", ""},
        {"hr", ""},
        {"sr", "Serbian in Cyrillic script."},
        {"sl", ""},
        {"lt", ""},
        {"lv", ""},
        {"et", ""},
        {"sv", ""},
        {"da", ""},
        {"nb", "Norwegian Bokm\u00e5l."},
        {"fi", ""},
        {"is", ""},
        {"ca", "Catalan."},
        {"eu", "Basque."},
        {"gl", "Galician."},
        {"ga", "Irish (Gaelic)."},
        {"cy", "Welsh."},
        {"sw", "Swahili."},
        {"af", "Afrikaans."},
    };
    return table;
}

std::string displayName(const std::string& code, const Locale& locale) {
    // A code without a name still gives text to show and to sort by: "fil" would then appear, and
    // be ordered, as "fil".
    return LocaleText::displayName(code, locale).value_or(code);
}

std::vector<FlowLanguage> sorted(const Locale& locale) {
    std::vector<std::pair<std::string, FlowLanguage>> named;
    // Each name is looked up once here and kept beside its entry, rather than again in every
    // comparison of the sort.
    for (const auto& language : all()) named.emplace_back(displayName(language.code, locale), language);
    std::stable_sort(named.begin(), named.end(), [&](const auto& a, const auto& b) {
        // Must stay a strict "less than": with "<=" equal names would each come before the other,
        // which breaks what the sort requires of its comparison.
        return LocaleText::compareCaseInsensitive(a.first, b.first, locale) < 0;
    });
    std::vector<FlowLanguage> out;
    // Drops the names and keeps the order. The moves empty only the local copies in `named`, never
    // the shared table.
    for (auto& [_, language] : named) out.push_back(std::move(language));
    return out;
}

std::optional<FlowLanguage> language(const std::string& code) {
    // A linear scan is enough for a table this small. Nothing falls back from a region to its
    // language or the reverse: "en" finds no entry although "en-US" exists, and neither does
    // "tr-TR" although "tr" does.
    for (const auto& entry : all())
        if (entry.code == code) return entry;
    return std::nullopt;
}

}  // namespace lf::FlowLanguages
