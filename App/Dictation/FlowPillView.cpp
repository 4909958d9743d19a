/*
 * Draws the pill from its model: a capsule at the screen edge and next to it a bubble with a
 * tooltip, a message or an announcement card. look() reduces phase, hover and running note to one
 * look, from which the capsule's size and content follow. Buttons call the hooks stored in the
 * model, and hovering one writes its tip into the model's tooltip, which the bubble then shows.
 * The mascot, the level bars and the note clock redraw on timelines of their own, without a change
 * in the model.
 */
#include "App/Dictation/FlowPillView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "App/Dictation/FlowAudioBands.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/TextMetrics.h"
#include "YarvoKit/BotEngine.h"
#include "YarvoKit/ColorHex.h"

namespace lf {

using namespace ui;

namespace {

const Color kInk = Color::hex("#E8E9EC");

// Lets a view keep an object that is built later: the state value is a pointer to the holder, and
// filling the holder leaves that pointer as it was.
template <class T>
struct Holder {
    std::shared_ptr<T> value;
};

bool onBottom(const FlowPillModel& m) {
    return *m.edge == FlowPillEdge::bottom;
}

// Items along the edge: a row on the bottom edge, a column on the side edges.
View along(const FlowPillModel& m, double spacing, std::vector<View> items) {
    return onBottom(m) ? HStack(spacing, VAlign::center, std::move(items))
                       : VStack(spacing, HAlign::center, std::move(items));
}

// Inset at both ends of the edge's direction.
Edges ends(const FlowPillModel& m) {
    return onBottom(m) ? Edges::horizontal : Edges::vertical;
}

// The point of a bubble that faces the capsule.
UnitPoint facing(FlowPillEdge edge) {
    switch (edge) {
        case FlowPillEdge::left:
            return UnitPoint::leading();
        case FlowPillEdge::right:
            return UnitPoint::trailing();
        case FlowPillEdge::bottom:
            break;
    }
    return UnitPoint::bottom();
}

// Phases in which the bars move. Locked belongs here although look() gives it a look of its own;
// in the other phases the bars' timeline is paused.
bool isLive(FlowPillModel::Phase p) {
    using P = FlowPillModel::Phase;
    return p == P::listening || p == P::locked || p == P::thinking;
}

}  // namespace

// Drops fractions and shows a start in the future as 0:00. Examples: 59.9 gives 0:59, 75 gives
// 1:15, 3600 gives 1:00:00 and 3725 gives 1:02:05.
std::string flowNoteClock(double seconds) {
    long total = seconds > 0 ? long(seconds) : 0;
    char buf[32];
    if (total < 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld", total / 60, total % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", total / 3600, (total / 60) % 60, total % 60);
    return buf;
}

// ---------------------------------------------------------------------------------------------------------------
// Buttons, announcement card, mascot

View PillButton::body(Context& ctx) const {
    auto hover = ctx.state(false);
    const double side = small ? 24 : 28;
    const Color disc = filled ? Color::white() : Color::white().opacity(*hover ? 0.22 : 0.1);
    View face = ZStack({
                           Circle().fill(disc),
                           Image::systemName(symbol)
                               .font(Font::system(small ? 10 : 12, Weight::bold))
                               .foregroundColor(filled ? Color::black() : Color::white()),
                       })
                    .frame(side, side)
                    .contentShape(Circle());
    auto model = this->model;
    auto tipText = tip;
    return Button(action ? action : [] {}, face)
        .buttonStyle(ButtonStyle::plain)
        .accessibilityLabel(tip)
        .onHover([hover, model, tipText](bool inside) {
            hover.set(inside);
            if (!model) return;
            // On leaving, the tip is removed only if it is still this button's. When the pointer
            // moves to a neighbour whose enter event comes first, the tooltip is already the
            // neighbour's and must stay.
            if (inside)
                model->tooltip = tipText;
            else if (*model->tooltip == std::optional<std::string>(tipText))
                model->tooltip = std::nullopt;
        });
}

View FlowAnnouncementView::body(Context&) const {
    std::vector<View> row{
        Image::systemName(announcement.symbol)
            .font(Font::system(15, Weight::semibold))
            .foregroundColor(Color::hex(announcement.tint)),
        // Its own width up to 270 points, and as many lines as that takes.
        Text::verbatim(announcement.text)
            .font(Font::system(13, Weight::medium))
            .foregroundColor(Color::white())
            .multilineTextAlignment(TextAlignment::leading)
            .fixedSize(false, true)
            .frame(std::min(std::ceil(textWidth(announcement.text, Font::system(13, Weight::medium))), 270.0),
                   std::nullopt, Alignment{HAlign::leading, VAlign::center}),
    };
    if (announcement.action)
        row.push_back(Button(act ? act : [] {},
                             Text::verbatim(*announcement.action)
                                 .font(Font::system(12.5, Weight::bold))
                                 .foregroundColor(Color::black())
                                 .padding(Edges::horizontal, 13)
                                 .frame(std::nullopt, 28)
                                 .background(Capsule().fill(Color::hex("#F5F1EA"))))
                          .buttonStyle(ButtonStyle::plain)
                          .fixedSize());
    // Present with or without an action button, so the card can be closed before its time is up.
    row.push_back(Button(dismiss ? dismiss : [] {},
                         Image::systemName("xmark")
                             .font(Font::system(10, Weight::bold))
                             .foregroundColor(Color::white().opacity(0.6))
                             .frame(22, 22)
                             .background(Circle().fill(Color::white().opacity(0.08))))
                      .buttonStyle(ButtonStyle::plain)
                      .accessibilityLabel(L("flow.ann.dismiss")));
    return HStack(12, VAlign::center, std::move(row))
        .padding(EdgeInsets{10, 16, 10, 10})
        .background(ZStack({
            RoundedRectangle(18).fill(Color::black().opacity(0.95)),
            RoundedRectangle(18).strokeBorder(Color::white().opacity(0.14), 1),
        }))
        .shadow(Color::black().opacity(0.4), 14, 0, 6)
        .fixedSize();
}

View FlowDudadView::body(Context& ctx) const {
    auto holder = ctx.state(std::make_shared<Holder<BotEngine>>());
    auto& slot = holder.get();
    // The engine is built on the first pass and kept in the view's state, so later passes go on
    // with the same motion instead of starting over.
    if (!slot->value) {
        slot->value = std::make_shared<BotEngine>();
        slot->value->isMini = true;
        // If the colour does not parse, the engine keeps the one it was made with.
        if (auto c = cgColorFromHex("#F5F6F8")) slot->value->bodyColor = BotColor::from(*c);
    }
    std::shared_ptr<BotEngine> engine = slot->value;
    // Paused while inactive. The engine advances only inside the draw callback, so the figure then
    // stands still. The callbacks share ownership of the engine.
    return TimelineView(TimelineSchedule::animation(0, !active),
                        [engine](const TimelineContext&) {
                            return Canvas([engine](GraphicsContext& g, Size size) {
                                // A fixed step per drawn frame, whatever the time between frames.
                                engine->update(0.05);
                                engine->draw(g, size);
                            });
                        })
        .onAppear([engine] { engine->setState(BotState::idle, true); });
}

// ---------------------------------------------------------------------------------------------------------------
// The pill

FlowPillView::Look FlowPillView::look(const FlowPillModel& m) {
    using P = FlowPillModel::Phase;
    switch (*m.phase) {
        case P::idle:
            // A running note wins over hover, so the toolbar does not open while one is on.
            if (m.noteStartedAt->has_value()) return Look::note;
            return *m.hovered ? Look::toolbar : Look::resting;
        case P::listening:
        case P::thinking:
            return Look::live;
        case P::locked:
            return Look::handsFree;
        case P::failed:
        case P::pastedAgain:
            break;
    }
    return Look::message;
}

// None for phases without a message; bubble() relies on that to show nothing.
std::optional<std::string> FlowPillView::messageText(FlowPillModel::Phase phase) {
    if (phase == FlowPillModel::Phase::failed) return L("flow.failed");
    if (phase == FlowPillModel::Phase::pastedAgain) return L("flow.pasted-again");
    return std::nullopt;
}

// Must match the message row in content(): 22 for the mascot, 9 for the gap, 26 for 13 points of
// padding at each end, and 2 to spare. The font has to be the same too. A text 100 points wide
// gives 159.
double FlowPillView::messageWidth(const std::string& text) {
    const double width = std::ceil(textWidth(text, Font::system(12, Weight::medium)));
    return width + 22 + 9 + 26 + 2;
}

// Works out the length along the edge and the thickness across it, then swaps them for the side
// edges: the live look is 118 by 34 at the bottom and 34 by 118 at a side.
Size FlowPillView::capsuleSize(const FlowPillModel& m) {
    const bool bottom = onBottom(m);
    double length = 44;
    switch (look(m)) {
        case Look::resting:
            length = 44;
            break;
        case Look::toolbar:
            length = 150;
            break;
        case Look::note:
            // The clock gains an hours part after 3600 s and needs 16 points more. On the side
            // edges the length stays, as the clock shrinks to its width there.
            length = bottom ? (*m.noteHours ? 152 : 136) : 128;
            break;
        case Look::live:
            length = 118;
            break;
        case Look::handsFree:
            length = 158;
            break;
        case Look::message:
            // Side edges have no room for the text and show an icon; the words go into the bubble.
            length = bottom ? messageWidth(messageText(*m.phase).value_or("")) : 76;
            break;
    }
    const double thickness = look(m) == Look::resting ? 8 : 34;
    return bottom ? Size{length, thickness} : Size{thickness, length};
}

namespace {

// Holds references and lives only for one body() call. Callbacks built here outlive it, so they
// must capture copies of the shared pointers and values, never this struct.
struct PillParts {
    const FlowPillView& view;
    const FlowPillModel& m;

