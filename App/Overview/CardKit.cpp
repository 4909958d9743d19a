/*
 * Builds the small views that cards are put together from, and the layout that wraps chips into
 * rows. Most bodies turn the struct's fields straight into a view; only the context chip and the
 * typing dots keep state, which they get from the context and change once they appear. Both button
 * styles go through one capsule builder and differ only in their colours. The layout works out its
 * rows in one function that serves measuring and placing alike, so both agree as long as they are
 * given the same width.
 */
#include "App/Overview/CardKit.h"

#include "Platform/Foundation/Url.h"

#include <cctype>

#include "Platform/Foundation/MainLoop.h"

namespace lf {

using namespace ui;

Color CardBackground::washColor() const {
    if (!wash) return Color::clear();
    switch (*wash) {
        case Wash::red:
            return Color::hex("#F4505E").opacity(0.55);
        case Wash::green:
            return Color::hex("#34D399").opacity(0.50);
        case Wash::pink:
            return Color::hex("#F472B6").opacity(0.55);
        case Wash::amber:
            return Color::hex("#F5A524").opacity(0.42);
        case Wash::cyan:
            return Color::hex("#22D3EE").opacity(0.38);
        case Wash::indigo:
            return Color::hex("#6366F1").opacity(0.50);
        case Wash::soft:
            return Color::white().opacity(0.08);
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return Color::clear();
}

View CardBackground::body(Context&) const {
    Shape card = RoundedRectangle(20, RoundedCornerStyle::continuous);
    View fill = card.fill(Color::hex("#141518"));
    // Without a wash the glow is clear from end to end: it would draw nothing at the price of a gradient over every
    // pixel of the card repainted.
    if (wash) {
        // The centre lies below the card's bottom edge, at 1.3 times its height, so only the upper
        // part of the glow shows. The colour is gone at 0.7 of the radius, 196 points from the
        // centre: on a card 200 points high the centre is at 260 and the glow ends 64 points below
        // the top. The clip keeps it inside the rounded corners.
        RadialGradient glow{Gradient({{washColor(), 0.0}, {Color::clear(), 0.7}}), UnitPoint{0.5, 1.3}, 0, 280};
        fill = fill.overlay(View(glow).clipShape(card));
    }
    // The rim is laid over the fill and the glow, and the content over both. An empty `content`
    // must not be called, as an empty std::function throws.
    return ZStack({
        fill.overlay(card.stroke(Color::white().opacity(0.035), 1)),
        content ? content() : EmptyView(),
    });
}

namespace {

// Filled by position in the two bodies below, so the order of the fields matters.
struct ButtonColors {
    Color fill, text, hintOutline;
};

// With `verbatim` the title is drawn as it stands, otherwise it goes in as a text key. The order
// of the modifiers counts: the padding comes before the background so that the fill covers it, and
// the clip comes last to round the filled area.
View capsuleButton(const std::string& title, bool verbatim, const std::optional<std::string>& kbd,
                   const std::function<void()>& action, const ButtonColors& colors) {
    return Button(action, HStack(7, VAlign::center,
                                 {
                                     Text(verbatim ? Text::verbatim(title) : Text::key(title))
                                         .font(Font::system(12.5, Weight::medium)),
                                     kbd ? Text::verbatim(*kbd)
                                               .font(Font::system(10.5))
                                               .padding(Edges::horizontal, 4)
                                               .overlay(RoundedRectangle(4, RoundedCornerStyle::continuous)
                                                            .stroke(colors.hintOutline, 1))
                                               .opacity(0.55)
                                         : EmptyView(),
                                 })
                              .padding(Edges::horizontal, 13)
                              .padding(Edges::vertical, 7)
                              .background(colors.fill)
                              .foregroundColor(colors.text)
                              .clipShape(Capsule(RoundedCornerStyle::continuous)))
        .buttonStyle(ButtonStyle::plain);
}

}  // namespace

View PrimaryButton::body(Context&) const {
    return capsuleButton(title, verbatim, kbd, action,
                         {Color::hex("#F5F6F8"), Color::hex("#0B0C0E"), Color::black().opacity(0.4)});
}

View SecondaryButton::body(Context&) const {
    return capsuleButton(title, verbatim, kbd, action,
                         {Color::white().opacity(0.09), Color::hex("#F1F2F4"), Color::white().opacity(0.4)});
}

// The label is drawn as given, so a caller passes text that is already in the user's language.
View StatusBadge::body(Context&) const {
    return HStack(4, VAlign::center,
                  {
                      Circle().fill(ok ? Color::hex("#22C55E") : Color::hex("#F4505E")).frame(6, 6),
                      Text::verbatim(label).font(Font::system(11)).foregroundColor(Color::hex("#8E939C")),
                  });
}

// A file gives its name. A window gives its application's name, followed by a middle dot and the
// host when its address parses and has a non-empty host; otherwise the application's name stands
// alone.
std::string ContextChip::label() const {
    if (auto* f = std::get_if<prompt_context::File>(&context)) return f->name;
    const auto& w = std::get<prompt_context::Window>(context);
    if (w.url)
        if (auto url = Url::parse(*w.url); url && url->host() && !url->host()->empty())
            return w.appName + " \u00B7 " + *url->host();
    return w.appName;
}

// One flag drives both the rim and the scale. The callbacks hold the state handle by value because
// they run after this call has returned.
View ContextChip::body(Context& ctx) const {
    auto glowing = ctx.state(false);
    LinearGradient dot{Gradient::colors({Color::hex("#FF6B5B"), Color::hex("#F7B32B"), Color::hex("#2DD4A7"),
                                         Color::hex("#38BDF8"), Color::hex("#A78BFA")}),
                       UnitPoint::topLeading(), UnitPoint::bottomTrailing()};
    return HStack(6, VAlign::center,
                  {
                      Circle().fill(dot).frame(7, 7),
                      Text::verbatim(label()).font(Font::system(11.5)).foregroundColor(Color::hex("#F1F2F4")),
                  })
        .padding(Edges::horizontal, 10)
        .padding(Edges::vertical, 4)
        .background(Color::white().opacity(0.10))
        .clipShape(Capsule(RoundedCornerStyle::continuous))
        .overlay(Capsule(RoundedCornerStyle::continuous).stroke(Color::white().opacity(*glowing ? 0.75 : 0), 1.5))
        .scaleEffect(*glowing ? 1.06 : 1.0)
        .onAppear([glowing] {
            withAnimation(Animation::spring(0.25, 0.55, 0), [&] { glowing.set(true); });
            // The way back starts 0.45 seconds after the appearance, which leaves the 0.25 second
            // spring time to swell the chip before the rim fades.
            MainLoop::shared().postAfter(
                0.45, [glowing] { withAnimation(Animation::easeOut(0.3), [&] { glowing.set(false); }); });
        });
}

// The flag is set once and stays set: the repeating, reversing animation does the pulsing. Delays
// of 0, 0.14 and 0.28 seconds shift the three dots against each other and so make the wave.
View TypingDotsView::body(Context& ctx) const {
    auto phase = ctx.state(false);
    return HStack(4, VAlign::center,
                  {
                      ForEach(0, 3,
                              [phase](int i) {
                                  return Circle()
                                      .fill(Color::hex("#6B7079"))
                                      .frame(5, 5)
                                      .scaleEffect(*phase ? 1.2 : 0.6)
                                      .animation(Animation::easeInOut(0.45).repeatForever(true).delay(i * 0.14),
                                                 *phase);
                              }),
                  })
        .padding(Edges::horizontal, 2)
        .padding(Edges::vertical, 4)
        .onAppear([phase] { phase.set(true); });
}

// Fills rows greedily in the order of the subviews, each at its ideal size, and returns one
// position per subview relative to the top left corner. With a width of 100, a spacing of 8 and
// chips 40, 50 and 30 wide, the first two sit at 0 and 48 and end at 98; the third would start at
// 106 and moves to the next row.
ChipFlowLayout::Arrangement ChipFlowLayout::rows(double maxW, const LayoutSubviews& subviews) const {
    Arrangement a;
    double x = 0, y = 0, rowHeight = 0, widest = 0;
    for (const auto& s : subviews) {
        Size size = s.sizeThatFits(ProposedSize::unspecified());
        // The test for x > 0 keeps a chip wider than the whole row from leaving an empty row above
        // it: it stays at the start of its own row and sticks out.
        if (x > 0 && x + size.width > maxW) {
            y += rowHeight + spacing;
            rowHeight = 0;
            x = 0;
        }
        a.placements.push_back({x, y});
        rowHeight = std::max(rowHeight, size.height);
        x += size.width + spacing;
        // x already includes the gap after this chip, which is taken off again so that the width
        // ends at the last chip.
        widest = std::max(widest, x - spacing);
    }
    // y moves only when a row is wrapped, so the last row's height is added here. Without subviews
    // the size is zero by zero.
    a.size = {widest > 0 ? widest : 0, y + rowHeight};
    return a;
}

// Without a proposed width it measures for 10 points, which puts practically every chip on a row
// of its own.
Size ChipFlowLayout::sizeThatFits(ProposedSize proposal, const LayoutSubviews& subviews) const {
    return rows(proposal.width.value_or(10), subviews).size;
}

// Computes the rows again from the width really granted, which may wrap differently from the
// measured one. The positions are in the order of the subviews, so one index serves both.
void ChipFlowLayout::placeSubviews(Rect bounds, ProposedSize, const LayoutSubviews& subviews) const {
    Arrangement a = rows(bounds.width, subviews);
    for (size_t i = 0; i < subviews.size(); ++i)
        subviews[i].place({bounds.minX() + a.placements[i].x, bounds.minY() + a.placements[i].y},
                          UnitPoint::topLeading(), ProposedSize::unspecified());
}

// Lets a layout value be called with its children. The view gets its own shared copy, so the
// layout may be a temporary.
View ChipFlowLayout::operator()(std::vector<View> children) const {
    return LayoutView(std::make_shared<ChipFlowLayout>(*this), std::move(children));
}

}  // namespace lf
