#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/Json.h"

#include "App/Voice/ClaudeVoiceClient.h"
#include "App/State/VoiceActionResult.h"
#include "App/Voice/VoiceAnswer.h"
#include "App/Voice/VoiceIntent.h"
#include "Platform/Foundation/Task.h"
#include "YarvoKit/PillCatalog.h"
#include "YarvoKit/StateRecords.h"

namespace lf {

// What the Claude brain's tools act through: the action runner, the live data, the contacts and files, the mail
// card and the settings it reads. All on the main loop.
struct ClaudeVoiceServices {
    std::function<std::string()> voiceLanguage;  // the "voiceLanguage" setting; empty when unset
    std::function<const std::vector<PillDefinition>&()> pills;
    std::function<std::string()> mainPillId;
    std::function<std::vector<std::string>()> activePillIds;
    std::function<double()> now;  // seconds since 1970

    std::function<Task<VoiceActionResult>(VoiceIntent)> runIntent;  // the runner, with the catalogue and no transcript
    std::function<void()> clearPendingQuestion;
    std::function<void(std::string localeId)> setCommandLocale;
    std::function<Task<VoiceSnapshot>(VoiceTopic, bool french)> snapshot;
    std::function<VoiceActionResult(std::string name, std::string localeId)> openApp;
    std::function<Task<std::optional<std::string>>(std::string name)> contactEmail;
    std::function<std::optional<std::string>(std::string spokenName)> findFile;  // a path in the user's folders

    std::function<bool()> mailDraftShown;
    // The file attached to the draft on display: its "file://" URL and name, as a drop on the notch gives it.
    std::function<std::optional<DroppedFile>()> droppedFile;
    // Puts the draft and its attachment (or none) on display and opens the mail card.
    std::function<void(VoiceMailDraft, std::optional<DroppedFile>)> showMailCard;
};

// The cloud brain of the voice assistant: keeps the conversation in the Messages format, lets the model act through
// six tools and returns what to say and whether anything was done.
class ClaudeVoiceBrain {
  public:
    static constexpr std::size_t kHistoryLimit = 24;
    static constexpr int kMaxFollowUps = 4;

    struct Reply {
        std::string text;
        bool acted = false;
        bool fallBack = false;
        bool operator==(const Reply&) const = default;
    };

    ClaudeVoiceBrain(ClaudeVoiceClient& client, ClaudeVoiceServices services);

    // Nothing when busy, or when a request failed before any tool call acted.
    Task<std::optional<Reply>> respond(std::string text);

    std::vector<nlohmann::json> messages;
    bool busy() const { return busy_; }

    void trimHistory();
    void repairHistory();
    std::string systemPrompt() const;
    static const std::vector<nlohmann::json>& tools(const ClaudeVoiceClient& client);
    // One client tool call: the text for the model and whether it changed something.
    Task<std::pair<std::string, bool>> run(std::string tool, nlohmann::json input);

  private:
    Task<std::pair<std::string, bool>> runPills(nlohmann::json input, std::string locale);
    Task<std::pair<std::string, bool>> runMusic(nlohmann::json input);
    Task<std::pair<std::string, bool>> runServiceInfo(nlohmann::json input, std::string locale);
    Task<std::pair<std::string, bool>> prepareEmail(nlohmann::json input);
    bool french() const;

    ClaudeVoiceClient& client_;
    ClaudeVoiceServices services_;
    bool busy_ = false;
};

}  // namespace lf
