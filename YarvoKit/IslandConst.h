#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "YarvoKit/RawEnum.h"

namespace lf {

// How much of the island shows.
enum class IslandMode { hidden, compact, expanded };

template <>
struct RawCases<IslandMode> {
    static constexpr std::array<std::pair<IslandMode, std::string_view>, 3> table{{
        {IslandMode::hidden, "hidden"},
        {IslandMode::compact, "compact"},
        {IslandMode::expanded, "expanded"},
    }};
};

// The page the expanded island shows.
enum class IslandView {
    overview,
    empty,
    approval,
    question,
    error,
    finished,
    confused,
    upload,
    uploading,
    choose,
    mail,
    prompt,
    searching,
    result,
    note,
    settings,
    greeting,
    wardrobe,
    recap,
    listening,
    voiceResult,
    capture,
    update,
    whatsNew,
};

template <>
struct RawCases<IslandView> {
    static constexpr std::array<std::pair<IslandView, std::string_view>, 24> table{{
        {IslandView::overview, "overview"},
        {IslandView::empty, "empty"},
        {IslandView::approval, "approval"},
        {IslandView::question, "question"},
        {IslandView::error, "error"},
        {IslandView::finished, "finished"},
        {IslandView::confused, "confused"},
        {IslandView::upload, "upload"},
        {IslandView::uploading, "uploading"},
        {IslandView::choose, "choose"},
        {IslandView::mail, "mail"},
        {IslandView::prompt, "prompt"},
        {IslandView::searching, "searching"},
        {IslandView::result, "result"},
        {IslandView::note, "note"},
        {IslandView::settings, "settings"},
        {IslandView::greeting, "greeting"},
        {IslandView::wardrobe, "wardrobe"},
        {IslandView::recap, "recap"},
        {IslandView::listening, "listening"},
        {IslandView::voiceResult, "voiceResult"},
        {IslandView::capture, "capture"},
        {IslandView::update, "update"},
        {IslandView::whatsNew, "whatsNew"},
    }};
};

// How agent pills are arranged on a page. No raw values.
enum class AgentLayoutMode { none, grid, pills, column };

// One page's layout row, in points.
struct ViewLayout {
    double height = 0;
    double botX = 0;
    std::optional<double> botY;  // absent: the mascot view places the mascot itself
    double botDiameter = 0;
    AgentLayoutMode agentMode = AgentLayoutMode::none;

    bool operator==(const ViewLayout&) const = default;
};

struct IslandSize {
    double width = 0;
    double height = 0;
    bool operator==(const IslandSize&) const = default;
};

// The island's built-in tables, created once on first use and never changed.
struct IslandConst {
    IslandConst() = delete;

    // One row for each of the 24 pages.
    static const std::map<IslandView, ViewLayout>& viewLayouts();
    // Lower-case project name to "#RRGGBB"; keys that overlap carry the same colour.
    static const std::map<std::string, std::string>& projectColors();
    static const std::array<std::string, 4>& fallbackColors();

    // The colour of a pill whose id has no catalogue entry, from the session's project name.
    static std::string colorForProject(std::string_view name);

    // The process-stable hash a name without a project colour is coloured by (64-bit FNV-1a of its UTF-8 bytes).
    static uint64_t nameHash(std::string_view name);
    // |hash| mod 4 with the hash read as a signed 64-bit value, computed in unsigned arithmetic so the most
    // negative value has a magnitude too.
    static std::size_t fallbackIndex(uint64_t hash);

    // The island's frame for a mode and page. questionHeight is the pending question card's height, if any.
    static IslandSize islandSize(IslandMode mode, IslandView page, double notchWidth, double notchHeight,
                                 std::optional<double> questionHeight);
};

}  // namespace lf
