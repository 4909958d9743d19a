#pragma once
// The Voice section: the dictation box, the voice assistant's switch and permissions, its listening and reply
// languages, and its speech output (system voices or ElevenLabs, gender, pitch, a sample).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Settings/SettingsSecrets.h"
#include "Platform/Foundation/Published.h"
#include "Platform/UI/View.h"

namespace lf {

class Defaults;

struct VoiceSettingsEnvironment {
    Defaults* defaults = nullptr;
    SettingsSecrets secrets;
    // The voice engine: what the section observes, its switch, and what it reports.
    ObservableObject* engine = nullptr;
    std::function<bool()> enabled;
    std::function<void(bool)> setEnabled;
    std::function<bool()> recognizerUnavailable;
    std::function<std::optional<std::string>()> audioError;
    // The locales ("en-US") a recogniser can listen in now.
    std::function<std::vector<std::string>()> recognisedLocales;
    // Whether the microphone and speech recognition are allowed now (no question asked), and asking for both
    // (may wait on the user: run off the main thread).
    std::function<bool()> permissionsGranted;
    std::function<bool()> requestPermissions;
    // The speaker: silence, queue a sentence in a locale, and the system voice's name for a locale and gender.
    std::function<void()> stopSpeaking;
    std::function<void(const std::string& text, const std::string& locale)> speak;
    std::function<std::string(const std::string& locale, const std::string& gender)> voiceName;
    // Forgets the ElevenLabs voice picked for the run, so the next reply picks one again.
    std::function<void()> forgetElevenLabsVoice;
    // Where the desktop's voices are set up; none: no button.
    std::function<void()> openVoiceSettings;
    // The dictation box shown first; none: left out.
    std::function<ui::View()> dictationBox;
    std::function<void(std::string)> setStatus;
    // Asks the user for the address book: a vCard file, or (folder) a folder of them; none when cancelled.
    std::function<std::optional<std::string>(bool folder)> chooseContacts;
    // The home folder, where the desktop's address book is looked for.
    std::function<std::filesystem::path()> home;
    // The local model server commands go to without an Anthropic key ("Ollama · llama3.2"); none: none connected.
    std::function<std::optional<std::string>()> localModel;
    std::weak_ptr<void> lifetime;
};

// The section's state for one settings view and what its controls do. Main thread only.
class VoiceSettingsModel final : public ObservableObject {
  public:
    static constexpr const char* kElevenItem = "elevenlabs-api-key";

    explicit VoiceSettingsModel(VoiceSettingsEnvironment env);
    ~VoiceSettingsModel() override;

    bool permissionsGranted = false;
    bool requestingPermissions = false;
    std::string elevenKeyDraft;
    bool elevenKeySaved = false;
    bool savingKey = false;

    void edit(const std::function<void()>& change);

    // Read again each time the voice-command box shows.
    void refreshPermissions();
    void requestPermissions();
    // Spoken web answers need a non-empty Anthropic key, read each time the line shows.
    bool webKeySaved() const;
    // The switch turns on only with the permissions; it always turns off.
    bool switchDisabled() const;

    std::string listenLanguage() const;
    // The language ("fr", "en") the user speaks when no recogniser listens in it; nothing when one does.
    std::optional<std::string> unheardLanguage() const;
    std::string voiceLanguage() const;
    std::string ttsEngine() const;
    std::string gender() const;
    // The pitch of the chosen gender's system voice.
    double pitch() const;
    void setListenLanguage(const std::string& value);
    // A real change of the reply language ends the offer to switch it, and forgets the ElevenLabs voice.
    void setVoiceLanguage(const std::string& value);
    void setTtsEngine(const std::string& value);
    void setGender(const std::string& value);
    void setPitch(double value);

    // Trimmed; an empty key removes the stored one. The field is emptied once the keyring has answered.
    void saveElevenKey();
    // The sentence and locale of the reply language.
    static std::pair<std::string, std::string> sample(const std::string& voiceLanguage);
    void speakVoiceSample();
    std::string currentVoiceLine() const;

    // The address book spoken names are looked up in, and what the section says about it.
    std::string contactsLine() const;
    bool contactsChosen() const;
    void chooseContacts(bool folder);
    // Back to the desktop's own address book.
    void useDesktopAddressBook();
    // What happens to a command the parser does not understand.
    std::string brainLine() const;

    const VoiceSettingsEnvironment& env() const { return env_; }

  private:
    void forgetVoice();
    VoiceSettingsEnvironment env_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

struct VoiceSettingsSection {
    VoiceSettingsModel* model = nullptr;
    ui::View body(ui::Context& ctx) const;
};

}  // namespace lf
