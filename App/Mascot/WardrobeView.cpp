/*
 * Draws the outfit tiles and builds the wardrobe page around them. A hover or tap on a tile goes
 * through a WardrobeLogic made for that one event, which writes the preview or the choice into the
 * app state. The page observes that state, so each change rebuilds the tiles and the header text.
 * The hovered tile is kept in the page's own view state, and both it and the preview are cleared
 * when the page is hidden or removed.
 */
#include "App/Mascot/WardrobeView.h"

#include "App/State/IslandViewActive.h"
#include "App/State/IslandNotifications.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/CanvasShading.h"
#include "YarvoKit/DudadOutfitDrawing.h"

namespace lf {

using ui::GraphicsContext;
using ui::Path;
using UColor = ui::Color;

namespace {

// Automatic and none are choices without a picture of their own, so nothing may be drawn for them
// as clothing.
bool wearable(Outfit o) {
    return o != Outfit::automatic && o != Outfit::none;
}

void drawBodyLayer(GraphicsContext& ctx, double cx, double cy, const DudadH& H, bool pumpkinBody, bool highlight) {
    // Shift and clip are applied to copies of the context, so the caller goes on drawing in its
    // own coordinates.
    GraphicsContext g = ctx;
    g.translateBy(cx, cy);
    // The same radii stand in drawOutfitIcon() as H.rx and H.ry. Change them together, or the eyes
    // and the outfit no longer fit the body.
    Path B = dudadOutfitPath(11.4, 8.8);
    ui::Gradient body =
        pumpkinBody ? ui::Gradient::colors({UColor::hex("#FFA94D"), UColor::hex("#E8590C")})
                    : ui::Gradient::colors({UColor::rgb(0.929, 0.929, 0.937), UColor::rgb(0.769, 0.773, 0.792)});
    ui::fillLinearGradient(g, B, body, {7.98, -7.48}, {-9.12, 7.92});
    // The shade is clear up to 60% of the way from radius 1.5 to 12.5, that is to 8.1, and then
    // darkens towards the rim.
    ui::fillRadialGradient(g, B,
                           ui::Gradient({{UColor::clear(), 0}, {UColor::clear(), 0.6}, {UColor{0, 0, 0, 0.2}, 1}}),
                           {0, 0}, 1.5, 12.5);
    if (highlight)
        ui::fillRadialGradient(g, B, ui::Gradient({{UColor::white(1, 0.55), 0}, {UColor::white(1, 0), 1}}),
                               {3.876, -4.048}, 0, 4.2);
    GraphicsContext eyes = g;
    // Keeps an eye near the rim from being painted outside the body.
    eyes.clip(B);
    for (const EyeFrame& e : mEyeFrames(H)) {
        if (!e.visible) continue;
        GraphicsContext c = eyes;
        c.translateBy(e.x, e.y);
        c.scaleBy(e.fx, e.fy);
        // A closed eye stays visible as a slit: with width 4 and height 0 it is drawn 1.2 high.
        double hh = std::max(e.h, 0.3 * e.w);
        c.fill(Path::roundedRect({-e.w / 2, -hh / 2, e.w, hh}, std::min(hh / 2, e.w / 2), true),
               UColor::rgb(0.102, 0.082, 0.071));
    }
}

}  // namespace

// Draws from back to front: the outfit's rear part, the body, then its front part. `seasonal`
// matters for the automatic tile alone.
void drawOutfitIcon(GraphicsContext& ctx, ui::Size size, Outfit outfit, Outfit seasonal) {
    double cx = size.width / 2, cy = size.height / 2;
    if (outfit == Outfit::none) {
        GraphicsContext g = ctx;
        g.translateBy(cx, cy);
        ui::StrokeStyle st;
        st.lineWidth = 1.4;
        st.lineCap = ui::LineCap::round;
        st.lineJoin = ui::LineJoin::miter;
        st.miterLimit = 10;
        UColor c = UColor::hex("#454850");
        g.stroke(Path::ellipse({-5.33, -5.33, 10.66, 10.66}), c, st);
        Path line;
        // The slash ends about 5.15 from the centre, just inside the circle's radius of 5.33, so
        // its round caps meet the ring.
        line.move({-3.64, 3.64});
        line.addLine({3.64, -3.64});
        g.stroke(line, c, st);
        return;
    }
    DudadH H;
    H.R = 10, H.rx = 11.4, H.ry = 8.8;
    // In a 30-point tile the body is centred at 21.2 instead of 15, which leaves the upper part
    // free for the outfit.
    double by = cy + 6.2;
    // Both parts get the same position and pose, so they line up around the body drawn between
    // them.
    auto behind = [&](Outfit o) { drawOutfitBehindStatic(ctx, o, H, cx, by, 0, 1, 1, 0, 0, false, 1, 0); };
    auto front = [&](Outfit o) { drawOutfitFrontStatic(ctx, o, H, cx, by, 0, 1, 1, 0, 0, false, 1, 0); };
    if (outfit == Outfit::automatic) {
        // When the season has no outfit, the bare mascot and the badge remain. The badge is
        // painted last so that no clothing covers it.
        if (wearable(seasonal)) behind(seasonal);
        drawBodyLayer(ctx, cx, by, H, false, false);
        if (wearable(seasonal)) front(seasonal);
        GraphicsContext b = ctx;
        b.translateBy(cx, cy + 12.536);
        b.fill(Path::roundedRect({-7, -3.25, 14, 6.5}, 3.25, true), UColor{0, 0, 0, 0.6});
        b.draw(ui::Text::key("AUTO").font(ui::Font::system(4.2, ui::Weight::semibold)).foregroundColor(UColor::white()),
               {0, 0}, ui::UnitPoint::center());
        return;
    }
    behind(outfit);
    drawBodyLayer(ctx, cx, by, H, outfit == Outfit::pumpkin, true);
    front(outfit);
}

std::vector<Outfit> wardrobeOutfits() {
    // Automatic is put in front by hand, so the loop has to leave it out or it would appear twice.
    std::vector<Outfit> list{Outfit::automatic};
    for (const auto& [o, raw] : RawCases<Outfit>::table)
        if (o != Outfit::automatic) list.push_back(o);
    return list;
}

Outfit WardrobeLogic::seasonalNow() const {
    return seasonalOutfit(now, calendar);
}

// A hovered tile wins over the stored choice. Hovering the automatic tile while no seasonal outfit
// applies ends the text with "(now: None)".
std::string WardrobeLogic::headerRight(std::optional<Outfit> hovered) const {
    Outfit S = seasonalNow();
    std::string s = S == Outfit::none ? std::string("None") : displayName(S);
    if (hovered) {
        if (*hovered == Outfit::automatic) return "Auto \u00B7 follows the seasons (now: " + s + ")";
        return displayName(*hovered);
    }
    Outfit choice = state.dudadOutfitSelection.get();
    if (choice == Outfit::automatic) return "Auto \u00B7 " + s;
    return displayName(choice);
}

// Automatic is previewed as the outfit it stands for at this moment. Leaving a tile drops the
// preview, and the caller has to store the returned value as its hovered tile.
std::optional<Outfit> WardrobeLogic::hover(Outfit o, bool inside) const {
    std::optional<Outfit> hovered = inside ? std::optional<Outfit>(o) : std::nullopt;
    if (inside)
        state.wardrobePreviewOutfit = o == Outfit::automatic ? seasonalNow() : o;
    else
        state.wardrobePreviewOutfit.reset();
    // The preview is a plain field; announce it so the island mascot's view redraws.
    state.objectWillChange().send();
    return hovered;
}

void WardrobeLogic::tap(Outfit o) const {
    // A click on the outfit already chosen does nothing, so the sound and the proud emote mark
    // real changes.
    if (o == state.dudadOutfitSelection.get()) return;
    state.dudadOutfitSelection = o;
    env.play("pop");
    env.notifications().post(IslandNotification::triggerEmote, BotEmote::proud);
}

ui::View OutfitPillView::body(ui::Context&) const {
    using namespace ui;
    // Copied into locals because the canvas closure may draw after this function has returned and
    // must not refer to the view.
    Outfit o = outfit, s = seasonalOutfit;
    auto shape = RoundedRectangle(7);
    return ZStack({
                      shape.fill(UColor::white(1, isHovered ? 0.1 : 0.06)),
                      Canvas([o, s](GraphicsContext& g, Size size) { drawOutfitIcon(g, size, o, s); }).frame(30, 30),
                      shape.stroke(UColor::white(1, isSelected ? 0.4 : 0.08), 1),
                  })
        .frame(30, 30)
        .contentShape(Rectangle())
        .onHover(onHover)
        .onTapGesture(onTap)
        .testTag(std::string("tile-") + std::string(rawValue(outfit)));
}

ui::View WardrobeView::body(ui::Context& ctx) const {
    using namespace ui;
    ctx.observe(*state);
    // Static because the closures below keep a pointer to the calendar and run long after this
    // call has ended.
    static const LocalOutfitCalendar local;
    const OutfitCalendar& cal = calendar ? *calendar : local;
    const MascotEnvironment& en = env ? *env : MascotEnvironment::shared();
    auto hovered = ctx.state<std::optional<Outfit>>(std::nullopt);
    AppState* st = state;
    const MascotEnvironment* envp = &en;
    const OutfitCalendar* calp = &cal;
    // Builds the logic anew for each use, so the season is judged at the time of the event and not
    // at the time the page was built. It captures pointers, all of which have to outlive the page.
    auto logic = [st, envp, calp] { return WardrobeLogic{*st, *envp, *calp, Clock::shared().now()}; };
    // The island keeps hidden pages in its tree, so leaving the page ends the preview as leaving the tree does.
    auto clear = [st, hovered] {
        // With nothing to clear no change is announced. That also makes it harmless for hiding and
        // removal to call this one after the other.
        if (!st->wardrobePreviewOutfit && !hovered.get()) return;
        st->wardrobePreviewOutfit.reset();
        st->objectWillChange().send();
        hovered.set(std::nullopt);
    };
    Outfit resolved = state->resolvedOutfit();
    std::vector<View> tiles;
    for (Outfit o : wardrobeOutfits()) {
        OutfitPillView tile;
        tile.outfit = o;
        tile.isSelected = o == state->dudadOutfitSelection.get();
        tile.isHovered = hovered.get() == o;
        // The other tiles get none, since their picture does not depend on the season.
        tile.seasonalOutfit = o == Outfit::automatic ? resolved : Outfit::none;
        // The logic updates the shared preview first; its result then becomes the page's hovered
        // tile, which feeds the highlight and the header.
        tile.onHover = [hovered, logic, o](bool inside) { hovered.set(logic().hover(o, inside)); };
        tile.onTap = [logic, o] { logic().tap(o); };
        // The raw outfit name gives each tile a fixed identity across rebuilds.
        tiles.push_back(View(tile).id(std::string(rawValue(o))));
    }
    // The mask over the tiles is opaque down to 85% of the height and then fades out, so rows
    // dissolve at the bottom edge while scrolling.
    return VStack(0, HAlign::leading,
                  {
                      HStack(6, VAlign::center,
                             {Text::key("Wardrobe")
                                  .font(Font::system(12, Weight::semibold))
                                  .foregroundColor(UColor::hex("#F5F6F8")),
                              Spacer(4),
                              Text::verbatim(logic().headerRight(hovered.get()))
                                  .font(Font::system(11))
                                  .foregroundColor(UColor::hex("#8E939C"))
                                  .lineLimit(1)
                                  .testTag("wardrobeHeader")})
                          .padding(Edges::top, 6)
                          .padding(Edges::horizontal, 10),
                      ScrollView(ScrollAxes::vertical, false,
                                 LazyVGrid(columns, HAlign::center, 5, std::move(tiles))
                                     .padding(Edges::vertical, 6)
                                     .padding(Edges::horizontal, 8))
                          .mask(View(LinearGradient{
                              Gradient({{UColor::white(), 0}, {UColor::white(), 0.85}, {UColor::clear(), 1}}),
                              UnitPoint::top(), UnitPoint::bottom()})),
                  })
        .padding(Edges::leading, 108)
        .padding(Edges::trailing, 12)
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
        .onExitCommand(
            [st] { withAnimation(Animation::spring(0.3, 0.8, 0), [st] { st->view = IslandView::overview; }); })
        .onChange<bool>(ctx.environment(islandViewActive),
                        [clear](const bool&, const bool& shown) {
                            // Becoming visible needs no action; the preview ends on the way out.
                            if (!shown) clear();
                        })
        .onDisappear(clear);
}

}  // namespace lf
