// The Voice section over the voice settings it stores: languages, engine, gender and pitch as the speaker reads
// them, the sample, the switch's rule, the ElevenLabs key (a refused keyring included) and the permission request.
#include <gtest/gtest.h>

#include <fstream>

#include "App/Settings/VoiceSettingsSection.h"
#include "App/Voice/VoiceLookups.h"
#include "App/Voice/VoiceSettings.h"
#include "Platform/Foundation/Localization.h"
#include "SettingsRig.h"
#include "support/ViewHarness.h"

using namespace lf;

namespace {

struct FakeEngine final : ObservableObject {
    Published<bool> enabled{false, this};
    Published<bool> noRecognizer{false, this};
    Published<std::optional<std::string>> error{std::nullopt, this};
};

struct VoiceRig : test::SettingsRig {
    using SettingsRig::SettingsRig;
    FakeEngine engine;
    bool granted = false;
    bool grantOnRequest = true;
    int requests = 0, forgets = 0;
    std::vector<std::string> said;  // "stop" or "<locale>: <text>"
    std::vector<std::string> recognised{"en-US"};
    std::unique_ptr<VoiceSettingsModel> model;
    std::optional<std::string> chosen, localModel;
    std::vector<bool> asked;  // folder? of each address book question

    VoiceSettingsModel& make() {
        VoiceSettingsEnvironment v;
        v.defaults = &defaults;
        v.secrets = secrets();
        v.engine = &engine;
        v.enabled = [this] { return engine.enabled.get(); };
        v.setEnabled = [this](bool on) { engine.enabled = on; };
        v.recognizerUnavailable = [this] { return engine.noRecognizer.get(); };
        v.audioError = [this] { return engine.error.get(); };
        v.recognisedLocales = [this] { return recognised; };
        v.permissionsGranted = [this] { return granted; };
        v.requestPermissions = [this] {
            ++requests;
            return grantOnRequest;
        };
        v.stopSpeaking = [this] { said.push_back("stop"); };
        v.speak = [this](const std::string& text, const std::string& locale) { said.push_back(locale + ": " + text); };
        v.voiceName = [](const std::string& locale, const std::string& gender) { return locale + "/" + gender; };
        v.forgetElevenLabsVoice = [this] { ++forgets; };
        v.setStatus = statusSink();
        v.chooseContacts = [this](bool folder) {
            asked.push_back(folder);
            return chosen;
        };
        v.home = [this] { return home.path(); };
        v.localModel = [this] { return localModel; };
        v.lifetime = view;
        model = std::make_unique<VoiceSettingsModel>(std::move(v));
        return *model;
    }
};

}  // namespace

TEST(VoiceSettingsSection, ChoicesAreStoredWhereTheVoiceReadsThem) {
    VoiceRig rig;
    auto& m = rig.make();
    EXPECT_EQ(m.listenLanguage(), "auto");
    EXPECT_EQ(m.voiceLanguage(), "en");
    EXPECT_EQ(m.ttsEngine(), "system");
    EXPECT_EQ(m.gender(), "female");
    EXPECT_DOUBLE_EQ(m.pitch(), 1.1);

    m.setListenLanguage("fr");
    EXPECT_EQ(rig.defaults.stringValue("voiceListenLanguage"), "fr");
    // Pressing the language already chosen writes nothing; a real change ends the offer and forgets the voice.
    m.setVoiceLanguage("en");
    EXPECT_FALSE(rig.defaults.findBool("voiceLanguageOfferDone").has_value());
    EXPECT_EQ(rig.forgets, 0);
    m.setVoiceLanguage("fr");
    EXPECT_EQ(VoiceSettings::replyLocale(rig.defaults), "fr-FR");
    EXPECT_TRUE(rig.defaults.boolValue("voiceLanguageOfferDone"));
    EXPECT_EQ(rig.forgets, 1);

    // The slider follows the gender: each keeps its own pitch, which the speaker reads.
    m.setPitch(1.4);
    EXPECT_DOUBLE_EQ(VoiceSettings::pitch(rig.defaults, "female"), 1.4);
    m.setGender("male");
    EXPECT_EQ(rig.forgets, 2);
    EXPECT_DOUBLE_EQ(m.pitch(), 1.25);
    m.setPitch(0.85);
    EXPECT_DOUBLE_EQ(VoiceSettings::pitch(rig.defaults, "male"), 0.85);
    EXPECT_DOUBLE_EQ(VoiceSettings::pitch(rig.defaults, "female"), 1.4);
    m.setGender("male");
    EXPECT_EQ(rig.forgets, 2);
    EXPECT_EQ(m.currentVoiceLine().find("fr-FR/male") != std::string::npos, true) << m.currentVoiceLine();

    // The sample: the reply language's sentence, from the start each time; silent while replies are off.
    m.speakVoiceSample();
    m.speakVoiceSample();
    const std::string fr = "fr-FR: Salut, c'est Yarvo. Dis OK Yarvo quand tu as besoin de moi.";
    EXPECT_EQ(rig.said, (std::vector<std::string>{"stop", fr, "stop", fr}));
    rig.defaults.setString("voiceLanguage", "de");
    rig.said.clear();
    m.speakVoiceSample();
    EXPECT_EQ(rig.said, (std::vector<std::string>{"stop", "en-US: Hi, I'm Yarvo. Say OK Yarvo whenever you need me."}));
    EXPECT_NE(m.currentVoiceLine().find("en-US/male"), std::string::npos);
    rig.defaults.setBool("voiceSpeakEnabled", false);
    rig.said.clear();
    m.speakVoiceSample();
    EXPECT_TRUE(rig.said.empty());
}

