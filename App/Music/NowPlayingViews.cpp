/*
 * Draws the parts a now-playing card is put together from: a draggable bar, the progress and
 * volume rows built on it, an icon button and the artwork tile. The bar works in fractions from 0
 * to 1 and knows nothing of seconds or percent; the row around it converts in both directions.
 * During a drag it reports through onChange and at the end through onCommit. The progress row
 * keeps the dragged place to itself until the release, while the volume row passes each change on
 * at once.
 */
#include "App/Music/NowPlayingViews.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/Foundation/Localization.h"

namespace lf {

using namespace ui;

namespace {

// NaN is handled first because its comparisons are all false and std::clamp would hand it back
// unchanged. Infinity needs no such care and becomes 1.
double clamp01(double v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, 0.0, 1.0);
}

}  // namespace

// Adds the same amount to each channel and stops at 1, so 0.9 with 0.3 gives 1, not 1.2. The
// result is opaque whatever the alpha of `c`.
ui::Color lightenedBy(const ui::Color& c, double amount) {
    auto up = [amount](double v) { return std::min(1.0, v + amount); };
    return {up(c.red), up(c.green), up(c.blue), 1};
}

View NowPlayingBar::body(Context& ctx) const {
    auto hovering = ctx.state(false);
    auto dragging = ctx.state(false);
    // Copied into locals because the geometry closure captures by value and runs later; naming the
    // members there would capture `this` instead.
    const bool isEnabled = enabled;
    const auto change = onChange;
    const auto commit = onCommit;
    const ui::Color fillColor = accent;
    const double f = clamp01(fraction);
    return GeometryReader([=](const GeometryProxy& proxy) {
               // At least 1, as the drag handler divides by it and a first layout may offer no
               // width.
               const double w = std::max(proxy.size.width, 1.0);
               const double h = proxy.size.height;
               // A disabled bar still notes the pointer but never turns active, so it stays thin
               // and grey and shows no knob.
               const bool active = isEnabled && (*hovering || *dragging);
               const double thickness = active ? 4 : 3;
               std::vector<View> layers = {
                   Capsule().fill(ui::Color::white().opacity(0.12)).frame(w, thickness),
                   Capsule()
                       .fill(active ? fillColor : ui::Color::hex("#C5C8CD"))
                       .frame(w * f, thickness)
                       .testTag("bar.fill"),
               };
               // The knob is 9 wide and centred on the end of the fill, then held inside the bar.
               // At a width of 100, half way gives 50 - 4.5 = 45.5, and the far end gives 95.5,
               // cut to 91.
               if (active)
                   layers.push_back(Circle()
                                        .fill(ui::Color::hex("#F5F6F8"))
                                        .frame(9, 9)
                                        .shadow(ui::Color::black().opacity(0.4), 2)
                                        .offset(std::min(std::max(w * f - 4.5, 0.0), w - 9), 0)
                                        .testTag("bar.knob"));
               // A drag may run past the ends of the bar; the clamp then reports exactly 0 or 1.
               auto report = [w](const DragValue& d) { return clamp01(d.location.x / w); };
               return ZStack(Alignment::leading(), std::move(layers))
                   .frame(w, h, Alignment::leading())
                   .contentShape(Rectangle())
                   .onHover([hovering](bool over) {
                       withAnimation(Animation::easeOut(0.12), [&] { hovering.set(over); });
                   })
                   .onDragGesture(
                       [=](const DragValue& d) {
                           if (!isEnabled) return;
                           dragging.set(true);
                           if (change) change(report(d));
                       },
                       [=](const DragValue& d) {
                           if (!isEnabled) return;
                           // Cleared before the commit, so the bar no longer counts as dragged
                           // when the callback runs.
                           dragging.set(false);
                           if (commit) commit(report(d));
                       },
                       0);
           })
        .testTag("bar");
}

std::string NowPlayingProgress::format(double seconds) {
    // The test comes before the cast because converting NaN or infinity to an integer is
    // undefined. The fraction is cut off, not rounded.
    long long n = std::isfinite(seconds) ? static_cast<long long>(std::floor(seconds)) : 0;
    if (n < 0) n = 0;
    char buf[32];
    // Hours appear from 3600 on: 3599 gives "59:59", 3600 gives "1:00:00" and 3725 gives
    // "1:02:05".
    if (n > 3599)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", n / 3600, (n % 3600) / 60, n % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", n / 60, n % 60);
    return buf;
}

