/*
 * Draws the caption capsule and works out its height by laying the text out off screen first. The
 * body picks the heard line and the reply from the state, measures the reply to decide between
 * folded, unfolded and scrolling, and posts the resulting height to the manager, which uses it for
 * the clickable band. A tap flips the state's unfolded flag. The sums for the height must stay in
 * step with the paddings and spacing of the layout.
 */
#include <algorithm>
#include <cmath>

#include "App/Voice/VoiceCaption.h"
#include "Platform/UI/Render.h"

namespace lf {

using namespace ui;

namespace {

// The 400-point capsule less its side insets: 400 - 14 - 28 = 358.
constexpr double kTextWidth = 358;
// An unfolded reply taller than this keeps this height and scrolls.
constexpr double kExpandedLimit = 250;

// The height of a text laid out at the caption's width with no line limit.
double laidOutHeight(const std::string& text, const Font& font) {
    View measured = Text::verbatim(text)
                        .font(font)
                        .fixedSize(false, true)
                        .frame(kTextWidth, std::nullopt, Alignment::leading())
                        .testTag("measured");
    // The spacer takes up the rest of the 4000 points, so the tagged frame keeps the text's own
    // height. If the tag is not found the height is 0.
    const auto frames = ui::inspect(VStack(0, HAlign::leading, {measured, Spacer(0)}), Size{kTextWidth, 4000});
    const auto frame = frameOfTag(frames, "measured");
    return frame ? frame->height : 0;
}

}  // namespace

Font VoiceCaptionView::answerFont() {
    return Font::system(12, Weight::medium);
}

std::string VoiceCaptionView::listeningText(bool french) {
    return french ? "Je vous écoute…" : "Listening…";
}

VoiceCaptionView::Measure VoiceCaptionView::measure(const std::string& answer) {
    // Overflow is decided by laid-out heights in the same font and width, not by counting characters.
    static const double twoLines = laidOutHeight("A\nB", answerFont());
    // An empty answer is measured as one space, which has the height of a line.
    return {laidOutHeight(answer.empty() ? " " : answer, answerFont()), twoLines};
}

View VoiceCaptionView::body(Context& ctx) const {
    ctx.observe(*state);
    const bool listening = state->isListening.get();
    // While listening, the prompt stands in until the first words arrive, so the heard line is not
    // empty and the capsule stays up.
    const std::string heard = listening ? (state->liveLine.get().empty() ? listeningText(french) : state->liveLine.get())
                                        : state->userLine.get();
    // The reply never shows while a command is heard; it is kept for when listening ends.
    const std::string answer = listening ? "" : state->responseLine.get();
    const Measure m = measure(answer);
    const bool overflow = m.overflows();
    // The flag may still be set when the reply is short or hidden by listening; it counts only
    // when there is more to unfold.
    const bool expanded = state->isExpanded.get() && overflow;
    // If two lines take 30 points, a reply of 120 shows 30 folded and 120 unfolded, and one of 400
    // unfolds to 250.
    const double bodyHeight = answer.empty() ? 0 : expanded ? std::min(m.full, kExpandedLimit) : std::min(m.full, m.twoLines);
    const bool hasCapsule = !heard.empty() || !answer.empty();

    std::vector<View> rows;
    // Adds up what the stack below will take: with a heard line of 15 and a reply of 30, 18 + 15 +
    // 3 + 30 = 66. The 3 is the row spacing and counts only when both rows are there.
    double capsuleHeight = 18;  // the insets above and below
    if (!heard.empty()) {
        static const double oneLine = laidOutHeight("A", Font::system(12));
        // Cut at the head, so the newest words of a long live transcript stay in sight.
        rows.push_back(Text::verbatim(heard)
                           .font(Font::system(12))
                           .foregroundColor(ui::Color::white().opacity(0.55))
                           .lineLimit(1)
                           .truncationMode(TruncationMode::head)
                           .frame(kTextWidth, std::nullopt, Alignment::leading())
                           .testTag("caption.heard"));
        capsuleHeight += oneLine;
    }
    if (!answer.empty()) {
        View reply = Text::verbatim(answer)
                         .font(answerFont())
                         .foregroundColor(ui::Color::white())
                         .lineLimit(expanded ? std::nullopt : std::optional<int>(2))
                         .truncationMode(TruncationMode::tail)
                         .fixedSize(false, true)
                         .frame(kTextWidth, std::nullopt, Alignment::leading());
        if (expanded && m.full > kExpandedLimit) reply = ScrollView(ScrollAxes::vertical, false, reply);
        // The frame holds the row to the height that was added up, and clipping hides what reaches
        // past it while the text is folded or changing size.
        rows.push_back(reply.frame(kTextWidth, bodyHeight, Alignment::topLeading()).clipped().testTag("caption.answer"));
        capsuleHeight += bodyHeight + (heard.empty() ? 0 : 3);
    }
    if (manager) {
        VoiceCaptionManager* owner = manager;
        const double reported = hasCapsule ? capsuleHeight : 0;
        // Posted to a later turn, so the manager does not change the panel's mouse handling while
        // the body is being built. A height of 0 tells it there is nothing to click.
        MainLoop::shared().post([owner, reported] { owner->setCapsuleHeight(reported); });
    }

    std::vector<View> column;
    if (hasCapsule) {
        // The tap closure copies these pointers instead of capturing this, since the view is a
        // plain value that may be gone when the tap comes.
        VoiceCaptionState* s = state;
        VoiceCaptionManager* owner = manager;
        View capsule = VStack(3, HAlign::leading, std::move(rows))
                           .padding(EdgeInsets{9, 14, 9, 28})
                           .frame(400, std::nullopt, Alignment::leading())
                           .background(ShapeStyle(ui::Color::black().opacity(0.92)), RoundedRectangle(14));
        // The chevron appears only when there is more to read, and turns half round once unfolded.
        if (overflow)
            capsule = capsule.overlay(Image::systemName("chevron.down")
                                          .font(Font::system(8, Weight::semibold))
                                          .foregroundColor(ui::Color::white().opacity(0.4))
                                          .rotationEffect(Angle::rad(expanded ? M_PI : 0))
                                          .padding(EdgeInsets{0, 0, 11, 12})
                                          .testTag("caption.chevron"),
                                      Alignment{HAlign::trailing, VAlign::bottom});
        capsule = capsule.clipShape(RoundedRectangle(14))
                      .contentShape(RoundedRectangle(14))
                      .onTapGesture([s, owner, overflow] {
                          if (!overflow) return;
                          // Without a manager, as in renders, the flag is flipped directly in the
                          // state.
                          if (owner)
                              owner->setExpanded(!s->isExpanded.get());
                          else
                              s->isExpanded = !s->isExpanded.get();
                      })
                      .animation(Animation::spring(0.42, 0.86, 0), expanded)
                      .animation(Animation::easeOut(0.2), m.full)
                      .testTag("caption.capsule")
                      .padding(Edges::top, state->topOffset.get())
                      .transition(Transition::opacity());
        column.push_back(capsule);
    }
    // Takes the space below the capsule, so the top padding alone decides how far down it sits.
    column.push_back(Spacer(0));
    return VStack(0, HAlign::center, std::move(column))
        .frame(400, 740, Alignment::top())
        .animation(Animation::easeOut(0.2), heard.empty() && answer.empty());
}

}  // namespace lf
