#pragma once
// The one place where the island takes views that other subsystems build: the agent cards and the mascot views
// are real; for subsystems not built yet each function draws a clearly marked placeholder of the size the island
// gives that view, and swapping a real view in means changing one function body in IslandSlots.cpp.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Foundation/Published.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/View.h"
#include "YarvoKit/AgentTask.h"
#include "YarvoKit/FileDiff.h"
#include "YarvoKit/IslandConst.h"

namespace lf {

class AppState;

// A marked stand-in: a dashed outline with the name of the missing view, filling what it is offered. Tagged
// "slot.<name>".
ui::View islandPlaceholder(const std::string& name);

// The page view of a page another subsystem builds: approval, question, error, finished (agent cards), upload,
// uploading, wardrobe (mascot), prompt (chat), mail (the compose card), recap, capture and whatsNew (their cards;
// a marked stand-in in trees built without their controllers); listening and voiceResult are the voice's.
ui::View islandPageSlot(IslandView page, AppState& state);

// The island mascot (BotPlacement), laid out in the island's own coordinates.
ui::View islandMascotSlot(AppState& state, double islandW, double islandH);
// The greeting scene, 640 × 150.
ui::View islandGreetingSlot(AppState& state);
// The file-drop scene, the island's size.
ui::View islandUploadSlot(AppState& state, double islandW, double islandH);
// Whether the file-drop scene runs, and stopping it.
bool islandUploadSceneActive();
void islandStopUploadScene();
// Demo mode's flag: the composition root keeps it in step with the demo engine; the island shows the demo badge
// while it is set.
struct IslandDemoFlag : ObservableObject {
    Published<bool> active{false, this};
    static IslandDemoFlag& shared();
};
bool islandDemoActive();
// A body that reads islandUploadSceneActive() or islandDemoActive() calls this, so their changes build it again.
void islandObserveScenes(ui::Context& ctx);

// The small mascot of one pill, 20 × 20; `stillPictures`: where a mascot that stands in its place keeps its body.
ui::View islandMiniBotSlot(const AgentTask& task, bool isDancing,
                           std::shared_ptr<ui::KeptDrawingStore> stillPictures = nullptr);
// The grid of the pills not in focus, inside the overview's pill card.
ui::View islandPillGridSlot(AppState& state);
// The rolling status ticker of one task, 44 points high; given `live`, it follows that task's steps in that state
// itself (its host need not be built again for a step).
ui::View islandTickerSlot(const AgentTask& task, std::function<void(int64_t)> onDiffTap, AppState* live = nullptr);
// The diff card of one changed file, over the overview's card column.
ui::View islandDiffCardSlot(const FileDiff& diff, std::function<void()> onDismiss);
// The plan-usage pill of the island header.
ui::View islandPlanHeaderPillSlot(AppState& state, bool codex);
// The plan-usage card over the overview's card column.
ui::View islandPlanCardSlot(AppState& state, bool codex, std::function<void()> onCodex);
// The update card with the self-updater's phase and operations. The updater is not built here: its release feed is
// off, so the card shows the idle phase and OK closes the island.
ui::View islandUpdateCardSlot(AppState& state);
// One of the integration card's embedded cards ("GitHubPulseCardView", "StripeCardView", ...).
ui::View islandEmbeddedCardSlot(const std::string& cardName, AppState& state);

}  // namespace lf
