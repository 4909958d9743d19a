#pragma once
// The settings window's sections: a sidebar row each, and the blocks that make a section's content. A section is
// listed only once some subsystem added a block to it, so a build never shows an empty page.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Platform/UI/View.h"

namespace lf {

class SettingsSession;

struct SettingsSectionRow {
    std::string key;    // "general", "agents", …; also the value stored under "settingsSection"
    std::string title;  // a localization key, its English text
    std::string icon;   // a system symbol name
    std::string color;  // "#RRGGBB", the square behind the icon
    int order = 0;      // sidebar position, smaller first
};

// One part of a section's content. It receives the settings view's session (status line, state that outlives a
// switch of section); it is called on the main thread each time the section is drawn.
using SettingsBlock = std::function<ui::View(SettingsSession&)>;

class SettingsSections {
  public:
    // Knows the rows of the seven standard sections (general, activepills, agents, chat, integrations, voice,
    // shortcuts) and no block.
    SettingsSections();

    // The process's registry, filled by the composition root at start-up.
    static SettingsSections& shared();

    // A row of another key, or a new look for a known one.
    void addSection(SettingsSectionRow row);
    // A block of a section's content; blocks show by `order`, then in the order they were added. A key with no row
    // is ignored (and logged).
    void addBlock(const std::string& sectionKey, int order, SettingsBlock block);

    // The rows of the sections that hold a block, in sidebar order.
    std::vector<SettingsSectionRow> visible() const;
    bool isVisible(const std::string& key) const;
    const SettingsSectionRow* row(const std::string& key) const;
    std::vector<SettingsBlock> blocks(const std::string& key) const;

  private:
    struct Entry {
        int order;
        size_t seq;
        SettingsBlock block;
    };
    std::map<std::string, SettingsSectionRow> rows_;
    std::map<std::string, std::vector<Entry>> blocks_;
    size_t seq_ = 0;
};

}  // namespace lf
