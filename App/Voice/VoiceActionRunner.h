#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "App/State/Installed.h"
#include "App/State/VoiceActionResult.h"
#include "App/Voice/ClaudeVoiceClient.h"
#include "App/Voice/VoiceIntent.h"
#include "Platform/Foundation/Task.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

// A reply language as a locale identifier ("fr-FR", "en-US"); none means the app's default table.
using VoiceLocale = std::optional<std::string>;

// The players, as the runner drives them.
class MusicControlling {
  public:
    virtual ~MusicControlling() = default;
    virtual bool isMusicRunning() = 0;
    virtual bool isSpotifyRunning() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void nextTrack() = 0;
    virtual void previousTrack() = 0;
    virtual void volumeUp() = 0;
    virtual void volumeDown() = 0;
    virtual void setVolume(int level) = 0;
    virtual Task<bool> playSearch(std::string query) = 0;
    virtual Task<bool> playPlaylist(std::string name) = 0;
    virtual Task<void> launchAndPlay() = 0;
    virtual Task<void> launchSpotify() = 0;
    virtual void openSearch(std::string query) = 0;
};

// The island's pills, as the runner changes them.
class PillControlling {
  public:
    virtual ~PillControlling() = default;
    virtual std::set<std::string> activeIds() = 0;
    virtual int activeCount() = 0;
    virtual void toggleIntegration(const std::string& id) = 0;
    virtual void setMainPill(const std::string& id) = 0;
    // The main pill now; none when the seam cannot tell (then a main-pill change is taken as done).
    virtual std::optional<std::string> mainPillId() { return std::nullopt; }
};

// The user's data, applications, mail and the web, as the runner asks for them.
class VoiceInfoProviding {
  public:
    virtual ~VoiceInfoProviding() = default;
    virtual Task<std::string> answer(VoiceTopic topic, VoiceLocale locale) = 0;
    virtual VoiceActionResult openApp(const std::string& name, VoiceLocale locale) = 0;
    virtual Task<std::optional<std::string>> resolveEmail(std::string name) = 0;
    // A path.
    virtual std::optional<std::string> findFile(const std::string& name, std::optional<MailRequest::Folder> folder) = 0;
    virtual Task<std::optional<std::string>> draftBody(std::string to, std::string about) = 0;
    // file: a path, or none.
    virtual void showMailCard(const std::string& to, const std::string& subject, const std::string& body,
                              const std::optional<std::string>& file) = 0;
    virtual bool webSearchEnabled() = 0;
    virtual bool hasWebKey() = 0;
    virtual Task<std::optional<std::string>> webAnswer(std::string question, std::vector<VoiceWebTurn> history,
                                                       bool french) = 0;
};

// Carries out one understood spoken intent through its three seams and holds the spoken dialogue's follow-up
// state: the pending question, the web history and the mail being dictated. Main loop only.
class VoiceActionRunner {
  public:
    static constexpr std::size_t kWebHistoryLimit = 6;

    VoiceActionRunner();
    ~VoiceActionRunner();
    static Installed<VoiceActionRunner>& installed();
    static VoiceActionRunner& shared() { return installed().get(); }

    // Puts the live services in the seams (null keeps the inert one) and the language-switch callback.
    void configure(std::shared_ptr<MusicControlling> music, std::shared_ptr<PillControlling> pills,
                   std::shared_ptr<VoiceInfoProviding> info, std::function<void(const std::string&)> onLanguageSwitch);

    Task<VoiceActionResult> run(VoiceIntent intent, std::vector<PillDefinition> availablePills,
                                std::string rawTranscript);
    Task<VoiceActionResult> handleAnswer(std::string answer, std::vector<PillDefinition> availablePills);
    std::optional<VoiceActionResult> askIfIncomplete(std::string_view transcript);
    std::string offerLanguageSwitch(const std::string& code);
    Task<VoiceActionResult> webSearch(std::string query);
    Task<VoiceActionResult> startMail(MailRequest request);
    // path: the dropped file.
    Task<VoiceActionResult> attachDroppedFile(std::string path);

    static bool isYes(std::string_view text);
    static bool isNo(std::string_view text);
    static bool cancelsMail(std::string_view text);
    static std::optional<std::string> answerEntity(std::string_view answer, const std::set<std::string>& active,
                                                   const std::vector<PillDefinition>& availablePills);

    // The text of a "voice." key in the locale's language: the identifier, then with "-" for "_", then the
    // language code; the app's own table when none has it.
    static std::string localizedString(std::string_view key, const VoiceLocale& locale);

    MusicControlling& music() { return *music_; }
    PillControlling& pills() { return *pills_; }
    VoiceInfoProviding& info() { return *info_; }

    std::optional<PendingVoiceQuestion> pendingQuestion;
    bool volumeCommandExecuted = false;
    VoiceLocale commandLocale;
    std::function<void(const std::string&)> onLanguageSwitch;
    std::vector<VoiceWebTurn> webHistory;

  private:
    bool answersFrench() const;
    std::string key(std::string_view k) const { return localizedString(k, commandLocale); }
    std::string filled(std::string_view k, const std::string& arg) const;
    VoiceActionResult ask(PendingVoiceQuestion::Kind kind, std::string text, bool askedAgain = false);
    bool playerRuns();
    Task<VoiceActionResult> continueMail();
    Task<VoiceActionResult> answerMail(PendingVoiceQuestion::MailField field, std::string answer,
                                       PendingVoiceQuestion pending);
    VoiceActionResult noPlayer() const;

    std::shared_ptr<MusicControlling> music_;
    std::shared_ptr<PillControlling> pills_;
    std::shared_ptr<VoiceInfoProviding> info_;

    std::optional<MailRequest> mail_;
    std::optional<std::string> mailAddress_;
    std::optional<std::string> mailFile_;
    bool mailAttachmentAsked_ = false;
};

// The name of a pill id among the available pills, or the id itself.
std::string voicePillName(const std::string& id, const std::vector<PillDefinition>& pills);

}  // namespace lf
