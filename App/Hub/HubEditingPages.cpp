/*
 * Builds the hub's settings, dictionary, snippets and styles pages, with the edits their controls
 * make to stored data. A page's body() observes the FlowStore, copies the values it lays out and
 * gives its controls closures that read and write the live objects; a change there makes the page
 * build again. Lists in the store are edited as a copy and assigned back whole. Text being typed,
 * and the snippet being edited, stay in view state until added or saved. The closures capture raw
 * pointers, so the store, the dictation object and the defaults must outlive the views.
 */
#include "App/Hub/HubEditingPages.h"

#include <algorithm>
#include <cmath>

#include "App/Chat/LocalModel.h"
#include "App/Dictation/FlowLanguages.h"
#include "App/Dictation/MacDictation.h"
#include "App/Dictation/DictationLanguageMenu.h"
#include "App/Dictation/ParakeetEngine.h"
#include "App/Dictation/ParakeetRecognition.h"
#include "App/Hub/FlowHubController.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/LocaleText.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Host/KeyCodes.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

namespace {

// The hook may be unset, and that counts as having no key: the pages then show the notice and hold
// back the switches that depend on one.
bool hasKey() {
    auto& f = HubNeighbours::shared().hasAnthropicKey;
    return f && f();
}

// Does nothing when no hook is installed, so the button stays harmless in a hub that runs without
// the rest of the application.
void openChatSettings() {
    if (auto& open = HubNeighbours::shared().openSettings) open("chat");
}

// The text keeps the width it is offered and takes the height it needs, so a long translation
// wraps instead of being cut off.
View footnote(const std::string& text, Color color = HubTheme::secondary()) {
    return ui::Text::verbatim(text).font(Font::system(12)).foregroundColor(color).fixedSize(false, true);
}

// Only the height is fixed, at 26; the width follows the text, so "Fn Fn" and a longer shortcut
// both fit.
View keyCap(const std::string& text) {
    return ui::Text::verbatim(text)
        .font(Font::system(12.5, Weight::semibold))
        .padding(Edges::horizontal, 10)
        .frame(std::nullopt, 26)
        .background(RoundedRectangle(7).fill(Color::white(1, 0.08)));
}

// Shared by the settings and styles pages, which add it to a card only while hasKey() is false.
View missingKeyNotice() {
    return HStack(10, VAlign::center,
                  {
                      Image::systemName("key").foregroundColor(HubTheme::accent()),
                      ui::Text::verbatim(L("hub.cleanup-key"))
                          .font(Font::system(12.5))
                          .foregroundColor(Color::hex("#C7CAD0"))
                          .fixedSize(false, true),
                      Spacer(),
                      hubButton(L("hub.open-settings"), false, openChatSettings),
                  })
        .testTag("hub.cleanup-key");
}

// The switch has an empty label because the HubRow around it already carries the title. The tag
// goes on the switch itself, not on the row.
View toggle(Binding<bool> b, const std::string& tag, bool disabled = false) {
    return Toggle(EmptyView(), std::move(b)).disabled(disabled).fixedSize().testTag(tag);
}

// The tag names the card alone; the label above it stays outside.
View section(const std::string& label, std::vector<View> rows, const std::string& tag) {
    return VStack(10, HAlign::leading, {HubLabel{label}, View(HubCard{18, std::move(rows)}).testTag(tag)});
}

// The translation menu: "off", a separator, then the targets; its label names the choice (none for a code that is
// not a target).
View translateMenu(Binding<std::string> selection, const std::vector<PickerOption<std::string>>& options) {
    std::vector<MenuItem> items = pickerItems(selection, options);
    // The divider goes in at index 1, right after "off", so "off" has to be the first option. The
    // size check spares a menu that holds only "off" a dangling line, and keeps begin() + 1 from
    // pointing past the end of an empty list.
    if (items.size() > 1) items.insert(items.begin() + 1, MenuItem::divider());
    std::string title;
    // The title is looked up by value on each build, so the menu's label follows the selection
    // without any state of its own.
    for (const auto& o : options)
        if (o.value == selection.get()) title = o.title;
    return Menu(HStack(4, VAlign::center,
                       {ui::Text::verbatim(title).font(Font::system(12)),
                        Image::systemName("chevron.up.chevron.down").font(Font::system(8, Weight::bold))}),
                std::move(items))
        .fixedSize();
}

// Returns views of string literals, which stay valid after the call. The switch has no default, so
// a compiler can warn when a new FlowKey lacks a case; a value outside the cases gives an empty
// string.
std::string_view keySymbol(FlowKey key) {
    switch (key) {
        case FlowKey::rightOption: return "Alt";
        case FlowKey::rightCommand: return "Super";
        case FlowKey::rightControl: return "Ctrl";
        case FlowKey::fn: return "Fn";
    }
    return "";
}

}  // namespace

// ---- Settings

std::string HubSettingsPage::handsFreeCap(FlowKey key) {
    // The symbol is written twice for a double press: rightControl gives "Ctrl Ctrl" and fn gives
    // "Fn Fn".
    const std::string s(keySymbol(key));
    return s + " " + s;
}

// Pairs a label key with a number of days. The list is built once and holds keys, not translated
// text; body() translates them when it fills the picker. Two values are not plain day counts: 0
// keeps nothing and -1 keeps everything.
const std::vector<std::pair<std::string, int>>& HubSettingsPage::keepChoices() {
    static const std::vector<std::pair<std::string, int>> choices{
        {"hub.keep.none", 0}, {"hub.keep.week", 7}, {"hub.keep.month", 30}, {"hub.keep.year", 365}, {"hub.keep.forever", -1}};
    return choices;
}

// The detail line names the chosen target in the current locale. A code that FlowLanguages does
// not know gets the general explanation instead.
std::string HubSettingsPage::translateDetail(const std::string& code) {
    if (auto target = FlowLanguages::language(code))
        return L("flow.translate-on %@", FlowLanguages::displayName(target->code, Locale::current()));
    return L("flow.translate-detail");
}