    View dudad() const {
        const bool active = *m.phase != FlowPillModel::Phase::idle || *m.hovered;
        // Drawn in a frame of about 36.7 points but taking up only 22 in the row, so the figure
        // reaches past its slot.
        return View(FlowDudadView{active}).frame(22 / 0.6, 22 / 0.6).frame(22, 22);
    }

    View bars() const {
        auto bands = view.bands;
        auto smoother = view.smoother;
        const auto phase = *m.phase;
        const bool thinking = phase == FlowPillModel::Phase::thinking;
        return TimelineView(
            TimelineSchedule::animation(1.0 / 60, !isLive(phase)), [bands, smoother, thinking](const TimelineContext&) {
                std::optional<std::vector<float>> target;
                // While thinking there is no target, and the smoother makes its own wave.
                if (!thinking && bands) {
                    const auto levels = bands->levels();
                    target = std::vector<float>(levels.begin(), levels.end());
                }
                std::vector<double> values(9, 0.0);
                // Each call moves the shared smoother on by one frame, so a second set of bars on
                // the same smoother would disturb its timing.
                if (smoother) values = smoother->frame(Clock::shared().now(), target, thinking);
                std::vector<View> capsules;
                // A value of 0 gives a dot of 3.4 by 3.4 points and a value of 1 a bar 19.4 high,
                // which fits the 22-point row.
                for (size_t i = 0; i < values.size(); ++i)
                    capsules.push_back(
                        Capsule().fill(Color::white().opacity(0.94)).frame(3.4, 3.4 + 16 * values[i]));
                return HStack(3.2, VAlign::center, std::move(capsules)).frame(std::nullopt, 22);
            });
    }

