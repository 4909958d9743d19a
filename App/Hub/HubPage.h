#pragma once
#include <array>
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
