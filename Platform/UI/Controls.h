#pragma once
// Controls with the framework's behaviour, drawn in the app's dark style.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/UI/View.h"

namespace lf::ui {

// The system clipboard as the view layer uses it; the host installs the real one, an in-memory board stands in.
class Pasteboard {
  public:
    virtual ~Pasteboard() = default;
    virtual std::optional<std::string> string() const = 0;
    virtual void setString(const std::string& s) = 0;
    static Pasteboard& general();
    static void setGeneral(Pasteboard* board);  // null: back to the in-memory board
};

enum class ToggleStyle { switchStyle, checkbox };
View Toggle(View label, Binding<bool> isOn, ToggleStyle style = ToggleStyle::switchStyle);

enum class PickerStyle { menu, segmented };
// A choice among titled values; the binding holds the chosen value.
template <class T>
struct PickerOption {
    T value;
    std::string title;
};
View PickerView(View label, std::vector<std::string> titles, Binding<int> selectedIndex, PickerStyle style);
template <class T>
View Picker(View label, Binding<T> selection, std::vector<PickerOption<T>> options,
            PickerStyle style = PickerStyle::menu) {
    std::vector<std::string> titles;
    for (const auto& o : options) titles.push_back(o.title);
    Binding<int> index(
        [selection, options] {
            T v = selection.get();
            for (size_t i = 0; i < options.size(); ++i)
                if (options[i].value == v) return int(i);
            return -1;
        },
        [selection, options](int i) {
            if (i >= 0 && size_t(i) < options.size()) selection.set(options[size_t(i)].value);
        });
    return PickerView(std::move(label), std::move(titles), index, style);
}
// A picker inside a menu: one checkable item per option.
template <class T>
std::vector<MenuItem> pickerItems(Binding<T> selection, std::vector<PickerOption<T>> options) {
    std::vector<MenuItem> items;
    for (const auto& o : options) {
        MenuItem m = MenuItem::button(o.title, [selection, v = o.value] { selection.set(v); });
        m.checked = selection.get() == o.value;
        items.push_back(std::move(m));
    }
    return items;
}

View Slider(Binding<double> value, double minimum = 0, double maximum = 1, std::optional<double> step = std::nullopt);
// A label with − and + buttons that move the value by the step, kept within minimum...maximum. Focused, the arrows
// step it (up/right: more) and Home/End go to the ends.
View Stepper(View label, Binding<double> value, double minimum, double maximum, double step = 1);

enum class TextFieldStyle { plain, roundedBorder };
struct TextFieldOptions {
    TextFieldStyle style = TextFieldStyle::roundedBorder;
    Axis axis = Axis::horizontal;         // vertical: grows over several lines; Return submits, Shift+Return breaks
    std::pair<int, int> lineRange{1, 1};  // lines shown on the vertical axis
};
View TextField(std::string placeholder, Binding<std::string> text, TextFieldOptions options = {});
// Shows bullets; its text never reaches inspection or the clipboard.
View SecureField(std::string placeholder, Binding<std::string> text, TextFieldOptions options = {});
// A rounded field with a magnifier; a clear button shows while it holds text, and Escape in it clears it (empty, Escape
// goes on to the window's exit command).
View SearchField(std::string placeholder, Binding<std::string> text);
// Multi-line editing: Return starts a new line and Tab types a tab; undo and redo (Ctrl+Z, Ctrl+Shift+Z or Ctrl+Y),
// selection by keys and pointer (double click: a word, triple click: a line), scrolled to keep the caret in view.
View TextEditor(Binding<std::string> text);
// Text editors inside without their own background and border, for a card that draws its own.
View scrollContentBackgroundHidden(View content);

// A scrolling list of rows (built lazily, rows of any height) with one selected row: a click selects a row and
// focuses the list (ending editing elsewhere); the list is a Tab stop; Up and Down move the selection while it has
// focus, or when no focused view takes them, and scroll it into view.
View ListView(std::vector<std::pair<uint64_t, View>> rows, Binding<std::optional<size_t>> selectedIndex);
template <class C, class IdFn, class F, class Id>
View List(const C& items, IdFn idOf, Binding<std::optional<Id>> selection, F make) {
    std::vector<std::pair<uint64_t, View>> rows;
    std::vector<Id> ids;
    for (const auto& item : items) {
        ids.push_back(std::invoke(idOf, item));
        rows.emplace_back(identityHash(ids.back()), View(make(item)));
    }
    Binding<std::optional<size_t>> index(
        [selection, ids] {
            auto chosen = selection.get();
            for (size_t i = 0; chosen && i < ids.size(); ++i)
                if (ids[i] == *chosen) return std::optional<size_t>(i);
            return std::optional<size_t>();
        },
        [selection, ids](std::optional<size_t> i) {
            selection.set(i && *i < ids.size() ? std::optional<Id>(ids[*i]) : std::nullopt);
        });
    return ListView(std::move(rows), index);
}

// A button that opens a menu.
View Menu(View label, std::vector<MenuItem> items);
// No value: a spinner; a value in 0...1: a linear bar.
View ProgressView(std::optional<double> value = std::nullopt);
View Label(std::string titleKey, std::string systemImage);
View GroupBox(View content, View label = EmptyView());
// A settings group: a small header, the rows on one rounded background with a divider between rows, a footer note.
View Section(View header, std::vector<View> rows, View footer = EmptyView());
// Sections one under another, spaced as a settings page.
View Form(std::vector<View> sections);
View DisclosureGroup(View label, Binding<bool> isExpanded, View content);

// Presentations: alerts, sheets and popovers shown by the host as windows of their own while a binding is true.
struct AlertButton {
    enum class Role { normal, cancel, destructive };
    std::string title;
    Role role = Role::normal;
    std::function<void()> action;
};
struct Presentation {
    enum class Kind { alert, sheet, popover };
    Kind kind = Kind::sheet;
    uint64_t id = 0;                // stable while the same view presents
    View content;                   // what the window shows
    std::function<void()> dismiss;  // sets the binding back to false
    Rect anchor;                    // the presenting view's frame, root coordinates
    Edges arrowEdge = Edges::top;   // popovers: the edge of the popover that points at the anchor
    std::optional<double> width;    // popovers and sheets: a width asked for
};
View alertModifier(View v, std::string title, Binding<bool> isPresented, std::vector<AlertButton> buttons,
                   std::string message, std::optional<std::pair<std::string, Binding<std::string>>> textField);
View sheetModifier(View v, Binding<bool> isPresented, std::function<View()> content);
View popoverModifier(View v, Binding<bool> isPresented, Edges arrowEdge, std::function<View()> content,
                     std::optional<double> width = std::nullopt);
// The content an alert shows: title, message, an optional text field and the buttons (cancel on Escape, the first
// other button on Return); pressing a button runs it and closes the alert.
View AlertContent(std::string title, std::string message, std::vector<AlertButton> buttons,
                  std::optional<std::pair<std::string, Binding<std::string>>> textField, std::function<void()> dismiss);

}  // namespace lf::ui
