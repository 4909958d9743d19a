// What assistive technology sees of a window's controls: the view layer's list and Qt's accessibility interfaces.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "Platform/Host/Panel.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Render.h"
#include "support/Xvfb.h"

using namespace lf;
using namespace lf::ui;

namespace {

// The starting values leave room for the actions the tests ask for: mode can go up from 1, volume
// can go down a step from 0.5, and notify can be switched off.
struct Model {
    std::string name = "Ada", key = "sk-secret";
    bool notify = true;
    int mode = 1;
    double volume = 0.5;
    int saves = 0;
};

// The bindings and the button hold the model by reference, so it has to outlive the graph or
// window showing the form; the tests declare it first. The order of the controls is part of the
// contract, since the tests address them by position: name 0, key 1, notify 2, mode 3, volume 4,
// save 5.
View form(Model& m) {
    return VStack(
        8, HAlign::leading,
        {TextField("Name", Binding<std::string>([&m] { return m.name; }, [&m](std::string v) { m.name = v; }))
             .frame(200),
         SecureField("API key", Binding<std::string>([&m] { return m.key; }, [&m](std::string v) { m.key = v; }))
             .frame(200),
         Toggle(Text::verbatim("Notify"), Binding<bool>([&m] { return m.notify; }, [&m](bool v) { m.notify = v; }))
             .frame(200),
         PickerView(Text::verbatim("Mode"), {"Off", "Low", "High"},
                    Binding<int>([&m] { return m.mode; }, [&m](int v) { m.mode = v; }), PickerStyle::segmented),
         Slider(Binding<double>([&m] { return m.volume; }, [&m](double v) { m.volume = v; }), 0, 1, 0.25).frame(120),
         Button([&m] { ++m.saves; }, Text::verbatim("Save"))});
}

// One row of the listing as assistive technology gets it, with the value as text: "1" or "0" for a
// toggle, the option's title for a picker, the plain number for a slider.
struct Expected {
    AccessibilityRole role;
    std::string name, value;
};

}  // namespace

// The list names each control by its label (a field by its placeholder), gives its value (never a secret's) and
// carries out what it is asked.
TEST(Accessibility, ControlsAreListedWithNamesValuesAndActions) {
    Model m;
    ViewGraph g;
    g.setRoot([&] { return form(m); });
    // Lays the form out at this size; the elements are read afterwards, since their frames come
    // from the layout.
    g.inspect({320, 260});
    auto els = g.accessibilityElements();
    // The picker's index 1 reads as "Low" because options count from 0. The key has text in the
    // model, yet its value is listed empty, and the slider has no label, so its name is empty too.
    const std::vector<Expected> expected = {
        {AccessibilityRole::textField, "Name", "Ada"}, {AccessibilityRole::secureField, "API key", ""},
        {AccessibilityRole::toggle, "Notify", "1"},    {AccessibilityRole::picker, "Mode", "Low"},
        {AccessibilityRole::slider, "", "0.5"},        {AccessibilityRole::button, "Save", ""},
    };
    ASSERT_EQ(els.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(els[i].role, expected[i].role) << i;
        EXPECT_EQ(els[i].name, expected[i].name) << i;
        EXPECT_EQ(els[i].value, expected[i].value) << i;
        EXPECT_TRUE(els[i].focusable) << i;
        EXPECT_GT(els[i].frame.width, 0) << i;
    }
    EXPECT_EQ(els[2].checked, std::optional<bool>(true));
    // The y axis runs downwards, so the first control's bottom edge lies above the last one's top
    // edge.
    EXPECT_LT(els[0].frame.maxY(), els[5].frame.minY());

    // The actions below use the ids of this one listing, with no new layout in between, and the
    // model is expected to have changed as soon as each call returns.
    EXPECT_TRUE(g.performAccessibilityAction(els[5].id, AccessibilityAction::press));
    EXPECT_EQ(m.saves, 1);
    EXPECT_TRUE(g.performAccessibilityAction(els[2].id, AccessibilityAction::press));
    EXPECT_FALSE(m.notify);
    EXPECT_TRUE(g.performAccessibilityAction(els[3].id, AccessibilityAction::increment));
    EXPECT_EQ(m.mode, 2);
    // One step of 0.25 down from 0.5.
    EXPECT_TRUE(g.performAccessibilityAction(els[4].id, AccessibilityAction::decrement));
    EXPECT_DOUBLE_EQ(m.volume, 0.25);
    EXPECT_TRUE(g.setAccessibilityValue(els[0].id, "Grace"));
    EXPECT_EQ(m.name, "Grace");
    // A text field has no number to step, so the request is refused with false, while focus is
    // accepted.
    EXPECT_FALSE(g.performAccessibilityAction(els[0].id, AccessibilityAction::increment));
    EXPECT_TRUE(g.performAccessibilityAction(els[0].id, AccessibilityAction::focus));

    // The list in els is a copy taken before the actions and still says "Ada". Laying out again
    // and fetching a new list shows the changed values and the focus.
    g.inspect({320, 260});
    els = g.accessibilityElements();
    EXPECT_TRUE(els[0].focused);
    EXPECT_EQ(els[0].value, "Grace");
    EXPECT_EQ(els[2].value, "0");
    EXPECT_EQ(els[3].value, "High");
    EXPECT_EQ(els[4].value, "0.25");
}