TEST(VoiceSettingsSection, TheSwitchTurnsOnOnlyWithPermissionsWhichAreAskedOffTheMainThread) {
    // granted, on → disabled
    const std::vector<std::tuple<bool, bool, bool>> cases = {
        {false, false, true}, {false, true, false}, {true, false, false}, {true, true, false}};
    for (const auto& [granted, on, disabled] : cases) {
        VoiceRig rig;
        rig.granted = granted;
        rig.engine.enabled = on;
        auto& m = rig.make();
        m.refreshPermissions();
        EXPECT_EQ(m.switchDisabled(), disabled) << granted << on;
    }
    VoiceRig rig;
    auto& m = rig.make();
    m.refreshPermissions();
    EXPECT_FALSE(m.permissionsGranted);
    m.requestPermissions();
    EXPECT_TRUE(m.requestingPermissions);
    rig.settle();
    EXPECT_EQ(rig.requests, 1);
    EXPECT_TRUE(m.permissionsGranted);
    EXPECT_FALSE(m.switchDisabled());
    // A refusal leaves the button; an answer after the window closed writes nothing.
    VoiceRig refused;
    refused.grantOnRequest = false;
    auto& r = refused.make();
    r.requestPermissions();
    refused.settle();
    EXPECT_FALSE(r.permissionsGranted);
    VoiceRig closed;
    auto& c = closed.make();
    c.requestPermissions();
    closed.view.reset();
    closed.settle();
    EXPECT_FALSE(c.permissionsGranted);
}

TEST(VoiceSettingsSection, ElevenLabsKeyIsTrimmedAndABlankOneRemovesTheStoredKey) {
    VoiceRig rig(test::Items{{"elevenlabs-api-key", "old"}});
    auto& m = rig.make();
    EXPECT_TRUE(m.elevenKeySaved);
    m.elevenKeyDraft = "  xi-key \n";
    m.saveElevenKey();
    rig.settle();
    EXPECT_EQ(rig.backend->items().at("elevenlabs-api-key"), "xi-key");
    EXPECT_EQ(m.elevenKeyDraft, "");
    EXPECT_TRUE(m.elevenKeySaved);
    EXPECT_EQ(rig.forgets, 1);
    m.elevenKeyDraft = "   ";
    m.saveElevenKey();
    rig.settle();
    EXPECT_EQ(rig.backend->items().count("elevenlabs-api-key"), 0u);
    EXPECT_EQ(rig.keychain->get("elevenlabs-api-key"), std::nullopt);
    EXPECT_FALSE(m.elevenKeySaved);
    EXPECT_EQ(rig.forgets, 2);
    EXPECT_EQ(rig.statusWrites, 0);
    // Refused: the failure shows, the draft stays for another try, the stored state is unchanged.
    rig.backend->refuse = true;
    m.elevenKeyDraft = "xi-2";
    m.saveElevenKey();
    rig.settle();
    EXPECT_EQ(rig.status.rfind("\u274C ", 0), 0u) << rig.status;
    EXPECT_EQ(m.elevenKeyDraft, "xi-2");
    EXPECT_FALSE(m.elevenKeySaved);
    EXPECT_EQ(rig.forgets, 2);
}

TEST(VoiceSettingsSection, TheEngineChoiceSwapsThePitchRowsForTheKeyRow) {
    VoiceRig rig;
    rig.engine.noRecognizer = true;
    rig.engine.error = "Too many restarts";
    auto& m = rig.make();
    test::ViewHarness h([&] { return ui::View(VoiceSettingsSection{&m}); }, {700, 1000});
    auto shown = [&](const std::string& tag) { return ui::frameOfTag(h.graph.inspect(h.size), tag).has_value(); };
    EXPECT_TRUE(shown("voice.pitch"));
    EXPECT_TRUE(shown("voice.current"));
    EXPECT_FALSE(shown("voice.eleven-key"));
    EXPECT_TRUE(shown("voice.no-recognizer"));
    EXPECT_TRUE(shown("voice.audio-error"));
    EXPECT_TRUE(shown("voice.request"));
    m.setTtsEngine("elevenlabs");
    h.graph.inspect(h.size);
    EXPECT_FALSE(shown("voice.pitch"));
    EXPECT_FALSE(shown("voice.current"));
    EXPECT_TRUE(shown("voice.eleven-key"));
    EXPECT_TRUE(shown("voice.gender"));
    // The switch is held back without permissions; once granted, a click turns the assistant on.
    h.click("voice.enabled");
    EXPECT_FALSE(rig.engine.enabled.get());
    rig.granted = true;
    m.refreshPermissions();
    h.graph.inspect(h.size);
    EXPECT_FALSE(shown("voice.request"));
    h.click("voice.enabled");
    EXPECT_TRUE(rig.engine.enabled.get());
}