View NowPlayingProgress::body(Context& ctx) const {
    // Holds the dragged fraction, and is empty when no drag is under way. While set it overrides
    // the playback position, so ticks of the clock do not pull the knob away from the pointer.
    auto dragFraction = ctx.state(std::optional<double>());
    double s = 0;
    if (*dragFraction)
        s = **dragFraction;
    else if (duration > 0)
        s = clamp01(position / duration);
    const Font font = Font::system(9.5).monospacedDigit();
    const ui::Color grey = ui::Color::hex("#6B7079");
    const double d = duration;
    const auto seek = onSeek;
    // For 50 of 200 seconds the fraction is 0.25 and the texts are "0:50" and "-2:30". Both are
    // cut to whole seconds, so at 50.5 they read "0:50" and "-2:29", one short of the total. The
    // minimum widths keep the bar from shifting as digits change, and an unknown duration leaves
    // the right text empty.
    return HStack(6, VAlign::center,
                  {
                      Text::verbatim(format(s * d))
                          .font(font)
                          .foregroundColor(grey)
                          .frame(FrameLimits{.minWidth = 26, .alignment = Alignment::trailing()})
                          .testTag("progress.elapsed"),
                      View(NowPlayingBar{s, accent, canSeek,
                                         [dragFraction](double f) { dragFraction.set(f); },
                                         [dragFraction, seek, d](double f) {
                                             // The seek is sent before the dragged fraction is
                                             // dropped; from then on the row follows `position`
                                             // again.
                                             if (seek) seek(f * d);
                                             dragFraction.set(std::nullopt);
                                         }})
                          .frame(std::nullopt, 10),
                      Text::verbatim(d > 0 ? "-" + format(std::max(d - s * d, 0.0)) : "")
                          .font(font)
                          .foregroundColor(grey)
                          .frame(FrameLimits{.minWidth = 28, .alignment = Alignment::leading()})
                          .testTag("progress.remaining"),
                  });
}

// Mute covers 0 and below; the steps then are 1 to 33, 34 to 66, and 67 upwards with no upper
// limit.
std::string NowPlayingVolume::symbol(int v) {
    if (v <= 0) return "speaker.slash.fill";
    if (v <= 33) return "speaker.wave.1.fill";
    if (v <= 66) return "speaker.wave.2.fill";
    return "speaker.wave.3.fill";
}

View NowPlayingVolume::body(Context&) const {
    const auto change = onChange;
    // Turns the fraction back into a whole percentage, so 0.256 becomes 26. It serves for both
    // change and commit, so the final value is sent once more on release. The row stores no
    // dragged value: the fill moves when `volume` does.
    auto report = [change](double f) {
        if (change) change(int(std::round(f * 100)));
    };
    return HStack(5, VAlign::center,
                  {
                      Image::systemName(symbol(volume))
                          .font(Font::system(9))
                          .foregroundColor(ui::Color::hex("#6B7079"))
                          .frame(13, std::nullopt, Alignment::trailing())
                          .testTag("volume.symbol"),
                      View(NowPlayingBar{volume / 100.0, accent, true, report, report}).frame(44, 10),
                  })
        .help(L("Volume %lld%%", (long long)volume));
}

// The animation is tied to the pressed flag, so other changes to the label do not set off this
// spring.
View nowPlayingPressStyle(const ButtonConfiguration& c) {
    return c.label.scaleEffect(c.isPressed ? 0.9 : 1).animation(Animation::spring(0.2, 0.7, 0), c.isPressed);
}

// `help` is a key that is translated here, so callers pass it as it is. The rectangular content
// shape makes the whole 16 by 18 frame clickable, gaps in the symbol included.
View NowPlayingIconButton::body(Context& ctx) const {
    auto hovered = ctx.state(false);
    return Button(action, Image::systemName(icon)
                              .font(Font::system(size, Weight::semibold))
                              .foregroundColor(*hovered ? lightenedBy(tint, 0.2) : tint)
                              .frame(16, 18)
                              .contentShape(Rectangle()))
        .buttonStyle(CustomButtonStyle(nowPlayingPressStyle))
        .help(L(help))
        .onHover([hovered](bool over) { withAnimation(Animation::easeOut(0.12), [&] { hovered.set(over); }); });
}

View NowPlayingArtwork::body(Context&) const {
    const Shape tile = RoundedRectangle(6, RoundedCornerStyle::continuous);
    // A null image selects the note symbol. Both branches are wrapped in View to give the
    // conditional one type.
    View content = image ? View(Image::bitmap(image)
                                    .resizable()
                                    .interpolation(Image::Interpolation::high)
                                    .scaledToFill()
                                    .transition(Transition::opacity())
                                    .testTag("artwork.image"))
                         : View(Image::systemName("music.note")
                                    .font(Font::system(16, Weight::medium))
                                    .foregroundColor(accent.opacity(0.7))
                                    .testTag("artwork.placeholder"));
    // The clip comes before the border and shadow: it cuts off what scaledToFill lets stick out of
    // the tile, and would cut the shadow as well if it came later. The animation is keyed to the
    // image pointer, so a new picture fades in even at the same size.
    return ZStack({tile.fill(ui::Color::white().opacity(0.06)), content})
        .clipShape(tile)
        .overlay(tile.stroke(ui::Color::white().opacity(0.08), 1))
        .shadow(ui::Color::black().opacity(0.35), 4, 0, 2)
        .animation(Animation::easeInOut(0.25), image.get());
}

}  // namespace lf
