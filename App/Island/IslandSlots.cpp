/*
 * Builds the views the island borrows from the card, mascot, voice, music, mail and plan code, so
 * the island's own views need only name a page or card and hand over the state. Many of these
 * views hold raw pointers to AppState or to a controller, which must stay alive as long as the
 * view does. Shared controllers are used directly; installed ones are looked up at the call, and
 * where that lookup is tested, a null result gives a placeholder or no cell. The upload scene and
 * the demo flag are process-wide state: islandObserveScenes ties a body to both, and
 * islandStopUploadScene resets the scene.
 */
#include "App/Island/IslandSlots.h"

#include "App/AgentCards/AgentPills.h"
#include "App/AgentCards/ApprovalView.h"
#include "App/AgentCards/DiffCardView.h"
#include "App/AgentCards/FinishedErrorCards.h"
#include "App/AgentCards/QuestionView.h"
#include "App/AgentCards/TickerView.h"
#include "App/Chat/PromptView.h"
#include "App/Crypto/CryptoCardView.h"
#include "App/Crypto/PortfolioCardView.h"
#include "App/State/IslandNotifications.h"
#include "App/Capture/CaptureCardView.h"
#include "App/Dictation/FlowDictation.h"
#include "App/Mail/MailController.h"
#include "App/Mail/MailViews.h"
#include "App/Island/MailComposeView.h"
#include "App/Mascot/BotCanvasView.h"
#include "App/Mascot/GreetingCanvasView.h"
#include "App/Mascot/UploadCanvasView.h"
#include "App/Mascot/UploadPages.h"
#include "App/Mascot/UploadSequenceEngine.h"
#include "App/Mascot/WardrobeView.h"
#include "App/Music/MusicController.h"
#include "App/Music/MusicViews.h"
#include "App/Music/SpotifyController.h"
#include "App/PlanCards/ClaudePlanCardView.h"
#include "App/PlanCards/CodexPlanCardView.h"
#include "App/Recap/RecapSharePanel.h"
#include "App/Recap/RecapViews.h"
#include "App/WhatsNew/WhatsNewCardView.h"
#include "App/State/AppState.h"
#include "App/Island/UpdateCardView.h"
#include "App/Voice/VoiceEngine.h"
#include "App/Voice/VoiceIslandView.h"
#include "App/WhatsApp/WhatsAppViews.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

using namespace ui;

namespace {

// Gives the name islandPageSlot puts on a placeholder, which also ends up in its "slot." test tag,
// so renaming one here changes what a test has to look for. A page without a case gets its raw
// value followed by " page".
std::string pageViewName(IslandView page) {
    switch (page) {
        case IslandView::approval:
            return "ApprovalView";
        case IslandView::question:
            return "QuestionView";
        case IslandView::error:
            return "ErrorView";
        case IslandView::finished:
            return "FinishedView";
        case IslandView::upload:
            return "UploadView";
        case IslandView::uploading:
            return "UploadingView";
        case IslandView::mail:
            return "MailView";
        case IslandView::wardrobe:
            return "WardrobeView";
        case IslandView::recap:
            return "WeeklyRecapCardView";
        case IslandView::capture:
            return "CaptureCardView";
        case IslandView::whatsNew:
            return "WhatsNewCardView";
        default:
            return std::string(rawValue(page)) + " page";
    }
}

}  // namespace

View islandPlaceholder(const std::string& name) {
    Shape outline = RoundedRectangle(12, RoundedCornerStyle::continuous);
    return ZStack({
                      outline.fill(ui::Color::white().opacity(0.03)),
                      outline.stroke(ui::Color::hex("#3A3D44"), StrokeStyle{.lineWidth = 1, .dash = {4, 3}}),
                      Text::verbatim(name + " (not built yet)")
                          .font(Font::system(10.5, Weight::medium))
                          .foregroundColor(ui::Color::hex("#6B7079"))
                          .lineLimit(1)
                          .minimumScaleFactor(0.5)
                          .padding(Edges::horizontal, 4),
                  })
        .frame(FrameLimits{.minWidth = 0, .maxWidth = infinity, .minHeight = 0, .maxHeight = infinity})
        .testTag("slot." + name);
}