    View dots() const {
        if (onBottom(m)) return bars();
        // The lowest band at the top on the side edges.
        return bars().frame(56.2, 22).rotationEffect(Angle::degrees(90)).frame(22, 56.2);
    }

    View noteContent() const {
        // The start is dereferenced twice below, so an absent one must leave here. This also
        // covers the resting pill, whose hidden content comes through the same path.
        if (!m.noteStartedAt->has_value()) return EmptyView();
        const double start = **m.noteStartedAt;
        const bool bottom = onBottom(m);
        auto stop = view.model;
        Clock& clock = Clock::shared();
        // The display clock's second boundaries fall where the note's do.
        const double from = clock.monotonic() - (clock.now() - start);
        // Each tick computes the time anew from the start, so a late or missed tick leaves no
        // lasting error.
        View time = TimelineView(TimelineSchedule::periodic(from, 1), [start, bottom](const TimelineContext&) {
            View t = Text::verbatim(flowNoteClock(Clock::shared().now() - start))
                         .font(Font::system(bottom ? 12 : 10, Weight::semibold).monospacedDigit())
                         .foregroundColor(kInk)
                         .lineLimit(1)
                         .minimumScaleFactor(0.6);
            // On a side edge the text may take 30 of the capsule's 34 points and shrinks, down to
            // 60%, when it is longer.
            return bottom ? t : t.frame(FrameLimits{.maxWidth = 30});
        });
        View dot = Circle()
                       .fill(Color::hex("#FF453A"))
                       .frame(8, 8)
                       .shadow(Color::hex("#FF453A").opacity(0.6), 3);
        View stopButton = Button(
                              [stop] {
                                  if (stop && stop->stopNote) stop->stopNote();
                              },
                              ZStack({
                                  Circle().fill(Color::white().opacity(0.16)).frame(22, 22),
                                  RoundedRectangle(2).fill(Color::white()).frame(8, 8),
                              }))
                              .buttonStyle(ButtonStyle::plain)
                              .help(L("notes.stop"));
        return bottom ? HStack(8, VAlign::center, {dot, time, stopButton})
                      : VStack(6, HAlign::center, {dot, time, stopButton});
    }

