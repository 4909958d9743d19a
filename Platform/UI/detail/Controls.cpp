/*
 * Builds the interactive controls, from buttons, pickers and sliders to lists and text fields, out
 * of plain views plus entries registered with the current frame. Much of the work is wrapped in
 * dynamic, so views are made at build time from the environment and the graph, and pointer,
 * keyboard and accessibility handlers then lead to the same binding or action. Modifiers such as
 * buttonStyle and onSubmit write environment values, which the controls inside them read back by
 * key. Key handlers run after the build, so they read the bindings afresh instead of relying on
 * the values that were drawn.
 */
#include "Platform/UI/Controls.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <cmath>

#include "Platform/UI/detail/Focus.h"
#include "Platform/UI/detail/Nodes.h"
#include "Platform/UI/detail/TextEditing.h"

namespace lf::ui {

namespace {
// Fallback pasteboard that keeps the text inside the process. Until something is set, string()
// returns no value, and a paste then leaves the field as it was.
struct MemoryPasteboard : Pasteboard {
    std::optional<std::string> value;
    std::optional<std::string> string() const override { return value; }
    void setString(const std::string& s) override { value = s; }
};
MemoryPasteboard& memoryBoard() {
    static MemoryPasteboard board;
    return board;
}
// Returns a reference to the static pointer itself, so that setGeneral can assign through it. Null
// means nothing is installed and general() falls back to the in-memory board.
Pasteboard*& installedBoard() {
    static Pasteboard* board = nullptr;
    return board;
}
}  // namespace

Pasteboard& Pasteboard::general() {
    Pasteboard* b = installedBoard();
    return b ? *b : memoryBoard();
}
// Only the pointer is kept and ownership stays with the caller, so the board must outlive its use
// here or be replaced first. Passing null goes back to the in-memory board.
void Pasteboard::setGeneral(Pasteboard* board) {
    installedBoard() = board;
}

}  // namespace lf::ui

namespace lf::ui::detail {

namespace {

// Each key pairs a name in the environment's value map with a default. The modifiers at the end of
// the document's last namespace write under these names, and what they store has to have exactly
// the key's type, which is why some of them wrap or spell out the type.
const EnvironmentKey<ButtonStyle> kButtonStyle{"lf.buttonStyle", ButtonStyle::automatic};
const EnvironmentKey<CustomButtonStyle> kCustomStyle{"lf.customButtonStyle", nullptr};
const EnvironmentKey<std::function<void()>> kSubmit{"lf.onSubmit", nullptr};
const EnvironmentKey<std::function<void()>> kExit{"lf.onExit", nullptr};
const EnvironmentKey<std::optional<KeyboardShortcut>> kShortcut{"lf.shortcut", std::nullopt};
const EnvironmentKey<Binding<bool>> kFocus{"lf.focus", Binding<bool>()};

const Color kAccent = Color::hex("#0A84FF");

// Registers something with the frame while building, then builds the child.
class RegisterNode : public ModifierNode {
  public:
    RegisterNode(View child, std::function<void(BuildCtx&)> fn) : ModifierNode(std::move(child)), fn_(std::move(fn)) {}
    // The callback runs before the child is built, so whatever it adds to the frame comes ahead of
    // anything the child adds to the same list.
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        fn_(ctx);
        buildView(child_, ctx, out);
    }
    std::function<void(BuildCtx&)> fn_;
};

// A view built from the build context (identity, graph, environment) at build time.
class DynamicNode : public Node {
  public:
    explicit DynamicNode(std::function<View(BuildCtx&)> fn) : fn_(std::move(fn)) {}
    // The function runs again on each build of this node, so reads of bindings, focus and
    // environment inside it are current. The view it returns is built under the same context and
    // therefore shares this node's id.
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        View v = fn_(ctx);
        buildView(v, ctx, out);
    }
    std::function<View(BuildCtx&)> fn_;
};
View dynamic(std::function<View(BuildCtx&)> fn) {
    return View(std::make_shared<DynamicNode>(std::move(fn)));
}

// Gives code that has only a BuildCtx a persistent state, by opening a child context whose
// identity comes from the salt. Two states of one control need different salts: the stepper uses
// 0x51 and 0x52 so that pressing one half does not light up the other.
template <class T>
State<T> stateAt(BuildCtx& ctx, uint64_t salt, T initial) {
    BuildCtx c = ctx.child(salt);
    Context context(c, c.id);
    return context.state(std::move(initial));
}

// A press-tracking tap on a label: `pressed` follows the pointer, the action runs on release inside, at every
// click: a second press soon after the first (a double click to the desktop) presses again.
View pressable(View v, State<bool> pressed, std::function<void()> action, bool enabled) {
    return pointerModifier(v, 0x7A9, [pressed, action, enabled](TapTarget& t, BuildCtx&) {
        // A disabled control leaves the target without handlers, so neither the pressed look nor
        // the action can be triggered through it.
        if (!enabled) return;
        t.count = 0;
        t.onPress = [pressed](bool on) {
            // Writing only on a real change avoids setting state for pointer reports that repeat
            // the same answer.
            if (*pressed != on) pressed.set(on);
        };
        t.action = [action](Point) {
            if (action) action();
        };
    });
}

}  // namespace

// ---- Buttons ---------------------------------------------------------------------------------------------------

View makeButton(std::function<void()> action, View label) {
    // Everything is decided at build time: the style comes from the environment, the look from the
    // pressed state, and the action is wired to pointer, keyboard, shortcut and accessibility
    // alike. The order of wrapping matters, since the style has to be applied before pressable and
    // keyboardControl enclose the result.
    return dynamic([action, label](BuildCtx& ctx) {
        const Environment& env = *ctx.env;
        bool enabled = env.isEnabled;
        auto pressed = stateAt(ctx, 0xB7, false);
        // The shortcut is registered anew with each frame and only for an enabled button that has
        // an action, so disabling the button also withdraws its shortcut on the next build.
        if (auto sc = env[kShortcut]; sc && enabled && action) ctx.frame->shortcuts.emplace_back(*sc, action);
        View v = label;
        // Masking with enabled keeps a button that is disabled in the middle of a press from
        // staying drawn as pressed.
        bool isPressed = *pressed && enabled;
        // A custom style takes precedence over the built-in ones, whatever kButtonStyle says. The
        // built-in buttonStyle modifier has to erase the custom entry for this reason.
        if (auto custom = env[kCustomStyle]) {
            v = custom(ButtonConfiguration{label, isPressed});
        } else {
            switch (env[kButtonStyle]) {
                case ButtonStyle::plain:
                    v = v.opacity(isPressed ? 0.6 : 1);
                    break;
                case ButtonStyle::borderless:
                    v = v.foregroundColor(kAccent).opacity(isPressed ? 0.6 : 1);
                    break;
                case ButtonStyle::automatic:
                case ButtonStyle::bordered:
                    v = v.padding(Edges::horizontal, 8)
                            .padding(Edges::vertical, 3)
                            .background(RoundedRectangle(5).fill(Color::white(1, isPressed ? 0.22 : 0.12)));
                    break;
                case ButtonStyle::borderedProminent:
                    v = v.padding(Edges::horizontal, 8)
                            .padding(Edges::vertical, 3)
                            .foregroundColor(Color::white())
                            .background(RoundedRectangle(5).fill(isPressed ? kAccent.lighter(-0.15) : kAccent));
                    break;
            }
        }
        // Dimming comes after the style has been chosen, so custom styles are dimmed too and need
        // not handle the disabled state themselves.
        if (!enabled) v = v.opacity(0.4);
        // The shortcut is the button's, not its label's.
        v = v.transformEnvironment([](Environment& e) { e.values.erase(kShortcut.name); });
        AccessibleInfo access{.role = AccessibilityRole::button, .press = action};
        return keyboardControl(pressable(v, pressed, action, enabled), {[action](const KeyEvent& e, const Rect&) {
                                                                            // Passing true accepts Return as well as Space,
                                                                            // unlike the toggle, which passes false. Without an
                                                                            // action the key is reported as ignored and stays
                                                                            // available to other handlers.
                                                                            if (!action || !isPressKey(e, true))
                                                                                return KeyPressResult::ignored;
                                                                            action();
                                                                            return KeyPressResult::handled;
                                                                        },
                                                                        5, access});
    });
}