// Prepares one vector of rows for each card, then moves them all into the scaffold at the end. The
// closures capture the local pointers f, s and defaults, not this, so they do not depend on the
// page value that built them. Values such as key and holdKey are fixed for one build, while the
// bindings read the live object every time.
View HubSettingsPage::body(Context& ctx) const {
    FlowDictation* f = flow;
    FlowStore* s = store;
    ctx.observe(*f);
    ctx.observe(*s);
    // Without defaults of its own the page uses the shared ones; everything below goes through
    // this local pointer.
    Defaults* defaults = this->defaults ? this->defaults : &Defaults::shared();
    // Only opens the confirmation alert; the clearing itself happens in the alert's destructive
    // button.
    auto confirmClear = ctx.state(false);
    // find() is asked first so that shared() is reached only when a controller is installed.
    // Otherwise the stored value is read directly, with the same key and the same default of true
    // that the controller uses.
    auto dock = ctx.state(FlowHubController::installed().find() ? FlowHubController::shared().showInDock()
                                                                : defaults->boolValue("vimbelShowInDock", true));
    auto atLaunch = ctx.state(defaults->boolValue("vimbelOpenAtLaunch", true));
    const bool key = hasKey();
    // Taken after observing f, so choosing another key builds the page again and the help text and
    // the hands-free cap below change together.
    const FlowKey holdKey = *f->key;

    // 1. Keys
    std::vector<PickerOption<FlowKey>> keys;
    for (FlowKey k : allCases<FlowKey>()) keys.push_back({k, flowKeyLabel(k)});
    using Edge = FlowDictationPill::Edge;
    std::vector<PickerOption<Edge>> edges{
        {Edge::bottom, L("flow.edge.bottom")}, {Edge::left, L("flow.edge.left")}, {Edge::right, L("flow.edge.right")}};
    // The help under the hold key depends on the choice: fn has its own text and is tested first,
    // then the warning for a right Alt that types AltGr characters, and otherwise the row has no
    // detail. The hands-free cap is made from the same holdKey, so rightOption shows "Alt Alt".
    std::vector<View> keysCard{
        HubRow{L("flow.enable"), std::nullopt,
               toggle(Binding<bool>([f] { return *f->isEnabled; }, [f](bool on) { f->isEnabled = on; }), "hub.settings.enable")},
        HubDivider{},
        HubRow{L("hub.settings.hold"),
               holdKey == FlowKey::fn ? std::optional(L("flow.fn-help"))
               : f->rightAltIsAltGr() ? std::optional(L("flow.altgr-help"))
                                      : std::nullopt,
               Picker(EmptyView(), Binding<FlowKey>([f] { return *f->key; }, [f](FlowKey k) { f->key = k; }), keys)
                   .fixedSize()
                   .testTag("hub.settings.hold")},
        HubDivider{},
        HubRow{L("flow.edge"), std::nullopt,
               Picker(EmptyView(), Binding<Edge>([f] { return *f->pillEdge; }, [f](Edge e) { f->pillEdge = e; }), edges,
                      PickerStyle::segmented)
                   .fixedSize()},
        HubDivider{},
        HubRow{L("hub.settings.handsfree"), L("hub.settings.handsfree-detail"),
               keyCap(handsFreeCap(holdKey)).testTag("hub.settings.handsfree-cap")},
        HubDivider{},
        HubRow{L("hub.settings.paste-again"), L("hub.settings.paste-again-detail"), keyCap(host::shortcutText(9, host::ModifierFlag::control | host::ModifierFlag::command))
                   .testTag("hub.settings.paste-again-cap")},
        HubDivider{},
        HubRow{L("hub.settings.cancel"), std::nullopt, keyCap(L("hub.key-esc"))},
    };

    // 2. AI
    std::vector<MenuItem> unused;
    // The empty code stands for "off" here: it is the value written to translateTo, and the row
    // below tests for it with empty(). It must stay first, since translateMenu puts its divider
    // after the first item.
    std::vector<PickerOption<std::string>> targets{{"", L("flow.translate-off")}};
    for (const auto& t : FlowLanguages::sorted()) targets.push_back({t.code, FlowLanguages::displayName(t.code, Locale::current())});
    // Without a key neither feature can be turned on, but one that is already on can still be
    // turned off. With promptMode true and no key the switch stays enabled; once it is switched
    // off it becomes disabled. The translation menu follows the same rule, with an empty code as
    // its off state.
    std::vector<View> aiCard{
        HubRow{L("flow.prompt-mode"), L("flow.prompt-mode-detail"),
               toggle(Binding<bool>([s] { return *s->promptMode; }, [s](bool on) { s->promptMode = on; }),
                      "hub.settings.prompt-mode", !key && !*s->promptMode)},
        HubDivider{},
        HubRow{L("flow.translate"), translateDetail(*s->translateTo),
               translateMenu(Binding<std::string>([s] { return *s->translateTo; }, [s](std::string c) { s->translateTo = c; }),
                             targets)
                   .disabled(!key && s->translateTo->empty())
                   .testTag("hub.settings.translate")},
    };
    // Comes after the rows it explains and before the privacy footnote, which closes the card
    // whether there is a key or not.
    if (!key) aiCard.push_back(missingKeyNotice());
    aiCard.push_back(footnote(L("flow.ai-privacy")));

    // 3. Permission
    std::vector<View> permission;
    // Shows the last known answer; the onAppear handler at the end of this method asks again.
    // Exactly one of the two branches fills the card.
    if (*f->trusted)
        permission.push_back(Label(L("flow.access-ok"), "checkmark.circle.fill")
                                 .font(Font::system(13))
                                 .foregroundColor(HubTheme::green())
                                 .testTag("hub.settings.access-ok"));
    else {
        permission.push_back(ui::Text::verbatim(L("flow.accessibility"))
                                 .font(Font::system(13))
                                 .foregroundColor(Color::hex("#C7CAD0"))
                                 .fixedSize(false, true));
        // The button only opens the system's settings. The card changes when f reports a new value
        // of trusted.
        permission.push_back(hubButton(L("flow.accessibility-open"), true, [f] { f->openAccessibilitySettings(); })
                                 .testTag("hub.settings.access-open"));
    }

    // 4. Recognition
    Binding<std::string> language([defaults] { return defaults->stringValue("dictationLanguage", "auto"); },
                                  [defaults](std::string v) { defaults->setString("dictationLanguage", v); });

    // 5. Meeting notes: the summary engine the note taker reads.
    const std::string engineNow = defaults->stringValue("noteSummaryEngine", key ? "claude" : "off");
    // The first value of each pair is what gets stored, so renaming one would orphan a saved
    // choice; the titles are free to change.
    std::vector<PickerOption<std::string>> engines{
        {"claude", L("notes.engine.claude")}, {"apple", L("notes.engine.apple")}, {"off", L("notes.engine.off")}};
    // The picker's getter uses the same default as engineNow: the first engine with a key, "off"
    // without. The selection shown and the check for a missing local model therefore agree before
    // anything is stored. The row and its detail must remain the first two entries, because the
    // note about the missing model is inserted at index 2, after them and before the divider.
    std::vector<View> notesCard{
        HubRow{L("notes.engine"), std::nullopt,
               Picker(EmptyView(),
                      Binding<std::string>([defaults, key] { return defaults->stringValue("noteSummaryEngine", key ? "claude" : "off"); },
                                           [defaults](std::string v) { defaults->setString("noteSummaryEngine", v); }),
                      engines)
                   .fixedSize()},
        footnote(L("notes.engine-detail")),
        HubDivider{},
        footnote(L("notes.legal")),
    };
    // The on-device engine runs on the local model server connected in Settings → Chat; without one it says so.
    if (engineNow == "apple" && !connectedLocalModel())
        notesCard.insert(notesCard.begin() + 2, footnote(localModelMissingText()).testTag("hub.notes-engine-unavailable"));

    // 6. App
    std::vector<View> appCard{
        HubRow{L("hub.settings.dock"), L("hub.settings.dock-detail"),
               toggle(Binding<bool>([dock] { return *dock; },
                                    [dock](bool on) {
                                        // The local state moves the switch at once, as the page
                                        // does not observe the defaults.
                                        dock.set(on);
                                        // Goes through the controller because a change must also
                                        // reach the activation policy; setShowInDock stores the
                                        // value and applies it.
                                        if (auto* c = FlowHubController::installed().find()) c->setShowInDock(on);
                                    }),
                      "hub.settings.dock")},
        HubDivider{},
        HubRow{L("hub.settings.open-at-launch"), std::nullopt,
               toggle(Binding<bool>([atLaunch] { return *atLaunch; },
                                    [atLaunch, defaults](bool on) {
                                        atLaunch.set(on);
                                        // Stored directly, under the key that
                                        // FlowHubController::openAtLaunch() reads, as there is
                                        // nothing to apply to the running application.
                                        defaults->setBool("vimbelOpenAtLaunch", on);
                                    }),
                      "hub.settings.open-at-launch")},
    };

    // 7. Privacy
    std::vector<PickerOption<int>> keep;
    // keepChoices() lists the label first and the days second, while an option takes its value
    // first, so the two are swapped here: {"hub.keep.week", 7} becomes {7, translated label}.
    for (const auto& [label, days] : keepChoices()) keep.push_back({days, L(label)});
    // The two buttons differ: clearing the history acts at once, whereas clearing everything only
    // sets confirmClear and waits for the alert.
    std::vector<View> privacyCard{
        HubRow{L("hub.settings.keep"), std::nullopt,
               Picker(EmptyView(), Binding<int>([s] { return *s->keepDays; }, [s](int d) { s->keepDays = d; }), keep)
                   .fixedSize()
                   .testTag("hub.settings.keep")},
        HubDivider{},
        HStack(8, VAlign::center,
               {
                   hubButton(L("hub.settings.clear-history"), false, [s] { s->clearHistory(); }).testTag("hub.settings.clear-history"),
                   hubButton(L("hub.settings.clear-all"), false, [confirmClear] { confirmClear.set(true); })
                       .testTag("hub.settings.clear-all"),
               }),
        footnote(L("hub.settings.privacy-text")),
    };

    // The order of the sections is the order on the page. Each card's vector is moved out here, so
    // rows have to be added before this point. Parakeet's find() may give null, which
    // HubRecognitionSettings accepts.
    View page = HubPageScaffold{
        L("hub.page.settings"),
        std::nullopt,
        EmptyView(),
        {
            section(L("hub.settings.keys"), std::move(keysCard), "hub.settings.card.keys"),
            section(L("flow.ai.title"), std::move(aiCard), "hub.settings.card.ai"),
            section(L("hub.settings.permission"), std::move(permission), "hub.settings.card.permission"),
            section(L("hub.settings.recognition"),
                    {HubRecognitionSettings{language, s, Parakeet::installed().find()}}, "hub.settings.card.recognition"),
            section(L("hub.page.notes"), std::move(notesCard), "hub.settings.card.notes"),
            section(L("hub.settings.app"), std::move(appCard), "hub.settings.card.app"),
            section(L("hub.settings.privacy"), std::move(privacyCard), "hub.settings.card.privacy"),
        }};
    // Trust is checked again whenever the page appears, since the permission is granted outside
    // the hub. The alert is tied to confirmClear; only its destructive button calls
    // clearEverything(), and the cancel button carries no action.
    return alertModifier(page.onAppear([f] { f->recheckTrust(); }), L("hub.settings.clear-all-confirm"),
                         confirmClear.binding(),
                         {AlertButton{L("hub.settings.clear-all"), AlertButton::Role::destructive, [s] { s->clearEverything(); }},
                          AlertButton{L("hub.cancel"), AlertButton::Role::cancel, {}}},
                         "", std::nullopt);
}

