#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Host/ScreenProvider.h"
#include "Platform/UI/Geometry.h"
#include "YarvoKit/IslandConst.h"
#include "YarvoKit/IslandDisplayChoice.h"

// The island's arithmetic without a window: the notch of a screen, which screen hosts the island, where the island
// sits in its panel, its hit area, the mascot's hit circle and the poll rate. Global points are bottom-left based.
namespace lf {

struct IslandScreenGeometry {
    bool hasNotch = false;
    double notchWidth = 0;
    double notchHeight = 0;
    bool operator==(const IslandScreenGeometry&) const = default;
};

// Screens without a notch (every Linux screen) get an 80-point strip no taller than their menu bar and 24 points.
IslandScreenGeometry screenGeometry(const ScreenInfo& screen, double statusBarThickness);

// One candidate per connected screen, in the system's order.
struct IslandDisplayCandidate {
    std::optional<std::string> uuid;
    bool hasNotch = false;
    bool containsMouse = false;
};

struct IslandDisplayResolver {
    IslandDisplayResolver() = delete;
    static std::optional<std::size_t> index(const IslandDisplayChoice& choice,
                                            const std::vector<IslandDisplayCandidate>& candidates);
};

// Screen choice over a provider of screens.
struct IslandScreens {
    IslandScreens() = delete;
    // The first screen with a camera notch.
    static std::optional<ScreenInfo> notchScreen(const ScreenProvider& provider);
    static std::optional<std::string> displayUUID(const ScreenInfo& screen) { return screen.displayUUID; }
    // The screen that should host the island: the resolved one, else the notch screen, the main screen, the first
    // screen; none only when no screen is connected at all.
    static std::optional<ScreenInfo> targetScreen(const IslandDisplayChoice& choice, const ScreenProvider& provider);
};

// The panel hosting the island: 720 × 560 points, hung from the top centre of its screen.
inline constexpr double kIslandPanelWidth = 720;
inline constexpr double kIslandPanelHeight = 560;
inline constexpr double kExpandedIslandWidth = 640;

ui::Rect panelFrame(const ScreenInfo& screen, ui::Size panelSize = {kIslandPanelWidth, kIslandPanelHeight});

// What the island's size depends on.
struct IslandLook {
    IslandMode mode = IslandMode::hidden;
    IslandView page = IslandView::overview;
    std::optional<double> questionHeight;  // the pending question card's height
    std::size_t chatMessages = 0;
};

// The island's size for its mode and page; the prompt page grows with the chat up to 300 points.
ui::Size islandSize(const IslandLook& look, double notchWidth, double notchHeight);
// The island in the panel's own coordinates (bottom-left origin): centred, hanging from the top edge.
ui::Rect currentIslandFrame(ui::Size panel, ui::Size island);
// A point in the panel (bottom-left origin) in the island's drawing coordinates (top-left of the 640-point island).
ui::Point windowToIsland(ui::Point point, ui::Size panel);

// The pointer's hit area: the island grown by 6 points, except the island itself on a screen without a notch while
// the island is not expanded.
ui::Rect islandHitRect(ui::Rect island, bool hasNotch, IslandMode mode);

ui::Rect grown(ui::Rect r, double dx, double dy);

// Whether a point in the panel's coordinates lies on the island mascot (a circle larger than the drawn mascot).
bool isBotHit(ui::Point point, ui::Size panel, const IslandLook& look, ui::Size island, bool hasNotch,
              double uploadProgress);

// The next poll interval: 1/60 s while anything around the island moves or the pointer is near it, 0.05 s near the
// panel, 0.125 s elsewhere.
struct PollRateInputs {
    ui::Point mouse;      // global
    ui::Rect panelFrame;  // global
    ui::Rect islandRect;  // in the panel
    bool expanded = false;
    bool dragging = false;     // a mascot drag under way or armed
    bool machineBusy = false;  // the state machine is home, greeting or listening
};
double pollInterval(const PollRateInputs& in);

inline constexpr double kFastPoll = 1.0 / 60;
inline constexpr double kNearPoll = 0.05;
inline constexpr double kIdlePoll = 0.125;
// Away from the island with nothing a tick reads changing (the pointer at rest, the island as it was), where the
// desktop reports pointer input: a motion or a change of the island polls at once.
inline constexpr double kRestingPoll = 0.5;

}  // namespace lf
