#pragma once
// The hub's palette and the controls every hub page is drawn from.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Controls.h"
#include "Platform/UI/View.h"

namespace lf {

namespace HubTheme {
ui::Color window();
ui::Color sidebar();
ui::Color panel();
ui::Color card();
ui::Color field();
ui::Color line();
ui::Color text();
ui::Color body();
ui::Color secondary();
ui::Color muted();
ui::Color accent();
ui::Color onAccent();
ui::Color green();
ui::Color red();
const std::array<ui::Color, 6>& speakers();
// The colour of a speaker's index: negative indexes count as 0, larger ones wrap.
ui::Color speaker(int index);
}  // namespace HubTheme

// Contents stacked leading-aligned 12 apart, inset by `padding`, on a full-width rounded card.
struct HubCard {
    double padding = 18;
    std::vector<ui::View> content;
    ui::View body(ui::Context&) const;
};

// A section label: upper-cased by the locale's rules, small, bold and spaced.
struct HubLabel {
    std::string text;
    ui::View body(ui::Context&) const;
};

// A settings row: title over an optional wrapping detail, the control at the trailing edge.
struct HubRow {
    std::string title;
    std::optional<std::string> detail;
    ui::View control;
    ui::View body(ui::Context&) const;
};

struct HubDivider {
    ui::View body(ui::Context&) const;
};

// The hub's button look: the accent fill when primary, the quiet one otherwise; 75 % opacity while pressed.
ui::CustomButtonStyle hubButtonStyle(bool primary);
// A button with a verbatim title in the hub's look.
ui::View hubButton(const std::string& title, bool primary, std::function<void()> action);

// A 28-point square icon button that lights up under the pointer.
struct HubIconButton {
    std::string symbol;
    std::string help;
    std::function<void()> action;
    ui::View body(ui::Context&) const;
};

// A single-line field on the hub's field fill; Return runs onSubmit.
struct HubField {
    std::string placeholder;
    ui::Binding<std::string> text;
    std::function<void()> onSubmit;
    ui::View body(ui::Context&) const;
};

// Items left to right at their ideal sizes, a new row when the next would pass the right edge.
class HubWrapLayout final : public ui::Layout {
  public:
    explicit HubWrapLayout(double spacing) : spacing_(spacing) {}
    ui::Size sizeThatFits(ui::ProposedSize proposal, const ui::LayoutSubviews& subviews) const override;
    void placeSubviews(ui::Rect bounds, ui::ProposedSize proposal, const ui::LayoutSubviews& subviews) const override;

  private:
    double spacing_;
};
ui::View HubWrap(double spacing, std::vector<ui::View> items);

// Upper-cased by the rules of the app's locale.
std::string hubUppercased(const std::string& text);

}  // namespace lf