// ---- Recognition

namespace {

// One selectable engine, drawn like a radio button. The trailing view sits beside the Button and
// not inside it, so pressing a download button or opening the installed menu does not also choose
// the engine.
View engineRow(bool selected, const std::string& title, const std::string& detail, std::function<void()> choose,
               View trailing, const std::string& tag) {
    // A border 5 wide marks the chosen engine and a thin grey one the other. Both are framed at 17
    // by 17 below, so the text does not shift when the choice changes.
    View mark = selected ? Circle().strokeBorder(HubTheme::accent(), 5) : Circle().strokeBorder(Color::hex("#5A5F68"), 1.5);
    return HStack(12, VAlign::center,
                  {
                      Button(std::move(choose),
                             HStack(12, VAlign::center,
                                    {
                                        mark.frame(17, 17),
                                        VStack(3, HAlign::leading,
                                               {
                                                   ui::Text::verbatim(title).font(Font::system(13.5, Weight::semibold)),
                                                   ui::Text::verbatim(detail)
                                                       .font(Font::system(12))
                                                       .foregroundColor(HubTheme::secondary())
                                                       .fixedSize(false, true),
                                               }),
                                        Spacer(8),
                                    })
                                 .contentShape(Rectangle()))
                          .buttonStyle(ButtonStyle::plain)
                          .testTag(tag),
                      trailing,
                  });
}

// Rounds before formatting, so no decimals appear: 0.426 becomes 42.6, then 43, and is shown as
// "43%". The digits follow the current locale; the sign is appended after them.
std::string percentOf(double fraction) {
    return LocaleText::formatNumber(std::round(fraction * 100), Locale::current()) + "%";
}

}  // namespace

