/*
 * Builds the colours, controls and wrapping layout that hub pages are put together from. Each
 * body() turns its struct's fields into a chain of view modifiers, and each modifier wraps the
 * result of the one before it, so their order decides what a fill, border or hit area covers.
 * Colours come from the HubTheme functions, apart from a few one-off tints written in place.
 * HubIconButton is the one control here that holds state, its hover flag. HubWrapLayout works in
 * two passes, measuring and then placing, which must break rows at the same items.
 */
#include "App/Hub/HubTheme.h"

#include <algorithm>

#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/Text.h"

namespace lf {

using namespace ui;

namespace HubTheme {
Color window() { return Color::black(); }
Color sidebar() { return Color::black(); }
Color panel() { return Color::hex("#0E0F11"); }
Color card() { return Color::hex("#18191C"); }
Color field() { return Color::hex("#1F2024"); }
Color line() { return Color::white(1, 0.07); }
Color text() { return Color::hex("#F5F6F8"); }
Color body() { return Color::hex("#E1E3E6"); }
Color secondary() { return Color::hex("#8E939C"); }
Color muted() { return Color::hex("#6B7079"); }
Color accent() { return Color::hex("#FB923C"); }
Color onAccent() { return Color::hex("#170C04"); }
Color green() { return Color::hex("#34D399"); }
Color red() { return Color::hex("#FF453A"); }
// The array is built on the first call and lives until the process ends, so the returned reference
// stays valid and nothing depends on the order of static initialisation.
const std::array<Color, 6>& speakers() {
    static const std::array<Color, 6> colors{Color::hex("#3B9EFF"), Color::hex("#34D399"), Color::hex("#A78BFA"),
                                             Color::hex("#F7B32B"), Color::hex("#F472B6"), Color::hex("#22D3EE")};
    return colors;
}
Color speaker(int index) {
    // The clamp has to come before the remainder: in C++ -1 % 6 is -1, which would become a huge
    // size_t index. So -1 gives entry 0, and 7 gives entry 1. The 6 must stay equal to the array's
    // size.
    return speakers()[size_t(std::max(index, 0) % 6)];
}
}  // namespace HubTheme

std::string hubUppercased(const std::string& text) {
    // Qualified with lf:: because `using namespace ui` also brings the view type ui::Text into
    // view here.
    return lf::Text::uppercased(text, Locale::current());
}

View HubCard::body(Context&) const {
    // Padding comes before the frame and the background, so the fill and the border cover the
    // inset and the full width, not just the contents.
    return VStack(12, HAlign::leading, content)
        .padding(padding)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(RoundedRectangle(14).fill(HubTheme::card()))
        .overlay(RoundedRectangle(14).strokeBorder(HubTheme::line(), 1));
}

View HubLabel::body(Context&) const {
    return ui::Text::verbatim(hubUppercased(text))
        .font(Font::system(11.5, Weight::bold))
        .tracking(1.3)
        .foregroundColor(HubTheme::muted());
}

View HubRow::body(Context&) const {
    std::vector<View> column{ui::Text::verbatim(title).font(Font::system(13.5, Weight::medium))};
    // Without a detail the column holds the title alone, so no empty second line takes up height
    // or spacing.
    if (detail)
        column.push_back(ui::Text::verbatim(*detail)
                             .font(Font::system(12))
                             .foregroundColor(HubTheme::secondary())
                             .fixedSize(false, true));
    return HStack(16, VAlign::center, {VStack(3, HAlign::leading, std::move(column)), Spacer(8), control})
        .padding(Edges::vertical, 2);
}

View HubDivider::body(Context&) const {
    return Rectangle().fill(Color::white(1, 0.06)).frame(FrameLimits{.maxWidth = infinity, .minHeight = 1, .maxHeight = 1});
}

CustomButtonStyle hubButtonStyle(bool primary) {
    // The style runs later, at drawing time, so `primary` is captured by value.
    return [primary](const ButtonConfiguration& c) {
        return c.label.font(Font::system(13, primary ? Weight::bold : Weight::semibold))
            .foregroundColor(primary ? HubTheme::onAccent() : HubTheme::text())
            .padding(Edges::horizontal, 14)
            .frame(std::nullopt, 34)
            .background(RoundedRectangle(9).fill(primary ? HubTheme::accent() : Color::hex("#1D1E22")))
            .overlay(RoundedRectangle(9).strokeBorder(primary ? Color::clear() : Color::white(1, 0.10), 1))
            .contentShape(RoundedRectangle(9))
            .opacity(c.isPressed ? 0.75 : 1);
    };
}

View hubButton(const std::string& title, bool primary, std::function<void()> action) {
    return Button(std::move(action), ui::Text::verbatim(title)).buttonStyle(hubButtonStyle(primary));
}

View HubIconButton::body(Context& ctx) const {
    // The state handle is copied into the onHover closure below; setting it there changes what the
    // next run of body() reads as `on`, and both the symbol and the fill follow that one value.
    auto hover = ctx.state(false);
    const bool on = *hover;
    return Button(action, Image::systemName(symbol)
                              .font(Font::system(12, Weight::medium))
                              .foregroundColor(on ? HubTheme::text() : Color::hex("#A4A9B1"))
                              .testTag("hub.icon." + symbol)
                              .frame(28, 28)
                              .background(RoundedRectangle(7).fill(Color::white(1, on ? 0.10 : 0.05)))
                              .contentShape(Rectangle()))
        .buttonStyle(ButtonStyle::plain)
        .onHover([hover](bool in) { hover.set(in); })
        .help(help)
        .accessibilityLabel(help);
}

View HubField::body(Context&) const {
    // Copied so that the closure holds its own callback and not a pointer to this struct. Calling
    // an empty std::function throws, hence the test before the call.
    auto submit = onSubmit;
    return TextField(placeholder, text, TextFieldOptions{.style = TextFieldStyle::plain})
        .font(Font::system(13))
        .onSubmit([submit] {
            if (submit) submit();
        })
        .padding(Edges::horizontal, 12)
        .frame(std::nullopt, 34)
        .background(RoundedRectangle(9).fill(HubTheme::field()))
        .overlay(RoundedRectangle(9).strokeBorder(Color::white(1, 0.10), 1));
}

// Walks the items as placeSubviews does, but only adds up the extent. With spacing 8, a width of
// 100 and items 40, 50 and 30 wide and 20 high, the first two end at 98; the third would end at
// 136, so it starts a second row and the height is 20 + 8 + 20 = 48.
Size HubWrapLayout::sizeThatFits(ProposedSize proposal, const LayoutSubviews& subviews) const {
    const double limit = proposal.width.value_or(infinity);
    double x = 0, y = 0, h = 0, widest = 0;
    for (const auto& item : subviews) {
        const Size s = item.sizeThatFits(ProposedSize::unspecified());
        // The x > 0 test keeps an item wider than the limit on the row it starts; without it such
        // an item would leave an empty row above itself.
        if (x > 0 && x + s.width > limit) {
            y += h + spacing_;
            x = 0;
            h = 0;
        }
        h = std::max(h, s.height);
        x += s.width + spacing_;
        // x already includes the gap after this item, so the gap is taken off again to get the
        // row's true right edge.
        widest = std::max(widest, x - spacing_);
    }
    // A proposed width is returned as it is, even when the rows are narrower. With none, the limit
    // was infinite, everything sits on one row and the widest extent counts. No items give height
    // 0.
    return {proposal.width.value_or(widest), y + h};
}

void HubWrapLayout::placeSubviews(Rect bounds, ProposedSize, const LayoutSubviews& subviews) const {
    double x = bounds.minX(), y = bounds.minY(), h = 0;
    for (const auto& item : subviews) {
        const Size s = item.sizeThatFits(ProposedSize::unspecified());
        // The same break rule as in sizeThatFits, shifted by the bounds' origin. Change both
        // together, or the rows placed here will no longer fit the height reported there.
        if (x > bounds.minX() && x + s.width > bounds.maxX()) {
            x = bounds.minX();
            y += h + spacing_;
            h = 0;
        }
        item.place({x, y}, UnitPoint::topLeading(), ProposedSize{s.width, s.height});
        x += s.width + spacing_;
        h = std::max(h, s.height);
    }
}

View HubWrap(double spacing, std::vector<View> items) {
    return LayoutView(std::make_shared<HubWrapLayout>(spacing), std::move(items));
}

}  // namespace lf