// ---- Toggles, pickers, sliders, menus --------------------------------------------------------------------------

namespace {
// What a toggle draws, on or off in either style: the same views every time, made once.
View toggleControl(bool on, ToggleStyle style) {
    auto make = [](bool on, ToggleStyle style) {
        if (style == ToggleStyle::switchStyle)
            return ZStack(Alignment{on ? HAlign::trailing : HAlign::leading, VAlign::center},
                          {Capsule().fill(on ? kAccent : Color::white(1, 0.18)),
                           Circle().fill(Color::white()).frame(16, 16).padding(2)})
                .frame(32, 20);
        return ZStack({RoundedRectangle(3).fill(on ? kAccent : Color::white(1, 0.08)),
                       RoundedRectangle(3).strokeBorder(Color::white(1, on ? 0 : 0.3), 1),
                       on ? Image::systemName("checkmark").font(Font::system(9, Weight::bold)).foregroundColor(Color::white())
                          : EmptyView()})
            .frame(14, 14);
    };
    static const std::array<View, 4> controls = {make(false, ToggleStyle::switchStyle),
                                                 make(true, ToggleStyle::switchStyle),
                                                 make(false, ToggleStyle::checkbox), make(true, ToggleStyle::checkbox)};
    // The index must follow the order of the array: the switch takes 0 when off and 1 when on, the
    // checkbox 2 and 3. A checkbox that is on gives 2 + 1 = 3.
    return controls[(style == ToggleStyle::switchStyle ? 0 : 2) + (on ? 1 : 0)];
}
}  // namespace

View makeToggle(View label, Binding<bool> isOn, ToggleStyle style) {
    // The control alone is the keyboard stop and carries the accessibility record, while the
    // pointer target is the whole row, so a click on the label flips the toggle too. The label's
    // slot links the two for assistive technology.
    return dynamic([label, isOn, style](BuildCtx& ctx) {
        bool on = isOn.get(), enabled = ctx.env->isEnabled;
        auto pressed = stateAt(ctx, 0x70, false);
        View control = toggleControl(on, style);
        // Space flips it; Return is left to the window's default button.
        auto labelSlot = std::make_shared<Element*>(nullptr);
        AccessibleInfo access{.role = AccessibilityRole::toggle,
                              .label = labelSlot,
                              .value = [on] { return std::string(on ? "1" : "0"); },
                              .checked = on,
                              .press = [isOn] { isOn.set(!isOn.get()); }};
        control = keyboardControl(control, {[isOn](const KeyEvent& e, const Rect&) {
                                                if (!isPressKey(e, false)) return KeyPressResult::ignored;
                                                // Negates the binding's value at the time of the key
                                                // rather than the captured on, so two presses before
                                                // the next build flip it twice instead of writing
                                                // the same value again.
                                                isOn.set(!isOn.get());
                                                return KeyPressResult::handled;
                                            },
                                            style == ToggleStyle::switchStyle ? 10.0 : 3.0, access});
        View named = labelSource(label, labelSlot);
        // A switch sits at the trailing end, pushed there by the spacer, while a checkbox comes
        // before its label.
        View row =
            style == ToggleStyle::switchStyle ? HStack(8, {named, Spacer(), control}) : HStack(6, {control, named});
        if (!enabled) row = row.opacity(0.4);
        return pressable(
            row.contentShape(Rectangle()), pressed, [isOn] { isOn.set(!isOn.get()); }, enabled);
    });
}

}  // namespace lf::ui::detail