// Joins two independent facts: which engine the user chose and what state the downloadable model
// is in. The model's status is built first and shown beside its row even when the other engine is
// chosen, so it can be downloaded or removed without being selected.
View HubRecognitionSettings::body(Context& ctx) const {
    FlowStore* s = store;
    Parakeet* p = parakeet;
    ctx.observe(*s);
    if (p) ctx.observe(*p);
    // A null parakeet is treated as an unsupported one. The closures below that call p->download()
    // or p->remove() are created only for other kinds, so p is not null in them.
    const Parakeet::State state = p ? *p->state : Parakeet::State::unsupported();
    using K = Parakeet::State::Kind;
    View status;
    // One view per kind. Missing and failed both lead to download(), with a different label; the
    // failure's message is added further down as a footnote.
    switch (state.kind) {
        case K::unsupported:
            status = ui::Text::verbatim(L("hub.engine.unsupported")).font(Font::system(12)).foregroundColor(HubTheme::secondary());
            break;
        case K::missing: status = hubButton(L("hub.engine.download"), true, [p] { p->download(); }); break;
        case K::downloading:
            // The fraction is shown twice, as a bar and as a number. Digits of equal width keep
            // the row from jittering while the number climbs.
            status = HStack(8, VAlign::center,
                            {ProgressView(state.progress).frame(110, std::nullopt),
                             ui::Text::verbatim(percentOf(state.progress))
                                 .font(Font::system(12).monospacedDigit())
                                 .foregroundColor(HubTheme::secondary())
                                 .testTag("hub.engine.percent")});
            break;
        case K::ready:
            status = Menu(Label(L("hub.engine.installed"), "checkmark.circle.fill").foregroundColor(HubTheme::green()),
                          {MenuItem::button(L("hub.engine.remove"), [p] { p->remove(); }).destructiveRole()})
                         .fixedSize();
            break;
        case K::failed: status = hubButton(L("hub.engine.retry"), false, [p] { p->download(); }); break;
    }
    const FlowEngine engine = *s->engine;
    std::vector<View> views{
        engineRow(engine == FlowEngine::parakeet, L("hub.engine.parakeet"), L("hub.engine.parakeet-detail"),
                  [s] { s->engine = FlowEngine::parakeet; }, status.testTag("hub.engine.status"), "hub.engine.parakeet"),
        HubDivider{},
        engineRow(engine == FlowEngine::apple, L("hub.settings.engine-apple"), L("hub.settings.engine-apple-detail"),
                  [s] { s->engine = FlowEngine::apple; }, EmptyView(), "hub.engine.apple"),
    };
    // The language choice belongs to this engine only. With the other one selected, the same place
    // tells the user that a fall-back listens until the model is ready.
    if (engine == FlowEngine::apple) {
        // "auto" comes first and is also the default that the language binding reads. If no
        // dictation services are installed it remains the only option.
        std::vector<PickerOption<std::string>> options{{"auto", L("Automatic")}};
        if (auto* services = MacDictation::Services::installed().find())
            for (const auto& id : MacDictation::allLanguages(*services))
                options.push_back({id, MacDictation::name(id, services->languages)});
        views.push_back(HubDivider{});
        views.push_back(HubRow{L("Dictation language"), std::nullopt,
                               Picker(EmptyView(), language, options).fixedSize().testTag("hub.engine.language")});
    } else if (state.kind != K::ready) {
        views.push_back(footnote(L("hub.engine.fallback")).testTag("hub.engine.fallback"));
    }
    // Shown whichever engine is selected, because the retry button is visible in both cases.
    if (state.kind == K::failed)
        views.push_back(footnote(L("hub.engine.failed %@", state.message)).testTag("hub.engine.failure"));
    // Say which of the user's languages the recogniser that will listen cannot hear: the fall-back's are few, and
    // the model's are European ones.
    if (auto* services = MacDictation::Services::installed().find()) {
        // Both conditions are needed. With parakeet chosen but still downloading, the fall-back is
        // what listens, so its languages are the ones to check; the model's list counts only once
        // the model is ready.
        const bool model = engine == FlowEngine::parakeet && state.kind == K::ready;
        const auto unheard = model ? MacDictation::unheardLanguages(*services, ParakeetRecognition::modelLocales())
                                   : MacDictation::unheardLanguages(*services);
        // No footnote is added when the list of names comes back empty, that is, when there is no
        // language to report.
        if (const auto names = DictationLanguageMenu::unheardNames(unheard); !names.empty())
            views.push_back(footnote(L("hub.engine.missing-languages %@", names)).testTag("hub.engine.unheard"));
    }
    return Group(std::move(views));
}