// What a person typed is a field's value, never its name: a screen reader would otherwise read a whole note (or a
// field without a placeholder) as the control's name on every move.
TEST(Accessibility, FieldsAndEditorsAreNotNamedByTheirText) {
    std::string note = "First line of the note\nSecond line", name = "Ada";
    // Both bindings refer to the local strings, which are declared before the graph and so outlive
    // it.
    auto noteBinding = Binding<std::string>([&] { return note; }, [&](std::string v) { note = v; });
    auto nameBinding = Binding<std::string>([&] { return name; }, [&](std::string v) { name = v; });
    ViewGraph g;
    g.setRoot([&] {
        return VStack(8, HAlign::leading,
                      {TextEditor(noteBinding).frame(200, 60), TextEditor(noteBinding).frame(200, 60).accessibilityLabel("Meeting note"),
                       TextField("", nameBinding).frame(200)});
    });
    g.inspect({320, 260});
    const auto els = g.accessibilityElements();
    // Two editors share one note, and only the one given a label has a name. The field's
    // placeholder is empty, so its name stays empty instead of falling back to "Ada"; the note is
    // listed whole, line break included.
    const std::vector<Expected> expected = {{AccessibilityRole::textEditor, "", note},
                                            {AccessibilityRole::textEditor, "Meeting note", note},
                                            {AccessibilityRole::textField, "", "Ada"}};
    ASSERT_EQ(els.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(els[i].role, expected[i].role) << i;
        EXPECT_EQ(els[i].name, expected[i].name) << i;
        EXPECT_EQ(els[i].value, expected[i].value) << i;
    }
}