namespace lf::ui {
using namespace detail;

namespace {
// Steps a picker's choice, stopping at either end.
void stepChoice(const Binding<int>& selected, int count, int step) {
    int next = std::clamp(selected.get() + step, 0, count - 1);
    // The binding is written only when the choice really moves. With three titles and the last one
    // chosen, a step of 1 gives clamp(3, 0, 2) = 2, which equals the current choice, so nothing is
    // set.
    if (count > 0 && next != selected.get()) selected.set(next);
}
std::function<KeyPressResult(const KeyEvent&, const Rect&)> pickerArrows(Binding<int> selected, int count) {
    return [selected, count](const KeyEvent& e, const Rect&) {
        if (!e.modifiers.none()) return KeyPressResult::ignored;
        // Left and Up step back, Right and Down step forward, and 0 marks a key that is not an
        // arrow. At either end an arrow still counts as handled, so it does not move on to another
        // handler.
        int step = e.key == Key::left || e.key == Key::up ? -1 : e.key == Key::right || e.key == Key::down ? 1 : 0;
        if (step == 0) return KeyPressResult::ignored;
        stepChoice(selected, count, step);
        return KeyPressResult::handled;
    };
}
// Describes a picker for assistive technology. The title is a copy taken when the picker is made,
// whereas increment and decrement read the binding when they are called.
AccessibleInfo pickerAccess(std::shared_ptr<Element*> label, const std::vector<std::string>& titles,
                            Binding<int> selected) {
    int current = selected.get(), count = int(titles.size());
    // A selection outside the titles is described by an empty string instead of being used as an
    // index.
    std::string title = current >= 0 && current < count ? titles[size_t(current)] : "";
    return {.role = AccessibilityRole::picker,
            .label = std::move(label),
            .value = [title] { return title; },
            .increment = [selected, count] { stepChoice(selected, count, 1); },
            .decrement = [selected, count] { stepChoice(selected, count, -1); }};
}
}  // namespace

View PickerView(View label, std::vector<std::string> titles, Binding<int> selected, PickerStyle style) {
    // The same slot goes to the accessibility record and to labelSource, which ties the picker's
    // label to its control. It starts out null, so the element behind it is only available once
    // the label has been built.
    auto labelSlot = std::make_shared<Element*>(nullptr);
    AccessibleInfo access = pickerAccess(labelSlot, titles, selected);
    label = labelSource(label, labelSlot);
    // The segmented style shows the choices side by side and needs nothing from the graph, so it
    // is composed directly. The menu style below has to reach the graph's menu presenter and is
    // therefore finished inside dynamic.
    if (style == PickerStyle::segmented) {
        std::vector<View> segments;
        int current = selected.get();
        for (size_t i = 0; i < titles.size(); ++i) {
            bool on = int(i) == current;
            segments.push_back(Text::verbatim(titles[i])
                                   .font(Font::system(12, on ? Weight::medium : Weight::regular))
                                   .foregroundColor(on ? Color::white() : Color::white(1, 0.7))
                                   .padding(Edges::horizontal, 10)
                                   .padding(Edges::vertical, 3)
                                   .frame(FrameLimits{.maxWidth = infinity})
                                   .background(RoundedRectangle(4).fill(on ? Color::white(1, 0.2) : Color::clear()))
                                   .contentShape(Rectangle())
                                   .onTapGesture([selected, i] { selected.set(int(i)); })
                                   .testTag("segment." + titles[i]));
        }
        return HStack(8, {label, keyboardControl(HStack(2, segments)
                                                     .padding(2)
                                                     .background(RoundedRectangle(6).fill(Color::white(1, 0.06)))
                                                     .fixedSize(true, true),
                                                 {pickerArrows(selected, int(titles.size())), 6, access})});
    }
    int current = selected.get();
    std::string title = current >= 0 && size_t(current) < titles.size() ? titles[size_t(current)] : "";
    std::vector<MenuItem> items;
    for (size_t i = 0; i < titles.size(); ++i) {
        MenuItem m = MenuItem::button(titles[i], [selected, i] { selected.set(int(i)); });
        // Marks the current choice in the menu. The items are copied into the closures below, so
        // the mark reflects the selection at the time the picker was made.
        m.checked = int(i) == current;
        items.push_back(std::move(m));
    }
    View face = HStack(4, {Text::verbatim(title).font(Font::system(12)),
                           Image::systemName("chevron.up.chevron.down").font(Font::system(8))})
                    .padding(Edges::horizontal, 8)
                    .padding(Edges::vertical, 3)
                    .background(RoundedRectangle(5).fill(Color::white(1, 0.1)));
    auto arrows = pickerArrows(selected, int(titles.size()));
    View menu = dynamic([face, items, arrows, access](BuildCtx& ctx) {
        Graph* g = ctx.graph;
        // The closures hold the graph as a raw pointer and may be called after it is gone. The
        // weak token tells them so, and it has to be tested before the pointer is touched.
        std::weak_ptr<bool> alive = g->aliveToken();
        AccessibleInfo info = access;
        // An accessibility press brings no rectangle with it, so the menu opens at the last
        // pointer position; the key handler below does get one and uses it.
        info.press = [g, alive, items] {
            if (!alive.expired() && g->menuPresenter) g->menuPresenter(items, g->lastPointer());
        };
        // Space or Return opens the menu below the picker; the arrows step through the choices in place.
        return keyboardControl(Menu(face, items), {[g, alive, items, arrows](const KeyEvent& e, const Rect& r) {
                                                       // The press keys count as handled even when no
                                                       // presenter is installed. Other keys go on to the
                                                       // arrow stepping, which decides for itself whether
                                                       // to take them.
                                                       if (isPressKey(e, true)) {
                                                           if (!alive.expired() && g->menuPresenter)
                                                               g->menuPresenter(items, {r.minX(), r.maxY()});
                                                           return KeyPressResult::handled;
                                                       }
                                                       return arrows(e, r);
                                                   },
                                                   5, info});
    });
    return HStack(8, {label, menu});
}

View ListView(std::vector<std::pair<uint64_t, View>> rows, Binding<std::optional<size_t>> selectedIndex) {
    // Rows carry a stable identity while the selection is a position. The row views use the
    // identity, the binding holds the index, and the key handler needs both: the index to select
    // and the identity to scroll.
    return dynamic([rows, selectedIndex](BuildCtx& ctx) {
        Graph* g = ctx.graph;
        // Comparing this optional with a row's index is false when nothing is selected, so no row
        // gets the highlight then.
        std::optional<size_t> chosen = selectedIndex.get();
        std::weak_ptr<bool> alive = g->aliveToken();
        // The list is a Tab stop of its own; its rows' controls stay stops too.
        const uint64_t focusId = mix(ctx.id, 0x115F);
        std::vector<std::pair<uint64_t, View>> shown;
        std::vector<uint64_t> ids;
        for (size_t i = 0; i < rows.size(); ++i) {
            // Kept in the same order as the rows, so that ids[i] is the identity of the row at
            // index i when the arrows ask for it to be scrolled into view.
            ids.push_back(rows[i].first);
            shown.emplace_back(rows[i].first,
                               rows[i]
                                   .second.padding(Edges::horizontal, 8)
                                   .padding(Edges::vertical, 4)
                                   .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                                   .background(RoundedRectangle(5).fill(chosen == i ? kAccent.opacity(0.35)
                                                                                    : Color::clear()))
                                   .contentShape(Rectangle())
                                   .onTapGesture([selectedIndex, i, g, alive, focusId] {
                                       // The list takes the keys: a field or note being edited lets them go, so
                                       // the arrows move the selection.
                                       if (!alive.expired()) g->setFocus(focusId);
                                       // Set outside the token check, so the selection still
                                       // follows the tap when the graph is gone and only the focus
                                       // change is skipped.
                                       selectedIndex.set(i);
                                   }));
        }
        auto arrows = [selectedIndex, ids, g, alive](const KeyEvent& e) {
            bool down = e.key == Key::down;
            // Anything but a plain Up or Down is passed on, as are the arrows of an empty list,
            // for which n - 1 below would wrap around. The token is checked here because the rest
            // uses the graph.
            if ((!down && e.key != Key::up) || !e.modifiers.none() || ids.empty() || alive.expired())
                return KeyPressResult::ignored;
            size_t n = ids.size();
            auto cur = selectedIndex.get();
            // With nothing selected, Down starts at the first row and Up at the last: among five
            // rows, 0 and 4. From row 4 Down stays at 4, and from row 0 Up stays at 0, where
            // subtracting from the unsigned index would wrap around.
            size_t next = !cur ? (down ? 0 : n - 1) : down ? std::min(*cur + 1, n - 1) : (*cur > 0 ? *cur - 1 : 0);
            selectedIndex.set(next);
            g->scrollRequest = Graph::ScrollRequest{ids[next], std::nullopt};  // just into view
            // The scroll request is only a field stored on the graph, so a new frame is asked for
            // explicitly. It comes after the request so that the request is already in place when
            // the frame is built.
            g->invalidator()();
            return KeyPressResult::handled;
        };
        // The arrows are attached as a key handler on the list and again as the handler of its
        // focus target below; both run the same lambda.
        View list = ScrollView(LazyVStack(0, HAlign::leading, {ForEachIdentified(std::move(shown))})).onKeyPress(arrows);
        // The ring is drawn around the list while the list itself holds the focus. The negative
        // padding moves it 2.5 points outward, so it does not cover the rows.
        if (g->focusedId() == focusId)
            list = list.overlay(RoundedRectangle(6).stroke(kAccent.opacity(0.85), 2.5).padding(-2.5));
        // The focus target goes in before the list is built, so the list's stop precedes those of
        // the controls in its rows. A disabled list registers none and cannot be reached by Tab.
        return View(std::make_shared<RegisterNode>(list, [focusId, arrows](BuildCtx& c) {
            if (!c.env->isEnabled) return;
            FocusTarget ft;
            ft.id = focusId;
            ft.keyboardControl = true;
            ft.onKey = arrows;
            c.frame->focusables.push_back(std::move(ft));
        }));
    });
}

View Menu(View label, std::vector<MenuItem> items) {
    // A menu is a plain button whose action hands the items to the graph's presenter, so it takes
    // its press handling and disabled look from makeButton. When no presenter is installed,
    // pressing it does nothing.
    return dynamic([label, items](BuildCtx& ctx) {
        Graph* g = ctx.graph;
        std::weak_ptr<bool> alive = g->aliveToken();
        return Button(
                   [g, alive, items] {
                       if (!alive.expired() && g->menuPresenter) g->menuPresenter(items, g->lastPointer());
                   },
                   label)
            .buttonStyle(ButtonStyle::plain);
    });
}

}  // namespace lf::ui

