/*
 * Holds the voice settings model and the view that draws it. The view reads through the model's
 * getters, which take most values straight from the defaults store, and its controls call the
 * setters, which announce a change before making it so that observers redraw. Permission requests
 * and key saving finish later, through callbacks that first check that the model still exists.
 * Services come in as functions in the environment, and many of them are optional: a missing one
 * turns its feature into a no-op or a fallback text.
 */
#include "App/Settings/VoiceSettingsSection.h"

#include "App/Settings/SettingsView.h"
#include "App/Voice/VoiceLookups.h"
#include "App/Voice/VoiceSettings.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Controls.h"
#include "YarvoKit/TextTrim.h"

namespace lf {

using namespace ui;

// Only the fact that a key exists is kept; the key itself is not copied into the model.
VoiceSettingsModel::VoiceSettingsModel(VoiceSettingsEnvironment env) : env_(std::move(env)) {
    elevenKeySaved = env_.secrets.get(kElevenItem).has_value();
}

VoiceSettingsModel::~VoiceSettingsModel() = default;

// The path for changes that the view must show. The announcement goes out first, then the change
// runs, so code reacting to the announcement directly still sees the old values.
void VoiceSettingsModel::edit(const std::function<void()>& change) {
    objectWillChange().send();
    change();
}

// Announces only a real difference, so showing the box again with unchanged permissions causes no
// redraw. Without the callback the permissions count as not granted.
void VoiceSettingsModel::refreshPermissions() {
    const bool granted = env_.permissionsGranted && env_.permissionsGranted();
    if (granted != permissionsGranted) edit([&] { permissionsGranted = granted; });
}

// Asks for permissions, off the main thread when a background runner is given. A second call while
// one is under way does nothing, because requestingPermissions stays set until the answer is
// handled.
void VoiceSettingsModel::requestPermissions() {
    if (requestingPermissions || !env_.requestPermissions) return;
    edit([&] { requestingPermissions = true; });
    auto ask = env_.requestPermissions;
    MainLoop* loop = env_.secrets.loop ? env_.secrets.loop : &MainLoop::shared();
    // Weak pointers let the answer arrive after the model or its owner has gone. An empty lifetime
    // pointer counts as expired too, so the environment must supply a live one for the result to
    // be taken over.
    std::weak_ptr<int> alive = alive_;
    std::weak_ptr<void> view = env_.lifetime;
    // The worker uses only its copies and does not touch the model; this is used inside the posted
    // block alone, after the checks there.
    auto work = [ask, loop, alive, view, this] {
        const bool granted = ask();
        loop->post([alive, view, granted, this] {
            if (alive.expired() || view.expired()) return;
            edit([&] {
                requestingPermissions = false;
                permissionsGranted = granted;
            });
        });
    };
    // Without a background runner the question blocks the caller, but the answer still goes
    // through the loop, so the flags change in the same place either way.
    if (env_.secrets.runInBackground)
        env_.secrets.runInBackground(std::move(work));
    else
        work();
}

// A stored but empty key counts as not saved.
bool VoiceSettingsModel::webKeySaved() const {
    auto key = env_.secrets.get("anthropic-api-key");
    return key && !key->empty();
}

// Locks the switch only while it is off and permissions are lacking. When voice is already on it
// stays usable, so it can be turned off after permissions were withdrawn.
bool VoiceSettingsModel::switchDisabled() const {
    return !permissionsGranted && !(env_.enabled && env_.enabled());
}

std::string VoiceSettingsModel::listenLanguage() const {
    return env_.defaults->stringValue("voiceListenLanguage", "auto");
}
// Gives the language to listen for when no recogniser locale covers it, and nothing when it is
// covered, unknown, or can't be checked for lack of a callback. An empty locale list therefore
// reports the language as unheard.
std::optional<std::string> VoiceSettingsModel::unheardLanguage() const {
    if (!env_.recognisedLocales) return std::nullopt;
    const std::string chosen = listenLanguage();
    // Any stored value other than "fr" or "en", including "auto", means the language of the
    // current locale.
    const std::string language = chosen == "fr" || chosen == "en" ? chosen : Locale::current().languageCode();
    if (language.empty()) return std::nullopt;
    // Compares the part before the first "-" or "_": for "fr" against "en-US" and "de_DE" it tests
    // "en" and "de", finds no match and returns "fr". An id without a separator is compared whole.
    for (const auto& id : env_.recognisedLocales())
        if (id.substr(0, id.find_first_of("-_")) == language) return std::nullopt;
    return language;
}

std::string VoiceSettingsModel::voiceLanguage() const {
    return env_.defaults->stringValue("voiceLanguage", "en");
}
std::string VoiceSettingsModel::ttsEngine() const {
    return env_.defaults->stringValue("voiceTTSEngine", "system");
}
std::string VoiceSettingsModel::gender() const {
    return env_.defaults->stringValue("voiceElevenGender", "female");
}
// Each gender has its own stored pitch with its own default. Any value other than "male" uses the
// female one.
double VoiceSettingsModel::pitch() const {
    return gender() == "male" ? env_.defaults->doubleValue("voicePitchMale", 1.25)
                              : env_.defaults->doubleValue("voicePitchFemale", 1.1);
}

void VoiceSettingsModel::forgetVoice() {
    if (env_.forgetElevenLabsVoice) env_.forgetElevenLabsVoice();
}

void VoiceSettingsModel::setListenLanguage(const std::string& value) {
    edit([&] { env_.defaults->setString("voiceListenLanguage", value); });
}

// Choosing the language already in force ends here, so neither the offer flag nor the remembered
// voice is touched.
void VoiceSettingsModel::setVoiceLanguage(const std::string& value) {
    if (value == voiceLanguage()) return;
    edit([&] { env_.defaults->setString("voiceLanguage", value); });
    // An explicit choice settles the language offer as well.
    env_.defaults->setBool("voiceLanguageOfferDone", true);
    forgetVoice();
}

void VoiceSettingsModel::setTtsEngine(const std::string& value) {
    edit([&] { env_.defaults->setString("voiceTTSEngine", value); });
}

// The remembered voice is dropped only on a real change, and after the new gender is stored.
void VoiceSettingsModel::setGender(const std::string& value) {
    if (value == gender()) return;
    edit([&] { env_.defaults->setString("voiceElevenGender", value); });
    forgetVoice();
}

// Writes to the key of the current gender, the same one that pitch() reads. Moving the slider to
// 1.3 with "male" chosen leaves the female pitch as it was.
void VoiceSettingsModel::setPitch(double value) {
    edit([&] { env_.defaults->setDouble(gender() == "male" ? "voicePitchMale" : "voicePitchFemale", value); });
}

// Saves the draft key asynchronously; while one save is running, further calls are ignored.
void VoiceSettingsModel::saveElevenKey() {
    if (savingKey) return;
    // Trimming removes line breaks that come along with a pasted key. A draft of blanks alone
    // becomes empty and is passed on as no value.
    const std::string key(trimWhitespace(elevenKeyDraft, /*includeNewlines=*/true));
    edit([&] { savingKey = true; });
    std::weak_ptr<int> alive = alive_;
    env_.secrets.write({{kElevenItem, key.empty() ? std::nullopt : std::optional<std::string>(key)}}, env_.lifetime,
                       [this, alive, key](std::vector<std::string> failed) {
                           // Checked before any use of the model, which may have been destroyed
                           // while the write was running.
                           if (alive.expired()) return;
                           // Cleared on failure as well as success, otherwise the Save button
                           // would stay disabled after a failed write.
                           edit([&] { savingKey = false; });
                           if (!failed.empty()) {
                               // The draft stays, so the user can try again.
                               if (env_.setStatus) env_.setStatus(SettingsSecrets::failureText(failed));
                               return;
                           }
                           // Reached only when no item failed. After an empty draft elevenKeySaved
                           // becomes false, and the field's label changes with it.
                           edit([&] {
                               elevenKeyDraft.clear();
                               elevenKeySaved = !key.empty();
                           });
                           forgetVoice();
                       });
}

// Sentence and locale are chosen together so that the voice matches the text; every language but
// "fr" gets the English pair.
std::pair<std::string, std::string> VoiceSettingsModel::sample(const std::string& voiceLanguage) {
    if (voiceLanguage == "fr") return {"Salut, c'est Yarvo. Dis OK Yarvo quand tu as besoin de moi.", "fr-FR"};
    return {"Hi, I'm Yarvo. Say OK Yarvo whenever you need me.", "en-US"};
}

// Stays silent when speech is switched off in the voice settings. Current speech is stopped first,
// so pressing the button repeatedly starts the sample over.
void VoiceSettingsModel::speakVoiceSample() {
    const auto [sentence, locale] = sample(voiceLanguage());
    if (!VoiceSettings::speakEnabled(*env_.defaults)) return;
    if (env_.stopSpeaking) env_.stopSpeaking();
    if (env_.speak) env_.speak(sentence, locale);
}

// Without a name lookup the line shows a dash in place of the voice name.
std::string VoiceSettingsModel::currentVoiceLine() const {
    const std::string locale = voiceLanguage() == "fr" ? "fr-FR" : "en-US";
    const std::string name = env_.voiceName ? env_.voiceName(locale, gender()) : std::string("\u2014");
    return L("voice.mac-voice-current %@", name);
}

bool VoiceSettingsModel::contactsChosen() const { return !env_.defaults->stringValue("voiceContactsPath").empty(); }

// Describes the contacts source in three steps: no location found, a location without usable
// files, or a location with its number of contacts. The last text also tells a chosen path from
// the desktop's own address book.
std::string VoiceSettingsModel::contactsLine() const {
    const std::string chosen = env_.defaults->stringValue("voiceContactsPath");
    const std::filesystem::path home = env_.home ? env_.home() : std::filesystem::path();
    auto where = VCardContacts::location(chosen, home);
    if (!where) return L("voice.contacts.none");
    if (VCardContacts::files(*where).empty()) return L("voice.contacts.unreadable %@", where->string());
    // A new address book is made on each call and all its contacts are fetched just to count them,
    // so this costs more than the other getters each time the box is built.
    VCardContacts book([where] { return where; });
    const std::string count = std::to_string(book.all().size());
    return chosen.empty() ? L("voice.contacts.desktop %1$@ %2$@", where->string(), count)
                          : L("voice.contacts.chosen %1$@ %2$@", where->string(), count);
}

// A cancelled dialog gives no path or an empty one, and the earlier choice then stays.
void VoiceSettingsModel::chooseContacts(bool folder) {
    if (!env_.chooseContacts) return;
    auto path = env_.chooseContacts(folder);
    if (!path || path->empty()) return;
    edit([&] { env_.defaults->setString("voiceContactsPath", *path); });
}

// An empty path is the mark for "nothing chosen", which contactsChosen() and contactsLine() test
// for.
void VoiceSettingsModel::useDesktopAddressBook() {
    edit([&] { env_.defaults->setString("voiceContactsPath", ""); });
}

// A saved web key wins over a local model; the model lookup is not even called then.
std::string VoiceSettingsModel::brainLine() const {
    if (webKeySaved()) return L("voice.brain-claude");
    auto local = env_.localModel ? env_.localModel() : std::nullopt;
    return local ? L("voice.brain-local %@", *local) : L("voice.brain-none");
}

namespace {

using namespace settings_style;

// Expects text that is already translated, unlike labelledRow, which takes a key and translates
// it.
View warning(const std::string& symbol, ui::Color color, const std::string& text, const std::string& tag) {
    return HStack(6, VAlign::center,
                  {Image::systemName(symbol).foregroundColor(color), captionVerbatim(text)})
        .testTag(tag);
}

View labelledRow(const std::string& labelKey, View picker) {
    return HStack(10, VAlign::center,
                  {Text::verbatim(L(labelKey))
                       .font(Font::system(12))
                       .frame(130, std::nullopt, Alignment::leading()),
                   std::move(picker)});
}

View box(const std::string& title, std::vector<View> rows, const std::string& tag) {
    return groupBox(title, std::move(rows), 10).testTag(tag);
}

}  // namespace

// Builds the boxes anew from the model's current values. The handlers keep the plain model
// pointer, so the model must outlive the view.
View VoiceSettingsSection::body(Context& ctx) const {
    VoiceSettingsModel* m = model;
    ctx.observe(*m);
    const auto& env = m->env();
    // The engine is observed beside the model, since its changes don't go through edit().
    if (env.engine) ctx.observe(*env.engine);
    std::vector<View> boxes;
    if (env.dictationBox) boxes.push_back(env.dictationBox());

    // The voice command.
    {
        std::vector<View> rows;
        // Reads and writes the switch through the environment, so the page keeps no copy that
        // could differ from the real state.
        Binding<bool> on([m] { return m->env().enabled && m->env().enabled(); },
                         [m](bool v) {
                             if (m->env().setEnabled) m->env().setEnabled(v);
                         });
        rows.push_back(Toggle(Text::verbatim(L("Enable voice command")).font(Font::system(12)), on)
                           .disabled(m->switchDisabled())
                           .testTag("voice.enabled"));
        const bool web = m->webKeySaved();
        rows.push_back(HStack(6, VAlign::top,
                              {Image::systemName(web ? "checkmark.circle.fill" : "exclamationmark.circle")
                                   .foregroundColor(web ? ui::Color::green_() : ui::Color::orange()),
                               caption(web ? "voice.setting-web-desc" : "voice.setting-web-nokey")})
                           .testTag("voice.web"));
        if (env.recognizerUnavailable && env.recognizerUnavailable())
            rows.push_back(warning("exclamationmark.triangle.fill", ui::Color::orange(),
                                   L("No speech recognition model available on this device. Install one in System "
                                     "Settings → Keyboard → Dictation."),
                                   "voice.no-recognizer"));
        // The error text comes from the callback and is appended untranslated after the translated
        // heading.
        if (auto error = env.audioError ? env.audioError() : std::nullopt)
            rows.push_back(warning("exclamationmark.triangle.fill", ui::Color::red_(),
                                   L("Microphone unavailable") + ": " + *error, "voice.audio-error"));
        if (!m->permissionsGranted)
            rows.push_back(Button([m] { m->requestPermissions(); },
                                  Text::verbatim(L("Request permissions")).font(Font::system(12)))
                               .buttonStyle(ButtonStyle::borderedProminent)
                               .disabled(m->requestingPermissions)
                               .testTag("voice.request"));
        // Permissions can change outside the app while this box is off screen, so they are checked
        // again each time it appears.
        boxes.push_back(box("\u00AB\u202FOK Yarvo\u202F\u00BB \u2014 voice wake word", std::move(rows), "voice.command")
                            .onAppear([m] { m->refreshPermissions(); }));
    }

    // Languages.
    {
        Binding<std::string> listen([m] { return m->listenLanguage(); }, [m](std::string v) { m->setListenLanguage(v); });
        Binding<std::string> reply([m] { return m->voiceLanguage(); }, [m](std::string v) { m->setVoiceLanguage(v); });
        std::vector<View> rows{
            labelledRow("voice.listen-language",
                        Picker(EmptyView(), listen,
                               std::vector<PickerOption<std::string>>{
                                   {"auto", L("voice.lang-auto")}, {"fr", "Fran\u00E7ais"}, {"en", "English"}},
                               PickerStyle::segmented)
                            .frame(FrameLimits{.maxWidth = 260, .alignment = Alignment::leading()})
                            .testTag("voice.listen-language")),
            labelledRow("voice.language", Picker(EmptyView(), reply,
                                                 std::vector<PickerOption<std::string>>{{"fr", "Fran\u00E7ais"},
                                                                                        {"en", "English"}},
                                                 PickerStyle::segmented)
                                              .frame(FrameLimits{.maxWidth = 180, .alignment = Alignment::leading()})
                                              .testTag("voice.language")),
        };
        // Goes in at index 1, directly under the listening picker it refers to and above the reply
        // language. The two rows built above make that position valid.
        if (auto unheard = m->unheardLanguage())
            rows.insert(rows.begin() + 1,
                        warning("exclamationmark.triangle.fill", ui::Color::orange(),
                                L("voice.listen-unavailable %@", *unheard == "fr" ? std::string("Fran\u00E7ais")
                                                                                  : std::string("English")),
                                "voice.listen-unavailable"));
        boxes.push_back(box("Language", std::move(rows), "voice.languages"));
    }

    // Contacts, and where commands the parser does not know go.
    {
        std::vector<View> rows{captionVerbatim(m->contactsLine()).testTag("voice.contacts.line")};
        std::vector<View> buttons{
            Button([m] { m->chooseContacts(false); }, Text::verbatim(L("voice.contacts.file")).font(Font::system(12)))
                .buttonStyle(ButtonStyle::bordered)
                .testTag("voice.contacts.file"),
            Button([m] { m->chooseContacts(true); }, Text::verbatim(L("voice.contacts.folder")).font(Font::system(12)))
                .buttonStyle(ButtonStyle::bordered)
                .testTag("voice.contacts.folder")};
        // The way back to the desktop's address book is offered only while a path is chosen.
        if (m->contactsChosen())
            buttons.push_back(Button([m] { m->useDesktopAddressBook(); },
                                     Text::verbatim(L("voice.contacts.use-desktop")).font(Font::system(12)))
                                  .buttonStyle(ButtonStyle::bordered)
                                  .testTag("voice.contacts.use-desktop"));
        rows.push_back(HStack(6, VAlign::center, std::move(buttons)));
        rows.push_back(captionVerbatim(m->brainLine()).testTag("voice.brain"));
        boxes.push_back(box(L("voice.contacts.title"), std::move(rows), "voice.contacts"));
    }

    // Speech output.
    {
        std::vector<View> rows;
        // Read once per build and used to decide which rows exist; choosing another engine goes
        // through edit(), which has the box built again.
        const std::string engine = m->ttsEngine();
        Binding<std::string> engineChoice([m] { return m->ttsEngine(); }, [m](std::string v) { m->setTtsEngine(v); });
        rows.push_back(Picker(EmptyView(), engineChoice,
                              std::vector<PickerOption<std::string>>{{"system", L("voice.tts-system")},
                                                                     {"elevenlabs", "ElevenLabs"}})
                           .frame(FrameLimits{.maxWidth = 260, .alignment = Alignment::leading()})
                           .testTag("voice.engine"));
        if (engine == "elevenlabs") {
            // Typing changes only the draft in the model; nothing is stored until Save is pressed.
            Binding<std::string> draft([m] { return m->elevenKeyDraft; },
                                       [m](std::string v) { m->edit([&] { m->elevenKeyDraft = std::move(v); }); });
            rows.push_back(HStack(6, VAlign::center,
                                  {SecureField(L(m->elevenKeySaved ? "voice.tts-key-saved" : "voice.tts-key"), draft)
                                       .frame(FrameLimits{.maxWidth = 220, .alignment = Alignment::leading()})
                                       .testTag("voice.eleven-key"),
                                   Button([m] { m->saveElevenKey(); }, Text::verbatim(L("Save")).font(Font::system(12)))
                                       .buttonStyle(ButtonStyle::bordered)
                                       .disabled(m->savingKey)
                                       .testTag("voice.eleven-save")}));
        }
        Binding<std::string> gender([m] { return m->gender(); }, [m](std::string v) { m->setGender(v); });
        rows.push_back(Picker(EmptyView(), gender,
                              std::vector<PickerOption<std::string>>{{"female", L("voice.tts-female")},
                                                                     {"male", L("voice.tts-male")}},
                              PickerStyle::segmented)
                           .frame(FrameLimits{.maxWidth = 220, .alignment = Alignment::leading()})
                           .testTag("voice.gender"));
        if (engine == "system") {
            // The slider runs from 0.8 to 1.6 in steps of 0.05, which makes 17 positions. Both
            // default pitches fall on one: 1.1 is six steps up and 1.25 is nine.
            Binding<double> pitch([m] { return m->pitch(); }, [m](double v) { m->setPitch(v); });
            rows.push_back(HStack(8, VAlign::center,
                                  {Text::verbatim(L("voice.tts-pitch")).font(Font::system(12)),
                                   Slider(pitch, 0.8, 1.6, 0.05).frame(FrameLimits{.maxWidth = 180, .alignment = Alignment::leading()}).testTag("voice.pitch")}));
            rows.push_back(captionVerbatim(m->currentVoiceLine()).testTag("voice.current"));
            rows.push_back(caption("voice.mac-voices-help"));
            // The button exists only when the callback does, which is why its handler calls it
            // without a test.
            if (env.openVoiceSettings)
                rows.push_back(Button([m] { m->env().openVoiceSettings(); },
                                      Text::verbatim(L("voice.mac-voices-open")).font(Font::system(12)))
                                   .buttonStyle(ButtonStyle::bordered)
                                   .testTag("voice.open-voices"));
        }
        rows.push_back(Button([m] { m->speakVoiceSample(); }, Text::verbatim(L("voice.tts-test")).font(Font::system(12)))
                           .buttonStyle(ButtonStyle::bordered)
                           .testTag("voice.test"));
        boxes.push_back(box("voice.tts-engine", std::move(rows), "voice.output"));
    }
    return VStack(18, HAlign::leading, std::move(boxes));
}

}  // namespace lf