// A host window answers Qt's accessibility queries with its controls, and their actions reach the views.
TEST(Accessibility, AWindowListsItsControlsThroughQtsInterfaces) {
    Model m;
    host::Window window("Accessible form");
    window.setRoot([&] { return form(m); });
    window.setFrame({10, 10, 320, 260});
    window.show();
    // Painting happens in the event loop, so the test runs it until the first paint before asking
    // for the controls.
    ASSERT_TRUE(test::spinUntil([&] { return window.paintCount() > 0; }));
    QWidget* widget = nullptr;
    // The window is found by its title among the application's top-level widgets, and the last
    // match wins, so the title has to differ from that of other windows alive in the process.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == "Accessible form") widget = w;
    ASSERT_NE(widget, nullptr);
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 6);
    struct Row {
        QAccessible::Role role;
        QString name, value;
    };
    // The segmented picker is presented to Qt as a combo box and the toggle as a check box; both
    // kinds of field have the same role.
    const std::vector<Row> rows = {
        {QAccessible::EditableText, "Name", "Ada"}, {QAccessible::EditableText, "API key", ""},
        {QAccessible::CheckBox, "Notify", "1"},     {QAccessible::ComboBox, "Mode", "Low"},
        {QAccessible::Slider, "", "0.5"},           {QAccessible::Button, "Save", ""}};
    for (int i = 0; i < 6; ++i) {
        QAccessibleInterface* c = root->child(i);
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(c->role(), rows[size_t(i)].role) << i;
        EXPECT_EQ(c->text(QAccessible::Name), rows[size_t(i)].name) << i;
        EXPECT_EQ(c->text(QAccessible::Value), rows[size_t(i)].value) << i;
        // A screen reader walks the tree both ways, so the child's parent and its index have to
        // agree with how it was reached.
        EXPECT_EQ(c->parent(), root) << i;
        EXPECT_EQ(root->indexOfChild(c), i) << i;
        EXPECT_FALSE(c->rect().isEmpty()) << i;
    }
    // The secret's value is empty and its role is that of a plain field, so this state is what
    // tells a reader that it is a password field.
    EXPECT_TRUE(root->child(1)->state().passwordEdit);
    EXPECT_TRUE(root->child(2)->state().checked);
    QAccessibleInterface* save = root->child(5);
    ASSERT_NE(save->actionInterface(), nullptr);
    EXPECT_TRUE(save->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    save->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Read straight after doAction without running the event loop: the press has to reach the
    // view's handler before the call returns.
    EXPECT_EQ(m.saves, 1);
    root->child(2)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(m.notify);
    root->child(0)->setText(QAccessible::Value, "Grace");
    EXPECT_EQ(m.name, "Grace");
    // The point of a control finds it.
    QRect r = save->rect();
    // Qt gives rect() and childAt() in screen coordinates, so the centre can be passed on
    // unchanged. The comparison is by pointer, which needs the window to hand out the same
    // interface for a control each time.
    EXPECT_EQ(root->childAt(r.center().x(), r.center().y()), save);
}

// A screen reader reads a field's text, and types into it, through the text interfaces (the desktop's bus carries
// nothing else of what a field holds); a secret never shows there.
TEST(Accessibility, AWindowsFieldsAreReadAndEditedThroughTheTextInterfaces) {
    Model m;
    // The accented letter is one character but two bytes in UTF-8, so offsets after it differ
    // between Qt's text and the std::string: 22 characters against 23 bytes.
    std::string note = "First line\nSecond l\u00EFne";
    host::Window window("Accessible fields");
    window.setRoot([&] {
        // The form is nested inside another stack, yet its six controls and the editor come out as
        // one flat list of seven, the editor at index 6.
        return VStack(8, HAlign::leading,
                      {form(m), TextEditor(Binding<std::string>([&] { return note; }, [&](std::string v) { note = v; }))
                                    .frame(200, 60)
                                    .accessibilityLabel("Note")});
    });
    window.setFrame({10, 10, 320, 360});
    window.show();
    ASSERT_TRUE(test::spinUntil([&] { return window.paintCount() > 0; }));
    QWidget* widget = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == "Accessible fields") widget = w;
    ASSERT_NE(widget, nullptr);
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 7);
    QAccessibleInterface* name = root->child(0);
    QAccessibleInterface* key = root->child(1);
    QAccessibleInterface* editor = root->child(6);
    ASSERT_EQ(editor->text(QAccessible::Name), "Note");

    struct Case {
        const char* what;
        QAccessibleInterface* field;
        QString text;
    };
    // The secure field takes part with an empty text: it has the text interfaces like the others,
    // but its character count is 0 and a read gives nothing.
    for (const Case& c : {Case{"field", name, "Ada"}, Case{"editor", editor, QString::fromUtf8("First line\nSecond l\u00EFne")},
                          Case{"secure field", key, ""}}) {
        SCOPED_TRACE(c.what);
        QAccessibleTextInterface* text = c.field->textInterface();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->characterCount(), c.text.size());
        EXPECT_EQ(text->text(0, text->characterCount()), c.text);
        EXPECT_EQ(text->text(0, 3), c.text.left(3));
        EXPECT_NE(c.field->editableTextInterface(), nullptr);
        EXPECT_EQ(c.field->textInterface()->text(0, 1000), c.text) << "offsets past the end are clamped";
    }
    // Offset 12 falls in the second line, which starts at 11 after the ten characters of "First
    // line" and the line break. The start is preset to -1 so that a call leaving it unset fails.
    int start = -1, end = -1;
    EXPECT_EQ(editor->textInterface()->textAtOffset(12, QAccessible::LineBoundary, &start, &end),
              QString::fromUtf8("Second l\u00EFne"));
    EXPECT_EQ(start, 11);

    // Edits in characters, as the interfaces count them.
    name->editableTextInterface()->insertText(3, " Lovelace");
    EXPECT_EQ(m.name, "Ada Lovelace");
    // The end offset is exclusive: 0 to 3 covers "Ada" and leaves the space that follows.
    name->editableTextInterface()->replaceText(0, 3, "Augusta");
    EXPECT_EQ(m.name, "Augusta Lovelace");
    // Character 10 is the line break, so removing it joins the two lines.
    editor->editableTextInterface()->deleteText(10, 11);
    EXPECT_EQ(note, "First lineSecond l\u00EFne");
    // The note now has 21 characters in 22 bytes. Taking the count as a byte offset would put the
    // mark before the final "e" instead of after it.
    editor->editableTextInterface()->insertText(editor->textInterface()->characterCount(), "!");
    EXPECT_EQ(note, "First lineSecond l\u00EFne!");
    key->editableTextInterface()->insertText(0, "x");
    EXPECT_EQ(m.key, "sk-secret") << "a secret is not edited blind";
}

