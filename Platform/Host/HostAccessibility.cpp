/*
 * Shows the controls that a ViewGraph draws inside one widget to Qt's accessibility layer, so
 * screen readers can read and operate them. HostAccessible stands for the widget and makes a
 * ControlAccessible for a control when asked for it, one for each id. Neither keeps a copy of the
 * controls: every question fetches the graph's current elements, and changes go back to the graph
 * by id. A control that has gone from the graph reads as invalid, and its interface is deleted the
 * next time the host lists its children.
 */
#include "Platform/Host/HostAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <map>
#include <optional>

#include "Platform/UI/Render.h"

namespace lf::host {

namespace {

using ui::AccessibilityAction;
using ui::AccessibilityElement;
using ui::AccessibilityRole;

class HostAccessible;

// One control of the last frame, found again by its id each time it is asked.
class ControlAccessible : public QAccessibleInterface,
                          public QAccessibleActionInterface,
                          public QAccessibleValueInterface,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface {
  public:
    // The graph is held by reference and the host by plain pointer, so both must outlive this
    // object. The widget is tracked by a QPointer, which turns null when it is destroyed.
    ControlAccessible(HostAccessible* host, QWidget* widget, ui::ViewGraph& graph, uint64_t id)
        : host_(host), widget_(widget), graph_(graph), id_(id) {}

    // Fetches the whole list and searches it, on each call. The widget is tested first, so the
    // graph is not touched once the widget is gone. Callers should call this once and work on the
    // copy, as two calls may see different frames.
    std::optional<AccessibilityElement> current() const {
        if (!widget_) return std::nullopt;
        for (auto& e : graph_.accessibilityElements())
            if (e.id == id_) return e;
        return std::nullopt;
    }

    bool isValid() const override { return current().has_value(); }
    // There is no QObject behind a drawn control, so Qt can't find this interface through one; the
    // host registers it and keeps the id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return widget_ ? widget_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        auto e = current();
        if (!e) return {};
        if (t == QAccessible::Name) return QString::fromStdString(e->name);
        if (t == QAccessible::Value) return QString::fromStdString(e->value);
        return {};
    }
    void setText(QAccessible::Text t, const QString& text) override {
        // Only the value can be written; other kinds of text are ignored.
        if (t == QAccessible::Value) graph_.setAccessibilityValue(id_, text.toStdString());
    }
    QRect rect() const override {
        auto e = current();
        if (!e || !widget_) return {};
        // Frames are in the widget's coordinates, while Qt wants screen coordinates. Fractions are
        // cut off: an x of 10.7 maps from 10.
        QPoint origin = widget_->mapToGlobal(QPoint(int(e->frame.x), int(e->frame.y)));
        return {origin, QSize(int(e->frame.width), int(e->frame.height))};
    }
    QAccessible::Role role() const override {
        auto e = current();
        if (!e) return QAccessible::NoRole;
        switch (e->role) {
            case AccessibilityRole::button:
                return QAccessible::Button;
            case AccessibilityRole::toggle:
                return QAccessible::CheckBox;
            case AccessibilityRole::picker:
                return QAccessible::ComboBox;
            case AccessibilityRole::slider:
                return QAccessible::Slider;
            case AccessibilityRole::stepper:
                return QAccessible::SpinBox;
            case AccessibilityRole::tab:
                return QAccessible::PageTab;
            case AccessibilityRole::textField:
            case AccessibilityRole::secureField:
            case AccessibilityRole::textEditor:
                return QAccessible::EditableText;
            case AccessibilityRole::staticText:
                return QAccessible::StaticText;
        }
        return QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        auto e = current();
        if (!e) {
            s.invalid = true;
            return s;
        }
        s.disabled = !e->enabled;
        s.focusable = e->focusable;
        s.focused = e->focused;
        // checked is optional: without a value the control is not checkable at all, which differs
        // from being unchecked.
        if (e->checked) {
            s.checkable = true;
            s.checked = *e->checked;
        }
        s.editable = e->role == AccessibilityRole::textField || e->role == AccessibilityRole::secureField ||
                     e->role == AccessibilityRole::textEditor;
        s.passwordEdit = e->role == AccessibilityRole::secureField;
        s.multiLine = e->role == AccessibilityRole::textEditor;
        return s;
    }
    // Each cast picks a different base of this object, and those lie at different addresses. The
    // result travels as a void pointer, so returning plain this would give the caller the wrong
    // one.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        // Only what holds a number answers as a value (a screen reader reads sliders through it).
        if (t == QAccessible::ValueInterface) {
            auto e = current();
            if (e && e->range) return static_cast<QAccessibleValueInterface*>(this);
        }
        // Fields: the bus reads what they hold only through the text interfaces.
        if (t == QAccessible::TextInterface || t == QAccessible::EditableTextInterface) {
            auto e = current();
            if (!e || !isField(e->role)) return nullptr;
            if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
            return static_cast<QAccessibleEditableTextInterface*>(this);
        }
        return nullptr;
    }

