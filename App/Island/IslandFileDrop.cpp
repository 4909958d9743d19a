// Files dragged onto the island: the drop scene starts on entry, follows the pointer, and the dropped files go to
// the voice mail dialogue, the mail card or the file-drop handler.
#include "App/Island/IslandWindowController.h"
#include "App/Mascot/UploadSequenceEngine.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"

namespace lf {

IslandFileDrop IslandWindowController::fileDropCallbacks() {
    std::weak_ptr<Alive> weak = alive_;
    auto later = [weak](std::function<void(IslandWindowController&)> fn) {
        if (auto alive = weak.lock()) alive->controller->async(std::move(fn));
    };
    IslandFileDrop drop;
    drop.entered = [later](ui::Point p) { later([p](IslandWindowController& c) { c.fileDragEntered(p); }); };
    drop.moved = [later](ui::Point p) { later([p](IslandWindowController& c) { c.fileDragMoved(p); }); };
    drop.exited = [later] { later([](IslandWindowController& c) { c.fileDragExited(); }); };
    drop.dropped = [later](const std::vector<std::string>& urls) {
        if (urls.empty()) return;
        later([urls](IslandWindowController& c) { c.filesDropped(urls); });
    };
    return drop;
}

void IslandWindowController::fileDragEntered(ui::Point windowPoint) {
    const ui::Point p = windowToIsland(windowPoint);
    state_.fileDragOver = true;
    // Over the voice mail card the file is for the mail: no drop scene, the card stays.
    const bool mailCard = state_.voiceMailDraft.get().has_value() && state_.view.get() == IslandView::mail;
    if (!mailCard) {
        UploadSequenceEngine::shared().enterZone(p.x, p.y);
        post(IslandNotification::hookExpand, IslandView::upload);
    }
    post(IslandNotification::botMorphTo, 1.0);
}

void IslandWindowController::fileDragMoved(ui::Point windowPoint) {
    const ui::Point p = windowToIsland(windowPoint);
    UploadSequenceEngine::shared().updateCursor(p.x, p.y);
}

void IslandWindowController::fileDragExited() {
    state_.fileDragOver = false;
    post(IslandNotification::botMorphTo, 0.0);
}

void IslandWindowController::filesDropped(const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    if (neighbours_.pendingVoiceQuestionIsMailStep().value_or(false))
        voice_.attachVoiceMailFile(urls.front());
    else if (state_.voiceMailDraft.get().has_value() && state_.view.get() == IslandView::mail)
        voice_.attachToVoiceMailCard(urls.front());
    else
        neighbours_.handleFileDrop(urls);
}

}  // namespace lf
