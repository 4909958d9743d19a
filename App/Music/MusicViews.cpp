/*
 * Builds the pills and cards of both players as view trees out of what their controllers and the
 * central state publish. A body first registers what it observes, then reads the values, and its
 * buttons call back into the controller through a captured raw pointer, so the controller must
 * outlive the view. The two pills differ in where their data comes from and share playerPill for
 * the drawing and PillHover for the pointer. Hover travels upwards: a button lights itself, then
 * reports to the pill, which stays hovered while either of its two flags is set. The Spotify card
 * picks between a playing and an idle layout by whether there is a track.
 */
#include "App/Music/MusicViews.h"

#include "App/Mascot/BotCanvasView.h"
#include "App/Music/MusicController.h"
#include "App/Music/NowPlayingViews.h"
#include "App/Music/SpotifyController.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Canvas.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

using namespace ui;

namespace {

// One spring for the pill, the padding of its name and its round buttons, so that they move in
// step when the pointer comes or goes.
Animation hoverSpring() {
    return Animation::spring(0.2, 0.7, 0);
}

// The pill both players share: hit area, fill, border, mascot, name and, while `controls`, the two buttons.
View playerPill(const AgentTask& task, bool hovered, bool controls, bool dancing, bool playing,
                std::function<void()> onTap, std::function<void()> playPause, std::function<void()> next,
                std::function<void(bool)> overButton) {
    // The colour comes from the task, so the fill, border, name and shadow of a hovered pill all
    // derive from this one value.
    const ui::Color tint = ui::Color::hex(task.color);
    const Shape capsule = Capsule(RoundedCornerStyle::continuous);
    // The order is back to front. The clear capsule at the bottom takes the taps, and the layers
    // drawn over it here switch hit testing off so that a click on the mascot or the name still
    // reaches it. The name's right padding makes room for the buttons: two of 20 points, 2 between
    // them and 4 at the edge make 46, and 52 leaves a gap of 6. Its left padding of 34 clears the
    // mascot, which ends at 8 + 22 = 30.
    std::vector<View> layers = {
        capsule.fill(ui::Color::clear()).contentShape(capsule).onTapGesture(onTap ? onTap : [] {}).testTag(
            "pill.hit." + task.id),
        capsule.fill(hovered ? tint.opacity(0.18) : ui::Color::hex("#0E0F11")).allowsHitTesting(false),
        capsule.stroke(tint.opacity(hovered ? 0.55 : 0.14), 1).allowsHitTesting(false),
        HStack(0, VAlign::center,
               {
                   View(MiniBotCanvasView{task, dancing}).frame(22 / 0.6, 22 / 0.6).frame(22, 22).padding(
                       Edges::leading, 8),
                   Spacer(),
               })
            .allowsHitTesting(false),
        Text::verbatim(task.name)
            .font(Font::system(10, Weight::semibold))
            .foregroundColor(hovered ? lightenedBy(tint, 0.3) : ui::Color::hex("#6B7079"))
            .lineLimit(1)
            .truncationMode(TruncationMode::tail)
            .frame(FrameLimits{.maxWidth = infinity})
            .padding(EdgeInsets{0, 34, 0, controls ? 52.0 : 10.0})
            .animation(hoverSpring(), controls)
            .allowsHitTesting(false)
            .testTag("pill.name." + task.id),
    };
    // Added last, so the buttons lie above the tap layer and take their own clicks instead of
    // passing them on as a tap on the pill. Without `controls` they are not in the tree at all,
    // hence the transition, which fades and scales them from the right edge.
    if (controls)
        layers.push_back(HStack(0, VAlign::center,
                                {
                                    Spacer(),
                                    HStack(2, VAlign::center,
                                           {
                                               View(MusicControlButton{playing ? "pause.fill" : "play.fill",
                                                                       task.color, playPause, overButton})
                                                   .testTag("pill.playpause"),
                                               View(MusicControlButton{"forward.fill", task.color, next, overButton})
                                                   .testTag("pill.next"),
                                           })
                                        .padding(Edges::trailing, 4),
                                })
                             .transition(Transition::scale(0.85, UnitPoint::trailing()).combined(Transition::opacity())));
    // The height is fixed at 28 while the width fills the grid's cell. The hover effects stay in
    // the chain with neutral values (opacity 0, scale 1, brightness 0), so both states have the
    // same structure and the spring can run between them.
    return ZStack(std::move(layers))
        .frame(FrameLimits{.maxWidth = infinity})
        .frame(std::nullopt, 28)
        .shadow(tint.opacity(hovered ? 0.35 : 0), 10, 0, 2)
        .scaleEffect(hovered ? 1.04 : 1)
        .brightness(hovered ? 0.06 : 0)
        .testTag("pill." + task.id);
}

// The left inset of 108 is the one the cards' other rows use, so the header lines up with them;
// change them together. A missing subtitle adds no item, and the spacer keeps what there is at the
// left.
View cardHeader(const ui::Color& dot, const std::string& title, std::optional<std::string> subtitle) {
    std::vector<View> items = {
        Circle().fill(dot).frame(7, 7).testTag("card.dot"),
        Text::verbatim(title).font(Font::system(12, Weight::semibold)).foregroundColor(ui::Color::hex("#F5F6F8")),
    };
    if (subtitle) items.push_back(Text::verbatim(*subtitle).font(Font::system(11)).foregroundColor(ui::Color::hex("#8E939C")));
    items.push_back(Spacer(2));
    return HStack(6, VAlign::center, std::move(items)).padding(EdgeInsets{6, 108, 0, 36});
}

// The title is drawn verbatim, so the caller passes text that is already translated.
View textButton(const std::string& title, const ui::Color& color, std::function<void()> action, const std::string& tag) {
    return Button(std::move(action), Text::verbatim(title).font(Font::system(11, Weight::medium)).foregroundColor(color))
        .buttonStyle(ButtonStyle::plain)
        .testTag(tag);
}

// The frame grows to the space offered and pins the content to its top left corner; the 4 points
// above are added outside that frame. Both cards end with this, so a short card starts at the same
// height as a tall one.
View topLeading(View v) {
    return v.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
        .padding(Edges::top, 4);
}

}  // namespace

