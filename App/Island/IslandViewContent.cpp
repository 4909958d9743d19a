/*
 * Picks the view that draws one island page, handing the app state to those that need it; pages
 * without a case of their own go to a slot function together with the page value. It also holds
 * the colour helper that brightens by a fixed step.
 */
#include "App/Island/IslandViewContent.h"

#include "App/Island/IslandSlots.h"
#include "App/Overview/OverviewView.h"
#include "App/Overview/SettingsIslandView.h"
#include "App/Overview/StatePages.h"
#include "App/State/AppState.h"

namespace lf {

using namespace ui;

// services and its state must be set: both are dereferenced before the page is looked at, even for
// pages that need neither.
View IslandViewContent::body(Context&) const {
    AppState& state = *services->state;
    switch (view) {
        case IslandView::overview:
            return OverviewView{&state};
        case IslandView::empty:
            return EmptyStateView{&state};
        case IslandView::confused:
            return ConfusedView{};
        case IslandView::choose:
            return ChooseView{&state};
        case IslandView::searching:
            return SearchingView{&state};
        case IslandView::result:
            return ResultView{&state};
        case IslandView::note:
            return NoteView{&state};
        case IslandView::settings:
            return SettingsIslandView{&state};
        case IslandView::update:
            return islandUpdateCardSlot(state);
        case IslandView::greeting:
            return EmptyView();
        default:
            return islandPageSlot(view, state);
    }
}

// With amount 0.2, a channel of 0.5 becomes 0.7 and one of 0.9 stops at 1.0.
ui::Color lighterBy(const ui::Color& color, double amount) {
    auto up = [amount](double c) { return std::min(c + amount, 1.0); };
    return ui::Color{up(color.red), up(color.green), up(color.blue), 1.0};
}

}  // namespace lf