namespace {

// Volume and copies are both doubles, so the tables below can pick either one through the same
// kind of member pointer.
struct PlaybackModel {
    bool notify = true;
    double volume = 4, copies = 2;
    int saves = 0;
};

// Texts between controls, a slider named apart from its own label, a stepper named by its label.
View playback(PlaybackModel& m) {
    // Gives seven elements in this order: Playback 0, Notify 1, Loudness 2, Volume 3, Copies 4,
    // Save 5 and the closing text 6. The row contributes two of them, because the slider has a
    // name of its own and "Loudness" remains a separate text.
    return VStack(
        6, HAlign::leading,
        {Text::verbatim("Playback").font(Font::system(13, Weight::semibold)),
         Toggle(Text::verbatim("Notify"), Binding<bool>([&m] { return m.notify; }, [&m](bool v) { m.notify = v; })),
         HStack({Text::verbatim("Loudness"),
                 Slider(Binding<double>([&m] { return m.volume; }, [&m](double v) { m.volume = v; }), 0, 10, 2)
                     .frame(120)
                     .accessibilityLabel("Volume")}),
         Stepper(Text::verbatim("Copies"), Binding<double>([&m] { return m.copies; }, [&m](double v) { m.copies = v; }),
                 1, 5),
         Button([&m] { ++m.saves; }, Text::verbatim("Save")), Text::verbatim("Saved two minutes ago")});
}

}  // namespace

