/*
 * Draws the hover capsule from what MachineVitals publishes. An observed projection decides when
 * to rebuild, and body() then reads the same values again to draw them, so the two have to stay in
 * step.
 */
#include "App/Island/VitalsHoverLine.h"

#include "App/Island/MachineVitals.h"

namespace lf {

using namespace ui;

// The first match wins, so heat hides the rest: hot 0.4 with busy 1 still gives the heat colour.
ui::Color VitalsHoverLine::dotColor(const DudadMood& mood) {
    if (mood.hot > 0) return ui::Color::hex("#FF6B4A");
    if (mood.busy > 0) return ui::Color::hex("#3B9EFF");
    if (mood.full > 0) return ui::Color::hex("#A78BFA");
    return ui::Color::hex("#F5A524");
}

View VitalsHoverLine::body(Context& ctx) const {
    if (!vitals) return EmptyView();
    // What it shows: nothing until the pointer rests on the island, then the summary and its dot's colour. The
    // samples every 3 s (a busy processor's share changes at each) build nothing while it is hidden.
    ctx.observe(*vitals, [v = vitals] {
        const auto& s = v->summary.get();
        // Only the text and the dot's colour count as a change; a mood that shifts without
        // altering either yields an equal pair.
        return v->hovered.get() && s ? std::optional(std::pair{*s, dotColor(v->mood.get())}) : std::nullopt;
    });
    const auto& summary = vitals->summary.get();
    const bool visible = vitals->hovered.get() && summary.has_value();
    View capsule = EmptyView();
    if (visible)
        capsule = HStack(6, VAlign::center,
                         {
                             Circle().fill(dotColor(vitals->mood.get())).frame(6, 6).testTag("vitals.dot"),
                             Text::verbatim(*summary)
                                 .font(Font::system(11, Weight::semibold))
                                 .foregroundColor(ui::Color::hex("#E1E3E6"))
                                 .lineLimit(1)
                                 .fixedSize(false, true),
                         })
                      .padding(Edges::horizontal, 10)
                      .padding(Edges::vertical, 5)
                      .background(Capsule().fill(ui::Color::black().opacity(0.92)))
                      .overlay(Capsule().stroke(ui::Color::white().opacity(0.12), 1))
                      .transition(Transition::opacity().combined(Transition::offset(0, -4)))
                      .testTag("vitals.line");
    // The outer stack is there even when the capsule is not, giving the fade something lasting to
    // run in. A 200 by 32 island puts the centre at (100, 50), and clicks pass through.
    return ZStack({capsule})
        .animation(Animation::easeOut(0.18), visible)
        .fixedSize()
        .position(islandW / 2, islandH + 18)
        .allowsHitTesting(false);
}

}  // namespace lf
