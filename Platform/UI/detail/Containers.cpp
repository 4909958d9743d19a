/*
 * Builds a two-pane split with a draggable divider, and a tab view with a bar of its own. Both
 * public functions only wrap a body struct; the work happens when that body is asked for its view,
 * reading the width or the selection through a Binding and writing user changes back through the
 * same Binding. The tab bar is a Node rather than a composed view because it has to look at the
 * frame's Tab stops after its children are built and register accessible tabs against them.
 */
#include "Platform/UI/Containers.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Platform/UI/detail/Focus.h"
#include "Platform/UI/detail/Nodes.h"

namespace lf::ui {

namespace {

using detail::AccessibleInfo;
using detail::BuildCtx;
using detail::Element;

const Color kDividerColor = Color::white(1, 0.1);
// Wide enough to catch with a pointer, centred on the 1-point line.
constexpr double kGripWidth = 7;

// Lays the two panes out around a one-point divider and, for a resizable column, overlays an
// invisible grip. The sidebar's width lives in the caller's binding when one is given, otherwise
// in state of this view that starts at the ideal width.
struct SplitViewBody {
    View sidebar, detail;
    SidebarColumn column;
    Binding<double> width;

    View body(Context& ctx) const {
        auto own = ctx.state(column.idealWidth);
        auto dragStart = ctx.state(std::optional<double>());
        // std::clamp needs its lower bound not to exceed the upper one, so a maximum below the
        // minimum is raised to it: 200 and 150 give a fixed range of 200 to 200.
        const double lo = column.minWidth, hi = std::max(column.minWidth, column.maxWidth);
        Binding<double> w = width ? width : own.binding();
        double stored = w.get();
        // A NaN or infinite stored width falls back to the ideal one before clamping. The
        // corrected value is used for layout only; the binding is not written until a drag.
        const double current = std::clamp(std::isfinite(stored) ? stored : column.idealWidth, lo, hi);

        View split = HStack(0, VAlign::top,
                            {sidebar.frame(FrameLimits{.minWidth = current,
                                                       .maxWidth = current,
                                                       .maxHeight = infinity,
                                                       .alignment = Alignment::topLeading()}),
                             View(kDividerColor).frame(1).frame(FrameLimits{.maxHeight = infinity}),
                             detail.frame(FrameLimits{.maxWidth = infinity,
                                                      .maxHeight = infinity,
                                                      .alignment = Alignment::topLeading()})});
        if (!column.resizable()) return split;
        // The drag's translation is measured from where it began, so the grip moving under the pointer does not
        // feed back into it.
        // Over the grip the pointer shows that the divider moves sideways.
        View grip = detail::pointerModifier(
                        View(Color::clear())
                            .frame(kGripWidth)
                            .frame(FrameLimits{.maxHeight = infinity})
                            .contentShape(Rectangle()),
                        0x6219,
                        [w, dragStart, current, lo, hi](detail::TapTarget& t, BuildCtx&) {
                            t.cursor = PointerStyle::resizeLeftRight;
                            t.dragMinimum = 1;
                            t.dragChanged = [w, dragStart, current, lo, hi](const DragValue& v) {
                                // The first change of a drag fixes the starting width, and later
                                // ones add the whole translation to it. Starting at 240, a
                                // translation of 30 gives 270, and one of 100 with a maximum of
                                // 300 gives 300.
                                if (!*dragStart) dragStart.set(current);
                                w.set(std::clamp(**dragStart + v.translationWidth(), lo, hi));
                            };
                            // Clearing the start lets the next drag begin from the width shown at
                            // that time; a leftover value would make the divider jump back to
                            // where the earlier drag began.
                            t.dragEnded = [dragStart](const DragValue&) { dragStart.set(std::nullopt); };
                        })
                        .testTag("splitview.grip")
                        .padding(Edges::leading, std::max(0.0, current + 0.5 - kGripWidth / 2));
        // The leading padding centres the grip on the divider: at a width of 200 the line covers
        // 200 to 201, and padding of 200 + 0.5 - 3.5 = 197 puts the grip at 197 to 204. For very
        // narrow sidebars the padding stops at zero.
        return split.overlay(grip, Alignment::leading());
    }
};

// The tab bar: one keyboard control over the row of tabs, and one accessible tab per tab whose keyboard focus is the
// bar's while it is the chosen one.
class TabBarNode : public detail::Node {
  public:
    TabBarNode(std::vector<TabItem> tabs, Binding<int> selection)
        : tabs_(std::move(tabs)), selection_(std::move(selection)) {}

    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        const int count = int(tabs_.size());
        const int chosen = selection_.get();
        // Taps, keys and accessibility presses all pick a tab through this. Indices outside the
        // tabs are dropped, and choosing the current tab again writes nothing to the binding.
        auto choose = [selection = selection_, count](int i) {
            if (i >= 0 && i < count && i != selection.get()) selection.set(i);
        };
        std::vector<std::shared_ptr<Element*>> slots;
        std::vector<View> faces;
        for (int i = 0; i < count; ++i) {
            const TabItem& t = tabs_[size_t(i)];
            std::vector<View> label;
            if (!t.systemImage.empty()) label.push_back(Image::systemName(t.systemImage).font(Font::system(11)));
            label.push_back(Text::key(t.titleKey).font(Font::system(12, i == chosen ? Weight::semibold : Weight::medium)));
            View face = HStack(5, label)
                            .fixedSize()
                            .padding(Edges::horizontal, 12)
                            .padding(Edges::vertical, 4)
                            .background(RoundedRectangle(6).fill(Color::white(1, i == chosen ? 0.2 : 0)))
                            .contentShape(Rectangle())
                            .onTapGesture([choose, i] { choose(i); })
                            .testTag("tab." + std::to_string(i));
            slots.push_back(std::make_shared<Element*>(nullptr));
            faces.push_back(detail::labelSource(face, slots.back()));
        }
        View bar = HStack(2, faces).padding(2).background(RoundedRectangle(8).fill(Color::white(1, 0.08)));
        bar = detail::keyboardControl(bar, {[choose, chosen, count](const KeyEvent& e, const Rect&) {
                                                if (!e.modifiers.none()) return KeyPressResult::ignored;
                                                switch (e.key) {
                                                    case Key::left:
                                                        choose(std::max(0, chosen - 1));
                                                        break;
                                                    case Key::right:
                                                        // Stops at the last tab instead of wrapping. Without
                                                        // tabs this yields -1, which choose rejects.
                                                        choose(std::min(count - 1, chosen + 1));
                                                        break;
                                                    case Key::home:
                                                        choose(0);
                                                        break;
                                                    case Key::end:
                                                        choose(count - 1);
                                                        break;
                                                    default:
                                                        return KeyPressResult::ignored;
                                                }
                                                return KeyPressResult::handled;
                                            },
                                            8, std::nullopt});
        // Remembering the count lets the bar's own stop be found by position afterwards, whatever
        // stops were added earlier in the frame.
        const size_t stopsBefore = ctx.frame->focusables.size();
        buildView(bar, ctx, out);
        // The control registers its Tab stop before building what it holds.
        const uint64_t barFocus = ctx.env->isEnabled && ctx.frame->focusables.size() > stopsBefore
                                      ? ctx.frame->focusables[stopsBefore].id
                                      : 0;
        for (int i = 0; i < count; ++i) {
            AccessibleInfo info{.role = AccessibilityRole::tab,
                                .name = localized(tabs_[size_t(i)].titleKey),
                                .checked = i == chosen,
                                .press = [choose, i] { choose(i); }};
            // Adding the index to the salt gives each tab its own id under the bar's. The slots
            // are read here, after buildView, because they start out null.
            detail::registerAccessible(ctx, detail::mix(ctx.id, 0x7AB0 + uint64_t(i)), *slots[size_t(i)], info,
                                       i == chosen ? barFocus : 0);
        }
    }

  private:
    std::vector<TabItem> tabs_;
    Binding<int> selection_;
};

struct TabViewBody {
    std::vector<TabItem> tabs;
    Binding<int> selection;

    View body(Context&) const {
        const int chosen = selection.get();
        // A selection outside the tabs, such as -1 or one left over from a longer list, shows
        // empty content rather than indexing past the end.
        View content = chosen >= 0 && size_t(chosen) < tabs.size() ? tabs[size_t(chosen)].content : EmptyView();
        View bar = View(std::make_shared<TabBarNode>(tabs, selection));
        return VStack(0, HAlign::center,
                      {bar.padding(Edges::vertical, 8), View(kDividerColor).frame(std::nullopt, 1),
                       // Each tab's content has an identity of its own: state of one tab never shows in another.
                       content.id(chosen).frame(FrameLimits{
                           .maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})});
    }
};

}  // namespace

View NavigationSplitView(View sidebar, View detail, SidebarColumn column, Binding<double> width) {
    return View(SplitViewBody{std::move(sidebar), std::move(detail), column, std::move(width)});
}

View TabView(std::vector<TabItem> tabs, Binding<int> selection) {
    return View(TabViewBody{std::move(tabs), std::move(selection)});
}

}  // namespace lf::ui