// Texts are listed as static texts where they stand among the controls; a control's own label names it and is not
// listed again. A slider and a stepper give their number with its bounds and step, and take new numbers within them.
TEST(Accessibility, StaticTextsStandAmongTheControlsAndNumbersHaveTheirBounds) {
    PlaybackModel m;
    ViewGraph g;
    g.setRoot([&] { return playback(m); });
    g.inspect({320, 260});
    auto els = g.accessibilityElements();
    const std::vector<Expected> expected = {
        {AccessibilityRole::staticText, "Playback", ""}, {AccessibilityRole::toggle, "Notify", "1"},
        {AccessibilityRole::staticText, "Loudness", ""}, {AccessibilityRole::slider, "Volume", "4"},
        {AccessibilityRole::stepper, "Copies", "2"},     {AccessibilityRole::button, "Save", ""},
        {AccessibilityRole::staticText, "Saved two minutes ago", ""},
    };
    ASSERT_EQ(els.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(els[i].role, expected[i].role);
        EXPECT_EQ(els[i].name, expected[i].name);
        EXPECT_EQ(els[i].value, expected[i].value);
        EXPECT_GT(els[i].frame.width, 0);
        const bool text = expected[i].role == AccessibilityRole::staticText;
        // Static texts can be read but neither focused nor acted upon; the controls among them can
        // take focus.
        EXPECT_EQ(els[i].focusable, !text);
        if (text) {
            EXPECT_TRUE(els[i].actions.empty());
        }
        if (i > 0) {
            // Loudness and its slider share a row, so their centres may be level; half a unit of
            // slack allows for rounding there.
            EXPECT_GE(els[i].frame.midY(), els[i - 1].frame.midY() - 0.5) << "in the order laid out";
        }
    }
    // The range is optional and has to be present before the lines below look into it.
    ASSERT_TRUE(els[3].range && els[4].range);
    EXPECT_DOUBLE_EQ(els[3].range->minimum, 0);
    EXPECT_DOUBLE_EQ(els[3].range->maximum, 10);
    EXPECT_DOUBLE_EQ(els[3].range->step, 2);
    EXPECT_DOUBLE_EQ(els[4].range->value, 2);
    EXPECT_DOUBLE_EQ(els[4].range->minimum, 1);
    EXPECT_DOUBLE_EQ(els[4].range->maximum, 5);
    // The view gives the stepper bounds but no step, so this is the default of 1.
    EXPECT_DOUBLE_EQ(els[4].range->step, 1);
    EXPECT_FALSE(els[0].range);

    // Numbers set by assistive technology stay within the bounds; words change nothing.
    const uint64_t slider = els[3].id, stepper = els[4].id;
    struct Set {
        uint64_t id;
        std::string value;
        double PlaybackModel::* field;
        double expected;
    };
    // The rows run in order and build on each other. 7 is kept although the step is 2, 99 is held
    // at 10 and -3 at 0; "loud" then expects 0 because that is what the row before it left. In the
    // same way 0 is held at the stepper's minimum of 1, and "nan", which number parsers such as
    // strtod accept, leaves that 1 alone.
    const std::vector<Set> sets = {{slider, "7", &PlaybackModel::volume, 7},   {slider, "99", &PlaybackModel::volume, 10},
                                   {slider, "-3", &PlaybackModel::volume, 0},  {slider, "loud", &PlaybackModel::volume, 0},
                                   {stepper, "4", &PlaybackModel::copies, 4},  {stepper, "0", &PlaybackModel::copies, 1},
                                   {stepper, "nan", &PlaybackModel::copies, 1}};
    for (const Set& s : sets) {
        SCOPED_TRACE(s.value);
        // The result is not looked at, since the rows mix accepted and ignored values; the model
        // decides.
        g.setAccessibilityValue(s.id, s.value);
        g.inspect({320, 260});
        EXPECT_DOUBLE_EQ(m.*s.field, s.expected);
    }
    // The table left volume at 0 and copies at 1, so one step of 2 and one step of 1 bring both to
    // 2.
    EXPECT_TRUE(g.performAccessibilityAction(slider, AccessibilityAction::increment));
    EXPECT_DOUBLE_EQ(m.volume, 2);
    EXPECT_TRUE(g.performAccessibilityAction(stepper, AccessibilityAction::increment));
    EXPECT_DOUBLE_EQ(m.copies, 2);
    g.inspect({320, 260});
    els = g.accessibilityElements();
    EXPECT_EQ(els[3].value, "2");
    EXPECT_DOUBLE_EQ(els[3].range->value, 2);
    EXPECT_EQ(els[4].value, "2");
}