namespace {
void writeText(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}
}  // namespace

// The address book spoken names are looked up in: the desktop's own (Evolution's vCard folders) until the user
// picks a file or folder; the section says which one and how many contacts it holds, or that there is none.
TEST(VoiceSettingsSection, TheContactsControlChoosesTheAddressBookTheVoiceReads) {
    VoiceRig rig;
    auto& m = rig.make();
    test::ViewHarness h([&] { return ui::View(VoiceSettingsSection{&m}); }, {700, 1400});
    auto line = [&] {
        for (const auto& f : h.graph.inspect(h.size))
            if (f.tag == "voice.contacts.line") return f.text;
        return std::string("<none>");
    };
    EXPECT_EQ(line(), L("voice.contacts.none"));
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect(h.size), "voice.contacts.use-desktop"));

    const auto books = rig.home.path() / ".local/share/evolution/addressbook";
    writeText(books / "system/ann.vcf", "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nEMAIL:ann@example.org\nEND:VCARD\n");
    writeText(books / "work/team.vcf",
              "BEGIN:VCARD\nFN:Bob Ray\nEMAIL:bob@example.org\nEND:VCARD\nBEGIN:VCARD\nFN:Cy\nEND:VCARD\n");
    writeText(books / "system/contacts.db", "not a card");
    EXPECT_EQ(line(), L("voice.contacts.desktop %1$@ %2$@", books.string(), std::string("3")));
    VCardContacts desktop([&] { return VCardContacts::location(rig.defaults.stringValue("voiceContactsPath"), rig.home.path()); });
    ASSERT_EQ(desktop.matching("bob").size(), 1u);
    EXPECT_EQ(desktop.matching("bob")[0].emails, std::vector<std::string>{"bob@example.org"});

    // Cancelled: nothing changes. A folder chosen: stored where the voice reads it, and used.
    h.click("voice.contacts.folder");
    EXPECT_EQ(rig.asked, std::vector<bool>{true});
    EXPECT_EQ(rig.defaults.stringValue("voiceContactsPath"), "");
    const auto mine = rig.home.path() / "cards";
    writeText(mine / "dee.vcard", "BEGIN:VCARD\nN:Lou;Dee;;;\nEMAIL;TYPE=work:dee@example.org\nEND:VCARD\n");
    rig.chosen = mine.string();
    h.click("voice.contacts.folder");
    EXPECT_EQ(rig.defaults.stringValue("voiceContactsPath"), mine.string());
    EXPECT_EQ(line(), L("voice.contacts.chosen %1$@ %2$@", mine.string(), std::string("1")));
    EXPECT_TRUE(desktop.matching("bob").empty());
    ASSERT_EQ(desktop.matching("dee lou").size(), 1u);

    // A file that went away is said to be unreadable; the desktop's book comes back on request.
    rig.chosen = (rig.home.path() / "gone.vcf").string();
    h.click("voice.contacts.file");
    EXPECT_EQ(rig.asked, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(line(), L("voice.contacts.unreadable %@", *rig.chosen));
    h.click("voice.contacts.use-desktop");
    EXPECT_EQ(rig.defaults.stringValue("voiceContactsPath"), "");
    EXPECT_EQ(line(), L("voice.contacts.desktop %1$@ %2$@", books.string(), std::string("3")));
}

// Where a command the parser does not know goes: Claude with a key, else the local model server, else nowhere.
TEST(VoiceSettingsSection, TheBrainLineSaysWhereUnknownCommandsGo) {
    VoiceRig rig;
    auto& m = rig.make();
    EXPECT_EQ(m.brainLine(), L("voice.brain-none"));
    rig.localModel = "Ollama \u00B7 llama3.2";
    EXPECT_EQ(m.brainLine(), L("voice.brain-local %@", std::string("Ollama \u00B7 llama3.2")));
}

TEST(VoiceSettingsSection, ALanguageNoRecogniserHearsIsSaidWhereItIsChosen) {
    VoiceRig rig;
    auto& m = rig.make();
    test::ViewHarness h([&] { return ui::View(VoiceSettingsSection{&m}); }, {700, 1000});
    auto shown = [&](const std::string& tag) { return ui::frameOfTag(h.graph.inspect(h.size), tag).has_value(); };
    m.setListenLanguage("en");
    EXPECT_EQ(m.unheardLanguage(), std::nullopt);
    EXPECT_FALSE(shown("voice.listen-unavailable"));
    m.setListenLanguage("fr");
    EXPECT_EQ(m.unheardLanguage(), "fr");
    EXPECT_TRUE(shown("voice.listen-unavailable"));
    // Once a recogniser speaks French (the on-device model), the warning goes.
    rig.recognised.push_back("fr-FR");
    m.setListenLanguage("fr");
    EXPECT_EQ(m.unheardLanguage(), std::nullopt);
    EXPECT_FALSE(shown("voice.listen-unavailable"));
}