// ---- Dictionary

bool HubDictionaryPage::hasText(const std::string& text) {
    // Anything but tabs and the Unicode space separators (line breaks count as text here).
    for (size_t i = 0; i < text.size();) {
        // Decodes UTF-8 by hand. The lead byte gives the length n: below 0x80 is one byte, top
        // bits 110 two, 1110 three, anything else four.
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
        // Keeps the payload bits of the lead byte, and the loop adds six bits from each following
        // byte. For E3 80 80, n is 3 and c goes 0x3, 0xC0, 0x3000, which is the ideographic space.
        // The test on text.size() stops a sequence cut short at the end from reading past the
        // string.
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        const bool space = c == '\t' || c == ' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
                           c == 0x202F || c == 0x205F || c == 0x3000;
        // One character that is not a space settles the answer; an empty string never enters the
        // loop and gives false.
        if (!space) return true;
    }
    return false;
}

// The field is emptied whatever the store does with the word, so it is ready for the next one.
void HubDictionaryPage::addWord(FlowStore& store, std::string& field) {
    store.addWord(field);
    field.clear();
}

// Words have no id, so removal goes by exact, case-sensitive text and takes out every equal entry.
void HubDictionaryPage::removeWord(FlowStore& store, const std::string& word) {
    std::vector<std::string> words = *store.words;
    std::erase(words, word);
    store.words = words;
}

// Both fields are emptied together after the call, so the next pair starts from blank fields.
void HubDictionaryPage::addReplacement(FlowStore& store, std::string& from, std::string& to) {
    store.addReplacement(from, to);
    from.clear();
    to.clear();
}

// Matches on the id and not on the text, so another pair with the same wording stays. An id that
// is no longer listed removes nothing.
void HubDictionaryPage::removeReplacement(FlowStore& store, const UUID& id) {
    std::vector<FlowReplacement> list = *store.replacements;
    std::erase_if(list, [&](const FlowReplacement& r) { return r.id == id; });
    store.replacements = list;
}

namespace {

// One word of the dictionary with its remove button. The chip keeps only its hover state and
// leaves the removal to the callback it was given.
struct HubChip {
    std::string text;
    std::function<void()> remove;
    View body(Context& ctx) const {
        // Pointing anywhere on the chip brightens the cross, because the hover handler is attached
        // to the whole chip and not to the button.
        auto hover = ctx.state(false);
        return HStack(6, VAlign::center,
                      {
                          ui::Text::verbatim(text).font(Font::system(13)),
                          Button(remove, Image::systemName("xmark")
                                             .font(Font::system(9, Weight::bold))
                                             .foregroundColor(*hover ? HubTheme::text() : HubTheme::muted()))
                              .buttonStyle(ButtonStyle::borderless)
                              .accessibilityLabel(L("hub.delete"))
                              .testTag("hub.chip.remove." + text),
                      })
            .padding(EdgeInsets{0, 11, 0, 9})
            .frame(std::nullopt, 30)
            .background(RoundedRectangle(8).fill(HubTheme::field()))
            .overlay(RoundedRectangle(8).strokeBorder(Color::white(1, 0.08), 1))
            .onHover([hover](bool in) { hover.set(in); })
            .testTag("hub.chip." + text);
    }
};

}  // namespace

// Typed text lives in three view states, one for the word and two for the pair, and reaches the
// store only through add or addPair. Each of these serves both the text field and the button next
// to it.
View HubDictionaryPage::body(Context& ctx) const {
    FlowStore* s = store;
    ctx.observe(*s);
    auto word = ctx.state(std::string());
    auto from = ctx.state(std::string());
    auto to = ctx.state(std::string());
    // addWord empties the string it is given by reference. The state is therefore copied out,
    // passed in and set again, which is what clears the field on screen.
    auto add = [s, word] {
        std::string w = *word;
        addWord(*s, w);
        word.set(w);
    };
    // The same round trip as for a word, with both fields read before the call and both written
    // back after it.
    auto addPair = [s, from, to] {
        std::string a = *from, b = *to;
        addReplacement(*s, a, b);
        from.set(a);
        to.set(b);
    };
    // The button is disabled while the field holds nothing but spaces. body() runs again as the
    // state changes, so this follows the typing.
    std::vector<View> wordsCard{HStack(8, VAlign::center,
                                       {
                                           View(HubField{L("hub.word-placeholder"), word.binding(), add}).testTag("hub.word-field"),
                                           hubButton(L("hub.add"), true, add).disabled(!hasText(*word)).testTag("hub.word-add"),
                                       })};
    // The card shows either the empty picture or the chips, never both.
    if (s->words->empty()) {
        wordsCard.push_back(HubEmptyState{L("hub.words-empty"), BotState::idle, "#A78BFA"});
    } else {
        std::vector<View> chips;
        // The word itself is the chip's identity, so a chip keeps its hover state when others are
        // added or removed. The closure captures a copy, as w refers into a list that removeWord
        // replaces.
        for (const std::string& w : *s->words)
            chips.push_back(View(HubChip{w, [s, w] { removeWord(*s, w); }}).id(w));
        wordsCard.push_back(HubWrap(8, std::move(chips)));
    }
    // The add button needs text in both fields; one filled field is not enough.
    std::vector<View> pairsCard{
        ui::Text::verbatim(L("hub.replacements-sub")).font(Font::system(13)).foregroundColor(HubTheme::secondary()).fixedSize(false, true),
        HStack(8, VAlign::center,
               {
                   View(HubField{L("hub.heard-placeholder"), from.binding(), addPair}).testTag("hub.heard-field"),
                   Image::systemName("arrow.right").foregroundColor(HubTheme::muted()),
                   View(HubField{L("hub.written-placeholder"), to.binding(), addPair}).testTag("hub.written-field"),
                   hubButton(L("hub.add"), true, addPair).disabled(!hasText(*from) || !hasText(*to)).testTag("hub.pair-add"),
               }),
    };
    // Each pair is preceded by a divider, including the first, which separates it from the input
    // row above.
    for (const FlowReplacement& r : *s->replacements) {
        pairsCard.push_back(HubDivider{});
        // A copy for the remove closure: r refers into the store's list and would dangle once that
        // list is replaced.
        const UUID id = r.id;
        // The left column is exactly 200 wide, so the arrows of all rows line up. The row is
        // identified by the pair's id, which stays unique when two pairs share the same wording.
        pairsCard.push_back(HStack(12, VAlign::center,
                                   {
                                       ui::Text::verbatim(r.from)
                                           .font(Font::system(13))
                                           .foregroundColor(HubTheme::secondary())
                                           .frame(FrameLimits{.minWidth = 200, .maxWidth = 200, .alignment = Alignment::leading()}),
                                       Image::systemName("arrow.right").font(Font::system(11)).foregroundColor(HubTheme::muted()),
                                       ui::Text::verbatim(r.to).font(Font::system(13, Weight::semibold)),
                                       Spacer(),
                                       View(HubIconButton{"trash", L("hub.delete"), [s, id] { removeReplacement(*s, id); }})
                                           .testTag("hub.pair.remove." + r.from),
                                   })
                                .id(r.id.uuidString()));
    }
    return HubPageScaffold{L("hub.page.dictionary"),
                           L("hub.dictionary-sub"),
                           EmptyView(),
                           {View(HubCard{18, std::move(wordsCard)}).testTag("hub.words-card"), HubLabel{L("hub.replacements")},
                            View(HubCard{18, std::move(pairsCard)}).testTag("hub.pairs-card")}};
}