// Through Qt: static texts, the value interface of the slider and the stepper, and the focused control that a focus
// event names as keyboard focus moves. (Qt hands focus events on only while assistive technology listens, which an
// offscreen test cannot arrange.)
TEST(Accessibility, AWindowReadsNumbersAndAnnouncesWhereFocusMoves) {
    PlaybackModel m;
    host::Window window("Accessible panel");
    window.setRoot([&] { return playback(m); });
    window.setFrame({10, 10, 320, 260});
    window.show();
    ASSERT_TRUE(test::spinUntil([&] { return window.paintCount() > 0; }));
    QWidget& widget = host::hostWidget(window);
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&widget);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 7);
    EXPECT_EQ(root->child(0)->role(), QAccessible::StaticText);
    EXPECT_EQ(root->child(0)->text(QAccessible::Name), "Playback");
    EXPECT_EQ(root->child(6)->text(QAccessible::Name), "Saved two minutes ago");
    // Qt's way of saying that an element has no number is a null value interface.
    EXPECT_EQ(root->child(0)->valueInterface(), nullptr);

    struct Number {
        int child;
        QAccessible::Role role;
        QString name;
        double value, minimum, maximum, step, set;
        double PlaybackModel::* field;
    };
    // The number to set lies one step from the start within the bounds, so the decrease that
    // follows returns to the first value: 6 to 4 for the slider, 3 to 2 for the stepper.
    const std::vector<Number> numbers = {{3, QAccessible::Slider, "Volume", 4, 0, 10, 2, 6, &PlaybackModel::volume},
                                         {4, QAccessible::SpinBox, "Copies", 2, 1, 5, 1, 3, &PlaybackModel::copies}};
    for (const Number& n : numbers) {
        SCOPED_TRACE(n.name.toStdString());
        QAccessibleInterface* c = root->child(n.child);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->role(), n.role);
        EXPECT_EQ(c->text(QAccessible::Name), n.name);
        QAccessibleValueInterface* v = c->valueInterface();
        ASSERT_NE(v, nullptr);
        EXPECT_DOUBLE_EQ(v->currentValue().toDouble(), n.value);
        EXPECT_DOUBLE_EQ(v->minimumValue().toDouble(), n.minimum);
        EXPECT_DOUBLE_EQ(v->maximumValue().toDouble(), n.maximum);
        EXPECT_DOUBLE_EQ(v->minimumStepSize().toDouble(), n.step);
        v->setCurrentValue(n.set);
        EXPECT_DOUBLE_EQ(m.*n.field, n.set);
        QStringList actions = c->actionInterface()->actionNames();
        EXPECT_TRUE(actions.contains(QAccessibleActionInterface::increaseAction()));
        EXPECT_TRUE(actions.contains(QAccessibleActionInterface::decreaseAction()));
        // The model has the new number already, but the interface has to report it too before the
        // next action, which is expected to step from there.
        ASSERT_TRUE(test::spinUntil([&] { return c->valueInterface()->currentValue().toDouble() == n.set; }));
        c->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
        EXPECT_DOUBLE_EQ(m.*n.field, n.set - n.step);
    }

    // Tab by Tab: the window's focused child is the control that took focus.
    EXPECT_EQ(root->focusChild(), nullptr);
    std::vector<QString> focused;
    for (int i = 0; i < 4; ++i) {
        // Sent to the widget directly, so the key arrives without the window needing keyboard
        // focus from the desktop.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
        QApplication::sendEvent(&widget, &tab);
        // Waits until the graph has taken in the focus change, so that the focused child is read
        // from an up-to-date tree.
        ASSERT_TRUE(test::spinUntil([&] { return !window.graph().isDirty(); })) << i;
        QAccessibleInterface* f = root->focusChild();
        ASSERT_NE(f, nullptr) << i;
        EXPECT_TRUE(f->state().focused) << i;
        focused.push_back(f->text(QAccessible::Name));
    }
    // Four Tabs visit the four controls in layout order and pass over the three static texts.
    EXPECT_EQ(focused, (std::vector<QString>{"Notify", "Volume", "Copies", "Save"}));
}