namespace lf::ui::detail {

namespace {
// A number typed by assistive technology; none for anything else.
std::optional<double> numberIn(const std::string& s) {
    bool ok = false;
    double v = QString::fromStdString(s).trimmed().toDouble(&ok);
    // The finite check is needed besides ok because QString also parses words such as "inf" and
    // "nan". Surrounding spaces are dropped: " 12.5 " gives 12.5, while "abc" gives no value.
    return ok && std::isfinite(v) ? std::optional(v) : std::nullopt;
}

// Draws the track from the width that GeometryReader reports and turns pointer positions into
// values with that same width. Taps and drags share setFromX, so a click jumps to the value under
// the pointer and a drag follows it from there.
View sliderTrack(Binding<double> value, double lo, double hi, std::optional<double> step) {
    return GeometryReader([value, lo, hi, step](const GeometryProxy& g) {
               double w = g.size.width, knob = 16;
               // A range of 1 stands in when the bounds are equal or reversed, so the division on
               // the next line has a positive divisor.
               double range = hi > lo ? hi - lo : 1;
               double f = std::clamp((value.get() - lo) / range, 0.0, 1.0);
               auto setFromX = [value, lo, range, step, w, knob](double x) {
                   // The knob's centre travels from half a knob to half a knob short of the end,
                   // so that much is taken off both sides. With a width of 216 and a knob of 16
                   // the travel is 200, and x = 108 gives (108 - 8) / 200 = 0.5. The floor of 1
                   // guards against a track no wider than its knob.
                   double t = std::clamp((x - knob / 2) / std::max(1.0, w - knob), 0.0, 1.0);
                   double v = lo + t * range;
                   // Steps are counted from the lower bound, not from zero: with lo 1 and step 2
                   // the stops are 1, 3 and 5, and a raw value of 3.6 becomes 1 + round(1.3) * 2 =
                   // 3.
                   if (step && *step > 0) v = lo + std::round((v - lo) / *step) * *step;
                   value.set(v);
               };
               // Track, filled part and knob are stacked from the leading edge. The fill ends at
               // the knob's centre, half a knob beyond the knob's offset, so its end is hidden
               // beneath the knob.
               return ZStack(Alignment{HAlign::leading, VAlign::center},
                             {Capsule().fill(Color::white(1, 0.15)).frame(std::nullopt, 4),
                              Capsule().fill(kAccent).frame(knob / 2 + f * (w - knob), 4),
                              Circle().fill(Color::white()).frame(knob, knob).offset(f * (w - knob), 0)})
                   .frame(w, 20)
                   .contentShape(Rectangle())
                   .onTapGestureAt([setFromX](Point p) { setFromX(p.x); })
                   .onDragGesture([setFromX](const DragValue& d) { setFromX(d.location.x); },
                                  [setFromX](const DragValue& d) { setFromX(d.location.x); }, 0);
           })
        .frame(std::nullopt, 20);
}
}  // namespace

// Adds keys, accessibility and the disabled look to the track. Keyboard and assistive changes go
// through moveTo, while the pointer uses the track's own conversion from position to value.
View makeSlider(Binding<double> value, double lo, double hi, std::optional<double> step) {
    View slider = sliderTrack(value, lo, hi, step);
    // The arrows move by the step (a twentieth of the range without one); Home and End go to the ends.
    auto moveTo = [value, lo, hi](double v) { value.set(std::clamp(v, std::min(lo, hi), std::max(lo, hi))); };
    // A zero or negative step counts as no step. From 0 to 50 that gives 2.5 per key press. With
    // reversed bounds and no step the result is negative, so Right still moves towards hi; the
    // accessibility range takes the absolute value.
    const double by = step && *step > 0 ? *step : (hi - lo) / 20;
    // The described value and range are copies from the moment the slider is made; increment and
    // decrement read the binding again when they run.
    const double now = value.get();
    AccessibleInfo access{.role = AccessibilityRole::slider,
                          .value = [now] { return QString::number(now, 'g', 6).toStdString(); },
                          .range = AccessibilityRange{now, std::min(lo, hi), std::max(lo, hi), std::abs(by)},
                          .increment = [value, moveTo, by] { moveTo(value.get() + by); },
                          .decrement = [value, moveTo, by] { moveTo(value.get() - by); },
                          .setValue = [moveTo](const std::string& s) {
                              // Text that is not a finite number is dropped and leaves the value
                              // as it was. A number outside the bounds is moved to the nearest one
                              // by moveTo.
                              if (auto v = numberIn(s)) moveTo(*v);
                          }};
    // A disabled slider takes no drag (its gestures read the environment) and shows so, as the toggles do.
    slider = dynamic([slider](BuildCtx& ctx) { return ctx.env->isEnabled ? slider : slider.opacity(0.4); });
    return keyboardControl(slider, {[value, lo, hi, by, moveTo](const KeyEvent& e, const Rect&) {
                                        if (!e.modifiers.none()) return KeyPressResult::ignored;
                                        switch (e.key) {
                                            case Key::left:
                                            case Key::down:
                                                moveTo(value.get() - by);
                                                break;
                                            case Key::right:
                                            case Key::up:
                                                moveTo(value.get() + by);
                                                break;
                                            case Key::home:
                                                // Home goes to lo and End to hi as they were passed
                                                // in, even when lo is the larger of the two.
                                                moveTo(lo);
                                                break;
                                            case Key::end:
                                                moveTo(hi);
                                                break;
                                            default:
                                                return KeyPressResult::ignored;
                                        }
                                        return KeyPressResult::handled;
                                    },
                                    10, access});
}

View makeStepper(View label, Binding<double> value, double lo, double hi, double step) {
    // Ordering the bounds once here lets the clamps below, the tests for each half and the
    // accessibility range rely on lo not exceeding hi.
    if (hi < lo) std::swap(lo, hi);
    // Written as a negated comparison so that NaN is caught along with zero and negative steps;
    // all of them become 1.
    if (!(step > 0)) step = 1;
    return dynamic([label, value, lo, hi, step](BuildCtx& ctx) {
        bool enabled = ctx.env->isEnabled;
        // A value set outside the range from elsewhere steps back into it rather than further out.
        auto moveBy = [value, lo, hi](double by) { value.set(std::clamp(value.get() + by, lo, hi)); };
        double v = value.get();
        auto labelSlot = std::make_shared<Element*>(nullptr);
        AccessibleInfo access{.role = AccessibilityRole::stepper,
                              .label = labelSlot,
                              .value = [v] { return QString::number(v, 'g', 6).toStdString(); },
                              .range = AccessibilityRange{v, lo, hi, step},
                              .increment = [moveBy, step] { moveBy(step); },
                              .decrement = [moveBy, step] { moveBy(-step); },
                              .setValue = [value, lo, hi](const std::string& s) {
                                  if (auto n = numberIn(s)) value.set(std::clamp(*n, lo, hi));
                              }};
        // Makes one half of the stepper. It captures by reference, which is fine because it is
        // called only while this build is running; the action it hands on captures its own copies.
        // The salt keeps the pressed state of the two halves apart.
        auto half = [&](const char* text, bool can, std::function<void()> act, uint64_t salt, const char* tag) {
            auto pressed = stateAt(ctx, salt, false);
            View face = Text::verbatim(text)
                            .font(Font::system(12, Weight::medium))
                            .frame(18, 18)
                            .background(Color::white(1, *pressed && can ? 0.16 : 0))
                            .opacity(can ? 1 : 0.35)
                            .contentShape(Rectangle())
                            .testTag(tag);
            // A half that can go no further takes no presses, even though the stepper as a whole
            // is enabled.
            return pressable(face, pressed, std::move(act), enabled && can);
        };
        // Each half is tested only against the bound it moves towards. With a stored value above
        // hi, plus is off while minus still works and brings the value back into range.
        View buttons = HStack(0, {half("\u2212", v > lo, [moveBy, step] { moveBy(-step); }, 0x51, "stepper.minus"),
                                  View(Color::white(1, 0.18)).frame(1, 12),
                                  half("+", v < hi, [moveBy, step] { moveBy(step); }, 0x52, "stepper.plus")})
                           .background(RoundedRectangle(5).fill(Color::white(1, 0.1)))
                           .clipShape(RoundedRectangle(5))
                           .fixedSize(true, true);
        // The two halves form one keyboard stop, and the arrows use the same moveBy as the
        // buttons. At a bound a key is still handled, though the value does not change.
        buttons = keyboardControl(buttons, {[value, moveBy, lo, hi, step](const KeyEvent& e, const Rect&) {
                                                if (!e.modifiers.none()) return KeyPressResult::ignored;
                                                switch (e.key) {
                                                    case Key::left:
                                                    case Key::down:
                                                        moveBy(-step);
                                                        break;
                                                    case Key::right:
                                                    case Key::up:
                                                        moveBy(step);
                                                        break;
                                                    case Key::home:
                                                        // Home and End write the bounds directly; they need
                                                        // no clamping because they are the limits
                                                        // themselves.
                                                        value.set(lo);
                                                        break;
                                                    case Key::end:
                                                        value.set(hi);
                                                        break;
                                                    default:
                                                        return KeyPressResult::ignored;
                                                }
                                                return KeyPressResult::handled;
                                            },
                                            5, access});
        View row = HStack(8, {labelSource(label, labelSlot), buttons});
        return enabled ? row : row.opacity(0.4);
    });
}

}  // namespace lf::ui::detail

