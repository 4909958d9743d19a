/*
 * Keeps two maps under the same section keys, one of sidebar rows and one of content blocks, and
 * answers the view's questions from both. Rows must come first, as a block for an unknown key is
 * dropped. Sorting happens on reading, so blocks may be added in any order.
 */
#include "App/Settings/SettingsSections.h"

#include <algorithm>

#include "Platform/Foundation/AppLog.h"

namespace lf {

SettingsSections::SettingsSections() {
    const SettingsSectionRow standard[] = {
        {"general", "General", "gearshape.fill", "#8E939C", 10},
        {"activepills", "Active pills", "square.grid.2x2.fill", "#F5A524", 20},
        {"agents", "Agents", "terminal.fill", "#3B9EFF", 30},
        {"chat", "Chat", "bubble.left.and.bubble.right.fill", "#E07950", 40},
        {"integrations", "Integrations", "puzzlepiece.extension.fill", "#7C5CFF", 50},
        {"voice", "Voice", "mic.fill", "#F97316", 60},
        {"shortcuts", "Shortcuts", "keyboard.fill", "#6366F1", 70},
    };
    for (const auto& r : standard) rows_[r.key] = r;
}

// Allocated once and not deleted, so the registry stays usable while other statics are destroyed
// at exit.
SettingsSections& SettingsSections::shared() {
    static auto* registry = new SettingsSections();
    return *registry;
}

// Replaces the whole row of a known key; blocks already added under it stay, since they are held
// apart.
void SettingsSections::addSection(SettingsSectionRow row) {
    std::string key = row.key;
    rows_[key] = std::move(row);
}

void SettingsSections::addBlock(const std::string& sectionKey, int order, SettingsBlock block) {
    if (!rows_.count(sectionKey)) {
        appendAppLog("[Settings] no section \"" + sectionKey + "\" for a block");
        return;
    }
    blocks_[sectionKey].push_back(Entry{order, seq_++, std::move(block)});
}

bool SettingsSections::isVisible(const std::string& key) const {
    auto it = blocks_.find(key);
    return rows_.count(key) && it != blocks_.end() && !it->second.empty();
}

std::vector<SettingsSectionRow> SettingsSections::visible() const {
    std::vector<SettingsSectionRow> out;
    // The map yields rows by key and the sort is stable, so sections of equal order appear
    // alphabetically by key.
    for (const auto& [key, row] : rows_)
        if (isVisible(key)) out.push_back(row);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    return out;
}

const SettingsSectionRow* SettingsSections::row(const std::string& key) const {
    auto it = rows_.find(key);
    return it == rows_.end() ? nullptr : &it->second;
}

std::vector<SettingsBlock> SettingsSections::blocks(const std::string& key) const {
    auto it = blocks_.find(key);
    if (it == blocks_.end()) return {};
    // Sorts a copy, so the registry keeps its own blocks for the next draw. Blocks added with
    // orders 20, 10, 10 come out as the two 10s in the order they were added, then the 20.
    std::vector<Entry> sorted = it->second;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
        return a.order != b.order ? a.order < b.order : a.seq < b.seq;
    });
    std::vector<SettingsBlock> out;
    for (auto& e : sorted) out.push_back(std::move(e.block));
    return out;
}

}  // namespace lf