// Picks the view by `page`, not by the page the state shows. The capture and whatsNew cases can
// still end in a placeholder when their controller is not installed, and a page with no case of
// its own always does.
View islandPageSlot(IslandView page, AppState& state) {
    switch (page) {
        case IslandView::approval:
            return ApprovalView{&state};
        case IslandView::question:
            return QuestionView{&state};
        case IslandView::error:
            return ErrorView{&state};
        case IslandView::finished:
            return FinishedView{&state};
        case IslandView::upload:
            return UploadView{&state};
        case IslandView::uploading:
            return UploadingView{&state};
        case IslandView::wardrobe:
            return WardrobeView{&state};
        case IslandView::prompt:
            return PromptView{&state};
        case IslandView::listening:
            // The page being built and the page the state shows can differ, so the first value is
            // compared with the state and not assumed true from the case.
            return VoiceListeningView{state.view.get() == IslandView::listening, VoiceEngine::installed().find(), &state};
        case IslandView::voiceResult:
            return VoiceResultView{&state};
        case IslandView::recap:
            // A tree built without the recap log (tests of other pages) shows the empty week.
            return WeeklyRecapCardView{&state, RecapStore::installed().find(), nullptr, RecapSharePanel::show};
        case IslandView::capture:
            // Trees built without the capture controller (tests of other pages) keep a marked stand-in there.
            if (ScreenCapture* capture = ScreenCapture::installed().find())
                return CaptureCardView{capture, FlowDictation::installed().find()};
            return islandPlaceholder(pageViewName(page));
        case IslandView::whatsNew:
            // Trees built without the centre (tests of other pages) keep a marked stand-in there.
            if (WhatsNewCenter* center = WhatsNewCenter::installed().find()) return WhatsNewCardView{center};
            return islandPlaceholder(pageViewName(page));
        case IslandView::mail:
            return MailView{&state};
        default:
            return islandPlaceholder(pageViewName(page));
    }
}

// The container passes its current geometry here, not the target size, so the mascot is placed
// anew as the island changes size. The container also masks and fades the result.
View islandMascotSlot(AppState& state, double islandW, double islandH) {
    return BotPlacement{&state, islandW, islandH};
}

// The size is fixed whatever the island's width. The container centres it by an offset of (width -
// 640) / 2: at a width of 344 that is -148, so the scene stays centred while the shape opens
// around it.
View islandGreetingSlot(AppState& state) {
    return View(GreetingCanvasView{&state}).frame(640, 150);
}

// Unlike the greeting, this scene is laid out at the island's size of the moment; the container
// clips it to the island's shape.
View islandUploadSlot(AppState& state, double islandW, double islandH) {
    return View(UploadCanvasView{&state}).frame(islandW, islandH);
}

bool islandUploadSceneActive() {
    return UploadSequenceEngine::shared().isActive;
}

// The container calls this when an expanded island moves to a page other than upload, uploading or
// choose while the scene runs. The drop time goes with the flag, so a later run does not find the
// time of this one.
void islandStopUploadScene() {
    UploadSequenceEngine& engine = UploadSequenceEngine::shared();
    engine.isActive = false;
    engine.dropWallTime.reset();
}

// The flag is made at the first call and lives until the program ends, so the code that sets it
// and the views that observe it share one object.
IslandDemoFlag& IslandDemoFlag::shared() {
    static IslandDemoFlag flag;
    return flag;
}

bool islandDemoActive() {
    return IslandDemoFlag::shared().active.get();
}

// The upload flag chooses between the file-drop scene and the normal page, and the demo flag
// decides on the badge. Neither is part of AppState, so observing the state alone would miss a
// change to them.
void islandObserveScenes(ui::Context& ctx) {
    ctx.observe(UploadSequenceEngine::shared());
    ctx.observe(IslandDemoFlag::shared());
}