namespace lf::ui {
using namespace detail;

View Stepper(View label, Binding<double> value, double minimum, double maximum, double step) {
    return makeStepper(std::move(label), std::move(value), minimum, maximum, step);
}

View ProgressView(std::optional<double> value) {
    // A given value draws a bar, and no value at all selects the spinner further down.
    if (value) {
        // Values outside 0 to 1 are limited so that the fill does not leave the track: 1.7 draws a
        // full bar and -0.2 an empty one.
        double f = std::clamp(*value, 0.0, 1.0);
        return GeometryReader([f](const GeometryProxy& g) {
                   return ZStack(
                       Alignment{HAlign::leading, VAlign::center},
                       {Capsule().fill(Color::white(1, 0.12)), Capsule().fill(kAccent).frame(g.size.width * f)});
               })
            .frame(std::nullopt, 4);
    }
    // Spins by changing state once. It is first built with the state false at 0 degrees, and
    // onAppear then sets it to true, which changes the rotation to 360 under the repeating linear
    // animation. Both ends look alike, so the repeat shows no jump.
    struct Spinner {
        View body(Context& ctx) const {
            auto spinning = ctx.state(false);
            std::vector<View> ticks;
            // Eight ticks stand 45 degrees apart, each moved out from the centre and then turned
            // into place. Their opacity climbs from 0.25 for the first to 1 for the last, which
            // gives the fading tail.
            for (int i = 0; i < 8; ++i)
                ticks.push_back(Capsule()
                                    .fill(Color::white(1, 0.25 + 0.75 * i / 7.0))
                                    .frame(2, 5)
                                    .offset(0, -5.5)
                                    .rotationEffect(Angle::degrees(45.0 * i)));
            return ZStack(ticks)
                .frame(16, 16)
                .rotationEffect(Angle::degrees(*spinning ? 360 : 0))
                .animation(Animation::linear(0.9).repeatForever(false), *spinning)
                .onAppear([spinning] { spinning.set(true); });
        }
    };
    return View(Spinner{});
}

View Label(std::string titleKey, std::string systemImage) {
    return HStack(6, {Image::systemName(systemImage), Text::key(std::move(titleKey))});
}

// The content stretches to the available width while keeping to the leading edge, so the
// background spans the box even when the content is narrow.
View GroupBox(View content, View label) {
    return VStack(6, HAlign::leading,
                  {label.font(Font::system(11, Weight::medium)),
                   content.frame(FrameLimits{.maxWidth = infinity, .alignment = {HAlign::leading, VAlign::center}})})
        .padding(10)
        .background(RoundedRectangle(8).fill(Color::white(1, 0.05)));
}

View Section(View header, std::vector<View> rows, View footer) {
    std::vector<View> body;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Dividers go between rows and not before the first: three rows get two. The leading
        // padding of 10 lines the divider up with the rows' own inset.
        if (i > 0) body.push_back(Divider().padding(Edges::leading, 10));
        body.push_back(rows[i].padding(Edges::horizontal, 10).padding(Edges::vertical, 7).frame(
            FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}));
    }
    // The group is composed even when there are no rows, but then an empty view takes its place
    // below, so no empty rounded box is drawn between header and footer.
    View group = VStack(0, HAlign::leading, body)
                     .background(RoundedRectangle(8).fill(Color::white(1, 0.05)))
                     .overlay(RoundedRectangle(8).strokeBorder(Color::white(1, 0.08), 1));
    return VStack(6, HAlign::leading,
                  {header.font(Font::system(11, Weight::semibold))
                       .foregroundColor(Color::white(1, 0.55))
                       .padding(Edges::leading, 4),
                   rows.empty() ? EmptyView() : group,
                   footer.font(Font::system(11)).foregroundColor(Color::white(1, 0.45)).padding(Edges::leading, 4)});
}

View Form(std::vector<View> sections) {
    return VStack(18, HAlign::leading, std::move(sections)).padding(16);
}

View DisclosureGroup(View label, Binding<bool> isExpanded, View content) {
    // Read once when the group is made. A closed group puts an empty view where the content would
    // be, so the content is left out of the tree and not just hidden.
    bool open = isExpanded.get();
    return VStack(4, HAlign::leading,
                  {HStack(5, {Image::systemName("chevron.right")
                                  .font(Font::system(9, Weight::semibold))
                                  .rotationEffect(Angle::degrees(open ? 90 : 0)),
                              label})
                       .contentShape(Rectangle())
                       .onTapGesture([isExpanded] { isExpanded.set(!isExpanded.get()); }),
                   open ? content.padding(Edges::leading, 14) : EmptyView()});
}

}  // namespace lf::ui