// The hover flag belongs to this one button, so the two buttons of a pill light up separately. The
// colour arrives as a hex string, the same one that tints the pill.
View MusicControlButton::body(Context& ctx) const {
    auto isHovered = ctx.state(false);
    const bool hovered = *isHovered;
    const ui::Color c = ui::Color::hex(color);
    return Button(action, ZStack({
                                     Circle().fill(hovered ? c.opacity(0.18) : ui::Color::hex("#0E0F11")),
                                     Circle().stroke(c.opacity(hovered ? 0.55 : 0.14), 1),
                                     Image::systemName(icon)
                                         .font(Font::system(8, Weight::semibold))
                                         .foregroundColor(hovered ? lightenedBy(c, 0.3) : ui::Color::hex("#6B7079")),
                                 })
                                  .frame(20, 20)
                                  .shadow(c.opacity(hovered ? 0.35 : 0), 6))
        .buttonStyle(ButtonStyle::plain)
        .scaleEffect(hovered ? 1.1 : 1)
        .onHover([isHovered, report = onHoverChange](bool over) {
            // The button's own look changes first, then the pill is told. The report may be empty.
            // In a pill it ends in PillHover::set, which ignores it during a swap, while the
            // button's own flag still follows the pointer.
            withAnimation(hoverSpring(), [&] { isHovered.set(over); });
            if (report) report(over);
        });
}

namespace {

// The pointer over one of a pill's buttons hovers that button rather than the pill, yet the pill stays hovered
// (its look and its buttons), as it is still under the pointer; during the grid's swap neither changes.
struct PillHover {
    // Kept apart because the pointer can leave one and enter the other in either order; a single
    // flag could end up false with the pointer still on the pill.
    ui::State<bool> pill, button;
    // A binding rather than a plain bool, so the handlers see the value at the time of the pointer
    // event and not the one from when the pill was built.
    ui::Binding<bool> swapping;

    // Moving from the pill's surface to a button sets `button` and may clear `pill`; the result
    // stays true, so the button does not vanish from under the pointer.
    bool hovered() const { return *pill || *button; }
    // Makes the handler for one of the two flags. It holds copies of the state and the binding,
    // since the PillHover is a local of the body and is gone by the time the pointer moves. An
    // event during the swap is dropped, not kept for later.
    std::function<void(bool)> set(ui::State<bool> which) const {
        return [which, swapping = swapping](bool over) mutable {
            if (swapping.get()) return;
            withAnimation(hoverSpring(), [&] { which.set(over); });
        };
    }
};

}  // namespace

