#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "YarvoKit/RawEnum.h"

namespace lf {

// The hub window's pages, in sidebar order.
enum class HubPage {
    dictation,
    notes,
    insights,
    dictionary,
    snippets,
    styles,
    settings,
    general,
    pills,
    agents,
    chat,
    integrations,
    voice,
    shortcuts,
};

template <>
struct RawCases<HubPage> {
    static constexpr std::array<std::pair<HubPage, std::string_view>, 14> table{{
        {HubPage::dictation, "dictation"},
        {HubPage::notes, "notes"},
        {HubPage::insights, "insights"},
        {HubPage::dictionary, "dictionary"},
        {HubPage::snippets, "snippets"},
        {HubPage::styles, "styles"},
        {HubPage::settings, "settings"},
        {HubPage::general, "general"},
        {HubPage::pills, "pills"},
        {HubPage::agents, "agents"},
        {HubPage::chat, "chat"},
        {HubPage::integrations, "integrations"},
        {HubPage::voice, "voice"},
        {HubPage::shortcuts, "shortcuts"},
    }};
};

// The hub's own pages and the pages that show one settings section each, in sidebar order.
inline constexpr std::array<HubPage, 7> kHubFlowPages{HubPage::dictation, HubPage::notes,    HubPage::insights,
                                                     HubPage::dictionary, HubPage::snippets, HubPage::styles,
                                                     HubPage::settings};
inline constexpr std::array<HubPage, 7> kHubNotchPages{HubPage::general,      HubPage::pills, HubPage::agents,
                                                      HubPage::chat,         HubPage::integrations,
                                                      HubPage::voice,        HubPage::shortcuts};

// The page's title as a localization key (the settings pages' keys are the settings window's section names).
std::string_view hubPageTitleKey(HubPage page);
std::string hubPageTitle(HubPage page);
// The symbol shown beside the title in the sidebar.
std::string_view hubPageSymbol(HubPage page);
// The settings window's section a settings page shows; none for the hub's own pages.
std::optional<std::string_view> hubPageSettingsSection(HubPage page);
// The localized line under a settings page's title; none for the hub's own pages.
std::optional<std::string> hubPageNotchSubtitle(HubPage page);

// The hub page of a settings section name; any other name gives the general page.
constexpr HubPage hubPageForSettings(std::string_view section) {
    if (section == "activepills") return HubPage::pills;
    if (section == "agents") return HubPage::agents;
    if (section == "chat") return HubPage::chat;
    if (section == "integrations") return HubPage::integrations;
    if (section == "voice") return HubPage::voice;
    if (section == "shortcuts") return HubPage::shortcuts;
    return HubPage::general;
}

}  // namespace lf
