/*
 * Draws the two voice pages of the island, one while listening and one for the result. Both
 * observe the app state, and the listening page also observes the voice engine, so they redraw
 * when either changes. Each body gathers its texts from those objects and hands them to a shared
 * page layout. The pointers may be null, in which case the pages fall back to empty or default
 * content.
 */
#include "App/Voice/VoiceIslandView.h"

#include "App/Overview/CardKit.h"
#include "App/State/AppState.h"
#include "App/Voice/VoiceEngine.h"
#include "Platform/Foundation/Localization.h"

namespace lf {

using namespace ui;

namespace {

// Card, the mascot's column, then the page's content.
View page(CardBackground::Wash wash, View content) {
    // The content takes all the width left beside the fixed 110-point column and sits at its
    // leading edge, so short and long texts start at the same place.
    FrameLimits wide;
    wide.maxWidth = infinity;
    wide.alignment = Alignment::leading();
    return ZStack({
        View(CardBackground{wash, nullptr}),
        HStack(0, VAlign::center,
               {Spacer().frame(110, 1), content.padding(Edges::trailing, 18).frame(wide)}),
    });
}

}  // namespace

View MicDotView::body(Context& ctx) const {
    // Breathes (1.35 times its size at 0.65 opacity at the peak) only while its page is current, and stops when it
    // leaves the screen: the endless animation is the only thing that repaints this corner of the island.
    State<bool> pulsing = ctx.state(false);
    // Testing active as well brings the dot to rest in the same render that deactivates the page,
    // before the change handler has reset the state.
    const bool peak = active && *pulsing;
    // The inactive branch must supply an ordinary animation: it replaces the repeating one, so the
    // dot settles back to full size.
    const std::optional<Animation> motion =
        active ? Animation::easeInOut(0.8).repeatForever(true) : Animation::defaultAnimation();
    // The state starts false and turns true on appearing, because the animation needs a change of
    // value to start. Resetting it on disappearing makes the next appearance a change again. The
    // handlers capture copies rather than this, since they can run after the view value is gone.
    return Circle()
        .fill(ui::Color::hex("#F97316"))
        .frame(8, 8)
        .scaleEffect(peak ? 1.35 : 1.0)
        .opacity(peak ? 0.65 : 1.0)
        .animation(motion, *pulsing)
        .onAppear([pulsing, active = active] { pulsing.set(active); })
        .onChange<bool>(active, [pulsing](const bool&, const bool& now) { pulsing.set(now); })
        .onDisappear([pulsing] { pulsing.set(false); })
        .testTag("voice.micDot");
}

// Gives a text only when the latest result is a question; no state, no result or another outcome
// gives none.
std::optional<std::string> VoiceListeningView::pendingQuestionText() const {
    if (!state) return std::nullopt;
    const auto& result = state->voiceResult.get();
    if (!result) return std::nullopt;
    if (const auto* q = std::get_if<voice_outcome::Question>(&result->outcome)) return q->text;
    return std::nullopt;
}

View VoiceListeningView::body(Context& ctx) const {
    if (state) ctx.observe(*state);
    if (voice) ctx.observe(*voice);
    // Copied once so that the checks below and the displayed row use the same text.
    const std::string transcript = voice ? voice->commandTranscript.get() : "";
    std::vector<View> rows;
    rows.push_back(HStack(7, VAlign::center,
                          {View(MicDotView{isActive}),
                           Text::verbatim(L("Listening…"))
                               .font(Font::system(14, Weight::semibold))
                               .foregroundColor(ui::Color::hex("#F5F6F8"))
                               .testTag("voice.heading")}));
    // A question takes the place of the invitation but not of the transcript: while the user
    // answers, the question stays above the words heard so far. The invitation shows only when
    // there is neither.
    if (auto question = pendingQuestionText())
        rows.push_back(Text::verbatim(*question)
                           .font(Font::system(12))
                           .foregroundColor(ui::Color::hex("#F97316"))
                           .lineLimit(2)
                           .testTag("voice.question"));
    else if (transcript.empty())
        rows.push_back(Text::verbatim(L("Say your command"))
                           .font(Font::system(12))
                           .foregroundColor(ui::Color::hex("#8E939C"))
                           .testTag("voice.invitation"));
    if (!transcript.empty())
        rows.push_back(Text::verbatim(transcript)
                           .font(Font::system(12))
                           .foregroundColor(ui::Color::hex("#C8CBD0"))
                           .lineLimit(2)
                           .testTag("voice.transcript"));
    return page(CardBackground::Wash::cyan, VStack(6, HAlign::leading, std::move(rows)));
}

View VoiceResultView::body(Context& ctx) const {
    if (state) ctx.observe(*state);
    const auto result = state ? state->voiceResult.get() : std::nullopt;
    // Anything but a success counts as a failure here: a missing result gives a red cross with an
    // empty message, and a question outcome would also be drawn in red.
    const bool success = result && std::holds_alternative<voice_outcome::Success>(result->outcome);
    View row = HStack(6, VAlign::center,
                      {Image::systemName(success ? "checkmark.circle.fill" : "xmark.circle.fill")
                           .font(Font::system(13, Weight::semibold))
                           .foregroundColor(ui::Color::hex(success ? "#34D399" : "#F4505E"))
                           .testTag(success ? "voice.check" : "voice.cross"),
                       Text::verbatim(result ? result->message : "")
                           .font(Font::system(14, Weight::semibold))
                           .foregroundColor(ui::Color::hex("#F5F6F8"))
                           .testTag("voice.message")});
    return page(success ? CardBackground::Wash::green : CardBackground::Wash::red,
                VStack(5, HAlign::leading, {row}));
}

}  // namespace lf