// Takes the task from the grid, the playing flag from the central state and the track from the
// controller. `state` may be null, in which case the pill counts as not playing; `controller` may
// be null too and then means the shared one.
View MusicPill::body(Context& ctx) const {
    // Of the central state the pill shows whether music plays (its task comes from the grid).
    if (state) ctx.observe(*state, [s = state] { return s->musicPlaying.get(); });
    MusicController* music = controller ? controller : &MusicController::shared();
    // What is observed is whether a title exists, not the title itself: going from one track to
    // the next leaves the value at true, while the first track or the loss of the last one changes
    // it.
    ctx.observe(*music, [music] { return music->trackTitle.get().has_value(); });  // its buttons need a track
    const PillHover hover{ctx.state(false), ctx.state(false), swapping};
    // Both conditions are needed: with no track the pill still lights up under the pointer but
    // offers no buttons, and its name keeps the narrow right padding of 10.
    const bool controls = hover.hovered() && music->trackTitle.get().has_value();
    const bool playing = state && state->musicPlaying.get();
    // The playing flag goes in twice, once to make the mascot dance and once to choose between the
    // pause and play symbols. The buttons report to `button`, the pill's own surface to `pill`.
    return playerPill(task, hover.hovered(), controls, playing, playing, onTap, [music] { music->playPause(); },
                      [music] { music->nextTrack(); }, hover.set(hover.button))
        .onHover(hover.set(hover.pill));
}

// Unlike the pill, this needs both pointers set: they are used without a check and there is no
// fall back to the shared controller. The whole controller is observed, as title and artist are
// both shown.
View MusicCardView::body(Context& ctx) const {
    ctx.observe(*controller);
    ctx.observe(*appState, [s = appState] { return s->musicPlaying.get(); });  // all it shows of the central state
    MusicController* music = controller;
    std::vector<View> header = {Circle().fill(ui::Color::hex("#FA2D48")).frame(7, 7).testTag("card.dot")};
    // With no title the header is the red dot alone. A long title is cut at 150 points with an
    // ellipsis rather than widening the card.
    if (const auto& title = controller->trackTitle.get())
        header.push_back(Text::verbatim(*title)
                             .font(Font::system(12, Weight::semibold))
                             .foregroundColor(ui::Color::hex("#F5F6F8"))
                             .lineLimit(1)
                             .truncationMode(TruncationMode::tail)
                             .frame(FrameLimits{.maxWidth = 150, .alignment = Alignment::leading()})
                             .testTag("music.title"));
    std::vector<View> rows = {HStack(6, VAlign::center, std::move(header)).padding(EdgeInsets{6, 108, 0, 0})};
    // The artist row is left out, not left blank, when there is none, so the transport row moves
    // up.
    if (const auto& artist = controller->artist.get())
        rows.push_back(Text::verbatim(*artist)
                           .font(Font::system(11))
                           .foregroundColor(ui::Color::hex("#8E939C"))
                           .lineLimit(1)
                           .truncationMode(TruncationMode::tail)
                           .frame(FrameLimits{.maxWidth = 150, .alignment = Alignment::leading()})
                           .padding(Edges::leading, 108)
                           .testTag("music.artist"));
    // Captures nothing, so the buttons it makes depend on their arguments alone; the action is
    // moved into the button.
    auto symbolButton = [](const std::string& symbol, const ui::Color& color, std::function<void()> action,
                           const std::string& tag) {
        return Button(std::move(action), Image::systemName(symbol).font(Font::system(11)).foregroundColor(color))
            .buttonStyle(ButtonStyle::plain)
            .testTag(tag);
    };
    // The transport row is there with or without a track. Its middle symbol follows the central
    // state, whereas the clicks go to the controller, so the symbol turns when that state changes
    // and not at the click.
    rows.push_back(HStack(8, VAlign::center,
                          {
                              symbolButton("backward.fill", ui::Color::hex("#8E939C"), [music] { music->previousTrack(); },
                                           "music.previous"),
                              symbolButton(appState->musicPlaying.get() ? "pause.fill" : "play.fill",
                                           ui::Color::hex("#FA2D48"), [music] { music->playPause(); }, "music.playpause"),
                              symbolButton("forward.fill", ui::Color::hex("#8E939C"), [music] { music->nextTrack(); },
                                           "music.next"),
                          })
                       .padding(EdgeInsets{6, 108, 0, 0}));
    return topLeading(VStack(4, HAlign::leading, std::move(rows))).testTag("music.card.playing");
}

// ---- Spotify

