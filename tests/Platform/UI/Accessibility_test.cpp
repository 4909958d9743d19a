// What assistive technology sees of a window's controls: the view layer's list and Qt's accessibility interfaces.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QWidget>

#include "Platform/Host/Panel.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Render.h"
#include "support/Xvfb.h"

using namespace lf;
using namespace lf::ui;

namespace {

struct Model {
    std::string name = "Ada", key = "sk-secret";
    bool notify = true;
    int mode = 1;
    double volume = 0.5;
    int saves = 0;
};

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
    g.inspect({320, 260});
    auto els = g.accessibilityElements();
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
    EXPECT_LT(els[0].frame.maxY(), els[5].frame.minY());

    EXPECT_TRUE(g.performAccessibilityAction(els[5].id, AccessibilityAction::press));
    EXPECT_EQ(m.saves, 1);
    EXPECT_TRUE(g.performAccessibilityAction(els[2].id, AccessibilityAction::press));
    EXPECT_FALSE(m.notify);
    EXPECT_TRUE(g.performAccessibilityAction(els[3].id, AccessibilityAction::increment));
    EXPECT_EQ(m.mode, 2);
    EXPECT_TRUE(g.performAccessibilityAction(els[4].id, AccessibilityAction::decrement));
    EXPECT_DOUBLE_EQ(m.volume, 0.25);
    EXPECT_TRUE(g.setAccessibilityValue(els[0].id, "Grace"));
    EXPECT_EQ(m.name, "Grace");
    EXPECT_FALSE(g.performAccessibilityAction(els[0].id, AccessibilityAction::increment));
    EXPECT_TRUE(g.performAccessibilityAction(els[0].id, AccessibilityAction::focus));

    g.inspect({320, 260});
    els = g.accessibilityElements();
    EXPECT_TRUE(els[0].focused);
    EXPECT_EQ(els[0].value, "Grace");
    EXPECT_EQ(els[2].value, "0");
    EXPECT_EQ(els[3].value, "High");
    EXPECT_EQ(els[4].value, "0.25");
}

// A host window answers Qt's accessibility queries with its controls, and their actions reach the views.
TEST(Accessibility, AWindowListsItsControlsThroughQtsInterfaces) {
    Model m;
    host::Window window("Accessible form");
    window.setRoot([&] { return form(m); });
    window.setFrame({10, 10, 320, 260});
    window.show();
    ASSERT_TRUE(test::spinUntil([&] { return window.paintCount() > 0; }));
    QWidget* widget = nullptr;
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
        EXPECT_EQ(c->parent(), root) << i;
        EXPECT_EQ(root->indexOfChild(c), i) << i;
        EXPECT_FALSE(c->rect().isEmpty()) << i;
    }
    EXPECT_TRUE(root->child(1)->state().passwordEdit);
    EXPECT_TRUE(root->child(2)->state().checked);
    QAccessibleInterface* save = root->child(5);
    ASSERT_NE(save->actionInterface(), nullptr);
    EXPECT_TRUE(save->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    save->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(m.saves, 1);
    root->child(2)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(m.notify);
    root->child(0)->setText(QAccessible::Value, "Grace");
    EXPECT_EQ(m.name, "Grace");
    // The point of a control finds it.
    QRect r = save->rect();
    EXPECT_EQ(root->childAt(r.center().x(), r.center().y()), save);
}