// ---- Snippets

bool HubSnippetsPage::canSave(const Editor& e) {
    // Decides only whether the button is enabled. save() tests the trimmed values again and does
    // not rely on this.
    return HubDictionaryPage::hasText(e.trigger) && !lf::Text::trimmed(e.text).empty();
}

// Handles both adding and changing, depending on whether e.editing holds an id. The values stored
// are the trimmed ones.
void HubSnippetsPage::save(FlowStore& store, Editor& e) {
    const std::string t = lf::Text::trimmed(e.trigger), x = lf::Text::trimmed(e.text);
    // Returns before touching the editor, so what was typed stays in place when one part is blank.
    if (t.empty() || x.empty()) return;
    std::vector<FlowSnippet> list = *store.snippets;
    // With no id, or with one whose snippet has since gone, the result is end() and the text is
    // saved as a new snippet.
    auto it = e.editing ? std::find_if(list.begin(), list.end(), [&](const FlowSnippet& s) { return s.id == *e.editing; })
                        : list.end();
    if (it != list.end()) {
        // Changed in place: the snippet keeps its id and its position in the list.
        it->trigger = t;
        it->text = x;
        store.snippets = list;
    } else {
        // A new snippet gets a fresh id and goes to the end of the list.
        list.push_back(FlowSnippet{UUID(), t, x});
        store.snippets = list;
    }
    // A blank editor has no id, so the next save adds a snippet instead of overwriting this one.
    e = Editor{};
}

// Loads a copy of the snippet and its id into the editor, replacing whatever was being typed. The
// store is not changed until save().
void HubSnippetsPage::edit(const FlowSnippet& snippet, Editor& e) {
    e = Editor{snippet.trigger, snippet.text, snippet.id};
}

// Deletes by id, and also resets the editor if it was holding that snippet. Otherwise the editor
// would still carry the id, and saving would find no match and bring the deleted snippet back as a
// new one.
void HubSnippetsPage::remove(FlowStore& store, UUID id, Editor& e) {
    std::vector<FlowSnippet> list = *store.snippets;
    std::erase_if(list, [&](const FlowSnippet& s) { return s.id == id; });
    store.snippets = list;
    // An editor that is adding a new snippet holds no id, which never equals one, so a draft
    // survives the deletion of some other snippet.
    if (e.editing == id) e = Editor{};
}