    // Text, in the UTF-16 offsets the interfaces count in. A secure field's value is always empty. The caret is
    // reported at the end: the views do not tell its offset.
    QString text(int startOffset, int endOffset) const override {
        const QString all = fieldText();
        // The start is clamped to the text and the end to between start and length, so no offsets
        // can reach outside. For "hello", 2 to 99 gives "llo", and 4 to 1 gives an empty string.
        const int from = std::clamp(startOffset, 0, int(all.size()));
        const int to = std::clamp(endOffset, from, int(all.size()));
        return all.mid(from, to - from);
    }
    int characterCount() const override { return int(fieldText().size()); }
    int cursorPosition() const override { return characterCount(); }
    void setCursorPosition(int) override {}
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }
    // Deleting and inserting are both replacements: on "abc", deleting 0 to 2 leaves "c", and
    // inserting "X" at 1 replaces nothing there and gives "aXbc".
    void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, {}); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        auto e = current();
        // A secret is not edited blind: its text is never read out, so no offset into it means anything.
        if (!e || !e->enabled || e->role == AccessibilityRole::secureField) return;
        // The graph's own value for the control comes first, and the element's copy serves when
        // there is none. The edit is made on the UTF-16 string, to match the offsets, and then the
        // entire text is written back.
        QString all = QString::fromStdString(graph_.accessibilityValue(id_).value_or(e->value));
        const int from = std::clamp(startOffset, 0, int(all.size()));
        const int to = std::clamp(endOffset, from, int(all.size()));
        all.replace(from, to - from, text);
        graph_.setAccessibilityValue(id_, all.toStdString());
    }

    QVariant currentValue() const override { return rangePart(&ui::AccessibilityRange::value); }
    // Input that is not a number is dropped. Seventeen significant digits bring a double back from
    // text exactly; 0.1 is sent as "0.10000000000000001". The range is not checked here.
    void setCurrentValue(const QVariant& v) override {
        bool ok = false;
        double d = v.toDouble(&ok);
        if (ok) graph_.setAccessibilityValue(id_, QString::number(d, 'g', 17).toStdString());
    }
    QVariant maximumValue() const override { return rangePart(&ui::AccessibilityRange::maximum); }
    QVariant minimumValue() const override { return rangePart(&ui::AccessibilityRange::minimum); }
    QVariant minimumStepSize() const override { return rangePart(&ui::AccessibilityRange::step); }

    QStringList actionNames() const override {
        QStringList names;
        auto e = current();
        if (!e) return names;
        for (AccessibilityAction a : e->actions) names << nameOf(a, e->role);
        return names;
    }
    void doAction(const QString& name) override {
        auto e = current();
        if (!e) return;
        // Names are compared in the form actionNames() gives out, so a toggle answers to Qt's
        // toggle name and not to its press name. An unknown name does nothing.
        for (AccessibilityAction a : e->actions)
            if (nameOf(a, e->role) == name) {
                graph_.performAccessibilityAction(id_, a);
                return;
            }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    uint64_t id() const { return id_; }

  private:
    static bool isField(AccessibilityRole r) {
        return r == AccessibilityRole::textField || r == AccessibilityRole::secureField ||
               r == AccessibilityRole::textEditor;
    }
    QString fieldText() const {
        // Both the role and the text come from this one lookup. Anything that is not a field, or
        // is no longer shown, has empty text and so a character count of 0.
        auto e = current();
        if (!e || !isField(e->role)) return {};
        return QString::fromStdString(graph_.accessibilityValue(id_).value_or(e->value));
    }
    // The argument selects which member of the range to read, so the four value getters share the
    // check. Without a range the answer is an empty QVariant.
    QVariant rangePart(double ui::AccessibilityRange::* part) const {
        auto e = current();
        return e && e->range ? QVariant((*e->range).*part) : QVariant();
    }
    static QString nameOf(AccessibilityAction a, AccessibilityRole role) {
        switch (a) {
            case AccessibilityAction::press:
                return role == AccessibilityRole::toggle ? toggleAction() : pressAction();
            case AccessibilityAction::increment:
                return increaseAction();
            case AccessibilityAction::decrement:
                return decreaseAction();
            case AccessibilityAction::focus:
                return setFocusAction();
        }
        return {};
    }
    HostAccessible* host_;
    QPointer<QWidget> widget_;
    ui::ViewGraph& graph_;
    uint64_t id_;
};

