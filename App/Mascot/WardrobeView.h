#pragma once
// The island's wardrobe page (page `wardrobe`): one tile per outfit; hovering a tile previews it on the island
// mascot through AppState.wardrobePreviewOutfit, a click makes it the user's choice. The island's page switch
// creates WardrobeView with the shared state; the island mascot stands in the free 108 points on the leading side.
#include <optional>
#include <string>
#include <vector>

#include "App/Mascot/MascotEnvironment.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/View.h"
#include "YarvoKit/Outfit.h"

namespace lf {

class AppState;

// The picture of one wardrobe tile: a still little mascot wearing the outfit, a crossed-out circle for none, and
// for auto the mascot in `seasonal` with an "AUTO" badge.
void drawOutfitIcon(ui::GraphicsContext& context, ui::Size size, Outfit outfit, Outfit seasonal);

// The tiles in their order: auto first, then every outfit in declaration order.
std::vector<Outfit> wardrobeOutfits();

// The page's logic, shared by the view and its tests. `now` is wall time (seconds since 1970).
struct WardrobeLogic {
    AppState& state;
    const MascotEnvironment& env;
    const OutfitCalendar& calendar;
    double now;

    Outfit seasonalNow() const;
    std::string headerRight(std::optional<Outfit> hovered) const;
    // Returns the new hovered outfit.
    std::optional<Outfit> hover(Outfit outfit, bool inside) const;
    void tap(Outfit outfit) const;
};

struct OutfitPillView {
    Outfit outfit = Outfit::none;
    bool isSelected = false;
    bool isHovered = false;
    std::function<void(bool)> onHover;
    std::function<void()> onTap;
    Outfit seasonalOutfit = Outfit::none;

    ui::View body(ui::Context& ctx) const;
};

struct WardrobeView {
    AppState* state = nullptr;
    std::vector<ui::GridItem> columns = std::vector<ui::GridItem>(14, ui::GridItem::fixed(30, 5));
    const MascotEnvironment* env = nullptr;
    const OutfitCalendar* calendar = nullptr;  // the local calendar when null

    ui::View body(ui::Context& ctx) const;
};

}  // namespace lf
