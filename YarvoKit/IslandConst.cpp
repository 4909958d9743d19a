/*
 * Holds the island's fixed layout and colour tables and the calculations that read them. A project
 * name is normalised and looked up in the colour table, first whole and then by substring, and a
 * name with no match is hashed into one of four fallback colours. The frame size comes from the
 * notch while the island is hidden or compact, and from the page's layout row once it is expanded.
 * The tables are function-local statics, so their first use is thread-safe and the returned
 * references stay valid.
 */
#include "YarvoKit/IslandConst.h"

#include "YarvoKit/TextTrim.h"

namespace lf {

const std::map<IslandView, ViewLayout>& IslandConst::viewLayouts() {
    using V = IslandView;
    using A = AgentLayoutMode;
    // Rows are positional: height, botX, botY, botDiameter, agentMode. The upload row is thus 176
    // high with a bot of diameter 62 at (140, 104). A new page needs a row here, since islandSize
    // looks it up with at(), which throws for a missing key.
    static const std::map<IslandView, ViewLayout> table{
        {V::overview, {160, 68, std::nullopt, 58, A::pills}},
        {V::empty, {160, 70, std::nullopt, 62, A::none}},
        {V::approval, {160, 62, std::nullopt, 56, A::column}},
        {V::question, {160, 62, std::nullopt, 56, A::column}},
        {V::error, {160, 62, std::nullopt, 58, A::column}},
        {V::finished, {160, 62, std::nullopt, 58, A::column}},
        {V::confused, {160, 76, std::nullopt, 66, A::column}},
        {V::upload, {176, 140, 104, 62, A::column}},
        {V::uploading, {176, 46, 118, 20, A::none}},
        {V::choose, {176, 60, 101, 52, A::column}},
        {V::mail, {240, 56, std::nullopt, 46, A::column}},
        {V::prompt, {160, 52, std::nullopt, 44, A::column}},
        {V::searching, {160, 52, std::nullopt, 44, A::column}},
        {V::result, {160, 52, std::nullopt, 44, A::column}},
        {V::note, {160, 60, std::nullopt, 50, A::column}},
        {V::settings, {160, 54, std::nullopt, 46, A::none}},
        {V::greeting, {150, 320, 90, 0, A::none}},
        {V::wardrobe, {160, 68, std::nullopt, 58, A::none}},
        {V::recap, {160, 62, std::nullopt, 58, A::column}},
        {V::listening, {160, 68, std::nullopt, 58, A::none}},
        {V::voiceResult, {160, 68, std::nullopt, 58, A::none}},
        {V::capture, {160, 58, std::nullopt, 52, A::none}},
        {V::update, {160, 62, std::nullopt, 58, A::none}},
        {V::whatsNew, {232, 62, std::nullopt, 58, A::none}},
    };
    return table;
}

const std::map<std::string, std::string>& IslandConst::projectColors() {
    static const std::map<std::string, std::string> table{
        {"ledgefinch", "#FF5A4E"}, {"notchbar", "#2EC4A0"},  {"pillbox", "#F29B38"}, {"yarvo", "#7C5CFF"},
        {"yarvokit", "#7C5CFF"},   {"hookrelay", "#38BDF8"}, {"relay", "#38BDF8"},   {"dudad", "#EC4899"},
        {"dudad-web", "#EC4899"},  {"dudad-app", "#EC4899"},
    };
    return table;
}

const std::array<std::string, 4>& IslandConst::fallbackColors() {
    static const std::array<std::string, 4> colors{"#22C55E", "#EAB308", "#60A5FA", "#E879F9"};
    return colors;
}

uint64_t IslandConst::nameHash(std::string_view name) {
    uint64_t h = 0xcbf29ce484222325ull;
    // Read as unsigned char so that bytes from 0x80 up aren't sign-extended before the XOR, which
    // would change the hash on platforms with signed char.
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001b3ull;  // wraps modulo 2^64 by definition
    }
    return h;
}

std::size_t IslandConst::fallbackIndex(uint64_t hash) {
    // Two's complement: a negative signed value has the magnitude 0 - hash (mod 2^64).
    const bool negative = (hash >> 63) != 0;
    // All bits set reads as -1, so the magnitude is 1 and the index 1; a plain unsigned remainder
    // would give 3. The result stays below the four fallback colours.
    const uint64_t magnitude = negative ? uint64_t{0} - hash : hash;
    return static_cast<std::size_t>(magnitude % 4);
}

std::string IslandConst::colorForProject(std::string_view name) {
    std::string key = asciiLowercased(trimWhitespace(name, /*includeNewlines=*/false));
    const auto& colors = projectColors();
    if (auto it = colors.find(key); it != colors.end()) return it->second;
    // Runs in the map's alphabetical order and takes the first key contained in the name, so
    // "my-relay-app" gets the colour of "relay".
    for (const auto& [projectKey, color] : colors)
        if (key.find(projectKey) != std::string::npos) return color;
    // Hashes the name as given, not the trimmed lower-case key; switching to the key would
    // recolour existing projects.
    return fallbackColors()[fallbackIndex(nameHash(name))];
}

IslandSize IslandConst::islandSize(IslandMode mode, IslandView page, double notchWidth, double notchHeight,
                                   std::optional<double> questionHeight) {
    switch (mode) {
        case IslandMode::hidden:
            return {notchWidth, notchHeight};
        case IslandMode::compact:
            return {notchWidth + 160, notchHeight};
        case IslandMode::expanded:
            break;
    }
    // A known question height replaces the fixed 160 of the question row; other pages ignore it.
    if (page == IslandView::question && questionHeight) return {640, *questionHeight};
    return {640, viewLayouts().at(page).height};
}

}  // namespace lf