// The root that Qt asks about the widget. It replaces the widget's usual children with the graph's
// elements, in the order the graph lists them.
class HostAccessible : public QAccessibleWidget {
  public:
    HostAccessible(QWidget* w, ui::ViewGraph& g) : QAccessibleWidget(w, QAccessible::Window), graph_(g) {}
    // The children are registered with Qt, so they are deleted through their ids. This also ends
    // them before the host they point to.
    ~HostAccessible() override {
        for (auto& [key, id] : items_) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return int(elements().size()); }
    // The index counts in the list as it is now. A frame that adds or removes controls can shift
    // it, so it must not be kept as a lasting name for a control; the id serves for that.
    QAccessibleInterface* child(int index) const override {
        auto list = elements();
        if (index < 0 || index >= int(list.size())) return nullptr;
        return itemFor(list[size_t(index)].id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Any other kind of interface is no child of this one and gives -1. Ours are matched by id
        // and not by address.
        auto* item = dynamic_cast<const ControlAccessible*>(child);
        if (!item) return -1;
        auto list = elements();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].id == item->id()) return int(i);
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        QPoint local = widget()->mapFromGlobal(QPoint(x, y));
        auto list = elements();
        // Searched from the end, so where two frames overlap the later element wins: with a panel
        // listed first and a button on it second, a point on the button finds the button.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (it->frame.contains({double(local.x()), double(local.y())})) return itemFor(it->id);
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        for (auto& e : elements())
            if (e.focused) return itemFor(e.id);
        return nullptr;
    }

  private:
    // The controls now; interfaces of controls no longer shown are let go.
    std::vector<AccessibilityElement> elements() const {
        auto list = graph_.accessibilityElements();
        for (auto it = items_.begin(); it != items_.end();) {
            // Runs on each listing, so items_ holds no control that has left the graph. erase()
            // returns the next entry, which is why only the kept ones step the iterator.
            bool shown = std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.id == it->first; });
            if (shown) {
                ++it;
                continue;
            }
            QAccessible::deleteAccessibleInterface(it->second);
            it = items_.erase(it);
        }
        return list;
    }
    QAccessibleInterface* itemFor(uint64_t id) const {
        auto it = items_.find(id);
        // The same control gets the same interface as long as Qt still knows the id. If Qt no
        // longer does, a new one is made and its id overwrites the old entry.
        if (it != items_.end())
            if (QAccessibleInterface* existing = QAccessible::accessibleInterface(it->second)) return existing;
        // This method is const because Qt's child queries are, yet the control stores a non-const
        // host; items_ is mutable for the same reason.
        auto* item = new ControlAccessible(const_cast<HostAccessible*>(this), widget(), graph_, id);
        items_[id] = QAccessible::registerAccessibleInterface(item);
        return item;
    }
    ui::ViewGraph& graph_;
    mutable std::map<uint64_t, QAccessible::Id> items_;
};

// Defined down here because turning the host pointer into an interface needs the complete
// HostAccessible class.
QAccessibleInterface* ControlAccessible::parent() const {
    return host_;
}

}  // namespace

// The new object is neither registered nor kept here; that is left to the caller.
QAccessibleInterface* makeHostAccessible(QWidget* window, ui::ViewGraph& graph) {
    return new HostAccessible(window, graph);
}

void announceFocus(QWidget* window) {
    if (!window) return;
    // Gets the interface through Qt, so the children found are the ones a screen reader already
    // knows.
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
    if (!root) return;
    QAccessibleInterface* focused = root->focusChild();
    // With no control focused, the event names the window itself.
    QAccessibleEvent event(focused ? focused : root, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

}  // namespace lf::host