    View content() const {
        using P = FlowPillModel::Phase;
        auto model = view.model;
        // Takes a pointer to the model's member and reads it at the click, not when the view is
        // built, so an owner may set or replace the hook afterwards.
        auto hook = [model](std::function<void()> FlowPillModel::*member) {
            return [model, member] {
                if (model && (model.get()->*member)) (model.get()->*member)();
            };
        };
        const bool bottom = onBottom(m);
        switch (FlowPillView::look(m)) {
            case FlowPillView::Look::toolbar:
                // The mascot's 5 points of padding add to the spacing of 4, setting it 9 points
                // apart from the buttons.
                return along(m, 4,
                             {dudad().padding(bottom ? Edges::trailing : Edges::bottom, 5),
                              PillButton{"mic.fill", L("flow.tip.dictate %@", *m.keyLabel), model, false, false,
                                         hook(&FlowPillModel::dictate)},
                              PillButton{"record.circle", L("flow.tip.note"), model, false, false,
                                         hook(&FlowPillModel::toggleNote)},
                              PillButton{"macwindow", L("flow.tip.hub"), model, false, false,
                                         hook(&FlowPillModel::openHub)}})
                    .padding(ends(m), 10)
                    .fixedSize();
            case FlowPillView::Look::handsFree:
                return along(m, 9,
                             {PillButton{"xmark", L("flow.tip.cancel"), model, true, false,
                                         hook(&FlowPillModel::cancelDictation)},
                              dots(),
                              PillButton{"checkmark", L("flow.tip.finish %@", *m.keyLabel), model, true, true,
                                         hook(&FlowPillModel::finishDictation)}})
                    .padding(ends(m), 6)
                    .fixedSize();
            case FlowPillView::Look::message:
                if (!bottom)
                    return VStack(9, HAlign::center,
                                  {dudad(), Image::systemName(*m.phase == P::failed ? "mic.slash.fill"
                                                                                    : "doc.on.clipboard.fill")
                                                .font(Font::system(13, Weight::semibold))
                                                .foregroundColor(kInk)})
                        .padding(Edges::vertical, 13)
                        .fixedSize();
                // At the bottom the message leaves the switch and is built below as mascot plus
                // text.
                break;
            default:
                break;
        }
        View inner = EmptyView();
        // Locked has already returned above, so the default covers listening and thinking.
        switch (*m.phase) {
            case P::failed:
            case P::pastedAgain:
                inner = Text::verbatim(FlowPillView::messageText(*m.phase).value_or(""))
                            .font(Font::system(12, Weight::medium))
                            .foregroundColor(kInk)
                            .fixedSize();
                break;
            case P::idle:
                inner = noteContent();
                break;
            default:
                inner = dots();
                break;
        }
        return along(m, bottom ? 9 : 7, {dudad(), inner}).padding(ends(m), bottom ? 13 : 10).fixedSize();
    }