// A single Editor state serves as the form for both adding and editing; whether it holds an id
// decides the heading, the label of the main button and whether Cancel is offered.
View HubSnippetsPage::body(Context& ctx) const {
    FlowStore* s = store;
    ctx.observe(*s);
    auto editor = ctx.state(Editor{});
    // A snapshot for laying out this build. The bindings and buttons go through the editor state
    // instead, so they see what has been typed since.
    const Editor e = *editor;
    // Each binding changes one field through mutate, leaving the other text and the id being
    // edited as they are.
    Binding<std::string> trigger([editor] { return editor->trigger; },
                                 [editor](std::string v) { editor.mutate([&](Editor& x) { x.trigger = std::move(v); }); });
    Binding<std::string> text([editor] { return editor->text; },
                              [editor](std::string v) { editor.mutate([&](Editor& x) { x.text = std::move(v); }); });
    // save() runs inside mutate, so the reset it makes to the editor is written back to the state
    // and empties the form.
    std::vector<View> buttons{hubButton(L(e.editing ? "hub.save" : "hub.add"), true,
                                        [s, editor] { editor.mutate([&](Editor& x) { save(*s, x); }); })
                                  .disabled(!canSave(e))
                                  .testTag("hub.snippet.save")};
    // Cancel drops the draft and the id together and returns the form to adding; the stored
    // snippet is untouched.
    if (e.editing)
        buttons.push_back(hubButton(L("hub.cancel"), false, [editor] { editor.set(Editor{}); }).testTag("hub.snippet.cancel"));
    // The placeholder is a separate text laid over the editor while it is empty. It ignores
    // clicks, so pressing on it still puts the cursor in the editor. The height is held at 90 and
    // longer text does not stretch the card.
    View textEditor = ZStack(Alignment::topLeading(),
                             {
                                 TextEditor(text).font(Font::system(13)).padding(8).testTag("hub.snippet.text"),
                                 e.text.empty() ? View(ui::Text::verbatim(L("hub.snippet-text-placeholder"))
                                                           .font(Font::system(13))
                                                           .foregroundColor(HubTheme::muted())
                                                           .padding(EdgeInsets{8, 13, 8, 13})
                                                           .allowsHitTesting(false))
                                                : EmptyView(),
                             })
                          .frame(FrameLimits{.maxWidth = infinity, .minHeight = 90, .maxHeight = 90})
                          .background(RoundedRectangle(9).fill(HubTheme::field()))
                          .overlay(RoundedRectangle(9).strokeBorder(Color::white(1, 0.10), 1));
    std::vector<View> content{View(HubCard{18,
                                           {
                                               ui::Text::verbatim(L(e.editing ? "hub.snippet-edit" : "hub.snippet-new"))
                                                   .font(Font::system(14, Weight::bold))
                                                   .testTag("hub.snippet.heading"),
                                               View(HubField{L("hub.trigger-placeholder"), trigger, {}}).testTag("hub.snippet.trigger"),
                                               textEditor,
                                               HStack(8, VAlign::center, std::move(buttons)),
                                           }})
                                  .testTag("hub.snippet.editor")};
    // The empty picture sits below the form, so the first snippet can be added right above it.
    if (s->snippets->empty()) content.push_back(HubEmptyState{L("hub.snippets-empty"), BotState::sleeping, "#F7B32B"});
    for (const FlowSnippet& snippet : *s->snippets) {
        // The delete closure needs only the id and keeps its own copy, since the snippet's list is
        // replaced when it runs.
        const UUID id = snippet.id;
        content.push_back(View(HubCard{
                                   18,
                                   {
                                       HStack(8, VAlign::center,
                                              {
                                                  ui::Text::verbatim(L("hub.you-say")).font(Font::system(12)).foregroundColor(HubTheme::secondary()),
                                                  ui::Text::verbatim(L("hub.trigger-badge %@", snippet.trigger))
                                                      .font(Font::system(13, Weight::semibold))
                                                      .foregroundColor(Color::hex("#FDBA74"))
                                                      .padding(EdgeInsets{3, 9, 3, 9})
                                                      .background(RoundedRectangle(6).fill(HubTheme::accent().opacity(0.14))),
                                                  Spacer(),
                                                  View(HubIconButton{"pencil", L("hub.edit"),
                                                                     [editor, snippet] {
                                                                         // The closure holds a copy of the whole snippet as
                                                                         // it was at this build; a change in the store builds
                                                                         // the page again and gives it the new text.
                                                                         editor.mutate([&](Editor& x) { edit(snippet, x); });
                                                                     }})
                                                      .testTag("hub.snippet.edit." + snippet.trigger),
                                                  View(HubIconButton{"trash", L("hub.delete"),
                                                                     [s, editor, id] { editor.mutate([&](Editor& x) { remove(*s, id, x); }); }})
                                                      .testTag("hub.snippet.delete." + snippet.trigger),
                                              }),
                                       ui::Text::verbatim(snippet.text)
                                           .font(Font::system(13))
                                           .lineSpacing(2)
                                           .foregroundColor(Color::hex("#D5D7DB"))
                                           .fixedSize(false, true)
                                           .textSelection(),
                                   }})
                              .id(id.uuidString()));
    }
    return HubPageScaffold{L("hub.page.snippets"), L("hub.snippets-sub"), EmptyView(), std::move(content)};
}

// ---- Styles

std::vector<std::pair<std::string, std::string>> HubStylesPage::addableApps(const std::vector<RunningApplication>& running,
                                                                            const std::vector<FlowAppStyle>& listed,
                                                                            const std::string& ownBundleID) {
    // Collects the ids to leave out, starting with the apps that already have a style. The ids of
    // accepted apps join it in the loop below, so an app running as several processes is offered
    // once, under the first name met.
    std::vector<std::string> seen;
    for (const auto& a : listed) seen.push_back(a.bundleID);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& app : running) {
        // An app without an id could not be matched later, and one without a name would leave a
        // blank menu item.
        if (!app.bundleIdentifier || app.bundleIdentifier->empty() || app.localizedName.empty()) continue;
        const std::string& id = *app.bundleIdentifier;
        // The application itself is left out too. With A listed and A, itself, B, B and C running,
        // only B and C remain.
        if (id == ownBundleID || std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        out.emplace_back(id, app.localizedName);
    }
    const Locale locale = Locale::current();
    // Sorts by name without regard to case, in the order of the current locale, so "mail" comes
    // before "Notes". Equal names keep the order in which the apps were reported.
    std::stable_sort(out.begin(), out.end(),
                     [&](const auto& a, const auto& b) { return LocaleText::compareCaseInsensitive(a.second, b.second, locale) < 0; });
    return out;
}

// Does not look for an existing entry; the menu offers only what addableApps() let through. The
// default style is copied at this moment, so changing the default later leaves the app's own style
// as it is.
void HubStylesPage::addApp(FlowStore& store, const std::string& bundleID, const std::string& name) {
    std::vector<FlowAppStyle> list = *store.appStyles;
    list.push_back(FlowAppStyle{bundleID, name, *store.defaultStyle});
    store.appStyles = list;
}

// Looks the app up anew on each call, so a picker reads the current list and not an entry kept
// from an earlier build. An app that is not listed gives natural.
FlowStyle HubStylesPage::styleOf(const FlowStore& store, const std::string& bundleID) {
    for (const auto& a : *store.appStyles)
        if (a.bundleID == bundleID) return a.style;
    return FlowStyle::natural;
}

// The list is assigned only when the app is found, so a call for an app that has been removed
// neither adds it again nor writes to the store.
void HubStylesPage::setStyle(FlowStore& store, const std::string& bundleID, FlowStyle style) {
    std::vector<FlowAppStyle> list = *store.appStyles;
    for (auto& a : list)
        if (a.bundleID == bundleID) {
            a.style = style;
            store.appStyles = list;
            return;
        }
}

