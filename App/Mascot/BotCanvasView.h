#pragma once
// The island's mascot (BotCanvasView), the pill mascots (MiniBotCanvasView) and the island's mascot placement
// (BotPlacement). The island container lays BotPlacement over the island shape, sized to the island's current width
// and height; pills embed one MiniBotCanvasView each. All of it runs on the main thread.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/State/IslandViewActive.h"
#include "App/Mascot/MascotEnvironment.h"
#include "Platform/Foundation/Published.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/View.h"
#include "YarvoKit/AgentTask.h"
#include "YarvoKit/BotEngine.h"
#include "YarvoKit/IslandConst.h"

namespace lf {

class AppState;

// The state the island and desktop mascots show: the override, else the focused task's state, else idle.
BotState shownState(const AppState& state);
// The same of these values (a change's new value before the state stores it).
BotState shownState(const std::optional<BotState>& override, const std::vector<AgentTask>& tasks,
                    const std::optional<std::string>& focusId);

// The island mascot's rules, each a pure function of the central state (and the Spotify reading).
bool islandDanceRule(const AppState& state, bool spotifyPlaying);
bool desktopDanceRule(const AppState& state, bool spotifyPlaying);
// The outfit the island mascot wears: none while the open island shows another pill than the main one.
Outfit islandOutfitRule(AppState& state);
// The body colour text before the update hint: the plan's colour while the plan card is open, else the focused
// integration's colour; none for the engine's own colour.
std::optional<std::string> islandBodyColorHex(const AppState& state, const MascotEnvironment& env);
// Whether the update hint shows (blue body) in this frame.
bool islandUpdateHint(const AppState& state, const MascotEnvironment& env);

// The engine of one island mascot and everything that feeds it: change handlers on the central state, the mascot
// notifications and the per-frame steps. Change handlers run on the main loop after the change is stored.
class IslandBotDriver {
  public:
    IslandBotDriver(AppState& state, const MascotEnvironment& env, double particleOverhang = 40,
                    std::optional<ui::Point> lookOriginOverride = std::nullopt);
    ~IslandBotDriver();
    IslandBotDriver(const IslandBotDriver&) = delete;
    IslandBotDriver& operator=(const IslandBotDriver&) = delete;

    // The shown state with force and the outfit without fade, once when the view appears.
    void appear();
    // The frame steps up to the engine's update (look, overhang, mood, slot, colour, hint, dance, outfit,
    // listening, voice, update).
    void step();
    // step() once for each timeline date, however often the content of that date is built.
    void advance(double date);
    // Stopped: step() once for each still pose shown, however often it is built or painted.
    void showStill(uint64_t pose);
    // The dance transform and the five passes; drawing moves nothing.
    void draw(ui::GraphicsContext& ctx, ui::Size size) const;
    // Where the eyes look, each in -1...1.
    std::pair<double, double> lookXY() const;

    BotEngine& engine() { return *engine_; }
    double particleOverhang;
    std::optional<ui::Point> lookOriginOverride;

  private:
    void onShownStateMaybeChanged();
    void onPageChange(IslandView oldPage, IslandView newPage);
    void onModeChange(IslandMode mode);
    void later(std::function<void(IslandBotDriver&)> fn);

    AppState& state_;
    const MascotEnvironment& env_;
    std::unique_ptr<BotEngine> engine_;
    BotState lastShown_;
    std::optional<double> steppedAt_;
    std::optional<uint64_t> stillPose_;
    std::vector<Subscription> subs_;
    std::shared_ptr<IslandBotDriver*> alive_;
};

// Dudad in the notch island: one engine for the view's lifetime, redrawn every display frame unless the island is
// hidden or `paused`. `particleOverhang` points above the mascot's square stay free for particles.
struct BotCanvasView {
    AppState* state = nullptr;
    double particleOverhang = 40;
    std::optional<ui::Point> lookOriginOverride;
    bool paused = false;
    const MascotEnvironment* env = nullptr;  // MascotEnvironment::shared() when null

    ui::View body(ui::Context& ctx) const;
};

// A pill's tiny mascot in the task's colour and state; body pass only.
struct MiniBotCanvasView {
    AgentTask task;
    bool isDancing = false;
    const MascotEnvironment* env = nullptr;
    // Given by a host whose mascots stand where they are from frame to frame (a grid's cells): while it does not
    // dance, the body is copied from pictures kept here at each level of its breathing. None: drawn anew.
    std::shared_ptr<ui::KeptDrawingStore> stillPictures;

    ui::View body(ui::Context& ctx) const;
};

// The mascot's five drawing passes, the first four turned with the outfit's roll about its centre; `overhang`
// points above the mascot's square are left for particles.
void drawBotPasses(const BotEngine& engine, ui::GraphicsContext& ctx, ui::Size size, double overhang);

// Where the island mascot stands for a mode and page: diameter, centre (island points, y down), base opacity.
struct BotPlacementGeometry {
    double d = 0, x = 0, y = 0, o = 1;
    bool operator==(const BotPlacementGeometry&) const = default;
};
BotPlacementGeometry botPlacementGeometry(const AppState& state, double islandW, double islandH);
ui::Color botGlowColor(BotState state);
double botGlowOpacity(BotState state);
// The mascot's x on the uploading page, `elapsed` seconds into an upload of `duration` seconds.
double uploadingBotX(double elapsed, double duration);

// The island mascot placed, sized and faded for the current mode and page, with its glow on the open island.
struct BotPlacement {
    AppState* state = nullptr;
    double islandW = 0;
    double islandH = 0;
    const MascotEnvironment* env = nullptr;

    ui::View body(ui::Context& ctx) const;
};

}  // namespace lf
