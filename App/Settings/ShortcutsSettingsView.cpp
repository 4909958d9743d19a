/*
 * Draws the shortcuts page and applies its edits at once, with no separate save step. What the
 * rows show comes from a Working copy held in view state, while the store keeps the lasting values
 * and the hot key centre reports conflicts. Each edit changes the working copy, writes the store,
 * has the centre register the action again, and then reads the conflict sets back. The store has
 * to be written before the duplicates are worked out, because that step reads the store and not
 * the working copy. When the page appears, reload fills the copy; until then rows fall back to the
 * defaults.
 */
#include "App/Settings/ShortcutsSettingsView.h"

#include "App/Settings/ShortcutRecorderButton.h"
#include "App/State/HotKeyCenter.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

namespace {
// Built once on first use and kept for the life of the program, so the returned reference stays
// valid. The order of the raw case table is also the order of the rows on the page.
const std::vector<ShortcutAction>& allActions() {
    static const std::vector<ShortcutAction> list = [] {
        std::vector<ShortcutAction> v;
        for (const auto& [a, raw] : RawCases<ShortcutAction>::table) v.push_back(a);
        return v;
    }();
    return list;
}
}  // namespace

HotKeyCenter& ShortcutsSettingsView::center() const {
    return hotKeys ? *hotKeys : HotKeyCenter::shared();
}

Defaults& ShortcutsSettingsView::defaults() const {
    return store ? *store : Defaults::shared();
}

// An action can be in several sets at once but gets one tag, so the order of the tests is the
// priority. An action in both systemConflicts and internalDups, for example, is tagged system; its
// duplicate tag shows only once the system conflict is gone.
ShortcutsSettingsView::Tag ShortcutsSettingsView::conflictTag(const Working& w, ShortcutAction action) {
    if (w.unavailable.contains(action)) return Tag::unavailable;
    if (w.systemConflicts.contains(action)) return Tag::system;
    if (w.internalDups.contains(action)) return Tag::duplicate;
    return Tag::none;
}

// Brings the working copy in line with the store. An action missing from the copy counts as
// changed, so on the first appearance every action is saved and registered again; a later reload
// with equal combinations saves and registers nothing.
void ShortcutsSettingsView::reload(Working& w) const {
    std::vector<ShortcutAction> changed;
    for (ShortcutAction a : allActions()) {
        w.enabled[a] = ShortcutLogic::isEnabled(a, defaults());
        ShortcutSpec spec = ShortcutLogic::hotKey(a, defaults());
        // The comparison must come before the new combination is put into the copy, otherwise no
        // difference could be found.
        auto old = w.specs.find(a);
        if (old == w.specs.end() || old->second != spec) changed.push_back(a);
        w.specs[a] = spec;
    }
    // Read here as well as in specChanged, since with no changed action that method is not called
    // and the tags would stay old.
    w.systemConflicts = center().conflicts();
    w.unavailable = center().unavailable();
    updateInternalDups(w);
    // A combination that differs from the one shown is a change of the working copy, saved and registered again.
    for (ShortcutAction a : changed) specChanged(w, a);
}

// Compares enabled actions only: two actions with the same combination are no duplicates while one
// of them is switched off. It reads the store, so callers must have saved their edit first.
void ShortcutsSettingsView::updateInternalDups(Working& w) const {
    std::map<ShortcutAction, ShortcutSpec> on;
    for (ShortcutAction a : allActions())
        if (ShortcutLogic::isEnabled(a, defaults())) on[a] = ShortcutLogic::hotKey(a, defaults());
    w.internalDups = ShortcutLogic::duplicates(on);
}

// Expects the new combination to be in w.specs already; an action without an entry is left alone.
// Conflicts are read after registering again, so that they reflect the new combination.
void ShortcutsSettingsView::specChanged(Working& w, ShortcutAction action) const {
    auto it = w.specs.find(action);
    if (it == w.specs.end()) return;
    ShortcutLogic::save(it->second, action, defaults());
    center().reregister(action);
    w.systemConflicts = center().conflicts();
    w.unavailable = center().unavailable();
    updateInternalDups(w);
}

