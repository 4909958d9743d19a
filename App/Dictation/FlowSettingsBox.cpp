/*
 * Builds the dictation settings panel as a list of rows in a group box. The switch and the key
 * picker read and write the dictation object through bindings, while the other rows are chosen
 * from its state at the time the body runs. Observing that object ties the panel to its changes,
 * so the help and permission rows can follow the switch and the key.
 */
#include "App/Dictation/FlowSettingsBox.h"

#include "App/Dictation/FlowDictation.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

namespace {
const Color kSecondary = Color::hex("#8E939C");
}

View FlowSettingsBox::body(Context& ctx) const {
    // The lambdas below copy this raw pointer rather than capture the box, so the dictation object
    // has to outlive the view. It must be set before the body runs, since the next line
    // dereferences it.
    FlowDictation* f = flow;
    ctx.observe(*f);
    std::vector<PickerOption<FlowKey>> keys;
    for (FlowKey k : allCases<FlowKey>()) keys.push_back({k, flowKeyLabel(k)});

    std::vector<View> rows;
    // Copied so that the button owns its callback; an empty one makes the click do nothing.
    auto hub = openHub;
    rows.push_back(HStack({
        Toggle(Text("flow.enable"), Binding<bool>([f] { return *f->isEnabled; }, [f](bool on) { f->isEnabled = on; })),
        Spacer(),
        Button("hub.open", [hub] {
            if (hub) hub();
        }),
    }));
    // The sentence is already localized with the key's label filled in, so it is shown verbatim
    // instead of being looked up as a key.
    rows.push_back(Text::verbatim(L("flow.how %@", flowKeyLabel(*f->key)))
                       .font(Font::system(11))
                       .foregroundColor(kSecondary)
                       .fixedSize(false, true));
    rows.push_back(HStack({
                       Text("flow.key"),
                       Picker(EmptyView(), Binding<FlowKey>([f] { return *f->key; }, [f](FlowKey k) { f->key = k; }),
                              keys)
                           .frame(FrameLimits{.maxWidth = 200}),
                   })
                       .disabled(!*f->isEnabled)
                       .testTag("flow.key-row"));
    if (*f->key == FlowKey::fn)
        rows.push_back(Text("flow.fn-help").font(Font::system(11)).foregroundColor(kSecondary).testTag("flow.fn-help"));
    // Stays grey as a hint, and turns orange when right Option is the chosen key.
    if (f->rightAltIsAltGr())
        rows.push_back(Text("flow.altgr-help")
                           .font(Font::system(11))
                           .foregroundColor(*f->key == FlowKey::rightOption ? Color::orange() : kSecondary)
                           .fixedSize(false, true)
                           .testTag("flow.altgr-help"));
    // The permission row appears only while dictation is switched on.
    if (*f->isEnabled) {
        if (*f->trusted) {
            rows.push_back(Label("flow.access-ok", "checkmark.circle.fill")
                               .font(Font::system(11))
                               .foregroundColor(Color::green_())
                               .testTag("flow.access-ok"));
        } else {
            rows.push_back(HStack(std::nullopt, VAlign::top,
                                  {
                                      Image::systemName("exclamationmark.circle").foregroundColor(Color::orange()),
                                      VStack(HAlign::leading,
                                             {
                                                 Text("flow.accessibility").font(Font::system(11)).fixedSize(false, true),
                                                 Button("flow.accessibility-open", [f] { f->openAccessibilitySettings(); }),
                                             }),
                                  })
                               .testTag("flow.accessibility"));
        }
    }
    rows.push_back(Text("flow.privacy").font(Font::system(11)).foregroundColor(kSecondary).fixedSize(false, true));

    // Trust is checked again on appearing, as the permission can be changed outside the app.
    return GroupBox(VStack(10, HAlign::leading, std::move(rows)).padding(6), Text("flow.title"))
        .onAppear([f] { f->recheckTrust(); });
}

}  // namespace lf
