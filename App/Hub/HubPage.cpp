/*
 * Holds the fixed texts and symbols of each hub page in one switch, from which the public
 * functions each pick a field. A new page needs its case there, and the functions then follow
 * without change.
 */
#include "App/Hub/HubPage.h"

#include "Platform/Foundation/Localization.h"

namespace lf {

namespace {
// The views point at string literals, which live as long as the program, so callers may keep what
// they are given.
struct PageInfo {
    std::string_view title, symbol, section, subtitle;
};

// The switch has no default, which lets a compiler warn about a page without a case. A value
// outside the cases yields empty fields.
constexpr PageInfo info(HubPage page) {
    switch (page) {
        case HubPage::dictation: return {"hub.page.dictation", "mic", "", ""};
        case HubPage::notes: return {"hub.page.notes", "record.circle", "", ""};
        case HubPage::insights: return {"hub.page.insights", "sparkles", "", ""};
        case HubPage::dictionary: return {"hub.page.dictionary", "doc.text", "", ""};
        case HubPage::snippets: return {"hub.page.snippets", "bolt", "", ""};
        case HubPage::styles: return {"hub.page.styles", "paintpalette.fill", "", ""};
        case HubPage::settings: return {"hub.page.settings", "slider.horizontal.3", "", ""};
        case HubPage::general: return {"General", "gearshape", "general", "hub.notch.general"};
        case HubPage::pills: return {"Active pills", "square.grid.2x2", "activepills", "hub.notch.pills"};
        case HubPage::agents: return {"Agents", "terminal", "agents", "hub.notch.agents"};
        case HubPage::chat: return {"Chat", "bubble.left.and.bubble.right", "chat", "hub.notch.chat"};
        case HubPage::integrations:
            return {"Integrations", "puzzlepiece.extension", "integrations", "hub.notch.integrations"};
        case HubPage::voice: return {"Voice", "waveform", "voice", "hub.notch.voice"};
        case HubPage::shortcuts: return {"Shortcuts", "keyboard", "shortcuts", "hub.notch.shortcuts"};
    }
    return {};
}
}  // namespace

// This is the lookup key, not yet translated; hubPageTitle passes it through L.
std::string_view hubPageTitleKey(HubPage page) {
    return info(page).title;
}

std::string hubPageTitle(HubPage page) {
    return L(hubPageTitleKey(page));
}

std::string_view hubPageSymbol(HubPage page) {
    return info(page).symbol;
}

// An empty section in the table means the page has none, as for dictation, and becomes no value
// here.
std::optional<std::string_view> hubPageSettingsSection(HubPage page) {
    auto s = info(page).section;
    if (s.empty()) return std::nullopt;
    return s;
}

// Follows the same rule as the section, but translates the key it finds.
std::optional<std::string> hubPageNotchSubtitle(HubPage page) {
    auto s = info(page).subtitle;
    if (s.empty()) return std::nullopt;
    return L(s);
}

}  // namespace lf