    View capsule() const {
        const auto look = FlowPillView::look(m);
        // At rest the content is still built but transparent and half size, so opening can fade
        // and scale it in.
        const bool open = look != FlowPillView::Look::resting;
        const Size size = FlowPillView::capsuleSize(m);
        const Shape shape = Capsule();
        // The content goes over the framed shapes rather than beside them in one stack: at rest it keeps its open
        // size, larger than the bar, and a stack would grow the fill and rims to it, clipping the rim away.
        View layers = ZStack({
                                 shape.fill(Color::black().opacity(open ? 0.94 : 0.28)),
                                 shape.strokeBorder(Color::white().opacity(open ? 0.16 : 0.42), open ? 1 : 1.2),
                                 shape.strokeBorder(Color::hex("#F97316"), 1.5)
                                     .opacity(look == FlowPillView::Look::handsFree ? 0.85 : 0),
                             })
                          .frame(size.width, size.height)
                          .overlay(content()
                                       .opacity(open ? 1 : 0)
                                       .scaleEffect(open ? 1 : 0.5)
                                       .animation(open ? Animation::easeOut(0.2).delay(0.07) : Animation::easeIn(0.1),
                                                  open))
                          .clipShape(shape);
        if (open) layers = layers.shadow(Color::black().opacity(0.35), 10, 0, 4);
        // Keyed to the look, so the capsule springs between sizes when the look changes.
        layers = layers.animation(Animation::spring(0.36, 0.74, 0), look);
        // These 2 points add to the 4 by which the controller insets the panel, so the capsule
        // sits 6 points from the edge of the visible screen.
        switch (*m.edge) {
            case FlowPillEdge::bottom:
                return layers.padding(Edges::bottom, 2);
            case FlowPillEdge::left:
                return layers.padding(Edges::leading, 2);
            case FlowPillEdge::right:
                return layers.padding(Edges::trailing, 2);
        }
        return layers;
    }

    View bubble() const {
        // Bubbles grow out of and shrink towards the side that faces the capsule.
        const UnitPoint anchor = facing(*m.edge);
        auto model = view.model;
        // An announcement hides any tooltip or message until it is dismissed.
        if (const auto& a = *m.announcement) {
            return View(FlowAnnouncementView{*a,
                                             [model] {
                                                 if (model && model->announcementAction) model->announcementAction();
                                             },
                                             [model] {
                                                 if (model && model->dismissAnnouncement) model->dismissAnnouncement();
                                             }})
                .transition(Transition::opacity().combined(Transition::scale(0.6, anchor)))
                .id(a->id);
        }
        std::optional<std::string> text = *m.tooltip;
        // A tooltip goes before the phase's message. At the bottom the capsule itself holds the
        // message, so it is not repeated here.
        if (!text && !onBottom(m)) text = FlowPillView::messageText(*m.phase);
        if (!text) return EmptyView();
        // The fixed id keeps one bubble when the text changes, for example from one button's tip
        // to the next, instead of running the transition again.
        return Text::verbatim(*text)
            .font(Font::system(12.5, Weight::semibold))
            .foregroundColor(Color::white())
            .padding(Edges::horizontal, 14)
            .frame(std::nullopt, 30)
            .background(ZStack({
                Capsule().fill(Color::black().opacity(0.94)),
                Capsule().strokeBorder(Color::white().opacity(0.14), 1),
            }))
            .fixedSize()
            .transition(Transition::opacity().combined(Transition::scale(0.8, anchor)))
            .id(std::string("bubble"));
    }
};

}  // namespace

View FlowPillView::body(Context& ctx) const {
    // Without this the view would not follow changes in the model. The model must not be null
    // here, though the callbacks do check it.
    ctx.observe(*model);
    const FlowPillModel& m = *model;
    PillParts parts{*this, m};
    View canvas;
    // The spacer pushes the capsule against its screen edge, with the bubble on the inner side.
    // The frames equal FlowPillController::size(), so the content fills the panel and the hot
    // rectangles match what is drawn.
    switch (*m.edge) {
        case FlowPillEdge::bottom:
            canvas = VStack(8, HAlign::center, {Spacer(), parts.bubble(), parts.capsule()}).frame(520, 170);
            break;
        case FlowPillEdge::right:
            canvas = HStack(8, VAlign::center, {Spacer(), parts.bubble(), parts.capsule()}).frame(480, 320);
            break;
        case FlowPillEdge::left:
            canvas = HStack(8, VAlign::center, {parts.capsule(), parts.bubble(), Spacer()}).frame(480, 320);
            break;
    }
    // Separate animations: a spring when the announcement changes and a short ease when the
    // tooltip does.
    return canvas.animation(Animation::spring(0.34, 0.78, 0), *m.announcement)
        .animation(Animation::easeOut(0.15), *m.tooltip);
}

View makeFlowPillRoot(std::shared_ptr<FlowPillModel> model, std::shared_ptr<FlowAudioBands> bands,
                      std::shared_ptr<FlowLevelSmoother> smoother) {
    return FlowPillView{std::move(model), std::move(bands), std::move(smoother)};
}

}  // namespace lf