View islandMiniBotSlot(const AgentTask& task, bool isDancing, std::shared_ptr<ui::KeptDrawingStore> stillPictures) {
    return MiniBotCanvasView{task, isDancing, nullptr, std::move(stillPictures)};
}

// The grid's music callback captures `state` by reference, so the state must outlive the grid and
// its copies.
View islandPillGridSlot(AppState& state) {
    AgentPillsView grid{&state};
    // The players' own pills, once their controllers exist.
    grid.musicCell = [&state](const AgentTask& task, ui::Binding<bool> swapping,
                              std::function<void()> onTap) -> std::optional<View> {
        // The controller is looked up each time a cell is asked for, so one installed after the
        // grid was made is still found. `onTap` is moved only on a path that returns a pill; a
        // task that is neither player, or whose controller is absent, ends at nullopt.
        if (task.id == PillId::music)
            if (MusicController* music = MusicController::installed().find())
                return View(MusicPill{task, &state, swapping, std::move(onTap), music});
        if (task.id == PillId::spotify)
            if (SpotifyController* spotify = SpotifyController::installed().find())
                return View(SpotifyPill{task, swapping, std::move(onTap), spotify});
        return std::nullopt;
    };
    return grid;
}

View islandTickerSlot(const AgentTask& task, std::function<void(int64_t)> onDiffTap, AppState* live) {
    return TickerView{task, std::move(onDiffTap), live};
}

View islandDiffCardSlot(const FileDiff& diff, std::function<void()> onDismiss) {
    return DiffCardView{diff, std::move(onDismiss)};
}

View islandPlanHeaderPillSlot(AppState& state, bool codex) {
    return ClaudePlanHeaderPill{&state, codex};
}

View islandPlanCardSlot(AppState& state, bool codex, std::function<void()> onCodex) {
    // The Codex card needs only its own reading: `onCodex` is used by the Claude card alone, as is
    // the row choice below.
    if (codex) return CodexPlanCardView{state.codexPlanUsage.get()};
    // The card shows the real reading; demo mode's override is for the pill only.
    const bool codexRow =
        state.showPlanInNotch.get() && state.planRelayInstalled.get() && state.showCodexPlanInNotch.get();
    // The Codex row needs all three settings at once; with the plan shown and the relay installed
    // but the Codex setting off, `codexRow` is false. The Codex reading is passed either way, so
    // the flag, not the reading, carries that choice.
    return ClaudePlanCardView{state.claudePlanUsage.get(), codexRow, state.codexPlanUsage.get(), std::move(onCodex)};
}

View islandUpdateCardSlot(AppState&) {
    return View(UpdateCardView{&MacUpdater::shared()});
}

// Names are matched exactly. The crypto, portfolio and WhatsApp cards use shared controllers and
// are built at once; the music, Spotify and mail cards need an installed controller. Without one,
// or with an unknown name such as "StripeCardView", control falls through to the placeholder at
// the end.
View islandEmbeddedCardSlot(const std::string& cardName, AppState& state) {
    if (cardName == "CryptoCardView") return CryptoCardView{&CryptoController::shared()};
    if (cardName == "PortfolioCardView") return PortfolioCardView{&PortfolioController::shared()};
    if (cardName == "WhatsAppCardView")
        return View(WhatsAppCardView{&WhatsAppController::shared(), &NotificationCenter::shared()});
    if (cardName == "MusicCardView")
        if (MusicController* music = MusicController::installed().find()) return MusicCardView{music, &state};
    if (cardName == "SpotifyCardView")
        if (SpotifyController* spotify = SpotifyController::installed().find())
            return SpotifyCardView{spotify, ui::Color::hex("#1DB954")};
    if (cardName == "MailCardView")
        if (MailController* mail = MailController::installed().find()) return MailCardView{mail};
    return islandPlaceholder(cardName);
}

}  // namespace lf
