#include "Platform/UI/detail/Nodes.h"

namespace lf::ui::detail {

namespace {

// Registers a presentation while its binding is true, anchored at the presenting view's frame.
struct PresentElement : WrapperElement {
    Presentation proto;
    Binding<bool> isPresented;
    // It registered its presentation when last painted (or the one of its identity before it did, while this one
    // draws as that one did and so may be left unpainted).
    mutable bool presented = false;
    // It draws nothing of its own. While it presents as it did, its subtree draws as before; one that opens or
    // closes must be walked at its next painting, where a subtree drawn as before and out of the damage is not.
    bool drawsLike(const Element& old, bool) const override {
        presented = static_cast<const PresentElement&>(old).presented;
        return isPresented.get() == presented;
    }
    bool laysOutLike(const Element&) const override { return true; }
    void paint(PaintCtx& c, Size s) override {
        if (!c.ghost && !c.surveying) presented = isPresented.get();
        if (!c.ghost && isPresented.get()) {
            QRectF r = toRoot(c).mapRect(QRectF(0, 0, s.width, s.height));
            Presentation p = proto;
            p.id = key;
            p.anchor = {r.x(), r.y(), r.width(), r.height()};
            owner->presentations.push_back(std::move(p));
        }
        paintChild(child, c);
    }
};

View present(const View& v, uint64_t salt, Binding<bool> isPresented, Presentation proto) {
    return wrap<PresentElement>(v, salt, [isPresented, proto](PresentElement& e, BuildCtx&) {
        e.isPresented = isPresented;
        e.proto = proto;
        e.proto.dismiss = [isPresented] { isPresented.set(false); };
    });
}

}  // namespace

}  // namespace lf::ui::detail

namespace lf::ui {

using namespace detail;

View AlertContent(std::string title, std::string message, std::vector<AlertButton> buttons,
                  std::optional<std::pair<std::string, Binding<std::string>>> textField,
                  std::function<void()> dismiss) {
    if (buttons.empty()) buttons.push_back({"OK", AlertButton::Role::cancel, nullptr});
    std::vector<View> row;
    bool defaultGiven = false;
    for (const auto& b : buttons) {
        auto run = [action = b.action, dismiss] {
            if (action) action();
            if (dismiss) dismiss();
        };
        bool destructive = b.role == AlertButton::Role::destructive;
        View label =
            Text(localized(b.title)).font(Font::system(13, Weight::medium)).frame(FrameLimits{.maxWidth = infinity});
        View button = Button(run, label);
        if (destructive) button = button.foregroundColor(Color::hex("#FF453A"));
        if (b.role == AlertButton::Role::cancel) {
            button = button.keyboardShortcut(KeyboardShortcut::cancelAction());
        } else if (!defaultGiven) {
            defaultGiven = true;
            button = button.keyboardShortcut(KeyboardShortcut::defaultAction());
            if (!destructive) button = button.buttonStyle(ButtonStyle::borderedProminent);
        }
        row.push_back(button.testTag("alert." + b.title));
    }
    std::vector<View> column = {Text(localized(title)).font(Font::system(13, Weight::bold))};
    if (!message.empty())
        column.push_back(Text(localized(message)).font(Font::system(11)).multilineTextAlignment(TextAlignment::center));
    if (textField)
        column.push_back(TextField(textField->first, textField->second)
                             .focused(Binding<bool>::constant(true))
                             .testTag("alert.field"));
    column.push_back(HStack(8, row));
    return VStack(10, column)
        .padding(16)
        .frame(260)
        .foregroundColor(Color::hex("#F1F2F4"))
        .background(RoundedRectangle(12).fill(Color::hex("#1E1F23")))
        .onExitCommand(dismiss);
}

View alertModifier(View v, std::string title, Binding<bool> isPresented, std::vector<AlertButton> buttons,
                   std::string message, std::optional<std::pair<std::string, Binding<std::string>>> textField) {
    Presentation p;
    p.kind = Presentation::Kind::alert;
    std::function<void()> dismiss = [isPresented] { isPresented.set(false); };
    p.content = AlertContent(std::move(title), std::move(message), std::move(buttons), std::move(textField), dismiss);
    return present(v, 0xA1E, isPresented, p);
}

View sheetModifier(View v, Binding<bool> isPresented, std::function<View()> content) {
    Presentation p;
    p.kind = Presentation::Kind::sheet;
    p.content = content();
    return present(v, 0x5EE, isPresented, p);
}

View popoverModifier(View v, Binding<bool> isPresented, Edges arrowEdge, std::function<View()> content,
                     std::optional<double> width) {
    Presentation p;
    p.kind = Presentation::Kind::popover;
    p.arrowEdge = arrowEdge;
    p.width = width;
    p.content = content();
    return present(v, 0x909, isPresented, p);
}

}  // namespace lf::ui