namespace lf::ui::detail {

// ---- Text fields ---------------------------------------------------------------------------------------------

namespace {

// The anchor stays where a selection began and the cursor is the end that moves, so the cursor may
// come before the anchor. Equal values mean a bare caret. Both count QString's UTF-16 units, not
// visible characters.
struct Selection {
    int anchor = 0, cursor = 0;
    bool operator==(const Selection&) const = default;
    int lo() const { return std::min(anchor, cursor); }
    int hi() const { return std::max(anchor, cursor); }
};

// Moves by one visible character, so the caret and deletion do not split a surrogate pair or a
// combining sequence. From 0, a character of two units leads to 2. The finder returns -1 when
// there is no further boundary, which becomes the end or the start of the text.
int graphemeStep(const QString& s, int pos, int dir) {
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    f.setPosition(std::clamp(pos, 0, int(s.size())));
    int next = dir > 0 ? int(f.toNextBoundary()) : int(f.toPreviousBoundary());
    return next < 0 ? (dir > 0 ? int(s.size()) : 0) : next;
}

// Yields one bullet per visible character, not per UTF-16 unit, so the bullets cannot be indexed
// with positions of the text; maskedIndex converts them.
QString masked(const QString& s) {
    QString out;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    while (f.toNextBoundary() > 0) out += QChar(0x2022);
    return out;
}

// Maps a position in the text to the same position in its bullets.
int maskedIndex(const QString& s, int pos) {
    // Counts the character boundaries up to the position. For a letter, a two-unit character and
    // another letter, the boundaries are 1, 3 and 4, so position 3 becomes 2. Position 2, inside
    // the wide character, counts only the first and gives 1.
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    int n = 0;
    while (true) {
        int b = int(f.toNextBoundary());
        if (b < 0 || b > pos) break;
        ++n;
    }
    return n;
}

// Separates the variants that share makeTextField: secure masks what is drawn and blocks copying,
// and editor selects the multi-line path whatever the axis.
enum class FieldKind { field, secure, editor };

}  // namespace

// The paddings of 6 and 4 are repeated as insets in makeTextField, where they serve the caret
// rectangle and the hit test. Changing them here alone would shift both.
View fieldChrome(View content, bool focused) {
    return content.padding(Edges::horizontal, 6)
        .padding(Edges::vertical, 4)
        .background(RoundedRectangle(6).fill(Color::white(1, 0.06)))
        .overlay(RoundedRectangle(6).strokeBorder(focused ? kAccent : Color::white(1, 0.15), 1));
}

namespace {

View makeTextField(std::string placeholder, Binding<std::string> text, TextFieldOptions options, FieldKind kind) {
    // Builds a field in two parts: a focus target whose handlers edit the text and selection, then
    // the line as drawn, with selection, caret and sideways scroll. Multi-line fields leave early
    // for makeEditor. Selection, composed text and scroll are kept under separate salts so that
    // they survive rebuilds.
    return dynamic([=](BuildCtx& ctx) {
        const Environment& env = *ctx.env;
        Graph* g = ctx.graph;
        uint64_t id = ctx.id;
        // The start value lies far beyond ordinary text and is clamped to the length wherever it
        // is used, so the text need not be measured first. The same clamping covers text that was
        // shortened from outside while the stored selection stayed put.
        auto sel = stateAt(ctx, 0x5E1, Selection{1 << 30, 1 << 30});  // the caret starts at the end
        // Text an input method is composing at the caret (and its caret in it), shown underlined until committed.
        // Dropped when the field loses focus (the input method starts again on the next field).
        auto composing = *stateAt(ctx, 0x5E3, std::make_shared<std::pair<std::string, int>>());
        // The contents are cleared in place and the shared pointer is kept, so handlers made by
        // earlier builds see the cleared text as well.
        if (g->focusedId() != id) *composing = {};
        // How far a single-line field is scrolled sideways; follows the caret without asking for a frame.
        std::shared_ptr<double> scrollX = *stateAt(ctx, 0x5E2, std::make_shared<double>(0));
        bool focused = g->focusedId() == id;
        bool enabled = env.isEnabled;
        bool multiline = kind == FieldKind::editor || options.axis == Axis::vertical;
        auto submit = env[kSubmit];
        auto exitCommand = env[kExit];
        // The editor takes over text, keys and caret for several lines. Only the settings it needs
        // are passed on, and the frame around it and the dimming are added here.
        if (multiline) {
            EditorSpec spec{placeholder, text};
            spec.isEditor = kind == FieldKind::editor;
            // An editor has fixed limits, while a growing field uses its own range, repaired if
            // need be: a range of 0 to 0 becomes 1 to 1, and a maximum below the minimum is raised
            // to it.
            spec.minLines = spec.isEditor ? 3 : std::max(1, options.lineRange.first);
            spec.maxLines = spec.isEditor ? 1000 : std::max(spec.minLines, options.lineRange.second);
            spec.submit = submit;
            spec.exitCommand = exitCommand;
            spec.focusBinding = env[kFocus];
            View editor = makeEditor(ctx, spec);
            // Only the presence of this entry is tested, not its value.
            // scrollContentBackgroundHidden adds it to drop the border around an editor.
            const bool editorChrome = !(env.values.count("lf.editorChromeHidden"));
            if (options.style == TextFieldStyle::roundedBorder || (spec.isEditor && editorChrome))
                editor = fieldChrome(editor, g->focusedId() == id);
            return env.isEnabled ? editor : editor.opacity(0.4);
        }
        QFont qf = toQFont(env.font);
        QString value = QString::fromStdString(text.get());
        Selection s = *sel;
        // Only the local copy is brought into range for drawing; the state is not written during
        // the build.
        s.anchor = std::clamp(s.anchor, 0, int(value.size()));
        s.cursor = std::clamp(s.cursor, 0, int(value.size()));

        // All edits of a single-line field pass through here, and the caller must have clamped the
        // selection already. In "hello" with 1 to 3 selected, inserting "X" gives "h" + "X" +
        // "lo", with the caret after the insertion at 2.
        auto replace = [text, sel](const QString& current, Selection at, const QString& with) {
            QString next = current.left(at.lo()) + with + current.mid(at.hi());
            int c = at.lo() + int(with.size());
            text.set(next.toStdString());
            sel.set({c, c});
        };
        // A disabled field registers no focus target, so it gets neither keys nor composed text.
        if (enabled) {
            FocusTarget ft;
            ft.id = id;
            ft.binding = env[kFocus];
            // A secure field takes no composed text, because what is being composed would be drawn
            // in the clear at the caret.
            if (kind != FieldKind::secure)
                ft.onPreedit = [text, sel, replace, composing, redraw = g->invalidator()](const std::string& pre,
                                                                                      int caret) {
                    // Composing over a selection replaces it, as typing would.
                    QString cur = QString::fromStdString(text.get());
                    Selection at = *sel;
                    at = {std::clamp(at.anchor, 0, int(cur.size())), std::clamp(at.cursor, 0, int(cur.size()))};
                    // Only non-empty composed text removes the selection. An empty string, as when
                    // composing ends, leaves the selected text alone.
                    if (!pre.empty() && at.lo() != at.hi()) replace(cur, at, {});
                    // A report that repeats the text and caret already stored asks for no new
                    // frame.
                    if (composing->first == pre && composing->second == caret) return;
                    *composing = {pre, caret};
                    redraw();
                };
            ft.onText = [text, sel, replace, composing](const std::string& typed) {
                // Typed text arriving here ends the composition, so the underlined text is cleared
                // first and is not drawn beside its committed form.
                composing->first.clear();
                QString cur = QString::fromStdString(text.get());
                Selection at = *sel;
                QString t = QString::fromStdString(typed);
                // The line cannot break, so newlines in typed or pasted text become spaces.
                t.replace(QChar('\n'), QChar(' '));
                replace(cur, {std::clamp(at.anchor, 0, int(cur.size())), std::clamp(at.cursor, 0, int(cur.size()))}, t);
            };
            ft.onKey = [=](const KeyEvent& e) -> KeyPressResult {
                // Read from the binding rather than taken from the captured value, because the
                // text may have changed since this build. The selection is clamped against this
                // current length.
                QString cur = QString::fromStdString(text.get());
                Selection at = *sel;
                at.anchor = std::clamp(at.anchor, 0, int(cur.size()));
                at.cursor = std::clamp(at.cursor, 0, int(cur.size()));
                bool shortcut = e.modifiers.control || e.modifiers.command;
                // With Shift the anchor stays and only the cursor moves. Without it, Left and
                // Right first collapse a selection to its edge and ignore the target: with 2 to 5
                // selected, Left goes to 2 and Right to 5. Home and End go straight to their
                // target.
                auto move = [&](int to) {
                    Selection n{e.modifiers.shift ? at.anchor : to, to};
                    if (!e.modifiers.shift && at.anchor != at.cursor && (e.key == Key::left || e.key == Key::right))
                        n = e.key == Key::left ? Selection{at.lo(), at.lo()} : Selection{at.hi(), at.hi()};
                    sel.set(n);
                    return KeyPressResult::handled;
                };
                switch (e.key) {
                    case Key::returnKey:
                        // Return is taken even without a submit action, so it does not go on to
                        // another handler while the field has the keys.
                        if (submit) submit();
                        return KeyPressResult::handled;
                    case Key::escape:
                        // Without an exit command Escape is passed on, so that something outside
                        // the field can still react to it.
                        if (exitCommand) {
                            exitCommand();
                            return KeyPressResult::handled;
                        }
                        return KeyPressResult::ignored;
                    case Key::backspace:
                        // With no selection, the selection is first stretched over the
                        // neighbouring character and then deleted like any other. At the start of
                        // the text it stays empty and nothing is removed.
                        if (at.anchor == at.cursor) at.anchor = graphemeStep(cur, at.cursor, -1);
                        replace(cur, at, {});
                        return KeyPressResult::handled;
                    case Key::deleteForward:
                        if (at.anchor == at.cursor) at.anchor = graphemeStep(cur, at.cursor, 1);
                        replace(cur, at, {});
                        return KeyPressResult::handled;
                    case Key::left:
                        return move(graphemeStep(cur, at.cursor, -1));
                    case Key::right:
                        return move(graphemeStep(cur, at.cursor, 1));
                    case Key::home:
                    // A single line has nowhere to go up or down, so Up acts as Home and Down as
                    // End.
                    case Key::up:
                        return move(0);
                    case Key::end:
                    case Key::down:
                        return move(int(cur.size()));
                    case Key::tab:
                        // Tab is left unhandled so that it does not insert anything and can be
                        // used to move the focus.
                        return KeyPressResult::ignored;
                    case Key::space:
                        replace(cur, at, QStringLiteral(" "));
                        return KeyPressResult::handled;
                    case Key::character:
                        // Character keys leave the switch and are sorted out below, as a shortcut
                        // or as text.
                        break;
                }
                if (shortcut) {
                    // Lower-casing makes the shortcuts work with Shift or Caps Lock as well.
                    QString k = QString::fromStdString(e.text).toLower();
                    if (k == "a") {
                        sel.set({0, int(cur.size())});
                        return KeyPressResult::handled;
                    }
                    bool secure = kind == FieldKind::secure;
                    // Copy and cut need a selection; without one the key falls through to the end
                    // of this block and is ignored.
                    if ((k == "c" || k == "x") && at.lo() != at.hi()) {
                        if (secure) return KeyPressResult::handled;  // never leaves the field
                        Pasteboard::general().setString(cur.mid(at.lo(), at.hi() - at.lo()).toStdString());
                        if (k == "x") replace(cur, at, {});
                        return KeyPressResult::handled;
                    }
                    if (k == "v") {
                        if (auto pasted = Pasteboard::general().string()) {
                            QString t = QString::fromStdString(*pasted);
                            t.replace(QChar('\n'), QChar(' '));
                            replace(cur, at, t);
                        }
                        return KeyPressResult::handled;
                    }
                    // Other combinations are passed on instead of having their letter inserted as
                    // text.
                    return KeyPressResult::ignored;
                }
                // Keys that bring no text have nothing to insert and are left to other handlers.
                if (e.text.empty()) return KeyPressResult::ignored;
                QString t = QString::fromStdString(e.text);
                t.replace(QChar('\n'), QChar(' '));
                replace(cur, at, t);
                return KeyPressResult::handled;
            };
            ctx.frame->focusables.push_back(std::move(ft));
        }

        // What is drawn: the text (bullets when secure) or the placeholder, the selection and the caret, and what an
        // input method is composing at the caret.
        bool secure = kind == FieldKind::secure;
        QString shown = secure ? masked(value) : value;
        // The selection is kept in positions of the text, but everything below measures the drawn
        // string, so a secure field converts each position to its bullet first.
        int shownLo = secure ? maskedIndex(value, s.lo()) : s.lo();
        int shownHi = secure ? maskedIndex(value, s.hi()) : s.hi();
        int shownCursor = secure ? maskedIndex(value, s.cursor) : s.cursor;
        const QString pre = focused && !secure ? QString::fromStdString(composing->first) : QString();
        if (!pre.isEmpty()) {
            // The composed text is placed into the drawn string only; the binding does not hold it
            // yet. With "abcd", the cursor at 2, "xy" composed and its caret at 1, the line shows
            // "abxycd" with the caret at 3. Setting both ends equal also suppresses the selection.
            shown = value.left(s.cursor) + pre + value.mid(s.cursor);
            shownLo = shownHi = shownCursor = s.cursor + std::clamp(composing->second, 0, int(pre.size()));
        }
        // Positions are measured with the environment's font against the reference device. The hit
        // test below builds its metrics the same way, so clicks and drawn caret agree.
        QFontMetricsF fm(qf, referenceDevice());
        double lineH = fm.height();
        View body;
        if (shown.isEmpty())
            body = Text::verbatim(placeholder).foregroundColor(Color::white(1, 0.35)).lineLimit(1);
        else if (!pre.isEmpty())
            body = (Text::verbatim(value.left(s.cursor).toStdString()) + Text::verbatim(pre.toStdString()).underline() +
                    Text::verbatim(value.mid(s.cursor).toStdString()))
                       .lineLimit(1);
        else
            body = Text::verbatim(shown.toStdString()).lineLimit(1);
        std::vector<View> layers;
        // Added before the text so that the highlight lies behind it. The test is the opposite of
        // the caret's below, so a focused field draws one or the other.
        if (focused && shownLo != shownHi) {
            double x0 = fm.horizontalAdvance(shown.left(shownLo)), x1 = fm.horizontalAdvance(shown.left(shownHi));
            layers.push_back(Rectangle().fill(kAccent.opacity(0.45)).frame(x1 - x0, lineH).offset(x0, 0));
        }
        layers.push_back(body);
        if (focused && shownLo == shownHi) {
            double x = fm.horizontalAdvance(shown.left(shownCursor));
            // Added last, so the caret lies on top of the text.
            layers.push_back(Rectangle().fill(kAccent).frame(1, lineH).offset(x, 0));
        }
        // The line keeps its full width and slides under the field so that the caret stays in view.
        double caretX = fm.horizontalAdvance(shown.left(shownCursor));
        double lineW = shown.isEmpty() ? 0 : fm.horizontalAdvance(shown);
        View line = ZStack(Alignment::topLeading(), layers).fixedSize(true, false);
        // Adjusts the stored scroll once the width is known. With a width of 100, a scroll of 0
        // and the caret at 130, the scroll becomes 130 + 1 - 100 = 31, which puts the one-point
        // caret at 99 to 100.
        View content = GeometryReader([line, scrollX, caretX, lineW, focused, lineH](const GeometryProxy& g) {
                           double w = g.size.width, caretRoom = 1;
                           double& x = *scrollX;
                           // Only a focused field follows its caret; otherwise the caret would
                           // pull the line along in a field nobody is editing.
                           if (focused) {
                               if (caretX + caretRoom - x > w) x = caretX + caretRoom - w;
                               if (caretX < x) x = caretX;
                           }
                           // Keeps the line from sliding past either end. After a deletion it
                           // moves back to fill the field, and a line that fits, with room for the
                           // caret, returns to 0.
                           x = std::clamp(x, 0.0, std::max(0.0, lineW + caretRoom - w));
                           return line.offset(-x, 0).frame(w, lineH, Alignment::leading());
                       })
                           .frame(std::nullopt, lineH)
                           .clipped();
        if (options.style == TextFieldStyle::roundedBorder) content = fieldChrome(content, focused);
        if (!enabled) return content.opacity(0.4);
        double inset = options.style == TextFieldStyle::roundedBorder ? 6 : 0;
        // Input methods show what they compose at the caret, wherever the line has slid to.
        auto where = std::make_shared<Element*>(nullptr);
        // The caret's rectangle needs measurements made after the target was registered, so the
        // target is looked up again by id.
        for (auto& t : ctx.frame->focusables)
            if (t.id == id)
                t.caret = [where, inset, caretX, scrollX, lineH]() -> std::optional<Rect> {
                    // The element is looked up when the rectangle is asked for, and there is none
                    // until the field has been built. Reading the scroll through its pointer
                    // likewise picks up changes made during layout.
                    const Element* e = *where;
                    if (!e) return std::nullopt;
                    const double insetY = inset > 0 ? 4 : 0;
                    return Rect{e->absOrigin.x + inset + caretX - *scrollX, e->absOrigin.y + insetY, 1, lineH};
                };
        // The slot is attached outside the border, so the element's origin is the outer corner and
        // the insets have to be added to reach the text.
        content = labelSource(content, where);
        return pointerModifier(content, 0xF1E, [g, id, sel, value, secure, qf, inset, scrollX](TapTarget& t, BuildCtx&) {
            t.cursor = PointerStyle::iBeam;
            t.action = [g, id, sel, value, secure, qf, inset, scrollX](Point p) {
                g->setFocus(id);
                // The caret goes to the nearest character boundary under the click.
                QFontMetricsF m(qf, referenceDevice());
                QString shown = secure ? masked(value) : value;
                int best = 0;
                double bestD = 1e9;
                for (int i = 0; i <= shown.size(); ++i) {
                    // Finds each boundary's position as drawn: its advance, plus the border's
                    // inset, minus how far the line has slid. With an inset of 6 and a scroll of
                    // 31, an advance of 130 lies at 105.
                    double d = std::abs(m.horizontalAdvance(shown.left(i)) + inset - *scrollX - p.x);
                    if (d < bestD) bestD = d, best = i;
                }
                int pos = best;
                // The index found counts bullets, so the same number of visible characters is
                // walked in the real text. Two bullets over a letter and a two-unit character give
                // position 3.
                if (secure) {
                    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, value);
                    pos = 0;
                    for (int i = 0; i < best; ++i) pos = std::max(0, int(f.toNextBoundary()));
                }
                sel.set({pos, pos});
            };
        });
    });
}

}  // namespace

}  // namespace lf::ui::detail