View SpotifyPill::body(Context& ctx) const {
    // The controller must be set, as there is no shared one to fall back on here. Everything but
    // the task comes from it, including the playing flag, which the other pill reads from the
    // central state.
    ctx.observe(*controller);
    SpotifyController* spotify = controller;
    const PillHover hover{ctx.state(false), ctx.state(false), swapping};
    const bool controls = hover.hovered() && spotify->track.get().has_value();
    const bool playing = spotify->isPlaying.get();
    return playerPill(task, hover.hovered(), controls, playing, playing, onTap, [spotify] { spotify->playPause(); },
                      [spotify] { spotify->nextTrack(); }, hover.set(hover.button))
        .onHover(hover.set(hover.pill));
}

// When both are empty the first test returns the empty album, and the card then leaves the line
// out. An artist "A" with an album "B" gives "A · B"; either one alone comes back without the dot.
std::string SpotifyCardView::subtitle(const SpotifyTrack& t) {
    if (t.artist.empty()) return t.album;
    if (t.album.empty()) return t.artist;
    return t.artist + " \u00B7 " + t.album;
}

// Builds one of two blocks: artwork, progress and controls when there is a track, otherwise a
// header, a status line and one button. Playing or paused makes no difference to that choice, so a
// paused track keeps the full layout.
View SpotifyCardView::body(Context& ctx) const {
    ctx.observe(*controller);
    SpotifyController* spotify = controller;
    const ui::Color accent = green;
    const PillDefinition* def = PillCatalog::definition(PillId::spotify);
    // The fallback serves when the catalog has no entry for this pill, for which the lookup gives
    // null.
    const std::string sub = def ? def->subtitle : "Integration";
    // Capturing by reference is fine for this helper, which is called before the body returns.
    // Closures that run later, such as button actions and the timeline, capture by value instead.
    auto header = [&](const ui::Color& dot) { return cardHeader(dot, L("Spotify"), sub); };
    View block = EmptyView();
    if (const auto& track = spotify->track.get()) {
        // A copy, because the timeline below builds its content again later, when the controller
        // may already hold another track or none.
        const SpotifyTrack t = *track;
        const bool ad = t.isAdvertisement();
        // An advertisement cannot be sought in, and without a duration a place on the bar has no
        // time to stand for: the bar is then drawn but ignores drags.
        const bool seekable = !ad && t.duration > 0;
        const std::string subtitleText = subtitle(t);
        std::vector<View> titleColumn = {
            HStack(5, VAlign::center,
                   {
                       Circle().fill(accent).frame(6, 6),
                       Text::verbatim(ad ? L("Advertisement") : t.title)
                           .font(Font::system(12, Weight::semibold))
                           .foregroundColor(ui::Color::hex("#F5F6F8"))
                           .lineLimit(1)
                           .truncationMode(TruncationMode::tail)
                           .testTag("spotify.title"),
                   }),
        };
        if (!subtitleText.empty())
            titleColumn.push_back(Text::verbatim(subtitleText)
                                      .font(Font::system(11))
                                      .foregroundColor(ui::Color::hex("#8E939C"))
                                      .lineLimit(1)
                                      .truncationMode(TruncationMode::tail)
                                      .testTag("spotify.subtitle"));
        // An empty album would leave the tooltip starting with a bare dash, so it gets the shorter
        // text.
        const std::string artworkHelp = t.album.empty() ? L("Open Spotify") : L("%@ — open Spotify", t.album);
        View trackRow = HStack(9, VAlign::center,
                               {
                                   View(NowPlayingArtwork{spotify->artwork.get(), accent})
                                       .frame(36, 36)
                                       .onTapGesture([spotify] { spotify->openSpotify(); })
                                       .help(artworkHelp)
                                       .testTag("spotify.artwork"),
                                   VStack(2, HAlign::leading, std::move(titleColumn)),
                                   Spacer(0),
                               })
                            .padding(EdgeInsets{6, 0, 0, 24});
        const bool playing = spotify->isPlaying.get();
        // The position is computed from the clock at each half-second step, so the bar advances
        // without the controller having to publish it. While nothing plays the schedule is paused,
        // as the position stands still.
        View progress = TimelineView(TimelineSchedule::animation(0.5, !playing), [spotify, t, accent,
                                                                                   seekable](const TimelineContext&) {
            return View(NowPlayingProgress{spotify->position(Clock::shared().now()), t.duration, accent, seekable,
                                           [spotify](double s) { spotify->seek(s); }});
        });
        auto iconButton = [](std::string icon, double size, ui::Color tint, std::string help, std::function<void()> act,
                             std::string tag) {
            return View(NowPlayingIconButton{std::move(icon), size, tint, std::move(help), std::move(act)}).testTag(tag);
        };
        // Read once, so the colour, the tooltip and the click agree: a button shown as on sends
        // off, and the other way round.
        const bool shuffle = spotify->shuffling.get(), repeat = spotify->repeating.get();
        // The play triangle is shifted one point to the right, since centred by its box it looks
        // too far left; the pause bars need no shift.
        View play = Button([spotify] { spotify->playPause(); },
                           ZStack({
                                      Circle().fill(ui::Color::hex("#F5F6F8")),
                                      Image::systemName(playing ? "pause.fill" : "play.fill")
                                          .font(Font::system(8.5, Weight::bold))
                                          .foregroundColor(ui::Color::hex("#0E0F11"))
                                          .offset(playing ? 0 : 1, 0),
                                  })
                               .frame(20, 20))
                        .buttonStyle(CustomButtonStyle(nowPlayingPressStyle))
                        .help(playing ? L("Pause") : L("Play"))
                        .testTag("spotify.playpause");
        // The tooltips are passed untranslated because NowPlayingIconButton looks them up itself.
        // The play button is built by hand and so translates its own.
        View controls =
            HStack(0, VAlign::center,
                   {
                       HStack(10, VAlign::center,
                              {
                                  iconButton("shuffle", 10, shuffle ? accent : ui::Color::hex("#6B7079"),
                                             shuffle ? "Shuffle on" : "Shuffle off",
                                             [spotify, shuffle] { spotify->setShuffling(!shuffle); }, "spotify.shuffle"),
                                  iconButton("backward.fill", 11, ui::Color::hex("#C5C8CD"), "Previous",
                                             [spotify] { spotify->previousTrack(); }, "spotify.previous"),
                                  play,
                                  iconButton("forward.fill", 11, ui::Color::hex("#C5C8CD"), "Next",
                                             [spotify] { spotify->nextTrack(); }, "spotify.next"),
                                  iconButton("repeat", 10, repeat ? accent : ui::Color::hex("#6B7079"),
                                             repeat ? "Repeat on" : "Repeat off",
                                             [spotify, repeat] { spotify->setRepeating(!repeat); }, "spotify.repeat"),
                              }),
                       Spacer(8),
                       View(NowPlayingVolume{spotify->volume.get(), accent, [spotify](int v) { spotify->setVolume(v); }})
                           .testTag("spotify.volume"),
                   });
        // The right inset of 12 here and the 24 of the track row add up to the 36 that cardHeader
        // uses. The progress and control rows have the 12 alone and reach further right.
        block = VStack(0, HAlign::leading,
                       {
                           trackRow,
                           progress.padding(Edges::top, 7),
                           controls.padding(Edges::top, 4),
                       })
                    .padding(EdgeInsets{0, 108, 0, 12})
                    .testTag("spotify.card.playing");
    } else {
        // Asked once, so that the dot, the status, the button's label and its action match. The
        // two actions are wrapped in std::function because the lambdas have different types and
        // the conditional needs a common one.
        const bool installed = spotify->isInstalled();
        block = VStack(6, HAlign::leading,
                       {
                           header(accent),
                           HStack(5, VAlign::center,
                                  {
                                      Circle().fill(ui::Color::hex(installed ? "#22C55E" : "#F4505E")).frame(5, 5),
                                      Text::verbatim(installed ? L("Not playing") : L("Spotify not installed"))
                                          .font(Font::system(11))
                                          .foregroundColor(ui::Color::hex("#6B7079"))
                                          .testTag("spotify.status"),
                                  })
                               .padding(EdgeInsets{2, 108, 0, 0}),
                           textButton(installed ? L("Open Spotify") : L("Get Spotify"), accent.opacity(0.85),
                                      installed ? std::function<void()>([spotify] { spotify->openSpotify(); })
                                                : std::function<void()>([spotify] { spotify->openDownloadPage(); }),
                                      "spotify.open")
                               .padding(EdgeInsets{2, 108, 0, 0}),
                       })
                    .testTag("spotify.card.idle");
    }
    // Asks the controller for fresh values when the card comes up, whichever of the two blocks was
    // built.
    return topLeading(block).onAppear([spotify] { spotify->refresh(); });
}

}  // namespace lf
