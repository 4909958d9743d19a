/*
 * Builds the drop page and the upload progress page from ordinary views. Both bodies observe
 * AppState for changes such as a drag or a finished upload, while a TimelineView redraws what
 * moves with the clock. That timeline is paused unless its page is showing in the expanded island,
 * so hidden pages cost no frames. The progress bar is computed afresh from the upload's start time
 * and duration on each tick, so it needs no stored animation state.
 */
#include "App/Mascot/UploadPages.h"

#include <cmath>

#include "App/State/AppState.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Canvas.h"

namespace lf {

using namespace ui;
using UColor = ui::Color;

namespace {
constexpr double kReferenceDate = 978307200;  // 2001-01-01 in seconds since 1970
}

View UploadView::body(Context& ctx) const {
    ctx.observe(*state);
    bool over = state->fileDragOver.get();
    bool running = state->view.get() == IslandView::upload && state->mode.get() == IslandMode::expanded;
    auto card = RoundedRectangle(20);
    std::vector<View> chips;
    for (const char* name : {"PDF", "Images", "Code", "Docs"})
        chips.push_back(Text::verbatim(name)
                            .font(Font::system(11))
                            .foregroundColor(UColor::hex("#B9BDC4"))
                            .padding(Edges::horizontal, 8)
                            .padding(Edges::vertical, 3)
                            .background(UColor::white(1, 0.07))
                            .clipShape(Capsule()));
    return ZStack({
        card.fill(UColor::hex("#0E0F11")),
        TimelineView(TimelineSchedule::animation(0, !running),
                     [card, over](const TimelineContext&) {
                         double T = Clock::shared().now() - kReferenceDate;
                         StrokeStyle st;
                         st.lineWidth = 1.5;
                         st.dash = {6, 5};
                         // The remainder by 11, one dash plus one gap, keeps the phase small
                         // without a visible jump, since the pattern looks the same after 11
                         // points. At T = 1 the phase is 20 - 11 = 9.
                         st.dashPhase = std::fmod(20 * T, 11);
                         // While a file hovers the outline is steady green. Otherwise its white
                         // opacity breathes between 0.11 and 0.15, about once in 7 seconds.
                         UColor c = over ? UColor::hex("#22C55E").opacity(0.65)
                                         : UColor::white(1, 0.11 + 0.04 * (0.5 + 0.5 * std::sin(0.9 * T)));
                         return card.stroke(c, st);
                     }),
        card.fill(RadialGradient{
            Gradient({{UColor::hex("#22C55E").opacity(over ? 0.13 : 0), 0}, {UColor::hex("#22C55E").opacity(0), 1}}),
            UnitPoint::bottom(), 0, 200}),
        VStack(8, HAlign::leading,
               {Text::key("Drop your files here")
                    .font(Font::system(13, Weight::medium))
                    .foregroundColor(UColor::hex(over ? "#34D399" : "#D5D7DB"))
                    .testTag("uploadTitle"),
                HStack(6, VAlign::center, std::move(chips))})
            .padding(Edges::leading, 196)
            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}),
    });
}

// Eases out along 1 - (1 - p)², so half of the duration already shows 0.75. No start time or a
// negative elapsed time gives 0. With a duration of 0 the division yields NaN at elapsed 0, which
// becomes 0, and infinity after that, which is capped at 1.
double UploadingView::easedProgress(std::optional<double> elapsed, double duration) {
    double p = (elapsed ? *elapsed : 0) / duration;
    if (std::isnan(p) || p < 0) p = 0;
    p = std::min(p, 1.0);
    return (2 - p) * p;
}

View UploadingView::body(Context& ctx) const {
    ctx.observe(*state);
    bool running = state->view.get() == IslandView::uploading && state->mode.get() == IslandMode::expanded;
    AppState* s = state;
    // Copied so that the timeline's callback does not depend on this view object staying alive.
    // The state pointer it also holds must remain valid.
    double left = barLeft, width = barWidth, top = barTop;
    return TimelineView(TimelineSchedule::animation(0, !running), [s, left, width, top](const TimelineContext&) {
        std::optional<double> elapsed;
        if (s->uploadStartTime) elapsed = Clock::shared().now() - *s->uploadStartTime;
        double e = easedProgress(elapsed, s->uploadDuration);
        double fill = std::max(width * e, 0.0);
        // Completion is read from uploadProgress and not from the eased time, so the bar can look
        // full while the label still says that the upload is running.
        bool done = s->uploadProgress.get() >= 0.999;
        const auto& file = s->droppedFile.get();
        auto card = RoundedRectangle(20);
        UColor green = UColor::hex("#34D399");
        std::vector<View> layers;
        layers.push_back(card.fill(UColor::hex("#141518")));
        // The glow's centre lies below the card, at 1.4 of its height, so only its upper part
        // shows. It doubles in strength when the upload is done.
        layers.push_back(card.fill(RadialGradient{
            Gradient({{green.opacity(done ? 0.28 : 0.14), 0}, {green.opacity(0), 1}}), UnitPoint{0.5, 1.4}, 0, 260}));
        layers.push_back(RoundedRectangle(3).fill(UColor::white(1, 0.09)).frame(width, 6).offset(left, top));
        layers.push_back(RoundedRectangle(3)
                             .fill(LinearGradient{Gradient::colors({UColor::hex("#1FA87A"), green}),
                                                  UnitPoint::leading(), UnitPoint::trailing()})
                             .frame(fill, 6)
                             .offset(left, top)
                             .testTag("uploadFill"));
        // A blurred highlight centred on the end of the fill: 14 is half its width, and 3 points
        // up centres its 12 points of height on the 6 point bar. It is left out at the very start,
        // when there is hardly any fill to lead.
        if (e > 0.01)
            layers.push_back(Ellipse()
                                 .fill(UColor::hex("#6EE7B7").opacity(0.45))
                                 .frame(28, 12)
                                 .blur(5)
                                 .offset(left + fill - 14, top - 3)
                                 .testTag("uploadHead"));
        View row;
        if (done) {
            // The file's name is shown as it is, never looked up as a text key.
            row = HStack(0, VAlign::center,
                         {Image::systemName("checkmark.circle.fill").font(Font::system(12)).foregroundColor(green),
                          Text::verbatim("  " + (file ? file->name : std::string("File")))
                              .font(Font::system(12.5, Weight::semibold))
                              .foregroundColor(green)
                              .lineLimit(1)
                              .truncationMode(TruncationMode::middle)
                              .testTag("uploadTitle")});
        } else {
            UColor grey = UColor::hex("#A9ADB5");
            // Long names are shortened in the middle, which keeps the extension readable, and the
            // spacer pushes the percentage to the bar's right end.
            row = HStack(0, VAlign::center,
                         {Text::verbatim(L("Uploading %@", file ? file->name : std::string("file")))
                              .font(Font::system(12.5))
                              .foregroundColor(grey)
                              .lineLimit(1)
                              .truncationMode(TruncationMode::middle)
                              .testTag("uploadTitle"),
                          Spacer(8),
                          Text::verbatim(L("%lld %", (long long)(e * 100)))
                              .font(Font::system(12.5, Weight::medium))
                              .monospacedDigit()
                              .foregroundColor(grey)
                              .testTag("uploadPercent")});
        }
        // The row is as wide as the bar and sits 22 points above it, so both ends line up with the
        // track.
        layers.push_back(row.frame(width, std::nullopt).offset(left, top - 22));
        layers.push_back(card.stroke(UColor::white(1, 0.035), 1));
        return ZStack(Alignment::topLeading(), std::move(layers));
    });
}

}  // namespace lf