namespace lf::ui {

using namespace detail;

View Button(std::function<void()> action, View label) {
    return makeButton(std::move(action), std::move(label));
}
View Button(const char* titleKey, std::function<void()> action) {
    return Button(std::move(action), Text(titleKey));
}
View Toggle(View label, Binding<bool> isOn, ToggleStyle style) {
    return makeToggle(std::move(label), std::move(isOn), style);
}
View Slider(Binding<double> value, double minimum, double maximum, std::optional<double> step) {
    return makeSlider(std::move(value), minimum, maximum, step);
}
namespace {
// The closures read and write the binding directly, so assistive technology gets the text of the
// moment and what it enters bypasses the field's selection and key handling.
AccessibleInfo fieldAccess(AccessibilityRole role, const std::string& placeholder, const Binding<std::string>& text) {
    return {.role = role,
            .name = placeholder,
            .value = [text] { return text.get(); },
            .setValue = [text](const std::string& v) { text.set(v); }};
}
}  // namespace

View TextField(std::string placeholder, Binding<std::string> text, TextFieldOptions options) {
    // Made before the call below, which moves the placeholder and the binding away.
    auto access = fieldAccess(AccessibilityRole::textField, placeholder, text);
    return accessible(makeTextField(std::move(placeholder), std::move(text), options, FieldKind::field), access);
}
View SecureField(std::string placeholder, Binding<std::string> text, TextFieldOptions options) {
    // A vertical axis would send the field to makeEditor, which is not told to mask its text, so
    // the axis is forced back to horizontal.
    options.axis = Axis::horizontal;
    auto access = fieldAccess(AccessibilityRole::secureField, placeholder, text);
    return accessible(makeTextField(std::move(placeholder), std::move(text), options, FieldKind::secure), access);
}
namespace {
View searchField(std::string placeholder, Binding<std::string> text) {
    bool empty = text.get().empty();
    std::function<void()> clear = [text] { text.set(""); };  // the environment holds exactly this type
    View field = TextField(std::move(placeholder), text, {TextFieldStyle::plain});
    // Escape clears only while there is text. With an empty field the entry is left alone, so an
    // exit command set further out applies again.
    if (!empty) field = field.transformEnvironment([clear](Environment& e) { e.values[kExit.name] = clear; });
    View glass = Image::systemName("magnifyingglass").font(Font::system(11)).foregroundColor(Color::white(1, 0.5));
    View clearButton = empty ? EmptyView()
                             : Image::systemName("xmark.circle.fill")
                                   .font(Font::system(11))
                                   .foregroundColor(Color::white(1, 0.45))
                                   .contentShape(Rectangle())
                                   .onTapGesture(clear)
                                   .testTag("search.clear");
    return HStack(4, {glass, field, clearButton})
        .padding(Edges::horizontal, 7)
        .padding(Edges::vertical, 3)
        .background(RoundedRectangle(7).fill(Color::white(1, 0.1)));
}
}  // namespace
View SearchField(std::string placeholder, Binding<std::string> text) {
    // Built from the binding at each frame: the clear button and Escape's meaning follow the text.
    return dynamic([placeholder, text](BuildCtx&) { return searchField(placeholder, text); });
}
View TextEditor(Binding<std::string> text) {
    auto access = fieldAccess(AccessibilityRole::textEditor, "", text);
    // The editor kind chooses the multi-line path and its own line limits, so the axis and range
    // passed here merely agree with it.
    return accessible(
        makeTextField("", std::move(text), {TextFieldStyle::plain, Axis::vertical, {3, 1000}}, FieldKind::editor),
        access);
}

View scrollContentBackgroundHidden(View content) {
    return content.transformEnvironment([](Environment& e) { e.values["lf.editorChromeHidden"] = true; });
}

View View::buttonStyle(ButtonStyle style) const {
    // Erasing the custom style is what lets a built-in style set closer to the button win, because
    // makeButton looks at the custom one first.
    return transformEnvironment([style](Environment& e) {
        e.values[kButtonStyle.name] = style;
        e.values.erase(kCustomStyle.name);
    });
}
View View::buttonStyle(CustomButtonStyle style) const {
    return transformEnvironment([style](Environment& e) { e.values[kCustomStyle.name] = style; });
}
View View::onSubmit(std::function<void()> action) const {
    return transformEnvironment([action](Environment& e) { e.values[kSubmit.name] = action; });
}
View View::onExitCommand(std::function<void()> action) const {
    // The action is offered in two places: in the environment, where a text field inside picks it
    // up for Escape, and in the frame's list of exit commands, which does not depend on a field.
    // The second is skipped while disabled.
    View inner = transformEnvironment([action](Environment& e) { e.values[kExit.name] = action; });
    return View(std::make_shared<RegisterNode>(inner, [action](BuildCtx& ctx) {
        if (ctx.env->isEnabled) ctx.frame->exitCommands.push_back(action);
    }));
}
View View::onKeyPress(std::function<KeyPressResult(const KeyEvent&)> action) const {
    // Registration runs before the wrapped view is built, so with nested handlers the outer one
    // enters the frame's list first.
    return View(std::make_shared<RegisterNode>(*this, [action](BuildCtx& ctx) {
        if (ctx.env->isEnabled) ctx.frame->keyHandlers.push_back(action);
    }));
}
View View::keyboardShortcut(KeyboardShortcut shortcut) const {
    // Wrapped in an optional because that is the key's type; makeButton reads it in that form.
    return transformEnvironment(
        [shortcut](Environment& e) { e.values[kShortcut.name] = std::optional<KeyboardShortcut>(shortcut); });
}
View View::focused(Binding<bool> isFocused) const {
    // The binding is only stored here. A text field inside passes it on with its focus target, or
    // to the editor when it has several lines.
    return transformEnvironment([isFocused](Environment& e) { e.values[kFocus.name] = isFocused; });
}

}  // namespace lf::ui