// Only the app's own entry goes; the menu can offer it again on the next build if it is still
// running.
void HubStylesPage::removeApp(FlowStore& store, const std::string& bundleID) {
    std::vector<FlowAppStyle> list = *store.appStyles;
    std::erase_if(list, [&](const FlowAppStyle& a) { return a.bundleID == bundleID; });
    store.appStyles = list;
}

// Falls back to a plain rounded square when the hook is unset or finds no icon. Both are 22 by 22,
// so the names beside them stay aligned.
View HubAppIcon::body(Context&) const {
    auto& icon = HubNeighbours::shared().appIconPath;
    if (auto path = icon ? icon(bundleID) : std::nullopt)
        return Image::file(*path).resizable().frame(22, 22);
    return RoundedRectangle(5).fill(Color::white(1, 0.08)).frame(22, 22);
}

namespace {
// Offers every FlowStyle in the order of the enum, so the default row and the app rows have the
// same choices, and a new style appears in both.
View stylePicker(Binding<FlowStyle> b) {
    std::vector<PickerOption<FlowStyle>> options;
    for (FlowStyle st : allCases<FlowStyle>()) options.push_back({st, L(styleLabelKey(st))});
    return Picker(EmptyView(), std::move(b), options).fixedSize();
}
}  // namespace

// Brings together the cleanup switch, the default style, the styles of single apps and a guide to
// what each style does. The per-app rows edit entries of store.appStyles, found by bundle id.
View HubStylesPage::body(Context& ctx) const {
    FlowStore* s = store;
    ctx.observe(*s);
    // Nothing of the router is read here; observing it only makes the page build again when the
    // router changes, which also takes a new list of running apps. The router is optional.
    if (router) ctx.observe(*router);
    const bool key = hasKey();
    // As on the settings page, a missing key blocks only turning cleanup on; while it is on it can
    // still be switched off.
    std::vector<View> cleanup{
        HubRow{L("hub.cleanup"), L("hub.cleanup-detail"),
               toggle(Binding<bool>([s] { return *s->cleanupEnabled; }, [s](bool on) { s->cleanupEnabled = on; }), "hub.styles.cleanup",
                      !key && !*s->cleanupEnabled)},
    };
    if (!key) cleanup.push_back(missingKeyNotice());
    cleanup.push_back(HubDivider{});
    // The detail text describes the style currently chosen, so it changes with the picker next to
    // it.
    cleanup.push_back(HubRow{L("hub.style-default"), L(styleDetailKey(*s->defaultStyle)),
                             stylePicker(Binding<FlowStyle>([s] { return *s->defaultStyle; },
                                                            [s](FlowStyle st) { s->defaultStyle = st; }))
                                 .testTag("hub.styles.default")});

    auto& running = HubNeighbours::shared().runningApplications;
    // An unset hook counts as no running apps. The list is a snapshot of this build and is not
    // updated as apps start or quit.
    const auto addable = addableApps(running ? running() : std::vector<RunningApplication>{}, *s->appStyles, Bundle::identifier);
    std::vector<MenuItem> items;
    // Each item captures its own copies of the id and the name, because addable is a local that
    // ends with this call.
    for (const auto& app : addable)
        items.push_back(MenuItem::button(app.second, [s, id = app.first, name = app.second] { addApp(*s, id, name); }));
    // An empty menu would give no explanation, so a single disabled item says that there is no app
    // to add.
    if (items.empty()) items.push_back(MenuItem::button(L("hub.style-no-app"), {}).disabledIf(true));
    View header = HStack(VAlign::center,
                         {HubLabel{L("hub.style-apps")}, Spacer(),
                          Menu(Label(L("hub.style-add"), "plus"), std::move(items)).buttonStyle(ButtonStyle::borderless).fixedSize().testTag("hub.styles.add")});

    std::vector<View> rows;
    for (const FlowAppStyle& a : *s->appStyles) {
        // The divider is added before every row but the first, which leaves none at either end of
        // the card.
        if (!rows.empty()) rows.push_back(HubDivider{});
        // Picker and remove button work through this copied id, so neither depends on the entry's
        // position or on a, whose list is replaced by each edit.
        const std::string id = a.bundleID;
        rows.push_back(HStack(12, VAlign::center,
                              {
                                  HubAppIcon{id},
                                  ui::Text::verbatim(a.name).font(Font::system(13.5, Weight::medium)),
                                  Spacer(),
                                  stylePicker(Binding<FlowStyle>([s, id] { return styleOf(*s, id); },
                                                                 [s, id](FlowStyle st) { setStyle(*s, id, st); })),
                                  View(HubIconButton{"xmark", L("hub.delete"), [s, id] { removeApp(*s, id); }}).testTag("hub.styles.remove." + id),
                              })
                           .id(id));
    }
    // Built from the same enum and text keys as the pickers, so guide and choices cannot drift
    // apart.
    std::vector<View> guide;
    for (FlowStyle st : allCases<FlowStyle>())
        guide.push_back(VStack(3, HAlign::leading,
                               {ui::Text::verbatim(L(styleLabelKey(st))).font(Font::system(13, Weight::semibold)),
                                ui::Text::verbatim(L(styleDetailKey(st)))
                                    .font(Font::system(12.5))
                                    .foregroundColor(HubTheme::secondary())
                                    .fixedSize(false, true)}));
    guide.push_back(footnote(L("hub.cleanup-privacy"), HubTheme::muted()));
    // With cleanup off the app rows are only dimmed to 0.55, not disabled: their styles can still
    // be set in advance and are kept.
    return HubPageScaffold{L("hub.page.styles"),
                           L("hub.styles-sub"),
                           EmptyView(),
                           {View(HubCard{18, std::move(cleanup)}).testTag("hub.styles.cleanup-card"), header,
                            View(HubCard{18, std::move(rows)}).opacity(*s->cleanupEnabled ? 1 : 0.55).testTag("hub.styles.apps"),
                            HubCard{18, std::move(guide)}}};
}

}  // namespace lf