// Switching can change the tags of other rows too: turning off one of two actions that share a
// combination clears the duplicate mark on both. That is why the whole sets are read again, not
// just this action's entry.
void ShortcutsSettingsView::toggleAction(Working& w, ShortcutAction action, bool enabled) const {
    w.enabled[action] = enabled;
    ShortcutLogic::setEnabled(action, enabled, defaults());
    center().reregister(action);
    w.systemConflicts = center().conflicts();
    w.unavailable = center().unavailable();
    updateInternalDups(w);
}

// Writes combination and on/off state for every action before reloading, so the duplicates are
// worked out from a store that is fully reset. Each action needs an entry in the default table, as
// at() throws for a missing one.
void ShortcutsSettingsView::resetAll(Working& w) const {
    for (ShortcutAction a : allActions()) {
        ShortcutLogic::save(ShortcutLogic::defaults().at(a), a, defaults());
        ShortcutLogic::setEnabled(a, enabledByDefault(a), defaults());
        center().reregister(a);
    }
    reload(w);
}

View ShortcutsSettingsView::body(Context& ctx) const {
    auto working = ctx.state(Working{});
    // The handlers below capture this copy instead of the view itself, so they don't depend on the
    // view object outliving the call to body. The centre and store it points to must still outlive
    // them.
    const ShortcutsSettingsView self = *this;
    const Working& w = *working;

    // Holds a reference to the working values and is used only while the rows are built; the
    // handlers don't capture it.
    auto rowEnabled = [&w](ShortcutAction a) {
        auto it = w.enabled.find(a);
        return it != w.enabled.end() ? it->second : enabledByDefault(a);
    };
    // Takes the working values as a parameter, unlike rowEnabled, so the handlers can pass the
    // current ones when they run.
    auto rowSpec = [](const Working& w, ShortcutAction a) {
        auto it = w.specs.find(a);
        return it != w.specs.end() ? it->second : ShortcutLogic::defaults().at(a);
    };

    std::vector<View> global;
    const auto& actions = allActions();
    for (size_t i = 0; i < actions.size(); ++i) {
        ShortcutAction a = actions[i];
        const std::string raw(rawValue(a));
        const bool on = rowEnabled(a);
        Binding<bool> checkbox(
            [on] { return on; },
            [self, working, a](bool v) { working.mutate([&](Working& x) { self.toggleAction(x, a, v); }); });
        // Flags and key code are two bindings over one combination. Writing either keeps the other
        // half from the working copy, then saves and registers: with Ctrl+A held, writing the code
        // for B gives Ctrl+B.
        Binding<std::uint64_t> flags([working, rowSpec, a] { return rowSpec(*working, a).nsFlags; },
                                     [self, working, rowSpec, a](std::uint64_t f) {
                                         working.mutate([&](Working& x) {
                                             x.specs[a] = ShortcutSpec{rowSpec(x, a).keyCode, f};
                                             self.specChanged(x, a);
                                         });
                                     });
        Binding<std::uint16_t> code([working, rowSpec, a] { return rowSpec(*working, a).keyCode; },
                                    [self, working, rowSpec, a](std::uint16_t c) {
                                        working.mutate([&](Working& x) {
                                            x.specs[a] = ShortcutSpec{c, rowSpec(x, a).nsFlags};
                                            self.specChanged(x, a);
                                        });
                                    });
        View tag = EmptyView();
        Tag t = conflictTag(w, a);
        // With the action unavailable, the row offers the command line to bind in the desktop
        // instead, selectable so it can be copied.
        if (t == Tag::unavailable) {
            tag = Text::verbatim("ledgefinch " + commandLineOption(a))
                      .font(Font::system(10, Weight::regular, FontDesign::monospaced))
                      .foregroundColor(ui::Color::hex("#8E939C"))
                      .textSelection(true)
                      .testTag("tag.command." + raw);
        } else if (t != Tag::none) {
            ui::Color c = t == Tag::system ? ui::Color::orange() : ui::Color::red_();
            tag = Text(t == Tag::system ? "shortcut.conflict.system" : "shortcut.conflict.duplicate")
                      .font(Font::system(10, Weight::medium))
                      .foregroundColor(c)
                      .padding(EdgeInsets{2, 6, 2, 6})
                      .background(View(c.opacity(0.1)))
                      .clipShape(Capsule(RoundedCornerStyle::continuous))
                      .testTag(std::string("tag.") + (t == Tag::system ? "system." : "duplicate.") + raw);
        }
        global.push_back(HStack(10, VAlign::center,
                                {
                                    Toggle(EmptyView(), checkbox, ToggleStyle::checkbox)
                                        .frame(18, std::nullopt)
                                        .testTag("check." + raw),
                                    Text::verbatim(displayName(a))
                                        .font(Font::system(12))
                                        .frame(FrameLimits{.minWidth = 160, .alignment = Alignment::leading()}),
                                    Spacer(4),
                                    View(ShortcutRecorderButton{flags, code}).disabled(!on).testTag("recorder." + raw),
                                    tag,
                                })
                             .padding(Edges::vertical, 5)
                             .opacity(on ? 1 : 0.5)
                             .testTag("row." + raw));
        // Dividers stand between rows only: three actions give two. Adding one to i, not
        // subtracting from the size, also keeps the test right for small lists.
        if (i + 1 < actions.size()) global.push_back(Divider().padding(Edges::leading, 24));
    }
    // Inserted at the front after the loop, so one note stands above all rows, however many
    // actions are unavailable.
    if (!w.unavailable.empty())
        global.insert(global.begin(), Text("shortcut.unavailable.note")
                                          .font(Font::system(11))
                                          .foregroundColor(ui::Color::orange())
                                          .padding(Edges::bottom, 6)
                                          .testTag("note.unavailable"));
    global.push_back(Divider().padding(Edges::top, 8));
    global.push_back(
        HStack({Spacer(), Button([self, working] { working.mutate([&](Working& x) { self.resetAll(x); }); },
                                 Text("shortcut.reset-defaults").font(Font::system(11)))
                              .buttonStyle(ButtonStyle::bordered)
                              .testTag("reset")})
            .padding(Edges::top, 6));

    std::vector<View> island;
    const auto& list = ShortcutLogic::islandShortcuts();
    for (size_t i = 0; i < list.size(); ++i) {
        island.push_back(
            HStack(
                10, VAlign::center,
                {
                    Text::verbatim(list[i].combination)
                        .font(Font::system(11, Weight::regular, FontDesign::monospaced))
                        .frame(120, std::nullopt, Alignment::leading()),
                    Text::key(list[i].descriptionKey).font(Font::system(12)).foregroundColor(ui::Color::hex("#8E939C")),
                    Spacer(),
                })
                .padding(Edges::vertical, 4));
        // The last row is recognised by its combination, not its index, so the divider logic
        // relies on the combinations in this list being distinct.
        if (list[i].combination != list.back().combination)
            island.push_back(Divider().padding(Edges::leading, 130).testTag("island.divider." + std::to_string(i)));
    }

    return VStack(18, HAlign::leading,
                  {
                      GroupBox(VStack(0, HAlign::leading, std::move(global)).padding(6), Text("shortcut.group.global")),
                      GroupBox(VStack(0, HAlign::leading, std::move(island)).padding(6), Text("shortcut.group.island")),
                  })
        .onAppear([self, working] { working.mutate([&](Working& x) { self.reload(x); }); });
}

}  // namespace lf
